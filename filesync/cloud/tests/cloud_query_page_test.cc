// The paged cloud query: what StartQuery puts on the list call, pages walked over the
// stand-in (team roots and untitled items left out, the local sort, the end of the
// query), page sizes shrinking on "responseTooLarge", retryable and final errors, and the
// stop flag checked before taking a token and again when the answer comes.
#include "filesync/cloud/torvy_api/cloud_query_page.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "filesync/cloud/tests/service_stand_in_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;
using torvy::ds::SortSpec;

// A rate limiter that grants each token when the test says so, or at once.
class ScriptedBucket : public TokenBucket {
 public:
  ScriptedBucket() : TokenBucket(nullptr, 10, 1, nullptr, Clock::Real()) {}
  void GetToken(std::function<void()> callback) override {
    ++requests;
    if (on_token) on_token();
    if (hold) {
      held.push_back(std::move(callback));
    } else {
      callback();
    }
  }
  void IncreaseCapacity() override {}
  void DecreaseCapacity() override {}
  bool hold = false;
  std::function<void()> on_token;
  std::vector<std::function<void()>> held;
  int requests = 0;
};

class RecordingMetrics : public MetricsDelegate {
 public:
  void OnCall(const std::string& name, const TraceSite& /*location*/) override {
    calls.push_back(name);
  }
  std::vector<std::string> calls;
};

class RecordingTraceRecorder : public TraceRecorder {
 public:
  void Record(const TraceEvent& event) override { events.push_back(event); }
  void BeginFieldEvent(FieldEvent field_event, uint64_t /*span_id*/) override {
    begun.push_back(field_event);
  }
  void EndFieldEvent(FieldEvent /*field_event*/, bool failed, uint64_t /*span_id*/) override {
    ended_failed.push_back(failed);
  }
  std::vector<TraceEvent> events;
  std::vector<FieldEvent> begun;
  std::vector<bool> ended_failed;
};

class CloudQueryPageTest : public ServiceStandInTest {
 protected:
  CloudQueryPageTest() : ServiceStandInTest("torvy/v2internal/") {}
  void SetUp() override {
    ServiceStandInTest::SetUp();
    sink_ = CapturingLogSink::Install();
    torvy_ = std::make_shared<torvy_rest::TorvyService>(NewLoopbackTransport(),
                                                        server_->HttpsUrl("/"));
  }

  std::shared_ptr<CloudQueryPage> MakePage(const ItemQueryRequest& query, int32_t max_size = 100,
                                           int32_t requested_size = 100,
                                           const ItemFieldSet& fields = {},
                                           Tracer* tracer = nullptr) {
    CloudItemQueryRequest request(query);
    return CloudQueryPage::Create(max_size, requested_size, &bucket_, &request, fields, torvy_,
                                  std::shared_ptr<AuthCredential>(std::shared_ptr<void>(), &credential_),
                                  stop_, tracer, &metrics_, options_);
  }

  // The URL the page's list call would send, after the service root.
  std::string UrlOf(CloudQueryPage* page) {
    util::Status status = page->method()->PrepareHttpRequest();
    EXPECT_TRUE(status.ok()) << status.ToString();
    const std::string root = server_->HttpsUrl("/torvy/v2internal/");
    const std::string& url = page->method()->http_request()->url();
    return url.rfind(root, 0) == 0 ? url.substr(root.size()) : "<other root> " + url;
  }

  // Runs StartQuery and records every page delivered, taking its response.
  std::function<void(std::shared_ptr<InternalQueryPage>)> Collector() {
    return [this](std::shared_ptr<InternalQueryPage> page) {
      delivered_.push_back(page->ReleaseResponsePtr());
    };
  }

  std::vector<std::string> RequestLines() {
    std::vector<std::string> lines;
    const std::string prefix = "GET " + server_->HttpsUrl("/torvy/v2internal/");
    for (const auto& request : server_->Requests()) {
      std::string line = request.request_line;
      if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
      const size_t end = line.rfind(" HTTP/1.1");
      lines.push_back(end == std::string::npos ? line : line.substr(0, end));
    }
    return lines;
  }

  static testing::ScriptedAnswer Answer(int status, const std::string& body) {
    testing::ScriptedAnswer answer;
    answer.status = status;
    answer.reason = status == 200 ? "OK" : "Error";
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = body;
    return answer;
  }
  static std::string ErrorBody(const std::string& reason) {
    return R"({"error": {"errors": [{"reason": ")" + reason + R"(", "message": "m"}]}})";
  }

  std::shared_ptr<CapturingLogSink> sink_;
  std::shared_ptr<torvy_rest::TorvyService> torvy_;
  ScriptedBucket bucket_;
  RecordingMetrics metrics_;
  options::InitializeOptions options_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::unique_ptr<ItemQueryResponse>> delivered_;
};

TEST_F(CloudQueryPageTest, StartQueryFillsTheListCall) {
  struct Case {
    const char* name;
    std::function<void(ItemQueryRequest*)> fill;
    std::string url;
  };
  const std::string common = "allProperties=false&includeTeamTorvyItems=true&maxResults=100";
  const Case cases[] = {
      {"nothing", [](ItemQueryRequest*) {}, common + "&supportsTeamTorvys=true"},
      {"all team torvys", [](ItemQueryRequest* r) { r->add_team_torvy_ids("ALL"); },
       "allProperties=false&corpora=default%2CallTeamTorvys&includeTeamTorvyItems=true"
       "&maxResults=100&supportsTeamTorvys=true"},
      {"one team torvy",
       [](ItemQueryRequest* r) {
         r->add_team_torvy_ids("t/1");
         r->add_team_torvy_ids("ALL");
       },
       "allProperties=false&corpora=teamTorvy&includeTeamTorvyItems=true&maxResults=100"
       "&supportsTeamTorvys=true&teamTorvyId=t%2F1"},
      {"spaces 1 and 3",
       [](ItemQueryRequest* r) {
         r->add_space_specs()->set_space(static_cast<torvy::ds::Space>(1));
         r->add_space_specs()->set_space(static_cast<torvy::ds::Space>(3));
       },
       common + "&spaces=torvy%2Cglimra&supportsTeamTorvys=true"},
      {"spaces 0 and 3",
       [](ItemQueryRequest* r) {
         r->add_space_specs()->set_space(static_cast<torvy::ds::Space>(0));
         r->add_space_specs()->set_space(static_cast<torvy::ds::Space>(3));
       },
       common + "&spaces=glimra&supportsTeamTorvys=true"},
      {"starred, folders first, descending",
       [](ItemQueryRequest* r) {
         r->mutable_sort_spec()->set_sort_order(static_cast<SortSpec::SortType>(9));
         r->mutable_sort_spec()->set_folders_first(true);
         r->mutable_sort_spec()->set_direction(SortSpec::DESCENDING);
       },
       common + "&orderBy=folder%2Cstarred%20desc&supportsTeamTorvys=true"},
      {"relevance",
       [](ItemQueryRequest* r) {
         r->mutable_sort_spec()->set_sort_order(SortSpec::RELEVANCE);
         r->mutable_sort_spec()->set_folders_first(true);
         r->mutable_sort_spec()->set_direction(SortSpec::DESCENDING);
       },
       common + "&supportsTeamTorvys=true"},
      {"domain and unsubscribed",
       [](ItemQueryRequest* r) {
         r->set_search_domain(true);
         r->set_include_unsubscribed(true);
       },
       "allProperties=false&corpus=DOMAIN&includeTeamTorvyItems=true&includeUnsubscribed=true"
       "&maxResults=100&supportsTeamTorvys=true"},
      {"request descriptor",
       [](ItemQueryRequest* r) {
         auto* d = r->mutable_request_descriptor();
         d->set_reason(static_cast<torvy::ds::DataserviceRequestDescriptor::Reason>(3));
         d->set_sync_type(torvy::ds::DataserviceRequestDescriptor::SYNC_TYPE_2);
         d->set_open_torvy(false);
         d->set_error_recovery(true);
       },
       "allProperties=false&errorRecovery=true&includeTeamTorvyItems=true&maxResults=100"
       "&openTorvy=false&reason=3&supportsTeamTorvys=true&syncType=2"},
  };
  for (const Case& c : cases) {
    ItemQueryRequest query;
    c.fill(&query);
    bucket_.hold = true;  // nothing goes out: the URL is read from the method
    auto page = MakePage(query);
    page->StartQuery([](std::shared_ptr<InternalQueryPage>) { ADD_FAILURE(); });
    EXPECT_EQ(UrlOf(page.get()), "files?" + c.url) << c.name;
  }
  EXPECT_TRUE(sink_->Contains("Queries should not be done on SpaceSpec::UNKNOWN"));
  EXPECT_TRUE(sink_->Contains("Executing cloud query for entire subscribed corpus."));
  EXPECT_TRUE(sink_->Contains("Executing cloud query for team torvy."));
  EXPECT_EQ(metrics_.calls.size(), sizeof(cases) / sizeof(cases[0]));
  EXPECT_EQ(metrics_.calls[0], "CloudQueryPage");
}

TEST_F(CloudQueryPageTest, OptionsQueryTextPageSizeAndFields) {
  options_.set_field_66(true);
  options_.set_include_permissions_for_view("published");
  options_.set_field_77(true);
  ItemQueryRequest query;
  query.set_include_unsubscribed(true);  // ignored: options field 66 is set
  query.add_title_specs()->set_title("a'b");
  bucket_.hold = true;
  auto page = MakePage(query, /*max_size=*/50, /*requested_size=*/80, ItemFieldSet{4});
  EXPECT_EQ(page->page_size(), 50);
  page->StartQuery([](std::shared_ptr<InternalQueryPage>) { ADD_FAILURE(); });
  const std::string url = UrlOf(page.get());
  EXPECT_NE(url.find("allProperties=true&"), std::string::npos) << url;
  EXPECT_NE(url.find("includePermissionsForView=published&"), std::string::npos) << url;
  EXPECT_EQ(url.find("includeUnsubscribed"), std::string::npos) << url;
  EXPECT_NE(url.find("maxResults=50&"), std::string::npos) << url;
  EXPECT_NE(url.find("&q="), std::string::npos) << url;
  // The requested field and the fields the query itself reads (the title filter).
  ItemFieldSet union_fields = GetQueryFieldSet(page->Query(), true);
  union_fields.insert(4);
  EXPECT_GT(union_fields.size(), 1u);
  EXPECT_EQ(page->method()->get_fields(),
            "nextPageToken,items(" + GenerateSorvikFieldName(union_fields, false) + ")," +
                GenerateSorvikFieldName(union_fields, true));
  EXPECT_NE(url.find("&fields=nextPageToken%2Citems%28"), std::string::npos) << url;
  EXPECT_TRUE(sink_->Contains("Executing cloud query [")) << "query text logged";
  bucket_.hold = true;
  auto no_fields = MakePage(query);
  EXPECT_EQ(UrlOf(no_fields.get()).find("fields="), std::string::npos);
  page->SetPageSize(20);
  EXPECT_EQ(page->page_size(), 20);
  page->SetPageSize(500);
  EXPECT_EQ(page->page_size(), 50);
  bool called = false;
  page->GetCachingInfo([&](CachingInfo info) {
    called = true;
    EXPECT_TRUE(info.persist_query);
    EXPECT_TRUE(info.persist_items);
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(page->Query().title_specs(0).title(), "a'b");
}

TEST_F(CloudQueryPageTest, WalksPagesOverTheWire) {
  server_->Script({
      Answer(200, R"({"nextPageToken": "p2", "incompleteSearch": true,
                      "suggestedNlpQueries": ["x", 3, "y"],
                      "items": [{"id": "b2", "title": "same"},
                                {"id": "root", "teamTorvyId": "root", "title": "Team"},
                                {"id": "untitled"},
                                {"id": "b1", "title": "same"},
                                {"id": "a", "title": "alpha"}]})"),
      Answer(200, R"({"nextPageToken": "", "items": [{"id": "z", "title": "zeta"}]})"),
  });
  ItemQueryRequest query;
  query.mutable_sort_spec()->set_sort_order(SortSpec::TITLE);
  auto page = MakePage(query);
  page->StartQuery(Collector());
  ASSERT_EQ(delivered_.size(), 1u);
  const ItemQueryResponse& first = *delivered_[0];
  EXPECT_EQ(first.status(), torvy::ds::SUCCESS);
  ASSERT_EQ(first.item_size(), 3);
  EXPECT_EQ(first.item(0).id(), "a");
  EXPECT_EQ(first.item(1).id(), "b1");  // equal titles: the id breaks the tie
  EXPECT_EQ(first.item(2).id(), "b2");
  EXPECT_TRUE(first.has_more());
  EXPECT_TRUE(first.incomplete_search());
  ASSERT_EQ(first.query_suggestions().nlp_response().query_size(), 2);
  EXPECT_EQ(first.query_suggestions().nlp_response().query(1), "y");
  EXPECT_TRUE(sink_->Contains("Missing title for item"));
  EXPECT_TRUE(sink_->Contains("Got 3 items"));

  page->GetNextInternalQueryPage(Collector());
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[1]->item_size(), 1);
  EXPECT_FALSE(delivered_[1]->has_more());
  EXPECT_TRUE(page->finished());

  page->GetNextInternalQueryPage(Collector());
  ASSERT_EQ(delivered_.size(), 3u);
  EXPECT_EQ(delivered_[2]->status(), torvy::ds::CLOUD_QUERY_PAGE_ERROR);
  EXPECT_EQ(delivered_[2]->status_message(), "Query is finished");
  EXPECT_FALSE(delivered_[2]->has_more());

  const auto lines = RequestLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("pageToken"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("&pageToken=p2&"), std::string::npos) << lines[1];
  for (const auto& request : server_->Requests()) {
    ASSERT_NE(request.Header("Authorization"), nullptr);
    EXPECT_EQ(*request.Header("Authorization"), "Bearer tok");  // once, re-added per page
  }
  EXPECT_EQ(bucket_.requests, 2);
}

// The page's spelling corrections sit in its "spellResponse" member.
TEST_F(CloudQueryPageTest, SpellCorrectionsComeFromTheNestedSpellResponse) {
  server_->Script({
      Answer(200, R"({"nextPageToken": "",
                      "spellResponse": {"spellCorrections": [
                        {"spellFragments": [{"original": "hte", "correction": "the",
                                             "status": "INCORRECT"},
                                            {"original": "cat"}]}]},
                      "items": [{"id": "a", "title": "alpha"}]})"),
  });
  auto page = MakePage(ItemQueryRequest());
  page->StartQuery(Collector());
  ASSERT_EQ(delivered_.size(), 1u);
  const torvy::ds::SpellResponse& spell = delivered_[0]->query_suggestions().spell_response();
  ASSERT_EQ(spell.spell_correction_size(), 1);
  ASSERT_EQ(spell.spell_correction(0).spell_fragment_size(), 2);
  const torvy::ds::SpellFragment& fragment = spell.spell_correction(0).spell_fragment(0);
  EXPECT_EQ(fragment.original(), "hte");
  EXPECT_EQ(fragment.correction(), "the");
  EXPECT_EQ(fragment.status(), torvy::ds::SpellFragment::INCORRECT);
  EXPECT_EQ(spell.spell_correction(0).spell_fragment(1).original(), "cat");
  EXPECT_EQ(delivered_[0]->item_size(), 1);
}

TEST_F(CloudQueryPageTest, TooLargePagesShrinkToTheirFloor) {
  struct Case {
    int32_t size;
    int too_large_answers;
    std::vector<std::string> sizes;
    torvy::ds::Status final_status;
  };
  const Case cases[] = {
      {4000, 3, {"4000", "2000", "1000"}, torvy::ds::RESPONSE_TOO_LARGE_ERROR},
      {1500, 1, {"1500", "1000"}, torvy::ds::SUCCESS},
      {1000, 1, {"1000"}, torvy::ds::RESPONSE_TOO_LARGE_ERROR},
  };
  for (const Case& c : cases) {
    std::vector<testing::ScriptedAnswer> answers(c.too_large_answers,
                                                 Answer(500, ErrorBody("responseTooLarge")));
    if (c.final_status == torvy::ds::SUCCESS) {
      answers.push_back(Answer(200, R"({"items": [{"id": "a", "title": "t"}]})"));
    }
    server_->Script(answers);
    delivered_.clear();
    const size_t before = server_->Requests().size();
    auto page = MakePage(ItemQueryRequest(), 5000, c.size);
    page->StartQuery(Collector());
    ASSERT_EQ(delivered_.size(), 1u) << c.size;
    EXPECT_EQ(delivered_[0]->status(), c.final_status) << c.size;
    EXPECT_FALSE(delivered_[0]->has_more()) << c.size;
    EXPECT_TRUE(page->finished());
    const auto lines = RequestLines();
    ASSERT_EQ(lines.size() - before, c.sizes.size()) << c.size;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_NE(lines[before + i].find("maxResults=" + c.sizes[i] + "&"), std::string::npos)
          << lines[before + i];
    }
  }
  EXPECT_TRUE(sink_->Contains("Retryable error running query [<DebugString unimplemented>]"));
  EXPECT_TRUE(sink_->Contains("Non-retryable error running query"));
}

TEST_F(CloudQueryPageTest, ErrorsAreRetryableOrFinal) {
  server_->Script({
      Answer(200, R"({"nextPageToken": "p2", "items": []})"),
      Answer(403, ErrorBody("rateLimitExceeded")),
      Answer(200, "not json"),
  });
  auto page = MakePage(ItemQueryRequest());
  page->StartQuery(Collector());
  page->GetNextInternalQueryPage(Collector());
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[1]->status(), torvy::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_TRUE(delivered_[1]->has_more());
  EXPECT_FALSE(page->finished());
  page->GetNextInternalQueryPage(Collector());  // the same page again
  ASSERT_EQ(delivered_.size(), 3u);
  EXPECT_EQ(delivered_[2]->status(), torvy::ds::CLOUD_QUERY_PAGE_ERROR);
  EXPECT_EQ(delivered_[2]->status_message(), "Could not parse response");
  EXPECT_FALSE(delivered_[2]->has_more());
  const auto lines = RequestLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("pageToken=p2"), std::string::npos);
  EXPECT_NE(lines[2].find("pageToken=p2"), std::string::npos);

  server_->Script({Answer(404, ErrorBody("notFound"))});
  delivered_.clear();
  auto other = MakePage(ItemQueryRequest());
  other->StartQuery(Collector());
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_NE(delivered_[0]->status(), torvy::ds::SUCCESS);
  EXPECT_FALSE(delivered_[0]->has_more());
  EXPECT_TRUE(other->finished());
}

TEST_F(CloudQueryPageTest, EachFetchIsATracedSpan) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(recorder);
  tracer.Enable();
  tracer.EnableFieldEvents(true);
  server_->Script({Answer(200, R"({"nextPageToken": "p", "items": []})"),
                   Answer(404, ErrorBody("notFound"))});
  ItemQueryRequest query;
  query.add_title_specs()->set_title("x");
  query.mutable_sort_spec()->set_sort_order(SortSpec::TITLE);
  auto page = MakePage(query, 100, 100, {}, &tracer);
  page->StartQuery(Collector());
  page->GetNextInternalQueryPage(Collector());
  ASSERT_EQ(delivered_.size(), 2u);
  ASSERT_EQ(recorder->begun.size(), 2u);
  EXPECT_EQ(static_cast<int>(recorder->begun[0]), 9);
  EXPECT_EQ(recorder->ended_failed, (std::vector<bool>{false, true}));
  ASSERT_FALSE(recorder->events.empty());
  const TraceEvent& begin = recorder->events[0];
  ASSERT_EQ(begin.arguments_size(), 1);
  EXPECT_EQ(begin.arguments(0).name(), "query");
  EXPECT_EQ(begin.arguments(0).value(), page->method()->get_q() + " order by title");

  // A tracer that is not enabled opens no span.
  auto quiet_recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer quiet(quiet_recorder);
  server_->Script({Answer(200, R"({"items": []})")});
  auto untraced = MakePage(query, 100, 100, {}, &quiet);
  untraced->StartQuery(Collector());
  EXPECT_TRUE(quiet_recorder->begun.empty());
  EXPECT_TRUE(quiet_recorder->events.empty());
}

TEST_F(CloudQueryPageTest, StopFlagSilencesThePage) {
  // Set before the token is asked for: nothing is sent, nobody is called.
  stop_->store(true);
  auto before = MakePage(ItemQueryRequest());
  before->StartQuery([](std::shared_ptr<InternalQueryPage>) { ADD_FAILURE(); });
  EXPECT_EQ(bucket_.requests, 0);
  EXPECT_TRUE(sink_->Contains("Shutdown called, skipping cloud query."));
  EXPECT_TRUE(server_->Requests().empty());

  // Set while the request is out: the answer is dropped.
  stop_->store(false);
  server_->Script({Answer(200, R"({"items": []})")});
  bucket_.on_token = [this] { stop_->store(true); };
  auto during = MakePage(ItemQueryRequest());
  during->StartQuery([](std::shared_ptr<InternalQueryPage>) { ADD_FAILURE(); });
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(CloudQueryPageTest, PageReleasedByItsConsumerGoesWithItsCompletion) {
  server_->Script({Answer(200, R"({"nextPageToken": "more", "items": [{"id": "a", "title": "t"}]})")});
  auto page = MakePage(ItemQueryRequest());
  std::weak_ptr<CloudQueryPage> weak = page;
  int pages = 0;
  page->StartQuery([&](std::shared_ptr<InternalQueryPage> done) {
    ++pages;
    EXPECT_EQ(done->QueryResponse()->item_size(), 1);
    page.reset();  // the completion now holds the last reference
  });
  EXPECT_EQ(pages, 1);
  EXPECT_TRUE(weak.expired());
}

TEST_F(CloudQueryPageTest, PageGoneBeforeItsTokenDoesNothing) {
  bucket_.hold = true;
  auto page = MakePage(ItemQueryRequest());
  page->StartQuery([](std::shared_ptr<InternalQueryPage>) { ADD_FAILURE(); });
  ASSERT_EQ(bucket_.held.size(), 1u);
  page.reset();
  bucket_.held[0]();
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace cloud
}  // namespace vasko

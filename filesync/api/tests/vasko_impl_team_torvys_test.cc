// VaskoImpl's TeamTorvy listing (local, else the cloud's listing once stored), the root
// id (local, else the cloud's, stored for next time) over recording fakes.
#include <memory>
#include <string>
#include <vector>

#include "filesync/api/testing/vasko_impl_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace api_testing {
namespace {

// Each test scripts canned listings into store_, cloud_ and engine_, makes one call on vasko_,
// then checks the answer together with the events in log_ and the text in sink_. The events show
// which fakes were asked and in what order.
class VaskoImplTeamTorvysTest : public VaskoImplTest {
 protected:
  void SetUp() override {
    Start();
    // Exactly one initialization answer is required; a fatal failure in SetUp() keeps gtest from
    // running the test body.
    ASSERT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
    // Drops whatever start-up recorded, so exact comparisons of log_.events cover the call under
    // test alone.
    log_ = EventLog();
  }

  static torvy::ds::ItemQueryResponse Listing(Status status, std::vector<std::string> titles,
                                              const std::string& message = "") {
    torvy::ds::ItemQueryResponse response;
    response.set_status(status);
    for (const std::string& title : titles) {
      torvy::ds::Item* item = response.add_item();
      item->set_id("id-" + title);
      item->set_title(title);
    }
    // An empty message leaves the field unset rather than set to "", so has_status_message() can
    // tell the two apart.
    if (!message.empty()) response.set_status_message(message);
    return response;
  }

  static std::vector<std::string> Titles(const torvy::ds::ItemQueryResponse& response) {
    std::vector<std::string> titles;
    for (const torvy::ds::Item& item : response.item()) titles.push_back(item.title());
    return titles;
  }

  // Lists and returns the one answer.
  std::unique_ptr<torvy::ds::ItemQueryResponse> List() {
    torvy::ds::TeamTorvyQueryRequest request;
    std::vector<std::unique_ptr<torvy::ds::ItemQueryResponse>> answers;
    // The lambda captures a local by reference, so the answer has to arrive before List() returns.
    // The test with held completions therefore calls ListTeamTorvys() directly.
    vasko_->ListTeamTorvys(request, [&answers](std::unique_ptr<torvy::ds::ItemQueryResponse> r) {
      answers.push_back(std::move(r));
    });
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // With no answer the result is null, hence the ASSERT_NE in each caller before it
    // dereferences.
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? nullptr : std::move(answers[0]);
  }

  // Collects every callback, so a second answer would show up as a two-element vector.
  std::vector<std::string> RootIds() {
    std::vector<std::string> ids;
    vasko_->GetRootId([&ids](const std::string& id) { ids.push_back(id); });
    return ids;
  }
};

TEST_F(VaskoImplTeamTorvysTest, ACompleteLocalListingIsSortedByTitleWithoutTheCloud) {
  // The titles go in unsorted, so a listing passed through as it came would fail the comparison.
  store_->team_torvys = Listing(Status::SUCCESS, {"gamma", "Alpha", "beta"});
  std::unique_ptr<torvy::ds::ItemQueryResponse> answer = List();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), Status::SUCCESS);
  EXPECT_EQ(Titles(*answer), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_FALSE(log_.Has("cloud.ListTeamTorvys"));
}

TEST_F(VaskoImplTeamTorvysTest, APartialLocalListingIsReplacedByTheStoredCloudListing) {
  store_->team_torvys = Listing(Status::PARTIAL_RESULTS, {"local only"});
  cloud_->team_torvys = Listing(Status::SUCCESS, {"one", "two"});
  std::unique_ptr<torvy::ds::ItemQueryResponse> answer = List();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), Status::SUCCESS);
  // "local only" is absent: the cloud's listing replaces the partial local one and is not merged
  // with it.
  EXPECT_EQ(Titles(*answer), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(log_.events, (std::vector<std::string>{"store.ListTeamTorvys", "cloud.ListTeamTorvys",
                                                   "engine.MergeItems"}));
  ASSERT_EQ(engine_->merged_items.size(), 2u);
  EXPECT_EQ(engine_->merged_items[1].title(), "two");
}

TEST_F(VaskoImplTeamTorvysTest, ACloudFailureIsTheAnswer) {
  store_->team_torvys = Listing(Status::PARTIAL_RESULTS, {"x"});
  cloud_->team_torvys = Listing(Status::UNAVAILABLE_WHILE_OFFLINE, {}, "offline");
  std::unique_ptr<torvy::ds::ItemQueryResponse> answer = List();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), Status::UNAVAILABLE_WHILE_OFFLINE);
  EXPECT_EQ(answer->status_message(), "offline");
  // A failed cloud listing is never handed to the engine.
  EXPECT_FALSE(log_.Has("engine.MergeItems"));
}

TEST_F(VaskoImplTeamTorvysTest, AFailedStoreIsLoggedAndReportedAsSuccess) {
  store_->team_torvys = Listing(Status::PARTIAL_RESULTS, {});
  cloud_->team_torvys = Listing(Status::SUCCESS, {"cloud"});
  // What the failed store returned (here an empty listing) goes to the caller.
  engine_->stored_team_torvys = Listing(Status::DATABASE_ERROR, {}, "disk");
  engine_->stored_team_torvys.add_item()->set_title("kept");
  std::unique_ptr<torvy::ds::ItemQueryResponse> answer = List();
  ASSERT_NE(answer, nullptr);
  // The engine's DATABASE_ERROR and its "disk" message both stay out of the answer; the failure
  // shows only in the log.
  EXPECT_EQ(answer->status(), Status::SUCCESS);
  EXPECT_FALSE(answer->has_status_message());
  // "kept" comes from the engine's returned listing; the title the cloud sent was "cloud".
  EXPECT_EQ(Titles(*answer), std::vector<std::string>{"kept"});
  EXPECT_TRUE(sink_->Contains("Error saving team torvys <DebugString unimplemented>"));
}

TEST_F(VaskoImplTeamTorvysTest, ALocalFailureIsLoggedAndAnswered) {
  store_->team_torvys = Listing(Status::DATABASE_ERROR, {"b", "a"});
  std::unique_ptr<torvy::ds::ItemQueryResponse> answer = List();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), Status::DATABASE_ERROR);
  // The items that came with the error are still delivered, and still sorted: "b", "a" becomes
  // "a", "b".
  EXPECT_EQ(Titles(*answer), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(
      sink_->Contains("Error getting team torvys from LocalStore <DebugString unimplemented>"));
  // Unlike PARTIAL_RESULTS, a local DATABASE_ERROR does not lead on to the cloud.
  EXPECT_FALSE(log_.Has("cloud.ListTeamTorvys"));
}

// One row of the root id table: what the fakes answer, then what the caller gets and which side
// effects are expected.
struct RootCase {
  const char* name;
  Status local;
  std::string cloud_id;
  // The store's answer to SetRootId().
  Status set;
  std::string expected;
  bool asks_cloud;
  bool stores;
  bool logs_failure;
};

TEST_F(VaskoImplTeamTorvysTest, GetRootIdAsksTheCloudOnlyWhenNeededAndStoresItsAnswer) {
  const RootCase cases[] = {
      {"local answer", Status::SUCCESS, "cloud-root", Status::SUCCESS, "local-root", false, false,
       false},
      {"from the cloud", Status::UNAVAILABLE_RESOURCE, "cloud-root", Status::SUCCESS, "cloud-root",
       true, true, false},
      {"storing fails", Status::UNAVAILABLE_RESOURCE, "cloud-root", Status::DISK_FULL, "cloud-root",
       true, true, true},
      {"none anywhere", Status::UNAVAILABLE_RESOURCE, "", Status::SUCCESS, "", true, false, false},
  };
  for (const RootCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The log and the sink accumulate, so both are emptied per case. Otherwise the failure logged
    // by "storing fails" would still be found in "none anywhere".
    log_ = EventLog();
    sink_->Clear();
    store_->root_id_status = test.local;
    cloud_->root_id = test.cloud_id;
    store_->set_status = test.set;
    // DISK_FULL while storing does not cost the caller the id: "cloud-root" is still answered,
    // once.
    EXPECT_EQ(RootIds(), std::vector<std::string>{test.expected});
    EXPECT_EQ(log_.Has("cloud.GetRootId"), test.asks_cloud);
    EXPECT_EQ(log_.Has("store.SetRootId " + test.cloud_id), test.stores);
    EXPECT_EQ(sink_->Contains("Unable to persist root id"), test.logs_failure);
  }
}

TEST_F(VaskoImplTeamTorvysTest, GetRootStableIdIsTheStoresAnswer) {
  // A status other than SUCCESS shows that the store's status is passed through unchanged.
  store_->answer = Status::PARTIAL_RESULTS;
  std::vector<std::pair<Status, int64_t>> got;
  vasko_->GetRootStableId([&got](Status s, int64_t id) { got.emplace_back(s, id); });
  EXPECT_EQ(got, (std::vector<std::pair<Status, int64_t>>{{Status::PARTIAL_RESULTS, 77}}));
}

TEST_F(VaskoImplTeamTorvysTest, CompletionsArrivingAfterTheObjectIsGoneDeliverNothing) {
  // The fake store now keeps its completions in held instead of running them.
  store_->hold = true;
  int answers = 0;
  vasko_->ListTeamTorvys(torvy::ds::TeamTorvyQueryRequest(),
                         [&answers](std::unique_ptr<torvy::ds::ItemQueryResponse>) { ++answers; });
  vasko_->GetRootId([&answers](const std::string&) { ++answers; });
  vasko_->GetAccount([&answers](Status, const torvy::ds::Account&) { ++answers; });
  ASSERT_EQ(store_->held.size(), 3u);
  // The object goes first and the completions run afterwards, so each must notice that its target
  // is gone.
  vasko_.reset();
  for (auto& answer : store_->held) answer();
  EXPECT_EQ(answers, 0);
  // The two-step calls must stop as well: a late local answer may not start a cloud request.
  EXPECT_FALSE(log_.Has("cloud.GetRootId"));
  EXPECT_FALSE(log_.Has("cloud.GetAccount"));
}

}  // namespace
}  // namespace api_testing
}  // namespace vasko

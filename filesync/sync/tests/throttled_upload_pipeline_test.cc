// The throttled store's upload pipeline on a manual executor and its fake clock: the
// batch path's quota gate and back-off, the placing of the four parts' answers, the
// routing of a listener batch, the sequential content updates with their resumable
// sessions on real cooperative contexts, and the cloud ids taken from a real SQLite store.
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/recording_cloud_store.h"
#include "filesync/sync/testing/sync_store_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::RecordingCloudStore;
using torvy::ds::MutateItemResponse;

// SetUp hands this to the store as its minimum, and the size tests sit on both sides of it: a
// context of 999 bytes without a session goes out through BatchMutate, while exactly 1000 bytes
// goes out through ResumableUpload.
constexpr int64_t kMinimum = 1000;  // the smallest resumable content in these tests

// Keeps the function name of each assertion failure reported through the delegate, so that a test
// can demand that a well-formed call reports none. The text of a failed condition is looked up in
// the log sink instead.
class RecordingMetrics : public MetricsDelegate {
 public:
  void ReportAssertionFailure(const TraceSite& location) override {
    assertions.push_back(location.function);
  }
  std::vector<std::string> assertions;
};

const int kContent = 7;  // a content input handle; never dereferenced

// Leaves the content fields unset, which is what lets such a context pass the quota gate even
// while the window is open. The quota and back-off tests rely on this to send batches at a time
// when content would be refused.
BatchContext MetadataOnly(const std::string& id) {
  BatchContext context;
  context.metadata_request = std::make_unique<MutateItemRequest>();
  context.metadata_request->set_type(MutateItemRequest::UPDATE);
  context.metadata_request->set_id(id);
  return context;
}

// Builds an update that has content but no metadata request. The url stands for an upload session
// opened earlier, and the key is what the upload listener gets back to tell one upload from
// another.
BatchContext ContentUpdate(const std::string& item_id, int64_t size, const std::string& url = "",
                           int64_t key = 0) {
  BatchContext context;
  context.item_for_content_upload = std::make_unique<torvy::ds::Item>();
  context.item_for_content_upload->set_id(item_id);
  context.item_for_content_upload->set_mime_type("text/plain");
  // Only the address is stored. It points to a constant at namespace scope, so it stays valid
  // however long the pipeline holds on to the context.
  context.content_input = &kContent;
  context.entry_size = size;
  context.resumable_upload_url = url;
  context.upload_key = key;
  return context;
}

// Builds a context that has both a metadata request and content, which the router treats
// differently from a plain content update: below the minimum it travels in a batch of its own,
// apart from the metadata-only requests.
BatchContext CreateWithContent(int64_t size, const std::string& url = "") {
  BatchContext context = ContentUpdate("local-1", size, url);
  // The item is replaced by a new one that has only its id, dropping the mime type that
  // ContentUpdate set on it. For a create, the mime type travels in the metadata request below.
  context.item_for_content_upload.reset();
  context.item_for_content_upload = std::make_unique<torvy::ds::Item>();
  context.item_for_content_upload->set_id("local-1");
  context.metadata_request = std::make_unique<MutateItemRequest>();
  context.metadata_request->set_type(MutateItemRequest::CREATE);
  context.metadata_request->set_title("New");
  context.metadata_request->set_mime_type("text/plain");
  context.metadata_request->add_parents("root");
  context.metadata_request->set_existing_item_id("gen-1");
  return context;
}

// Moves the context into the list. A braced vector initializer would have to copy it, because the
// elements of an initializer_list are const.
std::vector<BatchContext> List(BatchContext first) {
  std::vector<BatchContext> list;
  list.push_back(std::move(first));
  return list;
}

// Places a ThrottledCloudStore in front of a recording store that holds its calls until
// AnswerNext. The store under test reads the executor's own clock, so advancing the executor ages
// the quota window and makes delayed tasks due in one step.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = CapturingLogSink::Install();
    store_ = ThrottledCloudStore::Create(&wrapped_, nullptr, &pool_, &metrics_, executor_->clock());
    options_.set_min_resumable_upload_size(kMinimum);
    Status status = Status::UNKNOWN_STATUS;
    // The status is checked right after the call without running the executor, so Initialize must
    // answer before it returns. The callback writes to a local by reference, which also works only
    // under that condition.
    store_->Initialize(options_, {}, false, nullptr, executor_, nullptr,
                       [&status](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
  }
  // Contexts left in the pool are cleared while store_ still exists. Members are destroyed in
  // reverse order of declaration, so store_ would otherwise be gone before pool_.
  void TearDown() override { pool_.Clear(); }

  // Runs the executor and answers every wrapped call until nothing is left.
  void Pump() {
    // The bound of 100 rounds makes a pipeline that keeps rescheduling itself show up as a failed
    // expectation in the calling test rather than as a hang.
    for (int i = 0; i < 100; ++i) {
      // Jumps to the moment the next task is due, so a back-off delay costs no real time but does
      // move the quota window on. The max keeps the step at 0 when the due time is not ahead of
      // the clock.
      executor_->AdvanceMillis(
          std::max<int64_t>(0, executor_->next_due_ms() - executor_->now_ms()));
      // AnswerNext stands first so that it runs in each round and answers at most one call. A
      // round that answered something goes on to another, because the answer may have scheduled
      // new work; only a round with no call and no task ends the loop.
      if (!wrapped_.AnswerNext() && executor_->pending_count() == 0) return;
    }
  }

  // Shared between the test and the completion callback. Each holds its own reference, so a
  // completion that arrives after the test has let go of its pointer still writes to live memory.
  struct Answer {
    bool called = false;
    std::vector<MutateItemResponse> responses;
  };
  // Enters the pipeline at the batch step, below the routing and the listener, so that the quota
  // gate and the back-off can be tested alone. It does not pump: a test that finds `called` set
  // right away knows that the answer came inside the call.
  std::shared_ptr<Answer> Internal(std::vector<BatchContext> contexts) {
    auto answer = std::make_shared<Answer>();
    store_->BatchMutateInternal(std::move(contexts), nullptr,
                                [answer](const std::vector<MutateItemResponse>& r) {
                                  answer->called = true;
                                  answer->responses = r;
                                });
    return answer;
  }
  std::shared_ptr<Answer> WithListener(std::vector<BatchContext> contexts,
                                       ThrottledCloudStore::UploadListener listener = nullptr) {
    auto answer = std::make_shared<Answer>();
    store_->BatchMutateWithListener(std::move(contexts), nullptr, std::move(listener),
                                    [answer](const std::vector<MutateItemResponse>& r) {
                                      // Several parts answer into one listener batch, so this
                                      // checks in each test that their joined result is delivered
                                      // no more than once.
                                      EXPECT_FALSE(answer->called);
                                      answer->called = true;
                                      answer->responses = r;
                                    });
    return answer;
  }
  size_t Count(const std::string& call) const {
    return static_cast<size_t>(std::count(wrapped_.calls.begin(), wrapped_.calls.end(), call));
  }

  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  ExecutionContextPool pool_;
  RecordingCloudStore wrapped_;
  RecordingMetrics metrics_;
  options::InitializeOptions options_;
  std::unique_ptr<ThrottledCloudStore> store_;
  std::shared_ptr<CapturingLogSink> sink_;
};

// ---- The batch path -------------------------------------------------------------------

TEST_F(PipelineTest, EmptyListsAnswerAtOnceAndScheduleNothing) {
  auto internal = Internal({});
  EXPECT_TRUE(internal->called);
  auto listener = WithListener({});
  EXPECT_TRUE(listener->called);
  EXPECT_TRUE(listener->responses.empty());
  EXPECT_EQ(executor_->pending_count(), 0u);
  EXPECT_TRUE(wrapped_.calls.empty());
}

TEST_F(PipelineTest, TheQuotaWindowHoldsContentForItsTwoMinutesOnly) {
  store_->MarkQuotaExceeded();
  executor_->AdvanceMillis(119000);
  // Without content the batch goes, and the window stays open.
  auto metadata = Internal(List(MetadataOnly("a")));
  Pump();
  ASSERT_TRUE(metadata->called);
  EXPECT_EQ(metadata->responses.at(0).status(), Status::SUCCESS);
  EXPECT_EQ(Count("BatchMutate"), 1u);
  std::vector<BatchContext> with_content;
  // This context has no content, yet it is refused together with the next one: a single context
  // with content is enough to stop the whole batch, and each position gets QUOTA_EXCEEDED.
  with_content.push_back(MetadataOnly("b"));
  with_content.push_back(ContentUpdate("c", 10));
  auto refused = Internal(std::move(with_content));
  ASSERT_TRUE(refused->called);  // at once
  ASSERT_EQ(refused->responses.size(), 2u);
  for (const MutateItemResponse& response : refused->responses) {
    EXPECT_EQ(response.status(), Status::QUOTA_EXCEEDED);
  }
  EXPECT_TRUE(sink_->Contains("Quota was exceeded recently, skipping upload."));
  EXPECT_EQ(Count("BatchMutate"), 1u);
  // After 121 s the window is closed and content goes again.
  executor_->AdvanceMillis(2000);
  auto later = Internal(List(ContentUpdate("c", 10)));
  Pump();
  ASSERT_TRUE(later->called);
  EXPECT_EQ(later->responses.at(0).status(), Status::SUCCESS);
  EXPECT_EQ(Count("BatchMutate"), 2u);
}

// Each case checks how the mix of statuses in one batch moves current_delay_ms: an unavailable
// answer makes it grow, while a quota answer or a batch of successes sets it back to 0.
TEST_F(PipelineTest, BatchAnswersSteerTheBackoff) {
  struct Case {
    const char* name;
    std::vector<Status> answers;
    bool grows;
  };
  // In the second case the unavailable answer comes first, and the delay still ends at 0, so the
  // quota answer decides for the whole batch. That case also opens the quota window, which does
  // not disturb the next one because these batches carry no content.
  const std::vector<Case> cases = {
      {"unavailable among successes", {Status::SUCCESS, Status::TEMPORARILY_UNAVAILABLE}, true},
      {"quota stops the scan", {Status::TEMPORARILY_UNAVAILABLE, Status::QUOTA_EXCEEDED}, false},
      {"all fine", {Status::SUCCESS, Status::SUCCESS}, false},
  };
  for (const Case& c : cases) {
    // Start each case from a grown delay, so a reset shows.
    wrapped_.batch_statuses.assign({Status::TEMPORARILY_UNAVAILABLE});
    Internal(List(MetadataOnly("x")));
    Pump();
    executor_->AdvanceMillis(2000);
    // Read after another 2000 ms have passed and still expected above 0, so time alone does not
    // reset the delay. The change measured below therefore comes from the answers of the next
    // batch.
    const int64_t before = store_->current_delay_ms();
    ASSERT_GT(before, 0) << c.name;
    wrapped_.batch_statuses.assign(c.answers.begin(), c.answers.end());
    std::vector<BatchContext> contexts;
    contexts.push_back(MetadataOnly("a"));
    contexts.push_back(MetadataOnly("b"));
    auto answer = Internal(std::move(contexts));
    Pump();
    ASSERT_TRUE(answer->called) << c.name;
    if (c.grows) {
      EXPECT_GT(store_->current_delay_ms(), before) << c.name;
    } else {
      EXPECT_EQ(store_->current_delay_ms(), 0) << c.name;
    }
    executor_->AdvanceMillis(2000);
  }
}

TEST_F(PipelineTest, ABatchAnsweredAfterShutdownNeverCallsBack) {
  auto answer = Internal(List(MetadataOnly("a")));
  // This runs the executor but answers no wrapped call. The answer can then come only from Pump,
  // after the shutdown, which is the order under test.
  executor_->RunUntilIdle();
  store_->Shutdown();
  Pump();
  EXPECT_FALSE(answer->called);
}

// ---- Placing the answers ----------------------------------------------------------------

MutateItemResponse WithId(const std::string& id, Status status = Status::SUCCESS) {
  MutateItemResponse response;
  response.set_status(status);
  response.set_item_id(id);
  return response;
}

TEST_F(PipelineTest, AnswersGoToTheirPositionsAndQuotaOpensTheWindow) {
  std::vector<MutateItemResponse> result;
  // The first list gives, for each of the four parts, the caller's positions of its requests; the
  // last list gives each part's answers in the same order. Part 0 has position 2, so "two" lands
  // in result[2]; part 1 puts "zero" in result[0] and part 3 puts "one" in result[1]. The result
  // has 3 entries because 3 positions are named.
  store_->OnBatchMutateCompleted(
      {{2}, {0}, {}, {1}}, [&](const std::vector<MutateItemResponse>& r) { result = r; },
      {{WithId("two")}, {WithId("zero")}, {}, {WithId("one", Status::QUOTA_EXCEEDED)}});
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].item_id(), "zero");
  EXPECT_EQ(result[1].item_id(), "one");
  EXPECT_EQ(result[2].item_id(), "two");
  EXPECT_TRUE(metrics_.assertions.empty());
  // Nothing in this test calls MarkQuotaExceeded, so a refusal here shows that the quota answer
  // placed above opened the window by itself.
  auto refused = Internal(List(ContentUpdate("c", 10)));
  ASSERT_TRUE(refused->called);
  EXPECT_EQ(refused->responses.at(0).status(), Status::QUOTA_EXCEEDED);
}

TEST_F(PipelineTest, AnswerCountsThatDoNotFitStayInsideTheLists) {
  std::vector<MutateItemResponse> result;
  // Part 1 answers twice for one position, part 3 not at all for its one.
  store_->OnBatchMutateCompleted({{}, {0}, {}, {1}},
                                 [&](const std::vector<MutateItemResponse>& r) { result = r; },
                                 {{}, {WithId("a"), WithId("surplus")}, {}, {}});
  // The size follows from the two named positions, not from the number of answers. "surplus" has
  // no position left and is dropped, while position 1, which got no answer, holds an error instead
  // of a default response.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].item_id(), "a");
  EXPECT_EQ(result[1].status(), Status::SYNC_CLOUD_STORE_ERROR);  // never a silent success
  EXPECT_TRUE(
      sink_->Contains("Assertion failed: (result[1].size() == metadata_request_indexes.size())"));
  EXPECT_TRUE(sink_->Contains(
      "Assertion failed: (result[3].size() == content_update_request_indexes.size())"));
  // Only two answer lists arrive for four parts. The lists for parts 2 and 3 must not be read past
  // the end, and the answer of part 1 must still reach its position.
  store_->OnBatchMutateCompleted({{}, {0}, {}, {}},
                                 [&](const std::vector<MutateItemResponse>& r) { result = r; },
                                 {{}, {WithId("b")}});
  EXPECT_TRUE(sink_->Contains("Assertion failed: (result.size() == 4)"));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].item_id(), "b");
}

// ---- Routing a listener batch -----------------------------------------------------------

TEST_F(PipelineTest, EachRequestTakesItsRoadAndAnswersInItsPosition) {
  std::vector<BatchContext> contexts;
  BatchContext invalid;
  invalid.metadata_request = std::make_unique<MutateItemRequest>();
  invalid.metadata_request->set_type(MutateItemRequest::CREATE);  // no title: invalid
  contexts.push_back(std::move(invalid));                         // 0: part 0
  contexts.push_back(MetadataOnly("meta"));                       // 1: part 1
  contexts.push_back(CreateWithContent(kMinimum - 1));            // 2: part 2
  contexts.push_back(BatchContext());                             // 3: neither: part 1
  auto answer = WithListener(std::move(contexts));
  Pump();
  ASSERT_TRUE(answer->called);
  ASSERT_EQ(answer->responses.size(), 4u);
  EXPECT_EQ(answer->responses[0].status(), Status::OPERATION_VALIDATION_ERROR);
  EXPECT_FALSE(answer->responses[0].error_message().empty());
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(answer->responses[i].status(), Status::SUCCESS) << i;
  // Part 1 gathers positions 1 and 3 into a batch of two and part 2 sends position 2 alone. The
  // invalid request at position 0 is answered without reaching the wrapped store, so it adds to
  // neither size.
  EXPECT_EQ(wrapped_.batch_sizes, (std::vector<size_t>{2, 1}));  // parts 1 and 2
  EXPECT_TRUE(sink_->Contains("Invalid mutation request with status OPERATION_VALIDATION_ERROR"));
}

TEST_F(PipelineTest, OnlyInvalidRequestsStillWaitForTheEmptyParts) {
  std::vector<BatchContext> contexts;
  BatchContext invalid;
  invalid.metadata_request = std::make_unique<MutateItemRequest>();
  invalid.metadata_request->set_type(MutateItemRequest::CREATE);
  contexts.push_back(std::move(invalid));
  auto answer = WithListener(std::move(contexts));
  // There is no Pump before this check. The three parts without requests have to answer inside the
  // call, because the caller is answered only once the results of all four parts are in.
  ASSERT_TRUE(answer->called);
  ASSERT_EQ(answer->responses.size(), 1u);
  EXPECT_EQ(answer->responses[0].status(), Status::OPERATION_VALIDATION_ERROR);
  EXPECT_TRUE(wrapped_.calls.empty());
}

TEST_F(PipelineTest, ContentSizesChooseBetweenABatchAndAResumableUpload) {
  struct Case {
    const char* name;
    BatchContext context;
    bool resumable;
  };
  std::vector<Case> cases;
  cases.push_back({"create one byte below", CreateWithContent(kMinimum - 1), false});
  cases.push_back({"create at the minimum", CreateWithContent(kMinimum), true});
  // An existing session outweighs the size: these 10 bytes are far below the minimum of 1000 and
  // would otherwise travel in a batch.
  cases.push_back({"create with a session", CreateWithContent(10, "https://s/1"), true});
  cases.push_back({"content one byte below", ContentUpdate("f", kMinimum - 1), false});
  cases.push_back({"content at the minimum", ContentUpdate("f", kMinimum), true});
  for (Case& c : cases) {
    wrapped_.calls.clear();
    wrapped_.upload_status_offset = 0;
    // The context is moved out of the case, so each case can be run once only.
    auto answer = WithListener(List(std::move(c.context)));
    Pump();
    ASSERT_TRUE(answer->called) << c.name;
    EXPECT_EQ(Count("BatchMutate"), c.resumable ? 0u : 1u) << c.name;
    EXPECT_EQ(Count("ResumableUpload"), c.resumable ? 1u : 0u) << c.name;
  }
}

// ---- Resumable uploads --------------------------------------------------------------------

TEST_F(PipelineTest, ASessionTheServiceHoldsWholeNeedsNoUpload) {
  // With this offset the scripted status query reports that the service already has the whole
  // content. The upload is then finished without sending a byte, which the count of 0 below
  // confirms.
  wrapped_.upload_status_offset = -1;
  auto done = WithListener(List(ContentUpdate("file-1", 250 + kMinimum, "https://s/1")));
  Pump();
  ASSERT_TRUE(done->called);
  EXPECT_EQ(done->responses[0].status(), Status::SUCCESS);
  EXPECT_EQ(done->responses[0].item_id(), "file-1");
  EXPECT_EQ(done->responses[0].item().id(), "file-1");
  EXPECT_EQ(Count("ResumableUpload"), 0u);

  // The service gives the same reply, but this item still has a local id. The status query brings
  // no cloud id to answer with, so the result is a status that leads to another try rather than a
  // success under an id that only the device knows.
  auto local = WithListener(List(ContentUpdate("local-3", 250 + kMinimum, "https://s/1")));
  Pump();
  ASSERT_TRUE(local->called);
  EXPECT_EQ(local->responses[0].status(), Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_TRUE(sink_->Contains("Retrying resumable upload until item has cloud ID."));
}

// The service holds the whole content of a session whose last answer was lost: the
// upload is answered without the revision it made, so the answer must not pass the
// device's copy off as the service's. The copy's local-only marks (the dirty content size
// above all) would be merged back into the file as the cloud's state: the file would stay
// dirty with no upload queued, and later revisions of other clients would never replace
// its bytes here (rewrite seed 907).
TEST_F(PipelineTest, ASessionTheServiceHoldsWholeAnswersWithoutTheDevicesMarks) {
  wrapped_.upload_status_offset = -1;
  BatchContext context = ContentUpdate("file-1", 250 + kMinimum, "https://s/1");
  SetDirtyContentSize(250 + kMinimum, context.item_for_content_upload.get());
  SetContentCacheId(7, context.item_for_content_upload.get());
  auto done = WithListener(List(std::move(context)));
  Pump();
  ASSERT_TRUE(done->called);
  EXPECT_EQ(done->responses[0].status(), Status::SUCCESS);
  EXPECT_EQ(done->responses[0].item().id(), "file-1");
  // Counts all properties instead of looking for the two marks set above, so that any other
  // property copied over from the device's item would fail the test as well.
  EXPECT_EQ(done->responses[0].item().property_size(), 0);
}

TEST_F(PipelineTest, SessionOffsetsDecideWhatIsSent) {
  // own_offset is the offset that the context brings along, while status_answer and service_offset
  // script the reply to the status query. The last three fields say what must follow: whether a
  // new session is opened, where sending starts and which assertion is logged.
  struct Case {
    const char* name;
    std::string url;
    int64_t own_offset;
    Status status_answer;
    int64_t service_offset;
    bool new_session;
    int64_t sent_offset;
    const char* assertion;
  };
  const int64_t size = kMinimum + 250;
  // The size is 1250. A service count of 100 resumes there and sends the other 1150 bytes. A count
  // of 1300 is more than the content has, so the session cannot belong to it: a new one is opened
  // and all 1250 bytes go from offset 0.
  const std::vector<Case> cases = {
      {"resume from the service's count", "https://s/1", 0, Status::SUCCESS, 100, false, 100, ""},
      {"a failed status query opens a new session", "https://s/1", 40, Status::GENERIC_ERROR, 0,
       true, 0, "batch_context.offset == 0"},
      {"a stale own offset starts again from 0", "", 100, Status::SUCCESS, 0, true, 0,
       "batch_context.offset == 0"},
      {"more than the content means other content", "https://s/1", 0, Status::SUCCESS, size + 50,
       true, 0, ""},
  };
  for (const Case& c : cases) {
    sink_->Clear();
    wrapped_.calls.clear();
    wrapped_.uploads.clear();
    wrapped_.upload_status_offset = c.service_offset;
    wrapped_.next_status = c.status_answer;
    BatchContext context = ContentUpdate("file-1", size, c.url);
    context.offset = c.own_offset;
    auto answer = WithListener(List(std::move(context)));
    // The status query answers as scripted; everything after it succeeds.
    executor_->RunUntilIdle();
    // At this point the query has been made but not answered, since only Pump answers calls. The
    // test counts on the wrapped store having taken the scripted status when the call came in;
    // otherwise the failing case would see a success.
    wrapped_.next_status = Status::SUCCESS;
    Pump();
    ASSERT_TRUE(answer->called) << c.name;
    EXPECT_EQ(answer->responses[0].status(), Status::SUCCESS) << c.name;
    EXPECT_EQ(Count("GetResumableUploadUrl"), c.new_session ? 1u : 0u) << c.name;
    ASSERT_EQ(wrapped_.uploads.size(), 1u) << c.name;
    EXPECT_EQ(wrapped_.uploads[0].offset, c.sent_offset) << c.name;
    EXPECT_EQ(wrapped_.uploads[0].length, size - c.sent_offset) << c.name;
    // "url" is the address the recording store gives to a session it opens, so this tells an
    // upload into a new session from one that resumes the session of the case.
    EXPECT_EQ(wrapped_.uploads[0].url, c.new_session ? "url" : c.url) << c.name;
    if (*c.assertion != '\0') {
      EXPECT_TRUE(sink_->Contains(std::string("Assertion failed: (") + c.assertion + ")"))
          << c.name;
    }
  }
}

// An existing session goes the resumable way whatever the size: an entry of 250 bytes of
// which the service holds 100 sends the other 150 from offset 100 (after reporting that it is
// below the resumable size).
TEST_F(PipelineTest, ASmallEntryWithASessionResumesFromTheServicesCount) {
  wrapped_.upload_status_offset = 100;
  auto answer = WithListener(List(ContentUpdate("file-1", 250, "https://s/1")));
  Pump();
  ASSERT_TRUE(answer->called);
  EXPECT_EQ(answer->responses.at(0).status(), Status::SUCCESS);
  EXPECT_EQ(Count("BatchMutate"), 0u);
  EXPECT_EQ(Count("GetResumableUploadUrl"), 0u);
  ASSERT_EQ(wrapped_.uploads.size(), 1u);
  EXPECT_EQ(wrapped_.uploads[0].offset, 100);
  EXPECT_EQ(wrapped_.uploads[0].length, 150);
  EXPECT_EQ(wrapped_.uploads[0].url, "https://s/1");
  EXPECT_TRUE(sink_->Contains(
      "Assertion failed: (batch_context.entry_size >= resumable_upload_minimum_size_bytes_)"));
}

TEST_F(PipelineTest, TheListenerHearsTheSessionBeforeAnyByteAndCanStopIt) {
  std::vector<std::string> heard;
  std::vector<size_t> uploads_when_heard;
  auto listener = [&](int64_t key, const std::string& url, ExecutionContext* context) {
    EXPECT_NE(context, nullptr);
    heard.push_back(std::to_string(key) + " " + url);
    uploads_when_heard.push_back(wrapped_.uploads.size());
    // What the listener returns decides whether the upload goes on. For key 2 it is CANCELLED,
    // which becomes the answer for that request, and the session is left without a byte sent.
    return key == 2 ? Status::CANCELLED : Status::SUCCESS;
  };
  std::vector<BatchContext> contexts;
  contexts.push_back(ContentUpdate("a", kMinimum, "", 1));
  contexts.push_back(ContentUpdate("b", kMinimum, "", 2));
  auto answer = WithListener(std::move(contexts), listener);
  Pump();
  ASSERT_TRUE(answer->called);
  EXPECT_EQ(heard, (std::vector<std::string>{"1 url", "2 url"}));
  // No upload had been made when the first session was reported, and exactly one when the second
  // was. The listener is thus called before the bytes of its own session, and the second session
  // is opened only after the first upload.
  EXPECT_EQ(uploads_when_heard, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(answer->responses[0].status(), Status::SUCCESS);
  EXPECT_EQ(answer->responses[1].status(), Status::CANCELLED);
  EXPECT_EQ(wrapped_.uploads.size(), 1u);
}

TEST_F(PipelineTest, ThreeUploadsRunOneAtATimeInQueueOrder) {
  std::vector<BatchContext> contexts;
  // The sizes 1000, 1001 and 1002 differ on purpose, so that the recorded length shows which
  // request each upload belongs to and the order can be checked.
  for (int i = 0; i < 3; ++i) {
    contexts.push_back(ContentUpdate("f" + std::to_string(i), kMinimum + i, "", i));
  }
  wrapped_.next_status = Status::SUCCESS;
  auto answer = WithListener(std::move(contexts));
  // At every step at most one wrapped call is outstanding.
  for (int i = 0; i < 100 && !answer->called; ++i) {
    // This does the work of Pump by hand, because the number of outstanding calls has to be looked
    // at between running the executor and answering.
    executor_->AdvanceMillis(std::max<int64_t>(0, executor_->next_due_ms() - executor_->now_ms()));
    EXPECT_LE(wrapped_.pending.size(), 1u);
    wrapped_.AnswerNext();
  }
  ASSERT_TRUE(answer->called);
  ASSERT_EQ(answer->responses.size(), 3u);
  ASSERT_EQ(wrapped_.uploads.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(wrapped_.uploads[i].length, kMinimum + i);
    EXPECT_EQ(answer->responses[i].status(), Status::SUCCESS);
  }
  // The sessions alternate with the uploads: each one is opened just before it is used, rather
  // than all three in advance.
  EXPECT_EQ(wrapped_.calls, (std::vector<std::string>{"GetResumableUploadUrl", "ResumableUpload",
                                                      "GetResumableUploadUrl", "ResumableUpload",
                                                      "GetResumableUploadUrl", "ResumableUpload"}));
}

TEST_F(PipelineTest, AnOpenQuotaWindowStopsResumableUploads) {
  store_->MarkQuotaExceeded();
  auto answer = WithListener(List(ContentUpdate("f", kMinimum)));
  Pump();
  ASSERT_TRUE(answer->called);
  EXPECT_EQ(answer->responses[0].status(), Status::QUOTA_EXCEEDED);
  EXPECT_TRUE(sink_->Contains("Quota was exceeded recently, skipping resumable upload."));
  // Not even a session was asked for, so the gate stands before the first call of the resumable
  // path and not just before the sending of bytes.
  EXPECT_TRUE(wrapped_.calls.empty());
}

// Only the service's refusal opens the window: the store's own refusals inside it, in
// the batch part and in the sequential part, must not hold it open past its two minutes.
TEST_F(PipelineTest, RefusalsMadeInsideTheQuotaWindowDoNotHoldItOpen) {
  wrapped_.batch_statuses.assign({Status::QUOTA_EXCEEDED});
  auto refused = WithListener(List(CreateWithContent(10)));
  Pump();
  ASSERT_TRUE(refused->called);
  EXPECT_EQ(refused->responses.at(0).status(), Status::QUOTA_EXCEEDED);
  EXPECT_EQ(Count("BatchMutate"), 1u);
  // Each round sends one request through the batch part and one through the sequential part, so
  // both kinds of the store's own refusal occur. If the one at 100 s restarted the window, it
  // would last until 220 s and the push at 121 s would be refused too.
  for (int push = 0; push < 2; ++push) {
    executor_->AdvanceMillis(50000);  // at 50 s and 100 s: inside the window
    std::vector<BatchContext> contexts;
    contexts.push_back(CreateWithContent(10));
    contexts.push_back(ContentUpdate("big", kMinimum));
    auto skipped = WithListener(std::move(contexts));
    Pump();
    ASSERT_TRUE(skipped->called) << push;
    ASSERT_EQ(skipped->responses.size(), 2u);
    EXPECT_EQ(skipped->responses[0].status(), Status::QUOTA_EXCEEDED) << push;
    EXPECT_EQ(skipped->responses[1].status(), Status::QUOTA_EXCEEDED) << push;
  }
  EXPECT_EQ(Count("BatchMutate"), 1u);
  EXPECT_EQ(Count("GetResumableUploadUrl"), 0u);
  // 121 s after the service's answer the window is closed and both uploads go.
  executor_->AdvanceMillis(21000);
  std::vector<BatchContext> contexts;
  contexts.push_back(CreateWithContent(10));
  contexts.push_back(ContentUpdate("big", kMinimum));
  auto resumed = WithListener(std::move(contexts));
  Pump();
  ASSERT_TRUE(resumed->called);
  ASSERT_EQ(resumed->responses.size(), 2u);
  EXPECT_EQ(resumed->responses[0].status(), Status::SUCCESS);
  EXPECT_EQ(resumed->responses[1].status(), Status::SUCCESS);
  // The two calls are the one the service refused at the start and the one that went through at
  // the end. The pushes at 50 s and 100 s never reached the wrapped store.
  EXPECT_EQ(Count("BatchMutate"), 2u);
  EXPECT_EQ(Count("ResumableUpload"), 1u);
}

// A service refusal answered while the window is already open opens it again: the
// service still refuses.
TEST_F(PipelineTest, AServiceRefusalInsideTheWindowRestartsIt) {
  store_->MarkQuotaExceeded();
  executor_->AdvanceMillis(100000);
  wrapped_.batch_statuses.assign({Status::QUOTA_EXCEEDED});
  auto metadata = WithListener(List(MetadataOnly("a")));  // no content: not gated
  Pump();
  ASSERT_TRUE(metadata->called);
  EXPECT_EQ(metadata->responses.at(0).status(), Status::QUOTA_EXCEEDED);
  executor_->AdvanceMillis(100000);  // 200 s after the first mark, 100 s after the second
  auto refused = WithListener(List(CreateWithContent(10)));
  Pump();
  ASSERT_TRUE(refused->called);
  // The window of the first mark ended at 120 s. A refusal at 200 s can therefore come only from
  // the window that the service's answer opened at 100 s, which lasts until 220 s.
  EXPECT_EQ(refused->responses.at(0).status(), Status::QUOTA_EXCEEDED);
  EXPECT_EQ(Count("BatchMutate"), 1u);
}

TEST_F(PipelineTest, AFailedSessionOpeningIsTheAnswer) {
  // The context has no session to resume, so the first wrapped call is the one that opens a
  // session, and it takes this status. The error is passed on unchanged and no upload is tried.
  wrapped_.next_status = Status::AUTH_ERROR;
  auto answer = WithListener(List(ContentUpdate("f", kMinimum)));
  Pump();
  ASSERT_TRUE(answer->called);
  EXPECT_EQ(answer->responses[0].status(), Status::AUTH_ERROR);
  EXPECT_TRUE(wrapped_.uploads.empty());
}

// ---- Cloud ids from the local store and the service ----------------------------------------

class CloudIdsTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    sink_ = CapturingLogSink::Install();
    store_ =
        ThrottledCloudStore::Create(&wrapped_, sync_.get(), &pool_, &metrics_, executor_.clock());
    Status status = Status::UNKNOWN_STATUS;
    // Initialize takes a shared pointer, but here the executor is a plain member of the fixture.
    // The deleter does nothing, so dropping the last reference does not destroy an object that the
    // pointer does not own.
    store_->Initialize(options_, {}, false, nullptr,
                       std::shared_ptr<Executor>(&executor_, [](Executor*) {}), nullptr,
                       [&status](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
  }
  void TearDown() override {
    // The throttled store holds a pointer to the local store, so it is shut down before the store
    // beneath it is closed.
    store_->Shutdown();
    CloseStore();
  }

  // Writes the ids straight into the SQLite store, past the store under test, so that a following
  // fetch finds them as if they had been left over from an earlier one.
  void Keep(std::vector<std::string> ids) {
    Status status = Status::UNKNOWN_STATUS;
    sqlite_->PersistPrefetchedCloudIds(std::move(ids), [&](Status s) { status = s; });
    executor_.RunUntilIdle();
    ASSERT_EQ(status, Status::SUCCESS);
  }
  // Reading is destructive: the ids are taken out of the store, up to 100 of them, so a second
  // call would not see them again. The tests therefore look once, after their last fetch that
  // matters.
  std::vector<std::string> Kept() {
    std::vector<std::string> ids;
    sqlite_->TakePrefetchedCloudIds(
        100, [&](Status, std::vector<std::string> taken) { ids = std::move(taken); });
    executor_.RunUntilIdle();
    return ids;
  }

  struct Fetched {
    bool done = false;
    Status status = Status::UNKNOWN_STATUS;
    // A marker rather than an empty list, so that a failed fetch that clears the output can be
    // told from one that leaves it alone. A successful fetch has to replace it, not append to it.
    std::vector<std::string> ids = {"untouched"};
  };
  Fetched Fetch(uint32_t count, bool in_transaction) {
    Fetched fetched;
    RunTask([&](ExecutionContext* context) {
      fetched.status =
          store_->FetchFromCloudAndLocalStoreSync(count, in_transaction, &fetched.ids, context);
      fetched.done = true;
    });
    // The fetch waits inside its own context, not on the test's stack. Each round runs that
    // context up to its next wait, answers one cloud call and then lets the context go on with the
    // answer.
    for (int i = 0; i < 50 && !fetched.done; ++i) {
      executor_.RunUntilIdle();
      wrapped_.AnswerNext();
      executor_.RunUntilIdle();
    }
    EXPECT_TRUE(fetched.done);
    return fetched;
  }

  RecordingCloudStore wrapped_;
  std::unique_ptr<ThrottledCloudStore> store_;
  std::shared_ptr<CapturingLogSink> sink_;
};

// Both ends are included, and numbers are padded to two digits: Ids("k", 4, 5) gives k04 and k05.
// The padding keeps text order equal to number order, so c09 comes before c10.
std::vector<std::string> Ids(const std::string& prefix, int first, int last) {
  std::vector<std::string> ids;
  char name[32];
  for (int i = first; i <= last; ++i) {
    std::snprintf(name, sizeof(name), "%s%02d", prefix.c_str(), i);
    ids.push_back(name);
  }
  return ids;
}

TEST_F(CloudIdsTest, EnoughKeptIdsNeedNoCloudCall) {
  Keep(Ids("k", 1, 5));
  for (bool in_transaction : {false, true}) {
    // The first pass takes three of the five kept ids and the second, inside a transaction, takes
    // the remaining two. Nothing is left for the check at the end, which shows that taken ids do
    // not come back.
    const Fetched fetched = Fetch(in_transaction ? 2 : 3, in_transaction);
    EXPECT_EQ(fetched.status, Status::SUCCESS);
    EXPECT_EQ(fetched.ids, in_transaction ? Ids("k", 4, 5) : Ids("k", 1, 3));
  }
  EXPECT_TRUE(wrapped_.calls.empty());
  EXPECT_TRUE(Kept().empty());
}

TEST_F(CloudIdsTest, TheRestComesFromTheServiceAndTheSurplusIsKept) {
  Keep({"k00"});
  wrapped_.cloud_id_batches.push_back(Ids("c", 1, 10));
  const Fetched fetched = Fetch(3, false);
  EXPECT_EQ(fetched.status, Status::SUCCESS);
  // One kept id leaves two to fetch. They are taken from the end of the service's batch of ten,
  // hence c10 before c09, and the other eight go into the local store for later fetches.
  EXPECT_EQ(fetched.ids, (std::vector<std::string>{"k00", "c10", "c09"}));
  EXPECT_EQ(wrapped_.calls, std::vector<std::string>{"FetchCloudIds"});
  EXPECT_EQ(Kept(), Ids("c", 1, 8));
}

TEST_F(CloudIdsTest, FailuresLeaveTheOutputAlone) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> batches;
    Status cloud_status;
    Status expected;
  };
  // An empty batch with a success status must end the fetch with a retryable error, since asking
  // again could go on forever. In the other case the batch does hold an id, but its status says
  // that it must not be used.
  const std::vector<Case> cases = {
      {"an empty batch", {{}}, Status::SUCCESS, Status::TEMPORARILY_UNAVAILABLE},
      {"a failing fetch", {{"c1"}}, Status::AUTH_ERROR, Status::AUTH_ERROR},
  };
  for (const Case& c : cases) {
    wrapped_.cloud_id_batches.assign(c.batches.begin(), c.batches.end());
    wrapped_.next_status = c.cloud_status;
    const Fetched fetched = Fetch(2, false);
    EXPECT_EQ(fetched.status, c.expected) << c.name;
    EXPECT_EQ(fetched.ids, std::vector<std::string>{"untouched"}) << c.name;
  }
  // The id delivered along with AUTH_ERROR was not kept either, so a failed fetch adds nothing to
  // the local store.
  EXPECT_TRUE(Kept().empty());
}

// A local store whose takes of kept ids wait until the test answers them.
class HoldingTakesStore : public testing::ForwardingLocalStore {
 public:
  using ForwardingLocalStore::ForwardingLocalStore;
  void TakePrefetchedCloudIds(
      uint32_t, std::function<void(Status, std::vector<std::string>)> callback) override {
    // Holding the callback keeps the fetching context waiting at a known point: its transaction
    // has begun, but the ids have not arrived.
    held.push_back(std::move(callback));
  }
  std::vector<std::function<void(Status, std::vector<std::string>)>> held;
};

// The engine shuts down (its contexts are interrupted before its store shuts down) while a
// take runs inside its transaction: the transaction is rolled back, not left open, and the
// store takes the next transaction.
TEST_F(CloudIdsTest, AnInterruptedTakeInsideItsTransactionRollsItBack) {
  // The calls run from `store` through `view` and `holding` to counting_. The take stops at
  // `holding`, while the transaction calls pass on to counting_, where they are counted. Declared
  // in this order, the objects are destroyed from the top down, each before the one it points to.
  HoldingTakesStore holding(counting_.get());
  SyncLocalStore view(nullptr, &executor_, &holding, nullptr, nullptr, &metrics_);
  view.Initialize(options_, [](const torvy::ds::Item&, bool) {});
  std::unique_ptr<ThrottledCloudStore> store =
      ThrottledCloudStore::Create(&wrapped_, &view, &pool_, &metrics_, executor_.clock());
  Fetched fetched;
  RunTask([&](ExecutionContext* context) {
    fetched.status = store->FetchFromCloudAndLocalStoreSync(2, true, &fetched.ids, context);
    fetched.done = true;
  });
  ASSERT_EQ(holding.held.size(), 1u) << "the take should be waiting";
  ASSERT_EQ(counting_->calls("BeginTransaction"), 1);
  // Clearing the pool interrupts the waiting context. The held callback is never called, so the
  // INTERRUPTED status below can come only from this step, and the run after it lets the context
  // leave the fetch.
  pool_.Clear();
  executor_.RunUntilIdle();
  ASSERT_TRUE(fetched.done);
  EXPECT_EQ(fetched.status, Status::INTERRUPTED);
  EXPECT_EQ(fetched.ids, std::vector<std::string>{"untouched"});
  EXPECT_EQ(counting_->calls("RollbackTransaction"), 1);
  // One begin is matched by exactly one rollback and no commit, so the transaction ends once and
  // nothing of the interrupted take is stored.
  EXPECT_EQ(counting_->calls("CommitTransaction"), 0);
  // The store's transaction is over: the next one begins and commits.
  Keep(Ids("k", 1, 2));
  const Fetched next = Fetch(2, true);
  EXPECT_EQ(next.status, Status::SUCCESS);
  EXPECT_EQ(next.ids, Ids("k", 1, 2));
}

TEST_F(CloudIdsTest, ASeveralBatchFetchAndACountOfZero) {
  wrapped_.cloud_id_batches.push_back(Ids("a", 1, 2));
  wrapped_.cloud_id_batches.push_back(Ids("b", 1, 2));
  const Fetched fetched = Fetch(3, false);
  EXPECT_EQ(fetched.status, Status::SUCCESS);
  // The first batch gives two of the three ids, so a second is fetched and the four are treated as
  // one list. Taking three from its end gives b02, b01 and a02, and a01 is kept.
  EXPECT_EQ(fetched.ids, (std::vector<std::string>{"b02", "b01", "a02"}));
  EXPECT_EQ(Kept(), std::vector<std::string>{"a01"});
  const Fetched none = Fetch(0, false);
  EXPECT_EQ(none.status, Status::SUCCESS);
  // A count of 0 logs an assertion but still succeeds, and it clears the output: the marker that
  // Fetched starts with is gone, unlike after a failure.
  EXPECT_TRUE(none.ids.empty());
  EXPECT_TRUE(sink_->Contains("Assertion failed: (count > 0)"));
}

}  // namespace
}  // namespace vasko

/*
 * Checks on which thread calls through the wrapper land and what the caller gets back. The test
 * thread builds the wrapper and, by running the LooperPlatform's queue with RunUntil or
 * RunPending, usually plays the client thread too. A question asked on vasko_thread goes through
 * the client executor into that queue, so the asker stays blocked until the queue is run or the
 * wrapper is closed. Notices and trace field events take the same path without blocking, while
 * network reports and scheduled work end up on vasko_thread.
 */
#include "filesync/api/common/platform_delegate_wrapper.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/api/common/client_executor.h"
#include "filesync/api/testing/client_looper.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/executor_task.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace {

using api_testing::CurrentThreadName;
using api_testing::LooperPlatform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers set by the test thread and read by it after the engine thread wrote them.
struct Answers {
  // Guards `values`, because askers add on their own threads while RunUntil's condition polls
  // size() on the test thread.
  std::mutex mutex;
  // The name of the thread that got the answer, then the answer, in the order of the Add calls.
  std::vector<std::pair<std::string, bool>> values;
  void Add(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    values.emplace_back(CurrentThreadName(), value);
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return values.size();
  }
  // Returns a copy, so matchers and loops can walk it without holding the lock.
  std::vector<std::pair<std::string, bool>> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
  }
};

class PlatformDelegateWrapperTest : public ::testing::Test {
 protected:
  // Tasks still with the platform hold the wrappers, which hold the platform: they are
  // run with the stop flag set (doing nothing) so that nothing is left holding itself.
  void TearDown() override {
    // The engine thread stops first so that its tasks can post nothing more to the client
    // executor. Shutdown then hands what is still queued there to the platform, and the flag must
    // be set before RunPending or those tasks would do real work.
    vasko_thread_->Shutdown();
    client_executor_->Shutdown();
    client_executor_->SetShutDown();
    platform_->RunPending();
  }

  // Members are built in the order of declaration: the sink comes first to catch messages from the
  // others, and the wrapper follows the platform and the two executors it is given.
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
  std::shared_ptr<LooperPlatform> platform_ = std::make_shared<LooperPlatform>();
  std::unique_ptr<ThreadExecutor> vasko_thread_ = MakeThreadExecutor("vasko_thread", nullptr);
  std::shared_ptr<ClientExecutor> client_executor_ =
      std::make_shared<ClientExecutor>(nullptr, platform_);
  // Built on the test thread, which thereby becomes the construction thread that the wrapper
  // refuses to block.
  std::shared_ptr<PlatformDelegateWrapper> wrapper_ = std::make_shared<PlatformDelegateWrapper>(
      platform_, vasko_thread_->GetSharedExecutor(), client_executor_);
  const std::string client_ = CurrentThreadName();
};

TEST_F(PlatformDelegateWrapperTest, BlockingQuestionsAreAnsweredByThePlatformOnTheClientThread) {
  struct Case {
    bool online;
    bool syncing;
  };
  // The two answers differ within a case and both flip in the next one, so swapped questions or a
  // constant answer would fail.
  for (const Case& c : {Case{true, false}, Case{false, true}}) {
    platform_->SetOnline(c.online);
    platform_->SetBackgroundSyncing(c.syncing);
    // New for each round, so the wait for two answers counts this round only, while the platform's
    // call list grows to four over both rounds.
    Answers answers;
    vasko_thread_->PostTask(VASKO_TRACE_SITE("Ask"), [&] {
      answers.Add(wrapper_->IsOnline());
      answers.Add(wrapper_->IsBackgroundSyncingEnabled());
    });
    // The test thread must run the queue here, since the engine task is blocked until its question
    // has run. The second question is asked only after the first is answered, which fixes the
    // order of the calls.
    platform_->RunUntil([&] { return answers.size() == 2; });
    EXPECT_THAT(answers.Get(), ElementsAre(std::make_pair(std::string("vasko_thread"), c.online),
                                           std::make_pair(std::string("vasko_thread"), c.syncing)));
  }
  EXPECT_THAT(platform_->calls(),
              ElementsAre("IsOnline on " + client_, "IsBackgroundSyncingEnabled on " + client_,
                          "IsOnline on " + client_, "IsBackgroundSyncingEnabled on " + client_));
  // One entry for each question: the client executor's own thread hands the work to the platform,
  // not the thread that asked.
  EXPECT_THAT(platform_->scheduling_threads(),
              ElementsAre("client_executor", "client_executor", "client_executor",
                          "client_executor"));
  EXPECT_FALSE(log_->Contains("Running on construction thread"));
}

TEST_F(PlatformDelegateWrapperTest, TwoWaitersEachTakeOneAnswer) {
  Answers answers;
  // Both threads may be waiting on the same question at once. If one took both answers, the other
  // would stay blocked and the count would not reach two.
  std::thread first([&] { answers.Add(wrapper_->IsOnline()); });
  std::thread second([&] { answers.Add(wrapper_->IsOnline()); });
  platform_->RunUntil([&] { return answers.size() == 2; });
  // Joining before RunUntil would hang, because the askers wait for tasks that this thread has to
  // run.
  first.join();
  second.join();
  // Two questions make two platform calls; one answer is not shared between waiters.
  EXPECT_EQ(platform_->calls().size(), 2u);
  for (const auto& [thread, value] : answers.Get()) EXPECT_TRUE(value);
}

TEST_F(PlatformDelegateWrapperTest, ClosingReleasesAWaiterThePlatformNeverAnswered) {
  Answers answers;
  std::thread waiter([&] { answers.Add(wrapper_->IsBackgroundSyncingEnabled()); });
  platform_->AwaitScheduled(1);  // the question is with the platform, which does not run it
  // Without the wait above, Close could come before the question was asked, and only the late case
  // further down would be covered.
  wrapper_->Close();
  waiter.join();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers.Get()[0].second);
  // A closed queue answers false without waiting for anyone.
  std::thread late([&] { answers.Add(wrapper_->IsOnline()); });
  // Nothing runs the platform's queue between the start and this join, so it returns only if the
  // question does not wait for the client thread.
  late.join();
  EXPECT_FALSE(answers.Get()[1].second);
  platform_->RunPending();  // answers pushed into the closed queues go nowhere
}

TEST_F(PlatformDelegateWrapperTest, AskingOnTheConstructionThreadLogsAndAnswersFalseAtOnce) {
  // The platform would say it is online, as TwoWaitersEachTakeOneAnswer shows, so false here is
  // the wrapper's own answer. Waiting would block the very thread that has to run the platform's
  // queue.
  EXPECT_FALSE(wrapper_->IsOnline());
  EXPECT_FALSE(wrapper_->IsBackgroundSyncingEnabled());
  EXPECT_TRUE(log_->Contains("Running on construction thread"));
  // Nothing was queued either, so no late answer is left over for a later question to pick up.
  EXPECT_EQ(platform_->queued(), 0u);
  EXPECT_THAT(platform_->calls(), IsEmpty());
}

// A task on the client thread that asks a blocking question (a Java transport reading an
// upload body inline, whose source asks whether background syncing is on) is answered by
// the platform at once: waiting for the client thread there would wait for itself.
TEST_F(PlatformDelegateWrapperTest, AQuestionAskedOnTheClientThreadIsAnsweredThereAtOnce) {
  // Both are set to true because false is also what a closed wrapper gives; only the platform can
  // produce the expected answers.
  platform_->SetBackgroundSyncing(true);
  platform_->SetOnline(true);
  wrapper_->Initialize(options::InitializeOptions());
  std::mutex mutex;
  std::condition_variable asked_cv;
  bool asked = false;
  bool syncing = false;
  bool online = false;
  PostToExecutor(client_executor_.get(), VASKO_TRACE_SITE("InlineRead"), [&] {
    // Asked before the mutex is taken. If this task blocked while holding it, the test thread
    // could not get the mutex back after its timeout and the failure would not be reported.
    const bool syncing_answer = wrapper_->IsBackgroundSyncingEnabled();
    const bool online_answer = wrapper_->IsOnline();
    std::lock_guard<std::mutex> lock(mutex);
    syncing = syncing_answer;
    online = online_answer;
    asked = true;
    asked_cv.notify_all();
  });
  // A separate thread plays the client here, so the questions do not come from the construction
  // thread, and the test thread stays free to notice a hang.
  std::thread looper([&] {
    platform_->RunUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return asked;
    });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!asked_cv.wait_for(lock, std::chrono::seconds(10), [&] { return asked; })) {
      ADD_FAILURE() << "the client thread waits for itself";
      // The released task needs this mutex to store its answers and set `asked`, which is what
      // ends the looper.
      lock.unlock();
      wrapper_->Close();  // releases the waiter so that the looper can end
    }
  }
  // Once the looper has ended nothing else writes `syncing` and `online`, so they are read below
  // without the lock.
  looper.join();
  EXPECT_TRUE(syncing);
  EXPECT_TRUE(online);
}

TEST_F(PlatformDelegateWrapperTest, NetworkReportsReachTheListenerOnVaskoThreadOncePerReport) {
  Answers reports;
  vasko_thread_->PostTask(VASKO_TRACE_SITE("Listen"), [&] {
    wrapper_->ListenForNetworkStatusChange([&reports](bool online) { reports.Add(online); });
  });
  // Listening is itself a posted request: it starts on vasko_thread and reaches the platform only
  // when this thread runs the queue.
  platform_->RunUntil([&] { return platform_->listeners().size() == 1; });
  EXPECT_THAT(platform_->calls(), ElementsAre("ListenForNetworkStatusChange on " + client_));
  // This is the callback the wrapper gave the platform. It moves each report to vasko_thread
  // before calling the test's listener.
  std::function<void(bool)> listener = platform_->listeners()[0];
  std::thread reporter([&] { listener(false); });
  // Joined before the second report so that false is posted ahead of true. The two reports come
  // from different threads, yet both must arrive on vasko_thread.
  reporter.join();
  listener(true);
  vasko_thread_->Shutdown();  // runs the re-posted reports first
  EXPECT_THAT(reports.Get(), ElementsAre(std::make_pair(std::string("vasko_thread"), false),
                                         std::make_pair(std::string("vasko_thread"), true)));
}

TEST_F(PlatformDelegateWrapperTest, ScheduledWorkStaysOnVaskoThreadAndNeverReachesThePlatform) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> ran;
  // One immediate and one delayed task, since both must stay off the platform.
  for (uint32_t delay : {0u, 5u}) {
    wrapper_->ScheduleWork(delay, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(CurrentThreadName());
      cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(mutex);
  // Waits on the condition variable instead of running the platform's queue, so the work has to
  // finish without any help from the client thread.
  hang_guard::AwaitOn(cv, lock, [&] { return ran.size() == 2; }, R"(ran.size() == 2)");
  EXPECT_THAT(ran, ElementsAre("vasko_thread", "vasko_thread"));
  EXPECT_THAT(platform_->scheduling_threads(), IsEmpty());
}

TEST_F(PlatformDelegateWrapperTest, NoticesArePostedWithCopiesAndDroppedAfterTheStopFlag) {
  options::InitializeOptions options;
  options.set_field_1(true);
  std::map<std::string, std::string> headers = {{"www-authenticate", "Bearer"}};
  wrapper_->Initialize(options);
  wrapper_->NotifyInvalidCredentialInBatchResponse(headers);
  // The originals are emptied while the notices are still queued. A notice that kept a reference
  // would report no headers instead of www-authenticate=Bearer.
  headers.clear();
  options.Clear();
  EXPECT_THAT(platform_->calls(), IsEmpty());  // nothing reaches the platform inside the call
  platform_->RunUntil([&] { return platform_->calls().size() == 2; });
  EXPECT_EQ(platform_->calls()[0].rfind("Initialize ", 0), 0u);
  EXPECT_NE(platform_->calls()[0], "Initialize 0 on " + client_);
  EXPECT_EQ(platform_->calls()[1], "NotifyInvalidCredential www-authenticate=Bearer on " + client_);

  wrapper_->Initialize(options);
  // The notice is already posted when the flag is set, so it is dropped when it runs and the count
  // stays at two. TearDown repeats both calls, so they must tolerate a second use.
  client_executor_->Shutdown();
  client_executor_->SetShutDown();
  platform_->RunPending();
  EXPECT_EQ(platform_->calls().size(), 2u);
}

// A platform whose title and download answers differ from the interface's defaults.
class OpinionatedPlatform : public LooperPlatform {
 public:
  std::string MakeLocalTitle(const torvy::ds::Item&) override { return "platform"; }
  uint64_t HashLocalTitle(const std::string&) override { return 7; }
  bool ShouldUpload(const std::string&, const std::string&) override { return false; }
  bool IsValidLocalTitle(const std::string&) override { return false; }
  bool AreLocalTitlesCaseSensitive() override { return false; }
  bool MatchLocalTitle(const std::string&, const std::string&) override { return true; }
  std::string NormalizeLocalTitle(const std::string&) override { return "normal"; }
  void GenerateLocalTitle(const torvy::ds::Item&, int, std::string* title) override {
    *title = "generated";
  }
};

TEST(PlatformDelegateWrapperDefaultsTest, TitleQuestionsGetTheInterfaceDefaultsAtOnce) {
  auto platform = std::make_shared<OpinionatedPlatform>();
  auto client_executor = std::make_shared<ClientExecutor>(nullptr, platform);
  auto vasko_thread = MakeThreadExecutor("vasko_thread", nullptr);
  PlatformDelegateWrapper wrapper(platform, vasko_thread->GetSharedExecutor(), client_executor);
  torvy::ds::Item item;
  item.set_title("Title");
  std::string title = "before";
  // The platform would write "generated"; the wrapper must leave the caller's string as it was,
  // not even clearing it.
  wrapper.GenerateLocalTitle(item, 1, &title);
  EXPECT_EQ(title, "before");
  EXPECT_EQ(wrapper.MakeLocalTitle(item), "Title");
  EXPECT_EQ(wrapper.HashLocalTitle("x"), 0u);
  EXPECT_TRUE(wrapper.ShouldUpload("a", "b"));
  EXPECT_TRUE(wrapper.IsValidLocalTitle("a"));
  EXPECT_TRUE(wrapper.AreLocalTitlesCaseSensitive());
  EXPECT_FALSE(wrapper.MatchLocalTitle("a", "A"));
  EXPECT_EQ(wrapper.NormalizeLocalTitle("Ab"), "Ab");
  // Checks that the platform was not asked in the background either.
  EXPECT_EQ(platform->scheduling_threads().size(), 0u);
}

TEST_F(PlatformDelegateWrapperTest, FieldEventsReachThePreviousRecorderOnTheClientInTracerOrder) {
  auto previous = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(previous);
  // Wraps the recorder the tracer has at this point, so it must be created before SetRecorder puts
  // the sink in its place.
  auto sink = std::make_shared<TraceSinkWrapper>(tracer.recorder(), client_executor_);
  tracer.SetRecorder(sink);
  tracer.Enable();
  tracer.EnableFieldEvents(true);

  std::thread engine([&] {
    auto outer = tracer.StartFieldEventSpan(VASKO_TRACE_SITE("Outer"), SORVIK_FILES_UPDATE, {});
    auto inner = tracer.StartFieldEventSpan(VASKO_TRACE_SITE("Inner"), SORVIK_FILES_UPDATE, {});
    TraceSpan::SetFailed(inner, true);
    TraceSpan::End(inner);
    TraceSpan::End(outer);
  });
  engine.join();
  // Trace records went through at once, on the tracer's thread; field events did not.
  EXPECT_EQ(previous->events().size(), 4u);
  EXPECT_THAT(previous->field_calls(), IsEmpty());
  platform_->RunUntil([&] { return previous->field_calls().size() == 4; });
  const std::vector<std::string> calls = previous->field_calls();
  EXPECT_EQ(calls[0].rfind("begin 2 ", 0), 0u);
  EXPECT_EQ(calls[1].rfind("begin 2 ", 0), 0u);
  EXPECT_EQ(calls[2].rfind("end 2 failed ", 0), 0u);
  EXPECT_EQ(calls[3].rfind("end 2 ok ", 0), 0u);
  // The offsets skip the prefixes checked above: "begin 2 " has 8 characters, "end 2 failed " has
  // 13 and "end 2 ok " has 9. The inner span ends first, so call 1 pairs with call 2 and call 0
  // with call 3.
  EXPECT_EQ(calls[1].substr(8), calls[2].substr(13));  // the inner span's id pairs them
  EXPECT_EQ(calls[0].substr(8), calls[3].substr(9));

  // With the previous recorder gone, everything is dropped without a message.
  previous.reset();
  // The begin is queued for the client, whereas Record goes through at once and queues nothing,
  // which is why one task is expected below.
  sink->BeginFieldEvent(SORVIK_FILES_UPDATE, 1);
  sink->Record(TraceEvent());
  client_executor_->Shutdown();  // hands the begin on to the platform
  ASSERT_EQ(platform_->queued(), 1u);
  platform_->RunPending();
  EXPECT_FALSE(log_->Contains("lifetime"));
}

}  // namespace
}  // namespace vasko

/*
 * Checks the threading contract of the adapter that CreateVasko() returns for
 * use_background_thread: work runs in order on "vasko_thread", answers come back through the
 * client's platform, and shutdown stops the answers. A call made in a test travels to a recording
 * object behind the adapter, which logs it with its thread into a shared event list; the answer
 * waits until the test pumps the platform with RunUntil() or RunPending(). The tests mostly
 * compare two records: what the wrapped object saw and what the client was told.
 */
#include "filesync/api/common/background_thread_vasko_decorator.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/api/testing/client_looper.h"
#include "filesync/api/testing/recording_vasko.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/tracing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using api_testing::CurrentThreadName;
using api_testing::EventList;
using api_testing::LooperPlatform;
using api_testing::RecordingVasko;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// SetUp() makes an adapter without a tracer, so a test that needs one shuts this adapter down and
// calls Make() again. Both then write to the same event list.
class AdapterTest : public ::testing::Test {
 protected:
  void Make(Tracer* tracer = nullptr) {
    VaskoFactoryOptions options;
    options.platform_delegate = platform_;
    options.tracer = tracer;
    options.use_background_thread = true;
    // The factory runs on "vasko_thread", as the untagged "made" line expected by the tests shows.
    // The inner_ members are plain, so they may be read once an answer has come back, which puts
    // the read after this write.
    adapter_ = CreateVasko(options, [this](const VaskoFactoryOptions& inner) {
      inner_background_ = inner.use_background_thread;
      inner_transport_ = inner.transport_executor != nullptr;
      inner_delegate_is_given_ = inner.platform_delegate == platform_;
      auto made = std::make_shared<RecordingVasko>(events_);
      wrapped_ = made.get();
      return made;
    });
  }

  void SetUp() override { Make(); }

  // Records an answer on the client side: "<name> on <thread>".
  std::function<void()> Answer(const std::string& name) {
    return [this, name] { answers_.push_back(name + " on " + CurrentThreadName()); };
  }

  // What the wrapped object saw, without the thread when it is "vasko_thread".
  std::vector<std::string> Seen() {
    std::vector<std::string> seen;
    for (const std::string& line : events_->Get()) {
      // The suffix is 16 characters long: "made on vasko_thread" has 20, so the first 4 remain and
      // give "made". A line from another thread keeps its thread name and gets a mark, so an exact
      // comparison fails on it.
      const std::string suffix = " on vasko_thread";
      if (line.size() > suffix.size() &&
          line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
        seen.push_back(line.substr(0, line.size() - suffix.size()));
      } else {
        seen.push_back(line + " (off vasko_thread)");
      }
    }
    return seen;
  }

  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
  std::shared_ptr<LooperPlatform> platform_ = std::make_shared<LooperPlatform>();
  std::shared_ptr<EventList> events_ = std::make_shared<EventList>();
  std::shared_ptr<Vasko> adapter_;
  RecordingVasko* wrapped_ = nullptr;  // touched on "vasko_thread", or after it ended
  // The three flags start as the opposite of what the first test expects, so it fails if the
  // factory has not run or has not set them.
  bool inner_background_ = true;
  bool inner_transport_ = false;
  bool inner_delegate_is_given_ = true;
  std::vector<std::string> answers_;
  const std::string client_ = CurrentThreadName();
};

// The table pairs a call with the line the wrapped object is expected to log, and the same text
// names the answer: "GetItemId 9" must be seen on "vasko_thread" and come back as "GetItemId 9 on
// " plus the client's thread name. Some texts carry arguments, so "Write 2+3" is offset 2 and 3
// bytes. QueryPaged has a test of its own, as its answer is a page object.
TEST_F(AdapterTest, EveryOperationRunsOnVaskoThreadInOrderAndAnswersOnTheClientInOrder) {
  using Call = std::function<void(Vasko&, std::function<void()>)>;
  torvy::ds::ItemQueryRequest query;
  query.set_item_id("q");
  const ContentHandle handle;
  const std::vector<std::pair<std::string, Call>> calls = {
      {"Initialize field_1=0", [](Vasko& v, auto done) { v.Initialize({}, [done](Status) { done(); }); }},
      {"ResetCache", [](Vasko& v, auto done) { v.ResetCache([done](Status, const std::string&) { done(); }); }},
      {"GetAccount", [](Vasko& v, auto done) { v.GetAccount([done](Status, const torvy::ds::Account&) { done(); }); }},
      {"GetAppList", [](Vasko& v, auto done) { v.GetAppList([done](const auto&) { done(); }); }},
      {"GetAppliedCategories", [](Vasko& v, auto done) { v.GetAppliedCategories({}, [done](const auto&) { done(); }); }},
      {"GetAccountSettings", [](Vasko& v, auto done) { v.GetAccountSettings([done](Status, const auto&) { done(); }); }},
      {"QueryAll q", [&](Vasko& v, auto done) { v.QueryAll(query, [done](const auto&) { done(); }); }},
      {"QueryAll+options q", [&](Vasko& v, auto done) { v.QueryAll(query, {}, [done](const auto&) { done(); }); }},
      {"QueryByIds", [](Vasko& v, auto done) { v.QueryByIds({}, [done](auto) { done(); }); }},
      {"ListTeamTorvys", [](Vasko& v, auto done) { v.ListTeamTorvys({}, [done](auto) { done(); }); }},
      {"ListWorkspaces", [](Vasko& v, auto done) { v.ListWorkspaces({}, [done](auto) { done(); }); }},
      {"ListWorkspacesByIds", [](Vasko& v, auto done) { v.ListWorkspacesByIds({}, [done](auto) { done(); }); }},
      {"GetRootStableId", [](Vasko& v, auto done) { v.GetRootStableId([done](Status, int64_t) { done(); }); }},
      {"GetRootId", [](Vasko& v, auto done) { v.GetRootId([done](const std::string&) { done(); }); }},
      {"GetStableId abc", [](Vasko& v, auto done) { v.GetStableId("abc", [done](Status, int64_t) { done(); }); }},
      {"GetItemId 9", [](Vasko& v, auto done) { v.GetItemId(9, [done](Status, const std::string&) { done(); }); }},
      {"GetLocalCorpusSize", [](Vasko& v, auto done) { v.GetLocalCorpusSize([done](Status, int64_t) { done(); }); }},
      {"ListRevisions", [](Vasko& v, auto done) { v.ListRevisions({}, [done](const auto&) { done(); }); }},
      {"PollForChanges", [](Vasko& v, auto done) { v.PollForChanges([done](Status, const auto&) { done(); }); }},
      {"PollForChangesWithOptions", [](Vasko& v, auto done) { v.PollForChangesWithOptions({}, [done](Status, const auto&) { done(); }); }},
      {"Update", [](Vasko& v, auto done) { v.Update({}, [done](const auto&) { done(); }); }},
      {"UpdateTeamTorvy", [](Vasko& v, auto done) { v.UpdateTeamTorvy({}, [done](const auto&) { done(); }); }},
      {"UpdateWorkspace", [](Vasko& v, auto done) { v.UpdateWorkspace({}, [done](const auto&) { done(); }); }},
      {"Create", [](Vasko& v, auto done) { v.Create({}, [done](const auto&) { done(); }); }},
      {"CreateTeamTorvy", [](Vasko& v, auto done) { v.CreateTeamTorvy({}, [done](const auto&) { done(); }); }},
      {"CreateWorkspace", [](Vasko& v, auto done) { v.CreateWorkspace({}, [done](const auto&) { done(); }); }},
      {"DeleteTeamTorvy", [](Vasko& v, auto done) { v.DeleteTeamTorvy({}, [done](const auto&) { done(); }); }},
      {"DeleteWorkspace", [](Vasko& v, auto done) { v.DeleteWorkspace({}, [done](const auto&) { done(); }); }},
      {"Copy", [](Vasko& v, auto done) { v.Copy({}, [done](const auto&) { done(); }); }},
      {"Remove", [](Vasko& v, auto done) { v.Remove({}, [done](const auto&) { done(); }); }},
      {"Delete", [](Vasko& v, auto done) { v.Delete({}, [done](const auto&) { done(); }); }},
      {"EmptyTrash", [](Vasko& v, auto done) { v.EmptyTrash({}, [done](const auto&) { done(); }); }},
      {"MigrateItems 0", [](Vasko& v, auto done) { v.MigrateItems({}, [done](Status) { done(); }); }},
      {"Open 5", [](Vasko& v, auto done) { v.Open(5, [done](Status, ContentHandle) { done(); }); }},
      {"GetThumbnail", [](Vasko& v, auto done) { v.GetThumbnail(5, [done](Status, ByteBuffer) { done(); }); }},
      {"Precache", [](Vasko& v, auto done) { v.Precache(5, [done](Status) { done(); }); }},
      {"Read 3+4", [&](Vasko& v, auto done) { v.Read(handle, 3, 4, [done](Status, ByteBuffer) { done(); }); }},
      {"PrefetchForRead", [&](Vasko& v, auto done) { v.PrefetchForRead(handle, 0, 1, [done](Status) { done(); }); }},
      {"Write 2+3", [&](Vasko& v, auto done) { v.Write(handle, 2, ByteBuffer("abc", 3), [done](Status) { done(); }); }},
      {"Truncate", [&](Vasko& v, auto done) { v.Truncate(handle, 1, [done](Status) { done(); }); }},
      {"Flush", [&](Vasko& v, auto done) { v.Flush(handle, [done](Status) { done(); }); }},
      {"Close", [&](Vasko& v, auto done) { v.Close(handle, [done](Status) { done(); }); }},
      {"GetState", [](Vasko& v, auto done) { v.GetState([done](Status, const auto&) { done(); }); }},
  };
  // Called at once after construction: each waits behind the construction task.
  for (const auto& [name, call] : calls) call(*adapter_, Answer(name));
  // Holds even if "vasko_thread" has already finished some calls, because an answer needs the
  // platform to be pumped on this thread.
  EXPECT_THAT(answers_, IsEmpty());
  platform_->RunUntil([&] { return answers_.size() == calls.size(); });

  std::vector<std::string> expected_seen = {"made"};
  std::vector<std::string> expected_answers;
  for (const auto& [name, call] : calls) {
    expected_seen.push_back(name);
    expected_answers.push_back(name + " on " + client_);
  }
  EXPECT_EQ(Seen(), expected_seen);
  EXPECT_EQ(answers_, expected_answers);
  EXPECT_THAT(platform_->scheduling_threads(), Each(std::string("client_executor")));
  // The wrapped object must not be asked for a background thread again, and it is given a
  // transport executor although the test's options set none.
  EXPECT_FALSE(inner_background_);
  EXPECT_TRUE(inner_transport_);
  EXPECT_FALSE(inner_delegate_is_given_) << "the wrapped object gets the delegate wrapper";
  EXPECT_FALSE(log_->Contains("Current thread-ID"));
}

TEST_F(AdapterTest, OwnedArgumentsCrossWithoutCopies) {
  std::vector<std::unique_ptr<torvy::ds::Item>> items;
  items.push_back(std::make_unique<torvy::ds::Item>());
  items.push_back(std::make_unique<torvy::ds::Item>());
  // Addresses are noted before the moves. Equal addresses at the wrapped object mean that the same
  // allocations crossed the threads; comparing contents could not tell a move from a copy.
  const std::vector<const torvy::ds::Item*> passed = {items[0].get(), items[1].get()};
  ByteBuffer data("payload", 7);
  const uint8_t* bytes = data.data();
  int answered = 0;
  adapter_->MigrateItems(std::move(items), [&](Status status) {
    EXPECT_EQ(status, Status::SUCCESS);
    ++answered;
  });
  adapter_->Write(nullptr, 0, std::move(data), [&](Status) { ++answered; });
  platform_->RunUntil([&] { return answered == 2; });
  adapter_->Shutdown();  // "vasko_thread" has ended: the wrapped object may be read
  ASSERT_EQ(wrapped_->migrated_.size(), 2u);
  EXPECT_EQ(wrapped_->migrated_[0].get(), passed[0]);
  EXPECT_EQ(wrapped_->migrated_[1].get(), passed[1]);
  EXPECT_EQ(wrapped_->written_data_, bytes);
}

// RunLocalFSQuery and GetContentSize are answered by the adapter itself, within the call: the flag
// is checked with no pumping in between. The checks run before Initialize and again after
// Shutdown, where a forwarded call would go unanswered.
TEST_F(AdapterTest, AnswersOfItsOwnComeAtOnceInEveryState) {
  auto check_own_answers = [&](const std::string& state) {
    SCOPED_TRACE(state);
    bool called = false;
    adapter_->RunLocalFSQuery({}, [&](Status status, const std::vector<torvy::ds::Item>& items) {
      EXPECT_EQ(status, Status::UNSUPPORTED);
      EXPECT_TRUE(items.empty());
      EXPECT_EQ(CurrentThreadName(), client_);
      called = true;
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(adapter_->GetContentSize(nullptr), -1);
  };
  EXPECT_EQ(adapter_->GetInitializeOptions().ByteSizeLong(), 0u);
  check_own_answers("starting");
  options::InitializeOptions options;
  options.set_field_1(true);
  adapter_->Initialize(options, [](Status) {});
  EXPECT_TRUE(adapter_->GetInitializeOptions().field_1());  // before the wrapped one ran
  EXPECT_FALSE(adapter_->HasShutdown());
  adapter_->Shutdown();
  EXPECT_TRUE(adapter_->HasShutdown());
  check_own_answers("shut down");
  EXPECT_TRUE(log_->Contains("Unimplemented GetContentSize()"));
  EXPECT_THAT(Seen(), Not(Contains("RunLocalFSQuery")));
  EXPECT_THAT(Seen(), Not(Contains("GetContentSize")));
}

TEST_F(AdapterTest, ShutdownOnTheClientRunsQueuedWorkThenTheWrappedShutdownAndAnswersNothing) {
  adapter_->GetRootId([&](const std::string&) { answers_.push_back("root"); });
  adapter_->Create({}, [&](const auto&) { answers_.push_back("create"); });
  // On the client thread Shutdown() waits for "vasko_thread" to finish, so the log is complete on
  // the next line. The two answers are dropped although their work has run, and the pump that
  // follows shows that nothing is delivered late.
  adapter_->Shutdown();
  EXPECT_THAT(Seen(), ElementsAre("made", "GetRootId", "Create", "Shutdown"));
  platform_->RunPending();
  EXPECT_THAT(answers_, IsEmpty());

  // Later calls are accepted and never answered; their callbacks go with the adapter.
  auto token = std::make_shared<int>(0);
  // Shows how long the callback lives: once token is reset, the copy captured by the callback is
  // the one owner left, so expiry means that the callback has been destroyed.
  std::weak_ptr<int> alive = token;
  adapter_->GetAccount([token, this](Status, const auto&) { answers_.push_back("late"); });
  token.reset();
  EXPECT_FALSE(alive.expired());
  adapter_->Shutdown();  // a second run on the client thread does nothing
  platform_->RunPending();
  EXPECT_THAT(answers_, IsEmpty());
  adapter_.reset();
  EXPECT_TRUE(alive.expired());
  // After a shutdown the wrapped object's last release is the adapter's, on this thread.
  EXPECT_THAT(Seen(), ElementsAre("made", "GetRootId", "Create", "Shutdown",
                                  "destroyed on " + client_ + " (off vasko_thread)"));
}

// Off the client thread Shutdown() returns without having shut down. Joining first makes sure that
// both requests are posted before the platform runs them; the single "Shutdown" line shows that
// the second had no effect.
TEST_F(AdapterTest, ShutdownFromAnotherThreadIsPostedAndRunsOnce) {
  std::thread other([&] {
    adapter_->Shutdown();
    adapter_->Shutdown();
  });
  other.join();
  EXPECT_FALSE(adapter_->HasShutdown());  // until the platform runs the posted shutdown
  platform_->RunUntil([&] { return adapter_->HasShutdown(); });
  platform_->RunPending();  // the second one finds the stop flag set
  EXPECT_THAT(Seen(), ElementsAre("made", "Shutdown"));
}

TEST_F(AdapterTest, ReleasedWithoutShutdownWhileWorkIsQueued) {
  for (int i = 0; i < 20; ++i) {
    adapter_->GetItemId(i, [&](Status, const std::string&) { answers_.push_back("item"); });
  }
  // Expiry right after the reset proves that the queued calls hold no strong reference to the
  // adapter, which would otherwise keep it alive until they had run.
  std::weak_ptr<Vasko> weak = adapter_;
  adapter_.reset();
  EXPECT_TRUE(weak.expired());
  std::vector<std::string> seen = Seen();
  // The log is "made", 20 GetItemId lines, "Shutdown" and "destroyed": 1 + 20 + 2 = 23, with the
  // last two at indexes 21 and 22. It is complete without pumping, so the release itself waits for
  // the queued work. The bare "destroyed" means that the wrapped object ended on "vasko_thread",
  // unlike after an explicit Shutdown().
  ASSERT_EQ(seen.size(), 23u);
  EXPECT_EQ(seen[21], "Shutdown");
  EXPECT_EQ(seen[22], "destroyed");
  platform_->RunPending();  // whatever reached the platform does nothing now
  EXPECT_THAT(answers_, IsEmpty());
}

TEST_F(AdapterTest, CallsFromAnotherThreadAreCarriedOutAndLogged) {
  std::thread other([&] { adapter_->GetRootId([&](const std::string& id) { answers_.push_back(id); }); });
  other.join();
  EXPECT_TRUE(log_->Contains("Current thread-ID"));
  platform_->RunUntil([&] { return !answers_.empty(); });
  EXPECT_THAT(answers_, ElementsAre("root-id"));
}

TEST_F(AdapterTest, QueryPagedDeliversTheAdaptersOwnPageOnTheClient) {
  torvy::ds::ItemQueryRequest query;
  query.set_item_id("folder");
  std::shared_ptr<QueryPage> page;
  adapter_->QueryPaged(query, {}, [&](std::shared_ptr<QueryPage> first) {
    EXPECT_EQ(CurrentThreadName(), client_);
    page = std::move(first);
  });
  platform_->RunUntil([&] { return page != nullptr; });
  // A OnePage here would mean that the wrapped object's page was handed over as it is. The
  // adapter's page still carries the same data: "folder" from the query comes back in "first
  // folder".
  EXPECT_EQ(dynamic_cast<api_testing::OnePage*>(page.get()), nullptr);
  ASSERT_NE(page->QueryResponse(), nullptr);
  EXPECT_EQ(page->QueryResponse()->item(0).id(), "first folder");
}

TEST_F(AdapterTest, TheTracerReportsThroughTheAdapterWhileItLives) {
  adapter_->Shutdown();
  auto previous = std::make_shared<RecordingTraceRecorder>();
  // The adapter puts its own recorder into the tracer and the previous one back when it is
  // destroyed. As tracer is a local, adapter_ has to be reset within the test, while tracer still
  // exists.
  Tracer tracer(previous);
  Make(&tracer);
  EXPECT_NE(tracer.recorder().lock(), previous);
  tracer.EnableFieldEvents(true);
  auto span = tracer.StartFieldEventSpan(VASKO_TRACE_SITE("Field"), SORVIK_FILES_UPDATE, {});
  TraceSpan::End(span);
  // The span's events are not passed on within the call; they reach the previous recorder while
  // the platform is pumped, as answers do.
  EXPECT_THAT(previous->field_calls(), IsEmpty());
  platform_->RunUntil([&] { return previous->field_calls().size() == 2; });
  adapter_->Shutdown();
  adapter_.reset();
  EXPECT_EQ(tracer.recorder().lock(), previous);
}

// Adds observer counters. In these tests one poll brings one notification to a registered observer
// of either kind, so Poll() doubles as the trigger.
class AdapterObserverTest : public AdapterTest {
 protected:
  void Poll() {
    adapter_->PollForChanges([this](Status, const auto&) { ++polls_answered_; });
  }
  int polls_answered_ = 0;
  std::vector<int64_t> changes_;
  int activity_ = 0;
};

TEST_F(AdapterObserverTest, HandlesAreTheAdaptersAndNotificationsArriveOnTheClient) {
  const int64_t changes = adapter_->RegisterChangeNotifyObserver(
      [this](const torvy::ds::ListChangesResponse& response) {
        EXPECT_EQ(CurrentThreadName(), client_);
        changes_.push_back(response.largest_change_id());
      });
  const int64_t activity = adapter_->RegisterActivityObserver(
      [this](const SyncEngineActivityNotification&) { ++activity_; });
  // The adapter numbers both kinds from one counter starting at 1, while the wrapped object starts
  // at 0, so handle 2 must become 1 and handle 1 must become 0 on the way in.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(activity, 2);
  Poll();
  Poll();
  platform_->RunUntil([&] { return polls_answered_ == 2; });
  EXPECT_THAT(changes_, ElementsAre(1, 2));
  EXPECT_EQ(activity_, 2);

  adapter_->UnregisterActivityObserver(activity);
  adapter_->UnregisterChangeNotifyObserver(changes);
  adapter_->UnregisterChangeNotifyObserver(77);  // never handed out
  // Removal has happened once a later round trip has come back behind it.
  bool drained = false;
  // One round trip is not enough. The outer GetRootId reaches "vasko_thread" ahead of the
  // removals, which first hop through the client's platform, as the log below shows. Its answer
  // comes after that hop, so the inner call queues behind the unregister calls and its answer
  // proves that they have run.
  adapter_->GetRootId([&](const std::string&) {
    adapter_->GetRootId([&](const std::string&) { drained = true; });
  });
  platform_->RunUntil([&] { return drained; });
  Poll();
  platform_->RunUntil([&] { return polls_answered_ == 3; });
  EXPECT_THAT(changes_, ElementsAre(1, 2));
  EXPECT_EQ(activity_, 2);
  // The wrapped object saw its own handles (from 0), and nothing for handle 77.
  EXPECT_THAT(Seen(), ElementsAre("made", "RegisterChangeNotifyObserver", "RegisterActivityObserver",
                                  "PollForChanges", "PollForChanges", "GetRootId",
                                  "UnregisterActivityObserver 1", "UnregisterChangeNotifyObserver 0",
                                  "GetRootId", "PollForChanges"));
}

// The second poll is called after the unregister but goes straight to "vasko_thread", while the
// removal takes a detour through the client's platform, which is pumped later. A caller must
// therefore expect notifications for a while after unregistering.
TEST_F(AdapterObserverTest, UnregisterRightAfterRegisterStillDeliversWhatCameBetween) {
  const int64_t handle = adapter_->RegisterChangeNotifyObserver(
      [this](const torvy::ds::ListChangesResponse& response) {
        changes_.push_back(response.largest_change_id());
      });
  Poll();
  adapter_->UnregisterChangeNotifyObserver(handle);  // before any hop has run
  Poll();
  platform_->RunUntil([&] { return polls_answered_ == 2; });
  bool drained = false;
  adapter_->GetRootId([&](const std::string&) {
    adapter_->GetRootId([&](const std::string&) { drained = true; });
  });
  platform_->RunUntil([&] { return drained; });
  // The second poll ran before the removal closure: it is delivered too.
  EXPECT_THAT(changes_, ElementsAre(1, 2));
  std::vector<std::string> seen = Seen();
  // Checked before the order: std::find returns end() for a missing line, and the comparison below
  // would then still hold for a lost unregister call.
  EXPECT_THAT(seen, Contains("UnregisterChangeNotifyObserver 0"));
  EXPECT_LT(std::find(seen.begin(), seen.end(), "RegisterChangeNotifyObserver") - seen.begin(),
            std::find(seen.begin(), seen.end(), "UnregisterChangeNotifyObserver 0") - seen.begin());
}

TEST_F(AdapterObserverTest, NothingReachesAnObserverAfterShutdown) {
  adapter_->RegisterChangeNotifyObserver(
      [this](const torvy::ds::ListChangesResponse& response) {
        changes_.push_back(response.largest_change_id());
      });
  Poll();
  adapter_->Shutdown();  // the notification is queued, not delivered
  platform_->RunPending();
  EXPECT_THAT(changes_, IsEmpty());
  // A handle is still given out after shutdown, the next number after 1, but neither this
  // registration nor the removal below reaches the wrapped object, as the final log shows.
  EXPECT_EQ(adapter_->RegisterActivityObserver([this](const auto&) { ++activity_; }), 2);
  adapter_->UnregisterChangeNotifyObserver(1);
  platform_->RunPending();
  EXPECT_THAT(Seen(), ElementsAre("made", "RegisterChangeNotifyObserver", "PollForChanges", "Shutdown"));
}

}  // namespace
}  // namespace vasko

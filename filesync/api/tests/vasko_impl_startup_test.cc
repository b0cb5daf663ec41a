// VaskoImpl construction, start-up and shutdown over recording fakes: component order and
// arguments, the field set, each step's failure, the four start-up times on a fake clock,
// the network state, the periodic account-settings refresh and the shutdown order.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesync/api/platform_delegate_executor.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/api/testing/vasko_impl_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace api_testing {
namespace {

// Filters by membership but keeps the order and the duplicates of events, so a comparison with the
// wanted list also catches a step that ran twice: events {a, x, b, a} with wanted {a, b} give {a,
// b, a}, not {a, b}.
std::vector<std::string> Only(const std::vector<std::string>& events,
                              const std::vector<std::string>& wanted) {
  std::vector<std::string> kept;
  for (const std::string& event : events) {
    if (std::find(wanted.begin(), wanted.end(), event) != wanted.end()) kept.push_back(event);
  }
  return kept;
}

// Serves both as the filter for Only and as the expected result, so the order of the entries
// matters. The network steps stand before engine.Create, and the caches come before the stores
// because the store's start takes a value from them.
const std::vector<std::string> kStartUpSteps = {
    "platform.Initialize", "platform.IsOnline",  "platform.ListenForNetworkStatusChange",
    "engine.Create",       "content.Initialize", "thumbnails.Initialize",
    "store.Initialize",    "cloud.Initialize",   "engine.Initialize"};

// Construction alone must leave the event log empty. The options are compared in serialized form,
// which shows that nothing was set in them before Initialize.
TEST_F(VaskoImplTest, ReportsItsCreationAndStartsNothing) {
  Make();
  EXPECT_EQ(metrics_->created, std::vector<std::string>{"VaskoImpl"});
  EXPECT_TRUE(log_.events.empty());
  EXPECT_FALSE(vasko_->HasShutdown());
  EXPECT_EQ(vasko_->GetInitializeOptions().SerializePartialAsString(),
            options::InitializeOptions().SerializePartialAsString());
}

TEST_F(VaskoImplTest, StartsTheComponentsInOrderWithTheirArguments) {
  // Different values show which one the store receives: the larger of 5 and 9, so 9 is expected
  // below.
  content_->value = 5;
  thumbnails_->value = 9;
  options::InitializeOptions options;
  options.set_field_28(false);
  // Called for its side effect: a protobuf mutable accessor makes the submessage present even when
  // nothing is set in it.
  options.mutable_content_cache_options();
  Start(options);

  ASSERT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
  // The log may hold other events as well, so only the listed steps are compared, in order and
  // without repeats.
  EXPECT_EQ(Only(log_.events, kStartUpSteps), kStartUpSteps);
  EXPECT_EQ(store_->init_minimum_counter, 9);
  EXPECT_EQ(store_->init_platform, platform_.get());
  EXPECT_EQ(cloud_->init_platform, platform_.get());
  EXPECT_FALSE(cloud_->init_flag);
  // The cloud store, the content cache and the engine must share the one executor owned by the
  // object, hence the comparisons by address here and below.
  EXPECT_EQ(cloud_->init_task_executor, vasko_->executor().get());
  EXPECT_EQ(cloud_->init_transport, transport_.get());
  EXPECT_EQ(content_->given_executor, vasko_->executor().get());
  // Without field 9 blocking work runs on the client API's executor.
  EXPECT_EQ(content_->given_blocking, vasko_->executor().get());
  EXPECT_EQ(content_->given_metrics, metrics_.get());
  EXPECT_EQ(parts_.local_store, store_.get());
  EXPECT_EQ(parts_.cloud_store, cloud_.get());
  EXPECT_EQ(parts_.delegate, vasko_.get());
  EXPECT_EQ(parts_.engine_hook, &engine_hook_target_);
  EXPECT_EQ(parts_.network, vasko_->network_notifier());
  EXPECT_EQ(parts_.executor.get(), vasko_->executor().get());
  // Field 19 is always made present; the engine gets the options as copied.
  EXPECT_TRUE(vasko_->GetInitializeOptions().has_backfill_options());
  // The engine's copy is compared with the stored options, not with the local ones, because
  // start-up adds to the stored copy.
  EXPECT_EQ(log_.requests["engine.Initialize"],
            vasko_->GetInitializeOptions().SerializePartialAsString());
  EXPECT_EQ(metrics_->init_timings.size(), 1u);
  EXPECT_TRUE(sink_->lines().empty() || !sink_->Contains("Failed to initialize"));
}

// With both values negative the larger is -3. A comparison by magnitude would pass -8, and a floor
// at zero would pass 0.
TEST_F(VaskoImplTest, TheLargerCacheValueReachesTheStoreBySignedComparison) {
  content_->value = -3;
  thumbnails_->value = -8;
  Start();
  EXPECT_EQ(store_->init_minimum_counter, -3);
}

TEST_F(VaskoImplTest, StubCachesStandInForMissingOnesAndReportZero) {
  // The caches must be cleared before Start, which is what hands them over. The engine then still
  // receives non-null caches, and two zero values make the store's minimum 0.
  content_ = nullptr;
  thumbnails_ = nullptr;
  Start();
  EXPECT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
  EXPECT_EQ(store_->init_minimum_counter, 0);
  EXPECT_NE(parts_.content_cache, nullptr);
  EXPECT_NE(parts_.thumbnails_cache, nullptr);
}

// One expected set serves both the local and the cloud store. As it is a std::set, the order in
// which fields were given is not checked.
struct FieldSetCase {
  const char* name;
  std::vector<int32_t> given;
  options::SchemaGroup schema;
  std::set<int32_t> expected;
};

// An empty request stays empty for both schema groups tried, while a non-empty one is merged with
// the 15 defaults. Field 45 joins by itself only outside FS: {7} under IOS yields 15 + 7 and 45 =
// 17 fields, whereas {45} under FS yields 16 because 45 was asked for.
TEST_F(VaskoImplTest, BuildsTheFieldSet) {
  const std::set<int32_t> defaults = {70, 53, 13, 21, 10, 1, 35, 96, 2, 6, 28, 58, 59, 115, 1004};
  std::set<int32_t> fs_with_45 = defaults;
  fs_with_45.insert(45);
  std::set<int32_t> ios_with_7 = defaults;
  ios_with_7.insert({7, 45});
  const FieldSetCase cases[] = {
      {"empty stays empty", {}, options::SchemaGroup::IOS, {}},
      {"empty stays empty in FS", {}, options::SchemaGroup::FS, {}},
      {"only 45 in FS", {45}, options::SchemaGroup::FS, fs_with_45},
      {"outside FS 45 is added", {7}, options::SchemaGroup::IOS, ios_with_7},
  };
  for (const FieldSetCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The old object goes first for two reasons: a second Initialize on a living one is refused,
    // and its destructor logs shutdown events, which must land in the log before that is replaced.
    vasko_.reset();
    log_ = EventLog();
    options::InitializeOptions options;
    options.set_schema_group(test.schema);
    for (int32_t field : test.given)
      options.add_default_fields(static_cast<torvy::ds::ItemField>(field));
    Start(options);
    EXPECT_EQ(store_->init_fields, test.expected);
    EXPECT_EQ(cloud_->init_fields, test.expected);
  }
}

// The step selects the one fake that fails, and line is the complete expected message. A null
// first_untouched marks the engine, the last step, after which there is nothing left to be
// skipped.
struct FailureCase {
  const char* step;
  Status status;
  const char* line;
  const char* first_untouched;  // the next step, never reached
};

// The failing component's own status must come back unchanged, INTERRUPTED included, and later
// components must stay untouched.
TEST_F(VaskoImplTest, AFailedStepLogsOneLineAndStopsWithItsStatus) {
  const FailureCase cases[] = {
      {"content", Status::DATABASE_ERROR, "Failed to initialize content cache: DATABASE_ERROR",
       "thumbnails.Initialize"},
      {"content", Status::INTERRUPTED, "Failed to initialize content cache: INTERRUPTED",
       "thumbnails.Initialize"},
      {"thumbnails", Status::GENERIC_ERROR, "Failed to initialize thumbnails cache: GENERIC_ERROR",
       "store.Initialize"},
      {"store", Status::DATABASE_ERROR, "Failed to initialize local store: DATABASE_ERROR",
       "cloud.Initialize"},
      {"cloud", Status::AUTH_ERROR, "Failed to initialize cloud store: AUTH_ERROR",
       "engine.Initialize"},
      {"engine", Status::UNSUPPORTED, "Failed to initialize sync engine: UNSUPPORTED", nullptr},
  };
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.line);
    // Everything the previous case left behind is cleared before the next one. The object is
    // dropped ahead of the log because its destructor still writes shutdown events there.
    vasko_.reset();
    log_ = EventLog();
    init_answers_.clear();
    sink_->Clear();
    metrics_->init_timings.clear();
    const std::string step = test.step;
    // All five statuses are assigned in each pass, so the failure of the case before is undone and
    // exactly one component fails.
    content_->status = step == "content" ? test.status : Status::SUCCESS;
    thumbnails_->status = step == "thumbnails" ? test.status : Status::SUCCESS;
    store_->init_status = step == "store" ? test.status : Status::SUCCESS;
    cloud_->init_status = step == "cloud" ? test.status : Status::SUCCESS;
    engine_init_status_ = step == "engine" ? test.status : Status::SUCCESS;
    Start();
    EXPECT_EQ(init_answers_, std::vector<Status>{test.status});
    std::vector<std::string> failures;
    // All matching messages are gathered and compared as a whole list, so a second failure line,
    // or extra text in the expected one, breaks the test.
    for (const std::string& message : sink_->Messages()) {
      if (message.find("Failed to initialize") != std::string::npos) failures.push_back(message);
    }
    EXPECT_EQ(failures, std::vector<std::string>{test.line});
    if (test.first_untouched != nullptr) {
      EXPECT_FALSE(log_.Has(test.first_untouched));
    }
    // Start-up times are reported only when start-up succeeds; a partial set must not reach the
    // metrics.
    EXPECT_TRUE(metrics_->init_timings.empty());
  }
  content_->status = Status::SUCCESS;
}

// Unlike a component's failure, this one passes its status on without a "Failed to initialize"
// line. The switch comes before the first component, so content.Initialize must be absent from the
// log.
TEST_F(VaskoImplTest, TheFsMultiThreadedModeFailureEndsStartUpSilently) {
  multi_threaded_status_ = Status::TEMPORARILY_UNAVAILABLE;
  options::InitializeOptions options;
  options.set_schema_group(options::SchemaGroup::FS);
  Start(options);
  EXPECT_EQ(init_answers_, std::vector<Status>{Status::TEMPORARILY_UNAVAILABLE});
  EXPECT_TRUE(log_.Has("sqlite.EnableMultiThreadedMode"));
  EXPECT_FALSE(log_.Has("content.Initialize"));
  EXPECT_FALSE(sink_->Contains("Failed to initialize"));
}

TEST_F(VaskoImplTest, OutsideFsTheMultiThreadedModeIsNotTouched) {
  // The switch is set to fail on purpose: if start-up called it here, the answer would no longer
  // be SUCCESS.
  multi_threaded_status_ = Status::TEMPORARILY_UNAVAILABLE;
  Start();
  EXPECT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
  EXPECT_FALSE(log_.Has("sqlite.EnableMultiThreadedMode"));
}

TEST_F(VaskoImplTest, ReportsTheFourStartUpTimesOnTheFakeClock) {
  // The fakes share one clock and each takes a different time, so the expected numbers are exact
  // and a swapped pair would show.
  content_->clock = &clock_;
  content_->millis = 3;
  thumbnails_->clock = &clock_;
  thumbnails_->millis = 5;
  store_->clock = &clock_;
  store_->init_millis = 7;
  cloud_->clock = &clock_;
  cloud_->init_millis = 11;  // not recorded
  engine_init_millis_ = 13;
  Start();
  ASSERT_EQ(metrics_->init_timings.size(), 1u);
  // Order is content, thumbnails, store, engine. Cloud time must not leak into a neighbour:
  // counted with the store it would give 7 + 11 = 18, with the engine 11 + 13 = 24.
  EXPECT_EQ(metrics_->init_timings[0], (std::vector<int64_t>{3, 5, 7, 13}));
}

// The end of start-up is marked by one span "InitializeInternal" of field-event kind 22,
// opened and closed at once whenever either tracer flag is on (field events alone
// included), and not at all with both off.
TEST_F(VaskoImplTest, MarksTheEndOfStartUpWithAKind22SpanWhenEitherTracerFlagIsOn) {
  struct Case {
    const char* name;
    bool debug_level;    // field 3 = 1
    bool trace_events;   // field 10
    bool notifications;  // field 11
    bool span_recorded;  // a recorded span (its begin event names the site)
    bool field_event;    // BeginFieldEvent / EndFieldEvent of kind 22 (field events on)
  };
  // The two outputs are independent: a recorded span follows the debug level or trace events,
  // while the field event pair follows notifications alone. "Both" must therefore yield one of
  // each.
  const Case cases[] = {
      {"no flag", false, false, false, false, false},
      {"debug level", true, false, false, true, false},
      {"trace events", false, true, false, true, false},
      {"notifications only", false, false, true, false, true},
      {"both", false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case lets the counts below start from zero.
    auto recorder = std::make_shared<RecordingTraceRecorder>();
    Tracer tracer(recorder, &clock_);
    VaskoFactoryOptions factory = FactoryOptions();
    factory.tracer = &tracer;
    // A local object is used instead of vasko_ because the factory options point to the local
    // tracer. Declared after the tracer, the object is also destroyed before it.
    auto vasko = VaskoImpl::MakeShared<ScriptedQueryVasko>(factory);
    options::InitializeOptions options;
    if (c.debug_level) options.set_log_level(options::InitializeOptions::LOG_LEVEL_DEBUG);
    options.set_enable_trace_events(c.trace_events);
    options.set_enable_trace_notifications(c.notifications);
    std::vector<Status> answers;
    vasko->Initialize(options, [&answers](Status status) { answers.push_back(status); });
    ASSERT_EQ(answers, std::vector<Status>{Status::SUCCESS});

    const std::vector<std::string> labels = recorder->span_labels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "InitializeInternal"),
              c.span_recorded ? 1 : 0);  // the begin event carries the site
    std::vector<std::string> kinds;
    for (const std::string& call : recorder->field_calls()) {
      // Cuts the last word off each call, so "end 22 ok x" becomes "end 22 ok" and only the fixed
      // part is compared.
      kinds.push_back(call.substr(0, call.rfind(' ')));
    }
    EXPECT_EQ(kinds, c.field_event ? (std::vector<std::string>{"begin 22", "end 22 ok"})
                                   : std::vector<std::string>{});
    vasko->Shutdown();
  }
  // The logger is shared by the whole process and the debug case changes its level, so the level
  // is put back for the tests that follow.
  Logger::Get().SetDefaultLevel(kLogInfo);
}

// The platform may report from any thread; the notifier is the engine's and is only
// touched by a task on the engine's executor.
TEST_F(VaskoImplTest, ANetworkReportFromAnotherThreadReachesTheNotifierOnTheEngineExecutor) {
  // Starting offline makes the later report of online a visible change.
  platform_->online = false;
  Start();
  ASSERT_TRUE(platform_->listener);
  std::thread reporter([this] { platform_->listener(true); });
  // After the join the report has been made but its task is still queued, since the test has not
  // run the executor. The state must therefore still be offline at the next check.
  reporter.join();
  EXPECT_EQ(vasko_->network_notifier()->state(), NetworkChangeNotifier::kOffline)
      << "changed on the reporting thread";
  platform_->executor.RunUntilIdle();
  EXPECT_EQ(vasko_->network_notifier()->state(), NetworkChangeNotifier::kOnline);
}

// The first state comes from IsOnline during Start. Later reports take effect only once the
// executor has run, so each call of the listener is followed by RunUntilIdle.
TEST_F(VaskoImplTest, SetsTheNetworkStateFromIsOnlineThenFollowsTheListener) {
  platform_->online = false;
  Start();
  EXPECT_EQ(vasko_->network_notifier()->state(), NetworkChangeNotifier::kOffline);
  ASSERT_TRUE(platform_->listener);
  platform_->listener(true);
  platform_->executor.RunUntilIdle();
  EXPECT_EQ(vasko_->network_notifier()->state(), NetworkChangeNotifier::kOnline);
  EXPECT_TRUE(sink_->Contains("got notified of network change to online"));
  platform_->listener(false);
  platform_->executor.RunUntilIdle();
  EXPECT_TRUE(sink_->Contains("got notified of network change to offline"));
  EXPECT_EQ(vasko_->network_notifier()->state(), NetworkChangeNotifier::kOffline);
  // The listener holds the notifier weakly: once the object is gone it does nothing.
  vasko_.reset();
  // Without this the messages from the earlier reports would still be found. The platform fake
  // keeps its copy of the listener, which is why it can be called after the object is gone.
  sink_->Clear();
  platform_->listener(true);
  platform_->executor.RunUntilIdle();
  EXPECT_FALSE(sink_->Contains("got notified"));
}

TEST_F(VaskoImplTest, SetsTheLoggerLevelFromField3) {
  const std::pair<int, int32_t> cases[] = {{1, kLogDebug}, {2, kLogInfo}, {3, kLogError}};
  for (const auto& test : cases) {
    // Each level needs a new object, because a repeated Initialize on the same one is refused.
    vasko_.reset();
    options::InitializeOptions options;
    options.set_log_level(static_cast<options::InitializeOptions::LogLevel>(test.first));
    Start(options);
    EXPECT_EQ(Logger::Get().LevelForFile(nullptr), test.second) << test.first;
  }
  // The last case leaves the process-wide logger at error level, which would hide messages in
  // later tests.
  Logger::Get().SetDefaultLevel(kLogInfo);
}

// Both calls of Start reach the same object. The second gets its own GENERIC_ERROR answer, and the
// counts of 1 show that the running components were left alone.
TEST_F(VaskoImplTest, ASecondInitializeIsRefusedWithoutARebuild) {
  Start();
  Start();
  EXPECT_EQ(init_answers_, (std::vector<Status>{Status::SUCCESS, Status::GENERIC_ERROR}));
  EXPECT_EQ(log_.Count("engine.Create"), 1u);
  EXPECT_EQ(log_.Count("store.Initialize"), 1u);
}

TEST_F(VaskoImplTest, WithoutAnEngineStartUpFailsBeforeAnyComponent) {
  // The engine is created before the caches and stores are initialized, so a missing one stops
  // start-up while those are still untouched.
  make_engine_ = false;
  Start();
  EXPECT_EQ(init_answers_, std::vector<Status>{Status::GENERIC_ERROR});
  EXPECT_FALSE(log_.Has("content.Initialize"));
  // Nothing runs without the engine.
  std::vector<Status> answers;
  vasko_->Precache(1, [&answers](Status status) { answers.push_back(status); });
  EXPECT_EQ(answers, std::vector<Status>{Status::GENERIC_ERROR});
}

// A refused operation must still answer its callback, otherwise a caller would wait forever. The
// log stays empty because no component is reached.
TEST_F(VaskoImplTest, OperationsBeforeInitializeAndAfterShutdownTouchNothing) {
  Make();
  std::vector<Status> answers;
  auto status_of = [&answers](Status status) { answers.push_back(status); };
  vasko_->Precache(1, status_of);
  vasko_->GetAccount(
      [&answers](Status status, const torvy::ds::Account&) { answers.push_back(status); });
  vasko_->Update(
      torvy::ds::UpdateItemRequest(),
      [&answers](const torvy::ds::MutateItemResponse& r) { answers.push_back(r.status()); });
  EXPECT_EQ(vasko_->GetContentSize(nullptr), -1);
  // One answer each from Precache, GetAccount and Update; GetContentSize has no callback and
  // signals refusal by returning -1.
  EXPECT_EQ(answers, std::vector<Status>(3, Status::GENERIC_ERROR));
  EXPECT_TRUE(log_.events.empty());

  Start();
  vasko_->Shutdown();
  // Replaced only after Shutdown, so that the events of start-up and shutdown do not count against
  // the operations below.
  log_ = EventLog();
  answers.clear();
  vasko_->Precache(1, status_of);
  vasko_->GetStableId("a", [&answers](Status status, int64_t) { answers.push_back(status); });
  // The starting value tells a callback that delivered an empty id from one that was never called.
  std::string root = "unset";
  vasko_->GetRootId([&root](const std::string& id) { root = id; });
  EXPECT_EQ(answers, std::vector<Status>(2, Status::GENERIC_ERROR));
  EXPECT_EQ(root, "");
  EXPECT_TRUE(log_.events.empty());
  // Shutdown is final: a later Initialize is answered with an error and does not start the object
  // again.
  Start();
  EXPECT_EQ(init_answers_.back(), Status::GENERIC_ERROR);
}

TEST_F(VaskoImplTest, ShutdownTakesTheComponentsDownInOrder) {
  Start();
  // With the start-up events removed, the complete log can be compared, so an unexpected extra
  // step fails too. The engine goes down first because it was given both stores.
  log_ = EventLog();
  vasko_->Shutdown();
  EXPECT_TRUE(vasko_->HasShutdown());
  EXPECT_TRUE(vasko_->executor()->IsShutDown());
  EXPECT_EQ(log_.events,
            (std::vector<std::string>{"engine.Shutdown", "store.Shutdown", "cloud.Shutdown"}));
  // A second Shutdown, and the destructor after it, do nothing more.
  vasko_->Shutdown();
  vasko_.reset();
  EXPECT_EQ(log_.Count("engine.Shutdown"), 1u);
}

TEST_F(VaskoImplTest, ShutdownEmptiesTheObserversWithoutCallingThem) {
  Start();
  // The count must stay 0 through two different things: Shutdown itself and the notifications sent
  // after it.
  int calls = 0;
  vasko_->RegisterChangeNotifyObserver(
      [&calls](const torvy::ds::ListChangesResponse&) { ++calls; });
  vasko_->RegisterActivityObserver([&calls](const SyncEngineActivityNotification&) { ++calls; });
  vasko_->Shutdown();
  vasko_->NotifyChangeObservers(torvy::ds::ListChangesResponse());
  vasko_->NotifyActivityObservers(SyncEngineActivityNotification());
  EXPECT_EQ(calls, 0);
  // Handles start again at 0: the maps are empty.
  EXPECT_EQ(vasko_->RegisterChangeNotifyObserver([](const torvy::ds::ListChangesResponse&) {}), 0);
}

TEST_F(VaskoImplTest, ShutdownDropsPendingDeliveries) {
  // Must be set before Start, so that notifications are posted to the executor and not called
  // directly.
  deliver_on_executor_ = true;
  Start();
  int calls = 0;
  vasko_->RegisterChangeNotifyObserver(
      [&calls](const torvy::ds::ListChangesResponse&) { ++calls; });
  vasko_->NotifyChangeObservers(torvy::ds::ListChangesResponse());
  EXPECT_EQ(calls, 0);  // posted, not called
  EXPECT_EQ(platform_->executor.pending_count(), 1u);
  vasko_->Shutdown();
  // Running the queue after Shutdown shows that a delivery posted earlier can no longer reach its
  // observer.
  platform_->executor.RunUntilIdle();
  EXPECT_EQ(calls, 0);
}

// The first half destroys the object on the thread that built it and expects a shutdown; the
// second does so on another thread and expects none. An owner whose last reference may be released
// elsewhere has to call Shutdown beforehand.
TEST_F(VaskoImplTest, TheDestructorShutsDownOnlyOnTheConstructionThread) {
  Start();
  vasko_.reset();
  EXPECT_EQ(log_.Count("engine.Shutdown"), 1u);

  log_ = EventLog();
  Start();
  std::thread other([this] { vasko_.reset(); });
  other.join();
  EXPECT_FALSE(log_.Has("engine.Shutdown"));
  EXPECT_FALSE(log_.Has("store.Shutdown"));
}

TEST_F(VaskoImplTest, AStartUpThatShutdownInterruptsNeverAnswers) {
  // Makes the content cache keep its completion in held instead of answering, which leaves
  // start-up suspended when Start returns.
  content_->hold = true;
  Start();
  ASSERT_TRUE(content_->held);
  vasko_->Shutdown();
  EXPECT_TRUE(init_answers_.empty());
  // The late completion is dropped: no resume of a destroyed context, no answer.
  content_->held();
  EXPECT_TRUE(init_answers_.empty());
  EXPECT_FALSE(log_.Has("thumbnails.Initialize"));
}

TEST_F(VaskoImplTest, TheFirstGetAccountSettingsStartsTheFourHourRefreshOnce) {
  Start();
  int answers = 0;
  vasko_->GetAccountSettings([&answers](Status, const torvy::ds::UserPrefList&) { ++answers; });
  EXPECT_EQ(answers, 1);
  // The runner's first tick is posted at once.
  platform_->executor.RunUntilIdle();
  const size_t after_first_tick = log_.Count("cloud.GetAccountSettings");
  // A second request while the refresh is already running; it must not begin a second chain of
  // ticks.
  vasko_->GetAccountSettings([&answers](Status, const torvy::ds::UserPrefList&) { ++answers; });
  platform_->executor.RunUntilIdle();
  const size_t before = log_.Count("cloud.GetAccountSettings");
  EXPECT_GE(before, after_first_tick);

  // Stops one millisecond short of the interval to pin the boundary: nothing yet, then exactly one
  // more request on the next millisecond.
  platform_->executor.AdvanceMillis(VaskoImpl::kAccountSettingsRefreshMs - 1);
  EXPECT_EQ(log_.Count("cloud.GetAccountSettings"), before);
  platform_->executor.AdvanceMillis(1);
  EXPECT_EQ(log_.Count("cloud.GetAccountSettings"), before + 1);  // one chain only
  platform_->executor.AdvanceMillis(VaskoImpl::kAccountSettingsRefreshMs);
  EXPECT_EQ(log_.Count("cloud.GetAccountSettings"), before + 2);
  // Each tick schedules its successor: one after the immediate tick and one after each of the two
  // timed ticks, which makes three. A second chain would raise the count.
  EXPECT_EQ(std::count(platform_->scheduled_delays.begin(), platform_->scheduled_delays.end(),
                       static_cast<uint32_t>(VaskoImpl::kAccountSettingsRefreshMs)),
            3);

  // After Shutdown a tick that arrives does nothing and no further tick follows.
  vasko_->Shutdown();
  // Three intervals give the tick still waiting time to arrive. The empty queue afterwards shows
  // that it did not schedule another.
  platform_->executor.AdvanceMillis(VaskoImpl::kAccountSettingsRefreshMs * 3);
  EXPECT_EQ(log_.Count("cloud.GetAccountSettings"), before + 2);
  EXPECT_EQ(platform_->executor.pending_count(), 0u);
}

TEST_F(VaskoImplTest, TheRefreshStoresWhatTheCloudAnswers) {
  Start();
  // Filled in before the timer starts, because the first tick is the one that fetches the settings
  // and stores them.
  cloud_->settings.add_pref()->set_value("theme");
  vasko_->MaybeStartAccountSettingUpdateTimer();
  platform_->executor.RunUntilIdle();
  EXPECT_TRUE(log_.Has("store.SetAccountSettings"));
  EXPECT_TRUE(vasko_->account_settings_synced());
}

TEST_F(VaskoImplTest, AccountSettingsCallbacksRunOutsideTheCooperativeContext) {
  Start();
  std::vector<Status> answers;
  // Shutdown clears the context pool, which must never happen inside one of its contexts;
  // a callback run inside the context would abort here.
  vasko_->GetAccountSettings([this, &answers](Status status, const torvy::ds::UserPrefList&) {
    answers.push_back(status);
    // The nested request comes before Shutdown, so both answers are SUCCESS. The order matters, as
    // operations are refused once the object has shut down.
    vasko_->GetAccountSettings(
        [&answers](Status status, const torvy::ds::UserPrefList&) { answers.push_back(status); });
    vasko_->Shutdown();
  });
  EXPECT_EQ(answers, (std::vector<Status>{Status::SUCCESS, Status::SUCCESS}));
}

// The delegate takes 32-bit unsigned milliseconds. A plain cast would turn 4294967296 into 0,
// running a long-delayed task at once, and -5 into 4294967291, about 49 days.
TEST(PlatformDelegateExecutorTest, ClampsDelaysToTheDelegatesUnsignedMilliseconds) {
  const std::pair<int64_t, uint32_t> cases[] = {
      {std::numeric_limits<int64_t>::min(), 0},
      {-5, 0},
      {0, 0},
      {1000, 1000},
      {4294967295LL, 4294967295u},
      {4294967296LL, 4294967295u},
      {std::numeric_limits<int64_t>::max(), 4294967295u},
  };
  EventLog log;
  auto platform = std::make_shared<RecordingPlatform>(&log);
  auto holder = std::make_shared<DiskIoExecutorHolder>(platform, nullptr);
  PlatformDelegateExecutor executor(nullptr, holder);
  for (const auto& test : cases) {
    EXPECT_EQ(PlatformDelegateExecutor::ClampDelay(test.first), test.second) << test.first;
    // Posting as well as calling ClampDelay shows that the limited value is what the delegate
    // really receives.
    executor.Post(test.first, [] {});
    EXPECT_EQ(platform->scheduled_delays.back(), test.second) << test.first;
  }
}

TEST(PlatformDelegateExecutorTest, DropsTasksOnceTheHolderIsGone) {
  EventLog log;
  auto platform = std::make_shared<RecordingPlatform>(&log);
  auto holder = std::make_shared<DiskIoExecutorHolder>(platform, nullptr);
  PlatformDelegateExecutor executor(nullptr, holder);
  int runs = 0;
  executor.Post(0, [&runs] { ++runs; });
  // The executor does not keep the holder alive. The task posted before this point is already with
  // the platform and still runs; the one posted after is dropped without being scheduled, hence
  // one run and one delay.
  holder.reset();
  executor.Post(0, [&runs] { ++runs; });
  platform->executor.RunUntilIdle();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(platform->scheduled_delays.size(), 1u);
}

TEST_F(VaskoImplTest, TheMinimumDownloadLengthIsThePlatformsAnswer) {
  Start();
  // Set after Start, so the expected answer can only come from asking the platform at the time of
  // the call.
  platform_->minimum_download_length = 4096;
  ContentContextImpl context(OpenMode::OPEN_FOR_READ, 5, "item", 0, "rev", 10, 0, false, false,
                             true, false, "", false, "", nullptr);
  EXPECT_EQ(vasko_->ForwardToPlatformDelegate(context, 100, 7), 4096);
  // Comparing the whole list checks that the platform was asked exactly once, with 100 and 7
  // unchanged and in that order.
  EXPECT_EQ(platform_->minimum_download_arguments,
            (std::vector<std::pair<int64_t, int64_t>>{{100, 7}}));
}

}  // namespace
}  // namespace api_testing
}  // namespace vasko

// The activity tracker: events per call, the delivery run's byte-count lookups (answered
// at once, later, or failing) and RefreshCaughtUp over a scripted local store.
#include "filesync/sync/client/sync/sync_engine_activity_tracker_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/recording_content_cache.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryResponse;

// The tests drive an activity tracker through its public calls and compare the notifications its
// delegate receives, with the cache, the corpus store and the executor under their control. A
// publication is delivered at once unless the size cache holds a byte-count lookup; then it waits
// in the tracker until the test releases the answer. The delegate keeps notifications in order of
// arrival, so the tests can check numeric event kinds and the state sent with them. The caught-up
// tests take another path: a task in an execution context reads the scripted store, and the
// executor must run until idle before the flag is read.
class RecordingDelegate : public SyncEngineDelegate {
 public:
  void NotifyChangeObservers(const torvy::ds::ListChangesResponse&) override {}
  void NotifyActivityObservers(const SyncEngineActivityNotification& notification) override {
    notifications.push_back(notification);
    // The hook runs after the notification is stored and may call the tracker again, which is how
    // a publishing observer is simulated.
    if (on_notify) on_notify();
  }
  // One number per notification, in order of delivery; 0 stands for one without an item event,
  // such as a plain state change.
  std::vector<int32_t> Kinds() const {
    std::vector<int32_t> kinds;
    for (const auto& n : notifications) kinds.push_back(n.has_item_event() ? n.item_event().type() : 0);
    return kinds;
  }
  std::vector<SyncEngineActivityNotification> notifications;
  std::function<void()> on_notify;
};

// Answers the two byte-count lookups with scripted values, at once or when told.
class SizeCache : public testing_support::RecordingContentCache {
 public:
  // Both lookups write to the same key list, so a test can check their number and order together.
  void GetSize(int64_t key, Int64Callback callback) override {
    keys.push_back(key);
    Answer(size_status, size, std::move(callback));
  }
  void GetCachedSize(int64_t key, Int64Callback callback) override {
    keys.push_back(key);
    Answer(cached_status, cached, std::move(callback));
  }
  // The status and value are bound when the lookup is made, so changing the script later does not
  // alter an answer already held. Without hold, the callback runs before the lookup returns.
  void Answer(Status status, int64_t value, Int64Callback callback) {
    if (hold) {
      held.push_back([status, value, callback] { callback(status, value); });
      return;
    }
    callback(status, value);
  }
  void ReleaseOne() {
    // The oldest answer is taken out before it runs, because its callback may ask for another size
    // and so change the vector. At least one answer must be held.
    auto next = std::move(held.front());
    held.erase(held.begin());
    next();
  }
  Status size_status = Status::SUCCESS;
  Status cached_status = Status::SUCCESS;
  // The total and the cached size differ, so an event that mixed them up would show.
  int64_t size = 500;
  int64_t cached = 200;
  bool hold = false;
  std::vector<int64_t> keys;
  std::vector<std::function<void()>> held;
};

// The TeamTorvy listing and the main corpus's change id, as scripted.
class ScriptedCorpusStore : public testing::ForwardingLocalStore {
 public:
  // No inner store stands behind this one; the two overrides below give the answers a refresh
  // needs.
  ScriptedCorpusStore() : ForwardingLocalStore(nullptr) {}
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest&,
                      QueryResponseCallback callback) override {
    auto response = std::make_unique<ItemQueryResponse>();
    response->set_status(list_status);
    for (const auto& entry : team_torvys) {
      Item* item = response->add_item();
      item->set_id(entry.first);
      // An entry with kAbsent becomes an item without the property, which is not the same as an
      // item whose change id is 0 or -1.
      if (entry.second != kAbsent) {
        auto* property = item->add_property();
        property->set_key("tt-change-id");
        property->set_int_value(entry.second);
      }
    }
    callback(std::move(response));
  }
  void GetLargestChangeId(std::function<void(Status, int64_t)> callback) override {
    callback(change_id_status, main_change_id);
  }
  // The marker lies apart from -1, which a case below uses as the unset change id of the main
  // corpus.
  static constexpr int64_t kAbsent = -999;
  Status list_status = Status::SUCCESS;
  Status change_id_status = Status::SUCCESS;
  int64_t main_change_id = 10;
  std::vector<std::pair<std::string, int64_t>> team_torvys;
};

class ActivityTrackerTest : public ::testing::Test {
 protected:
  // The view sits on the scripted store and the manual executor, and the tracker gets pointers to
  // the delegate, the cache, the view and the pool. Members are constructed in order of
  // declaration, so tracker_ has to stay behind them.
  ActivityTrackerTest()
      : view_(nullptr, &executor_, &store_, nullptr, nullptr, nullptr),
        tracker_(std::make_unique<SyncEngineActivityTrackerImpl>(&delegate_, &cache_, &view_,
                                                                 &pool_)) {}
  // The tracker goes first, while the objects it points to are still alive, and the pool's
  // contexts are cleared after it.
  ~ActivityTrackerTest() override {
    tracker_.reset();
    pool_.Clear();
  }

  const ItemEvent& Event(size_t index) const {
    return delegate_.notifications.at(index).item_event();
  }
  // Work that the update posts is run before the flag is read and before the captured reference to
  // the map ends. The result is field_7 of the state, the caught-up flag.
  bool RefreshInContext(const std::unordered_map<std::string, int64_t>& cloud) {
    pool_.Run([&](ExecutionContext* context) {
      tracker_->UpdateLatestCloudChangeIds(cloud, context);
    });
    executor_.RunUntilIdle();
    return tracker_->state().field_7();
  }

  // The stable id is 100 plus the id, so an event that swapped the two would fail the checks. The
  // final item has no title, so an event titled "up.txt" must have taken it from the upload part.
  static Operation UploadOperation(int64_t id, Operation::State state) {
    Operation operation;
    operation.set_id(id);
    operation.set_stable_id(100 + id);
    operation.set_state(state);
    operation.mutable_final_item()->set_id("f");
    operation.mutable_content_upload()->set_local_title("up.txt");
    operation.mutable_content_upload()->mutable_content_entry()->set_id(77);
    return operation;
  }
  // Both items share an id and have no parents, so a difference in title or in the trashed bit
  // decides the class; with neither, the operation counts as "other". The state is left unset.
  static Operation ItemOperation(int64_t id, const std::string& old_title,
                                 const std::string& new_title, bool old_trashed,
                                 bool new_trashed) {
    Operation operation;
    operation.set_id(id);
    operation.set_stable_id(100 + id);
    Item* initial = operation.mutable_initial_item();
    initial->set_id("i");
    initial->set_title(old_title);
    initial->set_trashed(old_trashed);
    Item* final_item = operation.mutable_final_item();
    final_item->set_id("i");
    final_item->set_title(new_title);
    final_item->set_trashed(new_trashed);
    return operation;
  }

  ManualExecutor executor_;
  ExecutionContextPool pool_;
  ScriptedCorpusStore store_;
  SyncLocalStore view_;
  RecordingDelegate delegate_;
  SizeCache cache_;
  std::unique_ptr<SyncEngineActivityTrackerImpl> tracker_;
};

// Transfers are counted per item: the second start and the first end find another transfer running
// and publish nothing. The second start still replaces the title, so the end event says "second",
// and its status and operation id come from the end that closed the last transfer.
TEST_F(ActivityTrackerTest, OverlappingTransfersGiveOneStartAndOneEndWithTheLastTitle) {
  tracker_->StartItemTransfer(5, 9, 1, 2, 10, 20, "first");
  tracker_->StartItemTransfer(5, 9, 2, 2, 10, 20, "second");
  tracker_->EndItemTransfer(5, 1, 2, Status::SUCCESS);
  tracker_->EndItemTransfer(5, 2, 2, Status::GENERIC_ERROR);
  ASSERT_EQ(delegate_.Kinds(), (std::vector<int32_t>{6, 10}));
  EXPECT_EQ(Event(0).title(), "first");
  EXPECT_EQ(delegate_.notifications[0].state().items_in_progress(), 1);
  EXPECT_EQ(Event(1).title(), "second");
  EXPECT_EQ(Event(1).status(), Status::GENERIC_ERROR);
  EXPECT_EQ(Event(1).operation_id(), 2);
  // An end event has neither byte counts nor a content entry, though the starts were given both.
  EXPECT_FALSE(Event(1).has_field_5() || Event(1).has_field_6() || Event(1).has_field_10());
  EXPECT_EQ(delegate_.notifications[1].state().items_in_progress(), 0);
  // The last end must remove what is kept for the item; a count left behind would make its next
  // start look like a second one.
  EXPECT_FALSE(tracker_->has_transfer_in_flight(5));
  EXPECT_FALSE(tracker_->has_title(5));
}

// The count must not fall below zero: from -1, the start that follows would only bring it to 0 and
// would not pass as the first.
TEST_F(ActivityTrackerTest, AnEndWithoutAStartPublishesAnUntitledEndAndLeavesNoEntry) {
  tracker_->EndItemTransfer(8, 3, 1, Status::SUCCESS);
  ASSERT_EQ(delegate_.Kinds(), (std::vector<int32_t>{10}));
  EXPECT_FALSE(Event(0).has_title());
  EXPECT_FALSE(tracker_->has_transfer_in_flight(8));
  EXPECT_FALSE(tracker_->has_title(8));
  // A later start is again the item's first.
  tracker_->StartItemTransfer(8, 1, 4, 1, 0, 0, "t");
  EXPECT_EQ(delegate_.Kinds(), (std::vector<int32_t>{10, 6}));
}

// Class 3 is silent in the start, end, download and chunk calls, and its start must not be counted
// as a transfer either. Progress has a narrower rule: classes 0 and 1 are silent, and class 2
// gives kind 9.
TEST_F(ActivityTrackerTest, TransferClassThreePublishesNothingAndProgressNeedsClassTwo) {
  tracker_->StartItemTransfer(1, 1, 1, 3, 0, 0, "t");
  tracker_->EndItemTransfer(1, 1, 3, Status::SUCCESS);
  tracker_->RecordDownloadStarted(1, 1, 1, 3, 0, 0, "t");
  tracker_->RecordChunkWritten(1, 1, 1, 3, 0, 0, Status::SUCCESS, "t");
  tracker_->RecordTransferProgress(1, 1, 1, 0);
  tracker_->RecordTransferProgress(1, 1, 1, 1);
  EXPECT_TRUE(delegate_.notifications.empty());
  EXPECT_FALSE(tracker_->has_transfer_in_flight(1));
  tracker_->RecordTransferProgress(1, 1, 1, 2);
  ASSERT_EQ(delegate_.Kinds(), (std::vector<int32_t>{9}));
  // The progress event asks the titles map and leaves an empty title behind.
  EXPECT_TRUE(tracker_->has_title(1));
  EXPECT_FALSE(Event(0).has_title());
}

TEST_F(ActivityTrackerTest, QueuedAndErasedEventsByClassAndState) {
  struct Case {
    const char* name;
    Operation operation;
    bool erase;
    int32_t kind;  // 0: the state alone
    Status status;
    std::string title;
    std::string previous;
  };
  // The queued kinds 1, 13, 16 and 21 pair with the erased kinds 4, 14, 17 and 22. For an erased
  // upload the status follows its state: queued gives CANCELLED, processing gives SUCCESS and
  // failed gives GENERIC_ERROR. The item operations have no state set and come out as CANCELLED.
  const std::vector<Case> cases = {
      {"upload queued", UploadOperation(1, Operation::QUEUED), false, 1, Status::SUCCESS,
       "up.txt", ""},
      {"upload erased while queued", UploadOperation(1, Operation::QUEUED), true, 4,
       Status::CANCELLED, "up.txt", ""},
      {"upload erased while processing", UploadOperation(1, Operation::PROCESSING), true, 4,
       Status::SUCCESS, "up.txt", ""},
      {"upload erased after failing", UploadOperation(1, Operation::FAILED), true, 4,
       Status::GENERIC_ERROR, "up.txt", ""},
      {"trash queued", ItemOperation(2, "a", "a", false, true), false, 13, Status::SUCCESS, "a",
       ""},
      {"trash erased", ItemOperation(2, "a", "a", false, true), true, 14, Status::CANCELLED,
       "a", ""},
      {"rename queued", ItemOperation(3, "old", "new", false, false), false, 16,
       Status::SUCCESS, "new", "old"},
      {"rename erased", ItemOperation(3, "old", "new", false, false), true, 17,
       Status::CANCELLED, "new", "old"},
      {"restore queued", ItemOperation(4, "r", "r", true, false), false, 21, Status::SUCCESS,
       "r", ""},
      {"restore erased", ItemOperation(4, "r", "r", true, false), true, 22, Status::CANCELLED,
       "r", ""},
      {"other queued", ItemOperation(5, "x", "x", false, false), false, 0, Status::SUCCESS, "",
       ""},
      {"other erased", ItemOperation(5, "x", "x", false, false), true, 0, Status::SUCCESS, "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One tracker serves all the cases, so the recorded list is emptied to keep index 0 for the
    // current one.
    delegate_.notifications.clear();
    // The last two arguments, 4 and 3, must come back as field_4 and field_6 of the state, whether
    // or not there is an item event.
    if (c.erase) {
      tracker_->RecordOperationErased(c.operation, 4, 3);
    } else {
      tracker_->RecordOperationQueued(c.operation, 4, 3);
    }
    ASSERT_EQ(delegate_.notifications.size(), 1u);
    const auto& notification = delegate_.notifications[0];
    EXPECT_EQ(notification.state().field_4(), 4);
    EXPECT_EQ(notification.state().field_6(), 3);
    // An operation of the "other" class still publishes the new state, but no event, so the event
    // checks below do not apply to it.
    if (c.kind == 0) {
      EXPECT_FALSE(notification.has_item_event());
      continue;
    }
    const ItemEvent& event = notification.item_event();
    EXPECT_EQ(event.type(), c.kind);
    EXPECT_EQ(event.status(), c.status);
    EXPECT_EQ(event.stable_id(), c.operation.stable_id());
    EXPECT_EQ(event.operation_id(), c.operation.id());
    EXPECT_EQ(event.title(), c.title);
    // For a rename this is the old title; in the other cases it reads as empty.
    EXPECT_EQ(event.field_8(), c.previous);
    EXPECT_EQ(event.field_4(), 0);
    if (c.kind == 1) {
      // Queued uploads carry the entry and 0 done bytes; the total comes from the cache.
      EXPECT_EQ(event.field_10(), 77);
      EXPECT_EQ(event.field_5(), 0);
      EXPECT_EQ(event.field_6(), 500);
    } else if (c.kind == 4) {
      // An erased upload keeps its entry but has no byte counts, although the cache could answer
      // for them.
      EXPECT_EQ(event.field_10(), 77);
      EXPECT_FALSE(event.has_field_5() || event.has_field_6());
    } else {
      EXPECT_FALSE(event.has_field_10());
    }
  }
}

TEST_F(ActivityTrackerTest, OperationsLosingOrGainingParentsAreRemovalsAndRestores) {
  Operation moved_out = ItemOperation(1, "a", "a", false, false);
  moved_out.mutable_initial_item()->add_parent_stable_id(1);
  moved_out.mutable_initial_item()->add_parent_stable_id(2);
  moved_out.mutable_final_item()->add_parent_stable_id(1);
  // Parents {1, 2} become {1}: one is lost, so this is a removal even with the title and the
  // trashed bit unchanged.
  EXPECT_EQ(ClassifyOperation(moved_out), OperationEventClass::kRemoved);
  Operation added = ItemOperation(1, "a", "b", false, false);
  added.mutable_final_item()->add_parent_stable_id(1);
  // The gained parent outweighs the title change from "a" to "b", which alone would make this a
  // rename.
  EXPECT_EQ(ClassifyOperation(added), OperationEventClass::kRestored);
  Operation create;
  create.mutable_final_item()->set_title("new");
  // A create has no initial item to compare with, so it falls into the "other" class in spite of
  // its title.
  EXPECT_EQ(ClassifyOperation(create), OperationEventClass::kOther);
}

// An update is quieter than queueing: an upload or an unclassified operation does not even publish
// the state. A rename gives kind 16, the same as when it was queued.
TEST_F(ActivityTrackerTest, UpdatedOperationsPublishOnlyForItemClasses) {
  tracker_->RecordOperationUpdated(UploadOperation(1, Operation::QUEUED));
  tracker_->RecordOperationUpdated(ItemOperation(5, "x", "x", false, false));
  EXPECT_TRUE(delegate_.notifications.empty());
  tracker_->RecordOperationUpdated(ItemOperation(3, "old", "new", false, false));
  ASSERT_EQ(delegate_.Kinds(), (std::vector<int32_t>{16}));
  // No queue counts were given to this tracker, so field_4 still has its starting value of -1.
  EXPECT_EQ(delegate_.notifications[0].state().field_4(), -1);
}

// A successful push publishes twice: kind 5 for the result, then a kind chosen by class, 18 for a
// rename and 19 for an upload. The titles travel with the second event. A failed push stops after
// kind 5, which carries the failure status.
TEST_F(ActivityTrackerTest, APushedTitleChangeGivesFiveThenEighteen) {
  tracker_->RecordPushResult(ItemOperation(3, "old", "new", false, false), Status::SUCCESS);
  ASSERT_EQ(delegate_.Kinds(), (std::vector<int32_t>{5, 18}));
  EXPECT_FALSE(Event(0).has_title());
  EXPECT_EQ(Event(1).title(), "new");
  EXPECT_EQ(Event(1).field_8(), "old");
  EXPECT_FALSE(Event(1).has_field_10());

  delegate_.notifications.clear();
  tracker_->RecordPushResult(UploadOperation(1, Operation::PROCESSING), Status::SUCCESS);
  ASSERT_EQ(delegate_.Kinds(), (std::vector<int32_t>{5, 19}));
  EXPECT_EQ(Event(1).title(), "up.txt");
  // Entry 77 of the upload is left out here, unlike in the queued and erased events.
  EXPECT_FALSE(Event(1).has_field_10());

  delegate_.notifications.clear();
  tracker_->RecordPushResult(ItemOperation(3, "old", "new", false, false), Status::PERMISSION_DENIED);
  ASSERT_EQ(delegate_.Kinds(), (std::vector<int32_t>{5}));
  EXPECT_EQ(Event(0).status(), Status::PERMISSION_DENIED);
}

TEST_F(ActivityTrackerTest, UploadStateChanges) {
  struct Case {
    Operation::State from;
    Operation::State to;
    std::vector<int32_t> kinds;
    std::vector<Status> statuses;
  };
  // PROCESSING to QUEUED closes the attempt with kind 4 and queues it again with kind 1. FAILED to
  // QUEUED gives kind 1 alone, since the move to FAILED is what publishes kind 4. An unchanged
  // state gives nothing.
  const std::vector<Case> cases = {
      {Operation::QUEUED, Operation::FAILED, {4}, {Status::GENERIC_ERROR}},
      {Operation::QUEUED, Operation::UNNAMED_STATE_4, {4}, {Status::GENERIC_ERROR}},
      {Operation::PROCESSING, Operation::QUEUED, {4, 1}, {Status::SUCCESS, Status::SUCCESS}},
      {Operation::FAILED, Operation::QUEUED, {1}, {Status::SUCCESS}},
      {Operation::QUEUED, Operation::PROCESSING, {2}, {Status::SUCCESS}},
      {Operation::QUEUED, Operation::QUEUED, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.from) * 10 + static_cast<int>(c.to));
    delegate_.notifications.clear();
    // The delta holds just the new state; the id, title and entry checked below come from the
    // first argument, which also supplies the old state.
    Operation update;
    update.set_state(c.to);
    tracker_->RecordUploadStateChange(UploadOperation(6, c.from), update);
    ASSERT_EQ(delegate_.Kinds(), c.kinds);
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(Event(i).status(), c.statuses[i]);
      EXPECT_EQ(Event(i).field_10(), 77);
      EXPECT_EQ(Event(i).operation_id(), 6);
      EXPECT_EQ(Event(i).title(), "up.txt");
      // Kinds 1 and 2 start at 0 bytes and take their total from the cache.
      EXPECT_EQ(Event(i).has_field_5(), c.kinds[i] != 4);
      EXPECT_EQ(Event(i).has_field_6(), c.kinds[i] != 4);
    }
  }
  // A delta without a state, and a non-upload operation, change nothing.
  delegate_.notifications.clear();
  tracker_->RecordUploadStateChange(UploadOperation(6, Operation::QUEUED), Operation());
  Operation failed;
  failed.set_state(Operation::FAILED);
  tracker_->RecordUploadStateChange(ItemOperation(1, "a", "b", false, false), failed);
  EXPECT_TRUE(delegate_.notifications.empty());
}

TEST_F(ActivityTrackerTest, CountsFlagsAndFixedEvents) {
  // Progress arguments are differences, not totals, so +2 and then -1 leave one download running.
  tracker_->AddDownloadProgress(2);
  tracker_->AddUploadProgress(1);
  tracker_->AddDownloadProgress(-1);
  tracker_->SetFetchingFlag(true);
  tracker_->SetOperationQueueCounts(7, 2);
  tracker_->RecordUploadProgress(3, 4, 5, 900, 600, "u");
  tracker_->RecordThumbnailFetchResult(Status::DELETED_RESOURCE, 3, 41);
  tracker_->RecordMergeEvent(3);
  tracker_->PublishOperationModificationEvents({OperationModificationEvent(),
                                                OperationModificationEvent()});
  // The nine calls above give one notification each: 0 to 4 are plain states, 5 to 7 are item
  // events and 8 is the list of modifications.
  ASSERT_EQ(delegate_.notifications.size(), 9u);
  // This is the state after the five state calls, so it shows their combined effect: 2 - 1 = 1
  // download, 1 upload, the flag set, and queue counts of 7 and 2.
  const SyncEngineActivityState& state = delegate_.notifications[4].state();
  EXPECT_EQ(state.downloads_in_progress(), 1);
  EXPECT_EQ(state.uploads_in_progress(), 1);
  EXPECT_TRUE(state.fetching_changes());
  EXPECT_EQ(state.field_4(), 7);
  EXPECT_EQ(state.field_6(), 2);
  EXPECT_EQ(Event(5).type(), 3);
  EXPECT_EQ(Event(5).field_5(), 600);  // sent bytes capped at the total
  EXPECT_EQ(Event(5).field_6(), 600);
  EXPECT_EQ(Event(6).type(), 12);
  EXPECT_EQ(Event(6).status(), Status::DELETED_RESOURCE);
  EXPECT_EQ(Event(6).operation_id(), 41);
  EXPECT_EQ(Event(7).type(), 20);
  // The zeros are set explicitly. A field that is present counts as given, even at 0, and causes
  // no lookup.
  EXPECT_TRUE(Event(7).has_field_5() && Event(7).has_field_6() && Event(7).has_field_10());
  EXPECT_EQ(Event(7).field_10(), 0);
  const auto& events = delegate_.notifications[8];
  // Both modification events travel in one notification, and it has no activity state.
  EXPECT_FALSE(events.has_state());
  EXPECT_EQ(events.operation_modification_events_size(), 2);
  // Kinds 3, 12 and 20 had their counts given; only unset counts of lookup kinds ask.
  EXPECT_TRUE(cache_.keys.empty());
}

TEST_F(ActivityTrackerTest, LookupsFillOnlyUnsetCountsAndUnavailableReadsAsZero) {
  cache_.cached_status = Status::UNAVAILABLE_RESOURCE;
  // Both counts are missing. The total comes from GetSize as 500; the done bytes ask
  // GetCachedSize, whose UNAVAILABLE_RESOURCE is taken as 0 bytes and not as a failed lookup.
  tracker_->RecordDownloadStarted(1, 42, 1, 2, -1, -1, "d");
  // Entry -1 means none, so the event has no field_10 and the lookup uses key 0. The done bytes
  // are given as 3, which leaves the total to ask for.
  tracker_->RecordDownloadStarted(1, -1, 1, 2, 3, -1, "d");
  // Both counts are given, so this call adds no key.
  tracker_->RecordChunkWritten(1, 42, 1, 2, 7, 8, Status::SUCCESS, "d");
  ASSERT_EQ(delegate_.notifications.size(), 3u);
  EXPECT_EQ(Event(0).field_6(), 500);
  EXPECT_EQ(Event(0).field_5(), 0);
  EXPECT_EQ(Event(1).field_5(), 3);
  EXPECT_FALSE(Event(1).has_field_10());
  EXPECT_EQ(Event(2).field_5(), 7);
  EXPECT_EQ(Event(2).field_6(), 8);
  // Entry 42 twice, then the unset entry as 0 for its total only.
  EXPECT_EQ(cache_.keys, (std::vector<int64_t>{42, 42, 0}));
}

TEST_F(ActivityTrackerTest, AFailedLookupDropsItsNotificationAndTheNextPublicationResumes) {
  // The default content cache answers UNSUPPORTED: a kind-6 event without a total is
  // never delivered and ends the run.
  cache_.size_status = Status::UNSUPPORTED;
  cache_.hold = true;
  // This event leaves the queue while its total is looked up, so after the next call the queue
  // length is 1 and not 2.
  tracker_->StartItemTransfer(1, 5, 1, 2, -1, -1, "t");
  tracker_->AddDownloadProgress(1);
  EXPECT_TRUE(tracker_->delivery_pending());
  EXPECT_EQ(tracker_->queued_notification_count(), 1u);
  // The failed answer drops the event and ends the run, but the state change behind it stays
  // queued with nothing pending. Only a later publication starts a new run.
  cache_.ReleaseOne();
  EXPECT_TRUE(delegate_.notifications.empty());
  EXPECT_FALSE(tracker_->delivery_pending());
  EXPECT_EQ(tracker_->queued_notification_count(), 1u);
  tracker_->AddUploadProgress(1);
  ASSERT_EQ(delegate_.notifications.size(), 2u);
  // A notification keeps the state it was published with: the waiting one still shows 0 uploads,
  // although it is delivered by the call that raised the number to 1.
  EXPECT_EQ(delegate_.notifications[0].state().downloads_in_progress(), 1);
  EXPECT_EQ(delegate_.notifications[0].state().uploads_in_progress(), 0);
  EXPECT_EQ(delegate_.notifications[1].state().uploads_in_progress(), 1);
}

TEST_F(ActivityTrackerTest, PublicationsDuringASuspendedLookupAreDeliveredInOrder) {
  cache_.hold = true;
  tracker_->StartItemTransfer(1, 5, 1, 2, -1, -1, "t");
  tracker_->SetFetchingFlag(true);
  // This event has both its counts but still waits behind the suspended one; otherwise observers
  // would see kind 7 before kind 6.
  tracker_->RecordDownloadStarted(1, 5, 2, 2, 1, 2, "t");
  tracker_->SetFetchingFlag(false);
  EXPECT_TRUE(delegate_.notifications.empty());
  cache_.ReleaseOne();  // the total
  EXPECT_TRUE(delegate_.notifications.empty());
  cache_.ReleaseOne();  // the done bytes
  ASSERT_EQ(delegate_.Kinds(), (std::vector<int32_t>{6, 0, 7, 0}));
  // The flag was already false again when these were delivered, so the true at index 1 shows that
  // the state was copied at publication.
  EXPECT_TRUE(delegate_.notifications[1].state().fetching_changes());
  EXPECT_FALSE(delegate_.notifications[3].state().fetching_changes());
  EXPECT_FALSE(tracker_->delivery_pending());
}

TEST_F(ActivityTrackerTest, AnObserverThatPublishesJoinsTheSameRun) {
  bool once = false;
  delegate_.on_notify = [&] {
    // The call below notifies the delegate again, so without this guard the hook would publish
    // without end.
    if (once) return;
    once = true;
    tracker_->SetFetchingFlag(true);
  };
  tracker_->AddDownloadProgress(1);
  // The nested publication has been delivered by the time the outer call returns, with no further
  // call to push it along.
  ASSERT_EQ(delegate_.notifications.size(), 2u);
  EXPECT_TRUE(delegate_.notifications[1].state().fetching_changes());
}

TEST_F(ActivityTrackerTest, ATrackerDestroyedDuringALookupIsNeverTouchedAgain) {
  cache_.hold = true;
  tracker_->StartItemTransfer(1, 5, 1, 2, -1, -1, "t");
  // The cache still holds a callback made by this tracker. When it is released, it has to find out
  // that the tracker is gone before using it, or it would read freed memory.
  tracker_.reset();
  cache_.ReleaseOne();
  EXPECT_TRUE(delegate_.notifications.empty());
}

TEST_F(ActivityTrackerTest, RefreshCaughtUpComparesEveryCorpus) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> team_torvys;
    int64_t main_change_id;
    std::unordered_map<std::string, int64_t> cloud;
    bool caught_up;
  };
  // A corpus is caught up when its local change id is at least the cloud's: 11 against 10 and 3
  // against 3 pass, 9 against 10 does not. One corpus without a cloud entry or a local id makes
  // the whole result false, and so does -1 on both sides, equal as they are. An id like "local-1"
  // has no cloud entry and would fail the same way if it were not skipped.
  const std::vector<Case> cases = {
      {"main only, equal", {}, 10, {{"my-torvy-id", 10}}, true},
      {"main behind", {}, 9, {{"my-torvy-id", 10}}, false},
      {"main never seen by the fetch", {}, 10, {}, false},
      {"main unset", {}, -1, {{"my-torvy-id", -1}}, false},
      {"team torvy never seen", {{"tt1", 5}}, 10, {{"my-torvy-id", 10}}, false},
      {"team torvy without a change id", {{"tt1", ScriptedCorpusStore::kAbsent}}, 10,
       {{"my-torvy-id", 10}, {"tt1", 5}}, false},
      {"all ahead", {{"tt1", 6}, {"tt2", 3}}, 11,
       {{"my-torvy-id", 10}, {"tt1", 5}, {"tt2", 3}}, true},
      {"local ids skipped", {{"local-1", 0}}, 10, {{"my-torvy-id", 10}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new tracker, so that a flag set by the case before cannot pass for its
    // result.
    tracker_ = std::make_unique<SyncEngineActivityTrackerImpl>(&delegate_, &cache_, &view_,
                                                               &pool_);
    delegate_.notifications.clear();
    store_.team_torvys = c.team_torvys;
    store_.main_change_id = c.main_change_id;
    EXPECT_EQ(RefreshInContext(c.cloud), c.caught_up);
    // A refresh on a new tracker publishes once for either result, so a false is announced as
    // well.
    ASSERT_EQ(delegate_.notifications.size(), 1u);
    EXPECT_EQ(delegate_.notifications[0].state().field_7(), c.caught_up);
  }
}

TEST_F(ActivityTrackerTest, AFailedStoreReadKeepsTheCaughtUpFlagAndPublishesNothing) {
  // The flag is raised first, so that a wrong fall to false would show below.
  EXPECT_TRUE(RefreshInContext({{"my-torvy-id", 10}}));
  delegate_.notifications.clear();
  store_.main_change_id = 1;
  store_.list_status = Status::GENERIC_ERROR;
  // With the main corpus at 1 and nothing in the cloud map, a finished comparison would give
  // false. The flag stays true because the failed listing ends the refresh before that.
  EXPECT_TRUE(RefreshInContext({}));
  // PARTIAL_RESULTS lets the listing through, so this time the read of the main change id is what
  // fails.
  store_.list_status = Status::PARTIAL_RESULTS;
  store_.change_id_status = Status::GENERIC_ERROR;
  EXPECT_TRUE(RefreshInContext({}));
  EXPECT_TRUE(delegate_.notifications.empty());
  // A partial listing still counts.
  store_.change_id_status = Status::SUCCESS;
  EXPECT_FALSE(RefreshInContext({}));
}

}  // namespace
}  // namespace vasko

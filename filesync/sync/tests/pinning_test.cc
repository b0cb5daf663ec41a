// Pinning: the "pinned" property of an item and of the items below a folder, kept by the
// local store's persist, and the content cache's hold on pinned content; then the engine
// end of it, where a pinned folder's files are downloaded a few at a time and kept in the
// cache, and an unpinned file's entries are released.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/content_pinning.h"
#include "filesync/sync/client/sync/pinning_util.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/sync_engine_fixture.h"
#include "filesync/sync/testing/sync_store_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::RecordingActivityTracker;
using testing_support::RecordingContentCache;
using testing_support::RecordingTaskFactory;
using Changes = std::vector<std::pair<int64_t, bool>>;

// --- The content cache's side ------------------------------------------------------------

struct EntrySpec {
  int64_t id;
  const char* revision;
};

// An item with an optional head revision, an active entry (`active` 0: none) and inactive
// entries.
torvy::ds::Item ContentItem(bool pinned, const char* head, int64_t active,
                            const std::vector<EntrySpec>& inactive, bool do_not_upload = false) {
  torvy::ds::Item item;
  item.set_id("cloud-1");
  // A null head leaves the field unset instead of storing an empty revision.
  if (head != nullptr) item.set_head_revision_id(head);
  // The property is written for false too, so an unpinned item carries an explicit false;
  // do-not-upload is left out altogether unless asked for.
  SetBoolLocalProperty("pinned", pinned, &item);
  if (do_not_upload) SetBoolLocalProperty("do-not-upload", true, &item);
  if (active > 0) {
    LocalContentEntry entry;
    entry.set_id(active);
    StoreContentEntry(entry, &item);
  }
  if (!inactive.empty()) {
    std::vector<LocalContentEntry> entries(inactive.size());
    for (size_t i = 0; i < inactive.size(); ++i) {
      entries[i].set_id(inactive[i].id);
      entries[i].set_revision_id(inactive[i].revision);
    }
    // The list keeps the order given by the caller, and the tests depend on it: it decides which
    // of two matching entries is pinned and in which order entries are released.
    SetInactiveContentEntries(entries, &item);
  }
  return item;
}

// An inactive entry of the head revision wins over the active entry, and the first in list order
// wins among several. With head rev-2, active entry 5 and inactive 8 (rev-1) and 9 (rev-2), entry
// 9 is pinned. With head rev-3 and inactive 8 (rev-1) nothing matches, so the active entry 5 is
// the fallback. At most one entry is pinned, and none if the item has no entry.
TEST(CheckPinnedStateTest, PinsTheEntryThatHoldsTheHeadRevision) {
  const struct {
    const char* name;
    torvy::ds::Item item;
    std::set<int64_t> pinned;
  } kCases[] = {
      {"inactive entry of the head revision, not the active one",
       ContentItem(true, "rev-2", 5, {{8, "rev-1"}, {9, "rev-2"}}), {9}},
      {"the first of two inactive entries of the head revision",
       ContentItem(true, "rev-2", 5, {{8, "rev-2"}, {9, "rev-2"}}), {8}},
      {"head revision held by no inactive entry", ContentItem(true, "rev-3", 5, {{8, "rev-1"}}),
       {5}},
      {"no head revision", ContentItem(true, nullptr, 5, {{8, "rev-1"}}), {5}},
      {"inactive head entry without an active entry", ContentItem(true, "rev-2", 0, {{9, "rev-2"}}),
       {9}},
      {"active entry only", ContentItem(true, "rev-2", 5, {}), {5}},
      {"no entry at all", ContentItem(true, "rev-2", 0, {}), {}},
      {"no entry at all and no head revision", ContentItem(true, nullptr, 0, {}), {}},
      {"an unpinned item", ContentItem(false, "rev-2", 5, {{9, "rev-2"}}), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingContentCache cache;
    CheckPinnedState(c.item, &cache);
    EXPECT_EQ(cache.pinned, c.pinned);
    // The check adds a hold but takes none away, even for the unpinned item; releasing is left to
    // ReleasePinnedContent.
    EXPECT_TRUE(cache.unpinned.empty());
  }
}

// The expected values are vectors, so the order counts: active entry 5 first, then the inactive
// ones as listed, 9 and 8. The head revision plays no part in a release. The do-not-upload
// property protects the active entry alone, so the same item with that property still gives up its
// inactive entries.
TEST(ReleasePinnedContentTest, UnpinsTheActiveEntryUnlessDoNotUploadAndEveryInactiveOne) {
  const struct {
    const char* name;
    torvy::ds::Item item;
    std::vector<int64_t> unpinned;
  } kCases[] = {
      {"active, then the inactive entries in list order",
       ContentItem(false, "rev-2", 5, {{9, "rev-2"}, {8, "rev-1"}}), {5, 9, 8}},
      {"a do-not-upload item keeps its active entry",
       ContentItem(false, "rev-2", 5, {{8, "rev-1"}, {9, "rev-2"}}, /*do_not_upload=*/true), {8, 9}},
      {"a do-not-upload item with only an active entry",
       ContentItem(false, "rev-2", 5, {}, /*do_not_upload=*/true), {}},
      {"inactive entries only", ContentItem(false, nullptr, 0, {{8, "rev-1"}}), {8}},
      {"no entry at all", ContentItem(false, "rev-2", 0, {}), {}},
      {"a pinned item is left alone", ContentItem(true, "rev-2", 5, {{8, "rev-1"}}), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingContentCache cache;
    // The ids used in the table all start as held, so an entry missing from the result was left
    // out by the function's own choice.
    cache.pinned = {5, 8, 9};
    ReleasePinnedContent(c.item, &cache);
    EXPECT_EQ(cache.unpinned, c.unpinned);
  }
}

// --- The local store's side --------------------------------------------------------------

// The store seen by the pinning functions: records every item write with its flags and can
// fail the writes of some items and the property reads of others.
class RecordingStore : public testing::ForwardingLocalStore {
 public:
  using ForwardingLocalStore::ForwardingLocalStore;

  struct Write {
    int64_t stable_id;
    bool parents_changed;
    bool local_properties_changed;
    bool local_title_changed;
  };

  Status PersistItem(torvy::ds::Item* item, PersistItemOptions options) override {
    // Recorded before the failure lookup, so a refused write is counted too. A failure returns
    // without forwarding, which leaves the stored item as it was.
    writes.push_back({item->stable_id(), options.parents_changed, options.local_properties_changed,
                      options.local_title_changed});
    auto failure = write_failures.find(item->stable_id());
    if (failure != write_failures.end()) return failure->second;
    return ForwardingLocalStore::PersistItem(item, options);
  }
  // Kept apart from the property reads below, so that a test can break the reading of a whole item
  // while the pinned property of its parents can still be read.
  Status GetItemByStableId(int64_t stable_id, torvy::ds::Item* item) override {
    auto failure = item_read_failures.find(stable_id);
    if (failure != item_read_failures.end()) return failure->second;
    return ForwardingLocalStore::GetItemByStableId(stable_id, item);
  }
  Status GetLocalProperty(int64_t stable_id, const std::string& key,
                          torvy::ds::LocalOnlyProperty* property) override {
    // Counted per item, whatever the key, and before a scripted failure is answered.
    ++reads[stable_id];
    auto failure = read_failures.find(stable_id);
    if (failure != read_failures.end()) return failure->second;
    return ForwardingLocalStore::GetLocalProperty(stable_id, key, property);
  }

  std::vector<Write> writes;
  std::map<int64_t, int> reads;
  // The scripted failures stay in force for each matching call until a test removes them or moves
  // on to another id.
  std::map<int64_t, Status> write_failures;
  std::map<int64_t, Status> read_failures;
  std::map<int64_t, Status> item_read_failures;
};

// Works on one sqlite_ store by two routes. The inherited Persist runs the pin check of the
// store's persist and reports in pin_changes_, while direct calls to the pinning functions go
// through store_ and report in changes_. Failures scripted in store_ therefore do not touch
// Persist or Stored, which lets a test set up and verify state while the function under test sees
// errors.
class PinningUtilTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    // Open has to come first, as it provides the sqlite_ that store_ wraps. A fatal failure here
    // keeps the test body from running on a null store.
    ASSERT_TRUE(Open());
    store_ = std::make_unique<RecordingStore>(sqlite_.get());
  }

  torvy::ds::Item Folder(int64_t id, const std::vector<int64_t>& parents) const {
    return WithLocalTitle(MakeItem(id, "folder " + std::to_string(id), parents, true));
  }
  torvy::ds::Item File(int64_t id, const std::vector<int64_t>& parents) const {
    return WithLocalTitle(MakeItem(id, "file " + std::to_string(id), parents));
  }
  static torvy::ds::Item Pinned(torvy::ds::Item item) {
    SetBoolLocalProperty("pinned", true, &item);
    return item;
  }
  bool StoredPinned(int64_t id) { return IsPinned(Stored(id)); }

  // Pins or unpins the stored `id` directly, recording each reported change.
  void SetPinned(int64_t id, bool pinned, const DescendantWalker& walker) {
    torvy::ds::Item item = Stored(id);
    SetItemPinned(pinned, store_.get(), &item, walker, Recorder());
  }
  PinChangeCallback Recorder() {
    return [this](const torvy::ds::Item& item, bool pinned) {
      changes_.emplace_back(item.stable_id(), pinned);
    };
  }
  // The walk is handed to the pinning functions as a callback, which is what lets some tests
  // replace the store's order with one of their own.
  DescendantWalker StoreWalker() {
    return [this](const torvy::ds::Item& folder,
                  const std::function<void(const torvy::ds::Item&)>& visit) {
      return ForEachDescendantItem(store_.get(), folder, visit);
    };
  }
  // Drops the pinned flags, for tests that compare the order or the set of reported items and
  // check the flags separately.
  static std::vector<int64_t> Ids(const Changes& changes) {
    std::vector<int64_t> ids;
    for (const auto& change : changes) ids.push_back(change.first);
    return ids;
  }
  // Position of `id` in `changes`, or -1.
  static int PositionOf(const Changes& changes, int64_t id) {
    for (size_t i = 0; i < changes.size(); ++i) {
      if (changes[i].first == id) return static_cast<int>(i);
    }
    return -1;
  }

  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  std::unique_ptr<RecordingStore> store_;
  Changes changes_;
};

// A trashed item refuses the pin but not the unpin: the refused call answers SUCCESS, writes
// nothing and sets changed to false. So SUCCESS alone does not mean that the item is now pinned;
// callers have to look at changed. A failed write also gives false, but with the store's error.
TEST_F(PinningUtilTest, PersistPinnedStateWritesOnlyTheLocalProperties) {
  const struct {
    const char* name;
    bool folder;
    bool trashed;
    bool pinned_before;
    bool pin;
    Status write_answer;
    bool changed;
    bool written;
    bool stored_after;
  } kCases[] = {
      {"pin a file", false, false, false, true, Status::SUCCESS, true, true, true},
      {"unpin a file", false, false, true, false, Status::SUCCESS, true, true, false},
      {"pin a folder", true, false, false, true, Status::SUCCESS, true, true, true},
      {"pin a trashed file", false, true, false, true, Status::SUCCESS, false, false, false},
      {"unpin a trashed file", false, true, true, false, Status::SUCCESS, true, true, false},
      {"a failed write", false, false, false, true, Status::SYNC_LOCAL_STORE_ERROR, false, true, false},
  };
  int64_t id = 300;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh id per case, starting at 301, keeps the failure scripted for one case away from the
    // next, since write_failures is not cleared here.
    ++id;
    torvy::ds::Item item = c.folder ? Folder(id, {root_stable_id_}) : File(id, {root_stable_id_});
    item.set_trashed(c.trashed);
    if (c.pinned_before) SetBoolLocalProperty("pinned", true, &item);
    ASSERT_EQ(Persist({item}).status, Status::SUCCESS);
    store_->writes.clear();
    if (c.write_answer != Status::SUCCESS) store_->write_failures[id] = c.write_answer;

    torvy::ds::Item stored = Stored(id);
    // Starts as the opposite of the expected value, so the call has to set it even when the answer
    // is false.
    bool changed = !c.changed;
    EXPECT_EQ(PersistPinnedState(c.pin, &changed, &stored, store_.get()), c.write_answer);
    EXPECT_EQ(changed, c.changed);
    ASSERT_EQ(store_->writes.size(), c.written ? 1u : 0u);
    if (c.written) {
      EXPECT_FALSE(store_->writes[0].parents_changed);
      EXPECT_TRUE(store_->writes[0].local_properties_changed);
      EXPECT_FALSE(store_->writes[0].local_title_changed);
      // The in-memory item carries the new value even when the write failed.
      EXPECT_EQ(IsPinned(stored), c.pin);
      // A file gets an offlineStatus with the pin as well as with the unpin; a folder gets none.
      EXPECT_EQ(FindLocalProperty("offlineStatus", stored) != nullptr, !c.folder);
    }
    EXPECT_EQ(StoredPinned(id), c.stored_after);
  }
}

// Parents are looked at in their listed order, first in the known states and then in the store,
// and the first pinned one settles the answer. For parents 11, 10 both are read and remembered.
// For 10, 11 the search ends at 10, so a failing read of 11 is never met and the answer is
// SUCCESS. A missing parent such as 999 is remembered as unpinned, but a failed read is not
// remembered at all.
TEST_F(PinningUtilTest, ComputeInheritedPinReadsEachParentOnceAndStopsAtAPinnedOne) {
  torvy::ds::Item as_string = Folder(13, {root_stable_id_});
  auto* property = as_string.add_property();
  property->set_key("pinned");
  // The string "true" is not a bool value, so folder 13 has to count as unpinned.
  property->set_string_value("true");
  torvy::ds::Item unpinned = Folder(11, {root_stable_id_});
  SetBoolLocalProperty("pinned", false, &unpinned);
  ASSERT_EQ(Persist({Pinned(Folder(10, {root_stable_id_})), unpinned, Folder(12, {root_stable_id_}),
                     as_string})
                .status,
            Status::SUCCESS);

  const struct {
    const char* name;
    std::vector<int64_t> parents;
    FolderPinStates known;
    std::map<int64_t, Status> read_failures;
    Status status;
    bool inherited;
    std::vector<int64_t> read;  // parents read from the store, once each
    FolderPinStates after;
  } kCases[] = {
      {"no parents", {}, {}, {}, Status::SUCCESS, false, {}, {}},
      {"a pinned parent", {10}, {}, {}, Status::SUCCESS, true, {10}, {{10, true}}},
      {"an explicitly unpinned parent", {11}, {}, {}, Status::SUCCESS, false, {11}, {{11, false}}},
      {"a parent without the property", {12}, {}, {}, Status::SUCCESS, false, {12}, {{12, false}}},
      {"a property that holds no bool", {13}, {}, {}, Status::SUCCESS, false, {13}, {{13, false}}},
      {"a missing parent", {999}, {}, {}, Status::SUCCESS, false, {999}, {{999, false}}},
      {"the second parent is pinned", {11, 10}, {}, {}, Status::SUCCESS, true, {10, 11},
       {{11, false}, {10, true}}},
      {"a parent known pinned is not read", {12}, {{12, true}}, {}, Status::SUCCESS, true, {},
       {{12, true}}},
      {"a parent known unpinned is not read", {10, 11}, {{10, false}}, {}, Status::SUCCESS, false,
       {11}, {{10, false}, {11, false}}},
      {"a failed read is answered at once", {11, 10}, {}, {{11, Status::SYNC_LOCAL_STORE_ERROR}},
       Status::SYNC_LOCAL_STORE_ERROR, false, {11}, {}},
      {"a pinned parent before a failing one", {10, 11}, {}, {{11, Status::SYNC_LOCAL_STORE_ERROR}},
       Status::SUCCESS, true, {10}, {{10, true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_->reads.clear();
    store_->read_failures = c.read_failures;
    torvy::ds::Item item = MakeItem(50, "x", c.parents);
    FolderPinStates states = c.known;
    bool inherited = !c.inherited;
    // In the failing case the start value is the expected one, so a call that leaves the output
    // alone on an error passes.
    if (c.status != Status::SUCCESS) inherited = false;
    EXPECT_EQ(ComputeInheritedPin(item, store_.get(), &states, &inherited), c.status);
    EXPECT_EQ(inherited, c.inherited);
    std::vector<int64_t> read;
    // The map is ordered by id and so loses the order of the reads, which is why the expected list
    // is sorted below before comparing.
    for (const auto& [parent, count] : store_->reads) {
      EXPECT_EQ(count, 1) << parent;
      read.push_back(parent);
    }
    std::vector<int64_t> expected_read = c.read;
    std::sort(expected_read.begin(), expected_read.end());
    EXPECT_EQ(read, expected_read);
    EXPECT_EQ(states, c.after);
  }
}

// A three-level tree pinned through the store's persist: the persist's pin check runs for
// the folder the caller wrote, and the items the pinning writes itself go straight to the
// store, synchronously, with only the local-properties flag; so every item is reported
// once, each parent before its children, and all are stored pinned when the persist
// answers.
TEST_F(PinningUtilTest, PinningAThreeLevelTreeInsideThePersistReportsEachItemOnce) {
  // 600 holds 601 and 602, 601 holds 603 and 604, and 603 holds 605, so the chain 600, 601, 603,
  // 605 goes through every level.
  ASSERT_EQ(Persist({Folder(600, {root_stable_id_}), Folder(601, {600}), File(602, {600}),
                     Folder(603, {601}), File(604, {601}), File(605, {603})})
                .status,
            Status::SUCCESS);
  pin_changes_.clear();
  const int writes_before = counting_->calls("PersistItem");

  // Only the top folder is handed in; the five items below it are pinned by the walk that this
  // persist sets off.
  const PersistReply reply = Persist({Pinned(Stored(600))});
  ASSERT_EQ(reply.status, Status::SUCCESS);
  for (int64_t id = 600; id <= 605; ++id) EXPECT_TRUE(StoredPinned(id)) << id;
  // The folder twice (its pin, then the persist's own write), each descendant once.
  EXPECT_EQ(counting_->calls("PersistItem") - writes_before, 7);
  ASSERT_EQ(pin_changes_.size(), 6u);
  std::vector<int64_t> reported = Ids(pin_changes_);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<int64_t>{600, 601, 602, 603, 604, 605}));
  for (const auto& change : pin_changes_) EXPECT_TRUE(change.second);
  EXPECT_EQ(pin_changes_.front().first, 600);
  // The order among siblings is left open, so just the chain from parent to child is compared.
  // PositionOf gives -1 for a missing id, which would pass as the smaller side, so these lines
  // count on the full list of ids having been checked above.
  EXPECT_LT(PositionOf(pin_changes_, 601), PositionOf(pin_changes_, 603));
  EXPECT_LT(PositionOf(pin_changes_, 603), PositionOf(pin_changes_, 605));
  // The file at the bottom of the tree has its offlineStatus stored, while the folder above it has
  // none.
  EXPECT_EQ(FindLocalProperty("offlineStatus", Stored(605))->int_value(), 1);
  EXPECT_EQ(FindLocalProperty("offlineStatus", Stored(603)), nullptr);

  // And unpinned the same way: parents settle before their children.
  pin_changes_.clear();
  torvy::ds::Item unpinned = Stored(600);
  SetBoolLocalProperty("pinned", false, &unpinned);
  ASSERT_EQ(Persist({unpinned}).status, Status::SUCCESS);
  for (int64_t id = 600; id <= 605; ++id) EXPECT_FALSE(StoredPinned(id)) << id;
  ASSERT_EQ(pin_changes_.size(), 6u);
  for (const auto& change : pin_changes_) EXPECT_FALSE(change.second);
  EXPECT_EQ(pin_changes_.front().first, 600);
  EXPECT_LT(PositionOf(pin_changes_, 601), PositionOf(pin_changes_, 603));
  EXPECT_LT(PositionOf(pin_changes_, 603), PositionOf(pin_changes_, 605));
}

TEST_F(PinningUtilTest, TheWritesOfADirectPinCarryOnlyTheLocalPropertiesFlag) {
  ASSERT_EQ(Persist({Folder(600, {root_stable_id_}), Folder(601, {600}), File(602, {601})}).status,
            Status::SUCCESS);
  store_->writes.clear();
  SetPinned(600, true, StoreWalker());
  // One write per item, unlike the pin inside a persist, where the top folder is written a second
  // time by the persist itself.
  ASSERT_EQ(store_->writes.size(), 3u);
  for (const RecordingStore::Write& write : store_->writes) {
    EXPECT_FALSE(write.parents_changed);
    EXPECT_TRUE(write.local_properties_changed);
    EXPECT_FALSE(write.local_title_changed);
  }
  // The tree is a single chain, so parents before children allows exactly one order and the whole
  // list can be compared.
  EXPECT_EQ(changes_, (Changes{{600, true}, {601, true}, {602, true}}));
}

// The folder 1 holds Q (2) and X (3); X holds P (5), and so does Y (4) inside Q; P holds
// the file C (6). The walker meets P through X while Y is not yet settled, and meets P
// again through Y after C. An unpin must still leave nothing below 1 pinned, and settle
// each item once, after its parents.
TEST_F(PinningUtilTest, AnUnpinSettlesEveryParentBeforeItsChildren) {
  ASSERT_EQ(Persist({Pinned(Folder(1, {root_stable_id_})), Pinned(Folder(2, {1})),
                     Pinned(Folder(3, {1})), Pinned(Folder(4, {2})), Pinned(Folder(5, {3, 4})),
                     Pinned(File(6, {5}))})
                .status,
            Status::SUCCESS);
  // Settling the items in this order would reach 5 while its parent 4 is still pinned; 5 would
  // then keep its pin as inherited, and 6 would keep its own because of 5.
  const std::vector<int64_t> walk_order = {2, 3, 5, 6, 4, 5};
  const DescendantWalker adversarial = [this, walk_order](
                                           const torvy::ds::Item&,
                                           const std::function<void(const torvy::ds::Item&)>& visit) {
    for (int64_t id : walk_order) visit(Stored(id));  // read when met, as the store's walk does
    return Status::SUCCESS;
  };
  SetPinned(1, false, adversarial);
  for (int64_t id = 1; id <= 6; ++id) EXPECT_FALSE(StoredPinned(id)) << id;
  // The ids are numbered so that counting up puts parents first. 5 is met third but is reported
  // after 4, and meeting it a second time adds no second report.
  EXPECT_EQ(Ids(changes_), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  for (const auto& change : changes_) EXPECT_FALSE(change.second);
}

// An unpin reads each item again when its turn comes; one that can no longer be read is
// logged and keeps its stored state, and the others are settled.
TEST_F(PinningUtilTest, AnUnpinSkipsAnItemThatCanNoLongerBeRead) {
  ASSERT_EQ(Persist({Pinned(Folder(1, {root_stable_id_})), Pinned(File(2, {1})),
                     Pinned(File(3, {1}))})
                .status,
            Status::SUCCESS);
  const DescendantWalker walker = [this](const torvy::ds::Item&,
                                         const std::function<void(const torvy::ds::Item&)>& visit) {
    visit(Stored(2));
    visit(Stored(3));
    return Status::SUCCESS;
  };
  // This breaks the read that the unpin makes through store_ when the turn of 2 comes. The walker
  // uses Stored, which does not pass through store_, so it can still hand out 2.
  store_->item_read_failures[2] = Status::SYNC_LOCAL_STORE_ERROR;
  SetPinned(1, false, walker);
  EXPECT_TRUE(sink_->Contains("Failed to unpin item cloud-2, error: SYNC_LOCAL_STORE_ERROR"));
  EXPECT_TRUE(StoredPinned(2));
  EXPECT_FALSE(StoredPinned(3));
  EXPECT_EQ(changes_, (Changes{{1, false}, {3, false}}));
}

TEST_F(PinningUtilTest, AnUnpinKeepsWhatAnotherPinnedParentOutsideTheFolderHolds) {
  // 3 lies under 2, which loses its pin, and under 7, which is not below the unpinned folder 1.
  // One pinned parent is enough to hold it, and through it the file 4.
  ASSERT_EQ(Persist({Pinned(Folder(1, {root_stable_id_})), Pinned(Folder(7, {root_stable_id_})),
                     Pinned(Folder(2, {1})), Pinned(Folder(3, {2, 7})), Pinned(File(4, {3})),
                     Pinned(File(5, {2}))})
                .status,
            Status::SUCCESS);
  SetPinned(1, false, StoreWalker());
  EXPECT_FALSE(StoredPinned(2));
  EXPECT_TRUE(StoredPinned(3));  // also under the pinned 7
  EXPECT_TRUE(StoredPinned(4));  // under 3, which stays pinned
  EXPECT_FALSE(StoredPinned(5));
  // 3 is reported as staying pinned; the order among siblings is the walk's.
  Changes sorted = changes_;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (Changes{{1, false}, {2, false}, {3, true}, {4, true}, {5, false}}));
}

// If the folder's own write fails, nothing below it is touched or reported. Further down, a pin
// does not look at the parents, so 3 is pinned although 2 failed. An unpin does look at them: 3
// finds 2 still pinned and stays pinned too. When the property of 1 cannot be read, 2 and 4 cannot
// be decided and keep their pin, and 3 follows 2.
TEST_F(PinningUtilTest, FailuresAreLoggedAndSkipOnlyTheAffectedItem) {
  const struct {
    const char* name;
    bool pin;
    std::map<int64_t, Status> write_failures;
    std::map<int64_t, Status> read_failures;
    const char* line;
    std::vector<int64_t> pinned_after;
    std::vector<int64_t> reported;
  } kCases[] = {
      {"the folder's own pin fails", true, {{1, Status::SYNC_LOCAL_STORE_ERROR}}, {},
       "Failed to pin item cloud-1, error: SYNC_LOCAL_STORE_ERROR", {}, {}},
      {"the folder's own unpin fails", false, {{1, Status::SYNC_LOCAL_STORE_ERROR}}, {},
       "Failed to unpin item cloud-1, error: SYNC_LOCAL_STORE_ERROR", {1, 2, 3, 4}, {}},
      {"a descendant's pin fails; the walk goes on", true, {{2, Status::SYNC_LOCAL_STORE_ERROR}}, {},
       "Failed to pin item cloud-2, error: SYNC_LOCAL_STORE_ERROR", {1, 3, 4}, {1, 3, 4}},
      // 3 then reads its parent 2 still pinned, and is written and reported as pinned.
      {"a descendant's unpin fails and its child stays pinned", false,
       {{2, Status::SYNC_LOCAL_STORE_ERROR}}, {}, "Failed to unpin item cloud-2, error: SYNC_LOCAL_STORE_ERROR",
       {2, 3}, {1, 3, 4}},
      {"reading the unpinned folder fails for its children", false, {},
       {{1, Status::SYNC_LOCAL_STORE_ERROR}}, "Failed to unpin item cloud-4, error: SYNC_LOCAL_STORE_ERROR",
       {2, 3, 4}, {1, 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // 1 holds the folder 2 and the file 4; 2 holds the file 3.
    std::vector<torvy::ds::Item> tree = {Folder(1, {root_stable_id_}), Folder(2, {1}),
                                         File(3, {2}), File(4, {1})};
    if (!c.pin) {
      for (torvy::ds::Item& item : tree) item = Pinned(item);
    } else {
      // The start value is written out as false because the case before may have left the whole
      // tree pinned.
      for (torvy::ds::Item& item : tree) SetBoolLocalProperty("pinned", false, &item);
    }
    ASSERT_EQ(Persist(tree).status, Status::SUCCESS);
    // Scripted after the tree is stored, for the one SetPinned call below.
    store_->write_failures = c.write_failures;
    store_->read_failures = c.read_failures;
    // Two cases expect the same kind of line for cloud-2 or cloud-4 items, so lines from an
    // earlier case must not be left to satisfy a later one.
    sink_->Clear();
    changes_.clear();
    SetPinned(1, c.pin, StoreWalker());
    EXPECT_TRUE(sink_->Contains(c.line));
    std::vector<int64_t> pinned_after;
    for (int64_t id = 1; id <= 4; ++id) {
      if (StoredPinned(id)) pinned_after.push_back(id);
    }
    EXPECT_EQ(pinned_after, c.pinned_after);
    std::vector<int64_t> reported = Ids(changes_);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, c.reported);
    store_->write_failures.clear();
    store_->read_failures.clear();
  }
}

TEST_F(PinningUtilTest, PinningATrashedItemChangesNothingAndReportsNothing) {
  torvy::ds::Item trashed = Folder(1, {root_stable_id_});
  trashed.set_trashed(true);
  ASSERT_EQ(Persist({trashed, File(2, {1})}).status, Status::SUCCESS);
  store_->writes.clear();
  SetPinned(1, true, StoreWalker());
  // The refused pin ends the operation before the walk, so file 2 below the folder is not reached
  // either.
  EXPECT_TRUE(store_->writes.empty());
  EXPECT_TRUE(changes_.empty());
  EXPECT_FALSE(StoredPinned(2));
}

// Items the persist writes under a pinned folder become pinned, with what lies below them.
TEST_F(PinningUtilTest, ItemsPersistedUnderAPinnedFolderInheritThePin) {
  // Folder 3 starts outside the pinned folder with file 4 in it; a later case moves 3 under 1, and
  // 4 must follow although that persist does not name it.
  ASSERT_EQ(Persist({Pinned(Folder(1, {root_stable_id_})), Folder(2, {root_stable_id_}),
                     Folder(3, {root_stable_id_}), File(4, {3})})
                .status,
            Status::SUCCESS);
  pin_changes_.clear();
  const struct {
    const char* name;
    torvy::ds::Item item;
    Changes reported;
  } kCases[] = {
      {"a new file under the pinned folder", File(10, {1}), {{10, true}}},
      {"a new file under an unpinned folder", File(11, {2}), {}},
      {"a new file with a pinned second parent", File(12, {2, 1}), {{12, true}}},
      {"a folder moved under the pinned folder, with its file", Folder(3, {1}),
       {{3, true}, {4, true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pin_changes_.clear();
    ASSERT_EQ(Persist({c.item}).status, Status::SUCCESS);
    EXPECT_EQ(pin_changes_, c.reported);
    // An empty list of reports doubles as the expectation that the item stays unpinned.
    EXPECT_EQ(StoredPinned(c.item.stable_id()), !c.reported.empty());
  }
  // A pinned item moved out from under the pinned folder keeps its own pin.
  pin_changes_.clear();
  torvy::ds::Item moved = Stored(10);
  // An item names its parents twice, by cloud id and by stable id, so both lists are emptied and
  // refilled together to keep them in step.
  moved.clear_parent();
  moved.clear_parent_stable_id();
  moved.add_parent("cloud-2");
  moved.add_parent_stable_id(2);
  ASSERT_EQ(Persist({moved}).status, Status::SUCCESS);
  EXPECT_TRUE(StoredPinned(10));
  EXPECT_TRUE(pin_changes_.empty());
}

// A persisted batch keeps the parents' pinned states that it has read for its later items. A
// write of the batch that changes one, the parent's own pin or a pin walk below a folder,
// must not leave a later item with the state read before it.
TEST_F(PinningUtilTest, ABatchReadsAParentsPinAgainOnceTheBatchHasWrittenIt) {
  // In the first case, writing 10 reads folder 1 as unpinned. The pin of 1 that follows also pins
  // 10 through its walk, but 11 is new and can learn of the pin only from its parent's state; the
  // value read for 10 would leave it unpinned. The other cases repeat this for an unpin and for
  // folder 4, whose pin is changed by a walk from above and not by an item of the batch.
  ASSERT_EQ(Persist({Folder(1, {root_stable_id_}), Pinned(Folder(2, {root_stable_id_})),
                     Folder(3, {root_stable_id_}), Folder(4, {3})})
                .status,
            Status::SUCCESS);
  const auto unpinned = [this](int64_t id) {
    torvy::ds::Item item = Stored(id);
    SetBoolLocalProperty("pinned", false, &item);
    return item;
  };
  using Batch = std::vector<torvy::ds::Item>;
  const struct {
    const char* name;
    // A function and not a ready list, so that Stored is read when the case runs and sees what the
    // earlier cases wrote.
    std::function<Batch()> batch;
    std::vector<std::pair<int64_t, bool>> pinned;
  } kCases[] = {
      {"the parent is pinned between two of its new files",
       [&] { return Batch{File(10, {1}), Pinned(Stored(1)), File(11, {1})}; },
       {{10, true}, {1, true}, {11, true}}},
      {"a folder below is pinned by a move between two of its new files",
       [&] { return Batch{File(20, {4}), Folder(3, {2}), File(21, {4})}; },
       {{20, true}, {3, true}, {4, true}, {21, true}}},
      {"the parent is unpinned between two of its new files",
       [&] { return Batch{File(30, {2}), unpinned(2), File(31, {2})}; },
       {{30, false}, {2, false}, {31, false}}},
      {"a folder below is pinned by its parent's pin between two of its new files",
       [&] { return Batch{File(40, {4}), Pinned(Stored(3)), File(41, {4})}; },
       {{40, true}, {3, true}, {4, true}, {41, true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases build on each other and must keep their order. The second moves 3 under 2 and so
    // pins 3 and 4; the third unpins 2 and takes both down again, which gives the last case an
    // unpinned 3 to pin.
    ASSERT_EQ(Persist(c.batch()).status, Status::SUCCESS);
    for (const auto& [id, pinned] : c.pinned) EXPECT_EQ(StoredPinned(id), pinned) << id;
  }
}

TEST_F(PinningUtilTest, AFailedParentReadLeavesAnInheritingItemAsItIs) {
  ASSERT_EQ(Persist({Folder(1, {root_stable_id_}), File(2, {1})}).status, Status::SUCCESS);
  // The folder's pin written behind the persist's back, so that 2 has not inherited it.
  torvy::ds::Item folder = Pinned(Stored(1));
  PersistItemOptions options;
  options.local_properties_changed = true;
  // Written straight to sqlite_, without the persist that would walk to the children, so folder 1
  // is pinned while file 2 below it is not.
  ASSERT_EQ(sqlite_->PersistItem(&folder, options), Status::SUCCESS);

  // With its one parent unreadable, item 2 cannot tell whether it should inherit. The error is
  // logged, and both the caller's copy and the stored item keep their state.
  store_->read_failures[1] = Status::SYNC_LOCAL_STORE_ERROR;
  torvy::ds::Item item = Stored(2);
  MaybeInheritPinnedState(store_.get(), &item, StoreWalker(), Recorder());
  EXPECT_TRUE(changes_.empty());
  EXPECT_FALSE(IsPinned(item));
  EXPECT_FALSE(StoredPinned(2));
  EXPECT_TRUE(sink_->Contains("Failed to pin item cloud-2, error: SYNC_LOCAL_STORE_ERROR"));

  store_->read_failures.clear();
  // The failed attempt left no trace in the item, so the same object can be tried again once the
  // read works.
  MaybeInheritPinnedState(store_.get(), &item, StoreWalker(), Recorder());
  EXPECT_EQ(changes_, (Changes{{2, true}}));
  EXPECT_TRUE(StoredPinned(2));
}

// --- The engine's side -------------------------------------------------------------------

constexpr char kOpenTask[] = "OpenTask";

// An engine whose pinned downloads run two at a time (option 45).
class PinnedFolderTest : public testing_support::SyncEngineTest {
 protected:
  void SetUp() override {
    SyncEngineTest::SetUp();
    options::InitializeOptions options;
    options.set_field_45(2);
    StartEngine(options);
    ASSERT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
    // Forgets the tasks built while the engine started, so that Opened counts just those of the
    // test.
    tasks_.built.clear();
  }
  // A folder 90 holding the files 91 to 95, the content of file N in cache entry N + 200.
  void StoreFolderOfFiles() {
    std::vector<torvy::ds::Item> items = {WithLocalTitle(MakeItem(90, "album", {root_stable_id_},
                                                                  /*folder=*/true))};
    for (int64_t id = 91; id <= 95; ++id) {
      torvy::ds::Item file = WithLocalTitle(MakeItem(id, "track " + std::to_string(id), {90}));
      LocalContentEntry entry;
      entry.set_id(id + 200);
      entry.set_revision_size(1000);
      StoreContentEntry(entry, &file);
      items.push_back(std::move(file));
    }
    WriteThroughEngine(std::move(items));
  }
  // Changes the folder alone. The files follow through the pin walk inside the persist, which
  // reports each of them to the engine.
  void SetFolderPinned(bool pinned) {
    torvy::ds::Item folder = Stored(90);
    SetBoolLocalProperty("pinned", pinned, &folder);
    WriteThroughEngine({folder});
  }
  // Persists through the engine's store view, whose persist reports pin changes to it.
  void WriteThroughEngine(std::vector<torvy::ds::Item> items) {
    // Starts as a value other than SUCCESS, so an answer that never arrives fails the check below.
    Status answer = Status::UNKNOWN_STATUS;
    engine_->sync_store()->PersistItems(
        std::move(items), PersistItemsOptions(), VASKO_TRACE_SITE("PinnedFolderTest"),
        [&answer](Status status, std::vector<Status>, std::vector<OwnedItem>) { answer = status; });
    // The callback holds a reference to the local answer, so the executor has to run before this
    // function returns. It also runs the download work that the reported pin changes have queued.
    executor_.RunUntilIdle();
    ASSERT_EQ(answer, Status::SUCCESS);
  }
  std::vector<int64_t> Opened() const {
    std::vector<int64_t> ids;
    // Finished opens stay in the list, so its size tells how many downloads have been started so
    // far, not how many are running.
    for (const RecordingTaskFactory::Built* open : tasks_.Of(kOpenTask)) {
      EXPECT_EQ(open->open_mode, OpenMode::OPEN_FOR_PREFETCH);
      ids.push_back(open->stable_id);
    }
    return ids;
  }
  std::vector<int64_t> EndedTransfers(Status status) const {
    std::vector<int64_t> ids;
    for (const RecordingActivityTracker::Transfer& transfer : tracker_.transfers) {
      // The tracker keeps starts and ends in one list; just the ends with the wanted status are
      // taken, sorted by id because downloads may end in a different order.
      if (!transfer.start && transfer.status == status) ids.push_back(transfer.stable_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(PinnedFolderTest, APinnedFoldersFilesAreHeldInTheCacheAndDownloadedTwoAtATime) {
  StoreFolderOfFiles();
  SetFolderPinned(true);
  // The hold covers all five files at once and does not wait for a download slot: files 91 to 95
  // give entries 291 to 295.
  EXPECT_EQ(content_cache_.pinned, (std::set<int64_t>{291, 292, 293, 294, 295}));
  size_t booked = 0;
  for (const RecordingActivityTracker::Transfer& transfer : tracker_.transfers) {
    booked += transfer.start ? 1 : 0;
  }
  // All five transfers are booked as started, although just two files have been opened.
  EXPECT_EQ(booked, 5u);
  const std::vector<int64_t> first = Opened();
  ASSERT_EQ(first.size(), 2u);

  // A download that fails (its open fails) frees its slot for the next file.
  ASSERT_TRUE(tasks_.Script(kOpenTask).Complete(Status::GENERIC_ERROR));
  executor_.RunUntilIdle();
  ASSERT_EQ(Opened().size(), 3u);
  EXPECT_EQ(EndedTransfers(Status::GENERIC_ERROR), std::vector<int64_t>{first[0]});
  // The failed download does not undo the pin of its file.
  for (int64_t id = 91; id <= 95; ++id) EXPECT_TRUE(IsPinned(Stored(id))) << id;
}

TEST_F(PinnedFolderTest, UnpinningTheFolderReleasesItsFilesEntriesAndDropsWaitingDownloads) {
  StoreFolderOfFiles();
  SetFolderPinned(true);
  // Noted before the unpin, to tell the two running downloads from the three that wait.
  const std::vector<int64_t> running = Opened();
  ASSERT_EQ(running.size(), 2u);
  SetFolderPinned(false);
  for (int64_t id = 91; id <= 95; ++id) EXPECT_FALSE(IsPinned(Stored(id))) << id;
  std::vector<int64_t> released = content_cache_.unpinned;
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<int64_t>{291, 292, 293, 294, 295}));
  EXPECT_TRUE(content_cache_.pinned.empty());
  // The three waiting downloads end at once; the two running ones are left to finish.
  std::vector<int64_t> waiting;
  for (int64_t id = 91; id <= 95; ++id) {
    // Built in ascending order, so it can be compared directly with the sorted result of
    // EndedTransfers.
    if (std::find(running.begin(), running.end(), id) == running.end()) waiting.push_back(id);
  }
  // A waiting download that is dropped ends its booked transfer with SUCCESS, not with an error.
  EXPECT_EQ(EndedTransfers(Status::SUCCESS), waiting);
  ASSERT_TRUE(tasks_.Script(kOpenTask).Complete(Status::GENERIC_ERROR));
  ASSERT_TRUE(tasks_.Script(kOpenTask).Complete(Status::GENERIC_ERROR));
  executor_.RunUntilIdle();
  // Both slots are free now, yet no third file is opened, so the waiting files really left the
  // queue.
  EXPECT_EQ(Opened().size(), 2u);
  EXPECT_EQ(engine_->pinned_content_downloader()->queue()->in_flight(), 0);
}

}  // namespace
}  // namespace vasko

// The open task over the real SQLite store: which content may be opened, the shared read
// context, the entry kept for the head revision (promoted, rewritten or left), prefetch's
// "nothing to fetch" answers, the swap open, the context's derived values, and what a
// failure or an interrupt leaves.
#include "filesync/sync/client/sync/open_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/testing/memory_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/stepping_executor.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using testing_support::MemoryContentCache;
using torvy::ds::Item;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds an entry that fits the fixture's default file: item id "cloud-70" belongs to stable id
// 70, and the default size 10 equals its file size, so 10 cached bytes mean a complete revision.
LocalContentEntry Entry(int64_t id, const std::string& revision, int64_t size = 10) {
  LocalContentEntry entry;
  entry.set_id(id);
  entry.set_revision_id(revision);
  entry.set_item_id("cloud-70");
  entry.set_revision_size(size);
  return entry;
}

TEST(ContentFileExtensionTest, AtMostNineCharactersAfterAnInnerLastDot) {
  struct Case {
    const char* title;
    const char* expected;
  };
  // The dot must be neither the first nor the last character, and the limit is inclusive: nine
  // characters after it are returned, ten give "".
  const Case cases[] = {
      {"report.pdf", "pdf"},     {"archive.tar.gz", "gz"}, {".profile", ""},
      {"trailing.", ""},         {"none", ""},             {"a.123456789", "123456789"},
      {"a.1234567890", ""},      {"", ""},                 {"x.y", "y"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.title);
    EXPECT_EQ(ContentFileExtension(test.title), test.expected);
  }
}

// A root names itself as its TeamTorvy, while a member names another item. With stable ids, 9 on
// item 5 is a member and 5 on item 5 is a root.
TEST(IsInsideTeamTorvyTest, RootsAndMembers) {
  Item plain;
  plain.set_id("i");
  plain.set_stable_id(5);
  Item member = plain;
  member.set_team_torvy_stable_id(9);
  Item root = plain;
  root.set_team_torvy_stable_id(5);
  // Has no stable ids at all, so the answer has to come from comparing the string ids.
  Item member_by_id;
  member_by_id.set_id("i");
  member_by_id.set_team_torvy_id("tt");
  Item root_by_id = member_by_id;
  root_by_id.set_team_torvy_id("i");
  EXPECT_FALSE(IsInsideTeamTorvy(plain));
  EXPECT_TRUE(IsInsideTeamTorvy(member));
  EXPECT_FALSE(IsInsideTeamTorvy(root));
  EXPECT_TRUE(IsInsideTeamTorvy(member_by_id));
  EXPECT_FALSE(IsInsideTeamTorvy(root_by_id));
}

// Runs OpenTaskImpl against an opened store, an in-memory content cache and recorded metrics. The
// task reaches them through raw pointers in environment_, so a test that reopens the store must
// set environment_.sync_store again.
class OpenTaskTest : public testing::SyncStoreFixture {
 protected:
  // Set in the constructor so that it is in place before SetUp() opens the store.
  OpenTaskTest() { engine_executor_ = &stepper_; }
  void SetUp() override {
    ASSERT_TRUE(Open());
    environment_.sync_store = sync_.get();
    environment_.context_pool = &pool_;
    environment_.metrics = &hooks_;
    environment_.content_cache = &cache_;
    environment_.content_contexts = &contexts_;
  }
  // A downloadable, editable file in the root folder with head revision `head`.
  Item File(const std::string& head = "rev-2", int64_t stable_id = 70) {
    Item item = MakeItem(stable_id, "notes.txt", {root_stable_id_});
    item.set_editable(true);
    item.set_file_size(10);
    // An empty `head` leaves the field unset instead of storing an empty revision id.
    if (!head.empty()) item.set_head_revision_id(head);
    return item;
  }
  // A failed ASSERT in here ends this helper but not the calling test.
  void Store(const Item& item) { ASSERT_EQ(Persist({item}).status, Status::SUCCESS); }

  // `called` tells a task that never reported from one that reported a failure. The shared context
  // is held for as long as the test keeps this object.
  struct Opened {
    bool called = false;
    Status status = Status::UNKNOWN_STATUS;
    std::shared_ptr<ContentContextImpl> context;
  };
  // Runs one open to its end. The callback writes to the local `opened` and the task is local too,
  // so the executor is drained before returning. `swap_entry` stays empty except for swap opens.
  Opened OpenItem(OpenMode mode, int64_t stable_id = 70,
                  const LocalContentEntry& swap_entry = LocalContentEntry()) {
    Opened opened;
    OpenTaskImpl task(TaskKey("OpenTask"), mode, stable_id, swap_entry, environment_);
    task.Run([&opened](CloudResult result) {
      opened.called = true;
      opened.status = result.status;
      opened.context = std::move(result.content_context);
    });
    executor_.RunUntilIdle();
    return opened;
  }
  LocalContentEntry StoredEntry(int64_t stable_id = 70) {
    LocalContentEntry entry;
    EXPECT_TRUE(LoadContentEntry(Stored(stable_id), &entry));
    return entry;
  }
  // Adding 0 reads the counter without moving it. Tests compare it with a later cache id: counter
  // + 1 means that the open drew exactly one new id. The callback writes to a local, so it has to
  // run before IncrementLocalCounter() returns.
  int64_t Counter() {
    int64_t value = 0;
    sqlite_->IncrementLocalCounter(0, [&](Status, int64_t v) { value = v; });
    return value;
  }

  testing_support::SteppingExecutor stepper_{&executor_};
  // Declared before contexts_, which is given its address. Members are destroyed in reverse order,
  // so the metrics outlive the context cache.
  testing_support::RecordingMetrics hooks_;
  MemoryContentCache cache_;
  ContentContextCache contexts_{&hooks_};
  TaskEnvironment environment_;
};

TEST_F(OpenTaskTest, ContentThatCannotBeOpened) {
  struct Case {
    const char* name;
    std::function<void(Item*)> change;
    Status expected;
  };
  // Each row changes one aspect of a file that could otherwise be opened. File() makes the item
  // editable, so a restriction alone still succeeds, and the refusal needs `editable` switched off
  // as well.
  const Case cases[] = {
      {"native document", [](Item* item) { item->set_mime_type("application/vnd.zarnex-apps.doc"); },
       Status::UNSUPPORTED},
      {"folder", [](Item* item) { item->set_mime_type(kFolderMimeType); }, Status::UNSUPPORTED},
      {"download denied",
       [](Item* item) { item->mutable_capabilities()->set_can_download(false); },
       Status::UNAVAILABLE_RESOURCE},
      {"restricted, not editable",
       [](Item* item) {
         item->set_restricted(true);
         item->set_editable(false);
       },
       Status::UNAVAILABLE_RESOURCE},
      {"restricted, editable", [](Item* item) { item->set_restricted(true); }, Status::SUCCESS},
      {"plain", [](Item*) {}, Status::SUCCESS},
  };
  // Each row gets its own item, from 81 upwards, so nothing stored by one row affects the next.
  int64_t stable_id = 80;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Item item = File("rev-2", ++stable_id);
    test.change(&item);
    Store(item);
    // Prefetch opens are not registered in contexts_, so the rows have nothing to release.
    const Opened opened = OpenItem(OpenMode::OPEN_FOR_PREFETCH, stable_id);
    ASSERT_TRUE(opened.called);
    EXPECT_EQ(opened.status, test.expected);
    EXPECT_EQ(opened.context != nullptr, test.expected == Status::SUCCESS);
  }
  // An unknown item gives the same status as one whose download is denied.
  EXPECT_EQ(OpenItem(OpenMode::OPEN_FOR_READ, 999).status, Status::UNAVAILABLE_RESOURCE);
}

TEST_F(OpenTaskTest, SecondReadOpenSharesTheFirstContext) {
  Store(File());
  const Opened first = OpenItem(OpenMode::OPEN_FOR_READ);
  ASSERT_EQ(first.status, Status::SUCCESS);
  ASSERT_NE(first.context, nullptr);
  EXPECT_EQ(cache_.DirtyCount(first.context->content_cache_id), 1);
  EXPECT_EQ(contexts_.GetReferenceCount(70), 1);
  // Counted after the first open, so any difference below belongs to the second. Equal counts show
  // that it is served from the context cache, with no item read and no transaction.
  const int reads = counting_->calls("GetItemByStableId");
  const int begins = counting_->calls("BeginTransaction");
  const Opened second = OpenItem(OpenMode::OPEN_FOR_READ);
  EXPECT_EQ(second.status, Status::SUCCESS);
  EXPECT_EQ(second.context, first.context);
  EXPECT_EQ(contexts_.GetReferenceCount(70), 2);
  EXPECT_EQ(counting_->calls("GetItemByStableId"), reads);
  EXPECT_EQ(counting_->calls("BeginTransaction"), begins);
  // Two opens hold two references to one context, but the cache entry is marked dirty once per
  // context, not per open.
  EXPECT_EQ(cache_.DirtyCount(first.context->content_cache_id), 1);
  // Prefetch contexts are never shared or registered.
  const Opened prefetch = OpenItem(OpenMode::OPEN_FOR_PREFETCH);
  ASSERT_EQ(prefetch.status, Status::SUCCESS);
  EXPECT_NE(prefetch.context, first.context);
  EXPECT_EQ(contexts_.GetReferenceCount(70), 2);
}

TEST_F(OpenTaskTest, InactiveEntryOfTheHeadRevisionIsPromoted) {
  Item item = File("rev-2");
  // The active entry is for rev-1 while the head is rev-2. Of the inactive entries 12, 13 and 14,
  // the one for rev-2 is 13: it becomes the active entry, 11 is dropped, and 12 and 14 stay in
  // their order.
  StoreContentEntry(Entry(11, "rev-1"), &item);
  SetInactiveContentEntries({Entry(12, "rev-0"), Entry(13, "rev-2"), Entry(14, "rev-3")}, &item);
  Store(item);
  const int64_t counter = Counter();
  const Opened opened = OpenItem(OpenMode::OPEN_FOR_READ);
  ASSERT_EQ(opened.status, Status::SUCCESS);
  EXPECT_EQ(opened.context->content_cache_id, 13);
  EXPECT_EQ(opened.context->revision_id, "rev-2");
  EXPECT_EQ(StoredEntry().id(), 13);
  std::vector<int64_t> inactive;
  for (const LocalContentEntry& entry : GetInactiveContentEntries(Stored(70))) {
    inactive.push_back(entry.id());
  }
  EXPECT_THAT(inactive, ElementsAre(12, 14));  // the old active entry is gone too
  // Promotion reuses the id of entry 13, so no new one is drawn.
  EXPECT_EQ(Counter(), counter);
}

// The item an open writes back reaches the change observers once the open commits.
TEST_F(OpenTaskTest, TheRewrittenItemReachesTheChangeObservers) {
  testing::RecordingEngineDelegate observers;
  environment_.listener = &observers;
  Item item = File("rev-2");
  StoreContentEntry(Entry(11, "rev-1"), &item);
  SetInactiveContentEntries({Entry(13, "rev-2")}, &item);
  Store(item);
  // Forgets whatever storing the item reported, leaving just the responses of the open.
  observers.responses.clear();
  ASSERT_EQ(OpenItem(OpenMode::OPEN_FOR_READ).status, Status::SUCCESS);
  std::vector<int64_t> active_ids;
  for (const auto& response : observers.responses) {
    for (const auto& change : response.changes()) {
      // Collects the active cache id from each reported change of the item. A single 13 means one
      // notification, which already carries the promoted entry.
      if (change.stable_id() == 70) active_ids.push_back(GetContentCacheId(change.item()));
    }
  }
  EXPECT_THAT(active_ids, ElementsAre(13));
  // `observers` is local to the test while environment_ lives on in the fixture, so the pointer
  // must not stay behind.
  environment_.listener = nullptr;
  contexts_.Release(70);
}

TEST_F(OpenTaskTest, NewLocalFileGetsAFreshCacheIdAndKeepsItsEntries) {
  // No head revision and a "local-" id: a file with no revision in the cloud.
  Item item = File("");
  item.set_id("local-70");
  Store(item);
  const Item before = Stored(70);
  const int64_t counter = Counter();
  const Opened opened = OpenItem(OpenMode::OPEN_FOR_READ);
  ASSERT_EQ(opened.status, Status::SUCCESS);
  // The new id lives in the context alone. The two checks at the end show that no content entry
  // was on the item before and none was written by the open.
  EXPECT_EQ(opened.context->content_cache_id, counter + 1);
  EXPECT_EQ(opened.context->revision_id, "");
  // -1 stands for no cloud size, as there is no cloud revision to measure.
  EXPECT_EQ(opened.context->revision_cloud_content_size, -1);
  EXPECT_TRUE(opened.context->has_local_content);
  EXPECT_EQ(FindLocalProperty("content-entry", Stored(70)), nullptr);
  EXPECT_EQ(FindLocalProperty("content-entry", before), nullptr);
}

TEST_F(OpenTaskTest, StaleEntryIsRewrittenWithANewIdAndPinned) {
  Item item = File("rev-2");
  // Entry 11 is for rev-1, the head is rev-2 and there is no inactive entry to promote, so the
  // open has to write a new entry under a new id.
  StoreContentEntry(Entry(11, "rev-1"), &item);
  SetBoolLocalProperty("pinned", true, &item);
  Store(item);
  const int64_t counter = Counter();
  const Opened opened = OpenItem(OpenMode::OPEN_FOR_READ);
  ASSERT_EQ(opened.status, Status::SUCCESS);
  const LocalContentEntry stored = StoredEntry();
  EXPECT_EQ(stored.id(), counter + 1);
  EXPECT_EQ(stored.revision_id(), "rev-2");
  EXPECT_EQ(stored.item_id(), "cloud-70");
  EXPECT_EQ(stored.revision_size(), 10);
  EXPECT_EQ(opened.context->content_cache_id, counter + 1);
  // The item is pinned, so the entry just created has to be locked in the cache.
  EXPECT_TRUE(cache_.IsLocked(counter + 1));
  // Local content keeps its entry as it is.
  Item dirty = Stored(70);
  // Local content now belongs to the active entry. Although the head moves on to rev-3, replacing
  // the entry would detach that content, so its id and its revision rev-2 must stay.
  SetDirtyContentSize(3, &dirty);
  dirty.set_head_revision_id("rev-3");
  Store(dirty);
  // Gives up the only reference; otherwise the next open would share the old context and never
  // look at the changed item.
  contexts_.Release(70);
  const Opened again = OpenItem(OpenMode::OPEN_FOR_READ);
  ASSERT_EQ(again.status, Status::SUCCESS);
  EXPECT_EQ(StoredEntry().id(), counter + 1);
  EXPECT_EQ(StoredEntry().revision_id(), "rev-2");
}

TEST_F(OpenTaskTest, PrefetchWithNothingToFetch) {
  struct Case {
    const char* name;
    std::function<void(Item*)> change;
    int64_t cached;  // bytes cached of entry 11, -1: no entry
    Status expected;
  };
  // The entry records a size of 10. With 10 bytes cached nothing is left to fetch and the answer
  // is FILE_EXISTS; with 4, or none, the prefetch goes ahead. Without a head revision, or with
  // local content, the cached size does not matter.
  const Case cases[] = {
      {"no head revision", [](Item* item) { item->clear_head_revision_id(); }, -1,
       Status::FILE_EXISTS},
      {"local content", [](Item* item) { SetDirtyContentSize(4, item); }, -1,
       Status::FILE_EXISTS},
      {"head fully cached", [](Item*) {}, 10, Status::FILE_EXISTS},
      {"head partly cached", [](Item*) {}, 4, Status::SUCCESS},
      {"head not cached", [](Item*) {}, -1, Status::SUCCESS},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    cache_ = MemoryContentCache();
    if (test.cached >= 0) cache_.cached_sizes[11] = test.cached;
    Item item = File("rev-2");
    // All rows store the same active entry for the head revision; they differ in the cached bytes
    // and in what change() does.
    StoreContentEntry(Entry(11, "rev-2"), &item);
    test.change(&item);
    Store(item);
    const Item before = Stored(70);
    const int64_t counter = Counter();
    const Opened opened = OpenItem(OpenMode::OPEN_FOR_PREFETCH);
    EXPECT_EQ(opened.status, test.expected);
    // Holds for the rows that succeed too: the prefetch context gets a new id, but the item keeps
    // naming entry 11.
    EXPECT_EQ(StoredEntry().SerializeAsString(), Entry(11, "rev-2").SerializeAsString());
    if (test.expected == Status::SUCCESS) {
      EXPECT_EQ(opened.context->content_cache_id, counter + 1);
      EXPECT_EQ(cache_.DirtyCount(counter + 1), 1);
    } else {
      EXPECT_EQ(Stored(70).SerializeAsString(), before.SerializeAsString());
      EXPECT_EQ(Counter(), counter);
      // An answer of FILE_EXISTS must cost nothing: no item change, no id drawn and nothing marked
      // dirty.
      EXPECT_THAT(cache_.dirty, IsEmpty());
    }
  }
}

TEST_F(OpenTaskTest, PrefetchOfAnInactiveHeadRevisionWritesNothing) {
  Item item = File("rev-2");
  StoreContentEntry(Entry(11, "rev-1"), &item);
  SetInactiveContentEntries({Entry(13, "rev-2")}, &item);
  Store(item);
  const Item before = Stored(70);
  const Opened opened = OpenItem(OpenMode::OPEN_FOR_PREFETCH);
  ASSERT_EQ(opened.status, Status::SUCCESS);
  // The same kind of item makes a read open promote entry 13. Prefetch uses the entry's id for its
  // context but leaves 11 active in the store.
  EXPECT_EQ(opened.context->content_cache_id, 13);
  EXPECT_EQ(Stored(70).SerializeAsString(), before.SerializeAsString());
}

// A pinned item's entry that the cache does not hold locked is reported from the step that
// found it, whatever path took it there; the open goes on.
TEST_F(OpenTaskTest, PrefetchReportsAnUnlockedPinnedEntryFromItsOwnStep) {
  struct Case {
    const char* name;
    bool inactive_head;  // else the active entry holds the whole head revision
    Status expected;
  };
  const Case cases[] = {{"inactive head entry", true, Status::SUCCESS},
                        {"head fully cached", false, Status::FILE_EXISTS}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto sink = CapturingLogSink::Install();
    // Assigned in place, so the pointers held by environment_ and contexts_ stay valid while the
    // sites recorded by the previous row disappear.
    hooks_ = testing_support::RecordingMetrics();
    cache_ = MemoryContentCache();
    Item item = File("rev-2");
    // The item is pinned but nothing locks its entry in the fresh cache, which is the mismatch to
    // be reported.
    SetBoolLocalProperty("pinned", true, &item);
    if (test.inactive_head) {
      StoreContentEntry(Entry(11, "rev-1"), &item);
      SetInactiveContentEntries({Entry(13, "rev-2")}, &item);
    } else {
      StoreContentEntry(Entry(11, "rev-2"), &item);
      // 10 bytes equal the entry's revision size, so this row takes the path that has nothing to
      // fetch.
      cache_.cached_sizes[11] = 10;
    }
    Store(item);
    EXPECT_EQ(OpenItem(OpenMode::OPEN_FOR_PREFETCH).status, test.expected);
    // Exactly one report, from the same step in both rows, even though one open succeeds and the
    // other ends with FILE_EXISTS.
    EXPECT_THAT(hooks_.assertion_sites, ElementsAre("UpdateContentEntryForPrefetch"));
    EXPECT_TRUE(sink->Contains("Assertion failed: (content_cache->IsLocked(content_entry->id()))"));
  }
}

// A read open of an item that takes part in a swap keeps its entry as it is; an item
// without any stored entry is reported at each step that needs its id, and still opens.
TEST_F(OpenTaskTest, ReadOpenOfASwapItemWithoutAnEntryReportsTheMissingId) {
  auto sink = CapturingLogSink::Install();
  Item item = File("rev-2");
  // Marks the item as part of a swap. No content entry is stored with it, so the id is missing
  // throughout the open.
  SetInt64LocalProperty(kSwapStableIdProperty, 71, &item);
  Store(item);
  const Item before = Stored(70);
  const Opened opened = OpenItem(OpenMode::OPEN_FOR_READ);
  ASSERT_EQ(opened.status, Status::SUCCESS);
  // The order follows the open: the read step, then building the context, then the context's
  // constructor. Each reports once.
  EXPECT_THAT(hooks_.assertion_sites,
              ElementsAre("UpdateContentEntryAndItemForRead", "CreateContentContext",
                          "ContentContextImpl"));
  // The two texts differ in "->" and ".", since one step checks the entry through a pointer and
  // another checks it directly. The match is literal, so both forms are needed.
  EXPECT_TRUE(sink->Contains("Assertion failed: (content_entry->has_id())"));
  EXPECT_TRUE(sink->Contains("Assertion failed: (content_entry.has_id())"));
  EXPECT_EQ(opened.context->revision_cloud_content_size, -1);
  EXPECT_EQ(Stored(70).SerializeAsString(), before.SerializeAsString());
  contexts_.Release(70);
}

TEST_F(OpenTaskTest, SwapOpenNeedsTheSwapProperty) {
  Store(File());
  // A complete swap entry is not enough; without the property on the item the open is refused.
  EXPECT_EQ(OpenItem(OpenMode::OPEN_FOR_SWAP, 70, Entry(21, "rev-9")).status,
            Status::PRECONDITION_FAILED);
  Item item = File();
  SetInt64LocalProperty(kSwapStableIdProperty, 71, &item);
  Store(item);
  const Item before = Stored(70);
  const Opened opened = OpenItem(OpenMode::OPEN_FOR_SWAP, 70, Entry(21, "rev-9"));
  ASSERT_EQ(opened.status, Status::SUCCESS);
  // The context takes id and revision from the entry passed in, not from the item, whose head is
  // rev-2 and which has no stored entry.
  EXPECT_EQ(opened.context->content_cache_id, 21);
  EXPECT_EQ(opened.context->revision_id, "rev-9");
  EXPECT_TRUE(opened.context->has_swap_stable_id);
  // Swap contexts are not registered, so a later read open cannot share one.
  EXPECT_EQ(contexts_.size(), 0u);
  EXPECT_EQ(Stored(70).SerializeAsString(), before.SerializeAsString());
}

TEST_F(OpenTaskTest, ContextValues) {
  Item item = File("rev-2");
  // 300 differs from the item's file size of 10, which shows that the context takes its cloud size
  // from the entry.
  StoreContentEntry(Entry(11, "rev-2", 300), &item);
  // Makes the context not writable although File() set the item to editable.
  item.mutable_content_restriction()->set_read_only(true);
  // 99 is not the item's own stable id 70, so the item counts as a member and not as a root.
  item.set_team_torvy_stable_id(99);
  auto* local_title = item.add_property();
  local_title->set_key("local-title");
  local_title->set_string_value("notes.txt");
  Store(item);
  // Three cached bytes, expected below as content_cache_entry_size and independent of the 300 of
  // the whole revision.
  cache_.entries[11] = "abc";
  const Opened opened = OpenItem(OpenMode::OPEN_FOR_READ);
  ASSERT_EQ(opened.status, Status::SUCCESS);
  const ContentContextImpl& context = *opened.context;
  EXPECT_EQ(context.stable_id(), 70);
  EXPECT_EQ(context.cloud_read_only_item_id(), "cloud-70");
  EXPECT_EQ(context.revision_cloud_content_size, 300);
  EXPECT_EQ(context.content_cache_entry_size, 3);
  EXPECT_FALSE(context.writable);
  EXPECT_FALSE(context.has_local_content);
  EXPECT_TRUE(context.downloadable);
  EXPECT_TRUE(context.in_team_torvy());
  EXPECT_EQ(context.file_extension(), "txt");
  EXPECT_EQ(context.local_title, "notes.txt");
}

// A lost write whose drop at the last close failed leaves the item carrying "lost-write"
// beside its entry of mixed bytes. A read open drops that entry in its own transaction
// (the item's marker, local size and the entry's queued upload go) and opens a fresh entry
// for the head revision, so the mix is never served; the old entry leaves the cache once
// that commits.
TEST_F(OpenTaskTest, ReadOpenAfterALostWriteNeverServesTheEntry) {
  struct Case {
    const char* name;
    const char* head;       // "": a local file never uploaded
    int64_t local_size;     // -1: no flush had recorded a size
  };
  const Case cases[] = {
      {"over the head revision", "rev-2", -1},
      {"after an earlier flush", "rev-2", 5},
      {"local file", "", 5},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    cache_ = MemoryContentCache();
    // Drops the registration left by the previous row's read open. Otherwise this row would be
    // handed that context and the drop would not run.
    contexts_.Release(70);
    Item item = File(test.head);
    if (*test.head == '\0') item.set_id("local-70");
    StoreContentEntry(Entry(11, test.head), &item);
    if (test.local_size >= 0) SetDirtyContentSize(test.local_size, &item);
    SetBoolLocalProperty(kDirtyHandleProperty, true, &item);
    SetBoolLocalProperty(kLostWriteProperty, true, &item);
    Store(item);
    // Queues an upload that names entry 11, so that the end of the row can show the open removing
    // it from the stored queue.
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      Operation upload;
      upload.set_stable_id(70);
      upload.mutable_content_upload()->mutable_content_entry()->set_id(11);
      ASSERT_EQ(queue->ApplyDelta(queue->end(), std::move(upload)), Status::SUCCESS);
      ASSERT_EQ(CommitOperationQueue(std::move(queue), sync_.get(), context), Status::SUCCESS);
    });
    cache_.entries[11] = "NEWer version";  // new bytes over the older ones
    const int64_t counter = Counter();
    const Opened opened = OpenItem(OpenMode::OPEN_FOR_READ);
    ASSERT_EQ(opened.status, Status::SUCCESS);
    ASSERT_NE(opened.context, nullptr);
    EXPECT_EQ(opened.context->content_cache_id, counter + 1);
    // The fresh entry is empty. Serving entry 11 instead would show its 13 bytes here.
    EXPECT_EQ(opened.context->content_cache_entry_size, 0);
    EXPECT_EQ(opened.context->revision_id, test.head);
    const Item stored = Stored(70);
    EXPECT_FALSE(HasLocalProperty(kLostWriteProperty, stored));
    EXPECT_FALSE(HasLocalProperty(kDirtyHandleProperty, stored));
    EXPECT_FALSE(HasDirtyContentSize(stored));
    EXPECT_EQ(StoredEntry().id(), counter + 1);
    // Entry 11 is the sole removal; the fresh entry has to stay in the cache.
    EXPECT_THAT(cache_.removed, ElementsAre(11));
    // Takes the queue from the store again, so this sees what the open committed and not a copy
    // held in memory.
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      EXPECT_EQ(queue->size(), 0);
    });
  }
}

// When the open's drop fails, nothing is opened and the item keeps its marker for the
// next open or start; the entry stays until the drop commits.
TEST_F(OpenTaskTest, AFailedDropOfALostWriteOpensNothing) {
  Item item = File("rev-2");
  StoreContentEntry(Entry(11, "rev-2"), &item);
  SetBoolLocalProperty(kDirtyHandleProperty, true, &item);
  SetBoolLocalProperty(kLostWriteProperty, true, &item);
  Store(item);
  cache_.entries[11] = "NEWer version";
  const Item before = Stored(70);
  // Armed after Store(), which persists the item too and would otherwise use up the failure.
  counting_->FailNext("PersistItem", Status::FILE_IO_ERROR);
  const Opened opened = OpenItem(OpenMode::OPEN_FOR_READ);
  EXPECT_EQ(opened.status, Status::FILE_IO_ERROR);
  EXPECT_EQ(opened.context, nullptr);
  // The cache entry may go only once the item no longer names it. As the commit failed, the bytes
  // have to remain.
  EXPECT_THAT(cache_.removed, IsEmpty());
  EXPECT_EQ(Stored(70).SerializeAsString(), before.SerializeAsString());
}

// A failed store or cache call ends the open with its status: no context, no dirty count,
// nothing registered, the item as it was.
TEST_F(OpenTaskTest, FailuresLeaveNothingBehind) {
  // A row uses one of the two failure fields: a store call by name, or the position of a cache
  // call, with 0 for none.
  struct Case {
    const char* name;
    const char* store_call;  // fails in the store, or
    int cache_call;          // the k-th cache call fails
  };
  const Case cases[] = {
      {"item read", "GetItemByStableId", 0},
      {"counter", "IncrementLocalCounter", 0},
      {"persist", "PersistItem", 0},
      {"entry size", nullptr, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    cache_ = MemoryContentCache();
    Item item = File("rev-2");
    // An entry for an older revision sends the open through the item read, the new id and the
    // persist, so each of the calls to fail is reached.
    StoreContentEntry(Entry(11, "rev-1"), &item);
    Store(item);
    const Item before = Stored(70);
    if (test.store_call != nullptr) counting_->FailNext(test.store_call, Status::FILE_IO_ERROR);
    // The cache was replaced at the start of the row, so its calls count from the beginning and 1
    // means the first.
    cache_.fail_call = test.cache_call;
    const Opened opened = OpenItem(OpenMode::OPEN_FOR_READ);
    ASSERT_TRUE(opened.called);
    EXPECT_EQ(opened.status, Status::FILE_IO_ERROR);
    EXPECT_EQ(opened.context, nullptr);
    EXPECT_THAT(cache_.dirty, IsEmpty());
    EXPECT_EQ(contexts_.size(), 0u);
    EXPECT_EQ(Stored(70).SerializeAsString(), before.SerializeAsString());
  }
}

// The engine shuts down after each await in turn: no context handed out, nothing
// registered or marked dirty, the item unchanged.
TEST_F(OpenTaskTest, InterruptAfterAnyAwait) {
  bool finished = false;
  int interrupted = 0;
  // k is how many held steps run before the shutdown. It grows until the open completes within k
  // steps; the bound of 50 ends the loop if that never happens.
  for (int k = 0; !finished && k < 50; ++k) {
    SCOPED_TRACE(k);
    cache_ = MemoryContentCache();
    contexts_.Release(70);
    Item item = File("rev-2");
    StoreContentEntry(Entry(11, "rev-1"), &item);
    Store(item);
    const Item before = Stored(70);
    Opened opened;
    // On the heap so that the test can choose when to destroy the task, which has to outlive the
    // shutdown below.
    auto task = std::make_unique<OpenTaskImpl>(TaskKey("OpenTask"), OpenMode::OPEN_FOR_READ, 70,
                                               LocalContentEntry(), environment_);
    // From here on posted work waits in the stepper and runs one step at a time, so the open can
    // be stopped between two steps.
    stepper_.set_holding(true);
    task->Run([&opened](CloudResult result) {
      opened.called = true;
      opened.status = result.status;
      opened.context = std::move(result.content_context);
    });
    // `step` advances only after RunOne() has run something, so the loop ends after k steps or as
    // soon as no work is held.
    for (int step = 0; step < k && stepper_.RunOne();) ++step;
    finished = opened.called && opened.status == Status::SUCCESS;
    if (finished) break;
    pool_.Clear();  // the engine shuts down
    stepper_.set_holding(false);
    stepper_.DropHeld();
    executor_.RunUntilIdle();
    ++interrupted;
    // The callback may have run with a failure or not at all; both are fine as long as success is
    // never reported.
    EXPECT_FALSE(opened.called && opened.status == Status::SUCCESS);
    EXPECT_THAT(cache_.dirty, IsEmpty());
    EXPECT_EQ(contexts_.size(), 0u);
    // The store's shutdown rolls the open transaction back.
    CloseStore();
    // Destroyed after the close, so the rollback is the work of the store and not of the task's
    // destructor.
    task.reset();
    ASSERT_TRUE(Open());
    // The close and reopen replace the store, so the pointer copied in SetUp() has to be renewed
    // before the next round.
    environment_.sync_store = sync_.get();
    // Read back through the reopened store, so it shows what was committed and not what the
    // interrupted open held in memory.
    EXPECT_EQ(Stored(70).SerializeAsString(), before.SerializeAsString());
  }
  // Shows that the loop ended through a completed open and not by reaching its bound, so the
  // points of interruption before that were all visited.
  EXPECT_TRUE(finished);
  EXPECT_GE(interrupted, 2);  // before the begin, and inside the transaction
}

}  // namespace
}  // namespace vasko

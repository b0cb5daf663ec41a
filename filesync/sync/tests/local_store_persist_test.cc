// Item persistence of SyncLocalStore: versions, folder changes, counters, local titles in
// both schema groups, the title oracle, and notifications of persisted items.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/store/tests/store_test_util.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace testing {
namespace {

// Returns -1 when the item has no counter, which keeps a missing property apart from the 1 that a
// first persist writes.
int64_t Counter(const torvy::ds::Item& item) {
  const torvy::ds::LocalOnlyProperty* p = FindLocalProperty("version-counter", item);
  return p == nullptr ? -1 : p->int_value();
}

// Uses the shared fixture as it stands. Tests further down, in the second unnamed namespace block,
// belong to the same suite, since both blocks of one source file are the same namespace.
class PersistTest : public SyncStoreFixture {};

// A batch without items still has work to do: the option about the complete team torvy list must
// reach the database. No titles are preloaded for it.
TEST_F(PersistTest, EmptyBatchStillRecordsTheTeamTorvyCacheState) {
  ASSERT_TRUE(Open(kFs));
  PersistItemsOptions options;
  options.team_torvy_list_complete = true;
  PersistReply reply = Persist({}, options);
  ASSERT_TRUE(reply.called);
  EXPECT_EQ(reply.status, Status::SUCCESS);
  EXPECT_TRUE(reply.statuses.empty());
  EXPECT_EQ(counting_->calls("GetAllLocalTitlesByParent"), 0);
  // The state is read directly from the database, and -1 tells a missing answer apart from a
  // stored 0 or 1.
  int32_t state = -1;
  sqlite_->GetTeamTorvyCacheState([&](Status, int32_t s) { state = s; });
  EXPECT_EQ(state, 1);
}

// Follows one item through a lower, then an equal version. The lower one is dropped in favour of
// the stored item; the equal one replaces it.
TEST_F(PersistTest, VersionsAndCounters) {
  ASSERT_TRUE(Open());
  torvy::ds::Item stored = MakeItem(20, "v7", {root_stable_id_});
  stored.set_version(7);
  ASSERT_EQ(Persist({stored}).status, Status::SUCCESS);
  EXPECT_EQ(Counter(Stored(20)), 1);

  torvy::ds::Item older = MakeItem(20, "v5", {root_stable_id_});
  older.set_version(5);
  // Version 5 against a stored 7. This is reported as a success, and the returned item is the
  // stored one, so a caller has to look at the item and not the status to learn which version won.
  PersistReply kept = Persist({older});
  EXPECT_EQ(kept.status, Status::SUCCESS);
  ASSERT_EQ(kept.items.size(), 1u);
  EXPECT_EQ(kept.statuses[0], Status::SUCCESS);
  EXPECT_EQ(kept.items[0]->title(), "v7");
  EXPECT_EQ(Stored(20).title(), "v7");

  torvy::ds::Item same = MakeItem(20, "v7b", {root_stable_id_});
  same.set_version(7);
  // The incoming item brings its own counter, 41, while the stored one is at 1. The result is 42,
  // so the count goes on from the incoming value and not from the stored one.
  auto* counter = same.add_property();
  counter->set_key("version-counter");
  counter->set_int_value(41);
  ASSERT_EQ(Persist({same}).status, Status::SUCCESS);
  EXPECT_EQ(Stored(20).title(), "v7b");
  EXPECT_EQ(Counter(Stored(20)), 42);

  // The counter wraps instead of overflowing.
  torvy::ds::Item top = MakeItem(21, "top", {root_stable_id_});
  auto* max = top.add_property();
  max->set_key("version-counter");
  // Adding 1 to INT64_MAX in signed arithmetic is undefined behaviour in C++, so the increment has
  // to be done in a way that wraps to INT64_MIN.
  max->set_int_value(INT64_MAX);
  ASSERT_EQ(Persist({top}).status, Status::SUCCESS);
  EXPECT_EQ(Counter(Stored(21)), INT64_MIN);
}

// An item stored as a folder may not come back as a file. The middle item of three breaks this
// rule, which shows what happens to the items on both sides of it.
TEST_F(PersistTest, FolderTurningIntoAFileStopsTheBatchKeepingEarlierRecords) {
  ASSERT_TRUE(Open());
  ASSERT_EQ(Persist({MakeItem(30, "folder", {root_stable_id_}, true)}).status, Status::SUCCESS);
  PersistReply reply = Persist({MakeItem(31, "first", {root_stable_id_}),
                                MakeItem(30, "folder", {root_stable_id_}, false),
                                MakeItem(32, "never", {root_stable_id_})});
  // The whole batch reports the error, but item 31 was written before it and is returned. Item 32
  // comes after the error and is not written at all.
  EXPECT_EQ(reply.status, Status::SYNC_LOCAL_STORE_ERROR);
  ASSERT_EQ(reply.items.size(), 1u);
  EXPECT_EQ(reply.items[0]->stable_id(), 31);
  torvy::ds::Item missing;
  EXPECT_EQ(sqlite_->GetItemByStableId(32, &missing), Status::UNAVAILABLE_RESOURCE);
  // The type change is also reported through metrics as an assertion. The check allows more than
  // one, so it does not depend on how often it is reported.
  EXPECT_GE(metrics_.assertions, 1);
}

// The planted failure hits the next write alone, so item 41 would have been written if the batch
// had gone on. That it has no status shows that the batch stopped.
TEST_F(PersistTest, FailedWriteStopsTheBatch) {
  ASSERT_TRUE(Open());
  counting_->FailNext("PersistItem", Status::SQLITE_LOCAL_STORE_ERROR);
  PersistReply reply =
      Persist({MakeItem(40, "a", {root_stable_id_}), MakeItem(41, "b", {root_stable_id_})});
  EXPECT_EQ(reply.status, Status::SQLITE_LOCAL_STORE_ERROR);
  // The failed item does get its status entry, and the list ends there: one entry for two items.
  // Callers must not index the statuses by the size of their input.
  ASSERT_EQ(reply.statuses.size(), 1u);
  EXPECT_EQ(reply.statuses[0], Status::SQLITE_LOCAL_STORE_ERROR);
}

TEST_F(PersistTest, DiskWriteFailureIsReportedAsAStatus) {
  // Created before the store is opened, because SQLite ties a connection to its file system layer
  // at opening time.
  FaultInjectingVfs vfs;
  ASSERT_TRUE(Open());
  // Aims at the write-ahead log, the file that a commit writes first in that mode. Being sticky,
  // the fault also meets any later attempt until it is cleared.
  vfs.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_IOERR, /*sticky=*/true, "-wal");
  PersistReply reply = Persist({MakeItem(42, "a", {root_stable_id_})});
  vfs.Clear();
  EXPECT_TRUE(reply.called);
  // Accepts any failure code: the rule under test is that the callback comes with a status other
  // than success.
  EXPECT_NE(reply.status, Status::SUCCESS);
  // Closes the store here and not in the fixture's teardown, since vfs is local to this body and
  // is destroyed before teardown runs. The fault was cleared above so that closing can write
  // again.
  CloseStore();
}

// The request to assign titles has no effect in the kIos group: two siblings of the same name are
// both stored, neither gets a local title and the database is not asked about any.
TEST_F(PersistTest, OutsideFsNoTitleIsReadOrAssigned) {
  ASSERT_TRUE(Open(kIos));
  PersistItemsOptions assign;
  assign.assign_local_titles = true;
  ASSERT_EQ(Persist({MakeItem(50, "same", {root_stable_id_}), MakeItem(51, "same", {root_stable_id_})},
                    assign)
                .status,
            Status::SUCCESS);
  EXPECT_FALSE(HasLocalTitle(Stored(50)));
  EXPECT_EQ(counting_->calls("CheckLocalFileNameExists"), 0);
}

// Titles that differ in case alone collide, so all three items compete for the same name. Each
// keeps its own spelling and takes the next free number.
TEST_F(PersistTest, NumberingPlatformGivesTheSecondSiblingSuffixOneFromTheCache) {
  NumberingPlatform platform;
  ASSERT_TRUE(Open(kFs, &platform));
  PersistItemsOptions assign;
  assign.assign_local_titles = true;
  PersistReply reply = Persist({MakeItem(60, "Doc", {root_stable_id_}),
                                MakeItem(61, "doc", {root_stable_id_}),
                                MakeItem(62, "Doc", {root_stable_id_})},
                               assign);
  ASSERT_EQ(reply.status, Status::SUCCESS);
  EXPECT_EQ(GetLocalTitle(Stored(60)), "Doc");
  EXPECT_EQ(GetLocalTitle(Stored(61)), "doc (1)");
  EXPECT_EQ(GetLocalTitle(Stored(62)), "Doc (2)");
  // The natural titles of the later siblings were answered by the cache, and the third
  // started at the suffix the second had reached: one store query per numbered title.
  EXPECT_EQ(counting_->calls("CheckLocalFileNameExists"), 3);
}

// With this platform a taken title cannot be numbered. The search for a free one must therefore
// end with FILE_EXISTS instead of asking again without end.
TEST_F(PersistTest, JavaBackedPlatformEndsATakenTitleWithFileExistsInsteadOfHanging) {
  JavaLikePlatform platform;
  ASSERT_TRUE(Open(kFs, &platform));
  PersistItemsOptions assign;
  assign.assign_local_titles = true;
  PersistReply reply = Persist({MakeItem(70, "x", {root_stable_id_}),
                                MakeItem(71, "x", {root_stable_id_}),
                                MakeItem(72, "y", {root_stable_id_})},
                               assign);
  ASSERT_EQ(reply.status, Status::SUCCESS);
  // The refusal concerns item 71 alone. The batch goes on to item 72 and reports success as a
  // whole, so a caller has to read the single statuses to notice it.
  EXPECT_EQ(reply.statuses, std::vector<Status>({Status::SUCCESS, Status::FILE_EXISTS,
                                                 Status::SUCCESS}));
  torvy::ds::Item refused;
  // A refused item is not stored under any title.
  EXPECT_EQ(sqlite_->GetItemByStableId(71, &refused), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(GetLocalTitle(Stored(72)), "y");
}

TEST_F(PersistTest, CheckingTitlesRefusesInvalidAndDuplicateOnes) {
  // Refuses exactly one title and otherwise behaves like the numbering platform, so an
  // INVALID_LOCAL_TITLE below can come from this check alone.
  class Picky : public NumberingPlatform {
   public:
    bool IsValidLocalTitle(const std::string& title) override { return title != "bad"; }
  } platform;
  ASSERT_TRUE(Open(kFs, &platform));
  ASSERT_EQ(Persist({WithLocalTitle(MakeItem(80, "taken", {root_stable_id_}))}).status,
            Status::SUCCESS);
  // These items bring their local titles with them and no assignment is asked for, so the titles
  // are checked as given: a clash is refused, where assignment would have numbered it. \"TAKEN\"
  // clashes with the stored \"taken\" despite its case.
  PersistReply reply = Persist({WithLocalTitle(MakeItem(81, "bad", {root_stable_id_})),
                                WithLocalTitle(MakeItem(82, "TAKEN", {root_stable_id_})),
                                WithLocalTitle(MakeItem(83, "free", {root_stable_id_}))});
  ASSERT_EQ(reply.status, Status::SUCCESS);
  EXPECT_EQ(reply.statuses, std::vector<Status>({Status::INVALID_LOCAL_TITLE, Status::FILE_EXISTS,
                                                 Status::SUCCESS}));
  PersistItemsOptions allow;
  // With duplicates allowed the same clash passes, and item 84 is stored beside item 80 under an
  // equal title.
  allow.allow_duplicate_titles = true;
  EXPECT_EQ(Persist({WithLocalTitle(MakeItem(84, "taken", {root_stable_id_}))}, allow).statuses,
            std::vector<Status>({Status::SUCCESS}));
}

TEST_F(PersistTest, PreloadedTitlesAreLookedUpInNormalisedForm) {
  NumberingPlatform platform;
  ASSERT_TRUE(Open(kFs, &platform));
  ASSERT_EQ(Persist({WithLocalTitle(MakeItem(90, "Report", {root_stable_id_}))}).status,
            Status::SUCCESS);
  // Preloading is normally held back by the fixture's store; it has to be allowed here, and the
  // batch must be large enough as well.
  sync_->set_preload_inhibited(false);
  // Storing item 90 may already have asked the database about its title, so later counts are taken
  // relative to this one.
  const int checks_before = counting_->calls("CheckLocalFileNameExists");
  std::vector<torvy::ds::Item> batch;
  // These 1000 items bring the batch to the size at which titles are preloaded. Their names are
  // all different and clash with nothing stored, so the loaded titles settle them without a query.
  for (int i = 0; i < 1000; ++i) {
    batch.push_back(MakeItem(1000 + i, "file" + std::to_string(i), {root_stable_id_}));
  }
  // Differs from the stored \"Report\" in case. If the preloaded titles were compared as written,
  // this one would look free and be stored as a duplicate.
  batch.push_back(MakeItem(5000, "report", {root_stable_id_}));
  PersistItemsOptions assign;
  assign.assign_local_titles = true;
  ASSERT_EQ(Persist(batch, assign).status, Status::SUCCESS);
  EXPECT_EQ(counting_->calls("GetAllLocalTitlesByParent"), 1);
  // The complete cache answers every check of a title it does not hold; the one it holds
  // ("Report", in another case) is confirmed by the store.
  EXPECT_EQ(counting_->calls("CheckLocalFileNameExists"), checks_before + 1);
  // The one query confirmed that \"report\" is taken. \"report (1)\" was not among the loaded
  // titles, so it could be taken without asking.
  EXPECT_EQ(GetLocalTitle(Stored(5000)), "report (1)");
}

// The preload holds every stored title, but only a live sibling's title is taken: an item
// keeps its own title, and a trashed or tombstoned sibling's title is free, as without
// the preload.
TEST_F(PersistTest, PreloadedTitlesOfTheItemItselfAndOfDeadSiblingsAreFree) {
  NumberingPlatform platform;
  ASSERT_TRUE(Open(kFs, &platform));
  // Three kinds of owner for a stored title: a trashed item, a tombstone and, further down, live
  // items. Just the live ones may block a newcomer.
  torvy::ds::Item trashed = WithLocalTitle(MakeItem(91, "Draft", {root_stable_id_}));
  trashed.set_trashed(true);
  torvy::ds::Item tombstone = WithLocalTitle(MakeItem(92, "Old", {root_stable_id_}));
  tombstone.set_is_tombstone(true);
  ASSERT_EQ(Persist({WithLocalTitle(MakeItem(90, "Report", {root_stable_id_})), trashed,
                     tombstone, WithLocalTitle(MakeItem(93, "Live", {root_stable_id_}))})
                .status,
            Status::SUCCESS);
  // Runs the same batch without and with the preload and expects the same titles both times. The
  // preload may save queries, but it may not change a result.
  for (const bool preload : {false, true}) {
    SCOPED_TRACE(preload ? "preloaded" : "not preloaded");
    sync_->set_preload_inhibited(!preload);
    // The counter runs on over both rounds, so each round compares against its own start.
    const int preloads = counting_->calls("GetAllLocalTitlesByParent");
    // Separate id ranges keep the second round's items new. With one range they would be updates
    // of the first round's items and would meet their own titles.
    const int64_t base = preload ? 20000 : 10000;
    std::vector<torvy::ds::Item> batch;
    // Both rounds pass the thousand-item mark, so the inhibit flag alone decides whether the
    // titles are preloaded.
    for (int i = 0; i < 1000; ++i) {
      batch.push_back(MakeItem(base + i, "file" + std::to_string(base + i), {root_stable_id_}));
    }
    // Item 90 is stored under this very title, so the preload lists it. Being its own owner, the
    // item must keep \"Report\" and not become \"Report (1)\".
    torvy::ds::Item itself = MakeItem(90, "Report", {root_stable_id_});
    itself.set_description(preload ? "second" : "first");
    batch.push_back(itself);
    batch.push_back(MakeItem(base + 1001, "Draft", {root_stable_id_}));
    batch.push_back(MakeItem(base + 1002, "Old", {root_stable_id_}));
    batch.push_back(MakeItem(base + 1003, "Live", {root_stable_id_}));
    PersistItemsOptions assign;
    assign.assign_local_titles = true;
    ASSERT_EQ(Persist(batch, assign).status, Status::SUCCESS);
    EXPECT_EQ(counting_->calls("GetAllLocalTitlesByParent") - preloads, preload ? 1 : 0);
    EXPECT_EQ(GetLocalTitle(Stored(90)), "Report");
    EXPECT_EQ(GetLocalTitle(Stored(base + 1001)), "Draft");
    EXPECT_EQ(GetLocalTitle(Stored(base + 1002)), "Old");
    // Item 93 is live and holds \"Live\", so this one is numbered, while the titles of the trashed
    // item and the tombstone were free to take.
    EXPECT_EQ(GetLocalTitle(Stored(base + 1003)), "Live (1)");
    // The next round's items of the same titles are siblings of these: trash them.
    for (int64_t id : {base + 1001, base + 1002, base + 1003}) {
      // Left live, the first round's \"Draft\" would turn the second round's into \"Draft (1)\",
      // and \"Live (1)\" into \"Live (2)\". Trashing them frees the titles for the next pass.
      torvy::ds::Item done = Stored(id);
      done.set_trashed(true);
      ASSERT_EQ(Persist({done}).status, Status::SUCCESS);
    }
  }
}

TEST_F(PersistTest, PreloadNeedsAThousandItemsAndTheFlagReadAtTheCall) {
  NumberingPlatform platform;
  // The store work waits here until it is run by hand. That opens a gap between the call and the
  // work in which the test can flip the flag.
  ManualExecutor store_thread;
  ASSERT_TRUE(Open(kFs, &platform));
  ThreadedTestStore threaded(counting_.get(), &store_thread, &executor_);
  // The new store works on the same database through the threaded wrapper, which also counts calls
  // made from the wrong thread. It has to be initialised again like any new store.
  sync_ = std::make_unique<SyncLocalStore>(&platform, &executor_, &threaded, nullptr, nullptr,
                                           &metrics_);
  sync_->Initialize(options_, nullptr);
  PersistItemsOptions assign;
  assign.assign_local_titles = true;
  // Ids and titles both follow from the first id, so batches that start at 10000, 20000 and 30000
  // share neither.
  auto batch_of = [&](int count, int64_t first) {
    std::vector<torvy::ds::Item> batch;
    for (int i = 0; i < count; ++i) {
      batch.push_back(MakeItem(first + i, "f" + std::to_string(first + i), {root_stable_id_}));
    }
    return batch;
  };
  auto run = [&] {
    // Work finished on one executor can post to the other, so a single pass over both may leave
    // something waiting. The loop ends when neither has anything pending.
    while (store_thread.pending_count() + executor_.pending_count() > 0) {
      store_thread.RunUntilIdle();
      executor_.RunUntilIdle();
    }
  };
  sync_->set_preload_inhibited(false);
  // One item short of the limit: 999 items are not preloaded even though the flag allows it.
  sync_->PersistItems(batch_of(999, 10000), assign, VASKO_TRACE_SITE("Test"),
                      [](Status status, std::vector<Status>, std::vector<OwnedItem>) {
                        EXPECT_EQ(status, Status::SUCCESS);
                      });
  run();
  EXPECT_EQ(counting_->calls("GetAllLocalTitlesByParent"), 0);
  // Inhibited at the call: flipping the flag before the work runs changes nothing.
  sync_->set_preload_inhibited(true);
  // Large enough, but inhibited at the moment of the call. Allowing it on the next line, before
  // the work has run, comes too late and the count stays at 0.
  sync_->PersistItems(batch_of(1000, 20000), assign, VASKO_TRACE_SITE("Test"),
                      [](Status, std::vector<Status>, std::vector<OwnedItem>) {});
  sync_->set_preload_inhibited(false);
  run();
  EXPECT_EQ(counting_->calls("GetAllLocalTitlesByParent"), 0);
  // The reverse case: allowed at the call and inhibited before the work runs. The preload still
  // happens, so the value is taken along with the call and not read by the worker.
  sync_->PersistItems(batch_of(1000, 30000), assign, VASKO_TRACE_SITE("Test"),
                      [](Status, std::vector<Status>, std::vector<OwnedItem>) {});
  sync_->set_preload_inhibited(true);
  run();
  EXPECT_EQ(counting_->calls("GetAllLocalTitlesByParent"), 1);
  // No database call of the three batches came from outside the store thread.
  EXPECT_EQ(threaded.off_thread_calls(), 0);
}

TEST_F(PersistTest, TeamTorvyRootAvoidsAnotherRootsTitleButNotItsOwn) {
  NumberingPlatform platform;
  ASSERT_TRUE(Open(kFs, &platform));
  // Builds a folder that is its own team torvy root: its id equals its team torvy id, and both
  // stable ids are the same. It is given no parent, so its title is compared with those of other
  // roots.
  auto root = [](int64_t stable_id, const std::string& title) {
    torvy::ds::Item item;
    item.set_id("tt-" + std::to_string(stable_id));
    item.set_team_torvy_id(item.id());
    item.set_stable_id(stable_id);
    item.set_team_torvy_stable_id(stable_id);
    item.set_title(title);
    item.set_mime_type("application/vnd.zarnex-apps.folder");
    return item;
  };
  PersistItemsOptions assign;
  assign.assign_local_titles = true;
  // Three separate batches, so each title is checked against what is stored and not against a
  // batch mate. The third writes root 300 again, which must find \"Team\" to be its own and keep
  // it.
  ASSERT_EQ(Persist({root(300, "Team")}, assign).status, Status::SUCCESS);
  ASSERT_EQ(Persist({root(301, "Team")}, assign).status, Status::SUCCESS);
  ASSERT_EQ(Persist({root(300, "Team")}, assign).status, Status::SUCCESS);
  EXPECT_EQ(GetLocalTitle(Stored(300)), "Team");
  EXPECT_EQ(GetLocalTitle(Stored(301)), "Team (1)");
}

// The trashed item comes first in the batch and gets the plain title. If that title counted as
// taken, item 111 would end up as \"t (1)\".
TEST_F(PersistTest, TrashedItemGetsATitleButDoesNotTakeIt) {
  NumberingPlatform platform;
  ASSERT_TRUE(Open(kFs, &platform));
  torvy::ds::Item trashed = MakeItem(110, "t", {root_stable_id_});
  trashed.set_trashed(true);
  PersistItemsOptions assign;
  assign.assign_local_titles = true;
  ASSERT_EQ(Persist({trashed, MakeItem(111, "t", {root_stable_id_})}, assign).status,
            Status::SUCCESS);
  EXPECT_EQ(GetLocalTitle(Stored(110)), "t");
  EXPECT_EQ(GetLocalTitle(Stored(111)), "t");
}

// Writes twelve random batches and then asks the database for the one rule that must hold whatever
// the order: two live items in the same folder never share a title, ignoring case.
TEST_F(PersistTest, TitleOracleRandomBatchesEndWithUniqueLiveSiblingTitles) {
  NumberingPlatform platform;
  ASSERT_TRUE(Open(kFs, &platform));
  // The generator's output for a given seed is fixed by the C++ standard, and the draws use plain
  // remainders instead of library distributions, whose results may differ between implementations.
  // A failing round can therefore be repeated.
  std::mt19937 random(14);
  // A short list makes clashes frequent. It holds pairs that differ in case, and \"a (1)\", a
  // natural title equal to what numbering an \"a\" would produce.
  const std::vector<std::string> titles = {"a", "A", "b", "a (1)", "B", "c"};
  const std::vector<int64_t> folders = {200, 201, 202};
  PersistItemsOptions assign;
  assign.assign_local_titles = true;
  std::vector<torvy::ds::Item> parents;
  for (int64_t folder : folders) parents.push_back(MakeItem(folder, "dir" + std::to_string(folder),
                                                            {root_stable_id_}, true));
  // The folders are stored in a batch of their own, so the parents exist before any child names
  // them.
  ASSERT_EQ(Persist(parents, assign).status, Status::SUCCESS);
  // Stands one past the highest id handed out. At 1005, for example, a redraw picks from 1000 to
  // 1004; while it is still 1000 nothing can be redrawn, and the test for that also avoids a
  // remainder by zero.
  int64_t next_id = 1000;
  for (int round = 0; round < 12; ++round) {
    std::vector<torvy::ds::Item> batch;
    const int size = 1 + static_cast<int>(random() % 25);
    for (int i = 0; i < size; ++i) {
      // Mostly new items, sometimes a renamed or moved earlier one.
      int64_t id = (next_id > 1000 && random() % 4 == 0) ? 1000 + random() % (next_id - 1000)
                                                          : next_id++;
      std::vector<int64_t> item_parents = {folders[random() % folders.size()]};
      // About one item in five gets a second parent, so its title has to be free in both folders.
      // The draw can hit the same folder twice, so the list is sorted and cleared of repeats
      // before use.
      if (random() % 5 == 0) item_parents.push_back(folders[random() % folders.size()]);
      std::sort(item_parents.begin(), item_parents.end());
      item_parents.erase(std::unique(item_parents.begin(), item_parents.end()), item_parents.end());
      torvy::ds::Item item = MakeItem(id, titles[random() % titles.size()], item_parents);
      // About one in ten is trashed. Such items take no title, and a later redraw can bring one
      // back to life among siblings that have used its title since.
      item.set_trashed(random() % 10 == 0);
      batch.push_back(item);
    }
    PersistReply reply = Persist(batch, assign);
    ASSERT_EQ(reply.status, Status::SUCCESS) << "round " << round;
  }
  // Shuts the store down first, so the raw connection reads a finished database file.
  sqlite_->Shutdown();
  RawDb raw(dir_.File("db"));
  // Lists each parent and lower-cased title shared by more than one live item. An item with two
  // parents is counted in both. An empty result means the rule holds throughout.
  EXPECT_EQ(raw.Rows("SELECT p.parent_stable_id, lower(i.local_title), COUNT(*) FROM items i "
                     "JOIN stable_parents p ON p.item_stable_id = i.stable_id "
                     "WHERE i.trashed = 0 AND i.is_tombstone = 0 "
                     "GROUP BY p.parent_stable_id, lower(i.local_title) HAVING COUNT(*) > 1"),
            std::vector<std::string>());
  EXPECT_GT(raw.Int("SELECT COUNT(*) FROM items WHERE local_title LIKE '% (%)'"), 0);
  sqlite_.reset();
}

TEST_F(PersistTest, NotificationsOfPersistedItems) {
  ASSERT_TRUE(Open());
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  std::unique_ptr<SyncLocalStore::Transaction> handle;
  sync_->BeginTransaction(&batch, [&](Status, std::unique_ptr<SyncLocalStore::Transaction> h) {
    handle = std::move(h);
  });
  // Written inside the transaction but without notify, so it is not announced. It provides the
  // previous state for the update below.
  ASSERT_EQ(Persist({MakeItem(120, "old", {root_stable_id_})}).status, Status::SUCCESS);
  // Loads the folder map before the persist under test, so that there is a map for the new folder
  // to be entered into.
  sync_->GetFolderParentMap([](Status, std::shared_ptr<FolderParentMap>) {});
  executor_.RunUntilIdle();
  PersistItemsOptions notify;
  notify.notify = true;
  torvy::ds::Item tomb = MakeItem(122, "tomb", {root_stable_id_});
  tomb.set_is_tombstone(true);
  torvy::ds::Item older = MakeItem(120, "older", {root_stable_id_});
  ASSERT_EQ(Persist({MakeItem(120, "new", {root_stable_id_}), MakeItem(121, "dir", {120}, true),
                     tomb},
                    notify)
                .status,
            Status::SUCCESS);
  // Three items were written and two are announced: the tombstone is stored without a
  // notification.
  ASSERT_EQ(batch.changes().size(), 2u);
  const torvy::ds::ItemChange& updated = *batch.changes()[0];
  EXPECT_EQ(updated.stable_id(), 120);
  EXPECT_EQ(updated.item().title(), "new");
  EXPECT_EQ(updated.previous_item().title(), "old");
  EXPECT_TRUE(updated.tracked());
  // The change carries the trace site of the call that caused it, here the one inside the
  // fixture's Persist.
  EXPECT_NE(updated.source_location().find(":Persist"), std::string::npos);
  EXPECT_FALSE(batch.changes()[1]->has_previous_item());
  EXPECT_EQ(batch.changes()[1]->stable_id(), 121);

  std::shared_ptr<FolderParentMap> map;
  // The executor is not run before the check, so a map that is already loaded must be handed out
  // within the call itself.
  sync_->GetFolderParentMap([&](Status, std::shared_ptr<FolderParentMap> m) { map = m; });
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->at(121), std::vector<int64_t>({120}));
  EXPECT_EQ(map->count(120), 0u);  // a file never enters the map
  // With this option the move of folder 121 to the root is stored and announced, but the map keeps
  // the old parent 120. A caller that uses it has to bring the map up to date by other means.
  PersistItemsOptions skip = notify;
  skip.skip_folder_parent_map = true;
  ASSERT_EQ(Persist({MakeItem(121, "dir", {root_stable_id_}, true)}, skip).status, Status::SUCCESS);
  EXPECT_EQ(map->at(121), std::vector<int64_t>({120}));
  EXPECT_EQ(batch.changes().size(), 3u);

  // Commit is what sends the collected changes to the delegate, in one response.
  RunTask([&](ExecutionContext* context) { EXPECT_EQ(handle->Commit(context), Status::SUCCESS); });
  ASSERT_EQ(delegate.responses.size(), 1u);
  // Two changes of item 121 fold into one.
  EXPECT_EQ(delegate.responses[0].changes_size(), 2);
}

// A caller without use for the written items gets nulls in their places, and the change
// notifications take the written items instead of copies: the same changes, statuses and
// folder map as when the items come back. The batch holds an updated file, a new folder, a
// tombstone (not announced) and a title refused (FILE_EXISTS, not announced).
TEST_F(PersistTest, NotificationsAreTheSameWhenTheItemsDoNotComeBack) {
  NumberingPlatform platform;
  ASSERT_TRUE(Open(kFs, &platform));
  // Gives the batch something to update, item 170, and something to clash with, the title held by
  // item 173.
  ASSERT_EQ(Persist({WithLocalTitle(MakeItem(170, "old", {root_stable_id_})),
                     WithLocalTitle(MakeItem(173, "taken", {root_stable_id_}))})
                .status,
            Status::SUCCESS);
  // Holds what a caller can observe from one run. The changes are kept in serialised form, so
  // comparing two runs covers every field and not just a chosen few.
  struct Outcome {
    PersistReply reply;
    std::vector<std::string> changes;
    std::vector<int64_t> folder_parents;
  };
  // Each run works in its own transaction and rolls it back at the end, so the second starts from
  // the same stored items as the first.
  const auto run = [&](bool return_items) {
    Outcome outcome;
    // No delegate is needed, since the changes are read from the batch itself and the transaction
    // is not committed.
    ItemChangeBatch batch(0, nullptr, false);
    std::unique_ptr<SyncLocalStore::Transaction> handle;
    sync_->BeginTransaction(&batch, [&](Status, std::unique_ptr<SyncLocalStore::Transaction> h) {
      handle = std::move(h);
    });
    executor_.RunUntilIdle();
    std::shared_ptr<FolderParentMap> map;
    // Fetched before the persist, so that the entry of folder 171 read later is one the persist
    // has made.
    sync_->GetFolderParentMap([&](Status, std::shared_ptr<FolderParentMap> m) { map = m; });
    executor_.RunUntilIdle();
    PersistItemsOptions options;
    options.notify = true;
    options.return_items = return_items;
    torvy::ds::Item tomb = WithLocalTitle(MakeItem(172, "tomb", {root_stable_id_}));
    tomb.set_is_tombstone(true);
    outcome.reply = Persist({WithLocalTitle(MakeItem(170, "new", {root_stable_id_})),
                             WithLocalTitle(MakeItem(171, "dir", {170}, true)), tomb,
                             WithLocalTitle(MakeItem(174, "taken", {root_stable_id_}))},
                            options);
    // Copied before the rollback, while the batch still holds the changes of this run.
    for (const auto& change : batch.changes()) {
      outcome.changes.push_back(change->SerializeAsString());
    }
    if (map != nullptr && map->count(171) != 0) outcome.folder_parents = map->at(171);
    RunTask([&](ExecutionContext* context) {
      EXPECT_EQ(handle->Rollback(context), Status::SUCCESS);
    });
    return outcome;
  };
  const Outcome returned = run(true);
  const Outcome kept = run(false);
  ASSERT_EQ(returned.reply.status, Status::SUCCESS);
  EXPECT_EQ(returned.reply.statuses,
            std::vector<Status>({Status::SUCCESS, Status::SUCCESS, Status::SUCCESS,
                                 Status::FILE_EXISTS}));
  ASSERT_EQ(returned.changes.size(), 2u);
  EXPECT_EQ(returned.folder_parents, std::vector<int64_t>({170}));
  ASSERT_EQ(returned.reply.items.size(), 4u);
  // The refused item has a place in the list as well, and it is not null.
  for (const OwnedItem& item : returned.reply.items) EXPECT_NE(item, nullptr);

  EXPECT_EQ(kept.reply.status, returned.reply.status);
  EXPECT_EQ(kept.reply.statuses, returned.reply.statuses);
  EXPECT_EQ(kept.changes, returned.changes);
  EXPECT_EQ(kept.folder_parents, returned.folder_parents);
  // The list keeps its length when items are not wanted, so positions still match the input and a
  // caller must check for null before use.
  ASSERT_EQ(kept.reply.items.size(), 4u);
  for (const OwnedItem& item : kept.reply.items) EXPECT_EQ(item, nullptr);
}

// Asking for a notification with no transaction open leaves no batch to put it in. This is
// reported as one assertion, and the write goes through all the same.
TEST_F(PersistTest, NotifyWithoutATransactionIsReportedAndTheWriteStands) {
  ASSERT_TRUE(Open());
  PersistItemsOptions notify;
  notify.notify = true;
  const int before = metrics_.assertions;
  ASSERT_EQ(Persist({MakeItem(130, "x", {root_stable_id_})}, notify).status, Status::SUCCESS);
  EXPECT_EQ(metrics_.assertions, before + 1);
  EXPECT_EQ(Stored(130).title(), "x");
}

TEST_F(PersistTest, SingleItemFormAndACompletionAfterTheStoreIsGone) {
  ASSERT_TRUE(Open());
  Status status = Status::UNKNOWN_STATUS;
  OwnedItem item;
  // The single-item form answers with one status and one item instead of lists, and passes
  // ownership of the item to the callback.
  sync_->PersistItem(MakeItem(140, "one", {root_stable_id_}), {}, VASKO_TRACE_SITE("Test"),
                     [&](Status s, OwnedItem i) {
                       status = s;
                       item = std::move(i);
                     });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::SUCCESS);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->title(), "one");

  bool called = false;
  // The completion is still waiting when the store is destroyed. Running the executor afterwards
  // must drop it: calling back on behalf of a store that is gone would reach into freed state.
  sync_->PersistItems({MakeItem(141, "late", {root_stable_id_})}, {}, VASKO_TRACE_SITE("Test"),
                      [&](Status, std::vector<Status>, std::vector<OwnedItem>) { called = true; });
  sync_.reset();
  executor_.RunUntilIdle();
  EXPECT_FALSE(called);
}

// File 151 starts in the root, unpinned, and is then persisted with the pinned folder as its
// parent. The change of parent is what makes it take the pin.
TEST_F(PersistTest, PinnedFolderPinsAnItemMovedUnderIt) {
  ASSERT_TRUE(Open());
  torvy::ds::Item folder = MakeItem(150, "pinned", {root_stable_id_}, true);
  auto* pinned = folder.add_property();
  pinned->set_key("pinned");
  pinned->set_bool_value(true);
  ASSERT_EQ(Persist({folder, MakeItem(151, "file", {root_stable_id_})}).status, Status::SUCCESS);
  // Forgets what the setup may have reported, so the list below holds the effect of the move
  // alone.
  pin_changes_.clear();
  ASSERT_EQ(Persist({MakeItem(151, "file", {150})}).status, Status::SUCCESS);
  EXPECT_TRUE(IsPinned(Stored(151)));
  EXPECT_EQ(pin_changes_, (std::vector<std::pair<int64_t, bool>>{{151, true}}));
}

// A pin asked of a trashed folder is not written: neither the folder nor the file below
// it is pinned and no change is told, so the folder never carries a pin its files lack.
TEST_F(PersistTest, APinAskedOfATrashedFolderIsNotWritten) {
  ASSERT_TRUE(Open());
  // The folder is trashed while the file in it is live. Without the refusal, the file would be the
  // one to show a pin that had spread.
  torvy::ds::Item folder = MakeItem(170, "trashed", {root_stable_id_}, true);
  folder.set_trashed(true);
  ASSERT_EQ(Persist({folder, MakeItem(171, "file", {170})}).status, Status::SUCCESS);
  pin_changes_.clear();
  // Starts from the stored item, so the pin is the one thing that differs from what the database
  // holds.
  torvy::ds::Item pinned = Stored(170);
  auto* property = pinned.add_property();
  property->set_key("pinned");
  property->set_bool_value(true);
  ASSERT_EQ(Persist({pinned}).status, Status::SUCCESS);
  EXPECT_FALSE(IsPinned(Stored(170)));
  EXPECT_FALSE(IsPinned(Stored(171)));
  EXPECT_TRUE(pin_changes_.empty());
}

// An item in a pinned folder that leaves the trash takes the pin, though no parent
// changed; one persisted while still trashed, or one staying live, is left alone.
TEST_F(PersistTest, PinnedFolderPinsAnItemRestoredFromTheTrashOnly) {
  // One row per pairing of trashed state before and after. Of the four, only the step from trashed
  // to live is expected to add a pin.
  struct Case {
    const char* name;
    bool trashed_before;
    bool trashed_after;
    bool pinned_after;
  };
  const Case cases[] = {
      {"restored", true, false, true},
      {"still trashed", true, true, false},
      {"trashed now", false, true, false},
      {"live and renamed", false, false, false},
  };
  ASSERT_TRUE(Open());
  torvy::ds::Item folder = MakeItem(160, "pinned", {root_stable_id_}, true);
  auto* pinned = folder.add_property();
  pinned->set_key("pinned");
  pinned->set_bool_value(true);
  ASSERT_EQ(Persist({folder}).status, Status::SUCCESS);
  // Every case gets its own item, 161 to 164, so no pin or trashed state carries over from one row
  // to the next.
  int64_t stable_id = 161;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    torvy::ds::Item item = MakeItem(stable_id, "file", {160});
    item.set_trashed(c.trashed_before);
    // Stored first without a pin (a live one as if written before the folder's pin).
    ASSERT_EQ(Persist({item}).status, Status::SUCCESS);
    torvy::ds::Item stored = Stored(stable_id);
    // A live item stored in the pinned folder takes the pin at once, because its parent is new to
    // it. The pin is removed and the item written again; with parent and trashed state unchanged,
    // this second write does not bring it back.
    if (IsPinned(stored)) {
      RemoveLocalProperty("pinned", &stored);
      ASSERT_EQ(Persist({stored}).status, Status::SUCCESS);
      stored = Stored(stable_id);
    }
    ASSERT_FALSE(IsPinned(stored));
    pin_changes_.clear();
    stored.set_trashed(c.trashed_after);
    // The title changes in all rows, so each case is a real update. In the last row it is the only
    // change, and must not be enough to pin the item.
    stored.set_title("file2");
    ASSERT_EQ(Persist({stored}).status, Status::SUCCESS);
    EXPECT_EQ(IsPinned(Stored(stable_id)), c.pinned_after);
    // The callback has to agree with the stored state: one report when the pin was taken and none
    // otherwise.
    std::vector<std::pair<int64_t, bool>> expected_changes;
    if (c.pinned_after) expected_changes.emplace_back(stable_id, true);
    EXPECT_EQ(pin_changes_, expected_changes);
    ++stable_id;
  }
}

}  // namespace
}  // namespace testing
}  // namespace vasko

namespace vasko {
namespace testing {
namespace {

TEST_F(PersistTest, BadInputGetsAStatusNeverACrash) {
  ASSERT_TRUE(Open());
  torvy::ds::Item no_stable_id = MakeItem(0, "x", {root_stable_id_});
  // Clears the field instead of leaving it at 0, since a field set to 0 and a field not set are
  // different things here.
  no_stable_id.clear_stable_id();
  PersistReply reply = Persist({no_stable_id});
  ASSERT_TRUE(reply.called);
  // The refusal may come as the status of the batch or as the status of the single item; either
  // form is accepted.
  const bool refused = reply.status != Status::SUCCESS ||
                       (reply.statuses.size() == 1 && reply.statuses[0] != Status::SUCCESS);
  EXPECT_TRUE(refused);

  Status deleted = Status::UNKNOWN_STATUS;
  std::vector<MutateItemRequest> requests(1);  // no stable id
  sync_->DeleteItems(requests, true, [&](Status s) { deleted = s; });
  executor_.RunUntilIdle();
  // Any answer will do, as long as there is one: the starting value would remain if the callback
  // were not called.
  EXPECT_NE(deleted, Status::UNKNOWN_STATUS);
}

// The items handed over one by one are written as PersistItems writes them; a null place
// ends the batch with INVALID_ARGUMENT, the items before it written and reported.
TEST_F(PersistTest, OwnedItemsAreWrittenUntilANullPlace) {
  ASSERT_TRUE(Open());
  // The null stands between two good items, which shows that the items before it are kept and the
  // ones after it are not reached.
  std::vector<OwnedItem> items;
  items.push_back(std::make_unique<torvy::ds::Item>(MakeItem(180, "a", {root_stable_id_})));
  items.push_back(nullptr);
  items.push_back(std::make_unique<torvy::ds::Item>(MakeItem(181, "b", {root_stable_id_})));
  const PersistReply reply = PersistOwned(std::move(items));
  ASSERT_TRUE(reply.called);
  EXPECT_EQ(reply.status, Status::INVALID_ARGUMENT);
  // The null place gets no status of its own. One entry for three inputs tells the caller how far
  // the batch came.
  EXPECT_EQ(reply.statuses, std::vector<Status>({Status::SUCCESS}));
  ASSERT_EQ(reply.items.size(), 1u);
  // The returned item already carries the counter that was written, so it matches the stored one
  // without being read again.
  EXPECT_EQ(Counter(*reply.items[0]), 1);
  EXPECT_EQ(Stored(180).title(), "a");
  EXPECT_EQ(Counter(Stored(180)), 1);
  torvy::ds::Item absent;
  EXPECT_EQ(sqlite_->GetItemByStableId(181, &absent), Status::UNAVAILABLE_RESOURCE);
}

// Version 3 loses against the stored 9, yet a change is still announced. It shows the stored item
// on both sides, so a receiver does not learn of the rejected title \"old\".
TEST_F(PersistTest, KeptNewerVersionIsAnnouncedAsTheStoredItem) {
  ASSERT_TRUE(Open());
  RecordingEngineDelegate delegate;
  ItemChangeBatch batch(0, &delegate, false);
  std::unique_ptr<SyncLocalStore::Transaction> handle;
  sync_->BeginTransaction(&batch, [&](Status, std::unique_ptr<SyncLocalStore::Transaction> h) {
    handle = std::move(h);
  });
  torvy::ds::Item stored = MakeItem(160, "new", {root_stable_id_});
  stored.set_version(9);
  ASSERT_EQ(Persist({stored}).status, Status::SUCCESS);
  torvy::ds::Item older = MakeItem(160, "old", {root_stable_id_});
  older.set_version(3);
  PersistItemsOptions notify;
  notify.notify = true;
  ASSERT_EQ(Persist({older}, notify).status, Status::SUCCESS);
  ASSERT_EQ(batch.changes().size(), 1u);
  EXPECT_EQ(batch.changes()[0]->item().title(), "new");
  EXPECT_EQ(batch.changes()[0]->previous_item().title(), "new");
  RunTask([&](ExecutionContext* context) { handle->Rollback(context); });
}

// A stored version carried from a read of the same transaction stands in for reading the
// item again only while nothing has written the item since. Each case plants a carried
// version that the step between the read and the persist (or the batch itself) has made
// stale; using it would write the older version over the newer one.
TEST_F(PersistTest, ACarriedStoredVersionIsTakenOnlyWhileNothingWroteTheItem) {
  // Names what happens between reading the item and persisting it. Each step other than kNothing
  // moves the store past the point at which the read was made.
  enum Between { kNothing, kItemWritten, kOtherItemWritten, kNewTransaction };
  // One scenario with its expected results. More than one entry in versions puts the same item
  // into the batch several times, each with the same carried read.
  struct Case {
    const char* name;
    Between between;
    std::vector<int64_t> versions;  // of the batch's items, each the carried item's
    int64_t stored_version;         // afterwards
    int64_t previous_version;       // of the last change announced
    int reads;                      // of the stored version, by the persist
  };
  // The reads column tells whether the carried version was trusted: 0 means it stood in for the
  // query, 1 means the item was read once more.
  const Case cases[] = {
      {"nothing written since", kNothing, {2}, 2, 1, 0},
      {"the item written since, at a newer version", kItemWritten, {2}, 5, 5, 1},
      {"another item written since", kOtherItemWritten, {2}, 2, 1, 1},
      {"the item twice in the batch", kNothing, {6, 4}, 6, 6, 1},
      {"the read made in an earlier transaction", kNewTransaction, {2}, 5, 5, 1},
  };
  ASSERT_TRUE(Open());
  // Each case uses two new ids, 700 and 701 for the first, 702 and 703 for the next, so cases do
  // not see each other's items.
  int64_t next = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = next++;
    const int64_t other = next++;
    torvy::ds::Item first = MakeItem(id, "first", {root_stable_id_});
    first.set_version(1);
    ASSERT_EQ(Persist({first, MakeItem(other, "other", {root_stable_id_})}).status,
              Status::SUCCESS);
    ItemChangeBatch batch(0, nullptr, false);
    std::unique_ptr<SyncLocalStore::Transaction> handle;
    // A function because one case needs it twice, to start a second transaction after committing
    // the first. The ASSERT in it leaves this function and not the test.
    const auto begin = [&] {
      sync_->BeginTransaction(&batch, [&](Status, std::unique_ptr<SyncLocalStore::Transaction> h) {
        handle = std::move(h);
      });
      executor_.RunUntilIdle();
      ASSERT_NE(handle, nullptr);
    };
    begin();
    torvy::ds::Item read;
    ASSERT_EQ(sqlite_->GetItemByStableId(id, &read), Status::SUCCESS);
    // Taken right after the read with no write in between, so it names the state of the store that
    // the read belongs to. A later mark would vouch for a copy it does not fit.
    const StoreWriteMark mark = sqlite_->CurrentWriteMark();
    ASSERT_FALSE(mark.empty());

    torvy::ds::Item newer = MakeItem(id, "newer", {root_stable_id_});
    newer.set_version(5);
    // The store now holds version 5 while the carried copy says 1. Trusting that copy would let
    // the batch's version 2 pass as newer and overwrite version 5.
    if (c.between == kItemWritten) {
      ASSERT_EQ(Persist({newer}).status, Status::SUCCESS);
    }
    // The carried copy is still correct here, but the mark has moved on. The price is one needless
    // read; the result is the same as in the first case.
    if (c.between == kOtherItemWritten) {
      ASSERT_EQ(Persist({MakeItem(other, "renamed", {root_stable_id_})}).status,
                Status::SUCCESS);
    }
    if (c.between == kNewTransaction) {
      RunTask([&](ExecutionContext* context) { handle->Commit(context); });
      // Emptied before the next begin, so the null check there speaks for the new handle and not
      // for the old one.
      handle.reset();
      ASSERT_EQ(Persist({newer}).status, Status::SUCCESS);
      begin();
    }

    std::vector<OwnedItem> items;
    std::vector<CarriedRead> reads;
    // For versions 6 and 4 the first item may use the carried read. Its own write then makes the
    // second read stale, so the item is read again, found at 6, and version 4 is dropped. That
    // accounts for one read and a previous version of 6.
    for (int64_t version : c.versions) {
      items.push_back(std::make_unique<torvy::ds::Item>(read));
      items.back()->set_version(version);
      items.back()->set_title("carried");
      // Reads are matched to items by position, so both lists have to grow together.
      reads.push_back({std::make_unique<torvy::ds::Item>(read), mark});
    }
    PersistItemsOptions notify;
    notify.notify = true;
    const int reads_before = counting_->calls("GetItemByStableId");
    PersistReply reply;
    sync_->PersistOwnedItemsCarryingReads(std::move(items), std::move(reads), notify,
                                          VASKO_TRACE_SITE("Carried"), RecordInto(&reply));
    executor_.RunUntilIdle();
    ASSERT_EQ(reply.status, Status::SUCCESS);
    // Compared before Stored is called below, so that the test's own lookup cannot add to the
    // count.
    EXPECT_EQ(counting_->calls("GetItemByStableId") - reads_before, c.reads);
    EXPECT_EQ(Stored(id).version(), c.stored_version);
    // The change announces the version the batch found stored.
    ASSERT_FALSE(batch.changes().empty());
    const torvy::ds::ItemChange& change = *batch.changes().back();
    EXPECT_EQ(change.previous_item().version(), c.previous_version);
    // Ends the transaction, so that the next case can begin one of its own.
    RunTask([&](ExecutionContext* context) { handle->Commit(context); });
  }
}

// The batch that carries reads also carries its first answer that `deleted_items` is empty,
// and skips each item's look for a record while only its own writes have happened. A record
// stored when the batch starts must still refuse an older item: the planted answer "empty"
// would bring the deleted item back.
TEST_F(PersistTest, ACarryingBatchStillMeetsTheRecordOfADeletedItem) {
  ASSERT_TRUE(Open());
  torvy::ds::Item deleted = MakeItem(750, "deleted", {root_stable_id_});
  // Version 7 is the one that gets deleted. The same item is offered again further down at version
  // 3.
  deleted.set_version(7);
  ASSERT_EQ(Persist({deleted, MakeItem(751, "kept", {root_stable_id_})}).status,
            Status::SUCCESS);
  ItemChangeBatch batch(0, nullptr, false);
  std::unique_ptr<SyncLocalStore::Transaction> handle;
  sync_->BeginTransaction(&batch, [&](Status, std::unique_ptr<SyncLocalStore::Transaction> h) {
    handle = std::move(h);
  });
  executor_.RunUntilIdle();
  ASSERT_NE(handle, nullptr);
  // Deletes within the open transaction and without a tombstone, so item 750 is gone from the
  // items, and what is left to stop its return is the record of the deletion.
  std::vector<std::unique_ptr<MutateItemRequest>> requests;
  requests.push_back(std::make_unique<MutateItemRequest>());
  requests.back()->set_stable_id(750);
  Status removed = Status::UNKNOWN_STATUS;
  sync_->DeleteItems(std::move(requests), false, [&](Status s) { removed = s; });
  executor_.RunUntilIdle();
  ASSERT_EQ(removed, Status::SUCCESS);

  torvy::ds::Item kept;
  // Read after the delete, so the mark taken with it is still current and the batch has a carried
  // read it can use.
  ASSERT_EQ(sqlite_->GetItemByStableId(751, &kept), Status::SUCCESS);
  std::vector<CarriedRead> reads;
  reads.push_back({std::make_unique<torvy::ds::Item>(kept), sqlite_->CurrentWriteMark()});
  // Item 750 has no stored version to carry. The empty place keeps the two lists aligned, so that
  // the read of 751 is not taken for another item.
  reads.push_back({nullptr, StoreWriteMark()});
  std::vector<OwnedItem> items;
  items.push_back(std::make_unique<torvy::ds::Item>(kept));
  items.back()->set_title("renamed");
  items.push_back(std::make_unique<torvy::ds::Item>(deleted));
  items.back()->set_version(3);
  PersistReply reply;
  sync_->PersistOwnedItemsCarryingReads(std::move(items), std::move(reads), {},
                                        VASKO_TRACE_SITE("Carried"), RecordInto(&reply));
  executor_.RunUntilIdle();
  // The batch as a whole succeeds. The refusal shows in the status of the second item alone, and
  // the rename ahead of it stands.
  ASSERT_EQ(reply.status, Status::SUCCESS);
  ASSERT_EQ(reply.statuses.size(), 2u);
  EXPECT_EQ(reply.statuses[0], Status::SUCCESS);
  EXPECT_EQ(reply.statuses[1], Status::DELETED_RESOURCE);
  EXPECT_EQ(Stored(751).title(), "renamed");
  torvy::ds::Item absent;
  // The older copy has not come back: the item is still absent, which a status alone would not
  // prove.
  EXPECT_EQ(sqlite_->GetItemByStableId(750, &absent), Status::UNAVAILABLE_RESOURCE);
  RunTask([&](ExecutionContext* context) { handle->Commit(context); });
}

}  // namespace
}  // namespace testing
}  // namespace vasko

/*
 * Sweeps a store through simulated file faults and checks that no transaction is left half done.
 * SweepWorkload prepares one set of starting files, counts the file calls of a fault-free run,
 * then repeats the run with a fault planned at each chosen call. RunWithFault works on a fresh
 * copy of those files, records what the store reported for each transaction, then starts the store
 * again twice without faults. A workload supplies the transactions and an Inspect method that
 * rebuilds the expected data and tallies what it finds. The reported outcome and the tallied
 * presence are then compared, and mismatches are collected as problem texts.
 */
#include "filesync/store/tests/store_fault_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/tests/migration_fixtures.h"
#include "filesync/store/tests/store_test_util.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"

namespace vasko {
namespace testing {
namespace {

using torvy::ds::Item;
using torvy::ds::LocalOnlyProperty;
using Op = FaultInjectingVfs::Operation;

// PrepareStore gives the root folder this cloud id. Workloads pass it next to the root's stable
// id, so an item's two parent lists name the same folder.
constexpr const char kRootCloudId[] = "sweep-root";
// Differs from the operation ids that the queue workload writes (1 and 10 to 13), so finding it in
// the queue proves that the following write itself arrived.
constexpr int64_t kFollowingWriteOperationId = 999999;
// Above every stable id that a workload writes.
constexpr int64_t kFixtureLocalCounter = 10000;

// --- Store calls as plain results ----------------------------------------------------------

int64_t BeginTransaction(SqliteStoreImpl* store) {
  // Zero stands for "no transaction": it is returned when the begin fails and also when the
  // callback has not run by the time the call returns. InTransaction tests for it.
  int64_t id = 0;
  store->BeginTransaction([&](Status status, int64_t transaction_id) {
    id = status == Status::SUCCESS ? transaction_id : 0;
  });
  return id;
}

// The callback writes to a local variable, so this relies on the store answering before the call
// returns. Without an answer the result stays UNKNOWN_STATUS, which callers treat as a failure.
Status CommitTransaction(SqliteStoreImpl* store, int64_t id) {
  Status result = Status::UNKNOWN_STATUS;
  store->CommitTransaction(id, [&](Status status) { result = status; });
  return result;
}

// The rollback's own status is dropped: InTransaction reports failure in any case, and the
// inspections afterwards show what is really in the file.
void RollbackTransaction(SqliteStoreImpl* store, int64_t id) {
  store->RollbackTransaction(id, [](Status) {});
}

// Runs `body` in one store transaction: committed only when the begin, every write of the body
// and the commit succeeded; a failed write rolls back, as the store's callers do.
template <typename Body>
Reported InTransaction(SqliteStoreImpl* store, Body body) {
  // A failed begin leaves nothing to roll back, so the body is not run. After a failed commit no
  // rollback is issued either; the outcome is then open, and CheckTransactions accepts the data as
  // wholly there or wholly missing.
  int64_t id = BeginTransaction(store);
  if (id == 0) return Reported::kFailed;
  if (!body()) {
    RollbackTransaction(store, id);
    return Reported::kFailed;
  }
  return CommitTransaction(store, id) == Status::SUCCESS ? Reported::kCommitted
                                                         : Reported::kFailed;
}

// Turns a store method that answers through a status callback into a plain return value. `call`
// receives the callback and must hand it to exactly one store method; as in CommitTransaction, an
// answer that does not come counts as a failure.
template <typename Call>
Status CallbackStatus(Call call) {
  Status result = Status::UNKNOWN_STATUS;
  call([&](Status status) { result = status; });
  return result;
}

LocalOnlyProperty StringProperty(const std::string& key, const std::string& value) {
  LocalOnlyProperty property;
  property.set_key(key);
  property.set_string_value(value);
  return property;
}

// A payload large enough that an item's row spans several pages, so that a transaction's
// writes reach many pages of the file and the log.
std::string Payload(int64_t seed, size_t size) {
  // Inspections call this again with the same seed and size instead of keeping the written bytes,
  // so equal arguments have to give equal text.
  return PatternedLetters(size, static_cast<uint64_t>(seed));
}

// An item with a title, a MIME type, its parents, a local title, a "color" property and a
// bulky "note" property.
Item MakeSweepItem(int64_t stable_id, const std::vector<int64_t>& parent_stable_ids,
                   const std::vector<std::string>& parent_ids, bool folder = false) {
  // Texts and properties depend on the stable id alone. Inspect can therefore rebuild the expected
  // item from its id and parents, and a value that ended up in the wrong row shows as a
  // difference.
  Item item;
  item.set_id("cloud-" + std::to_string(stable_id));
  item.set_stable_id(stable_id);
  item.set_title("title-" + std::to_string(stable_id));
  item.set_mime_type(folder ? "application/vnd.torvy-apps.folder" : "text/plain");
  item.set_subscribed(true);
  // The two lists run in parallel: entry i of both names the same parent. `parent_ids` must be at
  // least as long as `parent_stable_ids`, since it is indexed without a length check.
  for (size_t i = 0; i < parent_stable_ids.size(); ++i) {
    item.add_parent(parent_ids[i]);
    item.add_parent_stable_id(parent_stable_ids[i]);
  }
  *item.add_property() = StringProperty("local-title", item.title());
  *item.add_property() = StringProperty("color", "color-" + std::to_string(stable_id));
  *item.add_property() = StringProperty("note", Payload(stable_id, 3000));
  return item;
}

// Takes the item by value because PersistItem wants a pointer to a mutable item; the caller's copy
// stays as it was built.
bool Persist(SqliteStoreImpl* store, Item item, PersistItemOptions options = AllPersistFlags()) {
  return store->PersistItem(&item, options) == Status::SUCCESS;
}

// The root folder's stable id; 0 when it cannot be read (then a workload writes nothing).
int64_t RootStableId(SqliteStoreImpl* store) {
  int64_t root = 0;
  if (store->GetRootStableIdSync(&root) != Status::SUCCESS) return 0;
  return root;
}

// Opens a store on `path`, gives it the root folder, runs `fill` in one transaction, commits
// and shuts it down; aborts the test on any failure.
template <typename Fill>
void PrepareStore(const std::string& path, const StoreSetup& setup, Fill fill) {
  Status status = Status::UNKNOWN_STATUS;
  std::shared_ptr<SqliteStoreImpl> store = OpenSweepStore(path, setup, &status);
  if (status != Status::SUCCESS) {
    ADD_FAILURE() << "the starting store did not open: " << vasko::Status_Name(status);
    return;
  }
  // The root comes before `fill`, because several fills look up its stable id to give their items
  // a parent.
  if (CallbackStatus([&](auto done) { store->SetRootId(kRootCloudId, done); }) !=
      Status::SUCCESS) {
    ADD_FAILURE() << "no root";
  }
  if (InTransaction(store.get(), [&] { return fill(store.get()); }) != Reported::kCommitted) {
    ADD_FAILURE() << "the starting data did not commit";
  }
  // The workloads choose their stable ids themselves; in a real store the counter handed
  // them out, so it lies above them.
  if (store->SetLocalCounter(kFixtureLocalCounter) != Status::SUCCESS) {
    ADD_FAILURE() << "the starting counter was not written";
  }
  // The store is shut down before the function returns, since SweepWorkload afterwards copies
  // these files byte by byte for each run.
  store->Shutdown();
}

// The pieces of an item as the store reads them back: its record (title), its parents and
// its "color" property. `expected_color` empty means the item as MakeSweepItem wrote it.
void TallyItem(SqliteStoreImpl* store, const Item& written, PresenceTally* tally) {
  Item read;
  Status status = store->GetItemByStableId(written.stable_id(), &read);
  // UNAVAILABLE_RESOURCE is a proper answer meaning that the item is not there, so it tallies as
  // absent. Other errors say nothing about the data and tally as unreadable. A record that is
  // found with a different title is wrong, which makes the whole transaction partial.
  tally->Add(status == Status::SUCCESS || status == Status::UNAVAILABLE_RESOURCE,
             status == Status::SUCCESS && read.title() == written.title(),
             status == Status::SUCCESS && read.title() != written.title());
  StableIdList parents;
  status = store->GetParentStableIds(written.stable_id(), &parents);
  // Parents are compared as sets, so their order does not matter. For item 1004, which wants 1001
  // and the root, both together count as present, an empty set as absent, and 1001 alone as wrong.
  // The item must have at least one parent: with none, an unwritten item would also compare equal.
  std::set<int64_t> got(parents.begin(), parents.end());
  std::set<int64_t> want(written.parent_stable_id().begin(), written.parent_stable_id().end());
  tally->Add(status == Status::SUCCESS, got == want, !got.empty() && got != want);
  LocalOnlyProperty color;
  status = store->GetLocalProperty(written.stable_id(), "color", &color);
  // Index 1 is the "color" property because MakeSweepItem adds "local-title" first. Changing the
  // order there changes what is compared here.
  const std::string& expected = written.property(1).string_value();
  tally->Add(status == Status::SUCCESS || status == Status::UNAVAILABLE_RESOURCE,
             status == Status::SUCCESS && color.string_value() == expected,
             status == Status::SUCCESS && color.string_value() != expected);
}

// --- Workloads ---------------------------------------------------------------------------

// Item batches with parents and properties: a folder with two files, then two files, one
// of them in two folders.
class PersistItemsWorkload : public StoreWorkload {
 public:
  std::string name() const override { return "persist-items"; }
  int transaction_count() const override { return 2; }
  // No items are needed beforehand; the fill succeeds without writing, and the prepared store
  // holds just its root and counter.
  void Prepare(const std::string& path, const StoreSetup& setup) override {
    PrepareStore(path, setup, [](SqliteStoreImpl*) { return true; });
  }
  Reported Run(int index, SqliteStoreImpl* store) override {
    const int64_t root = RootStableId(store);
    if (root == 0) return Reported::kFailed;
    std::vector<Item> batch = Batch(index, root);
    return InTransaction(store, [&] {
      // The first failed write ends the body, and InTransaction rolls back the items persisted
      // before it.
      for (const Item& item : batch) {
        if (!Persist(store, item)) return false;
      }
      return true;
    });
  }
  // Tallies three facts for each item of the batch: record, parents and color. For batch 0 that
  // makes nine, and they must agree: eight present and one absent is a partial transaction.
  Presence Inspect(int index, SqliteStoreImpl* store, const std::string&, bool) override {
    const int64_t root = RootStableId(store);
    if (root == 0) return Presence::kUnreadable;
    PresenceTally tally;
    for (const Item& item : Batch(index, root)) TallyItem(store, item, &tally);
    return tally.result();
  }

 private:
  // Both Run and Inspect take their items from here, so written and expected data cannot drift
  // apart. Batch 1 places item 1004 in folder 1001 of batch 0. RunWithFault goes on after a failed
  // transaction, so batch 1 may run while that folder is missing.
  static std::vector<Item> Batch(int index, int64_t root) {
    if (index == 0) {
      return {MakeSweepItem(1001, {root}, {kRootCloudId}, /*folder=*/true),
              MakeSweepItem(1002, {1001}, {"cloud-1001"}),
              MakeSweepItem(1003, {1001}, {"cloud-1001"})};
    }
    return {MakeSweepItem(1004, {1001, root}, {"cloud-1001", kRootCloudId}),
            MakeSweepItem(1005, {root}, {kRootCloudId})};
  }
};

// The operation queue: persist three operations; persist one more and delete one that was
// there before, one call per row or, `batched`, as one batch of row changes. Every
// inspection loads the whole queue.
class OperationQueueWorkload : public StoreWorkload {
 public:
  // Both modes make the same changes and share one Inspect; they differ in the store calls used
  // and thus in where faults can strike. The name tells them apart in reports.
  explicit OperationQueueWorkload(bool batched = false) : batched_(batched) {}
  std::string name() const override {
    return batched_ ? "operation-queue-batch" : "operation-queue";
  }
  int transaction_count() const override { return 2; }
  // Operation 1 is there from the start so that transaction 1 has a row to delete. That
  // transaction then mixes an insert with a delete, and a half-applied one can be recognized.
  void Prepare(const std::string& path, const StoreSetup& setup) override {
    PrepareStore(path, setup, [](SqliteStoreImpl* store) {
      return store->PersistOperation(MakeOperation(1)) == Status::SUCCESS;
    });
  }
  Reported Run(int index, SqliteStoreImpl* store) override {
    return InTransaction(store, [&] {
      if (batched_) {
        const std::vector<int64_t> ids =
            index == 0 ? std::vector<int64_t>{10, 11, 12} : std::vector<int64_t>{13};
        std::vector<Operation> written;
        for (int64_t id : ids) written.push_back(MakeOperation(id));
        // The changes hold pointers into `written`, so that vector is filled completely first.
        // Adding to it later could move its elements and leave the pointers dangling. It also has
        // to live until ApplyOperationRowChanges returns.
        std::vector<OperationRowChange> changes;
        for (const Operation& operation : written) changes.push_back({operation.id(), &operation});
        // A null operation asks for the row's deletion; this matches the DeleteOperation(1) call
        // of the unbatched mode.
        if (index == 1) changes.push_back({1, nullptr});
        return store->ApplyOperationRowChanges(changes) == Status::SUCCESS;
      }
      if (index == 0) {
        for (int64_t id : {10, 11, 12}) {
          if (store->PersistOperation(MakeOperation(id)) != Status::SUCCESS) return false;
        }
        return true;
      }
      return store->PersistOperation(MakeOperation(13)) == Status::SUCCESS &&
             store->DeleteOperation(1) == Status::SUCCESS;
    });
  }
  Presence Inspect(int index, SqliteStoreImpl* store, const std::string&, bool) override {
    Status status = Status::UNKNOWN_STATUS;
    std::vector<Operation> queue;
    store->LoadOperationQueue([&](Status s, std::vector<Operation> loaded) {
      status = s;
      queue = std::move(loaded);
    });
    PresenceTally tally;
    // Without a loaded queue nothing can be said about single operations, so one unreadable entry
    // stands for the whole inspection.
    if (status != Status::SUCCESS) {
      tally.Add(false, false);
      return tally.result();
    }
    // Tallies one operation against the change the transaction was to make. For transaction 1,
    // finding 13 intact and 1 gone gives two present facts, so it is whole. Finding neither 13 nor
    // a deletion gives two absent facts. Finding both 13 and 1 gives one of each, which is
    // partial.
    auto tally_operation = [&](int64_t id, bool written) {
      auto found = std::find_if(queue.begin(), queue.end(),
                                [id](const Operation& op) { return op.id() == id; });
      bool there = found != queue.end();
      // Compares the complete serialized operation, so damage to any field, the long title
      // included, shows up as wrong rather than as missing.
      bool intact = there && found->SerializeAsString() == MakeOperation(id).SerializeAsString();
      // A deleted operation counts as present (its write done) when it is gone.
      tally.Add(true, written ? intact : !there, there && !intact);
    };
    if (index == 0) {
      for (int64_t id : {10, 11, 12}) tally_operation(id, true);
    } else {
      tally_operation(13, true);
      tally_operation(1, false);
    }
    return tally.result();
  }

 private:
  // Depends on the id alone, which lets Inspect build the expected operation again. The long title
  // serves the same purpose as the bulky note of an item: more pages for a fault to hit.
  static Operation MakeOperation(int64_t id) {
    Operation operation;
    operation.set_id(id);
    operation.set_item_id("cloud-op-" + std::to_string(id));
    operation.mutable_initial_item()->set_id("cloud-op-" + std::to_string(id));
    operation.mutable_initial_item()->set_title(Payload(id, 2500));
    operation.set_enqueue_time_ms(1000 + id);
    return operation;
  }

  const bool batched_;
};

// Local-only property writes: two corpus properties; then an item's properties rewritten.
class LocalPropertiesWorkload : public StoreWorkload {
 public:
  std::string name() const override { return "local-properties"; }
  int transaction_count() const override { return 2; }
  // Item 2001 starts with the color "color-2001", which Inspect uses as the mark of the state
  // before transaction 1.
  void Prepare(const std::string& path, const StoreSetup& setup) override {
    PrepareStore(path, setup, [](SqliteStoreImpl* store) {
      return Persist(store, MakeSweepItem(2001, {RootStableId(store)}, {kRootCloudId}));
    });
  }
  Reported Run(int index, SqliteStoreImpl* store) override {
    return InTransaction(store, [&] {
      // Transaction 0 writes two corpus properties through separate calls, one long text and one
      // number, so a fault can fall between them.
      if (index == 0) {
        for (const LocalOnlyProperty& property : CorpusProperties()) {
          if (CallbackStatus([&](auto done) {
                store->PersistCorpusLocalProperty(property, done);
              }) != Status::SUCCESS) {
            return false;
          }
        }
        return true;
      }
      Item item;
      // Works on the item as stored instead of a rebuilt one, so that its other properties are
      // carried through the rewrite. Index 1 is again "color", which expects the store to return
      // the properties in the order they were written.
      if (store->GetItemByStableId(2001, &item) != Status::SUCCESS) return false;
      item.mutable_property(1)->set_string_value("color-new");
      *item.add_property() = StringProperty("flag", Payload(7, 2000));
      // The properties flag is the one option set here, in contrast to the default of Persist,
      // because nothing else in the item changes.
      PersistItemOptions options;
      options.local_properties_changed = true;
      return Persist(store, item, options);
    });
  }
  Presence Inspect(int index, SqliteStoreImpl* store, const std::string&, bool) override {
    PresenceTally tally;
    if (index == 0) {
      for (const LocalOnlyProperty& property : CorpusProperties()) {
        LocalOnlyProperty read;
        Status status = Status::UNKNOWN_STATUS;
        store->GetCorpusLocalProperty(property.key(), [&](Status s, const LocalOnlyProperty& p) {
          status = s;
          read = p;
        });
        bool answered = status == Status::SUCCESS || status == Status::UNAVAILABLE_RESOURCE;
        // Comparing serialized properties covers the key and both value types, so the text and the
        // integer property need no separate checks.
        bool same = status == Status::SUCCESS &&
                    read.SerializeAsString() == property.SerializeAsString();
        tally.Add(answered, same, status == Status::SUCCESS && !same);
      }
      return tally.result();
    }
    LocalOnlyProperty color;
    Status status = store->GetLocalProperty(2001, "color", &color);
    // The color exists before and after this transaction, so a missing one is not a valid answer
    // and counts as unreadable. "color-new" means done, "color-2001" means not done, and any other
    // text is wrong.
    tally.Add(status == Status::SUCCESS, color.string_value() == "color-new",
              color.string_value() != "color-new" && color.string_value() != "color-2001");
    LocalOnlyProperty flag;
    status = store->GetLocalProperty(2001, "flag", &flag);
    // The flag is new in this transaction, so here a missing property is a valid answer and means
    // absent. A new color without the flag therefore gives a partial result.
    tally.Add(status == Status::SUCCESS || status == Status::UNAVAILABLE_RESOURCE,
              status == Status::SUCCESS && flag.string_value() == Payload(7, 2000),
              status == Status::SUCCESS && flag.string_value() != Payload(7, 2000));
    return tally.result();
  }

 private:
  static std::vector<LocalOnlyProperty> CorpusProperties() {
    LocalOnlyProperty number;
    number.set_key("corpus-b");
    number.set_int_value(7);
    return {StringProperty("corpus-a", Payload(3, 2500)), number};
  }
};

// Reset of a full corpus with a change id; then a new item after it.
class ResetWorkload : public StoreWorkload {
 public:
  std::string name() const override { return "reset"; }
  int transaction_count() const override { return 2; }
  // Gives the store a full cache type and change id 55, both different from what a reset leaves.
  // Inspect can then tell the old state, the new state and anything else apart.
  void Prepare(const std::string& path, const StoreSetup& setup) override {
    PrepareStore(path, setup, [](SqliteStoreImpl* store) {
      int64_t root = RootStableId(store);
      for (int64_t id : {3001, 3002, 3003}) {
        if (!Persist(store, MakeSweepItem(id, {root}, {kRootCloudId}))) return false;
      }
      return CallbackStatus([&](auto done) {
               store->SetCacheType(CachedCorpusType::FULL, done);
             }) == Status::SUCCESS &&
             CallbackStatus([&](auto done) { store->SetLargestChangeId(55, done); }) ==
                 Status::SUCCESS;
    });
  }
  Reported Run(int index, SqliteStoreImpl* store) override {
    return InTransaction(store, [&] {
      if (index == 0) {
        ResetOptions options;
        // Item 3003 is kept on purpose: it shows a reset that deletes too much, which the two
        // items meant to vanish could not reveal.
        options.preserved_stable_ids = {3003};
        return CallbackStatus([&](auto done) { store->Reset(options, done); }) ==
               Status::SUCCESS;
      }
      const int64_t root = RootStableId(store);
      return root != 0 && Persist(store, MakeSweepItem(3004, {root}, {kRootCloudId}));
    });
  }
  // For the reset the tally is turned round: an item that is gone counts as present, since its
  // removal is the work to be done. Transaction 1 adds an ordinary new item and is tallied in the
  // usual way.
  Presence Inspect(int index, SqliteStoreImpl* store, const std::string&, bool) override {
    PresenceTally tally;
    if (index == 1) {
      const int64_t root = RootStableId(store);
      if (root == 0) return Presence::kUnreadable;
      TallyItem(store, MakeSweepItem(3004, {root}, {kRootCloudId}), &tally);
      return tally.result();
    }
    for (int64_t id : {3001, 3002}) {
      Item read;
      Status status = store->GetItemByStableId(id, &read);
      tally.Add(status == Status::SUCCESS || status == Status::UNAVAILABLE_RESOURCE,
                status == Status::UNAVAILABLE_RESOURCE);
    }
    // The preserved item survives the reset in both outcomes: missing, it is lost.
    Item kept;
    Status kept_status = store->GetItemByStableId(3003, &kept);
    // Added as an invariant because the item exists whether or not the reset took effect. A normal
    // entry would count as present and turn an undone reset into a partial one.
    tally.AddInvariant(
        kept_status == Status::SUCCESS || kept_status == Status::UNAVAILABLE_RESOURCE,
        kept_status == Status::SUCCESS);
    Status status = Status::UNKNOWN_STATUS;
    int64_t change_id = -1;
    store->GetLargestChangeId([&](Status s, int64_t value) {
      status = s;
      change_id = value;
    });
    // Zero is the value after the reset and 55 the one from Prepare. Anything else, such as the
    // initial -1 after a successful read, is wrong.
    tally.Add(status == Status::SUCCESS, change_id == 0, change_id != 0 && change_id != 55);
    // The cache type as stored (the reopened store has no cached copy).
    RawCacheType(store, &tally);
    return tally.result();
  }

 private:
  static void RawCacheType(SqliteStoreImpl* store, PresenceTally* tally) {
    SqliteDatabase* db = store->main_database();
    if (db == nullptr) {
      tally->Add(false, false);
      return;
    }
    SelectStatement select =
        db->CreateSelectStatement("SELECT value FROM properties WHERE property = 'cache_type'");
    SelectResult result = select.Execute();
    // Prepare stored a cache type, and the reset is expected to change it rather than remove it,
    // so a missing row is treated as unreadable and not as absent.
    if (result.status() != Status::SUCCESS || result.empty()) {
      tally->Add(false, false);
      return;
    }
    int value = result.begin()->GetInt(0);
    int fence = static_cast<int>(CachedCorpusType::FENCE_ONLY);
    int full = static_cast<int>(CachedCorpusType::FULL);
    // The fence type means the reset was done, the full type that it was not, and a third value
    // belongs to neither state.
    tally->Add(true, value == fence, value != fence && value != full);
  }
};

// A team record: a team torvy root whose local properties are updated, first two of them,
// then a third.
class TeamRecordWorkload : public StoreWorkload {
 public:
  std::string name() const override { return "team-record"; }
  int transaction_count() const override { return 2; }
  void Prepare(const std::string& path, const StoreSetup& setup) override {
    PrepareStore(path, setup, [](SqliteStoreImpl* store) {
      // The root has no parents and names itself as its team; the member names the root in the
      // same two fields and as its parent. The update under test addresses the record by stable id
      // 4001.
      Item root = MakeSweepItem(4001, {}, {});
      root.set_team_torvy_id(root.id());
      root.set_team_torvy_stable_id(4001);
      Item member = MakeSweepItem(4002, {4001}, {"cloud-4001"});
      member.set_team_torvy_id(root.id());
      member.set_team_torvy_stable_id(4001);
      return Persist(store, root) && Persist(store, member);
    });
  }
  Reported Run(int index, SqliteStoreImpl* store) override {
    std::vector<LocalOnlyProperty> properties = Update(index);
    return InTransaction(store, [&] {
      return CallbackStatus([&](auto done) {
               store->UpdateTeamTorvyProperties({4001}, properties, done);
             }) == Status::SUCCESS;
    });
  }
  Presence Inspect(int index, SqliteStoreImpl* store, const std::string&, bool) override {
    PresenceTally tally;
    Item root;
    Status status = store->GetItemByStableId(4001, &root);
    for (const LocalOnlyProperty& property : Update(index)) {
      LocalOnlyProperty stored;
      Status read = store->GetLocalProperty(4001, property.key(), &stored);
      // The record holds the value twice: in its serialized item and as a property row.
      const LocalOnlyProperty* in_item = nullptr;
      // `in_item` points into `root`, which outlives its use. It stays null when the item lacks
      // the key, and the item side then counts as not updated.
      for (const LocalOnlyProperty& p : root.property()) {
        if (p.key() == property.key()) in_item = &p;
      }
      // Both copies have to change together. If the row already holds 42 for the change id while
      // the serialized item lacks it, `row_ok` and `item_ok` differ, and the entry is wrong even
      // though each copy is readable.
      bool row_ok = read == Status::SUCCESS && stored.int_value() == property.int_value();
      bool item_ok = in_item != nullptr && in_item->int_value() == property.int_value();
      tally.Add(status == Status::SUCCESS && read == Status::SUCCESS, row_ok && item_ok,
                row_ok != item_ok);
    }
    return tally.result();
  }

 private:
  static std::vector<LocalOnlyProperty> Update(int index) {
    std::vector<LocalOnlyProperty> properties;
    auto add = [&](const char* key, int64_t value) {
      LocalOnlyProperty property;
      property.set_key(key);
      property.set_int_value(value);
      properties.push_back(property);
    };
    // The two updates touch different keys, so transaction 1 leaves the values of transaction 0 in
    // place. This matters because transaction 0 is inspected again after transaction 1 has run.
    if (index == 0) {
      add(kTeamTorvyLastUsedProperty, 9);
      add(kTeamTorvyChangeIdProperty, 42);
    } else {
      add(kTeamTorvyCacheTypeProperty, 2);
    }
    return properties;
  }
};

// The local counter's file lost while the main file holds ids up to a content entry's: the
// start recovers the counter, then a range is taken from it and two new cloud ids get
// stable ids in a transaction. Whatever failed, no start may hand out an id in use or one
// answered before.
class LocalCounterWorkload : public StoreWorkload {
 public:
  std::string name() const override { return "local-counter"; }
  int transaction_count() const override { return 2; }
  // One workload object serves all runs of a sweep, while each run starts from the same files. Ids
  // answered in an earlier run would otherwise be demanded from a counter that has gone back to
  // its start.
  void BeginRun() override {
    range_top_ = 0;
    merged_.clear();
  }
  void Prepare(const std::string& path, const StoreSetup& setup) override {
    PrepareStore(path, setup, [](SqliteStoreImpl* store) {
      // The item has stable id 2600, but a content entry inside one of its properties has the
      // larger id 2700. A recovery that looked at item ids alone would set the counter too low.
      Item item = MakeSweepItem(kItemStableId, {RootStableId(store)}, {kRootCloudId});
      LocalContentEntry entry;
      entry.set_id(kContentEntryId);
      LocalOnlyProperty* property = item.add_property();
      property->set_key(kContentEntryProperty);
      property->set_bytes_value(entry.SerializeAsString());
      return Persist(store, item);
    });
    // The log and shared memory files go together with the counter file, so no trace of the
    // counter value that PrepareStore wrote is left to be read back.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::remove((path + kLocalCounterPathSuffix + suffix).c_str());
    }
  }
  int64_t LargestIdHandedOut() const override {
    // Starts from the content entry's id because that id sits inside a property value, where
    // LargestStableIdInTables does not look.
    int64_t largest = std::max<int64_t>(kContentEntryId, range_top_);
    for (const auto& [cloud_id, stable_id] : merged_) largest = std::max(largest, stable_id);
    return largest;
  }
  Reported Run(int index, SqliteStoreImpl* store) override {
    if (index == 0) {
      // The increment is made without InTransaction: its successful answer is itself the promise
      // that the range is taken, and so it is reported as committed.
      Status status = Status::UNKNOWN_STATUS;
      store->IncrementLocalCounter(kRange, [&](Status s, int64_t value) {
        status = s;
        if (s == Status::SUCCESS) range_top_ = value;
      });
      return status == Status::SUCCESS ? Reported::kCommitted : Reported::kFailed;
    }
    std::vector<std::string> cloud_ids = NewCloudIds();
    return InTransaction(store, [&] {
      bool merged = false;
      store->MergeStableIds(cloud_ids, [&](Status status, StableIdList stable_ids) {
        if (status != Status::SUCCESS || stable_ids.size() != cloud_ids.size()) return;
        // Ids are noted as soon as they are answered, before the commit. If the commit then fails
        // they stay noted, since a caller has seen them and a later start must not give them out
        // for something else.
        for (size_t i = 0; i < cloud_ids.size(); ++i) merged_[cloud_ids[i]] = stable_ids[i];
        merged = true;
      });
      return merged;
    });
  }
  Presence Inspect(int index, SqliteStoreImpl* store, const std::string&, bool) override {
    PresenceTally tally;
    int64_t counter = 0;
    const bool counter_read = store->GetLocalCounter(&counter) == Status::SUCCESS;
    // Whatever was answered: the next id lies above the ids in use and every one answered.
    tally.AddInvariant(counter_read, counter >= LargestIdHandedOut());
    if (index == 0) {
      // With no range answered, `range_top_` is 0 and just the invariant is tallied, which yields
      // absent and fits a failed report. With a range, its lowest id must lie above 2700: a top of
      // 2703 covers 2701 to 2703 and passes, while 2702 would include 2700 itself.
      if (range_top_ != 0) {
        tally.AddInvariant(true, range_top_ - kRange + 1 > kContentEntryId);
        tally.Add(counter_read, counter >= range_top_, counter < range_top_);
      }
      return tally.result();
    }
    for (const std::string& cloud_id : NewCloudIds()) {
      int64_t stable_id = 0;
      Status status = store->GetStableId(cloud_id, &stable_id);
      auto answered = merged_.find(cloud_id);
      const bool read_ok = status == Status::SUCCESS || status == Status::UNAVAILABLE_RESOURCE;
      const bool there = status == Status::SUCCESS;
      // A stored id counts as present if it equals the one answered in this run. An id that was
      // stored but not answered, or that differs from the answer, is wrong.
      tally.Add(read_ok, there && answered != merged_.end() && answered->second == stable_id,
                there && (answered == merged_.end() || answered->second != stable_id));
      if (there) tally.AddInvariant(true, stable_id > kContentEntryId);
    }
    return tally.result();
  }

 private:
  static constexpr int64_t kItemStableId = 2600;
  static constexpr int64_t kContentEntryId = 2700;
  static constexpr int64_t kRange = 3;
  static std::vector<std::string> NewCloudIds() { return {"counter-new-a", "counter-new-b"}; }

  int64_t range_top_ = 0;                   // the top of the range answered in this run
  std::map<std::string, int64_t> merged_;   // stable ids answered in this run
};

// The migration chain: a file of stored version 80 opened through the store. The start-up is
// the transaction; after it the main file must hold exactly what a fault-free start-up gives.
class MigrationWorkload : public StoreWorkload {
 public:
  std::string name() const override { return "migration-from-80"; }
  int transaction_count() const override { return 1; }
  bool opening_is_transaction() const override { return true; }
  void Prepare(const std::string& path, const StoreSetup& setup) override {
    // Prepare builds the old file without opening it through the store, so that each run performs
    // the migration itself during its start-up.
    BuildMigrationFixture(path, 80, setup.schema_group);
    // The reference: the same file migrated by a fault-free start-up.
    TempDir reference;
    const std::string copy = reference.File("db");
    // The reference is migrated in its own directory. The file at `path` must stay at the old
    // version, because the runs are copied from there.
    WriteFileBytes(copy, ReadFileBytes(path));
    Status status = Status::UNKNOWN_STATUS;
    std::shared_ptr<SqliteStoreImpl> store = OpenSweepStore(copy, setup, &status);
    if (status != Status::SUCCESS) {
      ADD_FAILURE() << "the reference migration failed: " << vasko::Status_Name(status);
      return;
    }
    // The counter is asked from the open store, while the dump is taken after the shutdown, when
    // the file is no longer in use.
    if (store->GetLocalCounter(&reference_counter_) != Status::SUCCESS) {
      ADD_FAILURE() << "no reference counter";
    }
    store->Shutdown();
    RawDb db(copy);
    reference_dump_ = DumpDatabase(&db);
  }
  // Start-up is this workload's one transaction and RunWithFault records its result, so there is
  // nothing left to do here.
  Reported Run(int, SqliteStoreImpl*) override { return Reported::kCommitted; }
  Presence Inspect(int, SqliteStoreImpl* store, const std::string& path,
                   bool reopened) override {
    PresenceTally tally;
    if (!reopened) {
      // Raw reads in the failing process would meet the planned faults.
      tally.Add(false, false);
      return tally.result();
    }
    RawDb db(path);
    std::vector<std::string> dump = DumpDatabase(&db);
    // There is no absent outcome: by the time of this check a fault-free start has succeeded, and
    // it must have completed whatever an interrupted migration left. Any difference from the
    // reference is therefore wrong.
    tally.Add(true, dump == reference_dump_, dump != reference_dump_);
    int64_t counter = 0;
    // Numbers handed out before must never be handed out again.
    Status read = store->GetLocalCounter(&counter);
    // A counter above the reference is accepted, because an interrupted start may have used up
    // numbers. One below it could repeat them.
    tally.Add(read == Status::SUCCESS, counter >= reference_counter_,
              counter < reference_counter_);
    return tally.result();
  }

 private:
  std::vector<std::string> reference_dump_;
  int64_t reference_counter_ = 0;
};

// --- The driver ----------------------------------------------------------------------------

void CopyFiles(const TempDir& from, const std::string& to_dir) {
  for (const std::string& name : from.List()) {
    WriteFileBytes(to_dir + "/" + name, ReadFileBytes(from.File(name)));
  }
}

std::string Describe(const StoreWorkload& workload, int index, Reported reported,
                     Presence presence, const char* where) {
  return workload.name() + ": transaction " + std::to_string(index) + " reported " +
         (reported == Reported::kCommitted ? "committed" : "failed") + " is " +
         PresenceName(presence) + " " + where;
}

// The checks of every transaction against what the store reported.
void CheckTransactions(StoreWorkload* workload, SqliteStoreImpl* store, const std::string& path,
                       const std::vector<Reported>& reported, bool reopened,
                       std::vector<std::string>* problems) {
  const char* where = reopened ? "after reopening" : "in the failing process";
  // Goes over all transactions each time, not just the latest, so damage done by a later
  // transaction to an earlier one is noticed. Each transaction must therefore leave the results of
  // those before it inspectable.
  for (int i = 0; i < workload->transaction_count(); ++i) {
    // A transaction that has not run yet is skipped while the run is going on. After reopening it
    // is inspected as well, and must at least not be partial.
    if (reported[i] == Reported::kNotRun && !reopened) continue;
    Presence presence = workload->Inspect(i, store, path, reopened);
    if (presence == Presence::kUnreadable) {
      // In the failing process a read may itself hit the planned fault, so unreadable data proves
      // nothing there. After reopening no faults are planned, and it becomes a problem.
      if (reopened) problems->push_back(workload->name() + ": unreadable " + where);
      continue;
    }
    // A committed transaction has to be whole. A failed one may be absent or whole, because an
    // error can reach the caller after the commit has already become lasting; just a mixture is
    // ruled out.
    bool ok = reported[i] == Reported::kCommitted ? presence == Presence::kWhole
                                                  : presence != Presence::kPartial;
    if (!ok) problems->push_back(Describe(*workload, i, reported[i], presence, where));
  }
}

std::string QuickCheck(const std::string& path) {
  // The counter file need not exist in every state, so a missing file passes. Whether the data
  // survived is judged by the inspections, not here.
  if (!FileExists(path)) return "ok";
  RawDb db(path);
  std::vector<std::string> rows = db.Rows("PRAGMA quick_check");
  return rows.size() == 1 ? rows[0] : "several rows";
}

// The largest stable id that a table of the main file holds.
int64_t LargestStableIdInTables(const std::string& path) {
  RawDb db(path);
  int64_t largest = 0;
  for (const char* table : {"stable_ids", "local_stable_ids", "items", "deleted_items"}) {
    // MAX over an empty table gives NULL; IFNULL turns that into 0, which leaves the running
    // maximum unchanged.
    largest = std::max(largest, db.Int(std::string("SELECT IFNULL(MAX(stable_id), 0) FROM ") +
                                       table));
  }
  return largest;
}

// Start `start` (1 or 2) after the failing run: opens the store without faults, checks every
// transaction, takes one id from the counter, which must lie above every id in use, every id
// the workload was answered and `*last_id` (the id the start before took), and, at the
// second start, commits a following write. False when the store did not start.
bool CheckStartAgain(StoreWorkload* workload, const StoreSetup& setup, const std::string& path,
                     const std::vector<Reported>& reported, int start, int64_t* last_id,
                     std::vector<std::string>* problems) {
  const std::string where = workload->name() + ": start " + std::to_string(start) + ": ";
  Status reopened = Status::UNKNOWN_STATUS;
  std::shared_ptr<SqliteStoreImpl> store = OpenSweepStore(path, setup, &reopened);
  // A start that fails ends the checks of this run: the false result makes RunWithFault return
  // without a second start or a quick check.
  if (reopened != Status::SUCCESS) {
    problems->push_back(where + "reopening failed: " + vasko::Status_Name(reopened));
    return false;
  }
  CheckTransactions(workload, store.get(), path, reported, /*reopened=*/true, problems);

  int64_t id = 0;
  // The id stays 0 if the counter fails to answer, and that is reported separately below. The
  // value is taken after the inspections, so they see the counter as the start-up left it.
  store->IncrementLocalCounter(1, [&](Status status, int64_t value) {
    if (status == Status::SUCCESS) id = value;
  });

  // Just the second start writes, so the first one checks recovery alone and the second also shows
  // that a recovered store still accepts work.
  if (start == 2) {
    // A following write commits and can be read back.
    Operation following;
    following.set_id(kFollowingWriteOperationId);
    Reported wrote = InTransaction(store.get(), [&] {
      return store->PersistOperation(following) == Status::SUCCESS;
    });
    bool found = false;
    store->LoadOperationQueue([&](Status status, std::vector<Operation> queue) {
      for (const Operation& op : queue) {
        found |= status == Status::SUCCESS && op.id() == following.id();
      }
    });
    if (wrote != Reported::kCommitted || !found) {
      problems->push_back(where + "the following write did not commit");
    }
  }
  // The store is closed and released before the tables are read through a separate raw connection.
  store->Shutdown();
  store.reset();

  // Combines three sources, since none covers the others: ids in tables, ids answered to the
  // workload but perhaps rolled back, and the id of the previous start, which was not written to
  // an item. If start 1 took 10001, start 2 has to answer at least 10002.
  const int64_t in_use = std::max({LargestStableIdInTables(path), workload->LargestIdHandedOut(),
                                   *last_id});
  if (id == 0) {
    problems->push_back(where + "the counter handed out no id");
  } else if (id <= in_use) {
    problems->push_back(where + "the counter handed out id " + std::to_string(id) +
                        ", not above " + std::to_string(in_use));
  }
  *last_id = std::max(*last_id, id);
  return true;
}

}  // namespace

const char* PresenceName(Presence presence) {
  switch (presence) {
    case Presence::kAbsent: return "absent";
    case Presence::kWhole: return "whole";
    case Presence::kPartial: return "partial";
    case Presence::kUnreadable: return "unreadable";
  }
  return "?";
}

// Files one fact under exactly one count. A failed read outranks the other flags, and `wrong`
// outranks `present`, so callers may pass comparisons that mean nothing after a failed read.
void PresenceTally::Add(bool read_ok, bool present, bool wrong) {
  if (!read_ok) {
    ++unreadable_;
  } else if (wrong) {
    ++wrong_;
  } else if (present) {
    ++present_;
  } else {
    ++absent_;
  }
}

// For facts that must hold whether or not the transaction took effect. A fact that holds leaves
// the tally unchanged, so it tips the result neither to whole nor to absent; a broken one makes it
// partial.
void PresenceTally::AddInvariant(bool read_ok, bool holds) {
  if (!read_ok) {
    ++unreadable_;
  } else if (!holds) {
    ++wrong_;
  }
}

Presence PresenceTally::result() const {
  // The order matters: proven damage outranks a failed read. One present, one absent and one
  // unreadable fact give partial, while two present and one unreadable give unreadable. An empty
  // tally gives absent.
  if (wrong_ > 0) return Presence::kPartial;
  if (present_ > 0 && absent_ > 0) return Presence::kPartial;
  if (unreadable_ > 0) return Presence::kUnreadable;
  return present_ > 0 ? Presence::kWhole : Presence::kAbsent;
}

std::shared_ptr<SqliteStoreImpl> OpenSweepStore(const std::string& path, const StoreSetup& setup,
                                                Status* status) {
  // Each opening gets a new cache object, so what a reopened store returns does not come from the
  // cache of the store before it.
  auto store = std::make_shared<SqliteStoreImpl>(path, std::make_shared<SqliteStoreCache>(),
                                                 nullptr, nullptr, nullptr);
  options::InitializeOptions options;
  options.set_schema_group(static_cast<options::SchemaGroup>(setup.schema_group));
  options.set_disable_synchronous_writes(setup.disable_synchronous);
  std::set<int32_t> fields;
  for (int32_t field = 0; field < 200; ++field) fields.insert(field);
  *status = Status::UNKNOWN_STATUS;
  // The callback writes through `status`, which must stay valid until it has run. The store is
  // returned even after a failed start, so callers have to look at the status before using it.
  store->Initialize(options, fields, nullptr, 0, [&](Status s) { *status = s; });
  return store;
}

// The operation queue appears twice, once for each way of writing its rows. Each object keeps
// state between calls, so a sweep should have it to itself while running.
std::vector<std::unique_ptr<StoreWorkload>> AllStoreWorkloads() {
  std::vector<std::unique_ptr<StoreWorkload>> workloads;
  workloads.push_back(std::make_unique<PersistItemsWorkload>());
  workloads.push_back(std::make_unique<OperationQueueWorkload>());
  workloads.push_back(std::make_unique<OperationQueueWorkload>(/*batched=*/true));
  workloads.push_back(std::make_unique<LocalPropertiesWorkload>());
  workloads.push_back(std::make_unique<ResetWorkload>());
  workloads.push_back(std::make_unique<TeamRecordWorkload>());
  workloads.push_back(std::make_unique<LocalCounterWorkload>());
  workloads.push_back(std::make_unique<MigrationWorkload>());
  return workloads;
}

FaultRun RunWithFault(StoreWorkload* workload, const StoreSetup& setup,
                      const TempDir& template_dir, FaultInjectingVfs* vfs, int fail_call,
                      const FaultPlan& plan) {
  FaultRun run;
  // Transactions start as not run and keep that mark if the store does not open, which tells them
  // apart from those that were tried and failed.
  run.reported.assign(workload->transaction_count(), Reported::kNotRun);
  TempDir dir;
  // The file name has to be the one that SweepWorkload prepared, since the copied files keep their
  // names.
  const std::string path = dir.File("db");
  CopyFiles(template_dir, dir.path());

  workload->BeginRun();
  // Call numbers start at 1, so 0 asks for a run that just counts. The plan is set before the
  // store opens, which puts the calls of the start-up within reach of a fault too.
  if (fail_call > 0) {
    vfs->FailAt(plan.operation, fail_call, plan.code, plan.sticky);
    vfs->TearFailedWrites(plan.short_write);
  } else {
    vfs->CountCalls();
  }
  {
    Status opened = Status::UNKNOWN_STATUS;
    std::shared_ptr<SqliteStoreImpl> store = OpenSweepStore(path, setup, &opened);
    int first = 0;
    // Here the opening itself is transaction 0, so its status becomes the report and the loop
    // below begins at 1.
    if (workload->opening_is_transaction()) {
      run.reported[0] = opened == Status::SUCCESS ? Reported::kCommitted : Reported::kFailed;
      first = 1;
    }
    if (opened == Status::SUCCESS) {
      // A failed transaction does not end the loop. The next one runs on the same open store and
      // shows whether the failure left it in a usable state.
      for (int i = first; i < workload->transaction_count(); ++i) {
        run.reported[i] = workload->Run(i, store.get());
        CheckTransactions(workload, store.get(), path, run.reported, /*reopened=*/false,
                          &run.problems);
      }
    }
    // Called after a failed opening as well, so faults during closing belong to the run, and the
    // restarts below do not meet a store that is still open.
    store->Shutdown();
  }
  // The figures are copied out before the plan is cleared and before the restarts, so they
  // describe the failing run alone.
  run.calls = vfs->calls(Op::kAny);
  run.call_kinds = vfs->call_kinds();
  run.failures = vfs->failures();
  vfs->Clear();

  // Start again twice without faults: each start-up (with its recovery) must succeed, show
  // every reported transaction as the checks demand and hand out ids above all before.
  int64_t last_id = 0;
  for (int start = 1; start <= 2; ++start) {
    if (!CheckStartAgain(workload, setup, path, run.reported, start, &last_id, &run.problems)) {
      return run;
    }
  }
  // The main file and the counter file are separate databases, so each gets its own check after
  // the second start has closed them.
  for (const std::string& file : {path, path + kLocalCounterPathSuffix}) {
    std::string check = QuickCheck(file);
    if (check != "ok") run.problems.push_back(workload->name() + ": quick_check " + check);
  }
  return run;
}

std::vector<int> SampleFaultCalls(const std::vector<Op>& kinds, int budget, uint64_t seed) {
  const int count = static_cast<int>(kinds.size());
  std::set<int> chosen;
  // Also covers an empty list, because a budget of any size then meets one of the two conditions.
  // The random part below is therefore reached with at least one call to pick from.
  if (budget <= 0 || budget >= count) {
    for (int k = 1; k <= count; ++k) chosen.insert(k);
    return std::vector<int>(chosen.begin(), chosen.end());
  }
  std::array<int, FaultInjectingVfs::kOperationCount> first{};
  std::array<int, FaultInjectingVfs::kOperationCount> last{};
  // Calls are numbered from 1, which leaves 0 free to mean that a kind has not occurred.
  for (int k = 1; k <= count; ++k) {
    int kind = static_cast<int>(kinds[k - 1]);
    if (first[kind] == 0) first[kind] = k;
    last[kind] = k;
  }
  // The first and last call of each kind are chosen whatever the budget. For the kinds A, B, B, A,
  // B and a budget of 3 this picks 1, 2, 4 and 5, one more than asked for, and the random part
  // then adds nothing.
  for (int kind = 0; kind < FaultInjectingVfs::kOperationCount; ++kind) {
    if (first[kind] != 0) {
      chosen.insert(first[kind]);
      chosen.insert(last[kind]);
    }
  }
  // The fixed seed makes a sample repeatable. Filling up ends because the budget is below the
  // number of calls here, so enough different numbers exist; the set drops repeats and returns the
  // calls in rising order.
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> pick(1, count);
  while (static_cast<int>(chosen.size()) < budget) chosen.insert(pick(random));
  return std::vector<int>(chosen.begin(), chosen.end());
}

// The first matching trait gives the name, so a short-write plan is called that even if it is
// sticky or uses the disk-full code.
const char* FaultPlan::name() const {
  if (short_write) return "short-write";
  if (code == SQLITE_FULL) return "disk-full";
  return sticky ? "sticky" : "once";
}

SweepFigures SweepWorkload(StoreWorkload* workload, const StoreSetup& setup,
                           const FaultPlan& plan, int sample_budget, uint64_t seed,
                           FaultInjectingVfs* vfs) {
  SweepFigures figures;
  figures.workload = workload->name();
  figures.schema_group = setup.schema_group;
  figures.plan = plan.name();
  TempDir template_dir;
  // Prepared once, before the first run sets up the fault layer. All runs copy from this
  // directory, so they start from identical files.
  workload->Prepare(template_dir.File("db"), setup);

  // Goes through the same restarts and checks as a faulty run. Its problems are marked "without
  // faults", as they point at the workload or the store rather than at a fault.
  FaultRun counted = RunWithFault(workload, setup, template_dir, vfs, 0, plan);
  for (Op kind : counted.call_kinds) ++figures.calls_by_kind[static_cast<int>(kind)];
  // The calls the plan numbers: all of them, or those of its one operation.
  std::vector<Op> numbered;
  for (Op kind : counted.call_kinds) {
    if (plan.operation == Op::kAny || kind == plan.operation) numbered.push_back(kind);
  }
  figures.calls = static_cast<int>(numbered.size());
  for (const std::string& problem : counted.problems) {
    figures.problems.push_back("without faults: " + problem);
  }
  // The numbers come from the fault-free run, so a workload must make the same calls in the same
  // order each time. Otherwise call k could be of another kind than the one named in the report.
  for (int k : SampleFaultCalls(numbered, sample_budget, seed)) {
    FaultRun run = RunWithFault(workload, setup, template_dir, vfs, k, plan);
    ++figures.swept;
    // A transaction that was not run enters neither count, so the two together may be less than
    // the runs times the transactions.
    for (Reported reported : run.reported) {
      if (reported == Reported::kCommitted) ++figures.committed;
      if (reported == Reported::kFailed) ++figures.failed;
    }
    if (run.problems.empty()) continue;
    ++figures.failing_runs;
    // The limit is tested before a run's problems are added, so the last run is listed in full and
    // the list may grow past 20. Later failing runs are still counted in `failing_runs`.
    if (figures.problems.size() < 20) {
      std::string kind = FaultInjectingVfs::OperationName(numbered[k - 1]);
      for (const std::string& problem : run.problems) {
        figures.problems.push_back("call " + std::to_string(k) + " (" + kind + "): " + problem);
      }
    }
  }
  return figures;
}

}  // namespace testing
}  // namespace vasko

// OperationQueue: the sync engine's queue of local changes (`vasko.Operation`) waiting to
// reach the cloud. It keeps the operations in insertion order in a linked list whose
// positions stay valid until their own operation is erased, links each operation to the
// earlier ones that must reach the cloud first (its predecessors, computed from the items'
// parent folders), indexes them by operation id and by item stable id, merges later
// changes of a queued operation into it (a delta), and records every change in a change
// log so that its owner writes exactly those rows to the local database.
//
// Ownership: the engine's local store view holds at most one queue. A task takes it
// (`TakeOperationQueue`, local_store.h), changes it, and persists its log and hands it back
// (`CommitOperationQueue`). After any failure of the queue (a cycle, a refused delta, a
// failed merge) the caller drops the queue without persisting its log; the next load
// rereads the stored rows.
//
// Threads: used by one task at a time on the engine thread; takes no lock. The base folder
// parent map is shared read-only with the local store view.
//
// `OperationQueueMutation` (also named `LoggedOperation`) is one entry of the change log:
// a row to write (`kPersist`) or to delete (`kDelete`).
#ifndef FILESYNC_SYNC_CLIENT_SYNC_OPERATION_QUEUE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_OPERATION_QUEUE_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/operation_graph.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class MetricsDelegate;
class SyncEngineActivityTracker;

struct OperationQueueMutation {
  enum Kind : int32_t {
    kPersist = 0,  // write `operation` (its field 1 names the row)
    kDelete = 1,   // delete the row `id`
  };

  int32_t kind = kPersist;
  int64_t id = 0;
  std::unique_ptr<Operation> operation;  // for kPersist; none for kDelete
  // For kPersist instead of `operation`: the operation lent by its owner, who keeps it
  // alive and unchanged until the mutations are applied.
  const Operation* borrowed = nullptr;

  const Operation* persisted() const { return operation != nullptr ? operation.get() : borrowed; }
};
using LoggedOperation = OperationQueueMutation;
using OperationLog = std::vector<LoggedOperation>;

// Hands out new operation ids: the local store view's counter.
class OperationIdSource {
 public:
  virtual ~OperationIdSource() = default;
  // Increments the counter and answers its new value.
  virtual int64_t NextOperationId() = 0;
};

// Item stable id to its parent stable ids.
using ItemParentMap = std::unordered_map<int64_t, std::vector<int64_t>>;

enum class OpType : int32_t {
  METADATA_CREATE_OR_COPY = 0,
  METADATA_DELETE = 1,
  METADATA_UPDATE = 2,
  CONTENT_UPDATE = 3,
};

// The operation's kind: a content upload with a content entry, else by which items it has.
OpType GetOperationType(const Operation& operation);
// Both items, the initial one not trashed and the final one trashed.
bool IsItemTrashOperation(const Operation& operation);
// Field 21 present.
bool IsSharedTrashOperation(const Operation& operation);
bool HasDuplicates(const ::google::protobuf::RepeatedField<int64_t>& values);
// The invariants of a stored operation (id, unique and ordered links, equal etags and
// versions); logs the first one that fails.
bool CheckOperationConsistency(const Operation& operation);

class OperationQueue {
 public:
  using List = std::list<Operation>;
  using Iterator = List::iterator;

  // An empty queue without id source, tracker or metrics delegate (new operations then
  // need their own id).
  OperationQueue();
  // Builds the queue from stored operations (ascending id) and the base parent map. None
  // of the pointers is owned; `id_source`, `tracker` and `metrics` may be null and must
  // outlive the queue. Stored links are kept as they are; an operation that breaks the
  // invariants is reported and left out (its row stays in the database).
  OperationQueue(OperationIdSource* id_source, SyncEngineActivityTracker* tracker,
                 MetricsDelegate* metrics, std::vector<Operation> operations,
                 std::shared_ptr<const ItemParentMap> base_parents);
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;
  ~OperationQueue();

  // With `end()`, appends `delta` as a new operation; otherwise merges it into the
  // operation at `position`, which keeps its id (a delta naming another id is reported as a
  // failed check and merged all the same). INVALID_ARGUMENT (queue unchanged) for a refused
  // delta or an operation that would break the invariants; CYCLE_DETECTED for a cycle among
  // item parents or links (the queue is then partly changed and must be dropped).
  Status ApplyDelta(Iterator position, Operation delta);
  // Removes the operation, unlinks it from its neighbours and logs its row's delete.
  Iterator Erase(Iterator position);
  // Stores `operation` at `position` and logs it; INVALID_ARGUMENT (nothing stored) when it
  // breaks the invariants. The queued operation keeps its id (an operation naming another id
  // is reported as a failed check and stored under the queued id all the same).
  Status Update(Iterator position, const Operation& operation);

  Iterator begin() { return list_.begin(); }
  Iterator end() { return list_.end(); }
  // The last operation; must not be called on an empty queue (reports an assertion).
  const Operation& back();
  int32_t size() const { return size_; }
  int32_t StableIdCount() const { return static_cast<int32_t>(by_stable_id_.size()); }

  Iterator FindById(int64_t id);
  // The item's operations by ascending id (empty when it has none).
  std::vector<Iterator> FindByStableId(int64_t stable_id) const;
  bool ContainsStableId(int64_t stable_id) const { return by_stable_id_.count(stable_id) > 0; }
  // By ascending operation id.
  std::vector<Iterator> GetSharedTrashOperations() const;
  std::vector<Iterator> GetItemTrashOperations() const;
  // The successor links in flat arrays, built on the first call and then kept up to date
  // by `ApplyDelta`, `Update` and `Erase` (each in time proportional to the links they
  // touch); valid until the next of those calls. Operations changed through an iterator
  // instead of those calls are not seen by a graph already built.
  const OperationGraph& Graph();
  // How many times `Graph()` built the graph from the whole queue: once, while every
  // change since could be followed in place.
  int64_t graph_builds() const { return graph_builds_; }

  // Moves the change log out; the queue's log is empty afterwards. A row written several
  // times since the last take is written once, with the operation as it is now.
  OperationLog TakeLog();
  // The change log as TakeLog would give it, leaving it in place.
  OperationLog PendingLog() const;
  // As TakeLog, with the operations lent (`borrowed`) instead of copied: the queue must
  // outlive the log and stay unchanged until the log is applied.
  OperationLog LendLog();
  MetricsDelegate* metrics() const { return metrics_; }

 private:
  class Reachability;

  Status AppendNew(Operation delta);
  Status MergeInto(Iterator position, Operation delta);
  bool ValidateOperationDelta(const Operation& delta);
  void Index(Iterator position);
  void RecordItemParents(const Operation& operation);
  // Collects the ancestors of the operation's start item, then the start item itself.
  Status GetItemAncestors(int64_t start, std::vector<int64_t>* ancestors);
  Status AddOperationDependencies(Operation* operation);
  Status AddDependency(Iterator predecessor, Operation* successor, Reachability* reach);
  void DetachOperation(Iterator position);
  void RemoveIteratorFromStableIdOperationMap(Iterator position);
  OperationLog MaterializeLog(bool lend) const;
  void LogPersist(int64_t id);
  void LogDelete(int64_t id);
  // Link changes made in place: they keep the invariants by construction.
  void AddSuccessorLink(Iterator predecessor, int64_t successor_id);
  // Tells the graph, if one is built, that the state or links of `position`, held under
  // `id`, changed; drops the graph when it cannot follow.
  void RefreshGraph(Iterator position, int64_t id);
  void NotifyQueued(const Operation& operation);
  void AppendParents(int64_t stable_id, std::vector<int64_t>* parents) const;

  OperationIdSource* id_source_ = nullptr;
  SyncEngineActivityTracker* tracker_ = nullptr;
  MetricsDelegate* metrics_ = nullptr;

  List list_;
  int32_t size_ = 0;
  // The change log: rows to write (materialized from the list when taken) and to delete,
  // in order, with the ids whose write is already pending.
  struct LogEntry {
    int32_t kind;
    int64_t id;
  };
  std::vector<LogEntry> log_;
  std::unordered_set<int64_t> pending_writes_;
  std::unordered_map<int64_t, std::vector<Iterator>> by_stable_id_;
  std::unordered_map<int64_t, Iterator> by_id_;
  std::map<int64_t, Iterator> shared_trash_;
  std::map<int64_t, Iterator> item_trash_;
  std::shared_ptr<const ItemParentMap> base_parents_;
  ItemParentMap overlay_parents_;
  // Built by Graph(), then kept up to date by every change.
  std::unique_ptr<OperationGraph> graph_;
  int64_t graph_builds_ = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_OPERATION_QUEUE_H_

/*
 * Keeps an ordered list of pending operations on items, links them to the earlier operations they
 * depend on, and logs which of them must be written or deleted. Changes come in through
 * ApplyDelta, which appends a new operation or merges into a queued one. Links are found by
 * walking an item's parents and looking up queued operations on those ancestors. The id and item
 * indexes, the trash indexes, the parent overlay, the cached graph and the log all mirror the
 * list, so a change to the list has to carry them along. The log holds ids until TakeLog or
 * LendLog resolves them.
 */
#include "filesync/sync/client/sync/operation_queue.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"

namespace vasko {
namespace {

// Stands for an operation's text in the consistency messages.
constexpr const char kOperationText[] = "<DebugString unimplemented>";

// Compares the parents in their listed order, so [1, 2] and [2, 1] count as different. A null item
// counts as one without parents.
bool SameParents(const torvy::ds::Item* a, const torvy::ds::Item* b) {
  // Static, so that the references taken below to the empty item's parent list stay valid.
  static const torvy::ds::Item kEmpty = [] {
    torvy::ds::Item item;
    return item;
  }();
  const auto& first = (a != nullptr ? *a : kEmpty).parent_stable_id();
  const auto& second = (b != nullptr ? *b : kEmpty).parent_stable_id();
  return std::equal(first.begin(), first.end(), second.begin(), second.end());
}

const torvy::ds::Item* InitialOf(const Operation& operation) {
  return operation.has_initial_item() ? &operation.initial_item() : nullptr;
}
const torvy::ds::Item* FinalOf(const Operation& operation) {
  return operation.has_final_item() ? &operation.final_item() : nullptr;
}

// The item from which the ancestor walk starts: the source when the operation names one, otherwise
// the operation's own item.
int64_t StartItemOf(const Operation& operation) {
  return operation.has_source_stable_id() ? operation.source_stable_id() : operation.stable_id();
}

// Removes the first occurrence of `value` by moving the last element into its place.
void RemoveFirstUnordered(::google::protobuf::RepeatedField<int64_t>* values, int64_t value) {
  // Order is given up for a constant-time removal: taking 4 out of [4, 6, 9] swaps the ends and
  // leaves [9, 6]. A value that is not present changes nothing.
  for (int i = 0; i < values->size(); ++i) {
    if (values->Get(i) == value) {
      values->SwapElements(i, values->size() - 1);
      values->RemoveLast();
      return;
    }
  }
}

}  // namespace

OpType GetOperationType(const Operation& operation) {
  // Tested before the items are looked at, so an operation with a content entry is a content
  // update whether or not it has an initial or final item.
  if (operation.has_content_upload() && operation.content_upload().has_content_entry()) {
    return OpType::CONTENT_UPDATE;
  }
  // From here the items decide: no final item is a delete, both items are an update, and a final
  // item alone is a create or copy.
  if (!operation.has_final_item()) return OpType::METADATA_DELETE;
  if (operation.has_initial_item()) return OpType::METADATA_UPDATE;
  return OpType::METADATA_CREATE_OR_COPY;
}

bool IsItemTrashOperation(const Operation& operation) {
  // Holds for the change from not trashed to trashed; an item already trashed at the start does
  // not qualify.
  return operation.has_initial_item() && operation.has_final_item() &&
         !operation.initial_item().trashed() && operation.final_item().trashed();
}

bool IsSharedTrashOperation(const Operation& operation) {
  return operation.has_trash_root_stable_id();
}

bool HasDuplicates(const ::google::protobuf::RepeatedField<int64_t>& values) {
  // The set drops repeats, so [3, 5, 3] gives a set of 2 against a list of 3 and is reported as
  // having duplicates.
  std::unordered_set<int64_t> seen(values.begin(), values.end());
  return seen.size() < static_cast<size_t>(values.size());
}

// Stops at the first rule broken and logs that one. The id must be present before the link rules
// are tested, because they compare against it.
bool CheckOperationConsistency(const Operation& operation) {
  const char* failure = nullptr;
  if (!operation.has_id()) {
    failure = "Missing ID on operation: %s";
  } else if (HasDuplicates(operation.successor())) {
    failure = "Found duplicates in successor: %s";
  } else if (HasDuplicates(operation.predecessor())) {
    // Links must run from smaller to larger ids: operation 5 may have predecessor 3 and successor
    // 8, but not predecessor 5 or 7. As long as this holds for the queued operations, their links
    // cannot form a cycle.
    failure = "Found duplicates in predecessor: %s";
  } else if (std::any_of(operation.predecessor().begin(), operation.predecessor().end(),
                         [&](int64_t id) { return id >= operation.id(); })) {
    failure = "Invalid predecessor in operation: %s";
  } else if (std::any_of(operation.successor().begin(), operation.successor().end(),
                         [&](int64_t id) { return id <= operation.id(); })) {
    failure = "Invalid successor in operation: %s";
  } else if (operation.has_initial_item() && operation.has_final_item()) {
    const torvy::ds::Item& initial = operation.initial_item();
    const torvy::ds::Item& final_item = operation.final_item();
    // Presence is compared as well as value, so an unset version on one side and an explicit 0 on
    // the other do not match. A merge that raises the version of one item therefore has to raise
    // it on the other too.
    if (initial.has_etag() != final_item.has_etag() || initial.etag() != final_item.etag()) {
      failure = "Invalid Etag fields in operation: %s";
    } else if (initial.has_version() != final_item.has_version() ||
               initial.version() != final_item.version()) {
      failure = "Invalid version fields in operation: %s";
    }
  }
  if (failure == nullptr) return true;
  VASKO_LOG_ERROR(failure, kOperationText);
  return false;
}

// The operations reachable from one successor over predecessor links, grown as the
// successor gains predecessors. Predecessor lists of queued operations do not change
// while one operation's dependencies are built, so each operation is walked once per
// successor however many candidates are tested against it.
class OperationQueue::Reachability {
 public:
  Reachability(OperationQueue* queue, const Operation* successor)
      : queue_(queue), successor_(successor) {}

  // Whether `id` is reachable; walks the successor's current predecessors first.
  Status Reaches(int64_t id, bool* reachable) {
    // The first walk is put off until a candidate gets this far, so a successor whose candidates
    // are all turned down by the cheaper tests in AddDependency costs no walk.
    if (!started_) {
      started_ = true;
      for (int64_t predecessor : successor_->predecessor()) {
        const Status status = Walk(predecessor);
        if (status != Status::SUCCESS) return status;
      }
    }
    *reachable = reached_.count(id) > 0;
    return Status::SUCCESS;
  }

  // `id` became a predecessor of the successor.
  Status Add(int64_t id) { return started_ ? Walk(id) : Status::SUCCESS; }

 private:
  Status Walk(int64_t from) {
    // An explicit stack instead of recursion, so a long chain of predecessors cannot exhaust the
    // call stack.
    std::vector<int64_t> stack = {from};
    while (!stack.empty()) {
      const int64_t id = stack.back();
      stack.pop_back();
      // Ids already seen are skipped, which ends the walk and keeps its results valid across
      // calls. Remembering the missing ids as well means a dangling link is reported once per
      // successor, not on each path that meets it.
      if (reached_.count(id) > 0 || missing_.count(id) > 0) continue;
      auto found = queue_->by_id_.find(id);
      if (found == queue_->by_id_.end()) {
        STORE_REPORT_ASSERTION(queue_->metrics_, "it != id_operation_map.end()");
        missing_.insert(id);
        continue;
      }
      const Operation& operation = *found->second;
      if (&operation == successor_) {
        VASKO_LOG_ERROR("Cycle detected when visiting operation %lld",
                        static_cast<long long>(operation.id()));
        return Status::CYCLE_DETECTED;
      }
      reached_.insert(id);
      for (int64_t predecessor : operation.predecessor()) stack.push_back(predecessor);
    }
    return Status::SUCCESS;
  }

  OperationQueue* const queue_;
  const Operation* const successor_;
  bool started_ = false;
  std::unordered_set<int64_t> reached_;
  std::unordered_set<int64_t> missing_;
};

OperationQueue::OperationQueue() = default;
OperationQueue::~OperationQueue() = default;

OperationQueue::OperationQueue(OperationIdSource* id_source, SyncEngineActivityTracker* tracker,
                               MetricsDelegate* metrics, std::vector<Operation> operations,
                               std::shared_ptr<const ItemParentMap> base_parents)
    : id_source_(id_source),
      tracker_(tracker),
      metrics_(metrics),
      base_parents_(std::move(base_parents)) {
  // An inconsistent operation is reported and left out; the rest are still taken, in the order
  // given.
  for (Operation& operation : operations) {
    if (!CheckOperationConsistency(operation)) {
      STORE_REPORT_ASSERTION(metrics_, "CheckOperationConsistency(operation)");
      continue;
    }
    // Makes an empty overlay entry for the item. The parents named by these operations are not
    // recorded here, so an ancestor walk finds them through `base_parents_` or through operations
    // recorded later.
    overlay_parents_[operation.stable_id()];
    list_.push_back(std::move(operation));
    ++size_;
  }
  // Indexed without being logged: operations handed to the constructor are not queued for writing
  // until something changes them.
  for (Iterator position = list_.begin(); position != list_.end(); ++position) {
    Index(position);
  }
  if (tracker_ != nullptr) {
    tracker_->SetOperationQueueCounts(static_cast<uint32_t>(size_),
                                      static_cast<uint32_t>(StableIdCount()));
  }
}

const Operation& OperationQueue::back() {
  if (list_.empty()) {
    STORE_REPORT_ASSERTION(metrics_, "logged_operation_list_.size() > 0");
    // A static empty operation gives the caller a reference that stays valid even though the list
    // has nothing to refer to.
    static const Operation kNone;
    return kNone;
  }
  return list_.back();
}

OperationQueue::Iterator OperationQueue::FindById(int64_t id) {
  auto found = by_id_.find(id);
  return found == by_id_.end() ? list_.end() : found->second;
}

std::vector<OperationQueue::Iterator> OperationQueue::FindByStableId(int64_t stable_id) const {
  auto found = by_stable_id_.find(stable_id);
  if (found == by_stable_id_.end()) return {};
  std::vector<Iterator> positions = found->second;
  // Index order is not id order: relinking an operation puts it at the end of its item's entry.
  // With operations 4 and 9 on one item, relinking 4 leaves [9, 4], which is sorted back to [4, 9]
  // here.
  std::stable_sort(positions.begin(), positions.end(),
                   [](Iterator a, Iterator b) { return a->id() < b->id(); });
  return positions;
}

std::vector<OperationQueue::Iterator> OperationQueue::GetSharedTrashOperations() const {
  std::vector<Iterator> positions;
  for (const auto& entry : shared_trash_) positions.push_back(entry.second);
  return positions;
}

std::vector<OperationQueue::Iterator> OperationQueue::GetItemTrashOperations() const {
  std::vector<Iterator> positions;
  for (const auto& entry : item_trash_) positions.push_back(entry.second);
  return positions;
}

OperationLog OperationQueue::PendingLog() const { return MaterializeLog(/*lend=*/false); }

// Resolves the logged ids against the queue as it is now, so a persist entry carries the
// operation's present content and not what it held when the entry was logged.
OperationLog OperationQueue::MaterializeLog(bool lend) const {
  OperationLog log;
  log.reserve(log_.size());
  for (const LogEntry& entry : log_) {
    LoggedOperation logged;
    logged.kind = entry.kind;
    logged.id = entry.id;
    if (entry.kind == LoggedOperation::kPersist) {
      auto found = by_id_.find(entry.id);
      if (found == by_id_.end()) continue;  // erased since: its delete follows
      if (lend) {
        // Points at the list node itself. The pointer is good until that operation is erased, and
        // it shows any change made to the operation in the meantime. Lending saves the deep copy
        // made in the other branch.
        logged.borrowed = &*found->second;
      } else {
        logged.operation = std::make_unique<Operation>(*found->second);
      }
    }
    log.push_back(std::move(logged));
  }
  return log;
}

OperationLog OperationQueue::TakeLog() {
  OperationLog log = MaterializeLog(/*lend=*/false);
  // Both must be cleared together. If `pending_writes_` kept an id whose entry has left the log,
  // the next change to that operation would not be logged.
  log_.clear();
  pending_writes_.clear();
  return log;
}

OperationLog OperationQueue::LendLog() {
  OperationLog log = MaterializeLog(/*lend=*/true);
  log_.clear();
  pending_writes_.clear();
  return log;
}

void OperationQueue::LogPersist(int64_t id) {
  // One persist entry is enough however often an operation changes, since the content is read when
  // the log is materialized.
  if (pending_writes_.insert(id).second) log_.push_back({LoggedOperation::kPersist, id});
}

void OperationQueue::LogDelete(int64_t id) {
  // Forgetting the pending write lets a later operation with the same id log a new persist after
  // the delete. The log then reads persist 7, delete 7, persist 7, and replaying it in order ends
  // with the row present.
  pending_writes_.erase(id);
  log_.push_back({LoggedOperation::kDelete, id});
}

// Writes the predecessor's half of a link; the caller adds the matching predecessor id on the
// other side. The link has to be in place before the graph refresh, which reads the operation's
// successors again.
void OperationQueue::AddSuccessorLink(Iterator predecessor, int64_t successor_id) {
  predecessor->add_successor(successor_id);
  RefreshGraph(predecessor, predecessor->id());
  LogPersist(predecessor->id());
}

// Dropping the graph is always an allowed answer to a change it cannot follow: Graph() builds a
// new one on its next call, so the cost is time and not a stale walk.
void OperationQueue::RefreshGraph(Iterator position, int64_t id) {
  if (graph_ == nullptr) return;
  if (graph_->has_duplicate_ids() || !graph_->Refresh(position, id)) graph_.reset();
}

// AppendNew also calls this for operations it refuses as inconsistent or fails to link. The counts
// passed then do not include that operation.
void OperationQueue::NotifyQueued(const Operation& operation) {
  if (tracker_ == nullptr) return;
  tracker_->RecordOperationQueued(operation, static_cast<uint32_t>(size_),
                                  static_cast<uint32_t>(StableIdCount()));
}

void OperationQueue::Index(Iterator position) {
  const Operation& operation = *position;
  by_stable_id_[operation.stable_id()].push_back(position);
  // emplace does not overwrite, so when two operations share an id the one indexed first keeps the
  // entry.
  by_id_.emplace(operation.id(), position);
  if (IsSharedTrashOperation(operation)) shared_trash_.emplace(operation.id(), position);
  if (IsItemTrashOperation(operation)) item_trash_.emplace(operation.id(), position);
}

void OperationQueue::RecordItemParents(const Operation& operation) {
  std::vector<int64_t>& parents = overlay_parents_[operation.stable_id()];
  // Both sides count: an operation that moves an item from parent 10 to parent 20 records [10,
  // 20], so it can depend on operations on either folder. Repeats are allowed here and filtered in
  // GetItemAncestors.
  for (const torvy::ds::Item* item : {InitialOf(operation), FinalOf(operation)}) {
    if (item == nullptr) continue;
    parents.insert(parents.end(), item->parent_stable_id().begin(), item->parent_stable_id().end());
  }
}

void OperationQueue::AppendParents(int64_t stable_id, std::vector<int64_t>* parents) const {
  // The shared base map is read and not changed; parents that come from queued operations live in
  // the overlay and are added to the base ones, not put in their place.
  if (base_parents_ != nullptr) {
    auto base = base_parents_->find(stable_id);
    if (base != base_parents_->end()) {
      parents->insert(parents->end(), base->second.begin(), base->second.end());
    }
  }
  auto overlay = overlay_parents_.find(stable_id);
  if (overlay != overlay_parents_.end()) {
    parents->insert(parents->end(), overlay->second.begin(), overlay->second.end());
  }
}

// Walks each item's parents once, so a parent cycle that does not pass through the start
// item ends; meeting the start item again is a cycle of the start item.
Status OperationQueue::GetItemAncestors(int64_t start, std::vector<int64_t>* ancestors) {
  std::vector<int64_t> stack = {start};
  std::unordered_set<int64_t> visited;
  std::vector<int64_t> parents;
  while (!stack.empty()) {
    const int64_t item = stack.back();
    stack.pop_back();
    if (!visited.insert(item).second) {
      if (item == start) {
        VASKO_LOG_ERROR("Cycle detected when visiting item %lld", static_cast<long long>(item));
        return Status::CYCLE_DETECTED;
      }
      continue;
    }
    parents.clear();
    AppendParents(item, &parents);
    // The base map and the overlay can name the same parent, so repeats within one item's list are
    // skipped: of [10, 20, 10] the third entry is dropped. The scan is quadratic in the number of
    // parents of a single item.
    for (size_t i = 0; i < parents.size(); ++i) {
      const int64_t parent = parents[i];
      if (std::find(parents.begin(), parents.begin() + static_cast<std::ptrdiff_t>(i), parent) !=
          parents.begin() + static_cast<std::ptrdiff_t>(i)) {
        continue;
      }
      // An ancestor shared by two items on the way up is listed twice. AddOperationDependencies
      // tolerates this, because an operation linked the first time is found reachable the second
      // time.
      ancestors->push_back(parent);
      stack.push_back(parent);
    }
  }
  return Status::SUCCESS;
}

Status OperationQueue::AddOperationDependencies(Operation* operation) {
  // Must come before the walk, or an operation on its own item would be linked without regard to
  // the parents it brings in itself.
  RecordItemParents(*operation);
  const int64_t start = StartItemOf(*operation);
  std::vector<int64_t> ancestors;
  const Status walked = GetItemAncestors(start, &ancestors);
  if (walked != Status::SUCCESS) return walked;
  // The start item goes last, after its ancestors. If operation 1 creates G, 2 creates P in G and
  // 3 creates C in P, then linking 3 tests P first, links 2, and finds 1 reachable through it, so
  // 3 gets the single predecessor 2.
  ancestors.push_back(start);
  Reachability reach(this, operation);
  for (int64_t item : ancestors) {
    auto found = by_stable_id_.find(item);
    if (found == by_stable_id_.end()) continue;
    // `operation` itself must not be in this index yet, which is why both callers index it after
    // linking. A link made early in the loop stays even if a later one would make it redundant.
    for (Iterator predecessor : found->second) {
      const Status status = AddDependency(predecessor, operation, &reach);
      if (status != Status::SUCCESS) return status;
    }
  }
  return Status::SUCCESS;
}

Status OperationQueue::AddDependency(Iterator predecessor, Operation* successor,
                                     Reachability* reach) {
  // Linking an operation that is already in the middle of the queue also meets later operations on
  // the same items; those can be its successors but not its predecessors.
  if (predecessor->id() >= successor->id()) return Status::SUCCESS;
  const OpType type = GetOperationType(*predecessor);
  // An update matters only to operations that start from the same item. Renaming a folder does not
  // hold up work on a file inside it, whereas creating or deleting the folder does.
  if ((type == OpType::METADATA_UPDATE || type == OpType::CONTENT_UPDATE) &&
      StartItemOf(*successor) != predecessor->stable_id()) {
    return Status::SUCCESS;
  }
  bool reachable = false;
  const Status walked = reach->Reaches(predecessor->id(), &reachable);
  if (walked != Status::SUCCESS) return walked;
  if (reachable) return Status::SUCCESS;

  if (predecessor->id() < 0) STORE_REPORT_ASSERTION(metrics_, "predecessor.id() >= 0");
  if (successor->id() < 0) STORE_REPORT_ASSERTION(metrics_, "successor.id() >= 0");
  if (predecessor->id() == successor->id()) {
    STORE_REPORT_ASSERTION(metrics_, "predecessor.id() != successor.id()");
  }
  successor->add_predecessor(predecessor->id());
  // The new successor's id is larger than the predecessor's and not listed yet (else the
  // predecessor would be reachable), so the link keeps the invariants.
  AddSuccessorLink(predecessor, successor->id());
  // Brings the reachable set up to date with the new link, so that the next candidates are tested
  // against it.
  return reach->Add(predecessor->id());
}

const OperationGraph& OperationQueue::Graph() {
  if (graph_ == nullptr) {
    graph_ = std::make_unique<OperationGraph>(&list_);
    ++graph_builds_;
  }
  return *graph_;
}

// Replaces the stored operation as a whole, links included. The neighbours' links, the item and
// trash indexes and the parent overlay are left alone, so a caller that changes what they depend
// on must adjust them itself.
Status OperationQueue::Update(Iterator position, const Operation& operation) {
  if (position->id() >= 0 && operation.id() >= 0 && position->id() != operation.id()) {
    STORE_REPORT_ASSERTION(metrics_, "it->id() == new_operation.id()");
  }
  // A queued operation's id keys its row, its entry in the id index and its neighbours'
  // links, so the stored copy keeps it: taking another id would leave the index and the
  // logged row on the old id, and the row would be written without the change. A stored
  // operation being rebuilt (id -1) takes the id it is rebuilt under, which the index
  // already holds.
  Operation stored = operation;
  // A queued operation 12 given as 15 is stored as 12, while a cleared one holding -1 takes the id
  // it is given. A missing id is not filled in, so the check below refuses it.
  if (position->id() >= 0 && stored.has_id()) stored.set_id(position->id());
  if (!CheckOperationConsistency(stored)) {
    STORE_REPORT_ASSERTION(metrics_, "CheckOperationConsistency(new_operation)");
    return Status::INVALID_ARGUMENT;
  }
  // Read before the move, after which the contents of `stored` can no longer be relied on.
  const int64_t id = stored.id();
  *position = std::move(stored);
  RefreshGraph(position, id);
  LogPersist(id);
  return Status::SUCCESS;
}

bool OperationQueue::ValidateOperationDelta(const Operation& delta) {
  const torvy::ds::Item& initial = delta.initial_item();  // an empty item when absent
  const torvy::ds::Item& final_item = delta.final_item();
  bool valid = true;
  // Records a failure and goes on, so one call logs all the rules the delta breaks.
  auto check = [&valid](bool failed, const char* message) {
    if (!failed) return;
    VASKO_LOG_ERROR("%s", message);
    valid = false;
  };
  check(initial.property_size() > 0,
        "Operation delta validation failed: initial item has local properties.");
  check(final_item.property_size() > 0,
        "Operation delta validation failed: final item has local properties.");
  check(initial.parent_size() > 0,
        "Operation delta validation failed: initial item has parent item ids.");
  check(final_item.parent_size() > 0,
        "Operation delta validation failed: final item has parent item ids.");
  check(delta.predecessor_size() > 0,
        "Operation delta validation failed: predecessor links found.");
  check(delta.successor_size() > 0, "Operation delta validation failed: successor links found.");
  check(!delta.item_id().empty(), "Operation delta validation failed: item id set on operation.");
  check(!delta.source_item_id().empty(),
        "Operation delta validation failed: source item id set on operation.");
  // An absent item reads as an empty one, so the presence test is needed here and below; without
  // it a delta with just one of the items would be refused.
  check(delta.has_initial_item() && !initial.has_stable_id(),
        "Operation delta validation failed: initial item has no stable id.");
  check(delta.has_initial_item() && initial.title().empty(),
        "Operation delta validation failed: initial item title is empty.");
  check(delta.has_final_item() && !final_item.has_stable_id(),
        "Operation delta validation failed: final item has no stable id.");
  check(delta.has_final_item() && final_item.title().empty(),
        "Operation delta validation failed: final item title is empty.");
  // Together with the next check this requires a failed status and its failure source to come as a
  // pair or not at all.
  check(delta.has_failed_status() && !delta.has_failure_source(),
        "Operation delta validation failed: failed status is set but not failure source.");
  check(delta.has_failure_source() && !delta.has_failed_status(),
        "Operation delta validation failed: failure source is set but not failed status.");
  return valid;
}

Status OperationQueue::ApplyDelta(Iterator position, Operation delta) {
  if (!ValidateOperationDelta(delta)) {
    STORE_REPORT_ASSERTION(metrics_, "false");
    return Status::INVALID_ARGUMENT;
  }
  // The end position stands for an operation that is not queued yet; any other position is merged
  // into.
  return position == list_.end() ? AppendNew(std::move(delta))
                                 : MergeInto(position, std::move(delta));
}

Status OperationQueue::AppendNew(Operation delta) {
  if (delta.stable_id() <= 0) STORE_REPORT_ASSERTION(metrics_, "delta->stable_id() > 0");
  if (!delta.has_id()) {
    if (id_source_ == nullptr) {
      STORE_REPORT_ASSERTION(metrics_, "delta->has_id()");
      return Status::INVALID_ARGUMENT;
    }
    delta.set_id(id_source_->NextOperationId());
  }
  if (delta.has_content_upload() && !delta.content_upload().content_entry().has_id()) {
    STORE_REPORT_ASSERTION(metrics_, "delta->content_upload().content_entry().has_id()");
  }
  // Refused before any link is made, so a refusal leaves the queue as it was; the links
  // added below keep the invariants (smaller ids, each once).
  if (!CheckOperationConsistency(delta)) {
    STORE_REPORT_ASSERTION(metrics_, "CheckOperationConsistency(*delta)");
    NotifyQueued(delta);
    return Status::INVALID_ARGUMENT;
  }
  // Linking adds predecessors to `delta` as it goes and may fail halfway, so the tracker is given
  // the operation as it was before.
  const Operation as_given = delta;
  const Status linked = AddOperationDependencies(&delta);
  if (linked != Status::SUCCESS) {
    NotifyQueued(as_given);
    return linked;
  }
  list_.push_back(std::move(delta));
  ++size_;
  const Iterator position = std::prev(list_.end());
  Index(position);
  // The predecessors' new links may already have given this id a slot in the graph without an
  // operation. Add needs the list position, so it can run only after the operation is in the list.
  if (graph_ != nullptr && (graph_->has_duplicate_ids() || !graph_->Add(position))) {
    graph_.reset();
  }
  LogPersist(position->id());
  NotifyQueued(*position);
  return Status::SUCCESS;
}

Status OperationQueue::MergeInto(Iterator position, Operation delta) {
  Operation merged = *position;
  // Versions never go back.
  if (delta.has_initial_item() && merged.has_initial_item() && delta.initial_item().has_version() &&
      merged.initial_item().has_version() &&
      delta.initial_item().version() < merged.initial_item().version()) {
    *delta.mutable_initial_item() = merged.initial_item();
  }
  // The whole item is replaced, not just its version: with version 8 queued and 6 in the delta,
  // the other fields of the delta's final item are dropped as well.
  if (delta.has_final_item() && merged.has_final_item() && delta.final_item().has_version() &&
      merged.final_item().has_version() &&
      delta.final_item().version() < merged.final_item().version()) {
    *delta.mutable_final_item() = merged.final_item();
  }
  // Called before the merge, while `*position` still shows the state the delta is applied to.
  if (tracker_ != nullptr) tracker_->RecordUploadStateChange(*position, delta);

  // The queued operation's id keys its row, its entry in the id index and its neighbours'
  // links. A delta naming another id is reported and merged under the queued id: taking the
  // delta's id would leave the row, the index entry and the links on the old id, so the
  // merged change would never reach the row.
  if (delta.has_id() && delta.id() != merged.id()) STORE_REPORT_ASSERTION(metrics_, "false");
  if (delta.has_stable_id() && delta.stable_id() != merged.stable_id()) {
    STORE_REPORT_ASSERTION(
        metrics_, "!delta->has_stable_id() || delta->stable_id() == operation->stable_id()");
  }
  if (delta.has_source_stable_id() && delta.source_stable_id() != merged.source_stable_id()) {
    STORE_REPORT_ASSERTION(metrics_,
                           "!delta->has_source_stable_id() || delta->source_stable_id() == "
                           "operation->source_stable_id()");
  }
  if (delta.has_prefetched_id())
    merged.set_prefetched_id(std::move(*delta.mutable_prefetched_id()));

  // Decided before the delta's items are moved out below. An absent item compares as having no
  // parents, so a delta with a final item alone takes the relink path when the queued initial item
  // has parents.
  bool parents_changed = false;
  if (delta.has_initial_item() || delta.has_final_item()) {
    parents_changed = !SameParents(InitialOf(delta), InitialOf(merged)) ||
                      !SameParents(FinalOf(delta), FinalOf(merged));
  }

  if (delta.has_initial_item())
    *merged.mutable_initial_item() = std::move(*delta.mutable_initial_item());
  if (delta.has_final_item()) *merged.mutable_final_item() = std::move(*delta.mutable_final_item());
  // Fields missing from the delta keep their queued value. Links are not merged, because
  // ValidateOperationDelta refuses a delta that carries any.
  if (delta.has_state()) merged.set_state(delta.state());
  if (delta.has_enqueue_time_ms()) merged.set_enqueue_time_ms(delta.enqueue_time_ms());
  if (delta.has_failed_status()) merged.set_failed_status(delta.failed_status());
  if (delta.has_failure_source()) merged.set_failure_source(delta.failure_source());
  if (delta.has_failure_count()) merged.set_failure_count(delta.failure_count());
  if (delta.has_trash_root_stable_id())
    merged.set_trash_root_stable_id(delta.trash_root_stable_id());
  if (delta.has_precondition_failure_count()) {
    merged.set_precondition_failure_count(delta.precondition_failure_count());
  }
  if (delta.has_content_upload()) {
    // Merged field by field, so a delta that brings only a new upload URL keeps the queued content
    // entry, and with it the operation's type.
    ContentUpload* upload = merged.mutable_content_upload();
    ContentUpload* given = delta.mutable_content_upload();
    if (given->has_content_entry())
      *upload->mutable_content_entry() = std::move(*given->mutable_content_entry());
    if (given->has_resumable_upload_url())
      upload->set_resumable_upload_url(given->resumable_upload_url());
    if (given->has_local_title()) upload->set_local_title(given->local_title());
  }
  // The merged operation is checked before the indexes change, so a refusal leaves the
  // queue as it was.
  if (!CheckOperationConsistency(merged)) {
    STORE_REPORT_ASSERTION(metrics_, "CheckOperationConsistency(*operation)");
    return Status::INVALID_ARGUMENT;
  }
  if (delta.has_trash_root_stable_id()) shared_trash_.emplace(merged.id(), position);
  if (IsItemTrashOperation(merged)) item_trash_.emplace(merged.id(), position);

  // Links are derived from parents, so with the same parents the existing links, item index and
  // overlay still stand and storing the merged fields is enough.
  if (!parents_changed) return Update(position, merged);

  // Relink: drop the old links and indexes (the stored operation still holds the old
  // parents, which leave the overlay), rebuild the links from the new parents, then link
  // the old successors again where the rules allow.
  Operation relinked = merged;
  // Runs while the stored operation still has its old links and the id index is complete, since
  // the neighbours are looked up there.
  DetachOperation(position);
  RemoveIteratorFromStableIdOperationMap(position);
  const Operation before_relink = merged;
  Operation cleared;
  cleared.set_id(-1);  // a stored operation being rebuilt
  *position = cleared;
  // Saved before the lists are cleared; the loop at the end uses them to offer the operation to
  // its former successors again.
  const std::vector<int64_t> successors(relinked.successor().begin(), relinked.successor().end());
  relinked.clear_predecessor();
  relinked.clear_successor();
  const Status linked = AddOperationDependencies(&relinked);
  // The index entries return whether or not linking succeeded. They must not return sooner, or the
  // operation would be among the candidates for its own predecessors.
  by_stable_id_[relinked.stable_id()].push_back(position);
  by_id_.emplace(relinked.id(), position);
  if (IsSharedTrashOperation(relinked)) shared_trash_.emplace(relinked.id(), position);
  if (IsItemTrashOperation(relinked)) item_trash_.emplace(relinked.id(), position);
  if (linked != Status::SUCCESS) {
    *position = before_relink;
    graph_.reset();  // the queue is dropped after this failure; the graph must not lag
    return linked;
  }
  const Status stored = Update(position, relinked);
  if (stored != Status::SUCCESS) {
    graph_.reset();  // as above: `position` is left cleared
    return stored;
  }
  for (int64_t successor_id : successors) {
    auto found = by_id_.find(successor_id);
    if (found == by_id_.end()) continue;
    Operation successor = *found->second;
    // A new one per successor, because the reachable set answers for a single successor.
    Reachability reach(this, &successor);
    // Changes both halves of the link in different places: the predecessor id goes into the local
    // copy, which Update then stores, while the successor id goes straight into the queued
    // operation at `position`.
    const Status status = AddDependency(position, &successor, &reach);
    if (status != Status::SUCCESS) return status;
    const Status updated = Update(found->second, successor);
    if (updated != Status::SUCCESS) return updated;
  }
  if (tracker_ != nullptr) tracker_->RecordOperationUpdated(*position);
  return Status::SUCCESS;
}

OperationQueue::Iterator OperationQueue::Erase(Iterator position) {
  const Operation erased = *position;
  // Has to precede the index removal and the list erase, as it reads the operation's links. With
  // links 1 to 2 to 3, erasing 2 removes it from both neighbours and logs them for writing; no
  // link from 1 to 3 is made in its place.
  DetachOperation(position);
  if (graph_ != nullptr && (graph_->has_duplicate_ids() || !graph_->Remove(position))) {
    graph_.reset();
  }
  RemoveIteratorFromStableIdOperationMap(position);
  if (tracker_ != nullptr) {
    // `size_` still counts the operation at this point, hence the subtraction, while the item
    // index has already let it go.
    tracker_->RecordOperationErased(erased, static_cast<uint32_t>(size_ > 0 ? size_ - 1 : 0),
                                    static_cast<uint32_t>(StableIdCount()));
  }
  if (!erased.has_id()) STORE_REPORT_ASSERTION(metrics_, "it->has_id()");
  LogDelete(erased.id());
  if (size_ > 0) {
    --size_;
  } else {
    STORE_REPORT_ASSERTION(metrics_, "operation_list_size_ > 0");
  }
  // Returns the position after the erased one, so a caller can erase while iterating.
  return list_.erase(position);
}

void OperationQueue::DetachOperation(Iterator position) {
  const int64_t own_id = position->id();
  // Works on copies of the id lists. The operation's own links are left as they are; only the
  // neighbours' lists change.
  const std::vector<int64_t> predecessors(position->predecessor().begin(),
                                          position->predecessor().end());
  const std::vector<int64_t> successors(position->successor().begin(), position->successor().end());
  // Drops `own_id` from the back-links of each neighbour; `missing` names the side.
  auto unlink = [&](const std::vector<int64_t>& neighbours, const char* missing,
                    ::google::protobuf::RepeatedField<int64_t>* (Operation::*back_links)()) {
    for (int64_t id : neighbours) {
      auto found = by_id_.find(id);
      if (found == by_id_.end()) {
        VASKO_LOG_ERROR("Cannot find %s %lld in operation map.", missing,
                        static_cast<long long>(id));
        STORE_REPORT_ASSERTION(metrics_, "false");
        continue;
      }
      // Removing a link keeps the invariants: changed in place.
      RemoveFirstUnordered(((*found->second).*back_links)(), own_id);
      // The graph stores successor links alone, so a neighbour that lost a predecessor needs no
      // refresh.
      if (back_links == &Operation::mutable_successor) RefreshGraph(found->second, id);
      LogPersist(found->second->id());
    }
  };
  unlink(predecessors, "predecessor", &Operation::mutable_successor);
  unlink(successors, "successor", &Operation::mutable_predecessor);
}

// The keys are read from the stored operation, so this must run before its id, stable id or items
// are overwritten. MergeInto calls it just before it clears the operation.
void OperationQueue::RemoveIteratorFromStableIdOperationMap(Iterator position) {
  const Operation& operation = *position;
  auto item = by_stable_id_.find(operation.stable_id());
  if (item == by_stable_id_.end()) {
    STORE_REPORT_ASSERTION(metrics_, "it != stable_id_operation_map->end()");
  } else {
    std::vector<Iterator>& positions = item->second;
    positions.erase(std::remove(positions.begin(), positions.end(), position), positions.end());
    // An item without operations loses its entry, so that lookups by item find either no entry or
    // a non-empty list.
    if (positions.empty()) by_stable_id_.erase(item);
  }
  // Only this operation's own entries: another operation with the same id keeps its own.
  for (auto* index : {&shared_trash_, &item_trash_}) {
    auto found = index->find(operation.id());
    if (found != index->end() && found->second == position) index->erase(found);
  }
  auto by_id = by_id_.find(operation.id());
  if (by_id != by_id_.end() && by_id->second == position) by_id_.erase(by_id);

  auto overlay = overlay_parents_.find(operation.stable_id());
  if (overlay == overlay_parents_.end()) return;
  std::vector<int64_t>& parents = overlay->second;
  for (const torvy::ds::Item* source : {InitialOf(operation), FinalOf(operation)}) {
    if (source == nullptr) continue;
    for (int64_t parent : source->parent_stable_id()) {
      parents.erase(std::remove(parents.begin(), parents.end(), parent), parents.end());
    }
  }
}

}  // namespace vasko

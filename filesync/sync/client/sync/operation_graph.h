// OperationGraph: the successor links of an `OperationQueue` laid out in flat arrays, so
// that a walk over them (the revert flow's post-order walk) reads contiguous memory instead
// of list nodes, repeated proto fields and hash buckets.
//
// Every operation id that the queue holds or that a successor link names has a slot. For
// slot i the graph holds the operation's iterator (`end` of the queue for an id the queue
// does not hold), whether a walk may pass through it (held and not PROCESSING), and its
// successors as slots, in the operation's own link order, at
// successor(links_begin(i)) .. successor(links_end(i) - 1). A slot whose id is neither
// held nor named by a link is freed and reused by the next new id.
//
// The queue owns the graph: it builds it on first use and then keeps it up to date on
// every change it makes (an operation added, erased, its state or links changed), each in
// time proportional to the operation's links, so a walk right after a change costs what a
// walk on a freshly built graph costs. A graph taken from `OperationQueue::Graph()` stays
// valid until the queue is next changed. Engine thread only, like the queue.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_OPERATION_GRAPH_H_
#define FILESYNC_SYNC_CLIENT_SYNC_OPERATION_GRAPH_H_

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class OperationGraph {
 public:
  using Iterator = std::list<Operation>::iterator;
  static constexpr int32_t kNone = -1;

  // Reads the ids, states and successor links of `operations`, which must outlive the
  // graph.
  explicit OperationGraph(std::list<Operation>* operations);
  OperationGraph(const OperationGraph&) = delete;
  OperationGraph& operator=(const OperationGraph&) = delete;

  // The number of slots, free ones included: a walk may index per-slot marks by slot.
  int32_t size() const { return static_cast<int32_t>(operations_.size()); }
  Iterator operation(int32_t slot) const { return operations_[slot]; }
  bool walkable(int32_t slot) const { return walkable_[slot] != 0; }
  int32_t links_begin(int32_t slot) const { return first_link_[slot]; }
  int32_t links_end(int32_t slot) const { return first_link_[slot] + link_count_[slot]; }
  int32_t successor(int32_t position) const { return successors_[position]; }

  // The slot of the operation with `id`, or kNone when the queue holds none. An id held
  // twice, which the queue's own index does not allow, resolves to its first operation in
  // queue order.
  int32_t IndexOf(int64_t id) const;

  // Two operations of the queue share an id. The graph then cannot tell which of them a
  // change means, so the queue builds it anew after each change.
  bool has_duplicate_ids() const { return has_duplicate_ids_; }

  // Keeping the graph up to date. Each answers false when `position` is not the
  // operation the graph holds under the id given; the caller then drops the graph.
  //
  // `position` was appended to the queue.
  bool Add(Iterator position);
  // The state or the successor links of `position`, held under `id`, changed: both are
  // read again. An id changed since is refused.
  bool Refresh(Iterator position, int64_t id);
  // `position`, held under its own id, is about to leave the queue.
  bool Remove(Iterator position);

 private:
  // The slot of `id`, made when none exists. The slot's reference count is not changed.
  int32_t SlotFor(int64_t id);
  // Drops one reference to `slot`, freeing it when none is left.
  void Release(int32_t slot);
  // Replaces the links of `slot` with `links`, which reference their targets.
  void SetLinks(int32_t slot, const ::google::protobuf::RepeatedField<int64_t>& links);
  // Rewrites the link pool without the ranges left behind by relocated or emptied links.
  void CompactLinks();

  const Iterator end_;
  std::vector<Iterator> operations_;
  std::vector<uint8_t> walkable_;
  std::vector<int64_t> ids_;
  // Links naming the slot, plus one while the queue holds its id.
  std::vector<int32_t> references_;
  std::vector<int32_t> first_link_;
  std::vector<int32_t> link_count_;
  std::vector<int32_t> link_capacity_;
  std::vector<int32_t> successors_;
  // Pool entries no slot's range covers any more.
  size_t unused_links_ = 0;
  std::vector<int32_t> free_slots_;
  std::unordered_map<int64_t, int32_t> slot_of_id_;
  bool has_duplicate_ids_ = false;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_OPERATION_GRAPH_H_

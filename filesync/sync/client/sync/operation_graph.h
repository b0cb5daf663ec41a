// OperationGraph: the successor links of an `OperationQueue` laid out in flat arrays, so
// that a walk over them (the revert flow's post-order walk) reads contiguous memory instead
// of list nodes, repeated proto fields and hash buckets.
//
// Operations get dense indices in queue order. For operation i the graph holds its
// iterator, whether a walk may pass through it (it is not PROCESSING), and its successors
// as dense indices, in the operation's own link order, at
// successor(first_link(i)) .. successor(first_link(i + 1) - 1); a link to an id the queue
// does not hold is kNone.
//
// The queue owns the graph: it builds it on first use after a change and drops it on any
// change it makes (`ApplyDelta`, `Update`, `Erase`), so a graph taken from
// `OperationQueue::Graph()` stays valid until the queue is next changed. Engine thread
// only, like the queue.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_OPERATION_GRAPH_H_
#define FILESYNC_SYNC_CLIENT_SYNC_OPERATION_GRAPH_H_

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class OperationGraph {
 public:
  using Iterator = std::list<Operation>::iterator;
  static constexpr int32_t kNone = -1;

  // Copies the ids, states and successor links of `operations`.
  explicit OperationGraph(std::list<Operation>* operations);
  OperationGraph(const OperationGraph&) = delete;
  OperationGraph& operator=(const OperationGraph&) = delete;

  int32_t size() const { return static_cast<int32_t>(operations_.size()); }
  Iterator operation(int32_t index) const { return operations_[index]; }
  bool walkable(int32_t index) const { return walkable_[index] != 0; }
  int32_t first_link(int32_t index) const { return first_link_[index]; }
  int32_t successor(int32_t position) const { return successors_[position]; }

  // The dense index of the operation with `id`, or kNone when the queue holds none. An id
  // held twice, which the queue's own index does not allow, resolves to its first
  // operation in queue order.
  int32_t IndexOf(int64_t id) const;

 private:
  // A table by id offset when the ids are dense enough (the usual case: ids are handed
  // out in sequence), else the ids sorted for binary search.
  void BuildIdLookup(const std::vector<int64_t>& ids, int64_t min_id, int64_t max_id);

  std::vector<Iterator> operations_;
  std::vector<uint8_t> walkable_;
  std::vector<int32_t> first_link_;
  std::vector<int32_t> successors_;
  int64_t min_id_ = 0;
  std::vector<int32_t> by_offset_;
  std::vector<std::pair<int64_t, int32_t>> sorted_ids_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_OPERATION_GRAPH_H_

#include "filesync/sync/client/sync/operation_graph.h"

#include <algorithm>

namespace vasko {
namespace {

// Links grow by relocating to the end of the pool with room to spare, and the pool is
// rewritten once the ranges left behind make up more than half of it: both keep a change
// amortised O(links of the operation).
constexpr int32_t kMinimumLinkCapacity = 4;
constexpr size_t kMinimumUnusedLinksToCompact = 4096;

}  // namespace

OperationGraph::OperationGraph(std::list<Operation>* operations) : end_(operations->end()) {
  const size_t count = operations->size();
  operations_.reserve(count);
  walkable_.reserve(count);
  ids_.reserve(count);
  references_.reserve(count);
  first_link_.reserve(count);
  link_count_.reserve(count);
  link_capacity_.reserve(count);
  slot_of_id_.reserve(count);
  // First the fields held in the operations themselves, one slot each in queue order;
  // each successor array lives in its own allocation, so those are read in a second pass
  // that asks for the arrays a few operations ahead, letting the cache misses overlap
  // instead of queueing up.
  std::vector<const int64_t*> links;
  links.reserve(count);
  int32_t link_total = 0;
  for (Iterator it = operations->begin(); it != operations->end(); ++it) {
    const int32_t slot = size();
    if (!slot_of_id_.emplace(it->id(), slot).second) {
      // Only the first operation of an id is reached by id.
      has_duplicate_ids_ = true;
      continue;
    }
    operations_.push_back(it);
    walkable_.push_back(it->state() != Operation::PROCESSING);
    ids_.push_back(it->id());
    references_.push_back(1);
    first_link_.push_back(link_total);
    link_count_.push_back(it->successor_size());
    link_capacity_.push_back(it->successor_size());
    link_total += it->successor_size();
    links.push_back(it->successor().data());
  }
  successors_.resize(static_cast<size_t>(link_total));
  constexpr size_t kAhead = 16;
  for (size_t slot = 0; slot < links.size(); ++slot) {
    if (slot + kAhead < links.size()) __builtin_prefetch(links[slot + kAhead]);
    const int32_t begin = first_link_[slot];
    const int32_t length = link_count_[slot];
    for (int32_t k = 0; k < length; ++k) {
      const int32_t target = SlotFor(links[slot][k]);
      ++references_[target];
      successors_[begin + k] = target;
    }
  }
}

int32_t OperationGraph::IndexOf(int64_t id) const {
  auto found = slot_of_id_.find(id);
  if (found == slot_of_id_.end() || operations_[found->second] == end_) return kNone;
  return found->second;
}

int32_t OperationGraph::SlotFor(int64_t id) {
  auto found = slot_of_id_.find(id);
  if (found != slot_of_id_.end()) return found->second;
  int32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
    ids_[slot] = id;
  } else {
    slot = size();
    operations_.push_back(end_);
    walkable_.push_back(0);
    ids_.push_back(id);
    references_.push_back(0);
    first_link_.push_back(0);
    link_count_.push_back(0);
    link_capacity_.push_back(0);
  }
  slot_of_id_.emplace(id, slot);
  return slot;
}

void OperationGraph::Release(int32_t slot) {
  if (--references_[slot] > 0) return;
  slot_of_id_.erase(ids_[slot]);
  unused_links_ += static_cast<size_t>(link_capacity_[slot]);
  first_link_[slot] = 0;
  link_count_[slot] = 0;
  link_capacity_[slot] = 0;
  free_slots_.push_back(slot);
}

void OperationGraph::SetLinks(int32_t slot,
                              const ::google::protobuf::RepeatedField<int64_t>& links) {
  const int32_t count = links.size();
  const int32_t begin = first_link_[slot];
  // Most changes (a state, another field) leave the links as they are.
  if (count == link_count_[slot] &&
      std::equal(links.begin(), links.end(), successors_.begin() + begin,
                 [this](int64_t id, int32_t target) { return ids_[target] == id; })) {
    return;
  }
  // The new targets are referenced before the old ones are let go, so a target on both
  // lists keeps its slot.
  std::vector<int32_t> targets;
  targets.reserve(static_cast<size_t>(count));
  for (int64_t id : links) {
    const int32_t target = SlotFor(id);
    ++references_[target];
    targets.push_back(target);
  }
  for (int32_t position = begin; position < begin + link_count_[slot]; ++position) {
    Release(successors_[position]);
  }
  if (count > link_capacity_[slot]) {
    unused_links_ += static_cast<size_t>(link_capacity_[slot]);
    const int32_t capacity = std::max(kMinimumLinkCapacity, 2 * count);
    first_link_[slot] = static_cast<int32_t>(successors_.size());
    link_capacity_[slot] = capacity;
    successors_.resize(successors_.size() + static_cast<size_t>(capacity), kNone);
  }
  std::copy(targets.begin(), targets.end(), successors_.begin() + first_link_[slot]);
  link_count_[slot] = count;
  if (unused_links_ > kMinimumUnusedLinksToCompact && unused_links_ > successors_.size() / 2) {
    CompactLinks();
  }
}

void OperationGraph::CompactLinks() {
  std::vector<int32_t> compacted;
  compacted.reserve(successors_.size() - unused_links_);
  for (int32_t slot = 0; slot < size(); ++slot) {
    const int32_t begin = first_link_[slot];
    first_link_[slot] = static_cast<int32_t>(compacted.size());
    compacted.insert(compacted.end(), successors_.begin() + begin,
                     successors_.begin() + begin + link_count_[slot]);
    link_capacity_[slot] = link_count_[slot];
  }
  successors_ = std::move(compacted);
  unused_links_ = 0;
}

bool OperationGraph::Add(Iterator position) {
  const int32_t slot = SlotFor(position->id());
  if (operations_[slot] != end_) {
    has_duplicate_ids_ = true;
    return false;
  }
  operations_[slot] = position;
  walkable_[slot] = position->state() != Operation::PROCESSING;
  ++references_[slot];
  SetLinks(slot, position->successor());
  return true;
}

bool OperationGraph::Refresh(Iterator position, int64_t id) {
  const int32_t slot = IndexOf(id);
  if (slot == kNone || operations_[slot] != position || position->id() != id) return false;
  walkable_[slot] = position->state() != Operation::PROCESSING;
  SetLinks(slot, position->successor());
  return true;
}

bool OperationGraph::Remove(Iterator position) {
  const int32_t slot = IndexOf(position->id());
  if (slot == kNone || operations_[slot] != position) return false;
  SetLinks(slot, ::google::protobuf::RepeatedField<int64_t>());
  operations_[slot] = end_;
  walkable_[slot] = 0;
  Release(slot);
  return true;
}

}  // namespace vasko

#include "filesync/sync/client/sync/operation_graph.h"

#include <algorithm>

namespace vasko {

OperationGraph::OperationGraph(std::list<Operation>* operations) {
  const size_t count = operations->size();
  operations_.reserve(count);
  walkable_.reserve(count);
  first_link_.reserve(count + 1);
  int64_t min_id = 0;
  int64_t max_id = 0;
  // First the fields held in the operations themselves; each successor array lives in its
  // own allocation, so those are read in a second pass that asks for the arrays a few
  // operations ahead, letting the cache misses overlap instead of queueing up.
  std::vector<const int64_t*> links;
  std::vector<int64_t> ids;
  links.reserve(count);
  ids.reserve(count);
  int32_t link_count = 0;
  for (Iterator it = operations->begin(); it != operations->end(); ++it) {
    const int64_t id = it->id();
    if (operations_.empty() || id < min_id) min_id = id;
    if (operations_.empty() || id > max_id) max_id = id;
    first_link_.push_back(link_count);
    link_count += it->successor_size();
    links.push_back(it->successor().data());
    ids.push_back(id);
    walkable_.push_back(it->state() != Operation::PROCESSING);
    operations_.push_back(it);
  }
  first_link_.push_back(link_count);
  BuildIdLookup(ids, min_id, max_id);
  successors_.resize(static_cast<size_t>(link_count));
  constexpr size_t kAhead = 16;
  for (size_t index = 0; index < links.size(); ++index) {
    if (index + kAhead < links.size()) __builtin_prefetch(links[index + kAhead]);
    const int32_t begin = first_link_[index];
    const int32_t length = first_link_[index + 1] - begin;
    for (int32_t k = 0; k < length; ++k) successors_[begin + k] = IndexOf(links[index][k]);
  }
}

int32_t OperationGraph::IndexOf(int64_t id) const {
  if (!by_offset_.empty() || sorted_ids_.empty()) {
    // Unsigned, so that an id far from the others cannot overflow the offset.
    const uint64_t offset = static_cast<uint64_t>(id) - static_cast<uint64_t>(min_id_);
    if (id < min_id_ || offset >= by_offset_.size()) return kNone;
    return by_offset_[static_cast<size_t>(offset)];
  }
  auto found =
      std::lower_bound(sorted_ids_.begin(), sorted_ids_.end(), std::make_pair(id, int32_t{0}));
  return found != sorted_ids_.end() && found->first == id ? found->second : kNone;
}

void OperationGraph::BuildIdLookup(const std::vector<int64_t>& ids, int64_t min_id,
                                   int64_t max_id) {
  const int64_t count = static_cast<int64_t>(ids.size());
  if (count == 0) return;
  min_id_ = min_id;
  const uint64_t span = static_cast<uint64_t>(max_id) - static_cast<uint64_t>(min_id);
  if (span < static_cast<uint64_t>(4 * count + 1024)) {
    by_offset_.assign(static_cast<size_t>(span) + 1, kNone);
    for (int32_t index = 0; index < count; ++index) {
      const uint64_t offset = static_cast<uint64_t>(ids[index]) - static_cast<uint64_t>(min_id);
      int32_t& slot = by_offset_[static_cast<size_t>(offset)];
      if (slot == kNone) slot = index;
    }
    return;
  }
  sorted_ids_.reserve(static_cast<size_t>(count));
  for (int32_t index = 0; index < count; ++index) sorted_ids_.emplace_back(ids[index], index);
  // Ties order by index, so an id held twice resolves to its first operation.
  std::sort(sorted_ids_.begin(), sorted_ids_.end());
}

}  // namespace vasko

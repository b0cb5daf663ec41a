#include "filesync/api/livelist/list_delta.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace vasko {
namespace {

using torvy::ds::DeltaItem;
using torvy::ds::Item;
using ItemList = std::vector<const Item*>;

bool SameEntry(const Item* a, const Item* b) {
  return a->stable_id() == b->stable_id() && a->version() == b->version();
}

// A delta while it is being worked on: indexes and the item it refers to, no message yet.
struct Step {
  DeltaItem::Type type;
  int64_t index;
  int64_t from;       // MOVE only
  const Item* item;   // INSERT, MOVE, UPDATE: the new content; REMOVE: the removed entry
};

// Passes the insert `ins`, which runs right after `d`, back over it: afterwards `ins` runs
// first and `d` second, with the same effect.
void PassInsertBackOver(Step* ins, Step* d) {
  switch (d->type) {
    case DeltaItem::INSERT:
      if (ins->index <= d->index) {
        ++d->index;
      } else {
        --ins->index;
      }
      break;
    case DeltaItem::REMOVE:
      if (ins->index < d->index) {
        ++d->index;
      } else {
        ++ins->index;
      }
      break;
    case DeltaItem::UPDATE:  // takes no place and frees none
      if (ins->index <= d->index) ++d->index;
      break;
    case DeltaItem::MOVE:  // a remove at `from`, then an insert at `index`: the insert first
      if (d->index < ins->index) {
        --ins->index;
      } else {
        ++d->index;
      }
      if (ins->index < d->from) {
        ++d->from;
      } else {
        ++ins->index;
      }
      break;
  }
}

// Passes the insert `ins`, which runs right before `d`, forward over it: afterwards `d`
// runs first and `ins` second, with the same effect. (`d` never refers to the inserted
// entry itself: every other delta refers to entries of the old list or to its own.)
void PassInsertForwardOver(Step* ins, Step* d) {
  switch (d->type) {
    case DeltaItem::INSERT:
      if (d->index <= ins->index) {
        ++ins->index;
      } else {
        --d->index;
      }
      break;
    case DeltaItem::REMOVE:
      if (ins->index < d->index) {
        --d->index;
      } else if (ins->index > d->index) {
        --ins->index;
      }
      break;
    case DeltaItem::UPDATE:
      if (ins->index < d->index) --d->index;
      break;
    case DeltaItem::MOVE:  // over the remove at `from` first, then over the insert
      if (ins->index < d->from) {
        --d->from;
      } else if (ins->index > d->from) {
        --ins->index;
      }
      if (d->index <= ins->index) {
        ++ins->index;
      } else {
        --d->index;
      }
      break;
  }
}

// The deltas of the whole-middle fallback: remove the old middle, insert the new one.
std::vector<Step> RemoveAndInsertWhole(const Item* const* old_middle, size_t m,
                                       const Item* const* new_middle, size_t n) {
  std::vector<Step> steps;
  steps.reserve(m + n);
  for (size_t r = 0; r < m; ++r) steps.push_back(Step{DeltaItem::REMOVE, 0, 0, old_middle[r]});
  for (size_t c = 0; c < n; ++c) {
    steps.push_back(Step{DeltaItem::INSERT, static_cast<int64_t>(c), 0, new_middle[c]});
  }
  return steps;
}

// The middle's deltas from the longest common subsequence table, walked back from the end.
std::vector<Step> WalkTable(const Item* const* old_middle, size_t m, const Item* const* new_middle,
                            size_t n) {
  std::vector<Step> steps;
  const size_t columns = n + 1;
  std::vector<uint32_t> table((m + 1) * columns, 0);
  auto at = [&](size_t r, size_t c) -> uint32_t& { return table[r * columns + c]; };
  for (size_t r = 1; r <= m; ++r) {
    for (size_t c = 1; c <= n; ++c) {
      at(r, c) = SameEntry(old_middle[r - 1], new_middle[c - 1])
                     ? at(r - 1, c - 1) + 1
                     : std::max(at(r - 1, c), at(r, c - 1));
    }
  }
  size_t r = m;
  size_t c = n;
  while (r > 0 || c > 0) {
    if (r > 0 && c > 0 && SameEntry(old_middle[r - 1], new_middle[c - 1])) {
      --r;
      --c;
    } else if (c > 0 && (r == 0 || at(r, c - 1) > at(r - 1, c))) {
      steps.push_back(Step{DeltaItem::INSERT, static_cast<int64_t>(r), 0, new_middle[c - 1]});
      --c;
    } else {
      steps.push_back(
          Step{DeltaItem::REMOVE, static_cast<int64_t>(r - 1), 0, old_middle[r - 1]});
      --r;
    }
  }
  return steps;
}

// The middle's deltas by the greedy shortest-edit-script search over diagonals: round d
// finds, for every diagonal k = x - y in [-d, d], the furthest point (x, y) reachable with
// d inserts and removes, following equal entries for free. Its time grows with the middle's
// length times the number of inserts and removes, not with the product of the lengths, and
// it keeps the furthest points of every round to walk the path back from the end. The
// rounds kept hold (d + 1)² counters, so the search gives up (returns false) once that
// would pass kMaxListDeltaTableCells.
bool WalkDiagonals(const Item* const* old_middle, size_t m, const Item* const* new_middle, size_t n,
                   std::vector<Step>* steps) {
  const int64_t old_length = static_cast<int64_t>(m);
  const int64_t new_length = static_cast<int64_t>(n);
  int64_t max_rounds = 0;
  while ((max_rounds + 2) * (max_rounds + 2) <= static_cast<int64_t>(kMaxListDeltaTableCells)) {
    ++max_rounds;
  }
  max_rounds = std::min(max_rounds, old_length + new_length);
  // furthest[k + max_rounds + 1]: the furthest x on diagonal k in the round being made.
  std::vector<int64_t> furthest(2 * static_cast<size_t>(max_rounds) + 3, 0);
  const int64_t centre = max_rounds + 1;
  // rounds[d * d + k + d]: furthest[k] as it was at the end of round d, k in [-d, d].
  std::vector<int64_t> rounds;
  int64_t last_round = -1;
  for (int64_t d = 0; d <= max_rounds && last_round < 0; ++d) {
    for (int64_t k = -d; k <= d; k += 2) {
      const bool from_above =
          k == -d || (k != d && furthest[centre + k - 1] < furthest[centre + k + 1]);
      int64_t x = from_above ? furthest[centre + k + 1] : furthest[centre + k - 1] + 1;
      int64_t y = x - k;
      while (x < old_length && y < new_length && SameEntry(old_middle[x], new_middle[y])) {
        ++x;
        ++y;
      }
      furthest[centre + k] = x;
      if (x >= old_length && y >= new_length) last_round = d;
    }
    rounds.insert(rounds.end(), furthest.begin() + (centre - d), furthest.begin() + (centre + d + 1));
  }
  if (last_round < 0) return false;
  // Back from the end: each round's step is the insert (from the diagonal above) or the
  // remove (from the one below) that the forward search took to reach the point.
  int64_t x = old_length;
  int64_t y = new_length;
  for (int64_t d = last_round; d > 0; --d) {
    const int64_t k = x - y;
    const int64_t* previous = rounds.data() + (d - 1) * (d - 1) + (d - 1);  // index by k
    const bool from_above = k == -d || (k != d && previous[k - 1] < previous[k + 1]);
    const int64_t previous_k = from_above ? k + 1 : k - 1;
    const int64_t previous_x = previous[previous_k];
    const int64_t previous_y = previous_x - previous_k;
    if (from_above) {
      steps->push_back(Step{DeltaItem::INSERT, previous_x, 0, new_middle[previous_y]});
    } else {
      steps->push_back(Step{DeltaItem::REMOVE, previous_x, 0, old_middle[previous_x]});
    }
    x = previous_x;
    y = previous_y;
  }
  return true;
}

// The unfolded deltas of the trimmed middle [begin, old_end) -> [begin, new_end), indexes
// relative to `begin`, from the end of the list towards its start. A middle whose table
// fits is walked through the table; a larger one by the diagonal search, and when that
// too would need more than kMaxListDeltaTableCells counters it is removed and inserted
// whole. Sets `*fold` unless the deltas are that whole-middle fallback, which is not folded.
std::vector<Step> WalkMiddle(const ItemList& old_items, const ItemList& new_items, size_t begin,
                             size_t old_end, size_t new_end, bool* fold) {
  const size_t m = old_end - begin;
  const size_t n = new_end - begin;
  const Item* const* old_middle = old_items.data() + begin;
  const Item* const* new_middle = new_items.data() + begin;
  *fold = true;
  if ((m + 1) <= kMaxListDeltaTableCells / (n + 1)) {
    return WalkTable(old_middle, m, new_middle, n);
  }
  std::vector<Step> steps;
  if (WalkDiagonals(old_middle, m, new_middle, n, &steps)) return steps;
  *fold = false;
  return RemoveAndInsertWhole(old_middle, m, new_middle, n);
}

// Step 6: folds each insert whose item id a remove names into that remove, as an update
// (same place) or a move.
void FoldMoves(std::vector<Step>* steps) {
  std::unordered_map<std::string, size_t> removes;  // item id -> position in `steps`
  for (size_t j = 0; j < steps->size(); ++j) {
    const Step& step = (*steps)[j];
    if (step.type == DeltaItem::REMOVE) removes.emplace(step.item->id(), j);
  }
  if (removes.empty()) return;
  size_t i = 0;
  while (i < steps->size()) {
    Step& candidate = (*steps)[i];
    if (candidate.type != DeltaItem::INSERT) {
      ++i;
      continue;
    }
    auto found = removes.find(candidate.item->id());
    if (found == removes.end()) {
      ++i;
      continue;
    }
    const size_t j = found->second;
    removes.erase(found);
    Step ins = candidate;
    size_t remove_at = j;
    if (j < i) {
      for (size_t k = i - 1; k > j; --k) {
        PassInsertBackOver(&ins, &(*steps)[k]);
        (*steps)[k + 1] = (*steps)[k];
      }
    } else {
      for (size_t k = i + 1; k < j; ++k) {
        PassInsertForwardOver(&ins, &(*steps)[k]);
        (*steps)[k - 1] = (*steps)[k];
      }
      // Now right before the remove: pass it over the remove too, so the remove runs first.
      Step& remove = (*steps)[j];
      if (ins.index < remove.index) {
        --remove.index;
      } else if (ins.index > remove.index) {
        --ins.index;
      }
      remove_at = j - 1;
      (*steps)[j - 1] = remove;
    }
    // The remove at `remove_at`, followed by the insert: one move or update.
    Step& remove = (*steps)[remove_at];
    if (remove.index == ins.index) {
      remove = Step{DeltaItem::UPDATE, ins.index, 0, ins.item};
    } else {
      remove = Step{DeltaItem::MOVE, ins.index, remove.index, ins.item};
    }
    // Drop the slot the insert left: the one after the fold.
    steps->erase(steps->begin() + static_cast<std::ptrdiff_t>(remove_at + 1));
    // Every remove behind the insert's old position moved down by one; the insert's
    // position is looked at again.
    for (auto& entry : removes) {
      if (entry.second > i) --entry.second;
    }
  }
}

}  // namespace

google::protobuf::RepeatedPtrField<DeltaItem> ComputeListDelta(const ItemList& old_items,
                                                               const ItemList& new_items) {
  google::protobuf::RepeatedPtrField<DeltaItem> deltas;
  const size_t old_size = old_items.size();
  const size_t new_size = new_items.size();
  const size_t shorter = std::min(old_size, new_size);
  size_t p = 0;
  while (p < shorter && SameEntry(old_items[p], new_items[p])) ++p;

  std::vector<Step> steps;
  if (p == shorter) {
    for (size_t r = new_size; r < old_size; ++r) {
      steps.push_back(Step{DeltaItem::REMOVE, 0, 0, old_items[r]});
    }
    for (size_t q = old_size; q < new_size; ++q) {
      steps.push_back(Step{DeltaItem::INSERT, static_cast<int64_t>(q - p), 0, new_items[q]});
    }
  } else {
    size_t old_end = old_size;
    size_t new_end = new_size;
    while (old_end > p && new_end > p && SameEntry(old_items[old_end - 1], new_items[new_end - 1])) {
      --old_end;
      --new_end;
    }
    bool fold = false;
    steps = WalkMiddle(old_items, new_items, p, old_end, new_end, &fold);
    if (fold) FoldMoves(&steps);
  }

  const int64_t offset = static_cast<int64_t>(p);
  deltas.Reserve(static_cast<int>(steps.size()));
  for (const Step& step : steps) {
    DeltaItem* delta = deltas.Add();
    delta->set_type(step.type);
    delta->set_position(static_cast<int32_t>(step.index + offset));
    if (step.type == DeltaItem::REMOVE) {
      delta->set_item_id(step.item->id());
      continue;
    }
    if (step.type == DeltaItem::MOVE) delta->set_old_position(static_cast<int32_t>(step.from + offset));
    delta->set_stable_id(step.item->stable_id());
    *delta->mutable_item() = *step.item;
  }
  return deltas;
}

}  // namespace vasko

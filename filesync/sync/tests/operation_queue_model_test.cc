// A randomized model test of the operation queue: random creates, copies, moves, updates,
// trashes, deletes and uploads over a random folder forest, appended to the queue or merged
// into queued operations. After every step the queue is checked against the rules:
//   - every link goes from a smaller to a larger id, is listed on both sides, once;
//   - every stored operation passes the consistency check, and the indexes and counts
//     agree with the list;
//   - an appended or relinked operation reaches, through predecessor links, every earlier
//     operation that the rules order before it (creates, copies and deletes of its start
//     item's ancestors, and every operation of the start item itself), and each of its
//     direct links is one the rules allow;
//   - replaying the change log onto the rows written so far gives exactly the queue.
// Moves may put a folder under its own descendant: the queue then answers CYCLE_DETECTED
// for operations whose start item is on the cycle, the model drops the queue and rebuilds
// it from the rows, and operations below the cycle still end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/scripted_task.h"

namespace vasko {
namespace {

using testing_support::CountingIdSource;
using testing_support::QueueItem;

class QueueModel {
 public:
  explicit QueueModel(uint32_t seed) : random_(seed) {
    // A forest of 40 items: the first 12 are folders; each item's base parent is an
    // earlier folder or none.
    for (int64_t item = 1; item <= 40; ++item) {
      is_folder_[item] = item <= 12;
      std::vector<int64_t> parents;
      if (item > 1 && Chance(80)) parents.push_back(1 + Pick(std::min<int64_t>(item - 1, 12)));
      base_->emplace(item, parents);
      current_parents_[item] = parents;
      ever_parents_[item].insert(parents.begin(), parents.end());
    }
    next_item_ = 41;
    Rebuild();
  }

  void Step() {
    const int kind = static_cast<int>(Pick(10));
    if (kind < 8 || queue_->size() == 0) {
      Append(RandomOperation(kind));
    } else {
      MergeMove();
    }
    CheckInvariants();
  }

  int cycles() const { return cycles_; }
  int appended() const { return appended_; }
  int relinked() const { return relinked_; }

 private:
  int64_t Pick(int64_t bound) {
    return std::uniform_int_distribution<int64_t>(0, bound - 1)(random_);
  }
  bool Chance(int percent) { return Pick(100) < percent; }
  int64_t AnyItem() { return 1 + Pick(next_item_ - 1); }
  int64_t AnyFolder() { return 1 + Pick(12); }

  void Rebuild() {
    std::vector<Operation> stored;
    for (const auto& row : rows_) stored.push_back(row.second);
    queue_ = std::make_unique<OperationQueue>(&ids_, &tracker_, &metrics_, stored, base_);
  }

  torvy::ds::Item ItemNow(int64_t item) {
    return QueueItem(item, current_parents_[item], "", is_folder_[item]);
  }

  Operation RandomOperation(int kind) {
    const int64_t item = AnyItem();
    switch (kind) {
      case 0: {  // create under a folder
        const int64_t created = next_item_++;
        is_folder_[created] = Chance(30);
        current_parents_[created] = {AnyFolder()};
        Operation operation;
        operation.set_stable_id(created);
        *operation.mutable_final_item() = ItemNow(created);
        return operation;
      }
      case 1: {  // copy of an item into a folder
        const int64_t created = next_item_++;
        is_folder_[created] = false;
        current_parents_[created] = {AnyFolder()};
        Operation operation;
        operation.set_stable_id(created);
        operation.set_source_stable_id(item);
        *operation.mutable_final_item() = ItemNow(created);
        return operation;
      }
      case 2:
      case 3: {  // move, possibly under its own descendant
        const torvy::ds::Item before = ItemNow(item);
        std::vector<int64_t> to = {AnyFolder()};
        if (to[0] == item) to.clear();
        current_parents_[item] = to;
        return testing_support::UpdateOp(before, ItemNow(item));
      }
      case 4: {  // rename
        torvy::ds::Item after = ItemNow(item);
        after.set_title("renamed-" + std::to_string(Pick(1000)));
        return testing_support::UpdateOp(ItemNow(item), after);
      }
      case 5: {  // trash
        torvy::ds::Item after = ItemNow(item);
        after.set_trashed(true);
        return testing_support::UpdateOp(ItemNow(item), after);
      }
      case 6: {  // delete
        Operation operation;
        operation.set_stable_id(item);
        *operation.mutable_initial_item() = ItemNow(item);
        return operation;
      }
      default: {  // content upload
        Operation operation = testing_support::UpdateOp(ItemNow(item), ItemNow(item));
        operation.mutable_content_upload()->mutable_content_entry()->set_id(1 + Pick(5));
        return operation;
      }
    }
  }

  void RecordParents(const Operation& operation) {
    for (const torvy::ds::Item* item : {&operation.initial_item(), &operation.final_item()}) {
      ever_parents_[item->stable_id()].insert(item->parent_stable_id().begin(),
                                              item->parent_stable_id().end());
    }
  }

  void Append(const Operation& operation) {
    RecordParents(operation);
    const std::vector<Operation> before = Contents();
    const Status status = queue_->ApplyDelta(queue_->end(), operation);
    if (status == Status::CYCLE_DETECTED) {
      ++cycles_;
      Rebuild();  // the queue may be partly changed: drop it, reread the rows
      return;
    }
    ASSERT_EQ(status, Status::SUCCESS);
    ++appended_;
    const Operation& added = queue_->back();
    CheckOrdering(added, before);
    Persist();
  }

  // Moves the final item of a queued create or update to another folder.
  void MergeMove() {
    std::vector<OperationQueue::Iterator> candidates;
    for (auto it = queue_->begin(); it != queue_->end(); ++it) {
      if (it->has_final_item()) candidates.push_back(it);
    }
    if (candidates.empty()) return;
    OperationQueue::Iterator target = candidates[Pick(static_cast<int64_t>(candidates.size()))];
    const int64_t item = target->stable_id();
    std::vector<int64_t> to = {AnyFolder()};
    if (to[0] == item) to.clear();
    Operation delta;
    torvy::ds::Item moved = target->final_item();
    moved.clear_parent_stable_id();
    for (int64_t parent : to) moved.add_parent_stable_id(parent);
    *delta.mutable_final_item() = moved;
    RecordParents(delta);
    const int64_t id = target->id();
    std::vector<Operation> others;
    for (const Operation& operation : Contents()) {
      if (operation.id() != id) others.push_back(operation);
    }
    const Status status = queue_->ApplyDelta(target, delta);
    if (status == Status::CYCLE_DETECTED) {
      ++cycles_;
      Rebuild();
      return;
    }
    ASSERT_EQ(status, Status::SUCCESS);
    ++relinked_;
    CheckOrdering(*queue_->FindById(id), others);
    Persist();
  }

  // Ancestors of `start` under `parents_of`, walked once each.
  template <typename ParentsOf>
  std::set<int64_t> Ancestors(int64_t start, ParentsOf parents_of) {
    std::set<int64_t> seen;
    std::vector<int64_t> stack = {start};
    while (!stack.empty()) {
      const int64_t item = stack.back();
      stack.pop_back();
      for (int64_t parent : parents_of(item)) {
        if (seen.insert(parent).second) stack.push_back(parent);
      }
    }
    return seen;
  }

  static int64_t StartOf(const Operation& operation) {
    return operation.has_source_stable_id() ? operation.source_stable_id() : operation.stable_id();
  }

  // Whether the rules order `earlier` before an operation whose start item is `start`
  // and whose ancestors are `ancestors`.
  static bool Ordered(const Operation& earlier, int64_t start, const std::set<int64_t>& ancestors) {
    if (earlier.stable_id() == start) return true;
    if (ancestors.count(earlier.stable_id()) == 0) return false;
    const OpType type = GetOperationType(earlier);
    return type != OpType::METADATA_UPDATE && type != OpType::CONTENT_UPDATE;
  }

  void CheckOrdering(const Operation& added, const std::vector<Operation>& earlier_ops) {
    const int64_t start = StartOf(added);
    // What the queue must know: the base map and the operation's own item parents.
    const std::set<int64_t> required_ancestors = Ancestors(start, [&](int64_t item) {
      auto base = base_->find(item);
      std::vector<int64_t> parents =
          base != base_->end() ? base->second : std::vector<int64_t>();
      if (item == added.stable_id()) {
        for (const torvy::ds::Item* own : {&added.initial_item(), &added.final_item()}) {
          parents.insert(parents.end(), own->parent_stable_id().begin(),
                         own->parent_stable_id().end());
        }
      }
      return parents;
    });
    // What the queue may know: every parent any operation ever gave.
    const std::set<int64_t> allowed_ancestors = Ancestors(start, [&](int64_t item) {
      const std::set<int64_t>& all = ever_parents_[item];
      return std::vector<int64_t>(all.begin(), all.end());
    });
    const std::set<int64_t> reachable = Reachable(added);
    for (const Operation& earlier : earlier_ops) {
      if (earlier.id() >= added.id()) continue;
      if (Ordered(earlier, start, required_ancestors)) {
        EXPECT_TRUE(reachable.count(earlier.id()) > 0)
            << "operation " << added.id() << " does not wait for " << earlier.id();
      }
    }
    for (int64_t predecessor : added.predecessor()) {
      auto position = queue_->FindById(predecessor);
      ASSERT_NE(position, queue_->end());
      EXPECT_TRUE(Ordered(*position, start, allowed_ancestors))
          << "link " << predecessor << " -> " << added.id() << " is not one the rules make";
    }
  }

  std::set<int64_t> Reachable(const Operation& from) {
    std::set<int64_t> seen;
    std::vector<int64_t> stack(from.predecessor().begin(), from.predecessor().end());
    while (!stack.empty()) {
      const int64_t id = stack.back();
      stack.pop_back();
      if (!seen.insert(id).second) continue;
      auto position = queue_->FindById(id);
      if (position == queue_->end()) continue;
      stack.insert(stack.end(), position->predecessor().begin(), position->predecessor().end());
    }
    return seen;
  }

  std::vector<Operation> Contents() {
    return std::vector<Operation>(queue_->begin(), queue_->end());
  }

  void Persist() {
    for (LoggedOperation& entry : queue_->TakeLog()) {
      if (entry.kind == LoggedOperation::kDelete) {
        rows_.erase(entry.id);
      } else {
        rows_[entry.id] = *entry.operation;
      }
    }
  }

  void CheckInvariants() {
    std::map<int64_t, const Operation*> by_id;
    std::set<int64_t> items;
    int32_t count = 0;
    for (auto it = queue_->begin(); it != queue_->end(); ++it) {
      ++count;
      items.insert(it->stable_id());
      ASSERT_TRUE(by_id.emplace(it->id(), &*it).second) << "duplicate id " << it->id();
      EXPECT_TRUE(CheckOperationConsistency(*it));
      EXPECT_EQ(queue_->FindById(it->id()), it);
    }
    EXPECT_EQ(queue_->size(), count);
    EXPECT_EQ(queue_->StableIdCount(), static_cast<int32_t>(items.size()));
    for (const auto& entry : by_id) {
      const Operation& operation = *entry.second;
      for (int64_t predecessor : operation.predecessor()) {
        auto other = by_id.find(predecessor);
        ASSERT_NE(other, by_id.end());
        const auto& back = other->second->successor();
        EXPECT_EQ(std::count(back.begin(), back.end(), operation.id()), 1);
      }
      for (int64_t successor : operation.successor()) {
        auto other = by_id.find(successor);
        ASSERT_NE(other, by_id.end());
        const auto& back = other->second->predecessor();
        EXPECT_EQ(std::count(back.begin(), back.end(), operation.id()), 1);
      }
    }
    for (int64_t item : items) {
      int64_t last = -1;
      for (auto position : queue_->FindByStableId(item)) {
        EXPECT_EQ(position->stable_id(), item);
        EXPECT_GT(position->id(), last);
        last = position->id();
      }
    }
    // The rows written so far are exactly the queue.
    ASSERT_EQ(rows_.size(), by_id.size());
    for (const auto& entry : by_id) {
      auto row = rows_.find(entry.first);
      ASSERT_NE(row, rows_.end());
      EXPECT_EQ(row->second.SerializePartialAsString(), entry.second->SerializePartialAsString());
    }
  }

  std::mt19937 random_;
  std::shared_ptr<ItemParentMap> base_ = std::make_shared<ItemParentMap>();
  std::map<int64_t, bool> is_folder_;
  std::map<int64_t, std::vector<int64_t>> current_parents_;
  std::map<int64_t, std::set<int64_t>> ever_parents_;
  int64_t next_item_ = 1;
  CountingIdSource ids_;
  testing_support::RecordingActivityTracker tracker_;
  testing_support::RecordingMetrics metrics_;
  std::unique_ptr<OperationQueue> queue_;
  std::map<int64_t, Operation> rows_;
  int cycles_ = 0;
  int appended_ = 0;
  int relinked_ = 0;
};

TEST(OperationQueueModelTest, RandomChangesKeepTheRules) {
  int cycles = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    QueueModel model(seed);
    for (int step = 0; step < 250; ++step) {
      model.Step();
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(model.appended(), 150);
    EXPECT_GT(model.relinked(), 10);
    cycles += model.cycles();
  }
  // Moves under a descendant happen often enough that cycles are exercised.
  EXPECT_GT(cycles, 0);
}

}  // namespace
}  // namespace vasko

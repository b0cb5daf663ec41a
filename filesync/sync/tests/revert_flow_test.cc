// The revert flow over the real SQLite store: the remedy rules, the revert order, the
// move into the root folder, the re-homed upload, metadata restores, local deletes, the
// lost-and-found copies, the events and what a rollback or an interrupt leaves.
#include "filesync/sync/client/sync/revert_flow.h"
#include "filesync/sync/client/sync/lost_and_found_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/testing/faulting_file_calls.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/commit_task.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/testing/commit_flow_fixture.h"
#include "filesync/sync/testing/memory_content_cache.h"
#include "filesync/sync/testing/numbering_title_platform.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/stepping_executor.h"
#include "filesync/sync/testing/structured_log_file.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace {

using commit_flow_fixture::CommitFlowFixture;
using commit_flow_fixture::kEntry;
using testing_support::MemoryContentCache;
using testing_support::QueueItem;
using torvy::ds::Item;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Operation Refused(Operation operation, Status status = Status::PERMISSION_DENIED,
                  int64_t failures = 1, Operation::FailureSource source = Operation::CLOUD) {
  operation.set_state(Operation::FAILED);
  operation.set_failed_status(status);
  operation.set_failure_source(source);
  operation.set_failure_count(failures);
  return operation;
}

// Stored operations with the links given (ids from 1), for the walks.
std::vector<Operation> Linked(const std::vector<std::vector<int64_t>>& successors,
                              const std::vector<int>& states) {
  std::vector<Operation> operations(successors.size());
  for (size_t i = 0; i < successors.size(); ++i) {
    Operation& operation = operations[i];
    operation.set_id(static_cast<int64_t>(i + 1));
    operation.set_stable_id(static_cast<int64_t>(100 + i));
    *operation.mutable_final_item() = QueueItem(100 + static_cast<int64_t>(i));
    operation.set_state(static_cast<Operation::State>(states[i]));
    for (int64_t successor : successors[i]) {
      operation.add_successor(successor);
      operations[successor - 1].add_predecessor(operation.id());
    }
  }
  for (Operation& operation : operations) {
    std::sort(operation.mutable_predecessor()->begin(), operation.mutable_predecessor()->end());
  }
  return operations;
}

std::vector<int64_t> IdsOf(const std::vector<OperationQueue::Iterator>& list) {
  std::vector<int64_t> ids;
  for (const auto& it : list) ids.push_back(it->id());
  return ids;
}

TEST(RevertOrderTest, DependantsComeAfterWhatTheyDependOn) {
  constexpr int Q = Operation::QUEUED;
  constexpr int F = Operation::FAILED;
  constexpr int P = Operation::PROCESSING;
  struct Case {
    const char* name;
    std::vector<std::vector<int64_t>> successors;
    std::vector<int> states;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      // C -> U1 -> U2: reverted as U2, U1, C.
      {"chain", {{2}, {3}, {}}, {F, F, F}, {1, 2, 3}},
      // C -> U1, C -> U2, U1 -> U3, U2 -> U3: U3 once, before both of its predecessors.
      {"diamond", {{2, 3}, {4}, {4}, {}}, {F, Q, Q, Q}, {1, 2, 3, 4}},
      // The last link is explored first.
      {"fan", {{2, 3, 4}, {}, {}, {}}, {F, Q, Q, Q}, {1, 2, 3, 4}},
      // A PROCESSING dependant is not walked: its own dependant only over another link.
      {"processing", {{2}, {3}, {}}, {F, P, Q}, {1}},
      {"processing beside", {{2, 3}, {4}, {4}, {}}, {F, P, Q, Q}, {1, 3, 4}},
      // A dangling link names no queued operation and is skipped.
      {"alone", {{}}, {F}, {1}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing_support::RecordingMetrics hooks;
    OperationQueue queue(nullptr, nullptr, &hooks, Linked(test.successors, test.states), nullptr);
    ASSERT_EQ(queue.size(), static_cast<int32_t>(test.successors.size()));
    const std::vector<int64_t> order = IdsOf(GetOperationsInPostOrder(&queue, queue.begin(), &hooks));
    EXPECT_EQ(order, test.expected);
    // Reverting from the back settles every dependant before what it depends on.
    std::map<int64_t, size_t> position;
    for (size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
    for (const Operation& operation : Linked(test.successors, test.states)) {
      if (position.count(operation.id()) == 0) continue;
      for (int64_t successor : operation.successor()) {
        if (position.count(successor) > 0) {
          EXPECT_LT(position[operation.id()], position[successor]);
        }
      }
    }
    EXPECT_THAT(hooks.assertion_sites, IsEmpty());
  }
}

TEST(RevertOrderTest, WalkFromAnOperationThatIsNotFailedIsReported) {
  testing_support::RecordingMetrics hooks;
  OperationQueue queue(nullptr, nullptr, &hooks, Linked({{}}, {Operation::QUEUED}), nullptr);
  EXPECT_EQ(IdsOf(GetOperationsInPostOrder(&queue, queue.begin(), &hooks)),
            std::vector<int64_t>{1});
  EXPECT_EQ(hooks.assertion_sites.size(), 1u);
}

// A random queue for the walk: `count` operations in shuffled queue order, ids either in
// sequence or far apart, each linked to a few larger ids (often shared, sometimes to an id
// the queue does not hold), some PROCESSING. The queue refuses a link to a smaller id, so
// its graphs have no cycles.
struct RandomWalkGraph {
  std::vector<Operation> operations;
  std::map<int64_t, std::vector<int64_t>> successors;
  std::set<int64_t> processing;
};

RandomWalkGraph MakeRandomWalkGraph(std::mt19937* random, int count, bool sparse_ids) {
  RandomWalkGraph graph;
  std::vector<int64_t> ids;
  int64_t next_id = sparse_ids ? -5000 : 1;
  for (int i = 0; i < count; ++i) {
    ids.push_back(next_id);
    next_id += sparse_ids ? 1 + static_cast<int64_t>((*random)() % 1000000000) : 1;
  }
  std::map<int64_t, Operation> by_id;
  for (int i = 0; i < count; ++i) {
    Operation& operation = by_id[ids[i]];
    operation.set_id(ids[i]);
    operation.set_stable_id(100 + i);
    *operation.mutable_final_item() = QueueItem(100 + i);
    const bool is_processing = (*random)() % 6 == 0;
    operation.set_state(is_processing ? Operation::PROCESSING : Operation::QUEUED);
    if (is_processing) graph.processing.insert(ids[i]);
  }
  for (int i = 0; i < count; ++i) {
    std::vector<int64_t>& links = graph.successors[ids[i]];
    const int link_count = static_cast<int>((*random)() % 4);
    for (int k = 0; k < link_count && i + 1 < count; ++k) {
      // Mostly near ids, so that successors are shared and reached over several links.
      const int span = std::min(count - i - 1, 6);
      int64_t target = ids[i + 1 + static_cast<int>((*random)() % span)];
      if ((*random)() % 10 == 0) target = ids[count - 1] + 1 + static_cast<int64_t>(k);
      if (std::find(links.begin(), links.end(), target) != links.end()) continue;
      links.push_back(target);
      by_id[ids[i]].add_successor(target);
      if (by_id.count(target) > 0) by_id[target].add_predecessor(ids[i]);
    }
  }
  for (auto& [id, operation] : by_id) graph.operations.push_back(operation);
  std::shuffle(graph.operations.begin(), graph.operations.end(), *random);
  return graph;
}

// The walk as plainly as it can be put: recursive, over the ids.
void ReferenceVisit(const RandomWalkGraph& graph, int64_t id, std::set<int64_t>* seen,
                    std::vector<int64_t>* finished) {
  const std::vector<int64_t>& links = graph.successors.at(id);
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    if (!seen->insert(*link).second) continue;
    if (graph.successors.count(*link) == 0 || graph.processing.count(*link) > 0) continue;
    ReferenceVisit(graph, *link, seen, finished);
  }
  finished->push_back(id);
}

TEST(RevertOrderTest, RandomGraphsMatchAPlainRecursiveWalk) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const int count = 1 + static_cast<int>(random() % 40);
    RandomWalkGraph graph = MakeRandomWalkGraph(&random, count, /*sparse_ids=*/seed % 3 == 0);
    // The walk starts from a refused operation, which is never PROCESSING.
    Operation& first = graph.operations[random() % graph.operations.size()];
    const int64_t failed_id = first.id();
    first.set_state(Operation::FAILED);
    graph.processing.erase(failed_id);
    testing_support::RecordingMetrics hooks;
    OperationQueue queue(nullptr, nullptr, &hooks, graph.operations, nullptr);
    ASSERT_EQ(queue.size(), count);
    std::set<int64_t> seen = {failed_id};
    std::vector<int64_t> expected;
    ReferenceVisit(graph, failed_id, &seen, &expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(IdsOf(GetOperationsInPostOrder(&queue, queue.FindById(failed_id), &hooks)),
              expected);
    EXPECT_THAT(hooks.assertion_sites, IsEmpty());
  }
}

// The plain walk over the queue as it stands, reading every operation's fields afresh.
std::vector<int64_t> PlainWalkOfQueue(OperationQueue* queue, int64_t failed_id) {
  RandomWalkGraph graph;
  for (const Operation& operation : *queue) {
    graph.successors[operation.id()].assign(operation.successor().begin(),
                                            operation.successor().end());
    if (operation.state() == Operation::PROCESSING) graph.processing.insert(operation.id());
  }
  std::set<int64_t> seen = {failed_id};
  std::vector<int64_t> walked;
  ReferenceVisit(graph, failed_id, &seen, &walked);
  std::reverse(walked.begin(), walked.end());
  return walked;
}

// The queue keeps its links in a flat graph and follows each change in place: after each
// change made through the queue (an appended operation linked to its parent's operations,
// an erased one, links rewritten, a state changed by `Update` or by a delta, an item moved
// by a delta, which relinks its operation), the next walk sees the queue as it is now, and
// the graph is never built again. A long run of erases followed by appends reuses the
// slots the erases freed.
class WalkAfterChangesTest : public ::testing::Test {
 protected:
  void Start(uint32_t seed) {
    random_.seed(seed);
    next_id_ = 0;
    next_stable_id_ = kFirstCreatedItem;
    const int count = 2 + static_cast<int>(random_() % 30);
    sparse_ids_ = seed % 4 == 0;
    RandomWalkGraph graph = MakeRandomWalkGraph(&random_, count, sparse_ids_);
    Operation& first = graph.operations[random_() % graph.operations.size()];
    failed_id_ = first.id();
    first.set_state(Operation::FAILED);
    queue_ = std::make_unique<OperationQueue>(nullptr, nullptr, &hooks_, graph.operations,
                                              nullptr);
    // Past the ids the random links name without a queued operation.
    for (const Operation& operation : *queue_) {
      next_id_ = std::max(next_id_, operation.id() + 100);
    }
  }

  // The walk over the kept graph against a plain walk over the queue as it stands. (A
  // failed operation without successors is answered without the graph, so the graph is
  // asked for first.)
  void ExpectWalkMatches() {
    queue_->Graph();
    ASSERT_EQ(IdsOf(GetOperationsInPostOrder(queue_.get(), queue_->FindById(failed_id_),
                                             &hooks_)),
              PlainWalkOfQueue(queue_.get(), failed_id_));
    EXPECT_EQ(queue_->graph_builds(), 1);
  }

  std::vector<OperationQueue::Iterator> Others() {
    std::vector<OperationQueue::Iterator> others;
    for (auto it = queue_->begin(); it != queue_->end(); ++it) {
      if (it->id() != failed_id_) others.push_back(it);
    }
    return others;
  }

  // A create under the item of a random operation (the failed one included), so the new
  // operation is linked after that item's operations.
  void AppendCreate() {
    auto parent = queue_->begin();
    std::advance(parent, static_cast<int>(random_() % static_cast<uint32_t>(queue_->size())));
    Operation create = testing_support::CreateOp(next_stable_id_++, {parent->stable_id()});
    create.set_id(next_id_);
    next_id_ += sparse_ids_ ? 1 + static_cast<int64_t>(random_() % 1000000) : 1;
    ASSERT_EQ(queue_->ApplyDelta(queue_->end(), create), Status::SUCCESS);
  }

  // A link to a later operation added or, where there is one, removed, on both ends.
  void Relink(OperationQueue::Iterator chosen) {
    std::vector<OperationQueue::Iterator> later;
    for (auto it = queue_->begin(); it != queue_->end(); ++it) {
      if (it->id() > chosen->id()) later.push_back(it);
    }
    if (later.empty()) return;
    const OperationQueue::Iterator target = later[random_() % later.size()];
    Operation from = *chosen;
    Operation to = *target;
    auto drop = [](::google::protobuf::RepeatedField<int64_t>* links, int64_t id) {
      links->erase(std::remove(links->begin(), links->end(), id), links->end());
    };
    if (std::find(from.successor().begin(), from.successor().end(), to.id()) !=
        from.successor().end()) {
      drop(from.mutable_successor(), to.id());
      drop(to.mutable_predecessor(), from.id());
    } else {
      from.add_successor(to.id());
      to.add_predecessor(from.id());
      std::sort(to.mutable_predecessor()->begin(), to.mutable_predecessor()->end());
    }
    ASSERT_EQ(queue_->Update(chosen, from), Status::SUCCESS);
    ASSERT_EQ(queue_->Update(target, to), Status::SUCCESS);
  }

  // A created item moved under the item of one of the first operations, which never move,
  // so no parent cycle can form: the queue drops the operation's links and links it anew.
  void MoveCreatedItem() {
    std::vector<OperationQueue::Iterator> created;
    std::vector<int64_t> fixed_items;
    for (auto it = queue_->begin(); it != queue_->end(); ++it) {
      if (it->stable_id() >= kFirstCreatedItem) {
        created.push_back(it);
      } else {
        fixed_items.push_back(it->stable_id());
      }
    }
    if (created.empty() || fixed_items.empty()) return;
    const OperationQueue::Iterator chosen = created[random_() % created.size()];
    Operation move;
    *move.mutable_final_item() = testing_support::QueueItem(
        chosen->stable_id(), {fixed_items[random_() % fixed_items.size()]});
    ASSERT_EQ(queue_->ApplyDelta(chosen, move), Status::SUCCESS);
  }

  void ChangeOnce() {
    const std::vector<OperationQueue::Iterator> others = Others();
    const int kind = static_cast<int>(random_() % 6);
    if (kind == 0 || others.empty()) return AppendCreate();
    const OperationQueue::Iterator chosen = others[random_() % others.size()];
    switch (kind) {
      case 1:
        queue_->Erase(chosen);
        return;
      case 2:
        return Relink(chosen);
      case 3: {
        Operation restated = *chosen;
        restated.set_state(restated.state() == Operation::PROCESSING ? Operation::QUEUED
                                                                     : Operation::PROCESSING);
        ASSERT_EQ(queue_->Update(chosen, restated), Status::SUCCESS);
        return;
      }
      case 4: {
        Operation delta;
        delta.set_state(chosen->state() == Operation::PROCESSING ? Operation::QUEUED
                                                                 : Operation::PROCESSING);
        ASSERT_EQ(queue_->ApplyDelta(chosen, delta), Status::SUCCESS);
        return;
      }
      default:
        return MoveCreatedItem();
    }
  }

  static constexpr int64_t kFirstCreatedItem = 10000;
  std::mt19937 random_;
  bool sparse_ids_ = false;
  int64_t failed_id_ = 0;
  int64_t next_id_ = 0;
  int64_t next_stable_id_ = kFirstCreatedItem;
  testing_support::RecordingMetrics hooks_;
  std::unique_ptr<OperationQueue> queue_;
};

TEST_F(WalkAfterChangesTest, EachChangeOfTheQueueReachesTheNextWalk) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    Start(seed);
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(step);
      // Walk first, so that a graph is built and must follow the change below.
      ASSERT_NO_FATAL_FAILURE(ExpectWalkMatches());
      ASSERT_NO_FATAL_FAILURE(ChangeOnce());
    }
    ASSERT_NO_FATAL_FAILURE(ExpectWalkMatches());
  }
}

TEST_F(WalkAfterChangesTest, AppendsAfterManyErasesReuseTheFreedSlots) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    Start(seed);
    for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(AppendCreate());
    ASSERT_NO_FATAL_FAILURE(ExpectWalkMatches());
    const int32_t slots = queue_->Graph().size();
    // Everything but the failed operation, in random order, walking after each.
    for (std::vector<OperationQueue::Iterator> others = Others(); !others.empty();
         others = Others()) {
      queue_->Erase(others[random_() % others.size()]);
      ASSERT_NO_FATAL_FAILURE(ExpectWalkMatches());
    }
    // Fewer than the erases, each of which freed its slot: no link named an erased id
    // once it was gone.
    for (int i = 0; i < 40; ++i) {
      ASSERT_NO_FATAL_FAILURE(AppendCreate());
      ASSERT_NO_FATAL_FAILURE(ExpectWalkMatches());
    }
    EXPECT_LE(queue_->Graph().size(), slots);
  }
}

// An id held twice (stored rows the queue keeps as they are) resolves to its first
// operation in queue order, and to the other one once the first is erased.
TEST(RevertOrderTest, AnIdHeldTwiceResolvesToItsFirstOperation) {
  testing_support::RecordingMetrics hooks;
  std::vector<Operation> operations =
      Linked({{2}, {3}, {}, {}}, {Operation::FAILED, Operation::QUEUED, Operation::QUEUED,
                                  Operation::QUEUED});
  operations[1].clear_predecessor();  // so that erasing it keeps the link from 1
  Operation second = operations[1];
  second.set_stable_id(200);
  *second.mutable_final_item() = QueueItem(200);
  second.clear_successor();
  second.add_successor(4);
  operations.push_back(second);
  OperationQueue queue(nullptr, nullptr, &hooks, operations, nullptr);
  ASSERT_EQ(queue.size(), 5);
  EXPECT_EQ(IdsOf(GetOperationsInPostOrder(&queue, queue.begin(), &hooks)),
            (std::vector<int64_t>{1, 2, 3}));
  queue.Erase(std::next(queue.begin()));
  const std::vector<OperationQueue::Iterator> walked =
      GetOperationsInPostOrder(&queue, queue.begin(), &hooks);
  EXPECT_EQ(IdsOf(walked), (std::vector<int64_t>{1, 2, 4}));
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[1]->stable_id(), 200);
}

// A state changed through a delta reaches the walk: a dependant marked PROCESSING is no
// longer walked, and walked again once it is queued.
TEST(RevertOrderTest, StateChangedByADeltaReachesTheNextWalk) {
  testing_support::RecordingMetrics hooks;
  OperationQueue queue(nullptr, nullptr, &hooks,
                       Linked({{2}, {3}, {}}, {Operation::FAILED, Operation::QUEUED,
                                                Operation::QUEUED}),
                       nullptr);
  EXPECT_EQ(IdsOf(GetOperationsInPostOrder(&queue, queue.begin(), &hooks)),
            (std::vector<int64_t>{1, 2, 3}));
  Operation processing;
  processing.set_state(Operation::PROCESSING);
  ASSERT_EQ(queue.ApplyDelta(queue.FindById(2), processing), Status::SUCCESS);
  EXPECT_EQ(IdsOf(GetOperationsInPostOrder(&queue, queue.begin(), &hooks)),
            std::vector<int64_t>{1});
  Operation queued;
  queued.set_state(Operation::QUEUED);
  ASSERT_EQ(queue.ApplyDelta(queue.FindById(2), queued), Status::SUCCESS);
  EXPECT_EQ(IdsOf(GetOperationsInPostOrder(&queue, queue.begin(), &hooks)),
            (std::vector<int64_t>{1, 2, 3}));
  EXPECT_THAT(hooks.assertion_sites, IsEmpty());
}

TEST(RefusedOperationRemedyTest, FirstMatchingRuleWins) {
  using R = RefusedOperationRemedy;
  const Operation create = testing_support::CreateOp(70, {60});
  const Operation upload = testing_support::UploadOp(62, kEntry, {60});
  const Operation rename = testing_support::RenameOp(61, {60}, "a", "b");
  const Operation removal = testing_support::DeleteOp(61, {60});
  Operation root_by_stable_id = create;
  root_by_stable_id.mutable_final_item()->set_team_torvy_stable_id(70);
  Operation root_by_id = create;
  root_by_id.mutable_final_item()->set_id("tt-1");
  root_by_id.mutable_final_item()->set_team_torvy_id("tt-1");
  Operation other_team_torvy = create;
  other_team_torvy.mutable_final_item()->set_team_torvy_stable_id(71);
  struct Case {
    const char* name;
    Operation operation;
    R expected;
  };
  const Case cases[] = {
      {"create, 3 failures", Refused(create, Status::PERMISSION_DENIED, 3), R::kMoveToRoot},
      {"create, 4 failures", Refused(create, Status::PERMISSION_DENIED, 4), R::kRevert},
      {"upload, 4 failures", Refused(upload, Status::TT_FILE_LIMIT_EXCEEDED, 4), R::kRevert},
      {"device failure", Refused(create, Status::PERMISSION_DENIED, 1, Operation::DEVICE),
       R::kRevert},
      {"no source", Refused(create, Status::PERMISSION_DENIED, 1, Operation::UNKNOWN_FAILURE_SOURCE),
       R::kRevert},
      {"unavailable", Refused(create, Status::UNAVAILABLE_RESOURCE), R::kMoveToRoot},
      {"file limit", Refused(create, Status::TT_FILE_LIMIT_EXCEEDED), R::kMoveToRoot},
      {"other status", Refused(create, Status::INVALID_ARGUMENT), R::kRevert},
      {"upload", Refused(upload, Status::TT_FILE_LIMIT_EXCEEDED), R::kRehomeContent},
      {"rename", Refused(rename), R::kRevert},
      {"deletion", Refused(removal), R::kRevert},
      {"root by stable ids", Refused(root_by_stable_id), R::kRevert},
      {"root by ids", Refused(root_by_id), R::kRevert},
      {"inside another team torvy", Refused(other_team_torvy), R::kMoveToRoot},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(ChooseRefusedOperationRemedy(test.operation), test.expected);
  }
}

TEST(ValidateItemForRevertTest, TitleMimeTypeAndParentAreNeeded) {
  Item valid;
  valid.set_title("t");
  valid.set_mime_type("text/plain");
  valid.add_parent("p");
  Item no_title = valid;
  no_title.clear_title();
  Item no_mime = valid;
  no_mime.clear_mime_type();
  Item no_parent = valid;
  no_parent.clear_parent();
  testing_support::RecordingMetrics hooks;
  EXPECT_TRUE(ValidateItemForRevert(valid, &hooks));
  EXPECT_THAT(hooks.assertion_sites, IsEmpty());
  for (const Item& item : {no_title, no_mime, no_parent}) {
    EXPECT_FALSE(ValidateItemForRevert(item, &hooks));
  }
  EXPECT_EQ(hooks.assertion_sites.size(), 3u);
}

class RevertFlowTest : public CommitFlowFixture {
 protected:
  RevertFlowTest() { engine_executor_ = &stepper_; }
  void SetUp() override {
    CommitFlowFixture::SetUp();
    holder_.Initialize(options::InitializeOptions(),
                       std::shared_ptr<Executor>(std::shared_ptr<void>(), &stepper_));
    clock_.SetWallMicros(1700000000123456);
    cache_.entries[kEntry] = "dirty content of item 62";
  }

  // Closes the stores and starts again on an empty directory, as SetUp left it.
  void RecreateStore() {
    CloseStore();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    cache_ = MemoryContentCache();
    tracker_.published_events.clear();
    SetUp();
  }
  // Runs `change` on the stored queue inside one transaction, then saves the queue and
  // commits.
  using QueueChange = std::function<void(OperationQueue*, TaskContext*, ExecutionContext*)>;
  void ChangeStoredQueue(const QueueChange& change) {
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      change(queue.get(), &task, context);
      ASSERT_EQ(CommitOperationQueue(std::move(queue), sync_.get(), context), Status::SUCCESS);
      ASSERT_EQ(task.CommitTransaction(context), Status::SUCCESS);
    });
  }
  // Appends `operations` to the stored queue as a content write or commit would.
  void QueueDirect(const std::vector<Operation>& operations) {
    ChangeStoredQueue([&](OperationQueue* queue, TaskContext* task, ExecutionContext*) {
      for (const Operation& operation : operations) {
        bool dropped = false;
        ASSERT_EQ(AppendOrMergeOperation(settings_, operation, queue, &cache_, task, &hooks_,
                                         &dropped),
                  Status::SUCCESS);
      }
    });
  }
  // Commits a client mutation into the stored queue; answers the created or changed item.
  Item Commit(const MutateItemRequest& request) {
    Item item;
    ChangeStoredQueue([&](OperationQueue* queue, TaskContext* task, ExecutionContext* context) {
      torvy::ds::MutateItemResponse response;
      ASSERT_EQ(RunCommitFlow(flow_options_, std::make_unique<MutateItemRequest>(request),
                              settings_, task, &hooks_, nullptr, sync_.get(), &platform_, &cache_,
                              &contexts_, &thumbnails_, nullptr, queue, &response, context,
                              &clock_),
                Status::SUCCESS);
      item = response.item();
    });
    return item;
  }
  Item CreateFile(const std::string& title, const std::string& parent = "cloud-60") {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE);
    request.set_title(title);
    request.set_mime_type("text/plain");
    request.add_parents(parent);
    return Commit(request);
  }
  // Marks the stored operations for which `pick` holds as refused by the cloud.
  void Refuse(const std::function<bool(const Operation&)>& pick,
              Status status = Status::PERMISSION_DENIED, int64_t failures = 1,
              Operation::FailureSource source = Operation::CLOUD) {
    ChangeStoredQueue([&](OperationQueue* queue, TaskContext*, ExecutionContext*) {
      for (auto it = queue->begin(); it != queue->end(); ++it) {
        if (!pick(*it)) continue;
        Operation delta;
        delta.set_state(Operation::FAILED);
        delta.set_failed_status(status);
        delta.set_failure_source(source);
        delta.set_failure_count(failures);
        ASSERT_EQ(queue->ApplyDelta(it, delta), Status::SUCCESS);
      }
    });
  }
  static std::function<bool(const Operation&)> Of(int64_t stable_id) {
    return [stable_id](const Operation& operation) { return operation.stable_id() == stable_id; };
  }
  std::vector<Operation> Queued() {
    std::vector<Operation> operations;
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      for (auto it = queue->begin(); it != queue->end(); ++it) operations.push_back(*it);
      // Dropped: the next load rereads the stored rows.
    });
    return operations;
  }
  // Runs the flow in one transaction, committed when it succeeds and `commit` holds.
  Status Revert(bool commit = true) {
    Status status = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      TaskContext task(sync_.get());
      ASSERT_EQ(task.BeginTransaction(nullptr, context), Status::SUCCESS);
      status = RunRevertFlow(flow_options_, sync_.get(), &holder_, &stepper_, &tracker_, &hooks_,
                             &cache_, &contexts_, &thumbnails_, &task, context, &clock_);
      task.FinishTransaction(commit ? status : Status::COMMIT_FLOW_ERROR, context);
    });
    return status;
  }
  std::vector<OperationModificationEvent> Events() {
    std::vector<OperationModificationEvent> all;
    for (const auto& call : tracker_.published_events) all.insert(all.end(), call.begin(), call.end());
    return all;
  }
  void UseLostAndFound() { flow_options_.set_lost_and_found_dir(dir_.File("lost+found")); }
  // A fresh store with a lost-and-found directory and item 62's upload of `bytes` refused.
  void PrepareRefusedUpload(const std::string& bytes) {
    RecreateStore();
    UseLostAndFound();
    cache_.entries[kEntry] = bytes;
    QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
    Refuse(Of(62), Status::INVALID_ARGUMENT);
  }
  std::vector<std::string> LostAndFoundFiles() {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir_.File("lost+found"))) return names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("lost+found"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::SteppingExecutor stepper_{&executor_};
  FaultingFileCalls file_calls_;
  DiskIoExecutorHolder holder_{nullptr, nullptr, &file_calls_};
  MemoryContentCache cache_;
  testing_support::RecordingContentCache thumbnails_;
  testing_support::RecordingActivityTracker tracker_;
};

TEST_F(RevertFlowTest, NothingRefusedSavesTheQueueAndPublishesNothing) {
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  const std::vector<Operation> before = Queued();
  EXPECT_EQ(Revert(), Status::SUCCESS);
  ASSERT_EQ(Queued().size(), before.size());
  EXPECT_EQ(Queued()[0].SerializeAsString(), before[0].SerializeAsString());
  EXPECT_THAT(tracker_.published_events, IsEmpty());
}

TEST_F(RevertFlowTest, RefusedCreateIsDeletedAfterTooManyFailures) {
  const Item created = CreateFile("new.txt");
  Refuse(Of(created.stable_id()), Status::PERMISSION_DENIED, 4);
  EXPECT_EQ(Revert(), Status::SUCCESS);
  EXPECT_FALSE(StoredExists(created.stable_id()));
  EXPECT_THAT(Queued(), IsEmpty());
  const std::vector<OperationModificationEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].operation_type(), OperationModificationEvent::OPERATION_TYPE_1);
  EXPECT_EQ(events[0].modification_type(), OperationModificationEvent::MODIFICATION_TYPE_2);
  EXPECT_EQ(events[0].failed_status(), Status::PERMISSION_DENIED);
  EXPECT_EQ(events[0].title(), "new.txt");
}

TEST_F(RevertFlowTest, RefusedCreateMovesIntoTheRootFolder) {
  const Item created = CreateFile("new.txt");
  // A refused upload of the new item waits behind its create.
  QueueDirect({testing_support::UploadOp(created.stable_id(), kEntry)});
  Refuse([](const Operation&) { return true; }, Status::PERMISSION_DENIED, 3);
  EXPECT_EQ(Revert(), Status::SUCCESS);
  const Item moved = Stored(created.stable_id());
  EXPECT_THAT(moved.parent(), ElementsAre(kRootId));
  EXPECT_THAT(testing_support::Ids(moved.parent_stable_id()), ElementsAre(root_stable_id_));
  const std::vector<Operation> queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].state(), Operation::QUEUED);
  EXPECT_EQ(queued[0].final_item().parent_size(), 0);
  EXPECT_THAT(testing_support::Ids(queued[0].final_item().parent_stable_id()),
              ElementsAre(root_stable_id_));
  EXPECT_EQ(queued[1].state(), Operation::QUEUED);  // the refused upload after it
  const std::vector<OperationModificationEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].operation_type(), OperationModificationEvent::OPERATION_TYPE_1);
  EXPECT_EQ(events[0].modification_type(), OperationModificationEvent::MODIFICATION_TYPE_1);
  EXPECT_EQ(events[0].title(), "new.txt");
}

TEST_F(RevertFlowTest, RefusedUploadIsRehomedIntoANewItem) {
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  Refuse(Of(62), Status::TT_FILE_LIMIT_EXCEEDED);
  EXPECT_EQ(Revert(), Status::SUCCESS);
  const std::vector<Operation> queued = Queued();
  // The new item's create and its upload of the same entry; the old upload is gone.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(GetOperationType(queued[0]), OpType::METADATA_CREATE_OR_COPY);
  const int64_t fresh = queued[0].stable_id();
  EXPECT_NE(fresh, 62);
  EXPECT_EQ(GetOperationType(queued[1]), OpType::CONTENT_UPDATE);
  EXPECT_EQ(queued[1].stable_id(), fresh);
  EXPECT_EQ(queued[1].content_upload().content_entry().id(), kEntry);
  EXPECT_EQ(queued[1].content_upload().local_title(), "with entry");
  const Item item = Stored(fresh);
  EXPECT_EQ(item.title(), "with entry");
  EXPECT_EQ(item.mime_type(), "text/plain");
  EXPECT_THAT(item.parent(), ElementsAre("cloud-60"));
  EXPECT_EQ(GetContentCacheId(item), kEntry);
  EXPECT_EQ(GetDirtyContentSize(item), 24);
  // The old upload's hold is released and the new one's taken: one hold remains.
  EXPECT_EQ(cache_.DirtyCount(kEntry), 1);
  const std::vector<OperationModificationEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].operation_type(), OperationModificationEvent::OPERATION_TYPE_2);
  EXPECT_EQ(events[0].modification_type(), OperationModificationEvent::MODIFICATION_TYPE_3);
  EXPECT_EQ(events[0].title(), "with entry");
  EXPECT_EQ(events[0].failed_status(), Status::TT_FILE_LIMIT_EXCEEDED);
}

TEST_F(RevertFlowTest, UploadOfAnItemThatCannotBeRehomedIsReverted) {
  struct Case {
    const char* name;
    std::function<void(Item*)> change;
    bool lost_and_found;
    OperationModificationEvent::ModificationType expected;
  };
  const Case cases[] = {
      {"do-not-upload", [](Item* item) { SetBoolLocalProperty("do-not-upload", true, item); },
       false, OperationModificationEvent::MODIFICATION_TYPE_2},
      {"no mime type", [](Item* item) { item->clear_mime_type(); }, true,
       OperationModificationEvent::MODIFICATION_TYPE_4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove_all(dir_.File("lost+found"));
    flow_options_.clear_lost_and_found_dir();
    if (test.lost_and_found) UseLostAndFound();
    tracker_.published_events.clear();
    Item item = Stored(62);
    test.change(&item);
    ASSERT_EQ(Persist({item}).status, Status::SUCCESS);
    QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
    Refuse(Of(62), Status::TT_FILE_LIMIT_EXCEEDED);
    EXPECT_EQ(Revert(), Status::SUCCESS);
    EXPECT_THAT(Queued(), IsEmpty());
    const std::vector<OperationModificationEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].modification_type(), test.expected);
    EXPECT_EQ(events[0].operation_type(), OperationModificationEvent::OPERATION_TYPE_2);
    EXPECT_EQ(LostAndFoundFiles().size(), test.lost_and_found ? 1u : 0u);
  }
}

TEST_F(RevertFlowTest, RevertedUploadLandsInLostAndFoundAndReleasesOnlyOnCommit) {
  UseLostAndFound();
  const std::string bytes(300000, 'z');
  cache_.entries[kEntry] = bytes;
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  Refuse(Of(62), Status::INVALID_ARGUMENT);
  ASSERT_EQ(cache_.DirtyCount(kEntry), 1);
  // Rolled back: the queue and the hold stay, nothing is published, the copy stays.
  EXPECT_EQ(Revert(/*commit=*/false), Status::SUCCESS);
  EXPECT_EQ(Queued().size(), 1u);
  EXPECT_EQ(cache_.DirtyCount(kEntry), 1);
  EXPECT_THAT(tracker_.published_events, IsEmpty());
  EXPECT_THAT(LostAndFoundFiles(), ElementsAre("with entry"));
  // Committed: a second copy beside the first, the hold released, one event.
  EXPECT_EQ(Revert(), Status::SUCCESS);
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_EQ(cache_.DirtyCount(kEntry), 0);
  EXPECT_THAT(LostAndFoundFiles(), ElementsAre("with entry", "with entry.1700000000123"));
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("lost+found") + "/with entry.1700000000123"), bytes);
  ASSERT_EQ(tracker_.published_events.size(), 1u);
  const std::vector<OperationModificationEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].modification_type(), OperationModificationEvent::MODIFICATION_TYPE_4);
  EXPECT_EQ(events[0].lost_and_found_file_name(), "with entry.1700000000123");
  EXPECT_EQ(events[0].title(), "with entry");
}

// The refused bytes leave the item: without its dirty size and content entry the next
// open takes the cloud's revision again (once the item went on serving the refused bytes).
TEST_F(RevertFlowTest, RevertedUploadLeavesTheItemWithoutItsDirtyContent) {
  UseLostAndFound();
  Item dirty = Stored(62);
  SetDirtyContentSize(24, &dirty);
  SetLocalContentModifiedDate(1700000000000, &dirty);
  ASSERT_EQ(Persist({dirty}).status, Status::SUCCESS);
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  Refuse(Of(62), Status::INVALID_ARGUMENT);
  EXPECT_EQ(Revert(), Status::SUCCESS);
  EXPECT_THAT(Queued(), IsEmpty());
  const Item item = Stored(62);
  EXPECT_EQ(item.title(), "with entry");
  EXPECT_FALSE(HasDirtyContentSize(item));
  EXPECT_FALSE(HasContentCacheId(item));
  EXPECT_FALSE(HasLocalContentModifiedDate(item));
  EXPECT_EQ(LostAndFoundFiles().size(), 1u);
  // The cache entry itself stays (a re-homed item may hold it); only the hold is gone.
  EXPECT_EQ(cache_.entries.count(kEntry), 1u);
  EXPECT_EQ(cache_.DirtyCount(kEntry), 0);
}

// Content seed 641 (40 steps, editor saves and thumbnails): an upload of a file was under
// way when an editor's save swapped new content into the file, whose upload queued behind
// it; the refusal of the first upload took the second along. Both reverted, no upload of
// the item is left, so its dirty size and content entry go whichever of the two named the
// content it holds (once the dirty size stayed for good with no operation: every
// thumbnail ask answered UNAVAILABLE_RESOURCE and reads served the refused bytes). An
// upload of the item the revert does not take keeps them.
TEST_F(RevertFlowTest, UploadsRevertedTogetherLeaveTheItemWithoutItsDirtyContent) {
  constexpr int64_t kOther = kEntry + 100;
  struct Case {
    const char* name;
    int64_t refused;    // the content the upload under way named
    int64_t queued;     // the content of the upload queued behind it
    bool queued_taken;  // whether the refusal takes the queued upload along
  };
  const Case cases[] = {
      {"the refused upload names content the item gave away", kOther, kEntry, true},
      {"the refused upload names the item's content", kEntry, kOther, true},
      {"the upload behind it stays queued", kOther, kEntry, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RecreateStore();
    UseLostAndFound();
    cache_.entries[kOther] = "content the file held before";
    Item dirty = Stored(62);
    ASSERT_EQ(GetContentCacheId(dirty), kEntry);
    SetDirtyContentSize(24, &dirty);
    SetLocalContentModifiedDate(1700000000000, &dirty);
    ASSERT_EQ(Persist({dirty}).status, Status::SUCCESS);
    QueueDirect({testing_support::UploadOp(62, test.refused, {60})});
    // The push selected the first upload, so the second one queues behind it.
    ChangeStoredQueue([](OperationQueue* queue, TaskContext*, ExecutionContext*) {
      Operation delta;
      delta.set_state(Operation::PROCESSING);
      ASSERT_EQ(queue->ApplyDelta(queue->begin(), delta), Status::SUCCESS);
    });
    QueueDirect({testing_support::UploadOp(62, test.queued, {60})});
    const std::vector<Operation> before = Queued();
    ASSERT_EQ(before.size(), 2u);
    const int64_t refused_id = before[0].id();
    if (!test.queued_taken) {
      // The push took the second one too (its answer not yet in).
      ChangeStoredQueue([](OperationQueue* queue, TaskContext*, ExecutionContext*) {
        Operation delta;
        delta.set_state(Operation::PROCESSING);
        ASSERT_EQ(queue->ApplyDelta(std::next(queue->begin()), delta), Status::SUCCESS);
      });
    }
    Refuse([refused_id](const Operation& operation) { return operation.id() == refused_id; },
           Status::INVALID_ARGUMENT);
    EXPECT_EQ(Revert(), Status::SUCCESS);
    EXPECT_EQ(Queued().size(), test.queued_taken ? 0u : 1u);
    const Item item = Stored(62);
    EXPECT_EQ(HasDirtyContentSize(item), !test.queued_taken);
    EXPECT_EQ(HasContentCacheId(item), !test.queued_taken);
    EXPECT_EQ(HasLocalContentModifiedDate(item), !test.queued_taken);
    EXPECT_EQ(LostAndFoundFiles().size(), test.queued_taken ? 2u : 1u);
    EXPECT_EQ(cache_.DirtyCount(test.refused), 0);
    EXPECT_EQ(cache_.DirtyCount(test.queued), test.queued_taken ? 0 : 1);
  }
}

// The refused bytes may be the user's only copy of the edit: while no lost-and-found copy
// of them could be made, the upload stays refused in the queue with its hold on the cache
// entry (a later merge tries again), the item keeps its dirty content and the failure is
// reported; the other refused operations are settled as usual.
TEST_F(RevertFlowTest, AFailedCopyKeepsTheUploadAndItsHoldUntilACopyIsMade) {
  UseLostAndFound();
  Item dirty = Stored(62);
  SetDirtyContentSize(24, &dirty);
  ASSERT_EQ(Persist({dirty}).status, Status::SUCCESS);
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  const Item other = CreateFile("other");
  Refuse([](const Operation&) { return true; }, Status::INVALID_ARGUMENT);
  ASSERT_EQ(Queued().size(), 2u);
  const std::string bytes = cache_.entries[kEntry];
  // No file can be made in the lost-and-found directory.
  file_calls_.before_call = [this](int number) { file_calls_.fail_at = number; };
  EXPECT_EQ(Revert(), Status::SUCCESS);
  file_calls_.before_call = nullptr;
  file_calls_.fail_at = 0;
  EXPECT_THAT(hooks_.lost_and_found_failures, ElementsAre(Status::FILE_IO_ERROR));
  EXPECT_THAT(LostAndFoundFiles(), IsEmpty());
  std::vector<Operation> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].stable_id(), 62);
  EXPECT_EQ(queued[0].state(), Operation::FAILED);
  EXPECT_EQ(cache_.DirtyCount(kEntry), 1);
  EXPECT_EQ(GetContentCacheId(Stored(62)), kEntry);
  EXPECT_EQ(GetDirtyContentSize(Stored(62)), 24);
  // Only the refused create was settled.
  std::vector<OperationModificationEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].operation_type(), OperationModificationEvent::OPERATION_TYPE_1);
  // The next merge, with the directory writable again, saves the bytes and only then lets
  // go.
  tracker_.published_events.clear();
  EXPECT_EQ(Revert(), Status::SUCCESS);
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_EQ(cache_.DirtyCount(kEntry), 0);
  events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].modification_type(), OperationModificationEvent::MODIFICATION_TYPE_4);
  EXPECT_THAT(LostAndFoundFiles(), ElementsAre("with entry"));
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("lost+found") + "/with entry"), bytes);
}

// An upload whose cache entry is gone has no bytes left to save: its failed copy is
// reported and the revert goes on.
TEST_F(RevertFlowTest, AnUploadWhoseEntryIsGoneIsRevertedWithoutACopy) {
  UseLostAndFound();
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  Refuse(Of(62), Status::INVALID_ARGUMENT);
  cache_.entries.clear();  // the entry cannot be opened
  EXPECT_EQ(Revert(), Status::SUCCESS);
  EXPECT_THAT(hooks_.lost_and_found_failures, ElementsAre(Status::UNAVAILABLE_RESOURCE));
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_THAT(LostAndFoundFiles(), IsEmpty());
  const std::vector<OperationModificationEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].modification_type(), OperationModificationEvent::MODIFICATION_TYPE_2);
  EXPECT_FALSE(events[0].has_lost_and_found_file_name());
}

// A re-homed upload's bytes stay queued in the new item's upload, so a failed copy of them
// holds nothing back: the old upload is settled.
TEST_F(RevertFlowTest, AFailedCopyOfRehomedContentStillSettlesTheOldUpload) {
  UseLostAndFound();
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  Refuse(Of(62), Status::TT_FILE_LIMIT_EXCEEDED);
  file_calls_.ClearCalls();
  // Every file call fails, so no name can be opened.
  file_calls_.before_call = [this](int number) { file_calls_.fail_at = number; };
  EXPECT_EQ(Revert(), Status::SUCCESS);
  file_calls_.before_call = nullptr;
  file_calls_.fail_at = 0;
  EXPECT_EQ(hooks_.lost_and_found_failures.size(), 1u);
  const std::vector<Operation> queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_NE(queued[1].stable_id(), 62);
  EXPECT_EQ(queued[1].content_upload().content_entry().id(), kEntry);
  EXPECT_EQ(cache_.DirtyCount(kEntry), 1);
}

// Each file call of the copy failed in turn, through the flow: a failure is reported and
// holds the upload with its hold on the entry, no event is published for it, and the
// next merge's copy is whole. A name that cannot be opened only moves on to the next.
TEST_F(RevertFlowTest, FailureOfEachFileCallOfTheCopy) {
  UseLostAndFound();
  const std::string bytes(300000, 'k');
  cache_.entries[kEntry] = bytes;
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  Refuse(Of(62), Status::INVALID_ARGUMENT);
  file_calls_.ClearCalls();
  ASSERT_EQ(Revert(/*commit=*/false), Status::SUCCESS);
  const int calls = static_cast<int>(file_calls_.calls().size());
  ASSERT_GT(calls, 8);
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE(k);
    RecreateStore();
    UseLostAndFound();
    cache_.entries[kEntry] = bytes;
    QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
    Refuse(Of(62), Status::INVALID_ARGUMENT);
    hooks_.lost_and_found_failures.clear();
    file_calls_.ClearCalls();
    file_calls_.fail_at = k;
    EXPECT_EQ(Revert(), Status::SUCCESS);
    file_calls_.fail_at = 0;
    const bool reported = !hooks_.lost_and_found_failures.empty();
    EXPECT_EQ(reported, file_calls_.calls()[k - 1] != "open " + dir_.File("lost+found") +
                                                          "/with entry");
    if (reported) {
      EXPECT_EQ(Queued().size(), 1u);
      EXPECT_EQ(cache_.DirtyCount(kEntry), 1);
      EXPECT_THAT(tracker_.published_events, IsEmpty());
      EXPECT_EQ(Revert(), Status::SUCCESS);  // the next merge
    }
    EXPECT_THAT(Queued(), IsEmpty());
    EXPECT_EQ(cache_.DirtyCount(kEntry), 0);
    const std::vector<OperationModificationEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].modification_type(), OperationModificationEvent::MODIFICATION_TYPE_4);
    ASSERT_FALSE(events[0].lost_and_found_file_name().empty());
    EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("lost+found") + "/" +
                                             events[0].lost_and_found_file_name()),
              bytes);
  }
}

// The revert in a child process killed before each file call of its lost-and-found copy,
// and once after its transaction committed. After each kill every file under a name of
// the item is a whole copy (a torn copy can only be the temporary). Whenever the reopened
// store shows the refused upload settled, the copy is whole in the lost-and-found
// directory; otherwise the upload is still refused in the queue, holding its bytes, for
// the next merge. (A killed process leaves the page cache behind, so what the syncs add
// is shown by the copy's own calls, not here.)
TEST_F(RevertFlowTest, AKilledRevertLetsGoOfTheBytesOnlyOnceTheirCopyIsWhole) {
  const std::string bytes(300000, 'w');
  const auto prepare = [&] { PrepareRefusedUpload(bytes); };
  prepare();
  file_calls_.ClearCalls();
  ASSERT_EQ(Revert(/*commit=*/false), Status::SUCCESS);
  const int calls = static_cast<int>(file_calls_.calls().size());
  ASSERT_GT(calls, 8);
  // Rounds 1..calls stop before that file call; the last one after the commit.
  for (int k = 1; k <= calls + 1; ++k) {
    SCOPED_TRACE(k);
    prepare();
    CloseStore();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      file_calls_.ClearCalls();
      file_calls_.before_call = [k](int number) {
        if (number == k) raise(SIGSTOP);
      };
      if (!Open() || Revert() != Status::SUCCESS) _exit(1);
      raise(SIGSTOP);  // committed
      _exit(0);
    }
    int wait_status = 0;
    hang_guard::AwaitTrue(
        [&] { return waitpid(child, &wait_status, WNOHANG | WUNTRACED) == child; },
        "the reverting child to stop");
    ASSERT_TRUE(WIFSTOPPED(wait_status));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    hang_guard::AwaitTrue([&] { return waitpid(child, &wait_status, WNOHANG) == child; },
                          "the killed child to end");
    ASSERT_TRUE(WIFSIGNALED(wait_status));
    ASSERT_TRUE(Open());
    // Whatever the kill left under a name of the item is a whole copy; only the copy's
    // temporary may hold less.
    for (const std::string& name : LostAndFoundFiles()) {
      if (name == LostAndFoundTemporaryName(kEntry)) continue;
      EXPECT_TRUE(testing_support::ReadFileBytes(dir_.File("lost+found") + "/" + name) == bytes)
          << name;
    }
    const std::vector<Operation> queued = Queued();
    if (k <= calls) {
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].state(), Operation::FAILED);
      EXPECT_EQ(GetContentCacheId(Stored(62)), kEntry);
      continue;
    }
    EXPECT_THAT(queued, IsEmpty());
    EXPECT_THAT(LostAndFoundFiles(), ElementsAre("with entry"));
    EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("lost+found") + "/with entry"), bytes);
  }
}

// The revert of a refused upload and its lost-and-found copy swept under faults: each file
// call failed once or for good (an I/O error, a full disk), every write short, each cache
// call and each store call failed once or for good. Then the store starts again, twice, and
// what it holds is read against the directory: the refused upload is still queued with
// its hold on the entry, or it is settled and a whole copy of its bytes is in the
// lost-and-found directory; no file there under a name of the item is torn or short.
// The next merge, without faults, settles it with a whole copy.
TEST_F(RevertFlowTest, SweepOfTheRevertAndItsCopyCheckedAfterTwoStarts) {
  const std::string bytes(300000, 'q');
  const auto prepare = [&] { PrepareRefusedUpload(bytes); };
  const auto check = [&](bool must_be_settled) {
    const std::string directory = dir_.File("lost+found");
    int whole_copies = 0;
    for (const std::string& name : LostAndFoundFiles()) {
      EXPECT_NE(name, LostAndFoundTemporaryName(kEntry));
      const bool whole = testing_support::ReadFileBytes(directory + "/" + name) == bytes;
      EXPECT_TRUE(whole) << name;
      whole_copies += whole;
    }
    const std::vector<Operation> queued = Queued();
    if (!queued.empty()) {
      EXPECT_FALSE(must_be_settled);
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].stable_id(), 62);
      EXPECT_EQ(queued[0].content_upload().content_entry().id(), kEntry);
      EXPECT_EQ(GetContentCacheId(Stored(62)), kEntry);
    } else {
      EXPECT_GE(whole_copies, 1);
    }
  };
  struct Fault {
    std::string name;
    std::function<void()> arm;
  };
  std::vector<Fault> faults;
  prepare();
  file_calls_.ClearCalls();
  cache_.calls_seen = 0;
  counting_->FailNthCall(0, Status::SUCCESS);
  ASSERT_EQ(Revert(/*commit=*/false), Status::SUCCESS);
  const int file_calls = static_cast<int>(file_calls_.calls().size());
  const int cache_calls = cache_.calls_seen;
  const int store_calls = counting_->failable_calls();
  ASSERT_GT(file_calls, 8);
  ASSERT_GT(cache_calls, 2);
  ASSERT_GT(store_calls, 2);
  for (const int error : {EIO, ENOSPC}) {
    for (int k = 1; k <= file_calls; ++k) {
      faults.push_back({"file call " + std::to_string(k) + " errno " + std::to_string(error),
                        [this, k, error] {
                          file_calls_.fail_at = k;
                          file_calls_.fail_errno = error;
                        }});
      faults.push_back(
          {"file calls from " + std::to_string(k) + " errno " + std::to_string(error),
           [this, k, error] {
             file_calls_.fail_errno = error;
             file_calls_.before_call = [this, k](int number) {
               if (number >= k) file_calls_.fail_at = number;
             };
           }});
    }
  }
  faults.push_back({"short writes", [this] { file_calls_.short_writes = true; }});
  for (const bool lasting : {false, true}) {
    const std::string from = lasting ? " on" : "";
    for (int k = 1; k <= cache_calls; ++k) {
      faults.push_back({"cache call " + std::to_string(k) + from, [this, k, lasting] {
                          cache_.fail_call = k;
                          cache_.fail_call_lasting = lasting;
                        }});
    }
    // The first store call is the transaction that the merge (here, Revert) opens around
    // the flow.
    for (int k = 2; k <= store_calls; ++k) {
      faults.push_back({"store call " + std::to_string(k) + from, [this, k, lasting] {
                          counting_->FailNthCall(k, Status::FILE_IO_ERROR, lasting);
                        }});
    }
  }
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    prepare();
    file_calls_.ClearCalls();
    cache_.calls_seen = 0;
    fault.arm();
    Revert();
    file_calls_.fail_at = 0;
    file_calls_.before_call = nullptr;
    file_calls_.short_writes = false;
    cache_.fail_call = 0;
    cache_.fail_call_lasting = false;
    counting_->FailNthCall(0, Status::SUCCESS);
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(::testing::Message() << "start " << start);
      CloseStore();
      ASSERT_TRUE(Open());
      check(/*must_be_settled=*/false);
    }
    EXPECT_EQ(Revert(), Status::SUCCESS);  // the next merge
    check(/*must_be_settled=*/true);
  }
}

// A refused rename with an upload of the file queued behind it, reverted while the file's
// content context is open. A context that wrote to or truncated the upload's entry and is
// not closed may hold the file cut short halfway through the write: the revert leaves both
// operations as they are for a merge after the close, whose copy holds what the write
// left. A context that only read, one on another entry, a closed one, or no
// lost-and-found directory let the revert go on at once.
TEST_F(RevertFlowTest, AnUploadWhoseEntryAWriteHoldsIsRevertedOnlyOnceTheWriteCloses) {
  struct Case {
    const char* name;
    bool lost_and_found;
    int64_t context_entry;  // 0: no context open
    bool content_modified;
    bool closed;
    bool waits;
  };
  const Case cases[] = {
      {"written and open", true, kEntry, true, false, true},
      {"only read", true, kEntry, false, false, false},
      {"written, on another entry", true, kEntry + 1, true, false, false},
      {"written and closed", true, kEntry, true, true, false},
      {"written, no lost-and-found directory", false, kEntry, true, false, false},
      {"no context", true, 0, false, false, false},
  };
  const auto rename = [](const Operation& operation) {
    return GetOperationType(operation) == OpType::METADATA_UPDATE;
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RecreateStore();
    flow_options_.clear_lost_and_found_dir();
    if (test.lost_and_found) UseLostAndFound();
    MutateItemRequest request = Update(62);
    request.set_title("renamed");
    Commit(request);
    QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
    Refuse(rename, Status::INVALID_ARGUMENT);
    // A write cuts the entry to nothing before it writes it anew.
    cache_.entries[kEntry] = test.content_modified ? "" : "the cached bytes";
    std::shared_ptr<ContentContextImpl> open;
    if (test.context_entry != 0) {
      open = std::make_shared<ContentContextImpl>(
          OpenMode::OPEN_FOR_READ, 62, "cloud-62", test.context_entry, "", 0, 0,
          /*writable=*/true, /*has_local_content=*/true, /*downloadable=*/false,
          /*has_swap_stable_id=*/false, "txt", /*in_team_torvy=*/false, "renamed", &hooks_);
      open->content_modified = test.content_modified;
      open->closed = test.closed;
      contexts_.Insert(open);
    }

    const std::string cached = cache_.entries[kEntry];
    EXPECT_EQ(Revert(), Status::SUCCESS);
    if (test.waits) {
      const std::vector<Operation> waiting = Queued();
      ASSERT_EQ(waiting.size(), 2u);
      EXPECT_EQ(waiting[0].state(), Operation::FAILED);
      EXPECT_EQ(waiting[1].state(), Operation::QUEUED);
      EXPECT_EQ(Stored(62).title(), "renamed");
      EXPECT_THAT(LostAndFoundFiles(), IsEmpty());
      EXPECT_THAT(tracker_.published_events, IsEmpty());
      // The write leaves the whole file and closes; the next merge reverts both.
      cache_.entries[kEntry] = "the bytes the write left";
      open.reset();
      EXPECT_EQ(Revert(), Status::SUCCESS);
    }
    EXPECT_THAT(Queued(), IsEmpty());
    EXPECT_EQ(Stored(62).title(), "with entry");
    const std::vector<OperationModificationEvent> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].operation_type(), OperationModificationEvent::OPERATION_TYPE_2);
    EXPECT_EQ(events[1].undone_title(), "renamed");
    if (!test.lost_and_found) {
      EXPECT_THAT(LostAndFoundFiles(), IsEmpty());
      continue;
    }
    EXPECT_THAT(LostAndFoundFiles(), ElementsAre("renamed"));
    EXPECT_EQ(events[0].lost_and_found_file_name(), "renamed");
    EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("lost+found") + "/renamed"),
              test.waits ? "the bytes the write left" : cached);
  }
}

TEST_F(RevertFlowTest, RevertedRenameAndTrashRestoreTheItem) {
  Item with_property = Stored(61);
  SetInt64LocalProperty("offlineStatus", 5, &with_property);
  ASSERT_EQ(Persist({with_property}).status, Status::SUCCESS);
  MutateItemRequest rename = Update(61);
  rename.set_title("renamed");
  Commit(rename);
  MutateItemRequest trash = Update(61);
  trash.set_trashed(true);
  Commit(trash);
  ASSERT_EQ(Stored(61).title(), "renamed");
  Refuse(Of(61), Status::INVALID_ARGUMENT);
  EXPECT_EQ(Revert(), Status::SUCCESS);
  const Item restored = Stored(61);
  EXPECT_EQ(restored.title(), "file");
  EXPECT_FALSE(restored.trashed());
  EXPECT_EQ(commit_flow_fixture::IntProperty(restored, "offlineStatus"), 5);
  EXPECT_THAT(Queued(), IsEmpty());
  const std::vector<OperationModificationEvent> events = Events();
  ASSERT_FALSE(events.empty());
  const OperationModificationEvent& last = events.back();
  EXPECT_EQ(last.operation_type(), OperationModificationEvent::OPERATION_TYPE_4);
  EXPECT_EQ(last.modification_type(), OperationModificationEvent::MODIFICATION_TYPE_2);
  EXPECT_EQ(last.item_id(), "cloud-61");
  EXPECT_EQ(last.title(), "file");
  EXPECT_EQ(last.undone_title(), "renamed");
  EXPECT_TRUE(last.undone_trash());
}

// With the store keeping local titles (the file-system schema group), a restored item is
// named anew from its restored title, as every write of a changed title is: the name the
// refused rename gave it goes, and a sibling that took the old name meanwhile keeps it.
class RevertFlowLocalTitleTest : public RevertFlowTest {
 protected:
  void SetUp() override {
    RevertFlowTest::SetUp();
    ReopenWithLocalTitles(&titles_);
  }

  testing_support::NumberingTitlePlatform titles_;
};

TEST_F(RevertFlowLocalTitleTest, ARestoredItemIsNamedByItsRestoredTitle) {
  struct Case {
    bool sibling_takes_the_name;
    const char* local_title;
  };
  for (const Case& c : {Case{false, "file"}, Case{true, "file (1)"}}) {
    SCOPED_TRACE(c.sibling_takes_the_name ? "a sibling took the name" : "the name is free");
    RecreateStore();
    MutateItemRequest rename = Update(61);
    rename.set_title("renamed");
    Commit(rename);
    ASSERT_EQ(GetLocalTitle(Stored(61)), "renamed");
    if (c.sibling_takes_the_name) {
      PersistItemsOptions assign;
      assign.assign_local_titles = true;
      ASSERT_EQ(Persist({MakeItem(64, "file", {60})}, assign).status, Status::SUCCESS);
      ASSERT_EQ(GetLocalTitle(Stored(64)), "file");
    }
    Refuse(Of(61), Status::INVALID_ARGUMENT);
    EXPECT_EQ(Revert(), Status::SUCCESS);
    const Item restored = Stored(61);
    EXPECT_EQ(restored.title(), "file");
    EXPECT_EQ(GetLocalTitle(restored), c.local_title);
    if (c.sibling_takes_the_name) {
      EXPECT_EQ(GetLocalTitle(Stored(64)), "file");
    }
    const std::vector<OperationModificationEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title(), "file");
    EXPECT_EQ(events[0].undone_title(), "renamed");
  }
}

// The cloud answers "not found" (UNAVAILABLE_RESOURCE from the cloud) to a change of an
// item it had: another client deleted it, and that deletion may already be merged. The
// revert leaves the item deleted instead of restoring it; a refusal made on the device,
// or by the cloud for another reason, still restores it.
TEST_F(RevertFlowTest, AChangeOfAnItemTheCloudNoLongerHasLeavesItDeleted) {
  struct Case {
    const char* name;
    MutateItemRequest::Type type;
    Status status;
    Operation::FailureSource source;
    bool exists_after;
  };
  const Case cases[] = {
      {"rename, not found", MutateItemRequest::UPDATE, Status::UNAVAILABLE_RESOURCE,
       Operation::CLOUD, false},
      {"delete, not found", MutateItemRequest::DELETE, Status::UNAVAILABLE_RESOURCE,
       Operation::CLOUD, false},
      {"rename, not found on the device", MutateItemRequest::UPDATE,
       Status::UNAVAILABLE_RESOURCE, Operation::DEVICE, true},
      {"delete, refused", MutateItemRequest::DELETE, Status::INVALID_ARGUMENT,
       Operation::CLOUD, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RecreateStore();
    MutateItemRequest change = Update(61);
    change.set_type(test.type);
    if (test.type == MutateItemRequest::UPDATE) change.set_title("renamed");
    Commit(change);
    ASSERT_EQ(StoredExists(61), test.type == MutateItemRequest::UPDATE);
    Refuse(Of(61), test.status, /*failures=*/1, test.source);
    EXPECT_EQ(Revert(), Status::SUCCESS);
    EXPECT_THAT(Queued(), IsEmpty());
    EXPECT_EQ(StoredExists(61), test.exists_after);
    if (test.exists_after) {
      EXPECT_EQ(Stored(61).title(), "file");
    }
    const std::vector<OperationModificationEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].modification_type(), OperationModificationEvent::MODIFICATION_TYPE_2);
    EXPECT_EQ(events[0].item_id(), "cloud-61");
    EXPECT_EQ(events[0].title(), "file");
  }
}

// An upload the cloud answers "not found": its bytes move into a new item (and, with a
// lost-and-found directory, into a file there), and the old item stays deleted.
TEST_F(RevertFlowTest, AnUploadToAnItemTheCloudNoLongerHasKeepsTheBytesAndDeletesTheItem) {
  UseLostAndFound();
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  Refuse(Of(62), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(Revert(), Status::SUCCESS);
  EXPECT_FALSE(StoredExists(62));
  const std::vector<Operation> queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  const int64_t fresh = queued[0].stable_id();
  EXPECT_NE(fresh, 62);
  EXPECT_TRUE(StoredExists(fresh));
  EXPECT_EQ(queued[1].content_upload().content_entry().id(), kEntry);
  EXPECT_THAT(LostAndFoundFiles(), ElementsAre("with entry"));
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("lost+found") + "/with entry"), "dirty content of item 62");
  EXPECT_EQ(cache_.DirtyCount(kEntry), 1);
}

// The same answer for an item deleted here since the write (its deletion queued behind the
// upload): no new item brings the file back; the bytes go to the lost-and-found directory
// and the deletion stays queued.
TEST_F(RevertFlowTest, AnUploadOfAnItemDeletedHereIsRevertedRatherThanRehomed) {
  UseLostAndFound();
  QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
  MutateItemRequest deletion = Update(62);
  deletion.set_type(MutateItemRequest::DELETE);
  Commit(deletion);
  ASSERT_FALSE(StoredExists(62));
  Refuse(
      [](const Operation& operation) {
        return GetOperationType(operation) == OpType::CONTENT_UPDATE;
      },
      Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(Revert(), Status::SUCCESS);
  EXPECT_FALSE(StoredExists(62));
  for (const Operation& queued : Queued()) {
    EXPECT_EQ(GetOperationType(queued), OpType::METADATA_DELETE) << "item " << queued.stable_id();
  }
  EXPECT_THAT(LostAndFoundFiles(), ElementsAre("with entry"));
  EXPECT_EQ(testing_support::ReadFileBytes(dir_.File("lost+found") + "/with entry"), "dirty content of item 62");
  EXPECT_EQ(cache_.DirtyCount(kEntry), 0);
}

// Another client deleted a file while an upload of it was queued: the merge held the
// deletion back (the item trashed and marked "delete-item-on-startup"). When the upload is
// then refused for good, its revert never brings the file back: a restored initial item,
// recorded before the deletion, stays trashed and marked, and once nothing of the item is
// queued (and no content context is open) the deletion is carried out at once, as the
// merge would have done. The bytes still go to the lost-and-found directory.
TEST_F(RevertFlowTest, ADeletionTheMergeHeldBackIsNeverUndone) {
  struct Case {
    const char* name;
    bool held_back;     // the cloud deletion was merged, held back
    bool rename;        // a rename queued behind the upload
    bool refuse_upload; // else only the rename is refused, and the upload stays queued
    bool open_context;  // a content context of the item is open
    bool exists_after;
  };
  const Case cases[] = {
      {"rename behind the refused upload", true, true, true, false, false},
      {"the refused upload alone", true, false, true, false, false},
      {"the refused rename, the upload still queued", true, true, false, false, true},
      {"an open content context", true, true, true, true, true},
      {"no deletion held back", false, true, true, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RecreateStore();
    UseLostAndFound();
    QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
    if (test.rename) {
      MutateItemRequest rename = Update(62);
      rename.set_title("renamed");
      Commit(rename);
    }
    if (test.held_back) {
      // What the merge stores for a deletion it holds back.
      Item held = Stored(62);
      held.set_trashed(true);
      SetBoolLocalProperty("delete-item-on-startup", true, &held);
      ASSERT_EQ(Persist({held}).status, Status::SUCCESS);
    }
    std::shared_ptr<ContentContextImpl> open;
    if (test.open_context) {
      open = std::make_shared<ContentContextImpl>(
          OpenMode::OPEN_FOR_READ, 62, "cloud-62", kEntry, "", 0, 0, /*writable=*/true,
          /*has_local_content=*/true, /*downloadable=*/false, /*has_swap_stable_id=*/false,
          "txt", /*in_team_torvy=*/false, "with entry", &hooks_);
      contexts_.Insert(open);
    }
    if (test.refuse_upload) {
      Refuse([](const Operation& operation) { return operation.has_content_upload(); },
             Status::INVALID_ARGUMENT);
    } else {
      Refuse([](const Operation& operation) { return !operation.has_content_upload(); },
             Status::INVALID_ARGUMENT);
    }
    EXPECT_EQ(Revert(), Status::SUCCESS);
    if (open != nullptr) contexts_.Release(62);

    const std::vector<Operation> queued = Queued();
    EXPECT_EQ(queued.size(), test.refuse_upload ? 0u : 1u);
    EXPECT_EQ(StoredExists(62), test.exists_after);
    if (test.exists_after) {
      const Item item = Stored(62);
      EXPECT_EQ(item.title(), "with entry");
      EXPECT_EQ(item.trashed(), test.held_back);
      const torvy::ds::LocalOnlyProperty* mark =
          FindLocalProperty("delete-item-on-startup", item);
      EXPECT_EQ(mark != nullptr && mark->bool_value(), test.held_back);
    } else {
      // Deleted as the merge deletes: the row is gone, not kept as a tombstone.
      Item row;
      EXPECT_EQ(sqlite_->GetItemByStableId(62, &row), Status::UNAVAILABLE_RESOURCE);
    }
    if (test.refuse_upload) {
      EXPECT_THAT(LostAndFoundFiles(), ElementsAre("with entry"));
    }
    EXPECT_FALSE(Events().empty());
  }
}

// A deletion answered "SUCCESS" and queued behind an upload the cloud refused (with a
// rename queued between them, or not) is not undone with the upload: it stays queued and
// the item stays deleted here. What the deletion would restore, were it refused in turn,
// is the item as the revert left it (the cloud's title, no refused content), not the state
// it was queued against (the rename the cloud never took).
TEST_F(RevertFlowTest, ADeletionQueuedBehindARefusedUploadStaysQueuedOnTheRevertedItem) {
  struct Case {
    const char* name;
    bool renamed;
  };
  for (const Case& test : {Case{"upload, delete", false}, Case{"upload, rename, delete", true}}) {
    SCOPED_TRACE(test.name);
    RecreateStore();
    Item dirty = Stored(62);
    SetDirtyContentSize(24, &dirty);
    ASSERT_EQ(Persist({dirty}).status, Status::SUCCESS);
    QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
    if (test.renamed) {
      MutateItemRequest rename = Update(62);
      rename.set_title("renamed");
      Commit(rename);
    }
    MutateItemRequest deletion = Update(62);
    deletion.set_type(MutateItemRequest::DELETE);
    Commit(deletion);
    ASSERT_FALSE(StoredExists(62));
    ASSERT_EQ(Queued().size(), test.renamed ? 3u : 2u);
    Refuse(
        [](const Operation& operation) {
          return GetOperationType(operation) == OpType::CONTENT_UPDATE;
        },
        Status::INVALID_ARGUMENT);
    EXPECT_EQ(Revert(), Status::SUCCESS);
    EXPECT_FALSE(StoredExists(62)) << "the deleted item came back";
    std::vector<Operation> queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(GetOperationType(queued[0]), OpType::METADATA_DELETE);
    EXPECT_EQ(queued[0].initial_item().title(), "with entry");
    EXPECT_EQ(Events().size(), test.renamed ? 2u : 1u);

    // Refused in turn, the deletion restores the item as the cloud holds it.
    Refuse(Of(62), Status::INVALID_ARGUMENT);
    EXPECT_EQ(Revert(), Status::SUCCESS);
    EXPECT_THAT(Queued(), IsEmpty());
    ASSERT_TRUE(StoredExists(62));
    const Item restored = Stored(62);
    EXPECT_EQ(restored.title(), "with entry");
    EXPECT_FALSE(HasDirtyContentSize(restored));
    EXPECT_FALSE(HasContentCacheId(restored));
  }
}

TEST_F(RevertFlowTest, DependantsAreRevertedBeforeTheRefusedCreate) {
  // C (a folder) -> U1 (a file inside) -> U2 (its upload), none transformable.
  MutateItemRequest folder;
  folder.set_type(MutateItemRequest::CREATE);
  folder.set_title("dir");
  folder.set_mime_type(kFolderMimeType);
  folder.add_parents("cloud-60");
  const Item created_folder = Commit(folder);
  const Item file = CreateFile("inner.txt", created_folder.id());
  QueueDirect({testing_support::UploadOp(file.stable_id(), kEntry)});
  Refuse(Of(created_folder.stable_id()), Status::INVALID_ARGUMENT);
  EXPECT_EQ(Revert(), Status::SUCCESS);
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_FALSE(StoredExists(created_folder.stable_id()));
  EXPECT_FALSE(StoredExists(file.stable_id()));
  std::vector<std::string> titles;
  for (const OperationModificationEvent& event : Events()) titles.push_back(event.title());
  EXPECT_THAT(titles, ElementsAre("inner.txt", "inner.txt", "dir"));
}

// Stops the flow after each of its awaits in turn (the engine shuts down): INTERRUPTED,
// nothing published, the stored queue as it was.
TEST_F(RevertFlowTest, InterruptAfterAnyAwait) {
  UseLostAndFound();
  bool finished = false;
  int interrupted = 0;
  for (int k = 0; !finished && k < 200; ++k) {
    SCOPED_TRACE(k);
    RecreateStore();
    QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
    MutateItemRequest rename = Update(61);
    rename.set_title("renamed");
    Commit(rename);
    Refuse(Of(62), Status::INVALID_ARGUMENT);
    Refuse(Of(61), Status::INVALID_ARGUMENT);
    const size_t queued = Queued().size();
    Status status = Status::UNKNOWN_STATUS;
    // Outside the context: an interrupted flow leaves its transaction to the shutdown.
    auto task = std::make_unique<TaskContext>(sync_.get());
    stepper_.set_holding(true);
    pool_.Run([&](ExecutionContext* context) {
      if (task->BeginTransaction(nullptr, context) != Status::SUCCESS) return;
      status = RunRevertFlow(flow_options_, sync_.get(), &holder_, &stepper_, &tracker_, &hooks_,
                             &cache_, &contexts_, &thumbnails_, task.get(), context, &clock_);
      task->FinishTransaction(status, context);
    });
    for (int step = 0; step < k && stepper_.RunOne();) ++step;
    finished = status == Status::SUCCESS;
    pool_.Clear();  // the engine shuts down
    stepper_.set_holding(false);
    stepper_.DropHeld();
    executor_.RunUntilIdle();
    // What the shutdown does with the open transaction: it never commits.
    RunTask([&](ExecutionContext* context) {
      if (task->has_transaction()) task->RollbackTransaction(context);
    });
    task.reset();
    if (finished) break;
    ++interrupted;
    EXPECT_THAT(status, ::testing::AnyOf(Status::INTERRUPTED, Status::UNKNOWN_STATUS));
    EXPECT_THAT(tracker_.published_events, IsEmpty());
    EXPECT_EQ(cache_.DirtyCount(kEntry), 1);
    EXPECT_EQ(Queued().size(), queued);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(interrupted, 5);
}

// The k-th content-cache call fails: the copy's failure is reported and the revert goes
// on; the flow never fails for it and never publishes twice.
TEST_F(RevertFlowTest, FailureOfEachCacheCall) {
  UseLostAndFound();
  cache_.entries[kEntry] = std::string(200000, 'q');
  bool clean = false;
  for (int k = 1; !clean && k < 20; ++k) {
    SCOPED_TRACE(k);
    RecreateStore();
    QueueDirect({testing_support::UploadOp(62, kEntry, {60})});
    Refuse(Of(62), Status::INVALID_ARGUMENT);
    hooks_.lost_and_found_failures.clear();
    cache_.calls_seen = 0;
    cache_.fail_call = k;
    EXPECT_EQ(Revert(), Status::SUCCESS);
    cache_.fail_call = 0;
    clean = hooks_.lost_and_found_failures.empty();
    EXPECT_EQ(cache_.open_handles, 0);
    if (!clean) {
      // Held with its hold on the entry, for the next merge, which makes the copy.
      EXPECT_EQ(Queued().size(), 1u);
      EXPECT_EQ(cache_.DirtyCount(kEntry), 1);
      EXPECT_THAT(tracker_.published_events, IsEmpty());
      EXPECT_EQ(Revert(), Status::SUCCESS);
    }
    EXPECT_THAT(Queued(), IsEmpty());
    EXPECT_EQ(cache_.DirtyCount(kEntry), 0);
    ASSERT_EQ(tracker_.published_events.size(), 1u);
    EXPECT_EQ(cache_.open_handles, 0);
  }
  EXPECT_TRUE(clean);
}

}  // namespace
}  // namespace vasko

// Awaiting on an execution context: every completion form, completions inside the call
// and later, failures with values, interrupted and destroyed contexts, late and repeated
// completions (after Clear, after the context was recycled), completions on a foreign
// thread, and the back-off wait.
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/testing/event_log.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/wait_in_task_context.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::ItemQueryResponse;

// Asynchronous operations that answer inside the call or keep their answer.
class Operations {
 public:
  // The value argument comes before the callback, where the await helper puts its trailing
  // arguments; last_argument keeps it so a test can see what was forwarded.
  void StatusOnly(int32_t value, std::function<void(Status)> done) {
    ++calls;
    last_argument = value;
    // The lambda captures this and reads status when it runs, not when the operation is called. A
    // test that changes status before RunKept changes the answer, and the Operations object must
    // outlive any kept copy.
    Answer([done, this] { done(status); });
  }
  void WithInt(std::function<void(Status, int64_t)> done) {
    ++calls;
    Answer([done, this] { done(status, 42); });
  }
  void WithObject(std::function<void(Status, std::unique_ptr<torvy::ds::Item>)> done) {
    ++calls;
    // The item is built inside the lambda, so each run hands out a new one. A unique_ptr could not
    // be captured up front anyway, because std::function needs a copyable callable.
    Answer([done, this] {
      auto item = std::make_unique<torvy::ds::Item>();
      item->set_id("item");
      done(status, std::move(item));
    });
  }
  void WithString(std::function<void(Status, const std::string&)> done) {
    ++calls;
    Answer([done, this] { done(status, "text"); });
  }
  void WithTwoLists(std::function<void(Status, std::vector<int64_t>, std::vector<std::string>)> done) {
    ++calls;
    Answer([done, this] { done(status, {1, 2}, {"a"}); });
  }
  void Query(std::function<void(std::unique_ptr<ItemQueryResponse>)> done) {
    ++calls;
    // This form has no separate Status argument: the outcome travels inside the response, and the
    // await helper has to take it from there.
    Answer([done, this] {
      auto response = std::make_unique<ItemQueryResponse>();
      response->set_status(status);
      response->add_item()->set_id("found");
      done(std::move(response));
    });
  }

  // Runs the kept answer (again, for repeated-completion cases).
  void RunKept() { kept(); }

  // Set to false before the await to make the operation return without answering; the test then
  // completes it through RunKept.
  bool answer_inline = true;
  Status status = Status::SUCCESS;
  int calls = 0;
  int32_t last_argument = 0;
  // Holds only the latest unanswered call: the next one overwrites it. RunKept leaves it in place,
  // so the same answer can be run twice, but running it before anything was kept throws
  // std::bad_function_call.
  std::function<void()> kept;
  // Runs once an answer is kept.
  std::function<void()> after_keep;

 private:
  // Every operation ends here. The inline path runs the callback before the operation returns to
  // the await helper, while the other path returns with no callback made.
  void Answer(std::function<void()> answer) {
    if (answer_inline) {
      answer();
    } else {
      // The answer is stored before after_keep runs, so whoever after_keep notifies can already
      // call RunKept.
      kept = std::move(answer);
      if (after_keep) after_keep();
    }
  }
};

class AwaitTest : public ::testing::Test {
 protected:
  // Declared before pool_, so it is destroyed after it: the operations still exist while the pool
  // is torn down.
  Operations ops_;
  ExecutionContextPool pool_;
};

TEST_F(AwaitTest, EveryFormDeliversItsValueInsideTheCall) {
  bool finished = false;
  pool_.Run([&](ExecutionContext* context) {
    // kNoOutSlot fills the slot position for a callback that carries a status alone; the 7 after
    // it is passed on to StatusOnly as value.
    EXPECT_EQ(AwaitOnExecutionContext(&ops_, &Operations::StatusOnly, context, kNoOutSlot, 7),
              Status::SUCCESS);
    EXPECT_EQ(ops_.last_argument, 7);
    int64_t number = 0;
    EXPECT_EQ(AwaitOnExecutionContext(&ops_, &Operations::WithInt, context, &number),
              Status::SUCCESS);
    EXPECT_EQ(number, 42);
    // The slot starts with an item whose id is empty, so reading "item" afterwards proves that the
    // delivered object replaced it.
    auto item = std::make_unique<torvy::ds::Item>();
    EXPECT_EQ(AwaitOnExecutionContext(&ops_, &Operations::WithObject, context, &item),
              Status::SUCCESS);
    EXPECT_EQ(item->id(), "item");
    std::string text;
    EXPECT_EQ(AwaitOnExecutionContext(&ops_, &Operations::WithString, context, &text),
              Status::SUCCESS);
    EXPECT_EQ(text, "text");
    // A callback with two values after the status needs one slot for both, a pair filled in
    // argument order.
    std::pair<std::vector<int64_t>, std::vector<std::string>> lists;
    EXPECT_EQ(AwaitOnExecutionContext(&ops_, &Operations::WithTwoLists, context, &lists),
              Status::SUCCESS);
    EXPECT_EQ(lists.first, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(lists.second, std::vector<std::string>{"a"});
    std::unique_ptr<ItemQueryResponse> response;
    EXPECT_EQ(AwaitOnExecutionContext(&ops_, &Operations::Query, context, &response),
              Status::SUCCESS);
    EXPECT_EQ(response->item(0).id(), "found");
    finished = true;
  });
  // No wait suspended: the flow ran to its end inside Run.
  EXPECT_TRUE(finished);
}

TEST_F(AwaitTest, ALaterCompletionResumesTheFlowWithStatusAndValue) {
  ops_.answer_inline = false;
  ops_.status = Status::AUTH_ERROR;
  Status result = Status::UNKNOWN_STATUS;
  int64_t number = 0;
  bool finished = false;
  pool_.Run([&](ExecutionContext* context) {
    result = AwaitOnExecutionContext(&ops_, &Operations::WithInt, context, &number);
    finished = true;
  });
  // Run returned at the suspension, so the flow is still waiting. What it captured by reference
  // must live until it ends, which is why result and number are declared outside the lambda.
  EXPECT_FALSE(finished);
  // The rest of the flow runs inside this call, so its effects can be checked on the next line
  // without pumping an executor.
  ops_.RunKept();
  EXPECT_TRUE(finished);
  // A failure status and its value both reach the caller.
  EXPECT_EQ(result, Status::AUTH_ERROR);
  EXPECT_EQ(number, 42);
}

TEST_F(AwaitTest, QueryFormReturnsTheResponseStatus) {
  ops_.answer_inline = false;
  ops_.status = Status::PARTIAL_RESULTS;
  std::unique_ptr<ItemQueryResponse> response;
  Status result = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    result = AwaitOnExecutionContext(&ops_, &Operations::Query, context, &response);
  });
  // While suspended the slot already holds a fresh INTERRUPTED response.
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), Status::INTERRUPTED);
  EXPECT_EQ(response->item_size(), 0);
  ops_.RunKept();
  // Query passes no status, so PARTIAL_RESULTS can only come from the delivered response, which
  // has also replaced the empty INTERRUPTED one.
  EXPECT_EQ(result, Status::PARTIAL_RESULTS);
  EXPECT_EQ(response->item_size(), 1);
}

TEST_F(AwaitTest, DestroyedContextEndsTheWaitAndLaterCompletionsAreDropped) {
  ops_.answer_inline = false;
  std::unique_ptr<ItemQueryResponse> response;
  Status first = Status::UNKNOWN_STATUS;
  Status second = Status::UNKNOWN_STATUS;
  auto previous = std::make_unique<ItemQueryResponse>();
  previous->set_status(Status::CANCELLED);
  // CANCELLED is a marker: a wait that prepared its slot as the first one does would overwrite it
  // with INTERRUPTED.
  std::unique_ptr<ItemQueryResponse> untouched = std::move(previous);
  pool_.Run([&](ExecutionContext* context) {
    first = AwaitOnExecutionContext(&ops_, &Operations::Query, context, &response);
    // Every later wait returns at once without calling the operation or touching its
    // slot.
    second = AwaitOnExecutionContext(&ops_, &Operations::Query, context, &untouched);
  });
  // Clear resumes the suspended flow and lets it run to its end before returning, so both waits
  // have their results by the next line.
  pool_.Clear();
  EXPECT_EQ(first, Status::INTERRUPTED);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), Status::INTERRUPTED);
  EXPECT_EQ(second, Status::INTERRUPTED);
  // Only the first wait reached Query; had the second one started its operation, the count would
  // be 2.
  EXPECT_EQ(ops_.calls, 1);
  EXPECT_EQ(untouched->status(), Status::CANCELLED);
  // The late completion finds its wait gone: it writes nothing (ASan watches the frame).
  ops_.RunKept();
  EXPECT_EQ(response->status(), Status::INTERRUPTED);
}

TEST_F(AwaitTest, ARepeatedCompletionOnARecycledContextIsDropped) {
  ops_.answer_inline = false;
  int64_t number = 0;
  pool_.Run([&](ExecutionContext* context) {
    AwaitOnExecutionContext(&ops_, &Operations::WithInt, context, &number);
  });
  ops_.RunKept();  // the flow ends; its context goes back to the pool
  ASSERT_EQ(pool_.free_count(), 1u);
  // Copied now because the second flow's WithInt call overwrites ops_.kept with its own answer.
  std::function<void()> stale = ops_.kept;
  bool second_flow_waiting = false;
  int64_t other = 0;
  pool_.Run([&](ExecutionContext* context) {
    second_flow_waiting = true;
    AwaitOnExecutionContext(&ops_, &Operations::WithInt, context, &other);
    second_flow_waiting = false;
  });
  ASSERT_TRUE(second_flow_waiting);
  // The first completion again, now that its context runs another flow: dropped, no
  // abort, and the second flow keeps waiting.
  number = 0;
  stale();
  // The first run had stored 42 here and the test set it back to 0, so a repeated write would
  // show.
  EXPECT_EQ(number, 0);
  EXPECT_TRUE(second_flow_waiting);
  // ops_.kept now belongs to the second flow, so this completion is the one it waits for.
  ops_.RunKept();
  EXPECT_FALSE(second_flow_waiting);
  EXPECT_EQ(other, 42);
}

TEST_F(AwaitTest, AForeignThreadCompletionResumesOnTheWaitingExecutor) {
  ThreadExecutor executor("await_test", nullptr);
  ops_.answer_inline = false;
  EventLog log;
  std::thread::id flow_thread;
  std::thread::id resumed_thread;
  // A plain pointer, because the pool is both created and deleted in tasks on the executor, while
  // the test thread only carries the pointer between them.
  ExecutionContextPool* pool = nullptr;
  // Logged from inside the WithInt call, after the answer is kept but before the call returns. The
  // test thread may therefore complete the operation before the flow has suspended, and the await
  // must handle either order.
  ops_.after_keep = [&log] { log.Add("waiting"); };
  executor.PostTask(VASKO_TRACE_SITE("AwaitTestStart"), [&] {
    pool = new ExecutionContextPool();
    pool->Run([&](ExecutionContext* context) {
      flow_thread = std::this_thread::get_id();
      int64_t number = 0;
      AwaitOnExecutionContext(&ops_, &Operations::WithInt, context, &number);
      resumed_thread = std::this_thread::get_id();
      // Added after both thread ids are written, so once WaitForCount(2) returns the test thread
      // can read them.
      log.Add(number == 42 ? "resumed" : "wrong value");
    });
  });
  log.WaitForCount(1);
  ops_.RunKept();  // on the test thread
  log.WaitForCount(2);
  EXPECT_EQ(log.events()[1], "resumed");
  EXPECT_EQ(resumed_thread, flow_thread);
  EXPECT_NE(resumed_thread, std::this_thread::get_id());
  Gate cleaned;
  executor.PostTask(VASKO_TRACE_SITE("AwaitTestEnd"), [&] {
    delete pool;
    cleaned.Open();
  });
  // Holds the test until the deletion is done, since the posted task uses pool and cleaned by
  // reference.
  cleaned.Wait();
}

TEST_F(AwaitTest, WaitInTaskContextReturnsAfterTheDelay) {
  auto executor = std::make_shared<ManualExecutor>();
  ExponentialBackoff backoff(200, 10000, 2, executor.get(), executor->clock());
  // One step of the back-off sets the delay for the wait below: at 199 ms the flow is still
  // suspended, and 1 ms more completes it.
  backoff.NextDelay();
  Status result = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    result = WaitInTaskContext(&backoff, VASKO_TRACE_SITE("WaitTest"), context);
  });
  executor->AdvanceMillis(199);
  // UNKNOWN_STATUS is only the starting value, so finding it here means that the wait has not
  // returned.
  EXPECT_EQ(result, Status::UNKNOWN_STATUS);
  executor->AdvanceMillis(1);
  EXPECT_EQ(result, Status::SUCCESS);
}

TEST_F(AwaitTest, WaitInTaskContextOnADestroyedContextIsInterruptedAndTheWakeUpInert) {
  auto executor = std::make_shared<ManualExecutor>();
  ExponentialBackoff backoff(200, 10000, 2, executor.get(), executor->clock());
  backoff.NextDelay();
  Status result = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    result = WaitInTaskContext(&backoff, VASKO_TRACE_SITE("WaitTest"), context);
  });
  // The clock has not moved yet, so the wait is ended by the destroyed context and not by its
  // delay, and the timed wake-up is still pending.
  pool_.Clear();
  EXPECT_EQ(result, Status::INTERRUPTED);
  executor->AdvanceMillis(1000);  // the wake-up runs and finds nothing to wake
  EXPECT_EQ(result, Status::INTERRUPTED);
}

}  // namespace
}  // namespace vasko

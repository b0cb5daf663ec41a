/*
 * Checks how a function posted to an executor is wrapped. Under an enabled tracer one event is
 * recorded before the function starts and a second by the time the task is done; once the executor
 * is shut down, calling the task does nothing. The manual executor holds posted work until the
 * test runs it, so both effects can be observed step by step.
 */
#include "filesync/base/client/base/executor_task.h"

#include <memory>
#include <vector>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/tracing.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

TEST(ExecutorTaskTest, WrappedTaskRunsInsideARunTaskSpan) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(recorder);
  tracer.Enable();
  ManualExecutor executor(&tracer);
  size_t events_while_running = 0;
  PostToExecutor(&executor, VASKO_TRACE_SITE("Post"),
                 [&] { events_while_running = recorder->events().size(); });
  EXPECT_EQ(executor.posted_delays(), std::vector<int64_t>{0});
  executor.RunUntilIdle();
  EXPECT_EQ(events_while_running, 1u) << "the begin event comes before the function";
  ASSERT_EQ(recorder->events().size(), 2u);
  EXPECT_EQ(recorder->events()[0].name(), "RunTask");
  EXPECT_EQ(recorder->events()[0].location().label(), "Post");
}

TEST(ExecutorTaskTest, ShutDownFlagTurnsTheTaskIntoANoOp) {
  ManualExecutor executor;
  int runs = 0;
  Task task = MakeExecutorTask(executor.shut_down_flag(), VASKO_TRACE_SITE("Flag"),
                               [&] { ++runs; }, nullptr);
  task();
  // The task reads the shared flag on each call, not when it is built, so the same task object
  // counts once before this line and is skipped after it.
  executor.SetShutDown();
  task();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vasko

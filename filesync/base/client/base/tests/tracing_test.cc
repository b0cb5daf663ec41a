/*
 * Checks the tracer and its spans against a fake clock, a recorder that keeps what it is given and
 * a captured log. Apart from the null-tracer case, a test builds its own Tracer, turns on
 * recording, field events or neither, and compares the recorder's lists or the log with exact
 * values. Both flags start off, so one must be enabled before a span can be expected. Ids come
 * from a counter shared by the whole process, so expectations use ids read from spans or
 * differences between ids, not fixed numbers.
 */
#include "filesync/base/client/base/tracing.h"

#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/executor_task.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;

class TracingTest : public ::testing::Test {
 protected:
  void SetUp() override { sink_ = CapturingLogSink::Install(); }
  FakeClock clock_;
  // The tracer keeps just a weak reference, so this strong one is what lets Enable and the
  // recording calls find the recorder during a test.
  std::shared_ptr<RecordingTraceRecorder> recorder_ = std::make_shared<RecordingTraceRecorder>();
  std::shared_ptr<CapturingLogSink> sink_;
};

// Callers without a tracer need no branch of their own: the null span they get back is accepted by
// SetFailed and End, and no log line is written.
TEST_F(TracingTest, NullTracerGivesNullSpan) {
  auto span = StartTraceEvent(nullptr, VASKO_TRACE_SITE("Null"), "name", {{"k", "v"}});
  EXPECT_EQ(span, nullptr);
  TraceSpan::SetFailed(span, true);
  TraceSpan::End(span);
  EXPECT_TRUE(sink_->lines().empty());
}

// With neither flag set, both start calls return before a span is built, so no id is used up
// either.
TEST_F(TracingTest, DisabledTracerCreatesNoSpan) {
  Tracer tracer(recorder_, &clock_);
  EXPECT_EQ(tracer.StartSpan(VASKO_TRACE_SITE("Off"), "name", {}), nullptr);
  EXPECT_EQ(tracer.StartFieldEventSpan(VASKO_TRACE_SITE("Off"), SORVIK_FILES_GET, {}), nullptr);
  EXPECT_TRUE(recorder_->events().empty());
}

TEST_F(TracingTest, EnableNeedsALiveRecorder) {
  Tracer orphan(std::weak_ptr<TraceRecorder>(), &clock_);
  orphan.Enable();
  orphan.EnableFieldEvents(true);
  EXPECT_FALSE(orphan.enabled());
  EXPECT_FALSE(orphan.field_events());
}

TEST_F(TracingTest, BeginAndEndEventsCarryTimesLocationAndArguments) {
  // Moves the CPU clock before the tracer exists, giving it a baseline of 1000; the 40 and 740
  // expected below then show that recorded CPU times are relative to the tracer's construction.
  clock_.AdvanceThreadCpuMicros(1000);
  Tracer tracer(recorder_, &clock_);
  tracer.Enable();
  clock_.AdvanceMicros(250);
  clock_.AdvanceThreadCpuMicros(40);
  const TraceSite& site = VASKO_TRACE_SITE("Fetch");
  auto span = tracer.StartSpan(site, "FetchItems", {{"count", "3"}, {"kind", "folder"}});
  ASSERT_NE(span, nullptr);
  clock_.AdvanceMicros(1500);
  clock_.AdvanceThreadCpuMicros(700);
  const uint64_t id = span->id();
  TraceSpan::End(span);
  ASSERT_EQ(recorder_->events().size(), 2u);
  const auto events = recorder_->events();
  const TraceEvent& begin = events[0];
  // The event kinds are constants private to tracing.cc, hence the plain numbers: 2 opens a span
  // and 3 closes it.
  EXPECT_EQ(static_cast<int>(begin.type()), 2);
  EXPECT_EQ(static_cast<uint64_t>(begin.id()), id);
  EXPECT_EQ(begin.thread_id(), CurrentKernelThreadId());
  EXPECT_EQ(begin.time_micros(), 250);
  EXPECT_EQ(begin.cpu_time_micros(), 40);
  EXPECT_EQ(begin.location().file_name(), "tracing_test.cc");
  EXPECT_EQ(begin.location().label(), "Fetch");
  EXPECT_EQ(begin.location().line(), site.line);
  EXPECT_EQ(begin.name(), "FetchItems");
  ASSERT_EQ(begin.arguments_size(), 2);
  EXPECT_EQ(begin.arguments(1).name(), "kind");
  EXPECT_EQ(begin.arguments(1).value(), "folder");
  const TraceEvent& end = events[1];
  EXPECT_EQ(static_cast<int>(end.type()), 3);
  EXPECT_EQ(static_cast<uint64_t>(end.id()), id);
  // Start 250 plus 1500 elapsed gives 1750 wall; 40 plus 700 gives 740 CPU.
  EXPECT_EQ(end.time_micros(), 1750);
  EXPECT_EQ(end.cpu_time_micros(), 740);
  // The end event leaves out what the begin event already said; the shared id ties the two
  // together.
  EXPECT_FALSE(end.has_location());
  EXPECT_FALSE(end.has_name());
  EXPECT_TRUE(begin.IsInitialized());
}

TEST_F(TracingTest, ConsecutiveSpanIdsIncrease) {
  Tracer tracer(recorder_, &clock_);
  tracer.Enable();
  auto first = tracer.StartSpan(VASKO_TRACE_SITE("A"), "a", {});
  auto second = tracer.StartSpan(VASKO_TRACE_SITE("B"), "b", {});
  EXPECT_EQ(second->id(), first->id() + 1);
}

TEST_F(TracingTest, FirstThreadRecordAnnouncesTheCreatingThread) {
  Tracer tracer(recorder_, &clock_);
  tracer.RecordNewThread("worker", 4242, 999);
  tracer.RecordNewThread("second", 4343, 1000);
  // Two calls make three records: the first call puts one for the thread that built the tracer
  // ahead of its own.
  ASSERT_EQ(recorder_->events().size(), 3u);
  EXPECT_EQ(recorder_->events()[0].name(), "Vasko");
  EXPECT_EQ(recorder_->events()[0].thread_id(), CurrentKernelThreadId());
  EXPECT_EQ(recorder_->events()[0].time_micros(), MonotonicMicros(&clock_));
  EXPECT_EQ(recorder_->events()[1].name(), "worker");
  EXPECT_EQ(recorder_->events()[1].thread_id(), 4242);
  EXPECT_EQ(recorder_->events()[1].time_micros(), 999);
  EXPECT_EQ(static_cast<int>(recorder_->events()[1].type()), 1);
  EXPECT_EQ(recorder_->events()[1].id() + 1, recorder_->events()[2].id());
  EXPECT_EQ(recorder_->events()[2].name(), "second");

  Tracer other(recorder_, &clock_);
  other.RecordNewThread("self", 0, 77);  // no id: the creating thread, no extra record
  ASSERT_EQ(recorder_->events().size(), 4u);
  EXPECT_EQ(recorder_->events()[3].name(), "self");
  EXPECT_EQ(recorder_->events()[3].thread_id(), CurrentKernelThreadId());
  EXPECT_EQ(recorder_->events()[3].time_micros(), 77);
}

TEST_F(TracingTest, FieldEventSpansNotifyTheRecorder) {
  Tracer tracer(recorder_, &clock_);
  tracer.EnableFieldEvents(true);
  auto span = tracer.StartFieldEventSpan(VASKO_TRACE_SITE("Field"), SORVIK_FILES_UPDATE, {});
  ASSERT_NE(span, nullptr);
  const uint64_t id = span->id();
  TraceSpan::SetFailed(span, true);
  TraceSpan::End(span);
  EXPECT_THAT(recorder_->field_calls(),
              ElementsAre("begin 2 " + std::to_string(id), "end 2 failed " + std::to_string(id)));
  EXPECT_TRUE(recorder_->events().empty()) << "recording itself is off";
}

TEST_F(TracingTest, SetRecorderRedirectsLaterRecordsAndFieldEvents) {
  Tracer tracer(recorder_, &clock_);
  EXPECT_EQ(tracer.recorder().lock(), recorder_);
  auto next = std::make_shared<RecordingTraceRecorder>();
  tracer.EnableFieldEvents(true);
  auto span = tracer.StartFieldEventSpan(VASKO_TRACE_SITE("Moved"), SORVIK_FILES_UPDATE, {});
  ASSERT_NE(span, nullptr);
  const uint64_t id = span->id();
  // A span keeps no recorder of its own and asks the tracer at begin and again at end, so a swap
  // in between splits the pair over both recorders.
  tracer.SetRecorder(next);
  EXPECT_EQ(tracer.recorder().lock(), next);
  TraceSpan::End(span);
  EXPECT_THAT(recorder_->field_calls(), ElementsAre("begin 2 " + std::to_string(id)));
  EXPECT_THAT(next->field_calls(), ElementsAre("end 2 ok " + std::to_string(id)));

  // Enabling follows the current recorder: gone recorder, recording stays off.
  next.reset();
  tracer.Enable();
  EXPECT_FALSE(tracer.enabled());
}

TEST_F(TracingTest, RecorderGoneIsLoggedAndNothingRecorded) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(recorder, &clock_);
  tracer.Enable();
  auto span = tracer.StartSpan(VASKO_TRACE_SITE("Gone"), "gone", {});
  // Drops the last strong reference while the tracer stays enabled: StartSpan still hands out
  // spans, and the later steps find the recorder gone and log an error instead.
  recorder.reset();
  TraceSpan::End(span);
  tracer.RecordNewThread("late", 1, 1);
  auto late = tracer.StartSpan(VASKO_TRACE_SITE("Gone"), "late", {});
  late.reset();
  EXPECT_TRUE(sink_->Contains("Ending trace events beyond trace recorder's lifetime."));
  EXPECT_TRUE(sink_->Contains("Recording new thread beyond trace recorder's lifetime."));
  EXPECT_TRUE(sink_->Contains("Beginning trace events beyond trace recorder's lifetime."));
  // Each line names its step as the site's function.
  EXPECT_TRUE(sink_->Contains(":End Ending trace events"));
  EXPECT_TRUE(sink_->Contains(":RecordNewThread Recording new thread"));
  EXPECT_TRUE(sink_->Contains(":Begin Beginning trace events"));
  for (const auto& line : sink_->lines()) {
    EXPECT_EQ(line.severity, kLogError) << line.text;
    EXPECT_NE(line.text.find("tracing.cc:"), std::string::npos) << line.text;
  }
}

TEST_F(TracingTest, DebugSitesLogTheirSpans) {
  Logger::Get().SetDefaultLevel(kLogDebug);
  Tracer tracer(recorder_, &clock_);
  tracer.Enable();
  const TraceSite& site = VASKO_TRACE_SITE("Debug");  // built at debug level
  // The site took its level when it was built, so restoring the default here leaves it at debug.
  // The order matters: the default has to be debug before the macro line runs.
  Logger::Get().SetDefaultLevel(kLogInfo);
  auto span = tracer.StartSpan(site, "Sync", {{"why", "test"}});
  const uint64_t id = span->id();
  clock_.AdvanceMicros(1500);
  TraceSpan::End(span);
  const auto messages = sink_->Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "> Sync[" + std::to_string(id) + "]");
  EXPECT_EQ(messages[1], ": why = test");
  EXPECT_EQ(MessageOf(sink_->lines()[2].text, /*has_site=*/false),
            ":trace_end < Sync[" + std::to_string(id) + "] 1.5(wall) 0.0(cpu)");
  EXPECT_EQ(sink_->lines()[0].severity, kLogDebug);
}

}  // namespace
}  // namespace vasko

/*
 * Tests a logger that queues entries, writes them to disk in delayed batches, and rotates the file
 * once it reaches a size limit. Each entry carries a number in its status field, and ParseLog
 * reads the file back so that a test can compare those numbers in order. Most tests share a manual
 * executor whose clock also stamps the entries, so a flush runs only when the test advances time.
 * The log sink collects error lines and the trace recorder collects the labels of the work that
 * ran. A log file is a series of records, each a 4-byte length followed by a serialized entry.
 */
#include "filesync/base/client/common/structured_logger.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/tracing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;

// Loggers built by Make use this delay, so advancing the manual clock by it makes a posted flush
// due.
constexpr int32_t kFlushDelayMs = 100;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Parses a whole log file; fails the test on a truncated or unparsable record.
std::vector<StructuredLogEntry> ParseLog(const std::string& path) {
  const std::string bytes = ReadFileContents(path);
  std::vector<StructuredLogEntry> entries;
  size_t pos = 0;
  while (pos < bytes.size()) {
    EXPECT_LE(pos + 4, bytes.size()) << path;
    // EXPECT_LE records a failure but does not leave the function, so this break keeps the loop
    // below from reading past the end.
    if (pos + 4 > bytes.size()) break;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      // The length is little-endian: bytes 2C 01 00 00 give 0x12C, or 300. Going through unsigned
      // char matters because a plain char of 0x80 or more may be negative and would spread its
      // sign over the upper bits.
      length |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
    }
    pos += 4;
    EXPECT_LE(pos + length, bytes.size()) << path;
    StructuredLogEntry entry;
    EXPECT_TRUE(entry.ParseFromArray(bytes.data() + pos, static_cast<int>(length))) << path;
    entries.push_back(entry);
    pos += length;
  }
  return entries;
}

// The marker travels in the status field, which lets a test recognise the entry after a round trip
// through the file. The payload only adds bytes, and with 0 the field stays unset.
StructuredLogEntry Entry(int64_t marker, size_t payload = 0) {
  StructuredLogEntry entry;
  entry.set_status(marker);
  if (payload > 0) entry.set_field_5(std::string(payload, 'p'));
  return entry;
}

std::vector<int64_t> Markers(const std::vector<StructuredLogEntry>& entries) {
  std::vector<int64_t> markers;
  for (const auto& entry : entries) markers.push_back(entry.status());
  return markers;
}

class StructuredLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = CapturingLogSink::Install();
    tracer_.Enable();
    path_ = dir_.File("structured.log");
  }
  // Reads path_ when called, so a test that wants another path must set it first. Entry(999) is
  // the header entry, which makes 999 the marker to look for at the start of a file that follows a
  // rotation.
  std::unique_ptr<StructuredLogger> Make(int64_t threshold) {
    return std::make_unique<StructuredLogger>(threshold, path_, kFlushDelayMs, Entry(999),
                                              executor_, executor_->clock());
  }
  // The entry whose record (length prefix included) is exactly `record_size` bytes once
  // the logger has stamped it with the current time.
  StructuredLogEntry EntryWithRecordSize(int64_t marker, size_t record_size) {
    // Starts with a payload as large as the whole record, which is too big once the prefix and the
    // other fields are added, and shrinks it until the size fits. Not each size can be reached:
    // growing the payload from 127 to 128 bytes also lengthens its varint length, so the total
    // jumps by 2.
    for (size_t payload = record_size; payload > 0; --payload) {
      StructuredLogEntry entry = Entry(marker, payload);
      // The stamp has to be present while measuring because its varint takes a number of bytes
      // that depends on the time. It is cleared before returning, so the logger gets an unstamped
      // entry.
      entry.set_time_micros(NowMicros(executor_->clock()));
      if (4 + entry.ByteSizeLong() == record_size) {
        entry.clear_time_micros();
        return entry;
      }
    }
    ADD_FAILURE() << "no entry of record size " << record_size;
    return Entry(marker);
  }

  // Declaration order matters here: tracer_ is built from recorder_, and executor_ takes the
  // address of tracer_. Members are destroyed in reverse, so the tracer outlives the fixture's
  // reference to the executor, and dir_ goes last.
  TempDir dir_;
  std::string path_;
  std::shared_ptr<RecordingTraceRecorder> recorder_ = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer_{recorder_};
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>(&tracer_);
  std::shared_ptr<CapturingLogSink> sink_;
};

TEST_F(StructuredLoggerTest, ThresholdSelectsLevels) {
  auto logger = Make(2);
  // A level is written when it is not above the threshold, so with threshold 2 levels 1 and 2 pass
  // while 3 and 4 are dropped.
  for (int64_t level = 1; level <= 4; ++level) logger->LogLevel(level, Entry(level));
  executor_->AdvanceMillis(kFlushDelayMs);
  EXPECT_THAT(Markers(ParseLog(path_)), ElementsAre(1, 2));
}

TEST_F(StructuredLoggerTest, OneFlushWritesABatchInCallOrderWithTimes) {
  auto logger = Make(4);
  const int64_t now = NowMicros(executor_->clock());
  StructuredLogEntry caller_entry = Entry(1);
  logger->LogLevel(1, caller_entry);
  logger->LogLevel(1, Entry(2));
  logger->LogLevel(1, Entry(3));
  EXPECT_FALSE(caller_entry.has_time_micros()) << "the caller keeps its entry";
  EXPECT_EQ(executor_->pending_count(), 1u) << "one flush for the batch";
  EXPECT_THAT(executor_->posted_delays(), ElementsAre(kFlushDelayMs));
  // One millisecond before the flush is due, nothing may have reached the disk yet.
  executor_->AdvanceMillis(kFlushDelayMs - 1);
  EXPECT_FALSE(Exists(path_));
  executor_->AdvanceMillis(1);
  const auto entries = ParseLog(path_);
  EXPECT_THAT(Markers(entries), ElementsAre(1, 2, 3));
  // The time is the one at the LogLevel call. A stamp taken by the flush would be 100 ms later and
  // fail here.
  for (const auto& entry : entries) EXPECT_EQ(entry.time_micros(), now);
  EXPECT_THAT(recorder_->span_labels(), ElementsAre("LogLevel"));
  EXPECT_EQ(executor_->pending_count(), 0u);

  logger->LogLevel(1, Entry(4));  // idle again: a new flush
  executor_->AdvanceMillis(kFlushDelayMs);
  EXPECT_THAT(Markers(ParseLog(path_)), ElementsAre(1, 2, 3, 4));
}

TEST_F(StructuredLoggerTest, RotatesAtExactlyTwoMebibytesAndHeaderStartsTheNewFile) {
  // Threshold 2 still admits the header record, which is logged at level 2.
  auto logger = Make(2);
  const size_t records = 2048;
  for (size_t i = 0; i + 1 < records; ++i) logger->LogLevel(1, Entry(5, 1000));
  // Measures one stamped record and multiplies by the 2047 already logged. The clock does not move
  // in between, so the stamps have the same length and the last record can be sized to hit the
  // limit to the byte.
  const size_t used = (records - 1) * (4 + [&] {
                        StructuredLogEntry e = Entry(5, 1000);
                        e.set_time_micros(NowMicros(executor_->clock()));
                        return e.ByteSizeLong();
                      }());
  ASSERT_LT(used, static_cast<size_t>(StructuredLogger::kRotationSizeBytes));
  logger->LogLevel(1, EntryWithRecordSize(-1, StructuredLogger::kRotationSizeBytes - used));
  executor_->AdvanceMillis(kFlushDelayMs);
  // Rotated at the end of the flush that reached 2 MiB ...
  struct stat st {};
  ASSERT_EQ(stat((path_ + "1").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, StructuredLogger::kRotationSizeBytes);
  // After a rotation the live path stays absent until something is written again, here the header
  // in the next flush.
  EXPECT_FALSE(Exists(path_));
  const auto rotated = ParseLog(path_ + "1");
  EXPECT_EQ(rotated.size(), records);
  EXPECT_EQ(rotated.back().status(), -1);
  // ... and the header, queued by that flush, is written by the next one, named so.
  EXPECT_EQ(executor_->pending_count(), 1u);
  executor_->AdvanceMillis(kFlushDelayMs);
  EXPECT_THAT(Markers(ParseLog(path_)), ElementsAre(999));
  EXPECT_THAT(recorder_->span_labels(), ElementsAre("LogLevel", "FlushLogs"));
  EXPECT_TRUE(sink_->lines().empty()) << "missing older files are not an error";
}

TEST_F(StructuredLoggerTest, OneByteShortOfTheLimitDoesNotRotate) {
  auto logger = Make(2);
  logger->LogLevel(1, EntryWithRecordSize(7, 1000));
  executor_->AdvanceMillis(kFlushDelayMs);
  ASSERT_EQ(ReadFileContents(path_).size(), 1000u);
  const int64_t short_by_one = StructuredLogger::kRotationSizeBytes - 1000 - 1;
  // Several records so no single one is huge.
  int64_t left = short_by_one;
  int64_t marker = 100;
  while (left > 0) {
    // Cutting 50000 only while more than 60000 is left keeps the final piece above 10000 bytes, so
    // it is never too small to build. Here 2096151 bytes become 41 records of 50000 and one of
    // 46151.
    const int64_t size = left > 60000 ? 50000 : left;
    logger->LogLevel(1, EntryWithRecordSize(marker++, static_cast<size_t>(size)));
    left -= size;
  }
  executor_->AdvanceMillis(kFlushDelayMs);
  // The first 1000 bytes came from an earlier flush, so the size that counts is that of the whole
  // file and not of one batch.
  EXPECT_EQ(static_cast<int64_t>(ReadFileContents(path_).size()),
            StructuredLogger::kRotationSizeBytes - 1);
  EXPECT_FALSE(Exists(path_ + "1"));
}

TEST_F(StructuredLoggerTest, FiveRotationsKeepFourOlderFiles) {
  auto logger = Make(1);  // below the header's level 2: no header records
  for (int round = 1; round <= 5; ++round) {
    // Each record fills a file by itself, so each flush ends in a rotation that shifts the older
    // files up by one. After round 5 the files 1 to 4 hold markers 5, 4, 3 and 2, and marker 1 has
    // been dropped.
    logger->LogLevel(1, EntryWithRecordSize(round, StructuredLogger::kRotationSizeBytes));
    executor_->AdvanceMillis(kFlushDelayMs);
    EXPECT_FALSE(Exists(path_)) << round;
  }
  EXPECT_THAT(Markers(ParseLog(path_ + "1")), ElementsAre(5));
  EXPECT_THAT(Markers(ParseLog(path_ + "2")), ElementsAre(4));
  EXPECT_THAT(Markers(ParseLog(path_ + "3")), ElementsAre(3));
  EXPECT_THAT(Markers(ParseLog(path_ + "4")), ElementsAre(2));
  EXPECT_FALSE(Exists(path_ + "5"));
  EXPECT_EQ(executor_->pending_count(), 0u);
}

TEST_F(StructuredLoggerTest, EntryMissingARequiredFieldIsSkippedNotWritten) {
  auto logger = Make(4);
  StructuredLogEntry broken = Entry(2);
  // Calling the mutable accessor is enough to make the submessage present, and a present
  // submessage without its required field leaves the whole entry uninitialized.
  broken.mutable_mutate_request();  // its required `type` is absent
  ASSERT_FALSE(broken.IsInitialized());
  logger->LogLevel(1, Entry(1));
  logger->LogLevel(1, broken);
  logger->LogLevel(1, Entry(3));
  executor_->AdvanceMillis(kFlushDelayMs);
  // A bad entry costs only itself: entry 3, queued after it, is still written.
  EXPECT_THAT(Markers(ParseLog(path_)), ElementsAre(1, 3));
  EXPECT_TRUE(sink_->Contains(
      "WriteLogsToDisk Failed to serialize log entry <DebugString unimplemented>"));
}

TEST_F(StructuredLoggerTest, UnopenableFileIsLoggedAndEntriesDropped) {
  // The parent directory does not exist, so opening the file fails, and so does the stat that the
  // rotation check makes afterwards.
  path_ = dir_.File("missing_dir/structured.log");
  auto logger = Make(4);
  logger->LogLevel(1, Entry(1));
  executor_->AdvanceMillis(kFlushDelayMs);
  EXPECT_TRUE(sink_->Contains("Unable to open structured log file " + path_ +
                              " with status UNAVAILABLE_RESOURCE"));
  EXPECT_TRUE(sink_->Contains("MaybeRotateLogFiles Could not stat structured log file " +
                              path_ + ": UNAVAILABLE_RESOURCE"));
  logger->LogLevel(1, Entry(2));  // the logger keeps working
  // A newly posted flush shows that the failed one did not leave the logger believing a flush was
  // still pending.
  EXPECT_EQ(executor_->pending_count(), 1u);
}

TEST_F(StructuredLoggerTest, QueuedEntriesAreWrittenAtShutdown) {
  auto logger = Make(4);
  logger->LogLevel(1, Entry(1));
  logger->LogLevel(1, Entry(2));
  executor_->SetShutDown();  // the pending flush will never run
  // With the executor shut down, the destructor is the last chance to write the two queued
  // entries.
  logger.reset();
  EXPECT_THAT(Markers(ParseLog(path_)), ElementsAre(1, 2));
  executor_->AdvanceMillis(kFlushDelayMs);  // the stale flush does nothing
  EXPECT_THAT(Markers(ParseLog(path_)), ElementsAre(1, 2));
}

TEST_F(StructuredLoggerTest, ManyThreadsLogThroughARealExecutor) {
  auto executor = std::make_unique<ThreadExecutor>("structured_log", nullptr);
  auto logger = std::make_unique<StructuredLogger>(4, path_, 1, Entry(999),
                                                   executor->GetSharedExecutor());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      // The marker holds both thread and call number: 3042 is call 42 of thread 3. Division and
      // remainder by 1000 take it apart again below.
      for (int i = 0; i < 100; ++i) logger->LogLevel(1, Entry(t * 1000 + i));
    });
  }
  // The order of teardown matters. The threads use the logger by reference, so they must be joined
  // before it is destroyed, and the executor is stopped first so that the destructor can write
  // what remains.
  for (auto& thread : threads) thread.join();
  executor->Shutdown();
  logger.reset();  // writes whatever the executor did not
  const auto entries = ParseLog(path_);
  ASSERT_EQ(entries.size(), 400u);
  // Each thread's entries keep their call order.
  std::vector<int64_t> last(4, -1);
  for (const auto& entry : entries) {
    const int64_t thread = entry.status() / 1000;
    // last starts at -1 so that call 0 passes the strict comparison. Entries of different threads
    // may interleave freely.
    EXPECT_GT(entry.status() % 1000, last[thread]);
    last[thread] = entry.status() % 1000;
  }
}

TEST_F(StructuredLoggerTest, FlushPostedBeforeDestructionDoesNothingAfterIt) {
  auto logger = Make(4);
  logger->LogLevel(1, Entry(1));
  logger.reset();  // writes entry 1 itself
  executor_->AdvanceMillis(kFlushDelayMs);
  EXPECT_THAT(Markers(ParseLog(path_)), ElementsAre(1));
}

}  // namespace
}  // namespace vasko

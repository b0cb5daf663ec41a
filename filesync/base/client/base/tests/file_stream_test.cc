/*
 * Runs FileStream on real files in a temporary directory and checks the statuses it returns, the
 * bytes left on disk, the lines it logs and the number of streams counted as open. File contents
 * are read back by other means than the stream under test. One test routes the system calls
 * through an object that records them and can fail a chosen one. The open count and the open limit
 * belong to the whole process, so tests expect the count to return to its earlier value, and the
 * limit is checked in a child process.
 */
#include "filesync/base/client/base/file_stream.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/faulting_file_calls.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::torvy::ds::FILE_EXISTS;
using ::torvy::ds::INVALID_ARGUMENT;
using ::torvy::ds::SUCCESS;
using ::torvy::ds::TOO_MANY_OPEN_FILES;
using ::torvy::ds::UNAVAILABLE_RESOURCE;

ByteBuffer Bytes(const std::string& text) { return ByteBuffer(text.data(), text.size()); }

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { sink_ = CapturingLogSink::Install(); }
  TempDir dir_;
  // The logger holds the sink by a weak reference, so the fixture has to own it for the length of
  // the test; otherwise log lines would go to standard error and the checks on lines() would see
  // nothing.
  std::shared_ptr<CapturingLogSink> sink_;
};

TEST_F(FileStreamTest, MissingFileReadOnlyIsUnavailableWithoutLogLine) {
  FileStream stream(dir_.File("missing"));
  EXPECT_EQ(stream.Open(FileStream::kReadOnly), UNAVAILABLE_RESOURCE);
  EXPECT_FALSE(stream.is_open());
  // A missing file is reported through the status alone. The failed open leaves no log line and
  // does not add to the open count.
  EXPECT_TRUE(sink_->lines().empty());
  EXPECT_EQ(FileStream::OpenCount(), 0);
}

TEST_F(FileStreamTest, CreateNewRefusesExistingFileAndCreatesPrivateFile) {
  const std::string path = dir_.File("new");
  {
    FileStream stream(path);
    ASSERT_EQ(stream.Open(FileStream::kCreateNew), SUCCESS);
    ASSERT_EQ(stream.Append(Bytes("keep")), SUCCESS);
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: the owner may read and write, while group and others
  // get nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  FileStream again(path);
  EXPECT_EQ(again.Open(FileStream::kCreateNew), FILE_EXISTS);
  // The refused open must leave the old contents alone, so a truncation before the existence check
  // would show up here.
  EXPECT_EQ(ReadFileContents(path), "keep");
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(FileStreamTest, ChunksAtAnOffsetLeaveZerosBefore) {
  const std::string path = dir_.File("chunks");
  FileStream stream(path);
  ASSERT_EQ(stream.Open(FileStream::kReadWriteCreate), SUCCESS);
  ChunkedBuffer chunks;
  chunks.Append(Bytes("abc"));
  chunks.Append(Bytes("defg"));
  // The chunks are laid end to end from the offset: "abc" fills bytes 10 to 12 and "defg" bytes 13
  // to 16. Bytes 0 to 9 were never written and read back as zeros.
  ASSERT_EQ(stream.Write(chunks, 10), SUCCESS);
  ASSERT_EQ(stream.Close(), SUCCESS);
  EXPECT_EQ(ReadFileContents(path), std::string(10, '\0') + "abcdefg");
}

TEST_F(FileStreamTest, WriteBeyondFourGibibytesLandsAtThatOffset) {
  const std::string path = dir_.File("sparse");
  FileStream stream(path);
  ASSERT_EQ(stream.Open(FileStream::kReadWriteCreate), SUCCESS);
  // This is 4294967301, which needs more than 32 bits. An offset cut to 32 bits would become 5,
  // giving a file of 7 bytes instead of offset + 2. Where the file system supports holes, the gap
  // takes up almost no disk space.
  const int64_t offset = (int64_t{1} << 32) + 5;
  ChunkedBuffer chunks(Bytes("xy"));
  ASSERT_EQ(stream.Write(chunks, offset), SUCCESS);
  ASSERT_EQ(stream.Close(), SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, offset + 2);
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  char data[2];
  in.read(data, 2);
  EXPECT_EQ(std::string(data, 2), "xy");
}

TEST_F(FileStreamTest, AppendGoesToTheEnd) {
  const std::string path = dir_.File("append");
  FileStream stream(path);
  ASSERT_EQ(stream.Open(FileStream::kReadWriteCreate), SUCCESS);
  ASSERT_EQ(stream.Append(Bytes("one")), SUCCESS);
  // Writing "O" at offset 0 replaces the first byte and leaves the file position at 1. The next
  // Append has to seek to the end first: the result is "Onetwo", where continuing from the current
  // position would give "Otwo".
  ASSERT_EQ(stream.Write(ChunkedBuffer(Bytes("O")), 0), SUCCESS);
  ASSERT_EQ(stream.Append(Bytes("two")), SUCCESS);
  stream.Close();
  EXPECT_EQ(ReadFileContents(path), "Onetwo");
}

TEST_F(FileStreamTest, WriteToReadOnlyStreamFailsAsFileIoErrorAndLogs) {
  const std::string path = dir_.File("ro");
  { std::ofstream(path) << "x"; }
  FileStream stream(path);
  ASSERT_EQ(stream.Open(FileStream::kReadOnly), SUCCESS);
  // EBADF maps to GENERIC_ERROR, which the stream shows as FILE_IO_ERROR.
  EXPECT_EQ(stream.Append(Bytes("y")), ::torvy::ds::FILE_IO_ERROR);
  EXPECT_TRUE(sink_->Contains("Could not write 1 bytes to file " + path + ": Bad file descriptor"));
  // The log prefix carries the name of the source file that holds the logging statement, here the
  // header with the system calls.
  EXPECT_TRUE(sink_->Contains("file_stream_posix.h:"));
}

TEST_F(FileStreamTest, FailedChunkWriteIsLoggedByBothLayers) {
  const std::string path = dir_.File("ro_chunks");
  { std::ofstream(path) << "x"; }
  FileStream stream(path);
  ASSERT_EQ(stream.Open(FileStream::kReadOnly), SUCCESS);
  ChunkedBuffer chunks;
  chunks.Append(Bytes("abc"));
  chunks.Append(Bytes("defg"));
  EXPECT_EQ(stream.Write(chunks, 0), ::torvy::ds::FILE_IO_ERROR);
  const auto lines = sink_->lines();
  // The 3-byte chunk fails and the 4-byte one is not tried. The two lines are one failure seen
  // twice: first by the layer that made the system call, then by the caller, which logs the status
  // it got back.
  ASSERT_EQ(lines.size(), 2u) << "stops at the first failing chunk";
  EXPECT_THAT(lines[0].text, ::testing::HasSubstr("file_stream_posix.h:"));
  EXPECT_THAT(lines[0].text, ::testing::HasSubstr(":Write Could not write 3 bytes"));
  EXPECT_THAT(lines[1].text, ::testing::HasSubstr("file_stream.cc:"));
  EXPECT_THAT(lines[1].text,
              ::testing::HasSubstr("Could not write 3 bytes to file " + path + ": FILE_IO_ERROR"));
}

// Each system call of writing, syncing and closing a file and syncing its directory,
// failed in turn through the stream's FileCalls: the call that met it answers the errno's
// status (ENOSPC: DISK_FULL; EIO: FILE_IO_ERROR), and the descriptor is released.
TEST_F(FileStreamTest, EachFailedCallOfAWriteSyncAndCloseReachesItsCaller) {
  const std::string path = dir_.File("synced");
  FaultingFileCalls calls;
  const auto road = [&]() -> std::vector<::torvy::ds::Status> {
    // kCreateNew refuses an existing file, so what the previous pass left behind has to go first.
    std::remove(path.c_str());
    std::vector<::torvy::ds::Status> answers;
    const int32_t open_before = FileStream::OpenCount();
    {
      FileStream stream(path, &calls);
      answers.push_back(stream.Open(FileStream::kCreateNew));
      answers.push_back(stream.Write(ChunkedBuffer(Bytes("abc")), 0));
      answers.push_back(stream.Sync());
      answers.push_back(stream.Close());
    }
    answers.push_back(FileStream::SyncDirectory(dir_.path(), &calls));
    // By now the stream has been destroyed and the directory sync has finished, so a descriptor
    // still counted here would have leaked on a failure path.
    EXPECT_EQ(FileStream::OpenCount(), open_before);
    return answers;
  };
  calls.ClearCalls();
  // The pass without a fault comes first. It proves that the sequence works and fixes the order
  // and number of system calls that the loops below fail one at a time.
  for (::torvy::ds::Status answer : road()) EXPECT_EQ(answer, SUCCESS);
  EXPECT_THAT(calls.calls(),
              ::testing::ElementsAre("open " + path, "seek " + path, "write " + path,
                                     "fsync " + path, "close " + path, "open " + dir_.path(),
                                     "fsync " + dir_.path(), "close " + dir_.path()));
  // The count is saved before ClearCalls empties the list. Eight calls and two errno values make
  // 16 failing passes.
  const int count = static_cast<int>(calls.calls().size());
  for (const int error : {EIO, ENOSPC}) {
    for (int k = 1; k <= count; ++k) {
      SCOPED_TRACE(::testing::Message() << "errno " << error << ", call " << k);
      calls.ClearCalls();
      calls.fail_at = k;
      calls.fail_errno = error;
      const std::vector<::torvy::ds::Status> answers = road();
      // Zero switches the fault off, since positions count from 1.
      calls.fail_at = 0;
      const ::torvy::ds::Status expected =
          error == ENOSPC ? ::torvy::ds::DISK_FULL : ::torvy::ds::FILE_IO_ERROR;
      // The expected status may be any of the five answers. When an early call such as open fails,
      // the later steps still run on a stream that is not open and may answer with something else,
      // so only the presence of the errno's own status is required.
      EXPECT_NE(std::find(answers.begin(), answers.end(), expected), answers.end());
    }
  }
}

TEST_F(FileStreamTest, CloseIsHarmlessWhenNotOpenAndStreamsAreCloseOnExec) {
  FileStream stream(dir_.File("cloexec"));
  // Closing a stream that was never opened is a success, so callers need not check is_open()
  // first.
  EXPECT_EQ(stream.Close(), SUCCESS);
  ASSERT_EQ(stream.Open(FileStream::kReadWriteCreate), SUCCESS);
  EXPECT_EQ(FileStream::OpenCount(), 1);
  // The stream's descriptor is the lowest free one: find it through /proc.
  bool found_cloexec = false;
  for (int fd = 3; fd < 64; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    // F_GETFD fails on a number that is not an open descriptor; such gaps are skipped.
    if (flags < 0) continue;
    char link[256] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not add a terminating zero. Reading one byte less than the zero-filled buffer
    // holds keeps the last byte as the terminator.
    if (readlink(proc.c_str(), link, sizeof(link) - 1) > 0 &&
        std::string(link) == dir_.File("cloexec")) {
      found_cloexec = (flags & FD_CLOEXEC) != 0;
    }
  }
  // This also fails if no descriptor in the scanned range points at the file, because the variable
  // then keeps its initial false.
  EXPECT_TRUE(found_cloexec);
  EXPECT_EQ(stream.Close(), SUCCESS);
  EXPECT_EQ(FileStream::OpenCount(), 0);
}

TEST_F(FileStreamTest, ReopeningReleasesTheFirstDescriptor) {
  FileStream stream(dir_.File("twice"));
  ASSERT_EQ(stream.Open(FileStream::kReadWriteCreate), SUCCESS);
  ASSERT_EQ(stream.Open(FileStream::kReadWriteCreate), SUCCESS);
  // A count of 1 after two successful opens shows that the second Open gave up the first
  // descriptor instead of leaking it.
  EXPECT_EQ(FileStream::OpenCount(), 1);
  EXPECT_EQ(stream.Close(), SUCCESS);
  EXPECT_EQ(FileStream::OpenCount(), 0);
}

TEST_F(FileStreamTest, BadModeAndEmptyPathAreInvalid) {
  FileStream bad_mode(dir_.File("mode"));
  // 7 is not one of the stream's modes. Both refusals happen without the stream being counted as
  // open.
  EXPECT_EQ(bad_mode.Open(7), INVALID_ARGUMENT);
  FileStream empty("");
  EXPECT_EQ(empty.Open(FileStream::kReadWriteCreate), INVALID_ARGUMENT);
  EXPECT_EQ(FileStream::OpenCount(), 0);
}

// Runs alone in its process (CTest runs each case separately), so the limit is computed
// here, from the lowered descriptor limit.
// The limit is computed once a process, on the first open; the check runs in a fresh
// process of its own so that streams opened by earlier tests of this binary (under the
// default limit) cannot have fixed it already. Returns the first broken expectation.
std::string CheckOpenLimitUnderLoweredDescriptorLimit(const TempDir& dir) {
  rlimit lowered{};
  if (getrlimit(RLIMIT_NOFILE, &lowered) != 0) return "getrlimit failed";
  // Three quarters of 1024 is 768. The soft limit has to be lowered before the first call of
  // OpenLimit, which computes the value once and keeps it.
  lowered.rlim_cur = 1024;
  if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return "setrlimit failed";
  if (FileStream::OpenLimit() != 768) {
    return "limit " + std::to_string(FileStream::OpenLimit()) + ", not 768";
  }
  std::vector<std::unique_ptr<FileStream>> streams;
  // Exactly 768 streams, numbered 0 to 767, fill the limit. All are kept in the vector because
  // destroying one would free its place.
  for (int i = 0; i < 768; ++i) {
    streams.push_back(std::make_unique<FileStream>(dir.File("f" + std::to_string(i))));
    if (streams.back()->Open(FileStream::kReadWriteCreate) != SUCCESS) {
      return "open " + std::to_string(i) + " failed";
    }
  }
  FileStream one_more(dir.File("one_more"));
  if (one_more.Open(FileStream::kReadWriteCreate) != TOO_MANY_OPEN_FILES) {
    return "the 769th open was not refused";
  }
  // One close makes room for one open, so the stream that was just refused now succeeds on the
  // same object.
  if (streams.front()->Close() != SUCCESS) return "close failed";
  if (one_more.Open(FileStream::kReadWriteCreate) != SUCCESS) {
    return "no open after a close";
  }
  // The first stream is already closed; the other 767 are still open and must leave the count
  // through their destructors.
  streams.clear();
  one_more.Close();
  if (FileStream::OpenCount() != 0) return "streams still counted open";
  return "";
}

TEST_F(FileStreamTest, OpenLimitIsThreeQuartersOfTheDescriptorLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A soft limit may not exceed the hard one, so the child could not set 1024 here.
  if (limit.rlim_max < 1024) GTEST_SKIP() << "descriptor hard limit below 1024";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the binary: fresh statics
  // The child reports through its exit code and prints the first broken expectation to standard
  // error. The empty pattern accepts any output, and the lowered descriptor limit ends with the
  // child.
  EXPECT_EXIT(
      {
        const std::string broken = CheckOpenLimitUnderLoweredDescriptorLimit(dir_);
        std::fprintf(stderr, "%s\n", broken.c_str());
        std::exit(broken.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vasko

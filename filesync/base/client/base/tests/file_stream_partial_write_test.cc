// The kernel stores at most about 2 GiB per write() call, and may store less than asked
// at any time. This binary stands in for the C library's write() so that every call
// stores at most a small slice, and checks that a stream still writes everything.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "filesync/base/client/base/file_stream.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace {

constexpr size_t kSlice = 1000;
std::atomic<bool> slice_writes{false};
std::atomic<int> write_calls{0};

}  // namespace

// Resolves ahead of the C library's write() in this test binary only.
extern "C" ssize_t write(int fd, const void* data, size_t count) {
  if (slice_writes.load() && fd > 2) {
    write_calls.fetch_add(1);
    if (count > kSlice) count = kSlice;
  }
  return syscall(SYS_write, fd, data, count);
}

namespace vasko {
namespace {

TEST(FileStreamPartialWriteTest, ShortWritesAreContinuedUntilEverythingIsStored) {
  TempDir dir;
  const std::string path = dir.File("sliced");
  const std::string payload = PatternedBytes(10 * kSlice + 7);
  FileStream stream(path);
  ASSERT_EQ(stream.Open(FileStream::kReadWriteCreate), ::torvy::ds::SUCCESS);
  slice_writes = true;
  const ::torvy::ds::Status status = stream.Append(ByteBuffer(payload.data(), payload.size()));
  slice_writes = false;
  ASSERT_EQ(status, ::torvy::ds::SUCCESS);
  EXPECT_EQ(write_calls.load(), 11);
  ASSERT_EQ(stream.Close(), ::torvy::ds::SUCCESS);
  EXPECT_EQ(ReadFileContents(path), payload);
}

}  // namespace
}  // namespace vasko

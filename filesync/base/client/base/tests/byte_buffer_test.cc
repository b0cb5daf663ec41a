/*
 * Checks how ByteBuffer grows, copies, moves and clears its storage, and how ChunkedBuffer keeps a
 * total size over a sequence of such buffers. Contents() turns a buffer's bytes into a string, so
 * that the tests compare content as well as sizes. Several tests read a moved-from object on
 * purpose, because being empty after a move is part of what they pin down.
 */
#include "filesync/base/client/base/byte_buffer.h"

#include <cstring>
#include <deque>
#include <string>

#include "gtest/gtest.h"

namespace vasko {
namespace {

std::string Contents(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

TEST(ByteBufferTest, EmptyThenGrowsExactlyThenDoubles) {
  ByteBuffer buffer(nullptr, 0);
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(buffer.capacity(), 0);
  EXPECT_EQ(buffer.data(), nullptr);
  // Doubling a capacity of 0 gives 0, so the first append gets exactly the 5 bytes it needs.
  buffer.Append("hello", 5);
  EXPECT_EQ(buffer.capacity(), 5);
  // Six bytes are needed and doubling 5 gives 10, which is enough, so the capacity becomes 10 and
  // not 6.
  buffer.Append("!", 1);
  EXPECT_EQ(buffer.capacity(), 10);
  EXPECT_EQ(buffer.size(), 6);
  EXPECT_EQ(Contents(buffer), "hello!");
  buffer.Append("0123456789abcdef", 16);  // doubling (20) is not enough: exact 22
  EXPECT_EQ(buffer.capacity(), 22);
  EXPECT_EQ(Contents(buffer), "hello!0123456789abcdef");
}

TEST(ByteBufferTest, CopiesSourceAndMoveLeavesOtherEmpty) {
  char source[] = "abc";
  ByteBuffer buffer(source, 3);
  // Changing the source after construction shows that the buffer holds its own copy.
  source[0] = 'z';
  EXPECT_EQ(Contents(buffer), "abc");
  ByteBuffer target(std::move(buffer));
  EXPECT_EQ(Contents(target), "abc");
  EXPECT_EQ(buffer.size(), 0);  // NOLINT(bugprone-use-after-move): documented state
  EXPECT_EQ(buffer.capacity(), 0);
  EXPECT_EQ(buffer.data(), nullptr);
  ByteBuffer other("xy", 2);
  other = std::move(target);
  EXPECT_EQ(Contents(other), "abc");
  EXPECT_EQ(target.size(), 0);  // NOLINT(bugprone-use-after-move)
}

TEST(ChunkedBufferTest, SizeAndEmptinessAndOrder) {
  ChunkedBuffer chunks;
  EXPECT_TRUE(chunks.IsEmpty());
  EXPECT_EQ(chunks.Size(), 0);
  chunks.Append(ByteBuffer("abc", 3));
  chunks.Append(ByteBuffer(nullptr, 0));
  chunks.Append(ByteBuffer("defg", 4));
  EXPECT_EQ(chunks.Size(), 7);
  std::string joined;
  for (const ByteBuffer& chunk : chunks) joined += Contents(chunk);
  EXPECT_EQ(joined, "abcdefg");

  // Emptiness goes by chunks, not bytes: one chunk of length 0 makes the buffer non-empty while
  // its size stays 0.
  ChunkedBuffer only_empty(ByteBuffer(nullptr, 0));
  EXPECT_FALSE(only_empty.IsEmpty());
  EXPECT_EQ(only_empty.Size(), 0);
}

// The size is kept as chunks come and go: a moved-from buffer and one whose chunks were
// taken are empty with size 0, and the taken chunks keep their order and bytes.
TEST(ChunkedBufferTest, MovesAndTakenChunksLeaveAnEmptyBuffer) {
  ChunkedBuffer chunks;
  chunks.Append(ByteBuffer("abc", 3));
  chunks.Append(ByteBuffer("de", 2));
  ChunkedBuffer moved(std::move(chunks));
  EXPECT_EQ(moved.Size(), 5);
  EXPECT_TRUE(chunks.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(chunks.Size(), 0);    // NOLINT(bugprone-use-after-move)
  // Starts with 3 bytes so that the assignment has to replace the old size: 5 is expected, not 8.
  ChunkedBuffer assigned(ByteBuffer("xyz", 3));
  assigned = std::move(moved);
  EXPECT_EQ(assigned.Size(), 5);
  EXPECT_EQ(moved.Size(), 0);  // NOLINT(bugprone-use-after-move)
  std::deque<ByteBuffer> taken = assigned.TakeChunks();
  EXPECT_TRUE(assigned.IsEmpty());
  EXPECT_EQ(assigned.Size(), 0);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(Contents(taken[0]), "abc");
  EXPECT_EQ(Contents(taken[1]), "de");
  // The size must count again from 0 after the chunks were taken: 2 here, not 7.
  assigned.Append(std::move(taken[1]));
  EXPECT_EQ(assigned.Size(), 2);
}

// A cleared buffer keeps its storage and is filled again from the start.
TEST(ByteBufferTest, ClearKeepsTheStorageForRefilling) {
  ByteBuffer buffer("abcdef", 6);
  const uint8_t* storage = buffer.data();
  buffer.Clear();
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(buffer.capacity(), 6);
  // Two bytes fit in the 6 kept by Clear, so nothing is reallocated and data() must still equal
  // the earlier pointer.
  buffer.Append("xy", 2);
  EXPECT_EQ(buffer.data(), storage);
  EXPECT_EQ(Contents(buffer), "xy");
}

}  // namespace
}  // namespace vasko

#include "filesync/base/client/base/byte_buffer.h"

#include <cstring>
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
  buffer.Append("hello", 5);
  EXPECT_EQ(buffer.capacity(), 5);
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

  ChunkedBuffer only_empty(ByteBuffer(nullptr, 0));
  EXPECT_FALSE(only_empty.IsEmpty());
  EXPECT_EQ(only_empty.Size(), 0);
}

}  // namespace
}  // namespace vasko

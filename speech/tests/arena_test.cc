/*
 * Exercises the arena over a caller's block and over the heap, the array allocator built on it,
 * and the write buffer. The tests pin exact offsets, byte counts and log lines, so a change in
 * padding or accounting shows up as a different number. Ordinary refusals come back as null or 0,
 * while a padding or alignment that must be a power of two and is not aborts the process. Heap
 * arenas are released at the end of a test; fixed ones use stack storage and need no release.
 */
#include "speech/runtime/arena.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "speech/runtime/write_buffer.h"
#include "speech/testing/death_log.h"
#include "speech/testing/log_lines.h"

namespace voxlet {
namespace {

using ::testing::ElementsAre;

class ArenaTest : public ::testing::Test {
 protected:
  // Records outlive a single test, and the tests compare whole lists of lines, so each must start
  // from an empty log.
  void SetUp() override { platform_testing::ClearLogRecords(); }
  std::vector<std::string> Lines() { return voxlet_testing::LogLines("voxlet"); }
};

TEST_F(ArenaTest, AlignmentZeroFailsSilently) {
  Arena arena;
  ASSERT_TRUE(ArenaInitHeap(&arena));
  EXPECT_EQ(ArenaAlloc(&arena, 0, 8, 1), nullptr);
  alignas(16) uint8_t block[32];
  Arena fixed;
  ArenaInitFixed(&fixed, block, sizeof(block));
  EXPECT_EQ(ArenaAlloc(&fixed, 0, 8, 1), nullptr);
  EXPECT_TRUE(Lines().empty());
  ArenaRelease(&arena);
}

TEST_F(ArenaTest, FixedModePadsAndRefusesWhatDoesNotFit) {
  alignas(16) uint8_t block[100];
  Arena arena;
  ArenaInitFixed(&arena, block, sizeof(block));
  void* a = ArenaAlloc(&arena, 1, 10, 1);
  EXPECT_EQ(a, block);
  // The 10 bytes in use are padded to 16, and 16 more bring the total to 32.
  void* b = ArenaAlloc(&arena, 16, 16, 1);
  EXPECT_EQ(b, block + 16);
  EXPECT_EQ(arena.used, 32u);
  // 100 - 32 leaves 68, so 69 is one byte too many. The refusal must leave the used count as it
  // was.
  EXPECT_EQ(ArenaAlloc(&arena, 1, 69, 1), nullptr);
  EXPECT_THAT(Lines(), ElementsAre("out of memory! size=69 align_size=1 avail=68 need=69\n"));
  EXPECT_EQ(arena.used, 32u);
}

TEST_F(ArenaTest, FixedModeAlignmentNeedNotBePowerOfTwo) {
  alignas(16) uint8_t block[64];
  Arena arena;
  ArenaInitFixed(&arena, block, sizeof(block));
  ASSERT_NE(ArenaAlloc(&arena, 1, 1, 0), nullptr);
  // Rounding up with a bit mask works only for powers of two, so 3 needs a true remainder. The
  // block is aligned to 16, not 3, hence the check on the address rather than on a fixed offset.
  auto* p = static_cast<uint8_t*>(ArenaAlloc(&arena, 3, 4, 1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 3, 0u);
}

TEST_F(ArenaTest, ArenaOverNoMemoryRefusesEvenSizeZero) {
  Arena arena;
  ArenaInitFixed(&arena, nullptr, 0);
  // Zero bytes would fit in zero bytes by arithmetic alone; the refusal comes from there being no
  // memory behind the arena.
  EXPECT_EQ(ArenaAlloc(&arena, 1, 0, 0), nullptr);
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(ArenaTest, ArrayIsPaddedZeroedAndHasLeadingRoom) {
  alignas(16) uint8_t block[128];
  // A nonzero fill, so the zeros checked below can only come from the allocator.
  for (auto& b : block) b = 0xAB;
  Arena arena;
  ArenaInitFixed(&arena, block, sizeof(block));
  int16_t* values = nullptr;
  // Five int16 values are padded to a multiple of 8, giving 8 * 2 = 16 bytes.
  ASSERT_EQ(ArenaAllocArrayOf(0, 5, 8, 16, &values, &arena), 1);
  EXPECT_EQ(arena.used, 16u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(values[i], 0);
  int16_t* led = nullptr;
  // Three leading elements take 6 bytes, rounded up to 16 so that led itself is aligned. It lands
  // 16 bytes past the previous array, and indexes -3 to -1 are usable.
  ASSERT_EQ(ArenaAllocArrayOf(3, 2, 1, 16, &led, &arena), 1);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(led) - (block + 16), 16);
  for (int i = -3; i < 2; ++i) EXPECT_EQ(led[i], 0);
}

TEST_F(ArenaTest, ArrayOfCountZeroIsNullWhateverThePadding) {
  Arena arena;
  ASSERT_TRUE(ArenaInitHeap(&arena));
  // Starts non-null so that the null seen afterwards must have been written by the call. A padding
  // of 3 with a nonzero count aborts, so a count of zero has to be settled before the padding is
  // checked.
  void* out = &arena;
  EXPECT_EQ(ArenaAllocArray(0, 0, 3, 16, 2, &out, &arena), 1);
  EXPECT_EQ(out, nullptr);
  ArenaRelease(&arena);
}

TEST_F(ArenaTest, ArrayWithPaddingThatIsNoPowerOfTwoAborts) {
  VOXLET_EXPECT_ABORT_LOG("Padding/Alignment 3 value should be a power of 2.\n",
      {
        Arena arena;
        ArenaInitHeap(&arena);
        void* out;
        ArenaAllocArray(0, 4, 3, 16, 2, &out, &arena);
      });
}

TEST_F(ArenaTest, ArrayWhoseSizeOverflowsFails) {
  Arena arena;
  ASSERT_TRUE(ArenaInitHeap(&arena));
  void* out = nullptr;
  // The element count times 4 exceeds SIZE_MAX. The next call overflows through the leading room
  // instead, where a wrapped product rounded up to 16 would come out as 0 bytes.
  EXPECT_EQ(ArenaAllocArray(0, SIZE_MAX / 2, 1, 16, 4, &out, &arena), 0);
  EXPECT_EQ(ArenaAllocArray(SIZE_MAX / 2, 1, 1, 16, 4, &out, &arena), 0);
  ArenaRelease(&arena);
}

TEST_F(ArenaTest, HeapModeDoublesItsTableAndReleasesEveryBlock) {
  Arena arena;
  ASSERT_TRUE(ArenaInitHeap(&arena));
  EXPECT_EQ(arena.block_capacity, 32u);
  // The 33rd block is one more than the 32 entries of the table, which forces it to double to 64.
  for (int i = 0; i < 33; ++i) {
    auto* p = static_cast<uint8_t*>(ArenaAlloc(&arena, 16, 10, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(p[9], 0);
  }
  auto* odd = static_cast<uint8_t*>(ArenaAlloc(&arena, 6, 5, 1));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(odd) % 6, 0u);
  EXPECT_EQ(arena.block_count, 34u);
  EXPECT_EQ(arena.block_capacity, 64u);
  // Only requested bytes are counted, not alignment padding: 33 * 10 + 5 = 335.
  EXPECT_EQ(arena.used, 33u * 10 + 5);
  ArenaRelease(&arena);  // ASan reports any block left behind
  EXPECT_EQ(arena.used, 0u);
  EXPECT_EQ(arena.blocks, nullptr);
}

TEST_F(ArenaTest, WriteBufferAlignsFromItsStart) {
  uint8_t storage[17] = {};
  // Starts one byte into the storage, so padding measured from the address and from the buffer's
  // start would differ.
  WriteBuffer buffer{storage + 1, 16, 0};
  const uint8_t one = 1;
  ASSERT_EQ(WriteBufferAppend(&one, 1, 1, &buffer), 1);
  // Both bytes are equal, so the check does not depend on byte order.
  const uint16_t two = 0x0202;
  // Offset 1 is padded to 8, then two bytes make the size 10.
  ASSERT_EQ(WriteBufferAppend(&two, 2, 8, &buffer), 1);
  EXPECT_EQ(buffer.size, 10u);
  EXPECT_EQ(storage[1 + 8], 2);
  for (int i = 2; i < 9; ++i) EXPECT_EQ(storage[i], 0);
  // Offset 10 is already even, so 6 bytes fill the buffer to exactly 16 and both later requests
  // must fail, each with its own log line.
  auto* room = static_cast<uint8_t*>(WriteBufferReserve(6, 2, 1, &buffer));
  ASSERT_EQ(room, storage + 1 + 10);
  EXPECT_EQ(buffer.size, 16u);
  EXPECT_EQ(WriteBufferAppend(&one, 1, 1, &buffer), 0);
  EXPECT_EQ(WriteBufferReserve(1, 1, 0, &buffer), nullptr);
  EXPECT_THAT(Lines(), ElementsAre("out of memory! size=1 alignment=1 avail=0 need=1\n",
                                   "out of memory! size=1 alignment=1 avail=0 need=1\n"));
}

TEST_F(ArenaTest, WriteBufferEmptyAppendIgnoresAlignment) {
  uint8_t storage[4] = {};
  WriteBuffer buffer{storage, 4, 0};
  // An alignment of 3 would be rejected for a nonempty request, so the empty case must return
  // success before alignment is examined.
  EXPECT_EQ(WriteBufferAppend(storage, 0, 3, &buffer), 1);
  EXPECT_EQ(buffer.size, 0u);
}

TEST_F(ArenaTest, WriteBufferBadAlignmentAborts) {
  VOXLET_EXPECT_ABORT_LOG("Padding/Alignment 6 value should be a power of 2.\n",
      {
        uint8_t storage[4];
        WriteBuffer buffer{storage, 4, 0};
        WriteBufferReserve(1, 6, 0, &buffer);
      });
}

}  // namespace
}  // namespace voxlet

/*
 * Feeds hand-built byte streams to record readers and checks the fields, the stream position and
 * the logged messages. A record is a field count followed by that many pairs of field id and
 * value, and fields missing from the stream keep their defaults. An array needs its size field,
 * and a union its discriminant, earlier in the stream. The fixture empties the log before each
 * test, and loops over failing inputs empty it again per case.
 */
#include "speech/data/data_struct.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "speech/testing/memory_input_stream.h"
#include "speech/testing/test_records.h"
#include "speech/testing/log_lines.h"
#include "tools/microdata/micro_data_writer.h"

namespace speech_data {
namespace {

using microdata::MicroDataWriter;
using voxlet_testing::Connection;
using voxlet_testing::connection_helper;
using voxlet_testing::Matrix;
using voxlet_testing::MemoryInputStream;
using ::testing::Contains;
using ::testing::ElementsAre;

class DataStructTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
  std::vector<std::string> Lines() { return voxlet_testing::LogLines("MicroData"); }
};

TEST_F(DataStructTest, ConnectionIsSevenBytes) {
  // One count byte and two fields, each an id byte with a little-endian 16-bit value, make 1 + 2 *
  // 3 = 7 bytes.
  const std::vector<uint8_t> bytes = {0x02, 0x01, 0x03, 0x00, 0x02, 0x07, 0x00};
  MemoryInputStream stream(bytes);
  Connection c;
  ASSERT_TRUE(c.Read(&stream));
  EXPECT_EQ(c.fields.id, 3);
  EXPECT_EQ(c.fields.to, 7);
  EXPECT_EQ(stream.Position(), 7u);
  EXPECT_EQ(c.Reserved(), 0);
}

TEST_F(DataStructTest, MatrixValuesAlignToSixteen) {
  MicroDataWriter w;
  // The size field counts bytes, not elements: 24 is six floats of 4 bytes. The count, the two
  // sized fields and the array id take 1 + 5 + 5 + 1 = 12 bytes, padding brings that to 16, and
  // the values end at 40.
  w.Count(3).Id(253).U32(24).Id(3).I32(0).Id(2).Align(16);
  for (int i = 0; i < 6; ++i) w.F32(static_cast<float>(i) + 0.5f);
  ASSERT_EQ(w.size(), 40u);
  MemoryInputStream stream(w.bytes());
  Matrix m;
  ASSERT_TRUE(m.Read(&stream)) << ::testing::PrintToString(Lines());
  EXPECT_EQ(stream.Position(), 40u);
  // The memory must be aligned as well as the stream, and the two are independent: an aligned
  // stream offset says nothing about the address of the array.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.fields.values) % 16, 0u);
  EXPECT_FLOAT_EQ(m.fields.values[5], 5.5f);
  EXPECT_EQ(m.fields.connections, nullptr);
}

TEST_F(DataStructTest, EmptyRecordTakesDefaultsAndArraysOfCountZeroTakeNoBytes) {
  const std::vector<uint8_t> bytes = {0x00};
  MemoryInputStream stream(bytes);
  Connection c;
  ASSERT_TRUE(c.Read(&stream));
  EXPECT_EQ(c.fields.to, -1);
  MicroDataWriter w;
  // The trailing byte gives the reader something to consume by mistake. The position must stay at
  // 12, just before it.
  w.Count(3).Id(253).U32(0).Id(3).I32(0).Id(2).Byte(0x77);
  MemoryInputStream matrix_stream(w.bytes());
  Matrix m;
  ASSERT_TRUE(m.Read(&matrix_stream)) << ::testing::PrintToString(Lines());
  EXPECT_EQ(m.fields.values, nullptr);
  EXPECT_EQ(matrix_stream.Position(), 12u);  // not even alignment padding
}

TEST_F(DataStructTest, ArraysOfRecordsAndOptionalRecords) {
  MicroDataWriter w;
  w.Count(3).Id(4).I32(2).Id(5);
  // The array elements follow each other without ids or padding between them, each opening with
  // its own field count: the first sets one field, the second two.
  w.Count(1).Id(1).I16(11).Count(2).Id(1).I16(12).Id(2).I16(13);
  // The byte after id 6 is the optional record's own field count. Zero leaves the pointer null,
  // while the 1 in the stream further down yields a record with one field.
  w.Id(6).Byte(0);
  MemoryInputStream stream(w.bytes());
  Matrix m;
  ASSERT_TRUE(m.Read(&stream)) << ::testing::PrintToString(Lines());
  EXPECT_EQ(m.fields.connections[0].fields.id, 11);
  EXPECT_EQ(m.fields.connections[1].fields.to, 13);
  EXPECT_EQ(m.fields.extra, nullptr);
  MicroDataWriter with_extra;
  with_extra.Count(1).Id(6).Count(1).Id(2).I16(9);
  MemoryInputStream extra_stream(with_extra.bytes());
  // The same Matrix is read a second time, so reading must also work on a record that still holds
  // the arrays of an earlier read.
  ASSERT_TRUE(m.Read(&extra_stream));
  ASSERT_NE(m.fields.extra, nullptr);
  EXPECT_EQ(static_cast<Connection*>(m.fields.extra)->fields.to, 9);
}

struct Bad {
  const char* what;
  std::vector<uint8_t> bytes;
  const char* message;
};

TEST_F(DataStructTest, FailuresAndTheirMessages) {
  MicroDataWriter before;
  before.Count(2).Id(2).Id(253).U32(4);
  MicroDataWriter absent;
  absent.Count(1).Id(4).I32(3);
  MicroDataWriter repeated;
  repeated.Count(2).Id(253).U32(0).Id(253).U32(0);
  MicroDataWriter truncated;
  // The stream ends after 12 bytes, right where the values need 4 bytes of padding to reach 16, so
  // the skip fails before any value is read.
  truncated.Count(3).Id(253).U32(8).Id(3).I32(0).Id(2);
  MicroDataWriter huge_values;
  // The size is a multiple of 4 and the padding is present, so nothing but the missing data and
  // the sheer size can stop this read.
  huge_values.Count(3).Id(253).U32(0xFFFFFFF0u).Id(3).I32(0).Id(2).Align(16).F32(1);
  MicroDataWriter huge_connections;
  // At 1 << 30 records, even 4 bytes per record would exceed a 32-bit size, so the total must not
  // be allowed to wrap to a small allocation.
  huge_connections.Count(2).Id(4).I32(1 << 30).Id(5).Count(0);
  MicroDataWriter short_values;
  short_values.Count(3).Id(253).U32(8).Id(3).I32(0).Id(2).Align(16).F32(1);
  const Bad cases[] = {
      {"no field count", {}, "Failed to read field_count for Matrix"},
      {"no field id", {1}, "Failed to read field_id for Matrix"},
      {"unknown id", {1, 9}, "Unknown field id 9 in Matrix\n"},
      {"id 0", {1, 0}, "Unknown field id 0 in Matrix\n"},
      {"repeated id", repeated.bytes(), "Repeated field id 253 in Matrix\n"},
      {"array before its dependency", before.bytes(),
       "values_size has not been set yet, but is a dependency for values."},
      {"absent array with a size", absent.bytes(), "Check failed: 0 == (this->n_connections) (0 vs. 3)"},
      {"truncated scalar", {1, 253, 1}, "Failed to read values_size"},
      {"no room for the alignment", truncated.bytes(), "Failed to skip 4 bytes"},
      {"truncated array", short_values.bytes(), "Failed to read in primitive array."},
      // 64-bit hosts find the bytes missing, 32-bit ones cannot address the array at all.
      {"huge array in a short stream", huge_values.bytes(), "Failed to read values"},
      {"huge record array", huge_connections.bytes(), "Failed to allocate array"},
  };
  for (const Bad& c : cases) {
    platform_testing::ClearLogRecords();
    MemoryInputStream stream(c.bytes);
    Matrix m;
    EXPECT_FALSE(m.Read(&stream)) << c.what;
    // The matcher wants a log line equal to the whole message, not just containing it, but other
    // lines may surround it.
    EXPECT_THAT(Lines(), Contains(c.message)) << c.what;
  }
}

TEST_F(DataStructTest, UnionsFollowTheirDiscriminant) {
  MicroDataWriter w;
  // Discriminant 1 selects a Connection as the member, which is what makes the cast below valid.
  w.Count(2).Id(7).I32(1).Id(8).Count(1).Id(1).I16(21);
  MemoryInputStream stream(w.bytes());
  Matrix m;
  ASSERT_TRUE(m.Read(&stream)) << ::testing::PrintToString(Lines());
  ASSERT_NE(m.fields.choice, nullptr);
  EXPECT_EQ(static_cast<Connection*>(m.fields.choice)->fields.id, 21);

  MicroDataWriter bad_kind;
  bad_kind.Count(2).Id(7).I32(4).Id(8).Count(0);
  MicroDataWriter no_kind;
  no_kind.Count(1).Id(8).Count(0);
  MicroDataWriter no_value;
  no_value.Count(1).Id(7).I32(1);
  MicroDataWriter bad_member;
  // The discriminant is good, but field id 9 is unknown to the chosen member, so the failure has
  // to be passed up from the nested record.
  bad_member.Count(2).Id(7).I32(1).Id(8).Count(1).Id(9);
  const Bad cases[] = {
      {"unknown discriminant", bad_kind.bytes(), "4 is not a valid union id for config"},
      {"value before discriminant", no_kind.bytes(), "kind has not been set yet, but is a dependency for choice."},
      {"discriminant without value", no_value.bytes(), "Not implemented yet"},
      {"member fails", bad_member.bytes(), "Failed to read config.connection"},
  };
  for (const Bad& c : cases) {
    platform_testing::ClearLogRecords();
    MemoryInputStream bad_stream(c.bytes);
    Matrix bad;
    EXPECT_FALSE(bad.Read(&bad_stream)) << c.what;
    EXPECT_THAT(Lines(), Contains(c.message)) << c.what;
  }
}

TEST_F(DataStructTest, PrimitiveArrayWithLeadingRoomAndRounding) {
  MicroDataWriter w;
  w.Byte(0).Byte(0).Byte(0).Byte(0).Byte(0).Align(16).F32(1).F32(2).F32(3).F32(0);
  MemoryInputStream stream(w.bytes());
  // Leaving the stream at 5 makes the reader skip to 16 by itself.
  ASSERT_TRUE(stream.Skip(5));
  void* out = nullptr;
  // Three floats are asked for, but the count is rounded up to a multiple of 4, so 16 bytes are
  // read and the position ends at 32. The fourth float is the padding element.
  ASSERT_TRUE(ReadPrimitiveArray(&stream, &out, 3, 4, 16, 0, 4));
  EXPECT_EQ(stream.Position(), 32u);
  EXPECT_FLOAT_EQ(static_cast<float*>(out)[2], 3.0f);
  EXPECT_FLOAT_EQ(static_cast<float*>(out)[3], 0.0f);
  AlignedFree(&out, 16, 0);
  EXPECT_EQ(out, nullptr);
  // The returned address is the aligned one, and the 3 leading bytes lie just before it. Freeing
  // needs the same alignment and leading size as the allocation.
  void* led = AlignedAlloc(8, 16, 3);
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(led) % 16, 0u);
  static_cast<uint8_t*>(led)[-3] = 1;  // the leading room belongs to the block
  AlignedFree(&led, 16, 3);
  EXPECT_EQ(AlignedAlloc(0, 16, 0), nullptr);
}

TEST_F(DataStructTest, PointerArrays) {
  MicroDataWriter w;
  // The second record has no fields, yet in an array it still becomes an object with defaults,
  // unlike an optional record, which would be null.
  w.Count(1).Id(1).I16(4).Count(0);
  MemoryInputStream stream(w.bytes());
  DataStruct** array = nullptr;
  ASSERT_TRUE(ReadStructPointerArray(&stream, &array, 2, 4, &connection_helper));
  EXPECT_EQ(static_cast<Connection*>(array[0])->fields.id, 4);
  EXPECT_EQ(static_cast<Connection*>(array[1])->fields.to, -1);
  EXPECT_EQ(array[2], nullptr);
  // The array has 4 slots for 2 records. Deleting all of them relies on the unused slots being
  // null, and the array itself is released with free, not delete.
  for (int i = 0; i < 4; ++i) delete array[i];
  std::free(array);
}

}  // namespace
}  // namespace speech_data

/*
 * Checks QelMatrix, which holds a weight matrix read from a serialized record or allocated in
 * place. The tests build records byte by byte, read them through a fixture, and compare the return
 * value, the values pointer and the exact log lines. The matrix takes its dimensions from a
 * configuration it sees only as a void pointer, through three callbacks, and a record's declared
 * byte size has to agree with them. The later tests cover a repeated read, sizes that overflow 32
 * bits, and allocation without a record.
 */
#include "speech/engines/net/qel_matrix.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "speech/testing/log_lines.h"
#include "speech/testing/memory_input_stream.h"
#include "tools/microdata/micro_data_writer.h"

namespace qel {
namespace {

using ::microdata::MicroDataWriter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A dense layer's sizes, as a matrix sees its configuration.
struct DenseSizes {
  int32_t n_inputs;
  int32_t n_outputs;
};
int64_t Rows(const void* c) { return static_cast<const DenseSizes*>(c)->n_inputs; }
int64_t Cols(const void* c) { return static_cast<const DenseSizes*>(c)->n_outputs; }
int64_t Size(const void* c) {
  const auto* d = static_cast<const DenseSizes*>(c);
  // Widening one operand makes the product 64-bit; in 32 bits, 65536 x 65536 would overflow before
  // the matrix could refuse it.
  return int64_t{d->n_inputs} * d->n_outputs;
}

// A matrix record in the order 253, 3, 2 (then any extra fields), values 0, 1, 2, ...
std::vector<uint8_t> MatrixRecord(uint32_t values_size, int32_t storage, uint32_t value_bytes,
                                  int extra_fields = 0, int16_t version = 0) {
  MicroDataWriter w;
  // The leading count has to cover the fields that follow, so a caller passing a nonzero version
  // also passes extra_fields = 1.
  w.Count(static_cast<uint8_t>(3 + extra_fields)).Id(253).U32(values_size).Id(3).I32(storage);
  if (version != 0) w.Id(1).I16(version);
  // The padding goes between the field id and the values: a 24-byte matrix starts at offset 16 and
  // its record is 40 bytes long.
  w.Id(2).Align(16);
  for (uint32_t i = 0; i < value_bytes; ++i) w.Byte(static_cast<uint8_t>(i));
  return w.bytes();
}

class QelMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
  // Reads with the current sizes_, so a test that needs other dimensions sets them before calling.
  bool ReadInto(QelMatrix* matrix, const std::vector<uint8_t>& bytes) {
    voxlet_testing::MemoryInputStream stream(bytes);
    return matrix->Read(&sizes_, Rows, Cols, Size, &stream);
  }
  std::vector<std::string> Lines() { return voxlet_testing::LogLines("native"); }
  // Complaints about the record's structure are logged under this tag, the matrix's own checks
  // under the one Lines() reads.
  std::vector<std::string> DataLines() { return voxlet_testing::LogLines("MicroData"); }
  DenseSizes sizes_{3, 2};
};

TEST_F(QelMatrixTest, FortyByteFloatMatrix) {
  const auto bytes = MatrixRecord(24, 0, 24);
  ASSERT_EQ(bytes.size(), 40u);
  QelMatrix matrix;
  ASSERT_TRUE(ReadInto(&matrix, bytes));
  EXPECT_EQ(matrix.storage_type(), STORAGE_FLOAT);
  EXPECT_EQ(matrix.Rows(), 3);
  EXPECT_EQ(matrix.Cols(), 2);
  EXPECT_EQ(matrix.ElementCount(), 6);
  ASSERT_NE(matrix.values(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(matrix.values()) % 16, 0u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(matrix.values()[i], i);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(QelMatrixTest, SizeMustMatchTheLayer) {
  struct Case {
    uint32_t values_size;
    int32_t storage;
    bool ok;
  };
  // 3 x 2 is 6 elements: 24 bytes as floats, 6 as 8-bit. Each record carries as many bytes as it
  // declares, so only the disagreement with the layer can fail it.
  const Case cases[] = {{24, 0, true}, {23, 0, false}, {25, 0, false}, {6, 1, true},
                        {24, 1, false}, {5, 1, false}};
  for (const auto& c : cases) {
    platform_testing::ClearLogRecords();
    QelMatrix matrix;
    EXPECT_EQ(ReadInto(&matrix, MatrixRecord(c.values_size, c.storage, c.values_size)), c.ok)
        << c.values_size << " " << c.storage;
    if (!c.ok) {
      EXPECT_THAT(Lines(), ElementsAre(HasSubstr("Loaded matrix does not match size expression")));
      EXPECT_EQ(matrix.values(), nullptr);
    }
  }
}

TEST_F(QelMatrixTest, EmptyMatrixLeavesValuesNull) {
  sizes_ = {0, 2};
  QelMatrix matrix;
  // Null values also follow a successful read of zero elements, so only the return value tells
  // success from failure.
  ASSERT_TRUE(ReadInto(&matrix, MatrixRecord(0, 0, 0)));
  EXPECT_EQ(matrix.values(), nullptr);
}

TEST_F(QelMatrixTest, RejectedRecords) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* native;     // INFO or ERROR line of the matrix, or ""
    const char* microdata;  // record-level line, or ""
  };
  MicroDataWriter wrong_order;
  // The values field comes before the size it depends on, so reading stops there and needs no
  // value bytes.
  wrong_order.Count(3).Id(2).Id(253).U32(24).Id(3).I32(0);
  MicroDataWriter no_storage;
  no_storage.Count(2).Id(253).U32(24).Id(2).Align(16).Raw(std::vector<uint8_t>(24).data(), 24);
  MicroDataWriter no_size;
  no_size.Count(0);
  const Case cases[] = {
      {"version 1", MatrixRecord(24, 0, 24, 1, 1), "Unknown version SerializedQelMatrix version 1",
       ""},
      {"storage 7", MatrixRecord(24, 7, 24), "Unknown storage type 7", ""},
      {"dependency", wrong_order.bytes(), "",
       "values_size has not been set yet, but is a dependency for values."},
      {"no storage type", no_storage.bytes(), "", "storage_type has not been set yet."},
      {"empty record", no_size.bytes(), "", "values_size has not been set yet."},
  };
  for (const auto& c : cases) {
    platform_testing::ClearLogRecords();
    QelMatrix matrix;
    EXPECT_FALSE(ReadInto(&matrix, c.bytes)) << c.name;
    EXPECT_EQ(matrix.values(), nullptr);
    // An empty expectation skips the check; it does not require that log to be empty.
    if (*c.native != '\0') {
      EXPECT_THAT(Lines(), ElementsAre(HasSubstr(c.native))) << c.name;
    }
    if (*c.microdata != '\0') {
      EXPECT_THAT(DataLines(), testing::Contains(HasSubstr(c.microdata))) << c.name;
    }
  }
}

TEST_F(QelMatrixTest, SecondReadIsRefused) {
  QelMatrix matrix;
  ASSERT_TRUE(ReadInto(&matrix, MatrixRecord(24, 0, 24)));
  const uint8_t* first = matrix.values();
  // This record would be accepted by a fresh 3 x 2 matrix, so the refusal comes from the values
  // already held. Pointer and storage type must both survive it.
  EXPECT_FALSE(ReadInto(&matrix, MatrixRecord(6, 1, 6)));
  EXPECT_EQ(matrix.values(), first);
  EXPECT_EQ(matrix.storage_type(), STORAGE_FLOAT);
  EXPECT_THAT(Lines(), ElementsAre(HasSubstr("Check failed: nullptr == values_")));
}

TEST_F(QelMatrixTest, SizesPast32BitsAreRefused) {
  sizes_ = {1 << 16, 1 << 16};  // 2^32 elements: would wrap to 0 in 32 bits
  QelMatrix matrix;
  // The record declares 0 bytes, which a size wrapped to 0 would match, so a 32-bit computation
  // would wrongly accept it.
  EXPECT_FALSE(ReadInto(&matrix, MatrixRecord(0, 1, 0)));
  sizes_ = {-3, 2};
  EXPECT_FALSE(ReadInto(&matrix, MatrixRecord(0, 1, 0)));
  // Here the element count fits in 32 bits and only the multiplication by 4 bytes overflows.
  sizes_ = {1 << 15, 1 << 15};  // 2^30 floats = 2^32 bytes
  EXPECT_FALSE(ReadInto(&matrix, MatrixRecord(0, 0, 0)));
}

TEST_F(QelMatrixTest, AllocateValues) {
  QelMatrix matrix(STORAGE_UINT8);
  matrix.Bind(&sizes_, Rows, Cols, Size);
  ASSERT_TRUE(matrix.AllocateValues());
  ASSERT_NE(matrix.values(), nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(matrix.values()[i], i);
  DenseSizes big{300, 1};
  matrix.Bind(&big, Rows, Cols, Size);
  matrix.set_storage_type(STORAGE_FLOAT);
  ASSERT_TRUE(matrix.AllocateValues());
  // 300 floats take 1200 bytes, and the fill pattern restarts every 256, so the last byte is 1199
  // - 4 * 256 = 175.
  EXPECT_EQ(matrix.values()[1199], 1199 % 256);
  DenseSizes none{0, 4};
  matrix.Bind(&none, Rows, Cols, Size);
  EXPECT_TRUE(matrix.AllocateValues());
  EXPECT_EQ(matrix.values(), nullptr);
  DenseSizes huge{1 << 16, 1 << 16};
  matrix.Bind(&huge, Rows, Cols, Size);
  EXPECT_FALSE(matrix.AllocateValues());
  // Exactly one line: the earlier allocations, the empty one included, must log nothing.
  EXPECT_THAT(Lines(), ElementsAre(HasSubstr("Check failed: values != nullptr")));
  EXPECT_EQ(QelMatrix::ElementWidth(0), 4u);
  EXPECT_EQ(QelMatrix::ElementWidth(1), 1u);
  // An unknown storage type has width 0.
  EXPECT_EQ(QelMatrix::ElementWidth(2), 0u);
}

}  // namespace
}  // namespace qel

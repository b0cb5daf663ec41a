/*
 * Pins the serialized byte layout: one test compares a hand-built record byte for byte, the other
 * checks the leading count and total size of a default front-end configuration.
 */
#include "tools/microdata/micro_data_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace microdata {
namespace {

using ::testing::ElementsAre;

TEST(MicroDataWriterTest, ValuesAreLittleEndianAndArraysAlignFromTheStart) {
  MicroDataWriter w;
  // Count, field 1 and the id take 7 bytes, so Align(4) adds a single zero before the 9.
  w.Count(2).FieldI32(1, -2).Id(2).Align(4).Byte(9).FieldU16(3, 0x0102).I64(1).F32(1.0f);
  EXPECT_THAT(w.bytes(), ElementsAre(2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 2, 0, 9, 3, 2, 1, 1, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0x80, 0x3F));
}

TEST(MicroDataWriterTest, FrontendConfigHasEveryField) {
  const auto bytes = WriteFrontendConfig(FrontendSettings{});
  ASSERT_FALSE(bytes.empty());
  // The expected count is 6 + 2 + 4 top-level fields.
  EXPECT_EQ(bytes[0], 12);
  // 6 int fields, 3 scalar fields, 4 nested structs with their own counts and ids.
  EXPECT_EQ(bytes.size(), 1 + 6 * 5 + 2 * 5 + (2 + 5 * 5) + (2 + 4 * 5 + 3) + (2 + 5 * 5 + 3) +
                              (2 + 3 * 5 + 3));
}

}  // namespace
}  // namespace microdata

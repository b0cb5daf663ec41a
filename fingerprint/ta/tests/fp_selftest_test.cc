// The check-board test's parts: the dead-pixel check on drawn patterns and the zone rules,
// with the parameter set's default thresholds (40, 301, 2 and 10).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fpsensordevice_selftest.h"

namespace {

// A 112 x 88 check-board with colour A at `a` and colour B at `b`.
std::vector<uint8_t> Board(uint8_t a, uint8_t b, int rows = 112, int cols = 88) {
  std::vector<uint8_t> p(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) p[r * cols + c] = ((c + r) % 2 == 0) ? a : b;
  }
  return p;
}

class SelftestTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::internal::CaptureStderr(); }
  void TearDown() override { testing::internal::GetCapturedStderr(); }
  static std::string Log() {
    std::string log = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return log;
  }
};

TEST_F(SelftestTest, ColourMeansMustDifferByMoreThanNine) {
  std::vector<uint8_t> map(112 * 88, 0);
  std::vector<uint8_t> board = Board(100, 109);
  EXPECT_EQ(fpsensor_check_for_deadPixels(board.data(), map.data(), 112, 88), 1);
  EXPECT_NE(Log().find("Too small differance between white and black"), std::string::npos);
  board = Board(100, 110);
  EXPECT_EQ(fpsensor_check_for_deadPixels(board.data(), map.data(), 112, 88), 0);
}

TEST_F(SelftestTest, DeadPixelCountAgainstTheMaximum) {
  for (int dead : {1, 301, 302}) {
    std::vector<uint8_t> map(112 * 88, 0);
    std::vector<uint8_t> board = Board(200, 40);
    // Colour A pixels (even r + c) flipped far from their mean, in row-major order.
    int planted = 0;
    for (int k = 0; k < 112 * 88 && planted < dead; ++k) {
      int r = k / 88, c = k % 88;
      if ((r + c) % 2 == 0) board[k] = 40, ++planted;
    }
    int rc = fpsensor_check_for_deadPixels(board.data(), map.data(), 112, 88);
    EXPECT_EQ(rc, dead > 301 ? dead : 0) << dead;
    int marked = 0;
    for (uint8_t m : map) marked += m != 0;
    EXPECT_EQ(marked, dead);
    std::string log = Log();
    EXPECT_NE(log.find("Dead pixel found @ ImgXY[0, 0]   dev1:"), std::string::npos);
    EXPECT_EQ(log.find("More dead pixels found") != std::string::npos, dead > 1);
  }
}

TEST_F(SelftestTest, ColourBPixelsAreLoggedAsSuch) {
  std::vector<uint8_t> map(112 * 88, 0);
  std::vector<uint8_t> board = Board(200, 40);
  board[1 * 88 + 0] = 250;  // row 1: column 0 holds colour B
  EXPECT_EQ(fpsensor_check_for_deadPixels(board.data(), map.data(), 112, 88), 0);
  EXPECT_NE(Log().find("Dead pixel found @ imgXY[0, 1] dev2:"), std::string::npos);
  EXPECT_EQ(map[88], 1);
}

TEST_F(SelftestTest, RefusesOddColumnsMissingMapsAndNoMemory) {
  std::vector<uint8_t> board = Board(200, 40, 4, 5), map(20);
  EXPECT_EQ(fpsensor_check_for_deadPixels(board.data(), map.data(), 4, 5), -22);
  EXPECT_EQ(fpsensor_check_for_deadPixels(board.data(), nullptr, 4, 4), -22);
  fp_set_heap_allocator([](size_t) -> void* { return nullptr; });
  int rc = fpsensor_check_for_deadPixels(board.data(), map.data(), 4, 4);
  fp_set_heap_allocator(nullptr);
  EXPECT_EQ(rc, -12);
}

// Dead pixels at (column, row) counted into the zones of a type.
int Zones(uint32_t type, uint32_t columns, const std::vector<std::pair<int, int>>& pixels) {
  uint16_t mask = 0;
  uint32_t counters[kFingerZones] = {};
  int rc = 0;
  for (auto [x, y] : pixels) {
    rc = fpsensor_check_dead_zone(columns, static_cast<uint32_t>(y) * columns + x, type, &mask,
                                  counters);
    if (rc != 0) break;
  }
  return rc;
}

std::vector<std::pair<int, int>> InZone(int x0, int y0, int count) {
  std::vector<std::pair<int, int>> pixels;
  for (int i = 0; i < count; ++i) pixels.emplace_back(x0 + i % 8, y0 + i / 8);
  return pixels;
}

TEST_F(SelftestTest, ZoneRules) {
  // Type 6, zone 0 at (8, 10): ten dead pixels do not make it dead, eleven do, and one dead
  // ordinary zone passes.
  EXPECT_EQ(Zones(6, 88, InZone(8, 10, 10)), 0);
  EXPECT_EQ(Zones(6, 88, InZone(8, 10, 11)), 0);
  // Three dead ordinary zones fail, two pass: zones 0, 1 (8, 38) and 2 (8, 66).
  auto two = InZone(8, 10, 11);
  auto more = InZone(8, 38, 11);
  two.insert(two.end(), more.begin(), more.end());
  EXPECT_EQ(Zones(6, 88, two), 0);
  auto three = two;
  more = InZone(8, 66, 11);
  three.insert(three.end(), more.begin(), more.end());
  EXPECT_EQ(Zones(6, 88, three), -1);
  EXPECT_NE(Log().find("fpsensor checkboard  max_dead_zone_thod!!!:3\n"), std::string::npos);
  // A sleep zone (bit 5: column 40, row 38) fails alone.
  EXPECT_EQ(Zones(6, 88, InZone(40, 38, 11)), -1);
  EXPECT_NE(Log().find("fpsensor deadpixel in sleep zone!!!\n"), std::string::npos);
  // Type 8: sleep bits 4 and 7 (column 24, rows 128 and 14).
  EXPECT_EQ(Zones(8, 64, InZone(24, 128, 11)), -1);
  EXPECT_EQ(Zones(8, 64, InZone(8, 128, 11)), 0);
  // Types 4 and 5 have no zones and never fail.
  for (uint32_t type : {4u, 5u}) {
    std::vector<std::pair<int, int>> many;
    for (int y = 0; y < 192; ++y) {
      for (int x = 0; x < 56; ++x) many.emplace_back(x, y);
    }
    EXPECT_EQ(Zones(type, 56, many), 0) << type;
  }
}

}  // namespace

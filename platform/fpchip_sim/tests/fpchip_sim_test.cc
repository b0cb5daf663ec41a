// The file-configured chip with a finger line: the modelled chip answers the bus, its frames
// carry the named pose of the synthetic finger, another pose gives another frame, and with
// the finger lifted the frame is flat and no zone is touched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fpchip_sim/include/fpchip_sim/fpchip_sim.h"
#include "platform/fpchip_sim/include/fpchip_sim/synthetic_finger.h"

namespace {

constexpr int kRows = 64, kCols = 56;  // a QSR3420

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size();
  mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

class FileChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/fpchip_sim_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    setenv("FPTA_ROOT", dir, 1);
  }
  void TearDown() override {
    unsetenv("FPTA_ROOT");
    std::filesystem::remove_all(root_);
  }
  void Configure(const std::string& lines) { std::ofstream(root_ + "/fpchip") << lines; }
  static uint64_t Read(uint8_t reg, uint32_t n) {
    std::vector<uint8_t> tx(1 + n, 0), rx(1 + n, 0xEE);
    tx[0] = reg;
    EXPECT_EQ(fpchip_sim_transfer(2, tx.data(), rx.data(), 1 + n), 0);
    uint64_t v = 0;
    for (uint32_t i = 1; i <= n; ++i) v = (v << 8) | rx[i];
    return v;
  }
  static void Command(uint8_t command) {
    uint8_t rx = 0;
    EXPECT_EQ(fpchip_sim_transfer(2, &command, &rx, 1), 0);
  }
  // Capture command, then one 8-bit frame at the chip's size.
  static std::vector<double> Frame() {
    Command(0x30);
    std::vector<uint8_t> tx(2 + kRows * kCols, 0), rx(tx.size(), 0);
    tx[0] = 0x2C;
    EXPECT_EQ(fpchip_sim_transfer(2, tx.data(), rx.data(), static_cast<uint32_t>(tx.size())), 0);
    return std::vector<double>(rx.begin() + 2, rx.end());
  }
  static std::vector<double> Impression(uint64_t id, uint64_t pose) {
    auto gray = fpchip_sim::SyntheticImpression(kRows, kCols, id, pose);
    return std::vector<double>(gray.begin(), gray.end());
  }
  std::string root_;
};

TEST_F(FileChipTest, FramesCarryThePlacedPoseOfTheFinger) {
  Configure("bus 2 id 3420\nbus 2 finger 4601 3\n");
  EXPECT_EQ(Read(0x00, 2), 0x3420u);
  const std::vector<double> frame = Frame();
  EXPECT_GT(Correlation(frame, Impression(4601, 3)), 0.9);
  EXPECT_LT(Correlation(frame, Impression(4601, 4)), 0.5);
  EXPECT_LT(Correlation(frame, Impression(77, 3)), 0.5);
  Command(0x24);
  EXPECT_EQ(Read(0x80, 2), 0x0FFFu);  // a finger over the whole chip touches all 12 zones

  Configure("bus 2 id 3420\nbus 2 finger 4601 4\n");
  EXPECT_GT(Correlation(Frame(), Impression(4601, 4)), 0.9);

  std::ifstream log(root_ + "/spi.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("bus 2 image " + std::to_string(2 + kRows * kCols)), std::string::npos);
}

TEST_F(FileChipTest, LiftedFingerGivesAFlatFrameAndNoZones) {
  Configure("bus 2 id 3420\nbus 2 finger none\n");
  const std::vector<double> frame = Frame();
  double low = 255, high = 0;
  for (double v : frame) low = std::min(low, v), high = std::max(high, v);
  EXPECT_LE(high - low, 6.0);  // the noise alone
  Command(0x24);
  EXPECT_EQ(Read(0x80, 2), 0u);
}

TEST_F(FileChipTest, WithoutAFingerLineTheBusKeepsItsPlainAnswers) {
  Configure("bus 2 id 3420\n");
  std::vector<uint8_t> tx(6, 0), rx(6, 0);
  tx[0] = 0x2C;
  ASSERT_EQ(fpchip_sim_transfer(2, tx.data(), rx.data(), 6), 0);
  EXPECT_EQ(std::vector<uint8_t>(rx.begin() + 2, rx.end()), (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST_F(FileChipTest, FaultLinesStillFailAModelledBus) {
  Configure("bus 2 id 3420\nbus 2 finger 4601 0\nfail-tx 2c -5\n");
  std::vector<uint8_t> tx(6, 0), rx(6, 0);
  tx[0] = 0x2C;
  EXPECT_EQ(fpchip_sim_transfer(2, tx.data(), rx.data(), 6), -5);
}

}  // namespace

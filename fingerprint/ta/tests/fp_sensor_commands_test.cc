// The sensor, image, information and debugging commands of the debug build, run through the
// command table after a real init on the simulated chips.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_algomodule.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fp_ta_debug_commands.h"
#include "fingerprint/ta/testing/sim_finger.h"
#include "fingerprint/ta/testing/sim_rig.h"

namespace {

class CommandsTest : public ::testing::Test {
 protected:
  void Init(uint16_t hw_id, uint32_t revision_word) {
    rig_ = std::make_unique<fpta::SimRig>(hw_id, revision_word);
    ASSERT_EQ(Run(0), 0) << rig_->Log();
    ASSERT_EQ(Run(2, {0}), 0);
  }
  void TearDown() override {
    fp_ta_debug_reset_for_testing();
    if (rig_ != nullptr) Run(1);
    rig_.reset();
  }

  // Runs command `id` with request words 1... = `words`; the reply's id must be the
  // command's own and its length within the response area.
  int32_t Run(uint32_t id, const std::vector<uint32_t>& words = {}) {
    std::vector<uint32_t> request(766, 0);
    request[0] = id;
    for (size_t i = 0; i < words.size(); ++i) request[1 + i] = words[i];
    response_.assign(764, 0);
    length_ = 0;
    const int32_t rc = fp_cmd_dispatch(request.data(), response_.data(), &length_);
    EXPECT_EQ(response_[0], kResponseIdBase + id);
    EXPECT_LE(length_, 3056u) << id;
    return rc;
  }

  // Sends `bytes` as one send-block command of total size `total`.
  int32_t SendBlock(uint32_t total, const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words(2 + (bytes.size() + 3) / 4, 0);
    words[0] = total;
    if (!bytes.empty()) std::memcpy(words.data() + 2, bytes.data(), bytes.size());
    return Run(44, words);
  }

  std::unique_ptr<fpta::SimRig> rig_;
  std::vector<uint32_t> response_;
  uint32_t length_ = 0;
};

TEST_F(CommandsTest, EveryCommandAnswersWithItsIdAndLength) {
  Init(0x3420, 0);
  const uint32_t split_chunk = 1500;  // 56 x 64 pixels: the first chunk is a full one
  const struct {
    uint32_t id;
    uint32_t length;
  } cases[] = {{2, 4},   {3, 16},  {4, 4},   {5, 12},  {7, 8},   {8, 4},   {9, 4},
               {10, 36}, {11, 4},  {12, 109}, {13, 4}, {14, 28}, {15, 16}, {16, 16},
               {17, 8},  {18, 8},  {19, 8},  {20, 52}, {21, 16}, {22, 4},  {23, 68},
               {24, 4},  {25, 16}, {26, 4},  {27, 8},  {28, 8},  {29, 8},  {30, 232},
               {31, 4},  {32, 8},  {33, 8},  {34, 8},  {35, 4},  {36, 12 + split_chunk},
               {37, 8},  {38, 8},  {39, 4},  {40, 8},  {42, 4},  {44, 8},  {0, 4}};
  for (const auto& c : cases) {
    Run(c.id);
    EXPECT_EQ(length_, c.length) << "command " << c.id;
  }
  Run(41);
  EXPECT_EQ(length_, 8 + response_[1]);
  Run(43);
  EXPECT_EQ(length_, 8 + response_[1]);
  Run(1);
  EXPECT_EQ(length_, 4u);
  rig_.reset();
}

// The capture's quality gate: quality 20 and the parameter set's minimum area pass; one
// less of either answers 8. The estimate is scripted; the capture itself is real.
fp_quality_record g_scripted_quality;
int32_t ScriptedQuality(const fp_adapter_session*, const fp_image*, fp_quality_record* quality) {
  *quality = g_scripted_quality;
  return 0;
}

TEST_F(CommandsTest, CaptureQualityGate) {
  Init(0x3420, 0);
  fpta::SimFinger finger = fpta::MakeSimFinger(64, 56, 11, 10.0f, 40.0f);
  rig_->chip().SetFinger(finger.signal);
  ASSERT_NE(fp_config, nullptr);
  const uint32_t min_area = fp_config->min_capture_area;
  ASSERT_GT(min_area, 0u);
  fp_algo_entries_for_testing()->getImageQuality = ScriptedQuality;
  struct Case {
    uint32_t quality, area;
    int32_t result;
  } cases[] = {{19, min_area, 8}, {20, min_area, 0}, {20, min_area - 1, 8}, {100, 100, 0}, {0, 0, 8}};
  for (const Case& c : cases) {
    g_scripted_quality = fp_quality_record{};
    g_scripted_quality.quality = static_cast<uint8_t>(c.quality);
    g_scripted_quality.area = static_cast<uint16_t>(c.area);
    EXPECT_EQ(Run(8), c.result) << c.quality << "/" << c.area << " " << rig_->Log();
    EXPECT_EQ(length_, 4u);
  }
  rig_->chip().set_image_error(true);  // every frame reports a read error
  EXPECT_EQ(Run(8), 1);
  rig_->chip().ClearFaults();
}

TEST_F(CommandsTest, SendBlockInThreeChunksThenInject) {
  Init(0x3420, 0);
  std::vector<uint8_t> block(5000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13 + 1);
  const uint32_t expected_remaining[] = {2952, 904, 0};
  size_t sent = 0;
  for (uint32_t remaining : expected_remaining) {
    const size_t chunk = std::min<size_t>(2048, block.size() - sent);
    ASSERT_EQ(SendBlock(5000, std::vector<uint8_t>(block.begin() + sent, block.begin() + sent + chunk)), 0);
    EXPECT_EQ(response_[1], remaining);
    sent += chunk;
  }
  // A complete block changes nothing more, whatever size a later send names.
  EXPECT_EQ(SendBlock(60000, std::vector<uint8_t>(2048, 0xEE)), 0);
  EXPECT_EQ(response_[1], 0u);
  Run(31);
  EXPECT_EQ(length_, 4u);
  EXPECT_EQ(std::memcmp(g_fp_module->image.pixels, block.data(), 56 * 64), 0);
  EXPECT_EQ(std::memcmp(g_fp_module->last_image.pixels, block.data(), 56 * 64), 0);
  // The block was consumed.
  EXPECT_EQ(Run(31), FP_ERR_STORAGE);
}

TEST_F(CommandsTest, SendBlockSizeLimitsAndIncompleteInject) {
  Init(0x3420, 0);
  const int live = fp_live_allocation_count();
  EXPECT_EQ(SendBlock(0, {}), FP_ERR_STORAGE);
  EXPECT_EQ(SendBlock(51201, {}), FP_ERR_STORAGE);
  EXPECT_EQ(SendBlock(0xFFFFFFFFu, {}), FP_ERR_STORAGE);
  EXPECT_EQ(fp_live_allocation_count(), live);
  EXPECT_EQ(Run(31), FP_ERR_STORAGE);  // no block held

  const std::vector<uint8_t> before(g_fp_module->image.pixels, g_fp_module->image.pixels + 56 * 64);
  ASSERT_EQ(SendBlock(5000, std::vector<uint8_t>(2048, 0x11)), 0);
  EXPECT_EQ(response_[1], 2952u);
  EXPECT_EQ(Run(31), FP_ERR_STORAGE);  // incomplete
  EXPECT_EQ(std::vector<uint8_t>(g_fp_module->image.pixels, g_fp_module->image.pixels + 56 * 64), before);
  fp_ta_debug_reset_for_testing();

  // The first send fixes the block's size: a later send that claims a larger total only
  // completes the block, it never writes past it.
  ASSERT_EQ(SendBlock(3000, std::vector<uint8_t>(2048, 0x33)), 0);
  EXPECT_EQ(response_[1], 952u);
  ASSERT_EQ(SendBlock(10000, std::vector<uint8_t>(2048, 0x44)), 0);
  EXPECT_EQ(response_[1], 0u);
  ASSERT_EQ(SendBlock(10000, std::vector<uint8_t>(2048, 0x55)), 0);  // complete: nothing changes
  EXPECT_EQ(response_[1], 0u);
  fp_ta_debug_reset_for_testing();

  // A complete block smaller than the image replaces nothing.
  ASSERT_EQ(SendBlock(100, std::vector<uint8_t>(100, 0x22)), 0);
  EXPECT_EQ(response_[1], 0u);
  EXPECT_EQ(Run(31), FP_ERR_STORAGE);
  EXPECT_EQ(std::vector<uint8_t>(g_fp_module->image.pixels, g_fp_module->image.pixels + 56 * 64), before);
}

TEST_F(CommandsTest, SplitBitmapReadsTheLastImageInSevenChunks) {
  Init(0x2650, 0x001500);
  fp_image& last = g_fp_module->last_image;
  ASSERT_EQ(last.width, 88);
  ASSERT_EQ(last.height, 112);
  for (uint32_t i = 0; i < 88u * 112u; ++i) last.pixels[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> read;
  const uint32_t chunks[] = {1500, 1500, 1500, 1500, 1500, 1500, 856};
  uint32_t remaining = 88 * 112;
  for (uint32_t chunk : chunks) {
    ASSERT_EQ(Run(36, {0}), 0);
    remaining -= chunk;
    EXPECT_EQ(response_[1], remaining);
    EXPECT_EQ(response_[2], chunk);
    EXPECT_EQ(length_, chunk + 12);
    const auto* bytes = reinterpret_cast<const uint8_t*>(response_.data() + 3);
    read.insert(read.end(), bytes, bytes + chunk);
  }
  EXPECT_EQ(std::memcmp(read.data(), last.pixels, read.size()), 0);
  // The read-out starts over.
  ASSERT_EQ(Run(36, {0}), 0);
  EXPECT_EQ(response_[1], 88u * 112u - 1500u);
}

TEST_F(CommandsTest, RetrieveRefusesAnImageLargerThanTheArea) {
  Init(0x3420, 0);
  fp_image& image = g_fp_module->image;
  std::memset(image.pixels, 0x33, image.size);
  std::memset(g_fp_module->last_image.pixels, 0x44, g_fp_module->last_image.size);
  EXPECT_EQ(Run(40, {1}), FP_ERR_DATA_LENGTH);
  EXPECT_EQ(length_, 8u);
  EXPECT_EQ(response_[1], 56u * 64u * 2u);
  EXPECT_EQ(image.pixels[0], 0x33);  // nothing else happened
}

TEST_F(CommandsTest, VersionsAndTeeInfo) {
  Init(0x3530, 0);
  ASSERT_EQ(Run(23), 0);
  const auto* ta = reinterpret_cast<const char*>(response_.data() + 1);
  const auto* driver = reinterpret_cast<const char*>(response_.data() + 9);
  EXPECT_EQ(std::string(ta).rfind("TA-V1.2.0-", 0), 0u);
  EXPECT_EQ(std::strlen(ta), 30u);  // "Mmm dd yyyy hh:mm:ss" after the prefix
  EXPECT_STREQ(driver, "DR-V1.0.1_1018");
  for (size_t i = std::strlen(driver); i < 32; ++i) EXPECT_EQ(driver[i], 0) << i;

  ASSERT_EQ(Run(28), 0);
  EXPECT_EQ(response_[1], 0x2650u);

  ASSERT_EQ(Run(30), 0);
  EXPECT_EQ(response_[2], 0x3530u);
  EXPECT_EQ(response_[4], 1u);
  EXPECT_EQ(response_[5], 1u);
  EXPECT_EQ(response_[6], 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(response_.data() + 7), fp_config->algo_name);
  EXPECT_STREQ(reinterpret_cast<const char*>(response_.data() + 23), "R8H04");
  const std::string build(reinterpret_cast<const char*>(response_.data() + 39));
  EXPECT_EQ(build.size(), 40u);
  EXPECT_EQ(build.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(response_[55], fp_config->dual_mode);
  EXPECT_EQ(response_[57], fp_config->wait_mode_switch);
}

TEST_F(CommandsTest, ConfigurationAndQueries) {
  Init(0x3420, 0);
  ASSERT_EQ(Run(39, {1, 2, 1}), 0);
  EXPECT_EQ(fp_config->dual_mode, 1u);
  EXPECT_EQ(fp_config->lib_count_mode, 2u);
  EXPECT_EQ(fp_config->gesture_enable, 1u);
  ASSERT_EQ(Run(21), 0);
  EXPECT_EQ(response_[1], 56u);
  EXPECT_EQ(response_[2], 64u);
  EXPECT_EQ(response_[3], 8u);
  ASSERT_EQ(Run(29, {0x1234}), 0);
  EXPECT_EQ(static_cast<int32_t>(response_[1]), -501);  // a register the driver does not know
  ASSERT_EQ(Run(19), 0);
  EXPECT_EQ(response_[1], 0u);
  ASSERT_EQ(Run(20, {3}), 0);
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(response_[i], 0u);
  EXPECT_EQ(Run(35, {1, 2, 3}), 0);
  EXPECT_EQ(Run(42), 0);
}

}  // namespace

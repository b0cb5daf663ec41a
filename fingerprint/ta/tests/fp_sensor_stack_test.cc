// The sensor module over a simulated chip of each supported type: open and close,
// properties, registers and diagnostic commands, finger waits, zone counts, calibrated
// captures of a synthetic finger, the check-board test and gestures, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/ta/driver/fpsensor.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fpsensordevice_cac.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"
#include "fingerprint/ta/fpsensordevice_image.h"
#include "fingerprint/ta/fpsensordevice_selftest.h"
#include "fingerprint/ta/fpsensordriver.h"
#include "fingerprint/ta/testing/sim_finger.h"
#include "fingerprint/ta/testing/sim_rig.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

using Lines = std::vector<std::string>;

struct Chip {
  const char* name;
  uint16_t hw_id;
  uint32_t revision_word;
  uint32_t type;
  int rows, cols;
};

const Chip kChips[] = {
    {"QSR2650", 0x2650, 0x001500, 6, 112, 88},
    {"QSR3430", 0x3430, 0x100000, 8, 150, 64},
    {"QSR3420", 0x3420, 0x000000, 9, 64, 56},
    {"QSR3530", 0x3530, 0x000000, 10, 80, 64},
};

bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class StackTest : public ::testing::Test {
 protected:
  void Open(const Chip& chip) {
    Close();
    rig_ = std::make_unique<fpta::SimRig>(chip.hw_id, chip.revision_word);
    ASSERT_EQ(fp_config_init(chip.hw_id, 0), 0);
    baseline_ = fp_live_allocation_count();
    ASSERT_EQ(fp_sensormodule_open(&module_), 0) << rig_->Log();
    opened_ = true;
    chip_ = chip;
    rig_->chip().ClearTranscript();
    rig_->Log();
  }
  void Close() {
    if (opened_) fp_sensormodule_close(&module_);
    opened_ = false;
    if (fp_config != nullptr) fp_config_deinit();
    rig_.reset();
  }
  void TearDown() override { Close(); }
  fpchip_sim::SimChip& sim() { return rig_->chip(); }
  sensor_device* device() { return fp_sensor_device(); }
  // One capture command: open, capture, close.
  int Capture() {
    EXPECT_EQ(fp_sensor_open(), 0);
    int rc = fp_sensor_capture_image(&module_);
    EXPECT_EQ(fp_sensor_close(), 0);
    return rc;
  }
  // The 99 % span that the last full-CAC update measured: the raw capture's gray levels
  // (high bytes of 16-bit pixels) under its finger mask.
  static int CalibrationSpan() {
    return histogram_range(cac_current()->histogram, nullptr, nullptr, nullptr, nullptr, nullptr,
                           99);
  }
  // The 99 % span of the delivered 8-bit image under its finger mask.
  int Span() {
    int n = chip_.rows * chip_.cols;
    std::vector<uint8_t> mask(n);
    std::vector<uint32_t> hist(256, 0);
    finger_mask(module_.image.pixels, chip_.cols, chip_.rows, 5, mask.data(), hist.data());
    std::fill(hist.begin(), hist.end(), 0);
    image_histogram(module_.image.pixels, mask.data(), nullptr, chip_.cols, chip_.rows, hist.data());
    return histogram_range(hist.data(), nullptr, nullptr, nullptr, nullptr, nullptr, 99);
  }
  double RidgeCorrelation(const fpta::SimFinger& finger) {
    std::vector<double> got, want;
    for (int k = 0; k < chip_.rows * chip_.cols; ++k) {
      got.push_back(module_.image.pixels[k]);
      want.push_back(finger.impression[k]);
    }
    return fpta::Correlation(got, want);
  }

  std::unique_ptr<fpta::SimRig> rig_;
  fp_module module_{};
  bool opened_ = false;
  int baseline_ = 0;
  Chip chip_{};
};

// ---------------------------------------------------------------------------------------
// Open, close, identification.

TEST_F(StackTest, OpensEachChipAndReleasesEverything) {
  for (const Chip& chip : kChips) {
    Open(chip);
    EXPECT_EQ(module_.hw_id, chip.hw_id) << chip.name;
    ASSERT_NE(device(), nullptr);
    EXPECT_EQ(device()->sensor_type, chip.type);
    EXPECT_EQ(device()->rows, chip.rows);
    EXPECT_EQ(device()->columns, chip.cols);
    EXPECT_EQ(module_.image.width, chip.cols);
    EXPECT_EQ(module_.image.height, chip.rows);
    EXPECT_EQ(module_.image.size, static_cast<uint32_t>(chip.rows * chip.cols * 2));
    EXPECT_NE(module_.last_image.pixels, nullptr);
    EXPECT_EQ(device()->mask_switch, 1u);
    EXPECT_EQ(device()->tune_time_limit_ms, 200u);
    EXPECT_EQ(fp_sensor_open(), 0);
    EXPECT_NE(device()->calibration, nullptr);
    EXPECT_EQ(device()->tune_time_limit_ms, chip.hw_id == 0x3430 ? 600u : 200u);
    EXPECT_EQ(fp_sensor_close(), 0);
    fp_sensormodule_close(&module_);
    opened_ = false;
    EXPECT_EQ(fp_live_allocation_count(), baseline_) << chip.name;
    EXPECT_EQ(fp_sensor_device(), nullptr);
  }
}

TEST_F(StackTest, UnknownChipFailsTheOpen) {
  rig_ = std::make_unique<fpta::SimRig>(0x1234, 0);
  int baseline = fp_live_allocation_count();
  EXPECT_EQ(fp_sensormodule_open(&module_), -12);
  std::string log = rig_->Log();
  EXPECT_NE(log.find("[fpKelnTA][ERR][pemrak]----module_open failed because of checking hwid "
                     "error:-5!!!!\n"),
            std::string::npos);
  EXPECT_NE(log.find("checking hwid error:-12!!!!\n"), std::string::npos);
  EXPECT_EQ(fp_live_allocation_count(), baseline);
  EXPECT_EQ(fp_sensor_device(), nullptr);
}

TEST_F(StackTest, VariantChipHasNoDeviceRow) {
  // A QSR2650 identified through the variant id (type 7) is in the driver's table but not
  // in the device's: the open fails.
  rig_ = std::make_unique<fpta::SimRig>(0xa650, 0);
  EXPECT_EQ(fp_sensormodule_open(&module_), -12);
  EXPECT_NE(rig_->Log().find("checking hwid error:-2!!!!"), std::string::npos);
}

// Fails every heap request from the nth on.
int g_allocations_left = 0;
void* Failing(size_t size) {
  if (g_allocations_left-- <= 0) return nullptr;
  return std::malloc(size);
}

TEST_F(StackTest, ModuleOpenSurvivesEveryAllocationFailure) {
  rig_ = std::make_unique<fpta::SimRig>(0x3430, 0x100000);
  trusty_testing::SetClock(0, 20000000);  // the allocator's 10 s retries pass quickly
  ASSERT_EQ(fp_config_init(0x3430, 0), 0);
  int baseline = fp_live_allocation_count();
  for (int allowed = 0;; ++allowed) {
    g_allocations_left = allowed;
    fp_set_heap_allocator(Failing);
    int rc = fp_sensormodule_open(&module_);
    fp_set_heap_allocator(nullptr);
    if (rc == 0) {
      fp_sensormodule_close(&module_);
      EXPECT_GE(allowed, 5);
      break;
    }
    EXPECT_TRUE(rc == -12 || rc == -503) << allowed << ": " << rc;
    EXPECT_EQ(fp_live_allocation_count(), baseline) << allowed;
    EXPECT_EQ(fp_sensor_device(), nullptr) << allowed;
    ASSERT_LT(allowed, 20);
  }
}

// ---------------------------------------------------------------------------------------
// Properties, registers, diagnostics, zones, border replication.

TEST_F(StackTest, DeviceProperties) {
  Open(kChips[0]);
  EXPECT_EQ(fp_sensor_set_property(0, 4095), 4095);
  EXPECT_EQ(device()->dual_window_switch, 1u);
  EXPECT_EQ(fp_sensor_set_property(0, 4094), 4094);
  EXPECT_EQ(device()->dual_window_switch, 0u);
  EXPECT_EQ(device()->zone_word, 4094u);
  EXPECT_EQ(fp_sensor_set_property(1, 0), 0);
  EXPECT_EQ(device()->mask_switch, 0u);
  EXPECT_EQ(fp_sensor_set_property(4, 5), 0);
  EXPECT_EQ(device()->property_mode, 5u);
  EXPECT_EQ(fp_sensor_set_property(4, 7), -22);
  EXPECT_EQ(device()->property_mode, 5u);
  EXPECT_EQ(fp_sensor_set_property(9, 1), -25);
  EXPECT_EQ(fp_sensor_set_property(10, 0), 8);
  for (uint32_t key : {2u, 5u, 6u, 7u, 8u}) EXPECT_EQ(fp_sensor_set_property(key, 1), 0) << key;
  sim().ScriptStatus(0x14, {0, 0x1E});
  EXPECT_EQ(fp_sensor_set_property(3, 0), 0);
  sim().ScriptStatus(0x14, {0, 0x06});
  EXPECT_EQ(fp_sensor_set_property(3, 0), 255);
}

TEST_F(StackTest, RegisterAndDebugCommandMaps) {
  Open(kChips[1]);
  sim().ScriptStatus(0x18, {0x42});
  EXPECT_EQ(fp_sensor_read_reg(24), 0x42);
  sim().ScriptStatus(0x1C, {0x07});
  EXPECT_EQ(fp_sensor_read_reg(28), 0x07);
  EXPECT_EQ(fp_sensor_read_reg(25), -501);
  EXPECT_NE(rig_->Log().find("[fpKelnTA][ERR]fpsensordriver Unknown reg addr: 0x19\n"),
            std::string::npos);
  uint8_t out[24] = {};
  uint32_t length = 0;
  EXPECT_EQ(fp_sensor_debug(43, nullptr, 0, out, &length), 0);
  EXPECT_EQ(length, 24u);
  const uint8_t input[3] = {4, 5, 6};
  sim().ClearTranscript();
  EXPECT_EQ(fp_sensor_debug(41, input, 3, out, &length), 0);
  EXPECT_TRUE(Has(sim().WriteLines(), "b0 01 06"));
  EXPECT_TRUE(Has(sim().WriteLines(), "94 05 04"));
  EXPECT_EQ(sim().CountCommand(0x24), 1);
  EXPECT_EQ(fp_sensor_debug(41, input, 2, out, &length), -22);  // short input
  sim().ScriptStatus(0x1C, {0x01});  // a pending status stops command 41
  EXPECT_EQ(fp_sensor_debug(41, input, 3, out, &length), 1);
  EXPECT_EQ(fp_sensor_debug(42, nullptr, 0, out, &length), -501);
  EXPECT_NE(rig_->Log().find("[fpKelnTA][ERR]fpsensordriver Unknown cmd_id: 42\n"),
            std::string::npos);
}

TEST_F(StackTest, ZoneCounts) {
  Open(kChips[0]);
  struct Case {
    int word;
    int count;
  };
  for (const Case& c : {Case{0x0FFF, 12}, Case{0xF000, 0}, Case{0x0A05, 4}, Case{0x0000, 0}}) {
    sim().set_zone_word(c.word);
    EXPECT_EQ(fp_sensor_finger_present(), c.count) << std::hex << c.word;
  }
  sim().FailFirstByte(0x80, -6);
  EXPECT_EQ(fp_sensor_finger_present(), -6);
}

TEST(BorderReplication, ZeroAndTwo) {
  std::vector<uint8_t> p(16);
  for (int k = 0; k < 16; ++k) p[k] = static_cast<uint8_t>(k);
  std::vector<uint8_t> same = p;
  fp_image_replicate_border(p.data(), 4, 4, 0, 1);
  EXPECT_EQ(p, same);
  fp_image_replicate_border(p.data(), 4, 4, 2, 1);  // no inner pixels: unchanged
  EXPECT_EQ(p, same);
  std::vector<uint8_t> q(36);
  for (int k = 0; k < 36; ++k) q[k] = static_cast<uint8_t>(k);
  fp_image_replicate_border(q.data(), 6, 6, 2, 1);
  // Inner 2 x 2 block (rows 2-3, columns 2-3) spreads to the border.
  const std::vector<uint8_t> want = {14, 14, 14, 15, 15, 15, 14, 14, 14, 15, 15, 15,
                                     14, 14, 14, 15, 15, 15, 20, 20, 20, 21, 21, 21,
                                     20, 20, 20, 21, 21, 21, 20, 20, 20, 21, 21, 21};
  EXPECT_EQ(q, want);
  std::vector<uint16_t> wide(36);
  for (int k = 0; k < 36; ++k) wide[k] = static_cast<uint16_t>(1000 + k);
  fp_image_replicate_border(reinterpret_cast<uint8_t*>(wide.data()), 6, 6, 1, 2);
  EXPECT_EQ(wide[0], 1007);
  EXPECT_EQ(wide[35], 1028);
  std::vector<uint8_t> other = same;
  fp_image_replicate_border(other.data(), 4, 4, 1, 3);
  EXPECT_EQ(other, same);
}

// ---------------------------------------------------------------------------------------
// Finger waits.

TEST_F(StackTest, WaitModes) {
  struct Case {
    uint32_t switch_value;
    uint32_t mode;
    uint32_t driver_mode;
  };
  const Case cases[] = {{0, 1, 12}, {0, 3, 13}, {0, 0, 8}, {0, 2, 7},
                        {2, 1, 7},  {2, 3, 7},  {2, 0, 8}, {2, 2, 7}};
  for (const Case& c : cases) {
    Open(kChips[2]);
    fp_config->wait_mode_switch = c.switch_value;
    EXPECT_EQ(fp_sensor_wait_finger_down(c.mode), 0) << c.switch_value << "/" << c.mode;
    EXPECT_EQ(fpsensor_state_get()->params.requested_mode, c.driver_mode);
    EXPECT_EQ(fpsensor_state_get()->params.chip_cac, c.driver_mode >= 12 ? 1 : 0);
  }
}

TEST_F(StackTest, WaitDetectOverrides) {
  Open(kChips[0]);
  fp_config->detect_override = 1;
  fp_config->detect_a = 3;
  fp_config->detect_b = 4;
  fp_config->detect_c = 5;
  fp_config->detect_threshold = 0x66;
  fp_config->detect_sleep = 0;
  fp_config->detect2_override = 1;
  fp_config->detect2_a = 7;
  fp_config->detect2_b = 8;
  fp_config->detect2_c = 9;
  fp_config->detect2_threshold = 0x77;
  fp_config->detect2_sleep = 1;
  ASSERT_EQ(fp_sensor_wait_finger_down(1), 0);
  Lines writes = sim().WriteLines();
  EXPECT_TRUE(Has(writes, "94 04 03")) << writes.size();
  EXPECT_TRUE(Has(writes, "84 00 66"));
  EXPECT_EQ(sim().CountCommand(0x28), 1);  // sleep detection off: finger detection command
  sim().ClearTranscript();
  ASSERT_EQ(fp_sensor_wait_finger_down(2), 0);
  writes = sim().WriteLines();
  EXPECT_TRUE(Has(writes, "94 08 07"));
  EXPECT_TRUE(Has(writes, "84 00 77"));
  EXPECT_EQ(sim().CountCommand(0x28), 0);
  fp_config->detect_override = 0;
  fp_config->detect2_override = 0;
  sim().ClearTranscript();
  ASSERT_EQ(fp_sensor_wait_finger_down(1), 0);
  EXPECT_TRUE(Has(sim().WriteLines(), "94 08 07"));  // the last override stays in the driver
}

TEST_F(StackTest, WaitSetsTheDriverWordsOfTypesEightAndNine) {
  Open(kChips[1]);
  ASSERT_EQ(fp_sensor_wait_finger_down(1), 0);
  Lines writes = sim().WriteLines();
  EXPECT_TRUE(Has(writes, "dc 01 c2 91 00 00 00 00"));  // shift word 450, still enabled
  EXPECT_TRUE(Has(writes, "dc 01 c2 80 00 00 00 00"));  // then disabled
  EXPECT_TRUE(Has(writes, "ac 1b"));
  EXPECT_EQ(fpsensor_state_get()->params.slot_a[0], 2);
  EXPECT_EQ(fpsensor_state_get()->params.slot_b[0], 10);
  Open(kChips[2]);
  ASSERT_EQ(fp_sensor_wait_finger_down(1), 0);
  writes = sim().WriteLines();
  EXPECT_TRUE(Has(writes, "dc 00 00 91 00 00 00 00"));  // shift word untouched, enabled
  EXPECT_TRUE(Has(writes, "ac 69"));
  EXPECT_EQ(fpsensor_state_get()->params.sample_shift, 9);
}

TEST_F(StackTest, InterruptedWait) {
  Open(kChips[2]);
  sim().FailFirstByte(0x7C, -4);
  EXPECT_EQ(fp_sensor_wait_finger_down(1), -4);
  EXPECT_NE(rig_->Log().find("[fpKelnTA][ERR]fp_sensormodule interrupted during "
                             "sensor_device.waitForFingerDown\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Captures and calibration over the simulated front end.

// Full CAC keeps the extremes of the last 20 captures, so a capture clipped early (the
// weakest finger starts saturated under the QSR3430 set's start values) is forgotten only
// after 20 more: 30 captures each.
TEST_F(StackTest, FullCacConvergesOverSuccessiveCaptures) {
  for (const Chip& chip : kChips) {
    for (float strength : {25.0f, 40.0f, 60.0f}) {
      Open(chip);
      fpta::SimFinger finger = fpta::MakeSimFinger(chip.rows, chip.cols, 11, 10.0f, strength);
      sim().SetFinger(finger.signal);
      sim().set_noise(0.5, 3);
      int span = 0;
      for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(Capture(), 0) << chip.name << " " << rig_->Log();
        span = CalibrationSpan();
      }
      EXPECT_GT(span, 160) << chip.name << " strength " << strength;
      EXPECT_LT(span, 220) << chip.name << " strength " << strength;
      EXPECT_GT(RidgeCorrelation(finger), 0.6) << chip.name << " strength " << strength;
    }
  }
}

TEST_F(StackTest, IterativeCalibrationSettlesWithinItsBudget) {
  for (const Chip& chip : kChips) {
    for (float strength : {40.0f, 120.0f}) {
      Open(chip);
      fp_config->wait_mode_switch = 1;
      fpta::SimFinger finger = fpta::MakeSimFinger(chip.rows, chip.cols, 5, 10.0f, strength);
      sim().SetFinger(finger.signal);
      sim().set_noise(0.5, 9);
      ASSERT_EQ(Capture(), 0) << chip.name << " " << rig_->Log();
      EXPECT_LT(cac_calibration_captures(), 15u) << chip.name;
      EXPECT_GT(RidgeCorrelation(finger), 0.6) << chip.name << " strength " << strength;
    }
  }
}

TEST_F(StackTest, CalibrationTimeOuts) {
  Open(kChips[0]);
  fp_config->wait_mode_switch = 1;
  trusty_testing::SetClock(0, 50000000);  // 50 ms per clock read
  // Every window comes back black: saturation, step after step.
  for (int i = 0; i < 100; ++i) sim().QueueRawFrame(std::vector<uint8_t>(112 * 88, 0));
  EXPECT_EQ(Capture(), -153);
  std::string log = rig_->Log();
  EXPECT_NE(log.find("[fpKelnTA][ERR]fpsensordevicecac completed: timeout\n"), std::string::npos);
  EXPECT_NE(log.find("captureSingleFrame failed with error -153"), std::string::npos);
}

TEST_F(StackTest, DualWindowCalibrationNeedsAFinger) {
  Open(kChips[0]);
  fp_config->wait_mode_switch = 1;
  fp_sensor_set_property(0, 4095);
  sim().set_zone_word(0);
  EXPECT_EQ(Capture(), -151);
  EXPECT_NE(rig_->Log().find("captureSingleFrame failed with error -151"), std::string::npos);
}

TEST_F(StackTest, FinalCaptureFailureIsReported) {
  Open(kChips[3]);
  sim().set_image_error(true);
  EXPECT_EQ(Capture(), -5);
  std::string log = rig_->Log();
  EXPECT_NE(log.find("[fpKelnTA][ERR]fpsensordevice[Ruvo]----fpsensor_capture error.\n\n"),
            std::string::npos);
  EXPECT_NE(log.find("[fpKelnTA][ERR]fp_sensormodule sensor_device.captureImage failed with "
                     "error -5\n"),
            std::string::npos);
  EXPECT_EQ(fpsensor_state_get()->params.skip_setup, 0);
}

// The conversion to 8 bits stretches the 99 % range of the high bytes to the full scale, so
// it shows a wrong byte order or a missing x4 only when the 16-bit values carry into their
// high bytes. Every third pixel arrives as one of the wire words 0x1050, 0x1234 and 0x1A00:
// times 4 they are 0x4140, 0x48D0 and 0x6800, high bytes 0x41 to 0x68, scale
// (39 x 256 + 1) / 256, so the pixels become 64 / scale = 1, 2000 / scale = 51 and 255.
// Without the x4 they would be 7, 56 and 255; read low byte first, 79, 255 and 0.
TEST_F(StackTest, WidePixelsArriveHighByteFirstAndTimesFour) {
  Open(kChips[1]);
  ASSERT_EQ(enhance_context_init(), 0);
  fp_config->mark_enable = 0;
  ASSERT_EQ(fp_sensor_open(), 0);
  ASSERT_NE(device()->capture_block.capture_w8, 0u);  // the QSR3430 set asks for 16 bits
  const int pixels = chip_.rows * chip_.cols;
  const uint16_t wire_words[3] = {0x1050, 0x1234, 0x1A00};
  const uint8_t expected[3] = {1, 51, 255};
  std::vector<uint8_t> wire(2 * pixels);
  for (int k = 0; k < pixels; ++k) {
    wire[2 * k] = static_cast<uint8_t>(wire_words[k % 3] >> 8);
    wire[2 * k + 1] = static_cast<uint8_t>(wire_words[k % 3]);
  }
  sim().QueueRawFrame(wire);
  ASSERT_EQ(fp_sensor_capture_image(&module_), 0) << rig_->Log();
  EXPECT_EQ(module_.image.bits_per_pixel, 8);
  EXPECT_EQ(device()->hw_info->bits_per_pixel, 8);
  int wrong = 0;
  for (int k = 0; k < pixels; ++k) {
    if (module_.image.pixels[k] == expected[k % 3]) continue;
    if (++wrong <= 3) {
      ADD_FAILURE() << "pixel " << k << ": " << int{module_.image.pixels[k]} << ", expected "
                    << int{expected[k % 3]};
    }
  }
  EXPECT_EQ(wrong, 0);
  enhance_context_release();
}

TEST_F(StackTest, CalibrationContextAllocationFailures) {
  Open(kChips[0]);
  trusty_testing::SetClock(0, 20000000);
  ASSERT_EQ(fp_sensor_open(), 0);
  int baseline = fp_live_allocation_count();
  for (int allowed = 0; allowed < 4; ++allowed) {
    g_allocations_left = allowed;
    fp_set_heap_allocator(Failing);
    int rc = fp_sensor_capture_image(&module_);
    fp_set_heap_allocator(nullptr);
    EXPECT_EQ(rc, -12) << allowed;
    EXPECT_EQ(cac_current(), nullptr);
    EXPECT_EQ(fp_live_allocation_count(), baseline);
  }
  EXPECT_NE(rig_->Log().find("step 1 captureSingleFrame failed: cac_init"), std::string::npos);
  EXPECT_EQ(fp_sensor_capture_image(&module_), 0);
}

// ---------------------------------------------------------------------------------------
// Check board and gestures.

TEST_F(StackTest, CheckBoardFindsPlantedPixels) {
  Open(kChips[0]);
  EXPECT_EQ(fp_sensor_check_board(&module_), 0) << rig_->Log();
  // Eleven dead pixels in zone 0 (columns 8-15, rows 10-17), not a sleep zone.
  for (int i = 0; i < 11; ++i) sim().PlantDeadPixel(10 + i / 4, 8 + (i % 4) * 2 + (10 + i / 4) % 2, 0xFF);
  EXPECT_EQ(fp_sensor_check_board(&module_), 0);  // one dead zone passes
  std::string log = rig_->Log();
  EXPECT_NE(log.find("Dead pixel found @ ImgXY[8, 10]   dev1:"), std::string::npos) << log;
  // A sleep zone (bit 5: column 40, row 38) with eleven dead pixels fails at once.
  for (int i = 0; i < 11; ++i) sim().PlantDeadPixel(38 + i / 4, 40 + (i % 4) * 2, 0x00);
  EXPECT_EQ(fp_sensor_check_board(&module_), -1);
  log = rig_->Log();
  EXPECT_NE(log.find("[fpKelnTA][ERR]fpsensordevicefpsensor deadpixel in sleep zone!!!\n"),
            std::string::npos);
  EXPECT_NE(log.find("[fpKelnTA][ERR]fp_sensormodule positive check board failed!\n"),
            std::string::npos);
}

// The check-board test's pattern must not outlive it: ordinary captures skip the sensor
// setup, so the test itself puts the normal setup back and the next captures show the
// finger. The setup ends the pattern through its TxOut control (types 2 to 8) or, on the
// QSR3530, through its own 0xD4 block; the QSR3420 setup has neither (left out here).
TEST_F(StackTest, CaptureAfterCheckBoardShowsTheFinger) {
  for (const Chip& chip : {kChips[0], kChips[1], kChips[3]}) {
    Open(chip);
    fpta::SimFinger finger = fpta::MakeSimFinger(chip.rows, chip.cols, 11, 10.0f, 40.0f);
    sim().SetFinger(finger.signal);
    sim().set_noise(0.5, 3);
    ASSERT_EQ(fp_sensor_check_board(&module_), 0) << chip.name << " " << rig_->Log();
    ASSERT_EQ(Capture(), 0) << chip.name << " " << rig_->Log();
    EXPECT_GT(RidgeCorrelation(finger), 0.3) << chip.name;
  }
}

TEST_F(StackTest, CheckBoardRestoresTheSetupEvenWhenItFails) {
  Open(kChips[0]);
  for (int i = 0; i < 11; ++i) sim().PlantDeadPixel(38 + i / 4, 40 + (i % 4) * 2, 0x00);
  ASSERT_EQ(fp_sensor_check_board(&module_), -1);
  fpta::SimFinger finger = fpta::MakeSimFinger(112, 88, 11, 10.0f, 40.0f);
  sim().SetFinger(finger.signal);
  ASSERT_EQ(Capture(), 0) << rig_->Log();
  EXPECT_GT(RidgeCorrelation(finger), 0.3);
}

TEST_F(StackTest, CheckBoardCaptureFailure) {
  Open(kChips[1]);
  sim().FailFirstByte(0x50, -9);
  EXPECT_EQ(fp_sensor_check_board(&module_), -9);
  EXPECT_NE(rig_->Log().find("[fpKelnTA][ERR]fpsensordevicefpsensor_capture failed!!!:-9\n"),
            std::string::npos);
}

TEST_F(StackTest, GesturesFollowTheFinger) {
  Open(kChips[0]);
  fpta::SimFinger finger = fpta::MakeSimFinger(112, 88, 21, 10.0f, 60.0f);
  sim().SetFinger(finger.signal);
  sim().set_zone_word(0x0FFF);
  int dx = 9, dy = 9;
  ASSERT_EQ(fp_sensor_get_relative_coords(&dx, &dy, 0), 0);  // the first frame
  ASSERT_EQ(fp_sensor_get_relative_coords(&dx, &dy, 0), 0);  // the same frame again
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  sim().set_motion(4, 2);  // (2, 1) at quarter resolution after each frame
  ASSERT_EQ(fp_sensor_get_relative_coords(&dx, &dy, 0), 0);
  ASSERT_EQ(fp_sensor_get_relative_coords(&dx, &dy, 0), 0);
  EXPECT_EQ(dx, 2);
  EXPECT_EQ(dy, 1);
  ASSERT_EQ(fp_sensor_get_relative_coords(&dx, &dy, 1), 0);  // reset: outputs 0
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  sim().set_zone_word(0);
  EXPECT_EQ(fp_sensor_get_relative_coords(&dx, &dy, 0), -3);
  EXPECT_NE(rig_->Log().find("finger have leave the sensor!, stop update gesture state."),
            std::string::npos);
}

TEST_F(StackTest, GestureNeedsAClearlyBetterMatch) {
  // A finger without ridges under sensor noise: some shift always matches a little better
  // than none by chance, but never 1.3 times better, so the finger stays put.
  Open(kChips[0]);
  sim().SetFinger(std::vector<float>(112 * 88, 40.0f));
  sim().set_noise(3.0, 17);
  sim().set_zone_word(0x0FFF);
  int moved = 0;
  for (int i = 0; i < 8; ++i) {
    int dx = 0, dy = 0;
    ASSERT_EQ(fp_sensor_get_relative_coords(&dx, &dy, 0), 0);
    if (i > 0 && (dx != 0 || dy != 0)) ++moved;
  }
  EXPECT_EQ(moved, 0);
}

TEST_F(StackTest, GestureGeometryOutsideTheFrameIsRefused) {
  Open(kChips[2]);  // 64 x 56: the search would run past the quarter frame's 32 rows
  sim().set_zone_word(0x0FFF);
  int dx = 0, dy = 0;
  EXPECT_EQ(fp_sensor_get_relative_coords(&dx, &dy, 0), -22);
  EXPECT_EQ(sim().CountImageReads(), 0);
}

}  // namespace

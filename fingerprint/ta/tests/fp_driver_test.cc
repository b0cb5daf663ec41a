// The chip driver over the simulated chip: probe and identification, the sensor setup
// writers and test patterns, sleep, finger detection and the self test, the capture task
// with its modes, slots, markers and quality retry. Transcripts are compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fingerprint/ta/driver/fpsensor.h"
#include "fingerprint/ta/driver/fpsensor_capture.h"
#include "fingerprint/ta/driver/fpsensor_detect.h"
#include "fingerprint/ta/driver/fpsensor_setup.h"
#include "fingerprint/ta/driver/fpsensor_spi.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/testing/sim_rig.h"

namespace {

using Lines = std::vector<std::string>;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A driver state identified as `type` without a probe, for the writer tests.
fpsensor_state* Identified(uint32_t type, uint16_t hw_id, uint16_t revision = 0) {
  fpsensor_state* state = fpsensor_state_get();
  *state = fpsensor_state{};
  state->sensor_type = type;
  state->hw_id = hw_id;
  state->revision = revision;
  state->group_width = 8;
  fpsensor_setup_defaults(state);
  state->buffer = fpsensor_huge_buffer();
  state->buffer_size = kFpsensorHugeBufferBytes;
  return state;
}

// ---------------------------------------------------------------------------------------
// Probe and identification.

TEST(FpsensorProbe, Qsr2650IsTypeSixWithRevisionFromTheMiddleByte) {
  fpta::SimRig rig(0x2650, 0x001A2B);
  ASSERT_EQ(fpsensor_probe(nullptr), 0);
  fpsensor_state* s = fpsensor_state_get();
  EXPECT_EQ(s->sensor_type, 6u);
  EXPECT_EQ(s->hw_id, 0x2650);
  EXPECT_EQ(s->revision, 0x1A);
  EXPECT_EQ(s->extra_id, 0);
  EXPECT_EQ(s->rows, 112);
  EXPECT_EQ(s->cols, 88);
  EXPECT_EQ(s->buffer_size, 3u * 112 * 88);
  EXPECT_EQ(s->params.window[1], 112);
  EXPECT_EQ(s->params.detect_threshold, 0x00F0);
  // The probe ends in deep sleep.
  EXPECT_EQ(rig.chip().CountCommand(0x38), 1);
  EXPECT_EQ(rig.chip().SentLines().front(), "1c 00");
}

TEST(FpsensorProbe, VariantSwitchLooksUpTheVariantId) {
  fpta::SimRig rig(0x2650, 0x001A2B);
  fpsensor_platform_settings platform{};
  platform.words[7] = 5;
  fpsensor_probe_settings settings{0, &platform};
  ASSERT_EQ(fpsensor_probe(&settings), 0);
  EXPECT_EQ(fpsensor_state_get()->sensor_type, 7u);
  EXPECT_EQ(fpsensor_state_get()->hw_id, 0xa650);
  EXPECT_EQ(fpsensor_state_get()->variant_ids, 1);
}

TEST(FpsensorProbe, UnknownIdRetriesSixTimesOverSixHundredMilliseconds) {
  fpta::SimRig rig(0x1234, 0);
  uint64_t start = fpta::SimRig::NowMs();
  EXPECT_EQ(fpsensor_probe(nullptr), -5);
  uint64_t elapsed = fpta::SimRig::NowMs() - start;
  EXPECT_GE(elapsed, 600u);
  EXPECT_LT(elapsed, 610u);
  std::string log = rig.Log();
  EXPECT_EQ(Count(log, "[fpKelnTA][ERR][kovat_kernel]Hardware id mismatch: got 0x1234\n"), 6);
  EXPECT_EQ(Count(log, "[fpKelnTA][ERR]read hw id error, retry, hwid:0\n"), 6);
  EXPECT_EQ(fpsensor_state_get()->sensor_type, 0u);
  EXPECT_EQ(rig.chip().CountCommand(0x38), 0);
}

TEST(FpsensorProbe, TransferFailureIsReturnedAfterSixAttempts) {
  fpta::SimRig rig(0x2650, 0);
  rig.chip().FailFirstByte(0x00, -7);
  EXPECT_EQ(fpsensor_probe(nullptr), -7);
  EXPECT_EQ(Count(rig.Log(), "read hw id error, retry"), 6);
}

TEST(FpsensorProbe, SquareChipFailsTheBufferGrant) {
  fpta::SimRig rig(0x2680, 0);
  EXPECT_EQ(fpsensor_probe(nullptr), -12);
  EXPECT_NE(rig.Log().find(
                "[fpKelnTA][ERR][kovat_kernel]fpsensor_manage_huge_buffer, failed 76800\n"),
            std::string::npos);
  EXPECT_EQ(fpsensor_state_get()->sensor_type, 2u);
}

TEST(FpsensorProbe, Qsr3430ExtraIdFromBitTwenty) {
  struct Case {
    uint32_t word;
    uint16_t revision;
    uint8_t extra;
  };
  for (const Case& c : {Case{0x1F2A05, 0x05, 0x2A & 63}, Case{0x0F2A05, 0x05, 255}}) {
    fpta::SimRig rig(0x3430, c.word);
    ASSERT_EQ(fpsensor_probe(nullptr), 0);
    EXPECT_EQ(fpsensor_state_get()->sensor_type, 8u);
    EXPECT_EQ(fpsensor_state_get()->revision, c.revision);
    EXPECT_EQ(fpsensor_state_get()->extra_id, c.extra) << std::hex << c.word;
  }
}

TEST(FpsensorProbe, ForcedIdReadsTheExtraIdRegister) {
  fpta::SimRig rig(0x2650, 0x000007);
  rig.chip().set_extra_id(0xC5);
  fpsensor_platform_settings platform{};
  platform.words[5] = 0x3420;
  fpsensor_probe_settings settings{0, &platform};
  ASSERT_EQ(fpsensor_probe(&settings), 0);
  EXPECT_EQ(fpsensor_state_get()->sensor_type, 9u);
  EXPECT_EQ(fpsensor_state_get()->revision, 7);
  EXPECT_EQ(fpsensor_state_get()->extra_id, 0xC5 & 63);
  Lines sent = rig.chip().SentLines();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "4c 2c 00"), sent.end());
}

TEST(FpsensorProbe, DefaultsOutsideTheTypesAreRefused) {
  fpta::SimRig rig(0x2650, 0);
  fpsensor_state* s = Identified(11, 0);
  s->params.passes = 9;
  EXPECT_EQ(fpsensor_setup_defaults(s), -22);
  EXPECT_EQ(s->params.passes, 0);
  EXPECT_NE(rig.Log().find("fpsensor_setup_defaults FAILED -22"), std::string::npos);
  EXPECT_EQ(fpsensor_manage_huge_buffer(s, 51200), 0);
  EXPECT_EQ(fpsensor_manage_huge_buffer(s, 51201), -12);
  EXPECT_EQ(s->buffer, fpsensor_huge_buffer());
  s->sensor_type = 0;
  EXPECT_EQ(fpsensor_buffer_need(s), 960u);
}

// ---------------------------------------------------------------------------------------
// Sensor setup and patterns.

struct SetupCase {
  const char* name;
  uint32_t type;
  uint16_t hw_id;
  uint16_t revision;
  int32_t txout;
  uint8_t boost;
  Lines writes;
};

TEST(FpsensorSetup, TranscriptsPerType) {
  const SetupCase cases[] = {
      {"type 2 external TxOut", 2, 0x2680, 0, 1, 0,
       {"c4 02", "94 14 06", "b0 01 10", "ac 0b", "84 00 50", "88 00 00 ff 06"}},
      {"type 2 boost", 2, 0x2680, 0, 0, 1,
       {"c4 22", "94 14 06", "b0 01 10", "ac 0b", "84 00 50", "88 00 00 ff 06"}},
      {"type 4 threshold word", 4, 0x1d27, 0, 0, 0,
       {"c4 12", "94 0a 02", "b0 01 0a", "ac 0b", "04 c0 00 01 50 50", "04 c4 19 01 00 06"}},
      {"type 5", 5, 0x9d20, 0, 0, 0,
       {"c4 12", "94 0a 02", "b0 01 0a", "ac 0b", "04 c0 00 01 50 50", "04 c4 19 01 ff ff"}},
      {"type 6 revision 19", 6, 0x2650, 19, 0, 0,
       {"c4 12", "94 0b 0a", "b0 01 00", "ac 0b", "84 00 f0", "88 00 00 ff 06"}},
      {"type 6 revision 20", 6, 0x2650, 20, 0, 0,
       {"c4 12", "94 0b 0a", "b0 01 00", "ac 0b", "84 00 f0", "88 00 00 ff 06",
        "d0 30 31 01 84 66 00 00 ff", "cc 01 0a"}},
      {"type 6 revision 21", 6, 0x2650, 21, 0, 0,
       {"c4 12", "94 0b 0a", "b0 01 00", "ac 0b", "84 00 f0", "88 00 00 ff 06", "cc 06 0a"}},
      {"type 8", 8, 0x3430, 0, 0, 0,
       {"c4 92", "84 e0 00", "88 00 20 00 06", "a4 00 ff 11", "d4 20 00 00 ff 0c b4 0d 35",
        "48 34 00"}},
      {"type 8 external TxOut", 8, 0x3430, 0, 1, 1,
       {"c4 82", "84 e0 00", "88 00 20 00 06", "a4 00 ff 11", "d4 20 00 00 ff 0c b4 0d 35",
        "48 34 00"}},
      {"type 9", 9, 0x3420, 0, 0, 0, {"84 40 00", "88 00 20 00 06", "a4 00 ff 11"}},
      {"type 10", 10, 0x3530, 0, 0, 0,
       {"84 40 00", "88 00 00 00 0c", "a4 00 ff 11", "d4 b6 17 20 00 00 ff 0c b7 00 0f",
        "d0 30 31 01 85 62 80 00 ff", "54 00 04 32 10 00 01"}},
  };
  for (const SetupCase& c : cases) {
    fpta::SimRig rig(c.hw_id, 0);
    fpsensor_state* s = Identified(c.type, c.hw_id, c.revision);
    s->txout = c.txout;
    s->txout_boost = c.boost;
    EXPECT_EQ(fpsensor_setup(s), 0) << c.name;
    EXPECT_EQ(rig.chip().WriteLines(), c.writes) << c.name;
    EXPECT_EQ(rig.Log(), "") << c.name;
  }
}

TEST(FpsensorSetup, VariantTypesIgnoreTxOutSettingsWithBothWarnings) {
  fpta::SimRig rig(0xa680, 0);
  fpsensor_state* s = Identified(3, 0xa680);
  s->txout = 1;
  s->txout_boost = 1;
  ASSERT_EQ(fpsensor_setup(s), 0);
  EXPECT_EQ(rig.chip().WriteLines().front(), "c4 12");
  EXPECT_EQ(rig.Log(),
            "[fpKelnTA][ERR][kovat_kernel]fpsensor_write_sensor_160_2_setup Ignoring external "
            "TxOut setting\n"
            "[fpKelnTA][ERR][kovat_kernel]fpsensor_write_sensor_160_2_setup Ignoring TxOut boost "
            "setting\n");
}

TEST(FpsensorSetup, UnknownTypeWritesNothingAndFailedWriteStops) {
  fpta::SimRig rig(0x2650, 0);
  fpsensor_state* s = Identified(11, 0);
  EXPECT_EQ(fpsensor_setup(s), -22);
  EXPECT_EQ(fpsensor_checkboard_pattern(s, false), -22);
  EXPECT_TRUE(rig.chip().transcript().empty());
  s = Identified(6, 0x2650, 21);
  rig.chip().FailFirstByte(0xAC, -9);
  EXPECT_EQ(fpsensor_setup(s), -9);
  // The failed write is in the transcript; nothing follows it.
  EXPECT_EQ(rig.chip().WriteLines(), (Lines{"c4 12", "94 0b 0a", "b0 01 00", "ac 0b"}));
  EXPECT_EQ(rig.chip().transcript().back().result, -9);
}

TEST(FpsensorSetup, CheckboardAndWriters) {
  {
    fpta::SimRig rig(0x3430, 0);
    fpsensor_state* s = Identified(8, 0x3430);
    ASSERT_EQ(fpsensor_checkboard_pattern(s, true), 0);
    EXPECT_EQ(rig.chip().SentLines(), (Lines{"50 55 aa", "c4 86", "b0 01 06"}));
    rig.chip().ClearTranscript();
    s->params.shift_word = 450;
    s->params.shift_enable = 1;
    ASSERT_EQ(fpsensor_write_shift(s), 0);
    s->params.shift_enable = 0;
    ASSERT_EQ(fpsensor_write_shift(s), 0);
    s->params.detect_bit = 3;
    s->params.detect_word = 0x1234;
    s->params.select_bits = 6;
    s->params.wide_pixels = 1;
    ASSERT_EQ(fpsensor_write_format(s), 0);
    ASSERT_EQ(fpsensor_write_sample_shift(s), 0);
    EXPECT_EQ(rig.chip().SentLines(), (Lines{"dc 01 c2 91 00 00 00 00", "dc 01 c2 80 00 00 00 00",
                                             "a0 12 34 63", "ac 1b"}));
  }
  {
    fpta::SimRig rig(0x2650, 0);
    fpsensor_state* s = Identified(6, 0x2650);
    ASSERT_EQ(fpsensor_checkboard_pattern(s, false), 0);
    EXPECT_EQ(rig.chip().SentLines(), (Lines{"50 aa 55", "c4 14", "b0 0f 0e", "94 0c 00"}));
    EXPECT_EQ(fpsensor_sample_shift_value(s), 0x08);
  }
  {
    fpta::SimRig rig(0x3530, 0);
    fpsensor_state* s = Identified(10, 0x3530);
    rig.chip().FailFirstByte(0xB0, -3);  // ignored on this type
    ASSERT_EQ(fpsensor_checkboard_pattern(s, false), 0);
    EXPECT_EQ(rig.chip().WriteLines(),
              (Lines{"50 aa 55", "c4 86", "b0 01 06", "d4 d6 17 20 00 00 ff 0c b7 00 0f",
                     "d0 30 31 01 85 62 80 00 ff", "54 00 04 32 10 00 01"}));
    s->params.sample_shift = 0x29;
    EXPECT_EQ(fpsensor_sample_shift_value(s), 0x69);
  }
}

TEST(FpsensorSetup, TestPatternRunsTheSetupThenSlotZero) {
  fpta::SimRig rig(0x3420, 0);
  fpsensor_state* s = Identified(9, 0x3420);
  s->capture_mode = 5;
  ASSERT_EQ(fpsensor_test_pattern(s, 0xFFFF), 0);
  EXPECT_EQ(rig.chip().WriteLines(),
            (Lines{"84 40 00", "88 00 20 00 06", "a4 00 ff 11", "50 ff ff", "c4 04", "b0 01 06",
                   "94 0a 02", "a0 00 00 40", "a4 00 ff 11", "ac 69", "dc 00 00 91 00 00 00 00"}));
}

// ---------------------------------------------------------------------------------------
// Sleep, finger detection, zones and the self test.

TEST(FpsensorSleep, DeepSleepSettlesAfterTwoWaits) {
  fpta::SimRig rig(0x2650, 0);
  fpsensor_state* s = Identified(6, 0x2650);
  rig.chip().ScriptStatus(0x14, {0x00, 0x02, 0x02, 0x00});  // the first read is the wake's
  uint64_t start = fpta::SimRig::NowMs();
  EXPECT_EQ(fpsensor_sleep(s, true), 0);
  EXPECT_GE(fpta::SimRig::NowMs() - start, 2u);
  EXPECT_EQ(rig.chip().CountReads(0x14), 4);
  EXPECT_EQ(rig.chip().CountCommand(0x38), 1);
  EXPECT_EQ(rig.Log(), "");
}

TEST(FpsensorSleep, RegularSleepThatNeverSettlesFails) {
  fpta::SimRig rig(0x2650, 0);
  fpsensor_state* s = Identified(6, 0x2650);
  rig.chip().SetSteadyStatus(0x14, 0x04);
  EXPECT_EQ(fpsensor_sleep(s, false), -11);
  EXPECT_EQ(rig.chip().CountReads(0x14), 6);
  EXPECT_EQ(rig.Log(), "[fpKelnTA][ERR][kovat_kernel]fpsensor_sleep regular FAILED\n");
  rig.chip().set_never_settles(true);
  EXPECT_EQ(fpsensor_sleep(s, true), -5);
}

TEST(FpsensorSleep, FailedStatusReadGivesUp) {
  fpta::SimRig rig(0x2650, 0);
  fpsensor_state* s = Identified(6, 0x2650);
  rig.chip().FailNthTransfer(5, -6);  // 0x1C, 0x14 (wake), 0x1C + 0x38 (command), then 0x14
  EXPECT_EQ(fpsensor_sleep(s, true), -5);
  std::string log = rig.Log();
  EXPECT_NE(log.find("fpsensor_sleep deep read status failed -6\n"), std::string::npos);
  EXPECT_NE(log.find("fpsensor_sleep deep FAILED\n"), std::string::npos);
  EXPECT_EQ(rig.chip().CountReads(0x14), 2);  // no poll after the failed one
}

TEST(FpsensorDetect, SleepDetectClearSendsFingerDetectOnly) {
  fpta::SimRig rig(0x2650, 0);
  fpsensor_state* s = Identified(6, 0x2650);
  s->params.sleep_detect = 0;
  EXPECT_EQ(fpsensor_wait_finger_present(s), 0);
  EXPECT_EQ(rig.chip().CountCommand(0x28), 1);
  EXPECT_EQ(rig.chip().CountReads(0x14), 0);
  s->params.sleep_detect = 1;
  rig.chip().SetSteadyStatus(0x14, 0x0B);
  EXPECT_EQ(fpsensor_wait_finger_present(s), 0x0A);
  EXPECT_EQ(rig.chip().CountReads(0x14), 5);
}

TEST(FpsensorDetect, ArmingTable) {
  struct Case {
    uint32_t type;
    uint16_t hw_id;
    uint16_t revision;
    const char* down;  // the arming write, or "" for none
    const char* up;
  };
  const Case cases[] = {
      {8, 0x3430, 0, "7c 14 02 0f ff", ""},
      {9, 0x3420, 0, "7c 00 90 0f ff", "7c 20 90 0f ff"},
      {10, 0x3530, 0, "7c 00 90 0f ff", "7c 20 90 0f ff"},
      {6, 0x2650, 23, "f0 00 04 00 60", "f0 00 06 00 60"},
      {6, 0x2650, 22, "", ""},
      {4, 0x1d27, 30, "", ""},
  };
  for (const Case& c : cases) {
    fpta::SimRig rig(c.hw_id, 0);
    fpsensor_state* s = Identified(c.type, c.hw_id, c.revision);
    EXPECT_EQ(fpsensor_arm_finger_down(s), 0);
    Lines down = rig.chip().WriteLines();
    rig.chip().ClearTranscript();
    EXPECT_EQ(fpsensor_arm_finger_up(s), 0);
    Lines up = rig.chip().WriteLines();
    EXPECT_EQ(down, *c.down ? Lines{c.down} : Lines{}) << c.type << " rev " << c.revision;
    EXPECT_EQ(up, *c.up ? Lines{c.up} : Lines{}) << c.type << " rev " << c.revision;
    EXPECT_EQ(rig.chip().CountCommand(0x34), 1);  // regular sleep detection after arming
  }
}

TEST(FpsensorDetect, FailedArmingWriteIsReturned) {
  fpta::SimRig rig(0x3420, 0);
  fpsensor_state* s = Identified(9, 0x3420);
  rig.chip().FailFirstByte(0x7C, -4);
  EXPECT_EQ(fpsensor_arm_finger_down(s), -4);
  EXPECT_EQ(rig.chip().CountCommand(0x34), 0);
}

TEST(FpsensorDetect, ZoneWordAndTheAllZonesBit) {
  {
    fpta::SimRig rig(0x2650, 48 << 8);
    fpsensor_state* s = Identified(6, 0x2650, 48);
    rig.chip().SetFinger(std::vector<float>(112 * 88, 60.0f));
    EXPECT_EQ(fpsensor_finger_zones(s), 4095);
    EXPECT_EQ(rig.chip().CountReads(0x80), 0);
  }
  {
    fpta::SimRig rig(0x2650, 47 << 8);
    fpsensor_state* s = Identified(6, 0x2650, 47);
    std::vector<float> finger(112 * 88, 20.0f);  // the background level: no contact
    for (int r = 0; r < 112; ++r) {
      for (int c = 0; c < 30; ++c) finger[r * 88 + c] = 60.0f;  // the left zone column
    }
    rig.chip().SetFinger(finger);
    EXPECT_EQ(fpsensor_finger_zones(s), 0x000F);
    EXPECT_EQ(rig.chip().CountReads(0x3C), 0);
    EXPECT_EQ(rig.chip().CountCommand(0x24), 1);
    EXPECT_EQ(rig.chip().CountReads(0x8C), 1);
  }
}

TEST(FpsensorDetect, DebugRegistersBySensorFamily) {
  for (auto [type, hw_id, bytes] : {std::tuple<uint32_t, uint16_t, uint32_t>{8, 0x3430, 24},
                                    {6, 0x2650, 12}}) {
    fpta::SimRig rig(hw_id, 0);
    fpsensor_state* s = Identified(type, hw_id);
    uint8_t out[kFpsensorDebugBytes] = {};
    uint32_t length = 0;
    EXPECT_EQ(fpsensor_read_detect_debug(s, out, &length), 0);
    EXPECT_EQ(length, bytes);
    EXPECT_EQ(out[0], bytes == 24 ? 0x78 + 11 : 0x8C + 11);  // least significant first
    EXPECT_EQ(rig.chip().CountReads(0x78), bytes == 24 ? 1 : 0);
  }
}

TEST(FpsensorDetect, DiagnosticFingerDetectSetting) {
  fpta::SimRig rig(0x3420, 0);
  fpsensor_state* s = Identified(9, 0x3420);
  EXPECT_EQ(fpsensor_debug_finger_detect_setting(s, 1, 2, 3), 0);
  EXPECT_EQ(rig.chip().WriteLines(), (Lines{"b0 01 03", "94 02 01", "a0 0f a0 41", "a4 00 ff 17",
                                            "ac 6c", "dc 00 96 91 00 00 00 00"}));
  rig.chip().FailFirstByte(0xDC, -8);
  EXPECT_EQ(fpsensor_debug_finger_detect_setting(s, 1, 2, 3), -8);
  EXPECT_NE(rig.Log().find("fpsensor_debug_finger_detect_setting Error -8"), std::string::npos);
}

TEST(FpsensorSelftest, StatusRule) {
  struct Case {
    int status;
    int result;
    bool fail_line;
  };
  for (const Case& c : {Case{0x1E, 0, false}, Case{0x00, 0, true}, Case{0x06, 255, true},
                        Case{0x3E, 0, false}}) {
    fpta::SimRig rig(0x2650, 0);
    Identified(6, 0x2650);
    rig.chip().ScriptStatus(0x14, {0, c.status});  // the wake's read, then the test's
    EXPECT_EQ(fpsensor_selftest_short(), c.result) << c.status;
    std::string log = rig.Log();
    EXPECT_EQ(log.find("status check fail on exit") != std::string::npos, c.fail_line);
  }
  fpta::SimRig rig(0x1111, 0);
  Identified(6, 0x2650);
  EXPECT_EQ(fpsensor_selftest_short(), 255);
}

// ---------------------------------------------------------------------------------------
// The capture task.

class CaptureTest : public ::testing::Test {
 protected:
  void Probe(uint16_t hw_id, uint32_t revision_word = 0) {
    rig_.reset();  // one rig at a time: each owns the stand-in root and the installed chip
    rig_ = std::make_unique<fpta::SimRig>(hw_id, revision_word);
    ASSERT_EQ(fpsensor_probe(nullptr), 0);
    rig_->chip().ClearTranscript();
    rig_->Log();
  }
  void TearDown() override {
    if (fp_config != nullptr) fp_config_deinit();
  }
  fpchip_sim::SimChip& chip() { return rig_->chip(); }
  fpsensor_state* state() { return fpsensor_state_get(); }
  std::string Read(uint32_t mode, uint32_t size, int* rc) {
    state()->params.requested_mode = mode;
    std::string out(size, '\0');
    *rc = fpsensor_read(size, reinterpret_cast<uint8_t*>(&out[0]));
    return out.substr(0, *rc > 0 ? static_cast<size_t>(*rc) : 0);
  }
  std::unique_ptr<fpta::SimRig> rig_;
};

TEST_F(CaptureTest, ModesOutsideTheTableLeaveTheChipAlone) {
  Probe(0x2650);
  for (uint32_t mode : {0u, 14u}) {
    int rc = 0;
    Read(mode, 16, &rc);
    EXPECT_EQ(rc, -22);
    EXPECT_EQ(state()->capture_mode, 0u);
  }
  EXPECT_TRUE(chip().transcript().empty());
}

TEST_F(CaptureTest, FingerDownMarker) {
  Probe(0x3430, 0x100000);
  int rc = 0;
  EXPECT_EQ(Read(7, 64, &rc), "F:DN");
  EXPECT_EQ(rc, 4);
  Lines writes = chip().WriteLines();
  EXPECT_EQ(writes.back(), "7c 14 02 0f ff");
  EXPECT_EQ(chip().CountImageReads(), 0);
  EXPECT_EQ(Read(7, 2, &rc), "F:");
  EXPECT_EQ(state()->bytes_ready, 2u);
  // Mode 1 arms but delivers nothing.
  EXPECT_EQ(Read(1, 64, &rc), "");
  EXPECT_EQ(rc, 0);
}

TEST_F(CaptureTest, FingerUpMarkerAndInterruptedArming) {
  Probe(0x3420);
  int rc = 0;
  EXPECT_EQ(Read(8, 8, &rc), "F:UP");
  EXPECT_EQ(chip().WriteLines().back(), "7c 20 90 0f ff");
  rig_->Log();
  chip().FailFirstByte(0x7C, -4);
  Read(8, 8, &rc);
  EXPECT_EQ(rc, -4);
  EXPECT_NE(rig_->Log().find("[fpKelnTA][ERR][kovat_kernel]fpsensor_capture_task TERMINATED -4\n"),
            std::string::npos);
}

TEST_F(CaptureTest, ChipCalibrationLatchesAndTunes) {
  Probe(0x2650, 0x001500);
  int rc = 0;
  EXPECT_EQ(Read(13, 16, &rc), "HCAC");
  EXPECT_EQ(state()->params.chip_cac, 1);
  Lines writes = chip().WriteLines();
  EXPECT_NE(std::find(writes.begin(), writes.end(), "58 01 18 00 06 00 20 00 10 0c 80 80 c2"),
            writes.end());
  EXPECT_NE(std::find(writes.begin(), writes.end(), "c8 05"), writes.end());
  chip().ClearTranscript();
  std::string frame = Read(10, 112 * 88, &rc);
  EXPECT_EQ(rc, 112 * 88);
  writes = chip().WriteLines();
  // No slot settings while chip_cac is latched: only the setup's finger-detect slot.
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                          [](const std::string& w) { return w.rfind("94 ", 0) == 0; }),
            1);
  EXPECT_EQ(std::find(writes.begin(), writes.end(), "94 0a 02"), writes.end());
  EXPECT_EQ(writes.back(), "c8 06");
  EXPECT_GE(chip().CountReads(0x3C), 1);
  EXPECT_EQ(rig_->Log(), "");
  // A chip whose tune never reports done logs the failure, and the capture still succeeds.
  chip().set_cac_reads(-1);
  Read(13, 16, &rc);
  Read(10, 112 * 88, &rc);
  EXPECT_EQ(rc, 112 * 88);
  EXPECT_NE(rig_->Log().find("[fpKelnTA][ERR][kovat_kernel]cac tune failed.\n"), std::string::npos);
}

TEST_F(CaptureTest, QuarterFrameAndWidePixels) {
  Probe(0x2650, 0x001500);
  int rc = 0;
  Read(11, 51200, &rc);
  EXPECT_EQ(rc, 2464);
  Lines writes = chip().WriteLines();  // no setup in mode 11: the window, then slot 0
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0], "a8 00 70 00 58");
  EXPECT_EQ(writes[1], "b0 01 1e");
  EXPECT_NE(std::find(writes.begin(), writes.end(), "a4 01 aa 10"), writes.end());

  Probe(0x3430, 0x100000);
  state()->params.wide_pixels = 1;
  Read(2, 51200, &rc);
  EXPECT_EQ(rc, 19200);
  EXPECT_TRUE(chip().wide());
}

// A gesture's quarter frame leaves the chip at full resolution: the next capture, with or
// without its slot settings (chip calibration latched skips them), delivers whole frames.
// The same holds when the quarter frame's image read fails.
TEST_F(CaptureTest, AGestureLeavesFullResolutionBehind) {
  struct Case {
    uint16_t hw_id;
    uint32_t revision_word;
    bool chip_cac;
    bool read_fails;
  } cases[] = {
      {0x2650, 0x001500, false, false}, {0x2650, 0x001500, true, false}, {0x3420, 0, false, false},
      {0x3420, 0, true, false},         {0x3530, 0, true, false},        {0x2650, 0x001500, false, true},
      {0x2650, 0x001500, true, true},   {0x3420, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hw_id) + (c.chip_cac ? " with chip calibration" : "") +
                 (c.read_fails ? ", quarter frame read failing" : ""));
    Probe(c.hw_id, c.revision_word);
    int rc = 0;
    if (c.chip_cac) Read(13, 16, &rc);
    const int rows = chip().rows(), cols = chip().cols();
    chip().set_image_error(c.read_fails);
    Read(11, 51200, &rc);
    chip().set_image_error(false);
    if (c.read_fails) {
      ASSERT_LT(rc, 0);
    } else {
      ASSERT_EQ(rc, rows * cols / 4);
    }
    Read(2, 51200, &rc);
    ASSERT_EQ(rc, rows * cols);
    EXPECT_EQ(chip().frame_rows(), rows);
    EXPECT_EQ(chip().frame_cols(), cols);
    uint64_t sample = 0;
    ASSERT_TRUE(chip().LastWrite(0xA4, &sample));
    EXPECT_EQ(sample, 0x00FF10u | state()->params.sample_code);
  }
}

TEST_F(CaptureTest, TwoPassesLoadTheirSlotsAndDeliverWholeFrames) {
  Probe(0x3530);
  state()->params.passes = 2;
  int rc = 0;
  std::string frames = Read(2, 51200, &rc);
  ASSERT_EQ(rc, 2 * 80 * 64);
  Lines writes = chip().WriteLines();
  std::vector<std::string> slots;
  for (const auto& w : writes) {
    if (w.rfind("94 ", 0) == 0) slots.push_back(w);
  }
  EXPECT_EQ(slots, (Lines{"94 1b 06", "94 0a 02"}));
  EXPECT_EQ(chip().CountImageReads(), 2);
  // Four frames do not fit the 15360 bytes granted to this chip: the fourth is refused
  // before any transfer.
  chip().ClearTranscript();
  state()->params.passes = 4;
  Read(2, 51200, &rc);
  EXPECT_EQ(rc, -12);
  EXPECT_EQ(chip().CountImageReads(), 3);
  std::string log = rig_->Log();
  EXPECT_NE(log.find("Image buffer too small for offset +15360 (max 15360 bytes)"),
            std::string::npos);
  EXPECT_NE(log.find("fpsensor_capture_task FAILED -12"), std::string::npos);
}

TEST_F(CaptureTest, ImageErrorAndFailedCapture) {
  Probe(0x3420);
  chip().set_image_error(true);
  int rc = 0;
  Read(2, 51200, &rc);
  EXPECT_EQ(rc, -5);
  EXPECT_EQ(rig_->Log(), "[fpKelnTA][ERR][kovat_kernel]fpsensor_capture_task FAILED -5\n");
  chip().ClearFaults();
  chip().FailFirstByte(0x30, -9);
  Read(2, 51200, &rc);
  EXPECT_EQ(rc, -9);
}

TEST_F(CaptureTest, CheckboardModesDrawThePattern) {
  Probe(0x3430, 0x100000);
  state()->params.wide_pixels = 1;
  int rc = 0;
  std::string frame = Read(4, 51200, &rc);
  ASSERT_EQ(rc, 150 * 64);
  EXPECT_EQ(state()->params.wide_pixels, 0);
  EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x55);
  EXPECT_EQ(static_cast<uint8_t>(frame[1]), 0xAA);
  frame = Read(5, 51200, &rc);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), '\xff'), 150 * 64);
}

// Frames with a chosen texture metric: the first column block of every row alternates by
// `step` (v = 7 x step, h = 0), the rest is flat at `base`.
std::vector<uint8_t> TexturedFrame(int rows, int cols, int step, uint8_t base) {
  std::vector<uint8_t> frame(static_cast<size_t>(rows) * cols, base);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 8; ++c) frame[r * cols + c] = static_cast<uint8_t>(base + (r % 2) * step);
  }
  return frame;
}

TEST(FpsensorTexture, MetricOfKnownFrames) {
  float metric = -1;
  std::vector<uint8_t> flat(150 * 64, 90);
  EXPECT_EQ(fpsensor_frame_texture(flat.data(), 64, 150, &metric), 0);
  EXPECT_EQ(metric, 0.0f);
  // One block in eight has ratio 7 x step, the others 1: variance p(1 - p)(R - 1)^2.
  std::vector<uint8_t> textured = TexturedFrame(150, 64, 10, 90);
  EXPECT_EQ(fpsensor_frame_texture(textured.data(), 64, 150, &metric), 1);
  EXPECT_NEAR(metric, (1.0 / 8) * (7.0 / 8) * 69 * 69, 1e-2);
  // Only the low 8 bits of a sum count: 7 x 40 = 280 becomes 24.
  textured = TexturedFrame(150, 64, 40, 90);
  fpsensor_frame_texture(textured.data(), 64, 150, &metric);
  EXPECT_NEAR(metric, (1.0 / 8) * (7.0 / 8) * 23 * 23, 1e-2);
  EXPECT_EQ(fpsensor_texture_threshold(150, 64), 1.0f);
  EXPECT_EQ(fpsensor_texture_threshold(80, 64), 30.0f);
}

TEST_F(CaptureTest, QualityRetryKeepsTheLowestMetric) {
  struct Case {
    const char* name;
    std::vector<int> steps;  // per capture; the frames' bases are 10, 20, 30
    int captures;
    uint8_t delivered_base;
  };
  const Case cases[] = {
      {"smooth first frame", {0, 9, 9}, 1, 10},
      {"second is lowest", {10, 5, 20}, 3, 20},
      {"first wins a tie with the second", {10, 10, 20}, 3, 10},
      {"third wins a tie with the saved one", {10, 20, 10}, 3, 30},
      {"third is lowest", {20, 10, 5}, 3, 30},
  };
  for (const Case& c : cases) {
    Probe(0x3420);
    ASSERT_EQ(fp_config_init(0x3420, 0), 0);
    fp_config->driver_setting = 1;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      chip().QueueRawFrame(TexturedFrame(64, 56, c.steps[i], static_cast<uint8_t>(10 * (i + 1))));
    }
    int rc = 0;
    std::string frame = Read(2, 51200, &rc);
    ASSERT_EQ(rc, 64 * 56) << c.name;
    EXPECT_EQ(chip().CountImageReads(), c.captures) << c.name;
    EXPECT_EQ(static_cast<uint8_t>(frame[64 * 56 - 1]), c.delivered_base) << c.name;
    fp_config_deinit();
  }
}

TEST_F(CaptureTest, RetryWritesTheTuningRegister) {
  Probe(0x3420);
  ASSERT_EQ(fp_config_init(0x3420, 0), 0);
  fp_config->driver_setting = 1;
  for (int step : {10, 20, 5}) chip().QueueRawFrame(TexturedFrame(64, 56, step, 50));
  int rc = 0;
  Read(2, 51200, &rc);
  Lines writes = chip().WriteLines();
  Lines tuning;
  for (const auto& w : writes) {
    if (w.rfind("cc ", 0) == 0) tuning.push_back(w);
  }
  EXPECT_EQ(tuning, (Lines{"cc 0a 09", "cc 0d 09"}));
}

TEST_F(CaptureTest, FramesPastTheSaveAreaAreCapturedOnce) {
  Probe(0x3430, 0x100000);
  ASSERT_EQ(fp_config_init(0x3430, 0), 0);
  fp_config->driver_setting = 1;
  // Three 9600-byte frames: the third reaches past byte 25600 and the retry could only
  // restore part of it. Each frame here would want a retry.
  state()->params.passes = 3;
  for (int i = 0; i < 9; ++i) chip().QueueRawFrame(TexturedFrame(150, 64, 10, 40));
  int rc = 0;
  Read(2, 51200, &rc);
  EXPECT_EQ(rc, 3 * 9600);
  EXPECT_EQ(chip().CountImageReads(), 3 + 3 + 1);
  EXPECT_EQ(rig_->Log(),
            "[fpKelnTA][ERR][kovat_kernel]fpsensor_capture_task frame at +19200 past the save "
            "area, captured once\n");
}

}  // namespace

// The SPI glue's bus probe and the chip driver's register, command and image transfers,
// against the chip simulator's transcript.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fingerprint/ta/driver/fpsensor_spi.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_tee_spi.h"
#include "fingerprint/ta/testing/standin_root.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

// Drives the chip-id probe over bus 2 and bus 0, then the register, command and image transfers,
// and compares the bytes on the wire with a simulated chip's log. A test describes the chip in the
// root file fpchip, calls the driver, and reads spi.log back through Transcript(). The selected
// bus and the id-checked flag outlive a call, so SetUp resets them. Transfers other than the id
// read are held back until an id is accepted, so tests of ordinary traffic call Probed() first.
class SpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fp_tee_spi_reset();
    // Time moves only when the clock is read, so the elapsed-time checks below do not depend on
    // the host's speed.
    trusty_testing::SetClock(0, 1000000);  // 1 ms per clock read
    testing::internal::CaptureStderr();
  }
  void TearDown() override { testing::internal::GetCapturedStderr(); }

  static void Chip(const std::string& config) { trusty_testing::WriteRootFile("fpchip", config); }
  static std::vector<std::string> Transcript() {
    std::vector<std::string> lines;
    std::istringstream in(trusty_testing::ReadRootFile("spi.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static void ClearTranscript() { trusty_testing::WriteRootFile("spi.log", ""); }
  // Reading the capture ends it, so a new one is started for the next Log() or TearDown. Each call
  // therefore returns only what was logged since the previous one.
  static std::string Log() {
    std::string log = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return log;
  }
  // The driver's id read: register 0x00, two bytes.
  static int ReadId(uint16_t* id) {
    // The driver stores the low byte first: wire bytes 26 50 arrive as {0x50, 0x26} and combine to
    // 0x2650.
    uint8_t value[2] = {};
    fpsensor_reg reg = {FPSENSOR_REG_HWID, 0, 2, value};
    int rc = fpsensor_reg_access(nullptr, &reg);
    *id = static_cast<uint16_t>(value[0] | (value[1] << 8));
    return rc;
  }
  // Probes a QSR2650 on bus 2 and clears the transcript.
  static void Probed() {
    Chip("bus 2 id 2650\n");
    uint16_t id;
    ASSERT_EQ(ReadId(&id), 0);
    ASSERT_TRUE(fp_tee_spi_hwid_checked());
    ClearTranscript();
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so the root files are
  // available for the whole test.
  fpta::StandinRoot root_;
};

TEST_F(SpiTest, NothingReachesTheBusBeforeTheChipId) {
  Chip("bus 2 id 2650\n");
  // A held-back transfer also returns 0, so the result alone proves nothing. The nines in rx and
  // the empty transcript show that no transfer took place.
  uint8_t tx[4] = {0xA0, 1, 2, 3}, rx[4] = {9, 9, 9, 9};
  EXPECT_EQ(fp_tee_spi_transfer(tx, rx, 4), 0);
  uint8_t tx3[3] = {0x04, 0, 0};  // three bytes, but not address 0x00
  EXPECT_EQ(fp_tee_spi_transfer(tx3, rx, 3), 0);
  EXPECT_TRUE(Transcript().empty());
  EXPECT_EQ(rx[0], 9);
  EXPECT_FALSE(fp_tee_spi_hwid_checked());
}

TEST_F(SpiTest, KnownIdOnBusTwoSelectsItAtOnce) {
  Chip("bus 2 id 2650\n");
  uint64_t start = fp_get_time_ms();
  uint16_t id = 0;
  ASSERT_EQ(ReadId(&id), 0);
  EXPECT_EQ(id, 0x2650);
  EXPECT_EQ(fp_tee_spi_bus(), 2);
  // Each clock read costs 1 ms, so a difference below 5 rules out the 10 ms wait that precedes a
  // try on bus 0.
  EXPECT_LT(fp_get_time_ms() - start, 5u);
  EXPECT_EQ(Transcript(), (std::vector<std::string>{"bus 2 tx 00 00 00 rx 00 26 50"}));
  std::string log = Log();
  EXPECT_NE(log.find("[fpKelnTA][ERR]fp_tee_spi spi bus number check: Apr 17 2018_16:09:27_\n"),
            std::string::npos);
  EXPECT_NE(log.find("[fpKelnTA][ERR]fp_tee_spi spi bus number 2 read hwid ok\n"), std::string::npos);
  // The sensor is registered once, with its record.
  ASSERT_EQ(ReadId(&id), 0);
  std::string registration = "7 0c 00 66 70 73 65 6e 73 6f 72";
  for (int i = 0; i < 56; ++i) registration += " 00";
  registration += " 30 31";
  for (int i = 0; i < 62; ++i) registration += " 00";
  // The whole file is compared, so a second registration by the second id read would show up as
  // extra text. Both padded fields come to 64 bytes: 8 + 56 and 2 + 62.
  EXPECT_EQ(trusty_testing::ReadRootFile("notify.log"), registration + "\n");
  EXPECT_EQ(Transcript().size(), 2u);
}

// Bus 2 can miss in three ways: an unknown id, a failed transfer, or no chip, which reads as
// zeros.
TEST_F(SpiTest, UnknownOnBusTwoAndKnownOnZeroSelectsZeroAfterTenMs) {
  struct Case {
    const char* chips;
    const char* bus2_line;
  } cases[] = {
      {"bus 2 id 1234\nbus 0 id 3430\n", "bus 2 tx 00 00 00 rx 00 12 34"},
      {"bus 2 fail -5\nbus 0 id 3530\n", "bus 2 tx 00 00 00 fail -5"},
      {"bus 0 id 3420\n", "bus 2 tx 00 00 00 rx 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chips);
    // SetUp ran only once for all cases, so the bus selected by the previous case must be dropped
    // here or no new probe would run.
    fp_tee_spi_reset();
    ClearTranscript();
    Chip(c.chips);
    uint64_t start = fp_get_time_ms();
    uint16_t id = 0;
    ASSERT_EQ(ReadId(&id), 0);
    EXPECT_GE(fp_get_time_ms() - start, 10u);
    EXPECT_EQ(fp_tee_spi_bus(), 0);
    EXPECT_TRUE(fp_tee_spi_hwid_checked());
    auto lines = Transcript();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.bus2_line);
    // Only the 17 characters up to the end of the sent bytes are compared, because the received id
    // differs from case to case.
    EXPECT_EQ(lines[1].substr(0, 17), "bus 0 tx 00 00 00");
    EXPECT_NE(Log().find("[fpKelnTA][ERR]fp_tee_spi spi bus number 2 read hwid error\n"),
              std::string::npos);
  }
}

TEST_F(SpiTest, NoKnownChipLeavesTheProbeOpen) {
  Chip("bus 2 id 2680\nbus 0 fail -7\n");  // a QSR2680 id does not pass the gate
  uint16_t id;
  // The result is that of bus 0, the last one tried, and that bus stays set although no id was
  // accepted.
  EXPECT_EQ(ReadId(&id), -7);
  EXPECT_FALSE(fp_tee_spi_hwid_checked());
  EXPECT_EQ(fp_tee_spi_bus(), 0);
  Chip("bus 2 id 2620\n");
  EXPECT_EQ(ReadId(&id), 0);  // the last transfer worked; the id was not accepted
  EXPECT_FALSE(fp_tee_spi_hwid_checked());
  EXPECT_EQ(trusty_testing::ReadRootFile("notify.log"), "");
}

TEST_F(SpiTest, RegisterFramingOnTheWire) {
  Probed();
  Chip("bus 2 id 2650\nsleep 5a\n");
  // The wire carries the most significant byte first, so this array goes out after address a0 as
  // 00 a0 0c.
  uint8_t pixel_format[3] = {0x0C, 0xA0, 0x00};  // 0x00A00C, least significant first
  fpsensor_reg write = {FPSENSOR_REG_PIXEL_FORMAT, 1, 3, pixel_format};
  EXPECT_EQ(fpsensor_reg_access(nullptr, &write), 0);
  EXPECT_EQ(fpsensor_read_sleep_status(nullptr), 0x5A);
  uint8_t extra = 0;
  fpsensor_reg read_extra = {FPSENSOR_REG_EXTRA_ID, 0, 1, &extra};
  EXPECT_EQ(fpsensor_reg_access(nullptr, &read_extra), 0);
  EXPECT_EQ(extra, 0);
  EXPECT_EQ(Transcript(), (std::vector<std::string>{
                              "bus 2 tx a0 00 a0 0c rx 00 00 00 00",
                              "bus 2 tx 14 00 00 rx 00 00 5a",
                              "bus 2 tx 4c 2c 00 rx 00 00 00",
                          }));
}

TEST_F(SpiTest, ExtraIdComesFromTheThirdByte) {
  Chip("bus 2 id 3420\nbus 2 extra 7\n");
  uint16_t id;
  ASSERT_EQ(ReadId(&id), 0);
  uint8_t extra = 0;
  fpsensor_reg reg = {FPSENSOR_REG_EXTRA_ID, 0, 1, &extra};
  EXPECT_EQ(fpsensor_reg_access(nullptr, &reg), 0);
  EXPECT_EQ(extra, 7);
  uint8_t revision[3] = {};
  // Writing the chip file replaces it whole, so the id line is repeated. The revision arrives as
  // 0a 0b 0c and is stored reversed, with 0c at index 0.
  Chip("bus 2 id 3420\nbus 2 rev 0a0b0c\n");
  fpsensor_reg rev = {FPSENSOR_REG_REVISION, 0, 3, revision};
  EXPECT_EQ(fpsensor_reg_access(nullptr, &rev), 0);
  EXPECT_EQ(revision[0], 0x0c);
  EXPECT_EQ(revision[2], 0x0a);
}

TEST_F(SpiTest, OverlongRegisterAccessIsRefusedWithoutTransfer) {
  Probed();
  uint8_t data[17] = {};
  fpsensor_reg reg = {FPSENSOR_REG_CALIBRATION_START, 1, 17, data};
  EXPECT_EQ(fpsensor_reg_access(nullptr, &reg), -12);
  EXPECT_NE(Log().find("[fpKelnTA][ERR][kovat_kernel]fpsensor_reg_access : illegal register size\n"),
            std::string::npos);
  EXPECT_TRUE(Transcript().empty());
  // Only the size changes, from 17 to the largest accepted value, 16, so the size alone caused the
  // refusal.
  reg.size = 16;
  EXPECT_EQ(fpsensor_reg_access(nullptr, &reg), 0);
  EXPECT_EQ(Transcript().size(), 1u);
}

TEST_F(SpiTest, FailedReadIsReturnedAndLogged) {
  Probed();
  Chip("bus 2 id 2650\nfail-tx 18 -5\n");
  // With false the status is read at address 0x18, which is why the fault set on 18 reaches it.
  EXPECT_EQ(fpsensor_read_status(nullptr, false), -5);
  EXPECT_NE(Log().find("[fpKelnTA][ERR][kovat_kernel]spi_sync failed.\n"), std::string::npos);
}

// Each sleep command is preceded by a status read at 0x1c that succeeds; the command byte itself
// fails, and its -5 is dropped.
TEST_F(SpiTest, SleepCommandsSucceedWhateverTheirTransfer) {
  Probed();
  Chip("bus 2 id 2650\nfail-tx 38 -5\nfail-tx 34 -5\n");
  EXPECT_EQ(fpsensor_command(nullptr, FPSENSOR_CMD_DEEP_SLEEP), 0);
  EXPECT_EQ(fpsensor_command(nullptr, FPSENSOR_CMD_SLEEP), 0);
  EXPECT_EQ(Transcript(), (std::vector<std::string>{
                              "bus 2 tx 1c 00 rx 00 00",
                              "bus 2 tx 38 fail -5",
                              "bus 2 tx 1c 00 rx 00 00",
                              "bus 2 tx 34 fail -5",
                          }));
}

TEST_F(SpiTest, CaptureCommandReturnsItsFailureAfterPolling) {
  Probed();
  // No status is configured, so the polls read 0 and run to their limit of three. The command's -5
  // is kept and returned after them.
  Chip("bus 2 id 2650\nfail-tx 30 -5\n");
  EXPECT_EQ(fpsensor_command(nullptr, FPSENSOR_CMD_CAPTURE), -5);
  auto lines = Transcript();
  ASSERT_EQ(lines.size(), 5u);  // status clear, command, three polls of 0x18 reading 0
  EXPECT_EQ(lines[1], "bus 2 tx 30 fail -5");
  for (int i = 2; i < 5; ++i) EXPECT_EQ(lines[i], "bus 2 tx 18 00 rx 00 00");

  ClearTranscript();
  Chip("bus 2 id 2650\nstatus 01\n");
  EXPECT_EQ(fpsensor_command(nullptr, FPSENSOR_CMD_FINGER_DETECT), 0);
  EXPECT_EQ(Transcript().size(), 3u);  // the first poll above 0 ends the polling
}

TEST_F(SpiTest, ImageThatDoesNotFitIsNeitherTransferredNorReported) {
  Probed();
  std::vector<uint8_t> buffer(100, 0xEE);
  // Offset 60 plus size 50 is 110, which is more than the 100 bytes available.
  EXPECT_EQ(fpsensor_read_image(nullptr, buffer.data(), 60, 50, 100), -12);
  EXPECT_NE(Log().find("[fpKelnTA][ERR][kovat_kernel]Image buffer too small for offset +60 (max 100 bytes)\n"),
            std::string::npos);
  // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would seem to fit into 100 bytes. The bounds
  // check must not be fooled by that sum.
  EXPECT_EQ(fpsensor_read_image(nullptr, buffer.data(), 0xFFFFFFF0u, 0x20, 100), -12);
  EXPECT_TRUE(Transcript().empty());
  EXPECT_EQ(buffer, std::vector<uint8_t>(100, 0xEE));
}

TEST_F(SpiTest, ImageReadStoresTheFrameAndChecksStatus) {
  Probed();
  std::vector<uint8_t> buffer(16, 0xEE);
  EXPECT_EQ(fpsensor_read_image(nullptr, buffer.data(), 4, 8, 16), 0);
  auto lines = Transcript();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 12), "bus 2 tx 2c ");
  EXPECT_EQ(lines[1], "bus 2 tx 1c 00 rx 00 00");
  // The simulated frame counts up from 0, so offset 4 and size 8 fill indexes 4 to 11. Indexes 3
  // and 12 must keep their 0xEE.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[4 + i], i);
  EXPECT_EQ(buffer[3], 0xEE);
  EXPECT_EQ(buffer[12], 0xEE);

  // Status 04 fails the read while 03 passes, so a nonzero status is not an error in itself.
  Chip("bus 2 id 2650\nstatus 04\n");
  EXPECT_EQ(fpsensor_read_image(nullptr, buffer.data(), 0, 8, 16), -5);
  Chip("bus 2 id 2650\nstatus 03\n");
  EXPECT_EQ(fpsensor_read_image(nullptr, buffer.data(), 0, 8, 16), 0);
  Chip("bus 2 id 2650\nfail-tx 2c -5\nstatus 01\n");
  EXPECT_EQ(fpsensor_read_image(nullptr, buffer.data(), 0, 8, 16), 0);  // the status decides
}

}  // namespace

// The FM test with the simulated receiver at /dev/fm in remotebench's layout: the request
// blocks, the 875-1080 band, the station scan and its stored outcome, and device failures.
#include "factory_test/remotebench/fm_radio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "android_platform/devices_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/testing/fake_audio_service.h"
#include "factory_test/remotebench/tests/frame.h"

namespace remotebench {
namespace {

namespace apt = android_platform_testing;
using remotebench_testing::Logged;

class FmRadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remotebench_testing::ResetStandIns(0.0001);
    apt::ResetDevices();
  }
  void TearDown() override { android_platform::SetTimeScale(1.0); }

  // A receiver with the given stations ("<frequency> <rssi>" pairs).
  void Receiver(const std::vector<std::pair<int, int>>& stations) {
    std::string text = "fm\nlayout remotebench\n";
    for (const auto& [f, r] : stations) text += "station " + std::to_string(f) + " " + std::to_string(r) + "\n";
    root_.Write(kFmDevice, text);
  }
  int Fm(std::vector<uint8_t> payload) {
    return testFM(radio_, results_, payload.data(), static_cast<int>(payload.size()), rsp_, sizeof(rsp_));
  }
  int ReadFmOutcome() {
    const uint8_t id = kSkdFm;
    return skd_test_result(results_, &id, 1, rsp_, sizeof(rsp_));
  }
  static std::vector<std::string> Requests() {
    std::vector<std::string> names;
    for (const auto& b : apt::DeviceBlocks()) names.push_back(b.request);
    return names;
  }
  static std::vector<std::vector<uint8_t>> Blocks(const std::string& request) {
    std::vector<std::vector<uint8_t>> blocks;
    for (const auto& b : apt::DeviceBlocks()) {
      if (b.request == request) blocks.push_back(b.bytes);
    }
    return blocks;
  }
  static int OpenDescriptors() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
    return n;
  }

  factory_testing::FactoryRoot root_{false};
  remotebench_testing::FakeAudioService audio_;
  FmRadio radio_;
  SkdResults results_;
  uint8_t rsp_[2048] = {};
};

TEST_F(FmRadioTest, PlayAnswersTheSignalStrengthInsideTheBand) {
  Receiver({{875, 42}});
  EXPECT_EQ(Fm({0x01, 0x00, 0x03, 0x6B}), 4);
  EXPECT_EQ(std::vector<uint8_t>(rsp_, rsp_ + 4), (std::vector<uint8_t>{0, 0, 0, 42}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"FM_POWERUP", "FM_TUNE", "FM_GETRSSI"}));
  EXPECT_EQ(Blocks("FM_POWERUP")[0], (std::vector<uint8_t>{0, 0, 0, 0, 0x6B, 0x03, 0, 0}));
  EXPECT_EQ(Blocks("FM_TUNE")[0], (std::vector<uint8_t>{0, 0, 0, 0, 0x6B, 0x03, 0, 0}));
  EXPECT_EQ(audio_.Commands(), "test_stream_route=4handleFm=1connect=16777216;FM_Volume=11;test_out_stream_route=4");
  EXPECT_TRUE(radio_.is_open());  // the radio keeps playing

  EXPECT_EQ(Fm({0x02}), 0);
  EXPECT_EQ(audio_.Commands(), "handleFm=0");
  EXPECT_EQ(Requests().back(), "FM_POWERDOWN");
  EXPECT_EQ(Fm({0x02}), -1);  // closed: the old descriptor number is never used again

  EXPECT_EQ(Fm({0x01, 0x00, 0x03, 0x6A}), -1);  // 874
  EXPECT_TRUE(Logged("invalid freq! freq = 874"));
  EXPECT_TRUE(Logged("Radio_Open or Radio_Play the fm open failll!!!"));
  EXPECT_EQ(Fm({0x01, 0x00, 0x04, 0x39}), -1);  // 1081
  EXPECT_EQ(Fm({0x01, 0x00, 0x03}), -1);        // no third frequency byte
  EXPECT_EQ(Fm({0x07}), 0);
  EXPECT_EQ(Fm({}), -1);
}

TEST_F(FmRadioTest, RepeatedOpensHoldOneDescriptor) {
  Receiver({{900, 30}});
  const int before = OpenDescriptors();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Fm({0x01, 0x00, 0x03, 0x84}), 4);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  EXPECT_EQ(Fm({0x02}), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FmRadioTest, SkdScanStopsAtTheFirstStrongStation) {
  Receiver({{901, 120}, {975, 90}, {1010, 20}});
  EXPECT_EQ(ReadFmOutcome(), 1);
  EXPECT_EQ(rsp_[0], 2);  // not tested yet
  EXPECT_EQ(Fm({0x20}), 0);
  std::vector<uint16_t> starts;
  for (const auto& b : Blocks("FM_SEEK")) starts.push_back(static_cast<uint16_t>(b[6] | b[7] << 8));
  EXPECT_EQ(starts, (std::vector<uint16_t>{876, 902}));
  EXPECT_EQ(Blocks("FM_SEEK")[0][4], 1);  // upwards
  EXPECT_TRUE(Logged("Num++: [1]: freq:901 rssi:120"));
  EXPECT_TRUE(Logged("seek channels success: [2]: freq:975 rssi:90"));
  EXPECT_EQ(ReadFmOutcome(), 7);
  EXPECT_EQ(std::vector<uint8_t>(rsp_, rsp_ + 7), (std::vector<uint8_t>{0x00, 0x03, 0xCF, 0, 0, 0, 90}));
  EXPECT_EQ(Requests().back(), "FM_POWERDOWN");
  EXPECT_FALSE(radio_.is_open());
}

TEST_F(FmRadioTest, SkdScanWithoutAStrongStationFails) {
  Receiver({{901, 120}, {950, 106}});
  EXPECT_EQ(Fm({0x20}), -1);
  EXPECT_TRUE(Logged("seek channels stop: [2]"));  // the seek from 951 wrapped to 901
  EXPECT_TRUE(Logged("status: 1 freq: 950 rssi: 106"));
  EXPECT_EQ(ReadFmOutcome(), 1);
  EXPECT_EQ(rsp_[0], 1);
  // A receiver that hears nothing anywhere: the scan walks the band and ends at its top.
  root_.Write(kFmDevice, "fm\nlayout remotebench\nrssi 200\n");
  EXPECT_EQ(Fm({0x20}), -1);
  EXPECT_EQ(ReadFmOutcome(), 1);
  EXPECT_EQ(rsp_[0], 1);
}

TEST_F(FmRadioTest, DeviceFailuresFailTheSkdTest) {
  EXPECT_EQ(Fm({0x20}), -1);  // no device
  EXPECT_TRUE(Logged("open err! fd = -1"));
  Receiver({{975, 90}});
  for (const char* request : {"FM_POWERUP", "FM_TUNE", "FM_POWERDOWN"}) {
    apt::FailNextDeviceCall(request, EIO);
    EXPECT_EQ(Fm({0x20}), -1) << request;
    EXPECT_EQ(ReadFmOutcome(), 1) << request;
    EXPECT_EQ(rsp_[0], 1) << request;
  }
  // A status that cannot be read, or a failed seek, moves the scan on.
  apt::FailNextDeviceCall("FM_GETSTATUS", EIO);
  EXPECT_EQ(Fm({0x20}), -1);  // 975 was the only station: the next seek wraps below it
  apt::FailNextDeviceCall("FM_SEEK", EIO);
  apt::ClearDeviceCalls();
  EXPECT_EQ(Fm({0x20}), 0);
  EXPECT_TRUE(Logged("seek channels, ret: -1, current freq: 876, last freq: 875"));
  EXPECT_EQ(ReadFmOutcome(), 7);
}

}  // namespace
}  // namespace remotebench

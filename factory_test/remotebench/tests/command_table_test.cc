#include "factory_test/remotebench/command_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "android/log_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/rb_log.h"
#include "factory_test/remotebench/reserved.h"
#include "factory_test/remotebench/skd_results.h"
#include "factory_test/remotebench/tests/frame.h"
#include "sys/system_properties.h"
#include "sys/system_properties_testing.h"

namespace remotebench {
namespace {

using remotebench_testing::Frame;
using remotebench_testing::Logged;

// A table whose every registered slot records the payload it got and answers a set result.
class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    std::memset(rsp_, 0xEE, sizeof(rsp_));
  }

  void RegisterRecorder(int sub_cmd, int result) {
    table_.Register(sub_cmd, [this, result, sub_cmd](const uint8_t* p, int len, uint8_t* rsp, int size) {
      called_ = sub_cmd;
      payload_.assign(p, p + len);
      seen_size_ = size;
      // The area must come to the handler cleared.
      for (int i = 0; i < size; ++i) {
        if (rsp[i] != 0) dirty_ = true;
      }
      return result;
    });
  }

  int Send(const std::vector<uint8_t>& frame) {
    return table_.DoTest(frame.data(), static_cast<int>(frame.size()), rsp_, kAreaSize);
  }

  CommandTable table_;
  uint8_t rsp_[kAreaSize];
  int called_ = -1;
  std::vector<uint8_t> payload_;
  int seen_size_ = 0;
  bool dirty_ = false;
};

TEST_F(CommandTableTest, DispatchesPayloadToTheSlotWithAClearedArea) {
  RegisterRecorder(9, 0);
  RegisterRecorder(12, 4);
  EXPECT_EQ(Send(Frame(12, {0x0a, 0x01})), 4);
  EXPECT_EQ(called_, 12);
  EXPECT_EQ(payload_, (std::vector<uint8_t>{0x0a, 0x01}));
  EXPECT_EQ(seen_size_, kAreaSize);
  EXPECT_FALSE(dirty_);
  EXPECT_TRUE(Logged("test_DoTest dh->len=10,req_len=10"));
  EXPECT_TRUE(Logged("test_DoTest cmd is 56,su_cmd=12"));
}

TEST_F(CommandTableTest, EmptySlotsAndLargeSubCommandsAnswerMinusOne) {
  RegisterRecorder(0, 0);
  for (int sub : {4, 14, 19, 20, 24, 25, 26, 27, 28, 29, 30, 31, 0x20, 0x7f, 0xff}) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(Send(Frame(static_cast<uint8_t>(sub), {1})), -1);
  }
  EXPECT_EQ(called_, -1);
  EXPECT_TRUE(Logged("test_DoTest(): invalid sub cmd: 0x20"));
}

TEST_F(CommandTableTest, FramesShorterThanTheHeaderAnswerMinusOne) {
  RegisterRecorder(0, 0);
  std::vector<uint8_t> frame = Frame(0);
  for (int n = 0; n < kHeaderSize; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(table_.DoTest(frame.data(), n, rsp_, kAreaSize), -1);
  }
  EXPECT_EQ(called_, -1);
}

TEST_F(CommandTableTest, WrongTypeAndLongLengthAreLoggedAndServed) {
  RegisterRecorder(2, 0);
  EXPECT_EQ(Send(Frame(2, {0x11}, 'x')), 0);
  EXPECT_EQ(called_, 2);
  EXPECT_TRUE(Logged("Asserted"));

  platform_testing::ClearLogRecords();
  called_ = -1;
  std::vector<uint8_t> frame = Frame(2, {0x11});
  frame[4] = 200;  // the sender claims more than arrived
  EXPECT_EQ(Send(frame), 0);
  EXPECT_EQ(called_, 2);
  EXPECT_TRUE(Logged("Asserted"));
}

TEST_F(CommandTableTest, ResultsAboveTheCapacityAnswerMinusOne) {
  RegisterRecorder(16, kAreaSize + 1);
  RegisterRecorder(17, kAreaSize);
  EXPECT_EQ(Send(Frame(16, {3})), -1);
  EXPECT_EQ(Send(Frame(17, {3})), kAreaSize);
}

TEST_F(CommandTableTest, RegisteringReplacesAndRefusesSlotsPastTheTable) {
  RegisterRecorder(5, 1);
  RegisterRecorder(5, 2);
  EXPECT_TRUE(Logged("W testRegisterFun(): cmd(5) already register!"));
  EXPECT_EQ(Send(Frame(5)), 2);

  platform_testing::ClearLogRecords();
  RegisterRecorder(32, 0);
  EXPECT_TRUE(Logged("Invalid: cmd = 32, max = 32"));
  EXPECT_FALSE(table_.HasHandler(32));
  RegisterRecorder(-1, 0);
  EXPECT_FALSE(table_.HasHandler(-1));
}

TEST(SkdResultsTest, StoredBytesBeforeAnyTest) {
  SkdResults results;
  struct Case {
    uint8_t id;
    uint8_t expected;
  };
  const Case cases[] = {{5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}, {11, 1}, {21, 2}, {28, 1},
                        {32, 1}, {33, 1}, {34, 1}, {35, 1}, {36, 1}, {40, 2}, {0, 2}, {255, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    uint8_t rsp[kAreaSize] = {};
    EXPECT_EQ(skd_test_result(results, &c.id, 1, rsp, kAreaSize), 1);
    EXPECT_EQ(rsp[0], c.expected);
  }
}

TEST(SkdResultsTest, PassedFmAnswersFrequencyAndStrengthHighByteFirst) {
  SkdResults results;
  uint8_t rsp[kAreaSize] = {};
  const uint8_t id = 21;
  results.SetFm(1, 875, 40);
  EXPECT_EQ(skd_test_result(results, &id, 1, rsp, kAreaSize), 1);
  EXPECT_EQ(rsp[0], 1);

  results.SetFm(0, 875, 0x01020304);
  EXPECT_EQ(skd_test_result(results, &id, 1, rsp, kAreaSize), 7);
  const uint8_t expected[] = {0x00, 0x03, 0x6b, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(0, std::memcmp(rsp, expected, sizeof(expected)));
}

TEST(SkdResultsTest, SetResultIsReadBackAndEmptyPayloadFails) {
  SkdResults results;
  results.Set(kSkdLcd, 0);
  uint8_t rsp[kAreaSize] = {};
  const uint8_t id = 5;
  EXPECT_EQ(skd_test_result(results, &id, 1, rsp, kAreaSize), 1);
  EXPECT_EQ(rsp[0], 0);
  EXPECT_EQ(skd_test_result(results, &id, 0, rsp, kAreaSize), -1);
}

class ReservedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearSystemProperties();
    std::filesystem::create_directories(root_.Host("/data"));
    dbgMsg2FileEnable(false);
    dbgMsg2FileClose();
  }
  void TearDown() override {
    dbgMsg2FileEnable(false);
    dbgMsg2FileClose();
  }
  factory_testing::FactoryRoot root_{false};
  int sensor_opens_ = 0;
  std::function<void()> sensor_open_ = [this] { ++sensor_opens_; };
};

TEST_F(ReservedTest, VersionTextWithoutItsZeroAndTheSensorConnection) {
  uint8_t rsp[kAreaSize];
  std::memset(rsp, 0xEE, sizeof(rsp));
  const uint8_t sel = 0;
  const std::string expected = "Remotebench Version: RemoteBench for android 2.3 v0.3.1";
  EXPECT_EQ(testReserved(sensor_open_, &sel, 1, rsp, kAreaSize), static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rsp), expected.size()), expected);
  EXPECT_EQ(sensor_opens_, 1);

  __system_property_set("ro.build.version.release", "8.1.0");
  const std::string release = "Remotebench Version: RemoteBench for android 8.1.0 v0.3.1";
  EXPECT_EQ(testReserved(sensor_open_, &sel, 1, rsp, kAreaSize), static_cast<int>(release.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rsp), release.size()), release);
}

TEST_F(ReservedTest, VersionTextIsCutToTheCapacity) {
  uint8_t rsp[16];
  const uint8_t sel = 0;
  EXPECT_EQ(testReserved(sensor_open_, &sel, 1, rsp, sizeof(rsp)), 15);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rsp)), "Remotebench Ver");
}

TEST_F(ReservedTest, DebugFileSwitchAndOtherSelectors) {
  uint8_t rsp[kAreaSize];
  const uint8_t on = 1, off = 2, other = 9;
  EXPECT_EQ(testReserved(sensor_open_, &on, 1, rsp, kAreaSize), 0);
  EXPECT_TRUE(dbgMsg2FileEnabled());
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): line while on\n", "probe");
  EXPECT_EQ(testReserved(sensor_open_, &off, 1, rsp, kAreaSize), 0);
  EXPECT_FALSE(dbgMsg2FileEnabled());
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): line while off\n", "probe");
  EXPECT_EQ(testReserved(sensor_open_, &other, 1, rsp, kAreaSize), 0);
  EXPECT_EQ(testReserved(sensor_open_, &other, 0, rsp, kAreaSize), -1);
  EXPECT_EQ(sensor_opens_, 0);
  dbgMsg2FileClose();
  const std::string file = root_.Read("/data/remotebench.log");
  EXPECT_NE(file.find("D probe(): line while on\n"), std::string::npos);
  EXPECT_EQ(file.find("line while off"), std::string::npos);
}

}  // namespace
}  // namespace remotebench

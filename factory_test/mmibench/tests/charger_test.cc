// The charger item on a simulated 720x1280 screen with scripted power-supply attributes:
// the internal and external decisions, the operator's early answer, and charging switched
// back on however the item ends.
#include "factory_test/mmibench/charger.h"

#include <linux/input.h>

#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/devices_testing.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"
#include "factory_test/mmibench/tests/phone_fixture.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"
#include "testing/hang_guard.h"

namespace {

namespace apt = android_platform_testing;

// Runs test_charge_start() against scripted power-supply files and compares its return value with
// what the run leaves behind: the byte in phone_bin, the log, the last screen and the ordered
// writes to stop_charge, where "0" switches charging on and "1" off. The fixture supplies a
// healthy battery on USB power, and a test then overrides the attributes that decide its case.
// Recorded writes and log lines outlive a single run, so loops over cases clear what they check
// before starting the next one.
constexpr const char* kStop = "/sys/class/power_supply/battery/stop_charge";

bool Logged(const std::string& text) {
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

class ChargerTest : public mmibench_testing::PhoneTest {
 protected:
  // Leaves real_time_current unwritten: a number there leads to the internal measurement and the
  // text "ext charge ic" to the external one, so a test that measures has to supply it.
  void SetUp() override {
    apt::ResetAttributes();
    PhoneTest::SetUp();
    root_.Write(kStop, "");
    root_.Write("/sys/class/power_supply/battery/health", "Good\n");
    root_.Write("/sys/class/power_supply/battery/real_time_voltage", "3900\n");
    root_.Write("/sys/class/power_supply/battery/charger_voltage", "5000\n");
    root_.Write("/sys/class/power_supply/usb/online", "1\n");
    root_.Write("/sys/class/power_supply/ac/online", "0\n");
  }
  // Keeps the order of the writes, so a test can compare the whole on/off sequence and not just
  // the final state.
  std::vector<std::string> StopChargeWrites() {
    std::vector<std::string> texts;
    for (const auto& w : apt::AttributeWrites()) {
      if (w.path == kStop) texts.push_back(w.text);
    }
    return texts;
  }
  // Red pixels of the last screen shown.
  int RedPixels() {
    auto dumps = apt::ScreenDumps();
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // With no screen or an unreadable one the count is -1, which a caller must not take for a
    // screen without red.
    if (dumps.empty() || !apt::ReadPng(dumps.back(), &width, &height, &rgb)) return -1;
    int n = 0;
    // Three bytes make a pixel. The limits on green and blue keep white text, which is also high
    // in red, out of the count.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] > 200 && rgb[i + 1] < 80 && rgb[i + 2] < 80;
    return n;
  }
};

TEST_F(ChargerTest, InternalCurrentPassesFrom200mA) {
  struct Case {
    const char* current;
    uint8_t verdict;
  };
  for (const Case& c : {Case{"199\n", RL_FAIL}, Case{"200\n", RL_PASS}}) {
    SCOPED_TRACE(c.current);
    // Drops the writes of the 199 round; the 200 round must see exactly three of its own.
    apt::ResetAttributes();
    root_.Write("/sys/class/power_supply/battery/real_time_current", c.current);
    EXPECT_EQ(test_charge_start(), c.verdict);
    EXPECT_EQ(phone_bin[4 * kChargeCase + 3], c.verdict);
    // On for the measurement, off after it, and on again when the item ends.
    EXPECT_EQ(StopChargeWrites(), (std::vector<std::string>{"0", "1", "0"}));
  }
}

// Dropping ten samples at both ends leaves the thirty of 200, whose mean is 200. A plain mean
// would be (30 * 200 + 10 * 5000) / 50 = 1120, which also reaches the 200 limit, so the logged
// value and not the verdict proves the trimming.
TEST_F(ChargerTest, MeanDropsTheTenLowestAndHighestSamples) {
  // The first read is the text; then 50 samples: ten of 0, thirty of 200, ten of 5000.
  std::vector<std::string> values{"200"};
  for (int i = 0; i < 10; ++i) values.push_back("0");
  for (int i = 0; i < 30; ++i) values.push_back("200");
  for (int i = 0; i < 10; ++i) values.push_back("5000");
  apt::ScriptAttribute("/sys/class/power_supply/battery/real_time_current", values);
  EXPECT_EQ(test_charge_start(), RL_PASS);
  EXPECT_TRUE(Logged("mmitest current after=200, charge current=200"));
}

TEST_F(ChargerTest, FullBatteryShowsWhenTheInternalCurrentFails) {
  root_.Write("/sys/class/power_supply/battery/real_time_current", "100\n");
  root_.Write("/sys/class/power_supply/battery/real_time_voltage", "4140\n");
  EXPECT_EQ(test_charge_start(), RL_FAIL);
  // Has to be counted before the second run, because RedPixels() looks at the last screen alone.
  int red_not_full = RedPixels();
  root_.Write("/sys/class/power_supply/battery/real_time_voltage", "4150\n");
  EXPECT_EQ(test_charge_start(), RL_FAIL);
  int red_full = RedPixels();
  // Also rejects the -1 of a missing screen, which would make the comparison below meaningless.
  ASSERT_GT(red_not_full, 0);
  EXPECT_GT(red_full, red_not_full + 500);  // "Battery is Full!" in red above "Test Fail!"
}

TEST_F(ChargerTest, ExternalChargerCurrents) {
  struct Case {
    std::vector<std::string> gauge;
    uint8_t verdict;
    std::vector<std::string> stops;
    const char* log;
  };
  // The differences are I1 - I2 and I3 - I2. For -41, -500, -100 they are -41 + 500 = 459 and -100
  // + 500 = 400. The five writes are on for I1, off for I2, on for I3, off after it and on at the
  // end; a pass at I1 leaves out the middle pair.
  const Case cases[] = {
      {{"-41", "-500", "-100"}, RL_PASS, {"0", "1", "0", "1", "0"}, "cur_diff1=459,cur_diff2=400"},  // both rises above 300
      {{"-41", "-100", "-60"}, RL_FAIL, {"0", "1", "0", "1", "0"}, "cur_diff1=59,cur_diff2=40"},
      {{"-41", "-500", "-39"}, RL_PASS, {"0", "1", "0", "1", "0"}, "cur_diff1=459,cur_diff2=461"},  // I3 above -40
      {{"-40"}, RL_PASS, {"0", "1", "0"}, "Test"},                          // I1 at -40 passes at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gauge[0] + " " + c.gauge.back());
    apt::ResetAttributes();
    // Without this, a line logged by an earlier case could satisfy Logged() for a later one.
    platform_testing::ClearLogRecords();
    root_.Write("/sys/class/power_supply/battery/real_time_current", "ext charge ic\n");
    apt::ScriptAttribute("/sys/class/power_supply/kwelfgu/fgu_current", c.gauge);
    EXPECT_EQ(test_charge_start(), c.verdict);
    EXPECT_EQ(StopChargeWrites(), c.stops);
    // A run that ends at I1 has no differences to log, so its text is not looked up.
    if (c.stops.size() > 3) {
      EXPECT_TRUE(Logged(c.log));
    }
  }
}

TEST_F(ChargerTest, WithoutAChargerVolumeDownCannotPassAndTheOperatorFails) {
  root_.Write("/sys/class/power_supply/battery/health", "Unknown\n");
  root_.Write("/sys/class/power_supply/usb/online", "0\n");
  // test_charge_start() blocks this thread until it has an answer, so the keys must come from
  // another one. Waiting for the hidden pass button as well as the log line ensures that volume
  // down is tried while passing is barred.
  std::thread operator_answers([] {
    hang_guard::AwaitTrue([&] { return Logged("mmitest waite key") && hide_pass_button.load() != 0; },
                            R"(Logged("mmitest waite key") && hide_pass_button.load() != 0)");
    // The order matters: if volume down were accepted, the item would end with a pass before the
    // power key could fail it.
    for (int code : {KEY_VOLUMEDOWN, KEY_POWER}) {
      input_event e{};
      e.type = EV_KEY;
      e.code = static_cast<uint16_t>(code);
      e.value = 1;
      ui_process_event(-1, &e);
    }
  });
  EXPECT_EQ(test_charge_start(), RL_FAIL);
  operator_answers.join();
  EXPECT_EQ(phone_bin[4 * kChargeCase + 3], RL_FAIL);
  EXPECT_EQ(hide_pass_button.load(), 0);
  // The worker never switched charging; the item leaves it on.
  EXPECT_EQ(StopChargeWrites(), (std::vector<std::string>{"0"}));
}

TEST_F(ChargerTest, OperatorAnsweringDuringAMeasurementSwitchesChargingBackOn) {
  // The external measurement stops charging for I2; the operator fails the item meanwhile.
  root_.Write("/sys/class/power_supply/battery/real_time_current", "ext charge ic\n");
  // These readings fail by themselves too, so the expected verdict does not depend on whether the
  // operator or the measurement finishes first.
  apt::ScriptAttribute("/sys/class/power_supply/kwelfgu/fgu_current", {"-41", "-100", "-60"});
  std::thread operator_answers([this] {
    hang_guard::AwaitTrue(
        [&] {
          auto stops = StopChargeWrites();
          // The second write being "1" means charging is off at this moment, the state from which
          // the item has to recover.
          return stops.size() >= 2 && stops[1] == "1";
        },
        "the measurement's stop-charging write");
    ui_push_result(2);
  });
  EXPECT_EQ(test_charge_start(), RL_FAIL);
  operator_answers.join();
  auto stops = StopChargeWrites();
  ASSERT_FALSE(stops.empty());
  // How many writes come before the answer takes effect depends on timing, so just the last one is
  // fixed.
  EXPECT_EQ(stops.back(), "0");
}

}  // namespace

// The GPS item, its pretest and the open and close of the automatic runs, with a test
// hardware module installed as $FT_ROOT/hal/gps.so that reports scripted satellites from a
// thread made through the create-thread callback.
#include "factory_test/mmibench/gps.h"

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/phone_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {
namespace {

namespace apt = android_platform_testing;

class GpsTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    // 30 s are 0.6 s here: long beside the module's reports, a millisecond apart.
    android_platform::SetTimeScale(0.02);
    apt::ResetShell();
    apt::ResetAttributes();
    gps_forget_interface();
    std::filesystem::create_directories(root_.Host("/hal"));
    root_.Write("/sys/power/wake_lock", "");
    root_.Write("/sys/power/wake_unlock", "");
    std::filesystem::copy_file(FAKE_GPS_MODULE, root_.Host("/hal/gps.so"));
    root_.Write("/fake_gps/calls", "");
  }
  void TearDown() override {
    gpsClose();
    PhoneTest::TearDown();
  }
  void Module(const std::string& script) { root_.Write("/fake_gps/script", script); }
  std::string Calls() const { return root_.Read("/fake_gps/calls"); }
  // Waits for the module's first report since the last start.
  void AwaitReport() const {
    hang_guard::AwaitTrue([&] { return Calls().find("report ") != std::string::npos; },
                            R"(Calls().find("report ") != std::string::npos)");
  }
};

std::string Report(std::vector<int> densities) {
  std::string line = "status";
  for (int d : densities) line += " " + std::to_string(d);
  return line + "\n";
}

TEST_F(GpsTest, FourSatellitesWithOneAbove34DbHzPass) {
  struct Case {
    std::string script;
    int verdict;
  };
  std::vector<int> crowd(45, 20);
  crowd[40] = 50;  // the 41st is not kept
  const Case cases[] = {
      {Report({45, 45, 45}), RL_FAIL},
      {Report({35, 20, 20, 20}), RL_PASS},
      {Report({34, 34, 34, 34}), RL_FAIL},
            {Report({20, 20, 20, 20, 20}) + Report({20, 20, 36}), RL_FAIL},
      {Report({20, 20, 36}) + Report({36, 20, 20, 20}), RL_PASS},
      {Report(crowd), RL_FAIL},
      {"null_status\n" + Report({35, 35, 35, 35}), RL_PASS},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    platform_testing::ClearLogRecords();
    root_.Write("/fake_gps/calls", "");
    Module(c.script);
    EXPECT_EQ(test_gps_start(), c.verdict);
    EXPECT_EQ(Verdict(23), c.verdict);
    EXPECT_EQ(CountLogs("mmitest GPS Test PASS Catch the Star"), c.verdict == RL_PASS);
    EXPECT_EQ(CountLogs("mmitest GPS Test FAILED"), c.verdict == RL_FAIL);
    // A failing run showed "testing" until its 30 s ran out.
    if (c.verdict == RL_FAIL) {
      EXPECT_GE(CountLogs("GPS Testing ......"), 1);
    }
    // The module is loaded once and kept.
    std::string calls = Calls();
    EXPECT_EQ(calls.rfind(first ? "module_open gps\ninit " + std::to_string(sizeof(GpsCallbacks)) + "\nstart\n"
                                : "start\n",
                          0),
              0u)
        << calls;
    EXPECT_EQ(calls.substr(calls.size() - 5), "stop\n");
    // "Test Pass!" or "Test Fail!", then "GPS NUM: n", in white.
    EXPECT_EQ(RowColors(4, 2), "WW");
    first = false;
  }
}

TEST_F(GpsTest, ModuleFailuresReturnWithoutAVerdict) {
  struct Case {
    const char* script;
    const char* log;
  };
  const Case cases[] = {
      {"open fail\n", "get_gps_interface() failed"},
      {"interface none\n", "get_gps_interface() failed"},
      {"init 3\n", "sGpsIntrfc->init(&sGpsCallbacks) failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    platform_testing::ClearLogRecords();
    Module(c.script);
    EXPECT_EQ(test_gps_start(), -1);
    EXPECT_EQ(Verdict(23), 0);
    EXPECT_EQ(CountLogs(c.log), 1);
    EXPECT_EQ(CountLogs("gps open failed ret = -1"), 1);
  }
  // A failed start is only logged: nothing is reported, so the item fails.
  Module("start 2\n" + Report({35, 35, 35, 35}));
  EXPECT_EQ(test_gps_start(), RL_FAIL);
  EXPECT_EQ(CountLogs("sGpsIntrfc->start() failed,ret = 2"), 1);
}

TEST_F(GpsTest, OpenClearsOldFilesOnceAndCloseStops) {
  root_.Write("/data/gps_outdirfile.txt", "x");
  root_.Write("/data/gps/log/1.log", "x");
  root_.Write("/data/gps/log/2.log", "x");
  Module(Report({20}));
  EXPECT_EQ(gpsOpen(), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.Host("/data/gps_outdirfile.txt")));
  EXPECT_TRUE(std::filesystem::is_empty(root_.Host("/data/gps/log")));
  EXPECT_EQ(CountLogs("remove gps"), 0);
  EXPECT_EQ(CountLogs("fake_gps_reports called"), 1);
  // A second open while enabled only logs.
  EXPECT_EQ(gpsOpen(), 0);
  EXPECT_EQ(CountLogs("Gps is already enabled"), 1);
  AwaitReport();
  EXPECT_EQ(gpsClose(), 0);
  EXPECT_EQ(CountLogs("sGpsIntrfc->stop() ret=0"), 1);
  EXPECT_EQ(gps_satellite_count(), 0);
  EXPECT_EQ(Calls(), "module_open gps\ninit " + std::to_string(sizeof(GpsCallbacks)) +
                         "\nstart\nreport 1\nstop\n");
  // The wake lock was taken at the start and released at the stop.
  std::vector<std::string> locks;
  for (const auto& w : apt::AttributeWrites()) locks.push_back(w.path + " " + w.text);
  EXPECT_EQ(locks, (std::vector<std::string>{"/sys/power/wake_lock gps_native_test",
                                             "/sys/power/wake_unlock gps_native_test"}));
  // Nothing to remove the next time: both removals are only logged.
  EXPECT_EQ(gpsOpen(), 0);
  EXPECT_EQ(CountLogs("remove gps_outdirfile.txt fail!"), 1);
  EXPECT_EQ(CountLogs("remove gps log file fail!"), 1);
  EXPECT_EQ(apt::ShellCommands(), (std::vector<std::string>{"rm /data/gps/log/*", "rm /data/gps/log/*"}));
}

TEST_F(GpsTest, PretestCountsTheLatestReportSinceTheOpen) {
  Module(Report({20}));
  EXPECT_EQ(gpsOpen(), 0);
  AwaitReport();
  EXPECT_EQ(gpsClose(), 0);
  EXPECT_EQ(test_gps_pretest(), RL_PASS);  // closing keeps what the run heard
  EXPECT_EQ(Verdict(23), RL_PASS);
  EXPECT_EQ(CountLogs("pretest:sPreTest = 1"), 1);
  // A fresh open forgets it; a report with no satellite fails.
  root_.Write("/fake_gps/calls", "");
  Module(Report({}));
  EXPECT_EQ(gpsOpen(), 0);
  AwaitReport();
  EXPECT_EQ(test_gps_pretest(), RL_FAIL);
  EXPECT_EQ(Verdict(23), RL_FAIL);
  // Closing without a module to stop still reports success.
  gps_forget_interface();
  EXPECT_EQ(gpsClose(), 0);
  EXPECT_EQ(CountLogs("sGpsIntrfc->stop() ret=-1"), 1);
}

}  // namespace
}  // namespace mmibench_testing

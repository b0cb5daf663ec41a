// The Wi-Fi layer and test against a fake supplicant speaking the real control protocol
// through Debian's wpa_ctrl library, with a fake init and the shell seam.
#include "factory_test/mmibench/wifi_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/fake_init.h"
#include "android_platform/shell.h"
#include "base/testing/replace_file_sweep.h"
#include "cutils/properties.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/testing/fake_supplicant_process.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"

namespace {

namespace apt = android_platform_testing;

using mmibench_testing::FakeSupplicantProcess;
using mmibench_testing::ScanResultsText;

class WifiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearSystemProperties();
    platform_testing::ClearLogRecords();
    apt::ResetShell();
    // The supplicant's start and stop are polled 50 times, 100 ms apart (5 s on the phone),
    // while the fake init answers from a thread of its own after 300 ms. Time runs five
    // times faster: the polls still wait a whole second for an answer due after 60 ms, so a
    // loaded machine that is slow to run the init's thread does not fail the test.
    android_platform::SetTimeScale(0.2);
    memset(phone_bin, 0, sizeof(phone_bin));
    pcba_phone = 0;
    root_.Write("/vendor/etc/wifi/wpa_supplicant.conf", "ctrl_interface=wlan0\n");
    std::filesystem::create_directories(root_.Host("/data/system/wpa_supplicant"));
    std::filesystem::create_directories(root_.Host("/data/misc/wifi"));
    init_.SetDelay("wpa_supplicant", std::chrono::milliseconds(300));
    ui_set_layout(ui_compute_layout(720, 1280));
  }
  void TearDown() override {
    StopSupplicant();
    android_platform::SetTimeScale(0);
  }
  void StartSupplicant(const std::string& results, const char* fail = "") {
    supplicant_ = std::make_unique<FakeSupplicantProcess>(
        root_, FAKE_SUPPLICANT_SCRIPT, "/data/system/wpa_supplicant/sta", results, fail);
    // Until the fake is bound; one that died fails the test instead of hanging it.
    ASSERT_TRUE(supplicant_->started()) << "the fake supplicant ended";
  }
  void StopSupplicant() { supplicant_.reset(); }
  std::string Commands() { return supplicant_->Commands(); }

  factory_testing::FactoryRoot root_{true};
  apt::FakeInit init_;
  std::unique_ptr<FakeSupplicantProcess> supplicant_;
};

TEST_F(WifiTest, ControlPathFollowsTheSocketDirectory) {
  char path[4096];
  wifi_control_path(path, sizeof(path));
  EXPECT_EQ(std::string(path), root_.Host("/data/system/wpa_supplicant/sta"));
  property_set("wifi.interface", "wlan1");
  wifi_control_path(path, sizeof(path));
  EXPECT_EQ(std::string(path), root_.Host("/data/system/wpa_supplicant/wlan1"));
  std::filesystem::remove(root_.Host("/data/system/wpa_supplicant"));
  platform_testing::ClearSystemProperties();
  wifi_control_path(path, sizeof(path));
  EXPECT_STREQ(path, "@android:wpa_sta");
}

TEST_F(WifiTest, ConfigAndEntropyFilesAreCreatedOnce) {
  EXPECT_EQ(ensure_config_file_exists("/data/misc/wifi/wpa_supplicant.conf"), 0);
  EXPECT_EQ(root_.Read("/data/misc/wifi/wpa_supplicant.conf"), "ctrl_interface=wlan0\n");
  EXPECT_EQ(ensure_entropy_file_exists(), 0);
  EXPECT_EQ(root_.Read("/data/misc/wifi/entropy.bin").size(), 21u);
  struct stat st;
  ASSERT_EQ(stat(root_.Host("/data/misc/wifi/entropy.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  auto commands = apt::ShellCommands();
  EXPECT_EQ(commands.back(), "chown 1000:1010 /data/misc/wifi/entropy.bin");
  EXPECT_EQ(ensure_entropy_file_exists(), 0);
  EXPECT_EQ(apt::ShellCommands().size(), commands.size());  // usable: nothing done
  std::filesystem::remove(root_.Host("/vendor/etc/wifi/wpa_supplicant.conf"));
  EXPECT_EQ(ensure_config_file_exists("/data/misc/wifi/other.conf"), -1);
}

// Every call of the two files' creation fails in turn: a file is there whole or not at all
// (a torn one would count as existing and never be made again), and the next start makes it.
TEST_F(WifiTest, EveryFailedCallOfTheFilesCreationLeavesNoTornFile) {
  std::string template_text;
  for (int i = 0; i < 300; ++i) template_text += "network={ssid=\"line" + std::to_string(i) + "\"}\n";
  root_.Write("/vendor/etc/wifi/wpa_supplicant.conf", template_text);  // several copy blocks
  const struct {
    const char* name;
    const char* path;
    int (*ensure)();
  } files[] = {
      {"configuration", "/data/misc/wifi/wpa_supplicant.conf",
       [] { return ensure_config_file_exists("/data/misc/wifi/wpa_supplicant.conf"); }},
      {"entropy", "/data/misc/wifi/entropy.bin", [] { return ensure_entropy_file_exists(); }},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::filesystem::remove(root_.Host(f.path));
    ASSERT_EQ(f.ensure(), 0);
    const std::string whole = root_.Read(f.path);
    ASSERT_FALSE(whole.empty());
    replace_file_testing::Sweep(
        {[&] { std::filesystem::remove(root_.Host(f.path)); }, [&] { return f.ensure() == 0; },
         [&](const std::string& where, bool ok) {
           const bool exists = std::filesystem::exists(root_.Host(f.path));
           EXPECT_TRUE(!exists || root_.Read(f.path) == whole) << where << ": a torn file is left";
           if (ok) {
             EXPECT_TRUE(exists) << where << ": answered success without the file";
           }
           EXPECT_EQ(f.ensure(), 0) << where;
           EXPECT_TRUE(root_.Read(f.path) == whole) << where;
         }},
        root_.Host("/data/misc/wifi"));
  }
}

TEST_F(WifiTest, ThirtyLinesKeepFifteenAndTheScreenShowsFive) {
  StartSupplicant(ScanResultsText(30));
  EXPECT_EQ(test_wifi_start(), RL_PASS);
  EXPECT_EQ(wifi_scan_lines().counted, 31);
  EXPECT_EQ(wifi_scan_lines().kept, 15);
  EXPECT_EQ(wifi_ap_count(), 15);
  EXPECT_STREQ(wifi_access_points()[2].bssid, "02:00:00:00:00:02");
  EXPECT_EQ(wifi_access_points()[2].frequency, 2414);
  EXPECT_EQ(wifi_access_points()[2].signal, -42);
  EXPECT_STREQ(wifi_access_points()[2].ssid, "net-2");
  EXPECT_EQ(phone_bin[4 * 22 + 3], RL_PASS);
  EXPECT_EQ(test_wifi_pretest(), RL_PASS);
  int shown = 0;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    shown += r.text.rfind("wifi_show_result: str=", 0) == 0;
  }
  EXPECT_EQ(shown, 5);
  std::string commands = Commands();
  EXPECT_NE(commands.find("IFNAME=wlan0 REMOVE_NETWORK all\nIFNAME=wlan0 SCAN\nIFNAME=wlan0 SCAN_RESULTS\n"),
            std::string::npos);
  auto shell = apt::ShellCommands();
  EXPECT_EQ(shell.front(), "insmod /lib/modules/kwelwl_ng.ko");
  EXPECT_EQ(shell.back(), "rmmod /lib/modules/kwelwl_ng.ko");
  EXPECT_EQ(init_.Requests(), (std::vector<std::string>{"start wpa_supplicant", "stop wpa_supplicant"}));
}

TEST_F(WifiTest, HeaderOnlyFails) {
  StartSupplicant(ScanResultsText(0));
  EXPECT_EQ(test_wifi_start(), RL_FAIL);
  EXPECT_EQ(wifi_ap_count(), 0);
  EXPECT_EQ(phone_bin[4 * 22 + 3], RL_FAIL);
  EXPECT_EQ(test_wifi_pretest(), RL_FAIL);
}

TEST_F(WifiTest, ModuleLoadFailureFailsWithoutStartingTheSupplicant) {
  apt::SetShellStatus("insmod", 1);
  EXPECT_EQ(test_wifi_start(), RL_FAIL);
  EXPECT_TRUE(init_.Requests().empty() || init_.Requests().back() == "stop wpa_supplicant");
}

TEST_F(WifiTest, FailReplyAndMissingConnection) {
  char reply[64];
  size_t len = sizeof(reply);
  EXPECT_EQ(wifi_command("PING", reply, &len), -1);  // no connection
  StartSupplicant(ScanResultsText(1), "IFNAME=wlan0 SCAN");
  ASSERT_EQ(wifi_start_supplicant(0), 0);
  ASSERT_EQ(wifi_connect_to_supplicant(), 0);
  len = sizeof(reply);
  EXPECT_EQ(wifi_command("PING", reply, &len), 0);
  EXPECT_STREQ(reply, "PONG\n");
  len = sizeof(reply);
  EXPECT_EQ(wifi_command("IFNAME=wlan0 SCAN", reply, &len), -1);
  len = 3;  // a reply longer than the buffer stays terminated inside it
  EXPECT_EQ(wifi_command("PING", reply, &len), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_STREQ(reply, "PO");
  wifi_close_sockets();
  EXPECT_EQ(wifi_stop_supplicant(0), 0);
}

TEST_F(WifiTest, SupplicantThatStopsFailsToStart) {
  init_.FailStart("wpa_supplicant");
  EXPECT_EQ(wifi_start_supplicant(0), -1);
}

TEST_F(WifiTest, PretestFailsInAFreshRun) {
  // CTest runs each case in a process of its own, where no Wi-Fi test has completed.
  if (wifi_ap_count() != 0) GTEST_SKIP() << "a Wi-Fi test ran earlier in this process";
  EXPECT_EQ(test_wifi_pretest(), RL_FAIL);
  EXPECT_EQ(phone_bin[4 * 22 + 3], RL_FAIL);
}

TEST_F(WifiTest, FakeSupplicantSpeaksTheProtocolThatWpaCliChecks) {
  ASSERT_EQ(access("/usr/sbin/wpa_cli", X_OK), 0)
      << "wpa_cli (Debian package wpasupplicant) is not installed; scripts/install-deps installs it";
  StartSupplicant(ScanResultsText(2));
  std::string command = "/usr/sbin/wpa_cli -p " + root_.Host("/data/system/wpa_supplicant") +
                        " -i sta ping > " + root_.path() + "/cli.txt 2>&1";
  EXPECT_EQ(system(command.c_str()), 0);
  EXPECT_NE(root_.Read("/cli.txt").find("PONG"), std::string::npos);
}

TEST(ScanLineTest, FieldsAreBounded) {
  std::string line = std::string(40, 'b') + "\t5180\t-50\t[WPA2]\t" + std::string(80, 's');
  AccessPoint ap = parse_scan_line(line.c_str());
  EXPECT_EQ(std::string(ap.bssid), std::string(31, 'b'));
  EXPECT_EQ(std::string(ap.ssid), std::string(63, 's'));
  EXPECT_EQ(ap.frequency, 5180);
  EXPECT_EQ(ap.signal, -50);
  AccessPoint partial = parse_scan_line("only-bssid");
  EXPECT_STREQ(partial.bssid, "only-bssid");
  EXPECT_STREQ(partial.ssid, "");
}

}  // namespace

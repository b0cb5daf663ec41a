#include "factory_test/mmibench/startup.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "android/log_testing.h"
#include "android_platform/shell.h"
#include "cutils/properties.h"
#include "cutils/sockets.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"

namespace {

bool Logged(const std::string& text) {
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    if (r.text == text) return true;
  }
  return false;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearSystemProperties();
    platform_testing::ClearLogRecords();
    android_platform_testing::ResetShell();
    clear_factory_config();
  }
  static std::string CaseLines(int count) {
    std::string text = "# case\tsupported\ttitle\n";
    for (int i = 0; i < count; ++i) text += std::to_string(i) + "\t1\tcase " + std::to_string(i) + "\n";
    return text;
  }
  factory_testing::FactoryRoot root_{false};
};

TEST_F(StartupTest, SixtyFourCaseLinesAreAllStored) {
  root_.Write("/vendor/etc/PCBA.conf", CaseLines(64));
  EXPECT_EQ(parse_config(), 0);
  EXPECT_EQ(test_case_support(63), 1);
  EXPECT_FALSE(Logged("parse_config: mmitest parse slog.conf failed\n"));
}

TEST_F(StartupTest, SixtyThreeCaseLinesLeaveCase63Unsupported) {
  root_.Write("/vendor/etc/PCBA.conf", CaseLines(63));
  EXPECT_EQ(parse_config(), 0);
  EXPECT_EQ(test_case_support(62), 1);
  EXPECT_EQ(test_case_support(63), 0);
  EXPECT_TRUE(Logged("parse_config: mmitest parse slog.conf failed\n"));
}

TEST_F(StartupTest, MoreThan64CaseLinesAreIgnoredBeyondTheTable) {
  root_.Write("/vendor/etc/PCBA.conf", CaseLines(70));
  EXPECT_EQ(parse_config(), 0);
  EXPECT_EQ(factory_config().case_support[63].id, 63);
}

TEST_F(StartupTest, CaseLineWithoutSecondTabStopsTheParse) {
  root_.Write("/vendor/etc/PCBA.conf", "0\t1\tLcd\n1\t1\tTP\n2\t1\tMulti\n3\t1\n4\t1\tVib\n");
  EXPECT_EQ(parse_config(), -1);
  EXPECT_EQ(test_case_support(2), 1);
  EXPECT_EQ(test_case_support(3), 0);
  EXPECT_EQ(test_case_support(4), 0);
}

TEST_F(StartupTest, KeysSensorsAndOtherLines) {
  // A name without a newline can only stand on the last line.
  root_.Write("/vendor/etc/PCBA.conf",
              "key\tPower\t116\nkey\tHome\t102\nkey\tFancy\t200\n"
              "sensor\tAcc\tsim-accel\nsensor\tWeird\tx\nhello\nsensor\tLux\tno-newline");
  EXPECT_EQ(parse_config(), 0);
  const FactoryConfig& c = factory_config();
  ASSERT_EQ(c.key_count, 2);  // Home is dropped with "qemu.hw.mainkeys" unset
  EXPECT_EQ(c.key_info[0].key, 116);
  EXPECT_STREQ(c.key_info[0].display, "Power Key");
  EXPECT_STREQ(c.key_info[1].name, "Fancy");
  EXPECT_STREQ(c.key_info[1].display, "");
  EXPECT_TRUE(Logged("parse_key_entries: invalid key\n"));
  EXPECT_STREQ(c.sensor_name[1], "sim-accel");
  EXPECT_STREQ(c.sensor_name[3], "");
  EXPECT_TRUE(Logged("parse_config: can't check line = hello\n\n"));  // the line keeps its newline

  clear_factory_config();
  property_set("qemu.hw.mainkeys", "1");
  root_.Write("/vendor/etc/PCBA.conf", "key\tHome\t102\n");
  EXPECT_EQ(parse_config(), 0);
  ASSERT_EQ(factory_config().key_count, 1);
  EXPECT_STREQ(factory_config().key_info[0].display, "Homepage Key");
}

TEST_F(StartupTest, KeyTableHolds128Entries) {
  std::string text;
  for (int i = 0; i < 140; ++i) text += "key\tPower\t" + std::to_string(i) + "\n";
  root_.Write("/vendor/etc/PCBA.conf", text);
  EXPECT_EQ(parse_config(), 0);
  EXPECT_EQ(factory_config().key_count, 128);
}

TEST_F(StartupTest, MissingFileAndRejectedLines) {
  EXPECT_EQ(parse_config(), -1);
  root_.Write("/vendor/etc/PCBA.conf", "key Power 116\n");
  EXPECT_EQ(parse_config(), -1);
  root_.Write("/vendor/etc/PCBA.conf", "sensor\tAcc\n");
  EXPECT_EQ(parse_config(), -1);
}

TEST_F(StartupTest, FieldHelpers) {
  int value = -1;
  EXPECT_EQ(parse_string("12345678901\tx", '\t', &value), 11);
  EXPECT_EQ(value, 123456789);  // the field is taken up to 9 characters
  EXPECT_EQ(parse_string("abc", '\t', &value), 0);
  EXPECT_EQ(parse_string_ptr("a\t\t\tb", '\t'), std::string("b"));
  EXPECT_EQ(parse_string_ptr("ab", '\t'), nullptr);
  char out[64] = "keep";
  parse_string_get("no delimiter", '\t', out);
  EXPECT_STREQ(out, "keep");
  parse_string_get((std::string(100, 'n') + "\t").c_str(), '\t', out);
  EXPECT_EQ(std::string(out), std::string(63, 'n'));
  EXPECT_EQ(get_sensor_Num("Temperature"), 10);
  EXPECT_EQ(get_sensor_Num("temperature"), -1);
  EXPECT_EQ(get_key_Num("Back"), 6);
  EXPECT_EQ(get_key_Num("Volume"), -1);
  int id = 0, flag = 0;
  EXPECT_EQ(parse_case_entries("7\t0\tKey", &id, &flag), 0);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(parse_case_entries("7\t0", &id, &flag), -1);
}

TEST_F(StartupTest, TouchPanelNameFromTheFirstMultiTouchDevice) {
  root_.AddInputDevice(0, "sim-keys", "key 116\n");
  root_.AddInputDevice(1, "sim-pen", "abs 53 0 720\n");  // no ABS_MT_POSITION_Y
  EXPECT_EQ(get_tp_dev_name(), -1);  // event2 is missing: the walk stops there
  root_.AddInputDevice(2, "sim-touch", "abs 47 0 9\nabs 53 0 720\nabs 54 0 1280\nabs 57 0 65535\n");
  EXPECT_EQ(get_tp_dev_name(), 1);
  EXPECT_STREQ(factory_config().sensor_name[0], "sim-touch");
}

TEST_F(StartupTest, CmdlineModemValue) {
  EXPECT_EQ(cmdline_modem_value("console=ttyS1 modem=shutdown"), "shutdown");
  EXPECT_EQ(cmdline_modem_value("modem=shutdown\n"), "shutdown");
  EXPECT_EQ(cmdline_modem_value("a modem=normal b"), "normal");
  EXPECT_EQ(cmdline_modem_value("nomodem"), "");
  root_.Write("/proc/cmdline", "console=ttyS1 modem=normal\n");
  EXPECT_EQ(factrory_parse_cmdline(), "normal");
  root_.Write("/proc/cmdline", std::string(5000, 'x') + " modem=shutdown");
  EXPECT_EQ(factrory_parse_cmdline(), "");  // beyond the 4095 bytes read
}

TEST_F(StartupTest, WaitsForModemAliveEvenWhenSplitAcrossReads) {
  setenv("FT_SOCKET_PREFIX", ("startup_test_" + std::to_string(getpid()) + "_").c_str(), 1);
  root_.Write("/proc/cmdline", "modem=shutdown");
  int server = socket_local_server("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  ASSERT_GE(server, 0);
  std::thread modem([server] {
    int first = accept(server, nullptr, nullptr);
    ASSERT_GE(first, 0);
    close(first);  // end of stream: the waiter connects again
    int second = accept(server, nullptr, nullptr);
    ASSERT_GE(second, 0);
    ASSERT_EQ(write(second, "booting... Modem", 16), 16);
    ASSERT_EQ(write(second, " Alive\n", 7), 7);
    char byte;
    (void)read(second, &byte, 1);  // until the waiter closes
    close(second);
  });
  EXPECT_EQ(factrory_parse_cmdline(), "shutdown");
  modem.join();
  close(server);
  unsetenv("FT_SOCKET_PREFIX");
}

TEST_F(StartupTest, LogCaptureRotatesFilesAndStartsLogcat) {
  root_.Write("/data/vorlit/mmibench_log/mmibench.log", "old run");
  test_printlog_thread();
  EXPECT_EQ(root_.Read("/data/vorlit/mmibench_log/last_mmibench.log"), "old run");
  EXPECT_EQ(root_.Read("/data/vorlit/mmibench_log/mmibench.log"), "");
  auto commands = android_platform_testing::ShellCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], "logcat -v threadtime -f /data/vorlit/mmibench_log/mmibench.log");
  EXPECT_EQ(commands[1], "sync");

  property_set("ro.crypto.state", "encrypted");
  android_platform_testing::ResetShell();
  android_platform_testing::SetShellStatus("logcat", 1);
  root_.Write("/cache/.keep", "");
  test_printlog_thread();
  EXPECT_EQ(android_platform_testing::ShellCommands().size(), 1u);  // no sync after a failure
  EXPECT_EQ(root_.Read("/cache/mmibench_log/mmibench.log"), "");
}

#if defined(__SANITIZE_ADDRESS__)
#define MMIBENCH_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MMIBENCH_UNDER_ASAN 1
#endif
#endif

// A feedback port reader that cannot be started is logged and start-up goes on. The child
// process asks for thread stacks larger than any cached one and caps its address space just
// above what it uses, so no thread stack fits.
TEST_F(StartupTest, ReaderThreadThatCannotStartIsLoggedAndStartUpGoesOn) {
#ifdef MMIBENCH_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's allocator needs address space of its own";
#else
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pthread_attr_t huge_stacks;
    pthread_attr_init(&huge_stacks);
    // 4 GiB, or half the address space where size_t has 32 bits: far above the cap below.
    const size_t huge_stack = static_cast<size_t>(
        std::min<uint64_t>(uint64_t{1} << 32, std::numeric_limits<size_t>::max() / 2 + 1));
    pthread_attr_setstacksize(&huge_stacks, huge_stack);
    if (pthread_setattr_default_np(&huge_stacks) != 0) _exit(6);
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(4);
    fclose(statm);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (2 << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(5);
    try {
      test_tel_init();
    } catch (...) {
      _exit(7);  // escaping the start-up would end the program
    }
    bool logged = false;
    for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
      logged = logged || r.text.find("test_tel_init: mmitest read /dev/stty_w0 thread start failed.[") == 0;
    }
    _exit(logged ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "7: the thread error escaped; 3: nothing was logged";
#endif
}

TEST_F(StartupTest, FeedbackPortsFollowTheModemProperty) {
  std::string a, b;
  feedback_port_paths(&a, &b);
  EXPECT_EQ(a, "/dev/stty_w0");
  EXPECT_EQ(b, "/dev/stty_w3");
  property_set("persist.modem.l.enable", "1");
  feedback_port_paths(&a, &b);
  EXPECT_EQ(a, "/dev/stty_lte0");
  EXPECT_EQ(b, "/dev/stty_lte3");
  property_set("persist.modem.l.enable", "0");
  feedback_port_paths(&a, &b);
  EXPECT_EQ(a, "/dev/stty_w0");
}

}  // namespace

#undef MMIBENCH_UNDER_ASAN

// MAC addresses from the factory and working copies in a private phone file system.
#include "factory_test/mmibench/mac_address.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "base/testing/replace_file_sweep.h"
#include "factory_test/common/testing/factory_root.h"
#include "gtest/gtest.h"

namespace {

namespace apt = android_platform_testing;

using Mac = std::vector<int>;

Mac Bytes(const uint8_t mac[6]) { return Mac(mac, mac + 6); }

class MacAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apt::ResetShell();
    platform_testing::ClearLogRecords();
    android_platform::SetFakeWallClock([] { return int64_t{4000000000} + 1234567; });
    std::filesystem::create_directories(root_.Host("/data/misc"));  // as on the phone
  }
  void TearDown() override { android_platform::SetFakeWallClock(nullptr); }
  factory_testing::FactoryRoot root_{false};
};

TEST_F(MacAddressTest, NoFilesGiveARandomAddressWithThePrefix) {
  uint8_t mac[6] = {};
  generate_bt_mac(mac);
  // The seed wraps at 32 bits; bytes 3 to 5 are the fourth to sixth values drawn.
  uint32_t seed = static_cast<uint32_t>(int64_t{4000000000} + 1234567);
  EXPECT_EQ(get_seed(), seed);
  srand(seed);
  int values[6];
  for (int& v : values) v = rand() & 0xff;
  EXPECT_EQ(Bytes(mac), (Mac{0x02, 0x4d, 0x42, values[3], values[4], values[5]}));
  std::string text = root_.Read(kBtMacWorking);
  ASSERT_EQ(text.size(), 17u);  // no line end
  char expected[18];
  snprintf(expected, sizeof(expected), "02:4d:42:%02x:%02x:%02x", values[3], values[4], values[5]);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(apt::ShellCommands(), (std::vector<std::string>{"chmod 666 /data/misc/bluedroid/btmac.txt"}));

  uint8_t wifi[6] = {};
  generate_wifi_mac(wifi);
  EXPECT_EQ(Bytes(wifi), Bytes(mac));  // same seed from the fixed clock
  EXPECT_EQ(root_.Read(kWifiMacWorking), expected);
}

TEST_F(MacAddressTest, WhichCopyWins) {
  struct Case {
    const char* name;
    const char* bt_factory;
    const char* bt_working;
    const char* wifi_factory;
    const char* wifi_working;
    Mac bt;
    Mac wifi;
    const char* bt_working_after;
    const char* wifi_working_after;
  };
  const Case cases[] = {
      {"working wins for bt, factory for wifi", "11:22:33:44:55:66", "aa:bb:cc:dd:ee:ff",
       "10:20:30:40:50:60", "0a:0b:0c:0d:0e:0f", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
       {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, "aa:bb:cc:dd:ee:ff", "10:20:30:40:50:60"},
      {"a bad working bt file is zeroed, so the factory copy is tried and copied", "11:22:33:44:55:66",
       "garbage", nullptr, "0a:0b:0c:0d:0e:0f", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
       {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}, "11:22:33:44:55:66", "0a:0b:0c:0d:0e:0f"},
      {"a zero factory wifi address counts as none", nullptr, "aa:bb:cc:dd:ee:ff", "00:00:00:00:00:00",
       "0a:0b:0c:0d:0e:0f", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
       "aa:bb:cc:dd:ee:ff", "0a:0b:0c:0d:0e:0f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.Host("/data/misc/bluedroid"));
    std::filesystem::remove_all(root_.Host("/data/misc/wifi"));
    std::filesystem::remove_all(root_.Host("/productinfo"));
    const factory_testing::FactoryRoot& root = root_;
    if (c.bt_factory) root.Write(kBtMacFactory, c.bt_factory);
    if (c.bt_working) root.Write(kBtMacWorking, c.bt_working);
    if (c.wifi_factory) root.Write(kWifiMacFactory, c.wifi_factory);
    if (c.wifi_working) root.Write(kWifiMacWorking, c.wifi_working);
    uint8_t mac[6] = {};
    generate_bt_mac(mac);
    EXPECT_EQ(Bytes(mac), c.bt);
    generate_wifi_mac(mac);
    EXPECT_EQ(Bytes(mac), c.wifi);
    EXPECT_EQ(root.Read(kBtMacWorking), c.bt_working_after);
    EXPECT_EQ(root.Read(kWifiMacWorking), c.wifi_working_after);
  }
}

TEST_F(MacAddressTest, ReadingSetsZeroesOrKeeps) {
  uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  read_mac_from_file("/productinfo/none.txt", mac);  // cannot be opened: unchanged
  EXPECT_EQ(Bytes(mac), (Mac{1, 2, 3, 4, 5, 6}));
  root_.Write("/productinfo/five.txt", "11:22:33:44:55");
  read_mac_from_file("/productinfo/five.txt", mac);
  EXPECT_EQ(Bytes(mac), (Mac{0, 0, 0, 0, 0, 0}));
  root_.Write("/productinfo/upper.txt", "AB:CD:EF:01:02:03\n");
  read_mac_from_file("/productinfo/upper.txt", mac);
  EXPECT_EQ(Bytes(mac), (Mac{0xab, 0xcd, 0xef, 1, 2, 3}));
}

TEST_F(MacAddressTest, ForceReplaceCopiesTheFirstLineAndMakesTheDirectory) {
  root_.Write(kWifiMacFactory, "10:20:30:40:50:60\nsecond line\n");
  force_replace_file(kWifiMacWorking, kWifiMacFactory);
  EXPECT_EQ(root_.Read(kWifiMacWorking), "10:20:30:40:50:60\n");
  EXPECT_EQ(apt::ShellCommands(), (std::vector<std::string>{"chmod 666 /data/misc/wifi/wifimac.txt"}));
  force_replace_file(kBtMacWorking, "/productinfo/missing.txt");  // nothing happens
  EXPECT_EQ(root_.Read(kBtMacWorking), "");
}

TEST_F(MacAddressTest, MissingDirectoryThatCannotBeMadeWritesNothing) {
  std::filesystem::remove_all(root_.Host("/data/misc"));
  root_.Write("/data/misc", "a file where the directory should be");
  uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};
  write_mac_to_file(kBtMacWorking, mac);
  bool logged = false;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    logged |= r.text.find(": mkdir /data/misc/bluedroid/ failed.\n") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(apt::ShellCommands().empty());
}

}  // namespace

namespace {

// The working copy is replaced whole: a write that fails anywhere (here every call of it in
// turn, and a full disk) leaves the address the phone's paired devices know, never a cut
// file that reads as no address.
class MacFileWriteTest : public MacAddressTest {
 protected:
  static constexpr uint8_t kOld[6] = {0x02, 0x4d, 0x42, 0x01, 0x02, 0x03};
  static constexpr uint8_t kNew[6] = {0x02, 0x4d, 0x42, 0xaa, 0xbb, 0xcc};
  const std::string old_text_ = mac_to_text(kOld);
  const std::string new_text_ = mac_to_text(kNew);

  struct Writer {
    const char* name;
    const char* working;
    std::function<void(MacFileWriteTest*)> write;
  };
  std::vector<Writer> Writers() {
    return {
        {"write_mac_to_file", kBtMacWorking, [](MacFileWriteTest*) { write_mac_to_file(kBtMacWorking, kNew); }},
        {"force_replace_file", kWifiMacWorking,
         [](MacFileWriteTest* t) {
           t->root_.Write(kWifiMacFactory, t->new_text_);
           force_replace_file(kWifiMacWorking, kWifiMacFactory);
         }},
    };
  }
  // What a fresh start reads from the working copy.
  std::string Stored(const char* working) {
    uint8_t mac[6] = {};
    read_mac_from_file(working, mac);
    return mac_to_text(mac);
  }
};

TEST_F(MacFileWriteTest, EveryFailedCallKeepsTheOldAddress) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string dir = root_.Host(w.working).substr(0, root_.Host(w.working).rfind('/'));
    replace_file_testing::Sweep(
        {[&] {
           root_.Write(w.working, old_text_);
           platform_testing::ClearLogRecords();
         },
         [&] {
           w.write(this);
           return platform_testing::LoggedText("FACTORY").find("fail") == std::string::npos;
         },
         [&](const std::string& where, bool ok) {
           const std::string stored = Stored(w.working);
           EXPECT_TRUE(stored == old_text_ || stored == new_text_) << where << ": " << stored;
           if (ok) {
             EXPECT_EQ(stored, new_text_) << where << ": no failure logged, the new address is not stored";
           }
           EXPECT_EQ(root_.Read(w.working), stored) << where;
         }},
        dir);
  }
}

// A full disk (the process's file size limit below one address) makes every write of the
// new content fail: the old working copy stays whole and the failure is logged.
TEST_F(MacFileWriteTest, AFullDiskKeepsTheOldAddress) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    root_.Write(w.working, old_text_);
    if (std::string(w.name) == "force_replace_file") root_.Write(kWifiMacFactory, new_text_);
    platform_testing::ClearLogRecords();
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    if (std::string(w.name) == "force_replace_file") {
      force_replace_file(kWifiMacWorking, kWifiMacFactory);
    } else {
      write_mac_to_file(kBtMacWorking, kNew);
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(root_.Read(w.working), old_text_);
    EXPECT_NE(platform_testing::LoggedText("FACTORY").find("fail"), std::string::npos);
  }
}

}  // namespace

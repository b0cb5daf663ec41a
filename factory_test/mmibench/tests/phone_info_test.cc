// The version and phone information screens: phase-check records of both layouts, serial
// numbers, the unique ID, the entry list and its paging.
#include "factory_test/mmibench/phone_info.h"

#include <linux/input.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/mac_address.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "sys/system_properties.h"
#include "sys/system_properties_testing.h"
#include "testing/hang_guard.h"

namespace {

// Stores the value low byte first, so a count of 3 becomes the bytes 03 00 00 00. The indexing
// never grows the string, so all four bytes must already lie inside the record.
void Put32(std::string* r, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*r)[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string* r, size_t at, uint16_t v) {
  (*r)[at] = static_cast<char>(v);
  (*r)[at + 1] = static_cast<char>(v >> 8);
}
// Overwrites as many bytes as the text has and writes no terminator; the zero bytes already in the
// record end a shorter text. A text longer than its field spills into the next one.
void PutText(std::string* r, size_t at, const std::string& text) { r->replace(at, text.size(), text); }

// A 256-byte record with `count` stations named ST0, ST1, ...
std::string Record256(uint32_t magic, int count, uint16_t sign, uint16_t item) {
  std::string r(256, '\0');
  Put32(&r, 0, magic);
  PutText(&r, 4, "SN0123456789");
  PutText(&r, 28, "SN2-ABCDEFGHIJKLMNOPQRSTU");  // 25 characters: cut at the field's 24
  // Must come after the second serial number: its 25 characters from offset 28 reach byte 52, the
  // low byte of the count, and this write replaces the stray letter.
  Put32(&r, 52, static_cast<uint32_t>(count));
  // All 19 names are written whatever the count says. The last slot covers bytes 236 to 245; a
  // twentieth would run to 255, over the two bit masks at 252 and 254.
  for (int i = 0; i < 19; ++i) PutText(&r, 56 + 10 * i, "ST" + std::to_string(i));
  // Bit i of each mask belongs to station i. A set bit in the first mask means not tested, a set
  // bit in the second means failed, and both clear means passed.
  Put16(&r, 252, sign);
  Put16(&r, 254, item);
  return r;
}

std::string Record492(int count, uint32_t sign, uint32_t item) {
  std::string r(492, '\0');
  Put32(&r, 0, kPhaseMagic492);
  PutText(&r, 4, std::string(64, 'A'));  // fills its field with no terminator
  // Starts directly behind the 64 letters of the first serial number, so a reader that ignored the
  // field length would return them with "B2" attached.
  PutText(&r, 68, "B2");
  Put32(&r, 132, static_cast<uint32_t>(count));
  // The last name slot starts at 136 + 15 * 22 = 466 and ends before 481, short of the mask at
  // 484.
  for (int i = 0; i < 23; ++i) PutText(&r, 136 + 15 * i, "STATION-" + std::to_string(i));
  Put32(&r, 484, sign);
  Put32(&r, 488, item);
  return r;
}

// Searches everything logged since SetUp cleared the records, so a match says nothing about order
// or how often the text appeared.
bool Logged(const std::string& text) {
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Counts the button waits announced since SetUp. Answer uses the number to tell which wait the
// screen has reached, so the text must match the logged spelling exactly.
int WaitLogs() {
  int n = 0;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    n += r.text.find("mmitest waite key") != std::string::npos;
  }
  return n;
}

class PhoneInfoTest : public ::testing::Test {
 protected:
  // Log records, system properties and modem state are shared by the whole process, so they are
  // reset here to keep one test's values out of the next.
  void SetUp() override {
    platform_testing::ClearLogRecords();
    platform_testing::ClearSystemProperties();
    reset_modem_state();
    ui_set_layout(ui_compute_layout(720, 1280));
    std::filesystem::create_directories(root_.Host("/data/misc"));
    __system_property_set("ro.product.partitionpath", "/dev/block/by-name/");
  }
  void WriteRecord(const std::string& record) { root_.Write("/dev/block/by-name/miscdata", record); }
  // Joins colour and text so that one comparison checks both, as in "4 ST0 PASS\n". The entries
  // come from the record that checkPhaseValue() loaded, so call that first.
  std::vector<std::string> Lines() {
    std::vector<std::string> texts;
    for (const InfoEntry& e : getTestsAndResult()) texts.push_back(std::to_string(e.colour) + " " + e.text);
    return texts;
  }
  // Sends each group of `keys` to one button wait, once the item waits again.
  std::thread Answer(std::vector<std::vector<int>> keys) {
    // The keys are captured by value because the parameter is gone once this function returns,
    // while the thread still runs. The caller must join the thread: destroying a joinable
    // std::thread terminates the process.
    return std::thread([keys] {
      for (size_t i = 0; i < keys.size(); ++i) {
        // Group 0 needs one logged wait, group 1 needs two, and so on, so no group is sent before
        // the wait it is meant for has been announced.
        hang_guard::AwaitTrue([&] { return WaitLogs() > static_cast<int>(i); },
                                R"(WaitLogs() > static_cast<int>(i))");
        for (int code : keys[i]) {
          input_event e{};
          e.type = EV_KEY;
          e.code = static_cast<uint16_t>(code);
          e.value = 1;
          ui_process_event(-1, &e);
        }
      }
    });
  }
  factory_testing::FactoryRoot root_{false};
};

TEST_F(PhoneInfoTest, StationsOfA256ByteRecord) {
  // Three stations with masks 4 (binary 100) and 2 (binary 010): ST0 has neither bit and passes,
  // ST1 has the failed bit, ST2 has the not-tested bit.
  WriteRecord(Record256(kPhaseMagic256a, 3, 4, 2));
  ASSERT_TRUE(checkPhaseValue());
  // This is the width of the serial number field in this layout, not the length of the
  // 12-character number stored in it.
  EXPECT_EQ(phase_check().sn_length, 24);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"4 ST0 PASS\n", "2 ST1 FAILED\n", "0 ST2 NOT TEST\n"}));
  char sn[80];
  getSn1(sn, sizeof(sn));
  EXPECT_STREQ(sn, "SN0123456789");
  getSn2(sn, sizeof(sn));
  EXPECT_STREQ(sn, "SN2-ABCDEFGHIJKLMNOPQRST");
  EXPECT_TRUE(Logged("mmitest phase_check=Valid"));
  // The second magic selects the same 256-byte layout. With a count of 1, the stations of the
  // record loaded before must disappear from the list.
  WriteRecord(Record256(kPhaseMagic256b, 1, 0, 0));
  ASSERT_TRUE(checkPhaseValue());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"4 ST0 PASS\n"}));
}

TEST_F(PhoneInfoTest, StationCountsAreBoundedByTheLayout) {
  struct Case {
    std::string record;
    size_t lines;
    const char* first;
  };
  // A count of 0 yields one placeholder in colour 2 without a newline, unlike an untested
  // station's line, which has colour 0 and ends in a newline.
  const Case cases[] = {
      {Record256(kPhaseMagic256a, 1000, 0, 0), 19, "4 ST0 PASS\n"},       // names before the sign field
      {Record492(1000, 0, 0xffffffffu), 23, "2 STATION-0 FAILED\n"},   // 23 names of 15 bytes
      {Record492(2, 1, 0), 2, "0 STATION-0 NOT TEST\n"},
      {Record256(kPhaseMagic256a, -5, 0, 0), 0, ""},                    // negative: no line
      {Record256(kPhaseMagic256a, 0, 0, 0), 1, "2 NOT TEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    WriteRecord(c.record);
    ASSERT_TRUE(checkPhaseValue());
    auto lines = Lines();
    ASSERT_EQ(lines.size(), c.lines);
    // The negative count gives an empty list, which has no first element to compare.
    if (!lines.empty()) {
      EXPECT_EQ(lines[0], c.first);
    }
  }
  char sn[80];
  WriteRecord(Record492(1, 0, 0));
  checkPhaseValue();
  EXPECT_EQ(phase_check().sn_length, 64);
  getSn1(sn, sizeof(sn));
  EXPECT_EQ(std::string(sn), std::string(64, 'A'));
  // A set bit means not tested, here for the highest station a 32-bit mask can hold. Shifting a
  // 32-bit value by 32 or more is undefined in C++, so larger numbers need a range check before
  // the shift.
  EXPECT_FALSE(isStationTest(31, 0x80000000u));
  EXPECT_TRUE(isStationTest(32, 0xffffffffu));  // bits above 31 count as clear
  EXPECT_TRUE(isStationPass(40, 0xffffffffu));
}

TEST_F(PhoneInfoTest, InvalidRecordsAndSerialNumbers) {
  struct Case {
    const char* name;
    std::string record;
    bool valid;
    const char* sn1;
    std::vector<std::string> lines;
  };
  std::string spaced = Record256(kPhaseMagic256a, 1, 0, 0);
  // Replaces only the first three characters, giving " SN123456789". The record itself stays valid
  // and keeps its station line; only the serial number is refused.
  PutText(&spaced, 4, " SN");
  std::string odd_name = Record256(kPhaseMagic256a, 2, 0, 0);
  // Turns the first name into "-X0". One bad first name replaces the whole list with the
  // placeholder, although the second station's name is intact.
  PutText(&odd_name, 56, "-X");
  const Case cases[] = {
      {"another magic", Record256(0x12345678, 3, 0, 0), false, "Invalid sn1", {"2 NOT TEST"}},
      {"short record", Record256(kPhaseMagic256a, 3, 0, 0).substr(0, 200), false, "Invalid sn1", {"2 NOT TEST"}},
      {"serial number starting with a space", spaced, true, "Invalid sn1", {"4 ST0 PASS\n"}},
      {"first station name not alphanumeric", odd_name, true, "SN0123456789", {"2 NOT TEST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecord(c.record);
    EXPECT_EQ(checkPhaseValue(), c.valid);
    char sn[80];
    getSn1(sn, sizeof(sn));
    EXPECT_STREQ(sn, c.sn1);
    EXPECT_EQ(Lines(), c.lines);
  }
  std::filesystem::remove(root_.Host("/dev/block/by-name/miscdata"));
  EXPECT_FALSE(checkPhaseValue());
  EXPECT_TRUE(Logged("fail to open miscdata!"));
  // The partition directory joins with one '/'.
  __system_property_set("ro.product.partitionpath", "/dev/block/by-name");
  WriteRecord(Record256(kPhaseMagic256a, 1, 0, 0));
  EXPECT_TRUE(checkPhaseValue());
  EXPECT_TRUE(Logged("misc_path: /dev/block/by-name/miscdata"));
}

TEST_F(PhoneInfoTest, UniqueId) {
  struct Case {
    const char* node;
    std::string text;
    const char* uid;
  };
  const Case cases[] = {
      {"/sys/class/misc/kwel_efuse_otp/uid", "uid: ABC123\nmore", "ABC123"},
      {"/sys/class/misc/kwel_otp_ap_efuse/uid", "id: 9F00\r\n", "9F00"},
      {"/sys/class/misc/kwel_efuse_otp/uid", "no colon here", "Invalid"},
      {"/sys/class/misc/kwel_efuse_otp/uid", "uid: -bad\n", "Invalid"},
      {"/sys/class/misc/kwel_efuse_otp/uid", "u: " + std::string(60, 'Z'), nullptr},  // cut at 49
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Removes both possible nodes, so the one written for the previous case cannot supply the ID
    // for this one.
    std::filesystem::remove_all(root_.Host("/sys/class/misc"));
    root_.Write(c.node, c.text);
    char uid[64];
    getUid(uid, sizeof(uid));
    if (c.uid != nullptr) {
      EXPECT_STREQ(uid, c.uid);
    } else {
      EXPECT_EQ(std::string(uid), std::string(47, 'Z'));  // 50 bytes read, 3 before the ID
    }
  }
  std::filesystem::remove_all(root_.Host("/sys/class/misc"));
  // The buffer is left uninitialised on purpose of the check below: with neither node present,
  // getUid() still has to fill in the text "Invalid".
  char uid[64];
  getUid(uid, sizeof(uid));
  EXPECT_STREQ(uid, "Invalid");
}

TEST_F(PhoneInfoTest, EntryList) {
  WriteRecord(Record256(kPhaseMagic256a, 2, 0, 0));
  root_.Write(kBtMacWorking, "aa:bb:cc:dd:ee:ff");
  root_.Write(kWifiMacFactory, "01:22:33:44:55:66");  // multicast bit set
  root_.Write("/sys/class/misc/kwel_efuse_otp/uid", "uid: U1\n");
  strcpy(modem_state().imei1, "864000000000001");
  strcpy(modem_state().imei2, "864000000000002");
  modem_state().modem_ready = 1;  // as the start-up thread, after its last answer
  std::vector<std::string> got;
  // No checkPhaseValue() call is needed before this: building the list picks up the record, and
  // the second call below sees the replaced one.
  for (const InfoEntry& e : phone_info_list()) got.push_back(std::to_string(e.colour) + " " + e.text);
  EXPECT_EQ(got, (std::vector<std::string>{"0 SN:", "4 SN0123456789", "4 SN2-ABCDEFGHIJKLMNOPQRST", "0 IMEI:",
                                           "4 864000000000001", "4 864000000000002", "0 Bluetooth Mac:",
                                           "4 aa:bb:cc:dd:ee:ff", "0 WIFI Mac:", "2 Invalid WIFI Mac",
                                           "0 Phasecheck Result:", "4 ST0 PASS\n", "4 ST1 PASS\n", "0 UID:",
                                           "4 U1"}));
  WriteRecord("not a record");
  got.clear();
  for (const InfoEntry& e : phone_info_list()) got.push_back(std::to_string(e.colour) + " " + e.text);
  EXPECT_EQ(got[1], "2 Invalid sn1");
  EXPECT_EQ(got[2], "2 Invalid sn2");
  // Refused serial numbers keep their two places in the list, so the entries after them stay at
  // the same index.
  EXPECT_EQ(got[9], "2 Invalid WIFI Mac");
}

TEST_F(PhoneInfoTest, PagingWrapsToTheFirstPage) {
  // 11 + 23 + 2 entries: two pages of 22 rows.
  WriteRecord(Record492(23, 0, 0));
  std::thread keys = Answer({{KEY_VIR_NEXT_PAGE}, {KEY_VOLUMEUP}, {KEY_VOLUMEDOWN}, {KEY_BACK}});
  // Four waits: next page shows the remaining 14 of 36 entries, volume up is refused, volume down
  // on the last page returns to the first, and back ends the screen with 0.
  EXPECT_EQ(test_phone_info_show(), 0);
  keys.join();
  EXPECT_TRUE(Logged("turn to the next page"));
  EXPECT_TRUE(Logged("the key is unexpected![115]"));
  EXPECT_TRUE(Logged("turn to the first page"));
  EXPECT_TRUE(Logged("exist"));
}

TEST_F(PhoneInfoTest, ShortListHasNoNextButton) {
  WriteRecord(Record256(kPhaseMagic256a, 1, 0, 0));
  // Without the middle button 107 and 115 are not taken; volume down still turns (to the
  // first page).
  std::thread keys = Answer({{KEY_VIR_NEXT_PAGE, KEY_VOLUMEUP, KEY_VOLUMEDOWN}, {KEY_POWER}});
  // The list has 11 + 1 + 2 = 14 entries and fits on one page. The first three keys go to a single
  // wait because the first two do not end it; power answers the second wait.
  EXPECT_EQ(test_phone_info_show(), 0);
  keys.join();
  EXPECT_TRUE(Logged("turn to the first page"));
  EXPECT_FALSE(Logged("turn to the next page"));
  EXPECT_FALSE(Logged("unexpected"));
}

TEST_F(PhoneInfoTest, VersionScreenWaitsForBack) {
  root_.Write("/proc/version", "Linux version 4.14.0 (builder@host)\n");
  __system_property_set("ro.product.model", "KW9863");
  strcpy(modem_state().modem_version, "MODEM-1.0");
  modem_state().modem_ready = 1;
  std::thread keys = Answer({{KEY_BACK}, {KEY_VIR_FAIL}});  // the back key (0) waits again
  EXPECT_EQ(test_version_show(), 0);
  keys.join();
  // Exactly two waits: the back key ended the first without leaving the screen, and the second key
  // left it.
  EXPECT_EQ(WaitLogs(), 2);
  EXPECT_TRUE(Logged("kernelver: Linux version 4.14.0 (builder@host)\n"));
  EXPECT_TRUE(Logged("modemver: MODEM-1.0"));
}

}  // namespace

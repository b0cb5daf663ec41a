#include "factory_test/mmibench/cali_info.h"

#include <linux/input.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "cutils/properties.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"
#include "testing/hang_guard.h"

namespace {

int CountCaliLogs(const std::string& part) {
  int n = 0;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) n += r.text.find(part) != std::string::npos;
  return n;
}

TEST(CaliEntriesTest, EntriesColoursAndReplacements) {
  auto gsm = cali_entries("+SGMR: GSM850 calibrated BIT", "calibrated", "cali");
  ASSERT_EQ(gsm.size(), 1u);
  EXPECT_STREQ(gsm[0].text, " GSM850 cali ");
  EXPECT_EQ(gsm[0].colour, CL_GREEN);
  auto bands = cali_entries("x:BAND1 ok BIT y:BAND2 Not calibrated BIT:tail", "BAND", "WCDMA BAND");
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_STREQ(bands[0].text, "WCDMA BAND1 ok ");
  EXPECT_STREQ(bands[1].text, "WCDMA BAND2 Not calibrated ");
  EXPECT_EQ(bands[1].colour, CL_RED);
  EXPECT_STREQ(bands[2].text, "tail");
  EXPECT_TRUE(cali_entries("", "a", "b").empty());
  EXPECT_TRUE(cali_entries("no colon", "a", "b").empty());
  std::string many;
  for (int i = 0; i < 80; ++i) many += ":e BIT";
  EXPECT_EQ(cali_entries(many.c_str(), "a", "b").size(), 64u);
  std::string longer = ":" + std::string(100, 'c');
  EXPECT_EQ(std::string(cali_entries(longer.c_str(), "x", "y")[0].text), std::string(63, 'c'));
}

TEST(CaliEntriesTest, StrReplaceIsBounded) {
  char out[8];
  str_replace(out, sizeof(out), "aXaXa", "X", "YYY");
  EXPECT_STREQ(out, "aYYYaYY");
  str_replace(out, sizeof(out), "abc", "", "zz");
  EXPECT_STREQ(out, "abc");
}

class CaliInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_modem_state();
    platform_testing::ClearSystemProperties();
    platform_testing::ClearLogRecords();
    UiLayout l = ui_compute_layout(720, 1280);
    l.max_rows = 2;
    ui_set_layout(l);
  }
  void TearDown() override {
    reset_modem_state();
    ui_set_layout(ui_compute_layout(720, 1280));
  }
  // Answers the item's page waits with `keys`, one per wait.
  std::thread Keys(std::vector<int> keys) {
    return std::thread([keys] {
      for (size_t i = 0; i < keys.size(); ++i) {
        hang_guard::AwaitTrue([&] { return CountCaliLogs("mmitest waite key") > static_cast<int>(i); },
                                R"(CountCaliLogs("mmitest waite key") > static_cast<int>(i))");
        input_event e{};
        e.type = EV_KEY;
        e.code = static_cast<uint16_t>(keys[i]);
        e.value = 1;
        ui_process_event(-1, &e);
      }
    });
  }
};

TEST_F(CaliInfoTest, PagesListsAndWrapsWithoutLte) {
  ModemState& m = modem_state();
  strcpy(m.cali_info, ":GSM a calibrated BIT:GSM b BIT:GSM c BITBIT");
  strcpy(m.cali_info1, ":BAND1 BITBIT");
  strcpy(m.cali_info2, ":LTE never shown BITBIT");
  m.modem_ready = 1;  // as the start-up thread, after its last answer
  // Pages: GSM a, b | GSM c | WCDMA BAND1; then Next wraps to page 1; then Back.
  std::thread keys = Keys({KEY_VIR_NEXT_PAGE, KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_VIR_NEXT_PAGE,
                           KEY_VIR_NEXT_PAGE, KEY_POWER});
  EXPECT_EQ(test_cali_info(), 0);
  keys.join();
  EXPECT_EQ(CountCaliLogs("gsm_num = 3,1,0"), 1);
  EXPECT_EQ(CountCaliLogs("turn to the next page"), 3);
  EXPECT_EQ(CountCaliLogs("turn to the first page"), 1);
  EXPECT_EQ(CountCaliLogs("the key is unexpected"), 1);
  EXPECT_EQ(CountCaliLogs("exist"), 1);
}

TEST_F(CaliInfoTest, LteListShownWithTheLteModem) {
  property_set("persist.modem.l.enable", "1");
  strcpy(modem_state().cali_info2, ":LTE B1 BITBIT");
  modem_state().modem_ready = 1;
  std::thread keys = Keys({KEY_BACK});
  EXPECT_EQ(test_cali_info(), 0);
  keys.join();
  EXPECT_EQ(CountCaliLogs("gsm_num = 0,0,1"), 1);
}

TEST_F(CaliInfoTest, EmptyTextsShowOneEmptyPageThatWrapsToItself) {
  std::thread keys = Keys({KEY_VIR_NEXT_PAGE, KEY_VIR_FAIL});
  EXPECT_EQ(test_cali_info(), 0);
  keys.join();
  EXPECT_EQ(CountCaliLogs("turn to the first page"), 1);
  EXPECT_EQ(CountCaliLogs("turn to the next page"), 0);
}

}  // namespace

#include "factory_test/mmibench/menus.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr int kListRows = 64;
constexpr int kResultTextBytes = 64;
constexpr int kAutoRows = 27;

const menu_info menu_root[] = {
    {0, "> Board Auto Test", PCBA_auto_all_test},
    {0, "> Phone Auto Test", auto_all_test},
    {0, "> Board Single Test Item", show_pcba_test_menu},
    {0, "> Phone Single Test Item", show_phone_test_menu},
    {0, "> Proposed Items", show_suggestion_test_menu},
    {0, "> Phone Information", show_phone_info_menu},
    {0, "> Board Test Report", show_pcba_test_result},
    {0, "> Phone Test Report", show_phone_test_result},
    {0, "> Proposed Test Report", show_suggestion_test_result},
    {0, "< Reboot", phone_reboot},
    {0, "< Factory Reset", phone_shutdown},
    {0, nullptr, nullptr},
};

const menu_info menu_auto_test[] = {
    {0, "> Test Lcd", test_lcd_start},
    {1, "> Test TP", test_tp_start},
    {2, "> Test Multi TP", test_multi_touch_start},
    {5, "> Test Vibrator & Backlight", test_vb_bl_start},
    {3, "> Test Key", test_key_start},
    {6, "> Test Front Camera", test_fcamera_start},
    {49, "> Test Front Aux Camera", test_facamera_start},
    {7, "> Test Back Camera", test_bcamera_start},
    {50, "> Test Back Aux Camera", test_acamera_start},
    {9, "> Test Main Loopback", test_mainloopback_start},
    {12, "> Test Receiver", test_receiver_start},
    {16, "> Test Charge", test_charge_start},
    {14, "> Test Sdcard", test_sdcard_start},
    {15, "> Test SIM Card", test_sim_start},
    {13, "> Test Headset", test_headset_start},
    {18, "> Test FM", test_fm_start},
    {52, "> Gyroscope Cali", cali_gsensor_start},
    {51, "> Acceler Cali", cali_asensor_start},
    {54, "> Proximity Auto Cali", cali_auto_prosensor_start},
    {35, "> Test Light&Proximity", test_lsensor_start},
    {34, "> Test Gyroscope", test_gsensor_start},
    {31, "> Test Accelerometer", test_asensor_start},
    {36, "> Test Pressure", test_psensor_start},
    {21, "> Test Bluetooth", test_bt_start},
    {22, "> Test WiFi", test_wifi_start},
    {23, "> Test GPS", test_gps_start},
    {47, "> Test FlashLight", test_flashlight_start},
    {0, nullptr, nullptr},
};

const menu_info menu_phone_test[] = {
    {0, "> Test Lcd", test_lcd_start},
    {1, "> Test TP", test_tp_start},
    {2, "> Test Multi TP", test_multi_touch_start},
    {4, "> Test Vibrator & Backlight", test_vb_bl_start},
    {3, "> Test Key", test_key_start},
    {6, "> Test Front Camera", test_fcamera_start},
    {49, "> Test Front Aux Camera", test_facamera_start},
    {7, "> Test Back Camera", test_bcamera_start},
    {50, "> Test Back Aux Camera", test_acamera_start},
    {9, "> Test Main Loopback", test_mainloopback_start},
    {12, "> Test Receiver", test_receiver_start},
    {16, "> Test Charge", test_charge_start},
    {14, "> Test Sdcard", test_sdcard_start},
    {45, "> Test EMMC", test_emmc_start},
    {15, "> Test SIM Card", test_sim_start},
    {24, "> Test RTC", test_rtc_start},
    {13, "> Test Headset", test_headset_start},
    {18, "> Test FM", test_fm_start},
    {35, "> Test Light&Proximity", test_lsensor_start},
    {34, "> Test Gyroscope", test_gsensor_start},
    {31, "> Test Accelerometer", test_asensor_start},
    {36, "> Test Pressure", test_psensor_start},
    {21, "> Test Bluetooth", test_bt_start},
    {22, "> Test WiFi", test_wifi_start},
    {23, "> Test GPS", test_gps_start},
    {47, "> Test FlashLight", test_flashlight_start},
    {46, "> Test Soundtrigger", test_soundtrigger_start},
    {0, nullptr, nullptr},
};

const menu_info menu_not_auto_test[] = {
    {26, "> Test Tel", test_tel_start},
    {25, "> Test OTG", test_otg_start},
    {27, "> Test NFC", test_nfc_start},
    {51, "> Acceler Cali", cali_asensor_start},
    {52, "> Gyroscope Cali", cali_gsensor_start},
    {54, "> Proximity Manual Cali", cali_prosensor_start},
    {54, "> Proximity Auto Cali", cali_auto_prosensor_start},
    {41, "> Test Fingersor", test_fingersor_start},
    {0, nullptr, nullptr},
};

const menu_info menu_phone_info_testmenu[] = {
    {0, "> Cali Info", test_cali_info},
    {0, "> Version", test_version_show},
    {0, "> Phone Info Test", test_phone_info_show},
    {0, nullptr, nullptr},
};

const menu_info multi_test_item[] = {
    {14, "> Test Sdcard", test_sdcard_pretest},
    {15, "> Test SIM Card", test_sim_pretest},
    {22, "> Test WiFi", test_wifi_pretest},
    {21, "> Test Bluetooth", test_bt_pretest},
    {23, "> Test GPS", test_gps_pretest},
    {0, nullptr, nullptr},
};

struct ResultRow {
  uint32_t case_id;
  const char* title;
  int (*func)();
};

const ResultRow result_info[] = {
    {0, "> Test Lcd", test_lcd_start},
    {1, "> Test TP", test_tp_start},
    {2, "> Test Multi TP", test_multi_touch_start},
    {4, "> Test Vibrator", test_vb_bl_start},
    {5, "> Test Backlight", test_vb_bl_start},
    {47, "> Test FlashLight", test_flashlight_start},
    {3, "> Test Key", test_key_start},
    {6, "> Test Front Camera", test_fcamera_start},
    {49, "> Test Front Aux Camera", test_facamera_start},
    {7, "> Test Back Camera", test_bcamera_start},
    {50, "> Test Back Aux Camera", test_acamera_start},
    {8, "> Test Flash", test_bcamera_start},
    {9, "> Test Main Loopback", test_mainloopback_start},
    {12, "> Test Receiver", test_receiver_start},
    {16, "> Test Charge", test_charge_start},
    {14, "> Test Sdcard", test_sdcard_start},
    {45, "> Test EMMC", test_emmc_start},
    {15, "> Test SIM Card", test_sim_start},
    {24, "> Test RTC", test_rtc_start},
    {13, "> Test Headset", test_headset_start},
    {18, "> Test FM", test_fm_start},
    {35, "> Test Light&Proximity", test_lsensor_start},
    {34, "> Test Gyroscope", test_gsensor_start},
    {31, "> Test Accelerometer", test_asensor_start},
    {36, "> Test Pressure", test_psensor_start},
    {21, "> Test Bluetooth", test_bt_start},
    {22, "> Test WiFi", test_wifi_start},
    {23, "> Test GPS", test_gps_start},
    {46, "> Test Soundtrigger", test_soundtrigger_start},
    {41, "> Test Fingersor", test_fingersor_start},
    {26, "> Test Tel", test_tel_start},
    {25, "> Test OTG", test_otg_start},
    {27, "> Test NFC", test_nfc_start},
    {51, "> Acceler Cali", cali_asensor_start},
    {52, "> Gyroscope Cali", cali_gsensor_start},
    {53, "> Magnetic Cali", cali_msensor_start},
    {54, "> Proximity Manual Cali", cali_prosensor_start},
    {54, "> Proximity Auto Cali", cali_auto_prosensor_start},
};

// A built row list, ended by a null function, with the report texts it points to.
struct RowList {
  menu_info rows[kListRows + 1];
  char texts[kListRows][kResultTextBytes];
  int count;

  void Clear() {
    count = 0;
    rows[0] = {0, nullptr, nullptr};
  }
  void Add(const menu_info& row) {
    if (count >= kListRows) return;
    rows[count++] = row;
    rows[count] = {0, nullptr, nullptr};
  }
};

struct MenuState {
  menu record{};
  RowList pcba_list{}, phone_list{}, suggest_list{};
  RowList pcba_result{}, phone_result{}, suggest_result{};
  RowList auto_list{};
};

MenuState& Menus() {
  static MenuState* state = new MenuState;
  return *state;
}

RowList* ListOf(int menu_id) {
  MenuState& s = Menus();
  switch (menu_id) {
    case PCBA_TEST_MENU: return &s.pcba_list;
    case PHONE_TEST_MENU: return &s.phone_list;
    case SUGGEST_TEST_MENU: return &s.suggest_list;
    case PCBA_RESULT_MENU: return &s.pcba_result;
    case PHONE_RESULT_MENU: return &s.phone_result;
    case SUGGEST_RESULT_MENU: return &s.suggest_result;
    default: return nullptr;
  }
}

const char* MenuTitle(int menu_id) {
  switch (menu_id) {
    case PCBA_TEST_MENU: return "> Board Single Test Item";
    case PHONE_TEST_MENU: return "> Phone Single Test Item";
    case SUGGEST_TEST_MENU: return "> Proposed Items";
    case PCBA_RESULT_MENU: return "> Board Test Report";
    case PHONE_RESULT_MENU: return "> Phone Test Report";
    case SUGGEST_RESULT_MENU: return "> Proposed Test Report";
    default: return nullptr;
  }
}

const char* MenuName(int menu_id) {
  switch (menu_id) {
    case ROOT_MENU: return "ROOT_MENU";
    case PCBA_TEST_MENU: return "PCBA_TEST_MENU";
    case PHONE_TEST_MENU: return "PHONE_TEST_MENU";
    case SUGGEST_TEST_MENU: return "SUGGEST_TEST_MENU";
    case PHONE_VERSION_MENU: return "PHONE_VERSION_MENU";
    case PCBA_RESULT_MENU: return "PCBA_RESULT_MENU";
    case PHONE_RESULT_MENU: return "PHONE_RESULT_MENU";
    case SUGGEST_RESULT_MENU: return "SUGGEST_RESULT_MENU";
    default: return "";
  }
}

int MaxItems() { return ui_layout().max_items > 0 ? ui_layout().max_items : 1; }

void Load(menu* m, const char* title, const menu_info* rows, int total, int selected) {
  int max_items = MaxItems();
  m->title = title;
  m->rows = rows;
  m->item_total = static_cast<uint8_t>(total);
  m->selected = static_cast<uint8_t>(selected);
  m->first = 0;
  m->end = static_cast<uint8_t>(total < max_items ? total : max_items);
  m->page_total = static_cast<uint8_t>((max_items + total - 1) / max_items);
  m->page = 1;
}

void FirstPage(menu* m) {
  int max_items = MaxItems();
  m->page = 1;
  m->first = 0;
  m->end = static_cast<uint8_t>(m->item_total < max_items ? m->item_total : max_items);
}

void WriteResultFiles() {
  uint8_t saved = pcba_phone;
  pcba_phone = 0;
  write_bin(kPhoneResultFile);
  pcba_phone = 1;
  write_bin(kPcbaResultFile);
  pcba_phone = saved;
}

int Seconds(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                              android_platform::MonotonicNow() - start)
                              .count());
}

enum class AfterRow { kEmptyQueue, kKeepQueue, kUpdateReport };

// One menu loop: the shared body of every single-test, report and information menu.
void MenuLoop(int menu_id, AfterRow after, bool timed) {
  menu* m = current_menu();
  set_menu(m, menu_id);
  for (;;) {
    draw_menu(m);
    int key = ui_wait_key();
    LOGD("%s: the pressed key = %d\n", key);
    int chosen = menu_change(m, device_handle_key(key));
    if (chosen == -2) {
      LOGD("%s: back to father Menu\n");
      set_menu(m, m->parent_id);
      return;
    }
    if (chosen < 0) continue;
    draw_menu(m);
    const menu_info& row = m->rows[chosen];
    LOGD("%s: enter function:%s\n", row.title);
    auto start = android_platform::MonotonicNow();
    if (row.func != nullptr) row.func();
    if (timed) LOGD("%s: ********* %s Test Time: %ds *********\n", row.title, Seconds(start));
    if (after == AfterRow::kUpdateReport) {
      updata_test_result(menu_id, 1);
      m->rows = ListOf(menu_id)->rows;
    }
    if (after != AfterRow::kKeepQueue) ui_clear_key_queue();
  }
}

bool IsMultiTestCase(uint32_t case_id) {
  for (const menu_info* row = multi_test_item; row->func != nullptr; ++row) {
    if (row->case_id == case_id) return true;
  }
  return false;
}

void GpsPretest() {
  if (!test_case_support(23)) return;
  int err = gpsOpen();
  if (err != 0) LOGE("%s: gps open error = %d[%d][%s][%d]\n", err, errno, strerror(errno), __LINE__);
}

void BtWifiPretest() {
  LOGD("%s: ==== eng_bt_wifi_start ====\n");
  if (test_case_support(22) && test_case_support(21)) eng_bt_scan_start();
  LOGD("%s: ==== eng_bt_wifi_end ====\n");
}

// One automatic run; `board` picks the board rows, stage and result file.
int AutoRun(bool board) {
  pcba_phone = board ? 1 : 0;
  const char* path = board ? kPcbaResultFile : kPhoneResultFile;
  std::thread gps(GpsPretest);
  std::thread bt_wifi(BtWifiPretest);
  RowList& list = Menus().auto_list;
  list.Clear();
  for (int i = board ? 1 : 0; i < kAutoRows; ++i) {
    if (!test_case_support(static_cast<int>(menu_auto_test[i].case_id))) continue;
    list.Add(menu_auto_test[i]);
    LOGD("%s: mmitest pmenu[%d].title=%s\n", list.count - 1, menu_auto_test[i].title);
  }
  bool stopped = false;
  for (int i = 0; i < list.count && !stopped; ++i) {
    const menu_info& row = list.rows[i];
    if (IsMultiTestCase(row.case_id)) {
      LOGD("%s: mmitest break, id=%d\n", static_cast<int>(row.case_id));
      continue;
    }
    if (board) {
      LOGD("%s: mmitest Do id=%d\n", static_cast<int>(row.case_id));
    } else {
      LOGD("%s: mmitest Do, id=%d\n", static_cast<int>(row.case_id));
    }
    auto start = android_platform::MonotonicNow();
    int result = row.func();
    gr_color(0, 0, 0, 255);
    gr_clear();
    LOGD("%s: ********* %s Test Time: %ds *********\n", row.title, Seconds(start));
    stopped = result == 4 || result == 5;
  }
  // The pretest threads feed the parallel results: they are done before those are shown.
  gps.join();
  bt_wifi.join();
  if (!stopped) {
    show_multi_test_result();
    if (test_case_support(23)) gpsClose();
    ui_fill_locked();
    if (ui_handle_button(nullptr, "Retest Fail", "Back") == 4) {
      LOGD("%s: mmitest retest fail cases!\n");
      fail_retest(list.rows);
    }
  }
  write_bin(path);
  return 0;
}

}  // namespace

menu* current_menu() { return &Menus().record; }

const menu_info* menu_list(int menu_id) {
  RowList* list = ListOf(menu_id);
  return list != nullptr ? list->rows : nullptr;
}

const menu_info* auto_run_list() { return Menus().auto_list.rows; }

void set_menu(menu* m, int menu_id) {
  if (menu_id == ROOT_MENU) {
    Load(m, "* Tamberline Factory Test ", menu_root, 11, m->root_selected);
  } else if (menu_id == PHONE_VERSION_MENU) {
    Load(m, "> Phone Information", menu_phone_info_testmenu, 3, 0);
  } else if (RowList* list = ListOf(menu_id)) {
    Load(m, MenuTitle(menu_id), list->rows, list->count, 0);
  } else {
    LOGE("%s: unknow MENU\n");
    return;
  }
  m->parent_id = m->current_id;
  m->current_id = static_cast<uint8_t>(menu_id);
  LOGD("%s: %s: item_total = %d, page_total = %d\n", MenuName(menu_id), m->item_total,
       m->page_total);
}

int device_handle_key(int key) {
  if (key >= 1 && key <= ui_layout().max_items) {
    LOGD("%s: press item No = %d\n", key);
    return key;
  }
  switch (key) {
    case KEY_VIR_FAIL:
      LOGD("%s: press KEY_VIR_FAIL, the action: GO_HOME\n");
      return GO_HOME;
    case KEY_VIR_NEXT_PAGE:
      LOGD("%s: press KEY_VIR_NEXT_PAGE, the action: NEXT_PAGE\n");
      return NEXT_PAGE;
    case KEY_VOLUMEDOWN:
      LOGD("%s: press KEY_VOLUMEDOWN, the action: HIGHLIGHT_DOWN\n");
      return HIGHLIGHT_DOWN;
    case KEY_VOLUMEUP:
      LOGD("%s: press KEY_VOLUMEUP, the action: SELECT_ITEM\n");
      return SELECT_ITEM;
    case KEY_POWER:
      LOGD("%s: press KEY_POWER, the action: GO_BACK\n");
      return GO_BACK;
    default:
      LOGD("%s: default, the action: NO_ACTION\n");
      return NO_ACTION;
  }
}

int menu_change(menu* m, int action) {
  int max_items = MaxItems();
  if (action >= 1) {
    if (action <= m->end - m->first) {
      m->selected = static_cast<uint8_t>(m->first + action - 1);
      return m->selected;
    }
    return -1;
  }
  switch (action) {
    case SELECT_ITEM:
      return m->item_total > 0 ? m->selected : -1;
    case GO_BACK:
    case GO_HOME:
      return -2;
    case HIGHLIGHT_DOWN:
      if (m->item_total == 0) return -1;
      ++m->selected;
      if (m->selected >= m->item_total) {
        m->selected = 0;
        FirstPage(m);
      } else if (m->selected - m->first >= max_items) {
        m->first = static_cast<uint8_t>(m->first + max_items);
        int end = m->first + max_items;
        m->end = static_cast<uint8_t>(end < m->item_total ? end : m->item_total);
        ++m->page;
      }
      return -1;
    case NEXT_PAGE: {
      ++m->page;
      m->first = static_cast<uint8_t>(m->first + max_items);
      int end = m->end + max_items;
      m->end = static_cast<uint8_t>(end < m->item_total ? end : m->item_total);
      if (m->first >= m->item_total) FirstPage(m);
      if (m->page_total > 1) m->selected = m->first;
      return -1;
    }
    default:
      return -1;
  }
}

void config_supported_item() {
  MenuState& s = Menus();
  s.pcba_list.Clear();
  s.phone_list.Clear();
  s.suggest_list.Clear();
  for (int i = 0; menu_phone_test[i].func != nullptr; ++i) {
    const menu_info& row = menu_phone_test[i];
    if (!test_case_support(static_cast<int>(row.case_id))) continue;
    s.phone_list.Add(row);
    LOGD("%s: phone test supported: [%d]:%s\n", static_cast<int>(row.case_id), row.title);
    if (i >= 1) {
      s.pcba_list.Add(row);
      LOGD("%s: PCBA test supported: [%d]:%s\n", static_cast<int>(row.case_id), row.title);
    }
  }
  for (int i = 0; menu_not_auto_test[i].func != nullptr; ++i) {
    const menu_info& row = menu_not_auto_test[i];
    if (!test_case_support(static_cast<int>(row.case_id))) continue;
    s.suggest_list.Add(row);
    LOGD("%s: suggest test supported: [%d]:%s\n", static_cast<int>(row.case_id), row.title);
  }
}

void updata_test_result(int menu_id, int write) {
  LOGD("%s: updata test result\n");
  int first, last;
  if (menu_id == PCBA_RESULT_MENU) {
    first = 1, last = 29;
  } else if (menu_id == PHONE_RESULT_MENU) {
    first = 0, last = 29;
  } else if (menu_id == SUGGEST_RESULT_MENU) {
    first = 30, last = 37;
  } else {
    return;
  }
  RowList& list = *ListOf(menu_id);
  list.Clear();
  const uint8_t* image = pcba_phone == 1 ? pcba_bin : phone_bin;
  for (int i = first; i <= last; ++i) {
    const ResultRow& row = result_info[i];
    if (!test_case_support(static_cast<int>(row.case_id))) continue;
    const char* word = "NA";
    if (row.case_id <= 63) {
      switch (image[4 * row.case_id + 3]) {
        case RL_PASS: word = "PASS"; break;
        case RL_FAIL: word = "FAIL"; break;
        case RL_NS: word = "NS"; break;
        default: word = "NA";
      }
    }
    char* text = list.texts[list.count < kListRows ? list.count : kListRows - 1];
    snprintf(text, kResultTextBytes, "-%s:%s", row.title + 1, word);
    list.Add({0, text, row.func});
    LOGD("%s: %s: %s\n", MenuName(menu_id), text);
  }
  if (write) WriteResultFiles();
}

int PCBA_auto_all_test() { return AutoRun(true); }
int auto_all_test() { return AutoRun(false); }

int show_pcba_test_menu() {
  pcba_phone = 1;
  MenuLoop(PCBA_TEST_MENU, AfterRow::kEmptyQueue, true);
  write_bin(kPcbaResultFile);
  return 0;
}

int show_phone_test_menu() {
  pcba_phone = 0;
  MenuLoop(PHONE_TEST_MENU, AfterRow::kEmptyQueue, true);
  write_bin(kPhoneResultFile);
  return 0;
}

int show_suggestion_test_menu() {
  pcba_phone = 0;
  MenuLoop(SUGGEST_TEST_MENU, AfterRow::kKeepQueue, true);
  WriteResultFiles();
  return 0;
}

int show_phone_info_menu() {
  MenuLoop(PHONE_VERSION_MENU, AfterRow::kEmptyQueue, false);
  return 0;
}

namespace {

int ReportLoop(uint8_t stage, int menu_id) {
  pcba_phone = stage;
  read_bin();
  updata_test_result(menu_id, 0);
  MenuLoop(menu_id, AfterRow::kUpdateReport, false);
  return 0;
}

}  // namespace

int show_pcba_test_result() { return ReportLoop(1, PCBA_RESULT_MENU); }
int show_phone_test_result() { return ReportLoop(0, PHONE_RESULT_MENU); }
int show_suggestion_test_result() { return ReportLoop(0, SUGGEST_RESULT_MENU); }

void show_multi_test_result() {
  ui_fill_locked();
  ui_show_title("> Multi Test Report");
  int row = 3;
  for (const menu_info* item = multi_test_item; item->func != nullptr; ++item) {
    if (!test_case_support(static_cast<int>(item->case_id))) continue;
    int result = item->func();
    const char* title = item->title;
    for (const menu_info* a = menu_auto_test; a->func != nullptr; ++a) {
      if (a->case_id == item->case_id) {
        title = a->title;
        break;
      }
    }
    char text[kResultTextBytes];
    snprintf(text, sizeof(text), "%s: %s", title + 1, result == 1 ? "PASS" : "FAIL");
    ui_set_color(result == 1 ? CL_GREEN : CL_RED);
    row = ui_show_text(row, 0, text);
    gr_flip();
  }
  android_platform::SleepMs(1000);
}

void fail_retest(const menu_info* run_list) {
  const uint8_t* image = pcba_phone == 1 ? pcba_bin : phone_bin;
  for (int i = 0; i < kAutoRows && run_list[i].func != nullptr; ++i) {
    if (run_list[i].case_id > 63 || image[4 * run_list[i].case_id + 3] != RL_FAIL) continue;
    int result = run_list[i].func();
    if (result == 4 || result == 5) return;
  }
}

int phone_reboot() {
  LOGD("%s: ==== phone_reboot enter ====\n\n");
  sync();
  return android_platform::Reboot("normal");
}

int phone_shutdown() {
  auto start = android_platform::MonotonicNow();
  std::string dir = android_platform::MapPath("/cache/recovery/");
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    LOGE("%s: mkdir %s failed.[%d][%s][%d]\n", "/cache/recovery/", errno, strerror(errno), __LINE__);
  }
  const char* path = "/cache/recovery/command";
  int fd = open(android_platform::MapPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
  if (fd < 0) {
    LOGE("%s: open %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    return -1;
  }
  static const char kCommand[] = "--wipe_data\n--locale=en_US\n--reason=wipe_data_via_recovery\n";
  ssize_t written = write(fd, kCommand, sizeof(kCommand) - 1);
  if (written != static_cast<ssize_t>(sizeof(kCommand) - 1)) {
    LOGE("%s: write %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    close(fd);
    return -1;
  }
  // Recovery must find the whole command: one that is not on storage could leave it booting
  // without the wipe, or with a cut command.
  if (fsync(fd) != 0) {
    LOGE("%s: fsync %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    close(fd);
    return -1;
  }
  if (close(fd) != 0) {
    LOGE("%s: close %s failed.[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    return -1;
  }
  LOGD("%s: mmitest select menu = %s consume time = %d\n", "< Factory Reset", Seconds(start));
  android_platform::SleepMs(200);
  return android_platform::Reboot("recovery");
}

int root_menu_step() {
  menu* m = current_menu();
  draw_menu(m);
  int key = ui_wait_key();
  LOGD("%s: the pressed key = %d\n", key);
  int chosen = menu_change(m, device_handle_key(key));
  if (chosen >= 0) {
    draw_menu(m);
    m->root_selected = static_cast<uint8_t>(chosen);
    m->rows[chosen].func();
    ui_clear_key_queue();
  }
  return chosen;
}

void show_root_menu() {
  for (;;) root_menu_step();
}

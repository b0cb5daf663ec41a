#include "factory_test/mmibench/wifi_test.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr int kShownAccessPoints = 5;

struct WifiResults {
  AccessPoint aps[kMaxAccessPoints];
  int count = 0;
};

WifiResults& Results() {
  static WifiResults results;
  return results;
}

// Copies at most `limit` characters of the field [start, end) into `out`.
void CopyField(const char* start, size_t length, size_t limit, char* out) {
  size_t n = std::min(length, limit);
  memcpy(out, start, n);
  out[n] = '\0';
}

void ShowVerdict(int result) {
  const UiLayout& l = ui_layout();
  set_render_mode(1);
  ui_set_color(result == RL_PASS ? CL_GREEN : CL_RED);
  int column = (gr_fb_width() / (l.char_height > 0 ? l.char_height : 1)) / 2 - 5;
  ui_show_text(l.max_rows / 2, column, result == RL_PASS ? "Test Pass!" : "Test Fail!");
  set_render_mode(0);
  gr_flip();
}

}  // namespace

int wifi_ap_count() { return Results().count; }
const AccessPoint* wifi_access_points() { return Results().aps; }

AccessPoint parse_scan_line(const char* line) {
  AccessPoint ap{};
  const char* fields[5] = {};
  size_t lengths[5] = {};
  const char* p = line;
  for (int i = 0; i < 5 && p != nullptr; ++i) {
    const char* tab = strchr(p, '\t');
    fields[i] = p;
    lengths[i] = tab != nullptr ? static_cast<size_t>(tab - p) : strlen(p);
    p = tab != nullptr ? tab + 1 : nullptr;
  }
  if (fields[0] != nullptr) CopyField(fields[0], lengths[0], sizeof(ap.bssid) - 1, ap.bssid);
  if (fields[1] != nullptr) ap.frequency = atoi(std::string(fields[1], lengths[1]).c_str());
  if (fields[2] != nullptr) ap.signal = atoi(std::string(fields[2], lengths[2]).c_str());
  if (fields[4] != nullptr) CopyField(fields[4], lengths[4], sizeof(ap.ssid) - 1, ap.ssid);
  return ap;
}

int test_wifi_start() {
  WifiResults& results = Results();
  const UiLayout& l = ui_layout();
  LOGD("%s: enter\n");
  ui_fill_locked();
  ui_show_title("> Test WiFi");
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "BT Scaning...");
  gr_flip();
  int result = RL_FAIL;
  results.count = 0;
  if (eng_wifi_scan_start() == 0) {
    const ScanLines& scan = wifi_scan_lines();
    results.count = std::max(0, std::min({scan.counted - 1, kMaxAccessPoints, scan.kept}));
    LOGD("%s: sAPNum = %d;line-1  =%d \n", results.count, scan.counted - 1);
    for (int i = 0; i < results.count; ++i) results.aps[i] = parse_scan_line(scan.lines[i]);
  }
  if (results.count > 0) {
    ui_clear_rows(2, 2);
    set_render_mode(1);
    ui_set_color(CL_YELLOW);
    int row = ui_show_text(2, 0, "bssid  freq  signal  ssid");
    set_render_mode(0);
    for (int i = 0; i < std::min(results.count, kShownAccessPoints); ++i) {
      if (row >= l.max_rows) break;
      char text[128];
      const AccessPoint& ap = results.aps[i];
      snprintf(text, sizeof(text), "%s %d", ap.bssid, ap.frequency);
      __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, "%s: str=%s\n", "wifi_show_result", text);
      ui_set_color(CL_RED);
      row = ui_show_text(row, 0, text);
      if (row >= l.max_rows) break;
      snprintf(text, sizeof(text), "%d %s", ap.signal, ap.ssid);
      ui_set_color(CL_BLUE);
      row = ui_show_text(row, 0, text);
    }
    gr_flip();
    result = RL_PASS;
  }
  ShowVerdict(result);
  flush_wcn_log();
  wifiClose();
  save_result(kWifiCase, static_cast<uint8_t>(result));
  return result;
}

int test_wifi_pretest() {
  int result = Results().count > 0 ? RL_PASS : RL_FAIL;
  save_result(kWifiCase, static_cast<uint8_t>(result));
  return result;
}

#include "factory_test/mmibench/cali_info.h"

#include <string.h>

#include <string>

#include "cutils/properties.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/ui.h"

namespace {

bool LteCalibrationShown() {
  char value[PROPERTY_VALUE_MAX];
  property_get("persist.modem.l.enable", value, "not_find");
  return strcmp(value, "1") == 0 && test_modem_getlteconf() != 4;
}

void StartPage() {
  ui_fill_locked();
  ui_show_title("> Cali Info");
}

int Pages(size_t count, int max_rows) {
  if (max_rows <= 0) return 0;
  return static_cast<int>((count + static_cast<size_t>(max_rows) - 1) / static_cast<size_t>(max_rows));
}

}  // namespace

void str_replace(char* destination, size_t size, const char* source, const char* pattern,
                 const char* replacement) {
  if (size == 0) return;
  std::string out;
  size_t pattern_length = strlen(pattern);
  for (const char* p = source; *p != '\0';) {
    if (pattern_length > 0 && strncmp(p, pattern, pattern_length) == 0) {
      out += replacement;
      p += pattern_length;
    } else {
      out += *p++;
    }
  }
  size_t n = out.size() < size - 1 ? out.size() : size - 1;
  memcpy(destination, out.data(), n);
  destination[n] = '\0';
}

std::vector<CaliEntry> cali_entries(const char* text, const char* pattern, const char* replacement) {
  std::vector<CaliEntry> entries;
  const char* p = text;
  while (p != nullptr && *p != '\0' && entries.size() < kMaxCaliEntries) {
    const char* colon = strchr(p, ':');
    if (colon == nullptr) break;
    const char* start = colon + 1;
    const char* bit = strstr(start, "BIT");
    std::string raw = bit != nullptr ? std::string(start, static_cast<size_t>(bit - start)) : std::string(start);
    CaliEntry entry{};
    str_replace(entry.text, sizeof(entry.text), raw.c_str(), pattern, replacement);
    entry.colour = strstr(entry.text, "Not") != nullptr ? CL_RED : CL_GREEN;
    entries.push_back(entry);
    p = bit;  // the search continues at that "BIT"
  }
  return entries;
}

int test_cali_info() {
  const ModemState& modem = modem_state();
  // Until the start-up thread has completed, its answers are still being written: they are
  // shown empty.
  const bool ready = modem_answers_ready();
  StartPage();
  std::vector<CaliEntry> gsm = cali_entries(ready ? modem.cali_info : "", "calibrated", "cali");
  std::vector<CaliEntry> wcdma = cali_entries(ready ? modem.cali_info1 : "", "BAND", "WCDMA BAND");
  std::vector<CaliEntry> lte;
  if (ready && LteCalibrationShown()) lte = cali_entries(modem.cali_info2, "BAND", "WCDMA BAND");
  LOGD("%s: gsm_num = %d,%d,%d\n", static_cast<int>(gsm.size()), static_cast<int>(wcdma.size()),
       static_cast<int>(lte.size()));
  std::vector<CaliEntry> all;
  CaliEntry empty{};
  for (const std::vector<CaliEntry>* list : {&gsm, &lte, &wcdma}) {
    all.insert(all.end(), list->begin(), list->end());
    all.push_back(empty);
  }
  const int max_rows = ui_layout().max_rows;
  int total = Pages(gsm.size(), max_rows) + Pages(wcdma.size(), max_rows) + Pages(lte.size(), max_rows);
  size_t index = 0;
  int page = 1;
  for (;;) {
    int row = 2;
    int shown = 0;
    while (index < all.size()) {
      const CaliEntry& entry = all[index];
      if (entry.text[0] == '\0') {
        ++index;
        if (shown > 0) break;  // each list begins on a new page
        continue;
      }
      ui_set_color(entry.colour);
      row = ui_show_text(row, 0, entry.text);
      ++shown;
      ++index;
      if (row - 2 >= max_rows) break;
    }
    ui_show_page(page, total);
    for (;;) {
      int key = ui_wait_button(nullptr, "Next", "Back");
      if (key == KEY_VIR_NEXT_PAGE || key == KEY_VOLUMEDOWN) {
        StartPage();
        if (index >= all.size()) {
          index = 0;
          page = 1;
          LOGD("%s: turn to the first page\n");
        } else {
          ++page;
          LOGD("%s: turn to the next page\n");
        }
        break;
      }
      if (key == KEY_VIR_FAIL || key == KEY_POWER || key == KEY_BACK) {
        LOGD("%s: exist\n");
        return 0;
      }
      LOGE("%s: the key is unexpected![%d][%s][%d]\n", key, "", __LINE__);
    }
  }
}

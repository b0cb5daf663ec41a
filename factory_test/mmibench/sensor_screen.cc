#include "factory_test/mmibench/sensor_screen.h"

#include "android_platform/clock.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/sensor_hal.h"
#include "factory_test/mmibench/ui.h"

int sensor_screen_open(const char* title, const char* name, int clear_rows) {
  ui_fill_locked();
  ui_show_title(title);
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "The Info of the Sensor:");
  if (name != nullptr) row = ui_show_text(row, 0, name);
  if (sensor_hal_state < 0) {
    ui_show_text(row, 0, "Sensor is Opening, Please Wait...");
    gr_flip();
    sensor_hal_state = sensor_load();
    ui_clear_rows(row, clear_rows);
  }
  return row + 1;
}

int sensor_show_verdict(int row, int verdict, const VerdictTexts& texts) {
  if (verdict == RL_FAIL) {
    ui_set_color(CL_RED);
    return ui_show_text(row, 0, texts.fail);
  }
  if (verdict == RL_PASS) {
    ui_set_color(CL_GREEN);
    return ui_show_text(row, 0, texts.pass);
  }
  ui_set_color(CL_WHITE);
  return ui_show_text(row, 0, texts.unfinished);
}

void sensor_show_open_failed(int row) {
  ui_set_color(CL_RED);
  ui_show_text(row, 0, "Open Sensor Failed!!");
  gr_flip();
  android_platform::SleepMs(1000);
}

int sensor_screen_enable(int row, const char* name) {
  int index = sensor_hal_state < 0 ? -1 : sensor_enable(name);
  if (index < 0) {
    sensor_show_open_failed(row);
    return -1;
  }
  return sensor_list()[static_cast<size_t>(index)].type;
}

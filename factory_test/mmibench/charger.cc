#include "factory_test/mmibench/charger.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr const char* kHealth = "/sys/class/power_supply/battery/health";
constexpr const char* kBatteryVoltage = "/sys/class/power_supply/battery/real_time_voltage";
constexpr const char* kChargerVoltage = "/sys/class/power_supply/battery/charger_voltage";
constexpr const char* kCurrent = "/sys/class/power_supply/battery/real_time_current";
constexpr const char* kUsbOnline = "/sys/class/power_supply/usb/online";
constexpr const char* kAcOnline = "/sys/class/power_supply/ac/online";
constexpr const char* kGaugeCurrent = "/sys/class/power_supply/kwelfgu/fgu_current";
constexpr const char* kStopCharge = "/sys/class/power_supply/battery/stop_charge";

constexpr int kSamples = 50;
constexpr int kKeptFrom = 10;  // the mean takes the 11th to the 40th smallest sample
constexpr int kKept = 30;
constexpr int kExternalPassCurrent = -40;
constexpr int kExternalRise = 300;
constexpr int kInternalPassCurrent = 200;
constexpr float kFullBattery = 4.15f;

// 1 while the item runs; the worker ends at its next check once it drops.
std::atomic<int> charge_run{0};

// The attribute as an integer; `ok` false when it could not be read.
int ReadNumber(const char* path, bool* ok) {
  char text[33] = {};
  long n = android_platform::ReadAttribute(path, text, sizeof(text) - 1);
  *ok = n > 0;
  return *ok ? atoi(text) : 0;
}

float ReadVolts(const char* path, const char* what) {
  bool ok = false;
  int millivolts = ReadNumber(path, &ok);
  float volts = static_cast<float>(millivolts) * 0.001f;
  LOGD("%s: %s voltage=%d, vol=%f\n", what, millivolts, static_cast<double>(volts));
  return ok ? volts : 0;
}

void WriteStopCharge(const char* value) {
  if (android_platform::WriteAttribute(kStopCharge, value) < 0) {
    LOGE("%s: mmitest write %s failed![%d][%s][%d]\n", kStopCharge, errno, strerror(errno), __LINE__);
  }
}

bool Online() { return charge_get_usbin() == 1 || charge_get_acin() == 1; }

// Shows `text` in `color` at `row`; the next free row.
int Show(int row, int color, const char* text) {
  ui_set_color(color);
  return ui_show_text(row, 0, text);
}

// "Test Pass!" or "Test Fail!", a flip and a 1 s pause, then the verdict.
void Conclude(int row, bool pass) {
  Show(row, pass ? CL_GREEN : CL_RED, pass ? "Test Pass!" : "Test Fail!");
  gr_flip();
  android_platform::SleepMs(1000);
  ui_push_result(pass ? RL_PASS : RL_FAIL);
}

// Step 1: waits for a connected charger, blinking "Not in Charging!" while none is.
void WaitForCharger() {
  while (charge_run.load()) {
    char health[33] = {};
    long n = android_platform::ReadAttribute(kHealth, health, sizeof(health) - 1);
    if (n > 0) LOGD("%s: mmitest read %s success online = %s\n", kHealth, health);
    if (strncmp(health, "Good", 4) == 0) return;
    if (Online()) {
      enable_charge();
      hide_pass_button = 0;
      return;
    }
    Show(2, CL_RED, "Not in Charging!");
    gr_flip();
    android_platform::SleepMs(100);
    ui_clear_rows(2, 1);
    hide_pass_button = 1;
  }
}

// The mean of the middle samples of the current attribute, read 50 times 10 us apart.
int InternalCurrent() {
  int samples[kSamples];
  for (int& sample : samples) {
    char text[33] = {};
    charge_get_chrcur(text, sizeof(text));
    sample = atoi(text);
    android_platform::Sleep(std::chrono::microseconds(10));
  }
  std::sort(samples, samples + kSamples);
  int sum = 0;
  for (int i = kKeptFrom; i < kKeptFrom + kKept; ++i) sum += samples[i];
  return sum / kKept;
}

void ShowCurrent(int row, const char* label, int milliamps) {
  char text[64];
  snprintf(text, sizeof(text), "%s%d %s", label, milliamps, "mA");
  ui_clear_rows(row, 1);
  Show(row, CL_GREEN, text);
}

// External charger chip: the fuel-gauge current with charging on, off and on again.
void MeasureExternal(int row) {
  android_platform::SleepMs(2000);
  int i1 = battery_current();
  ShowCurrent(row, "Battery Charging Current:", i1);
  ++row;
  if (i1 >= kExternalPassCurrent) {
    Conclude(row, true);
    disable_charge();
    return;
  }
  gr_flip();
  disable_charge();
  android_platform::SleepMs(2000);
  int i2 = battery_current();
  ShowCurrent(row - 1, "Battery Charging Current:", i2);
  enable_charge();
  android_platform::SleepMs(2000);
  int i3 = battery_current();
  ShowCurrent(row - 1, "Battery Charging Current:", i3);
  gr_flip();
  disable_charge();
  LOGD("%s: mmitest cur_diff1=%d,cur_diff2=%d\n", i1 - i2, i3 - i2);
  Conclude(row, i3 > kExternalPassCurrent || (i1 - i2 > kExternalRise && i3 - i2 > kExternalRise));
}

void MeasureInternal(int row, int mean, float battery_volts) {
  char text[64];
  snprintf(text, sizeof(text), "%s%d%s", "Charging Current:", mean, "mA");
  row = Show(row, CL_WHITE, text);
  disable_charge();
  if (mean >= kInternalPassCurrent) {
    ui_push_result(RL_PASS);
    Show(row, CL_GREEN, "Test Pass!");
    gr_flip();
    android_platform::SleepMs(1000);
    return;
  }
  if (battery_volts >= kFullBattery) row = Show(row, CL_RED, "Battery is Full!");
  Conclude(row, false);
}

}  // namespace

float charge_get_batvol() { return ReadVolts(kBatteryVoltage, "battery"); }
float charge_get_chrvol() { return ReadVolts(kChargerVoltage, "charger"); }

int charge_get_chrcur(char* buffer, size_t size) {
  if (size == 0) return -1;
  buffer[0] = '\0';
  long n = android_platform::ReadAttribute(kCurrent, buffer, size - 1);
  if (n < 0) return -1;
  buffer[n] = '\0';
  LOGD("%s: %s current=%s\n", kCurrent, buffer);
  return static_cast<int>(n);
}

int charge_get_usbin() {
  bool ok = false;
  return ReadNumber(kUsbOnline, &ok);
}

int charge_get_acin() {
  bool ok = false;
  return ReadNumber(kAcOnline, &ok);
}

int battery_current() {
  bool ok = false;
  return ReadNumber(kGaugeCurrent, &ok);
}

void enable_charge() { WriteStopCharge("0"); }
void disable_charge() { WriteStopCharge("1"); }

void charge_thread() {
  WaitForCharger();
  android_platform::SleepMs(100);
  while (charge_run.load()) {
    ui_clear_rows(2, 5);
    char text[64];
    float battery_volts = charge_get_batvol();
    snprintf(text, sizeof(text), "%s%.2f %s", "The Voltage of the Battery", static_cast<double>(battery_volts), "V");
    int row = Show(2, CL_WHITE, text);
    bool usb = charge_get_usbin() == 1;
    bool ac = charge_get_acin() == 1;
    if (usb || ac) {
      hide_pass_button = 0;
      enable_charge();
    } else {
      hide_pass_button = 1;
    }
    char current[33] = {};
    charge_get_chrcur(current, sizeof(current));
    LOGD("%s: mmitest extic_charge=%s\n", current);
    bool external = strstr(current, "ext charge ic") != nullptr;
    if (!external && strstr(current, "discharging") != nullptr) {
      Show(row, CL_RED, "Not in Charging!");
      gr_flip();
      continue;
    }
    int mean = 0;
    if (!external) {
      mean = InternalCurrent();
      LOGD("%s: mmitest current after=%d, charge current=%d\n", atoi(current), mean);
    }
    if (hide_pass_button) {
      Show(row, CL_RED, "Not in Charging!");
      gr_flip();
      continue;
    }
    row = Show(row, CL_GREEN, "In Charging...");
    gr_flip();
    snprintf(text, sizeof(text), "%s%s", "Charging Type:", usb ? "USB" : "AC");
    row = Show(row, CL_WHITE, text);
    snprintf(text, sizeof(text), "%s%.2f %s", "Charging Voltage:", static_cast<double>(charge_get_chrvol()), "V");
    row = Show(row, CL_WHITE, text);
    gr_flip();
    if (external) {
      MeasureExternal(row);
    } else {
      MeasureInternal(row, mean, battery_volts);
    }
    return;
  }
}

int test_charge_start() {
  ui_fill_locked();
  ui_show_title("> Test Charge");
  gr_flip();
  LOGD("%s: start\n");
  charge_run.store(1);
  ui_clear_key_queue();  // the worker may post its verdict before the wait begins
  std::thread worker(charge_thread);
  android_platform::SleepMs(10);
  int verdict = ui_handle_button_queued(nullptr, nullptr, "FAIL");
  charge_run.store(0);
  worker.join();
  // The worker may have stopped charging for a measurement or after its verdict, and an
  // operator's early answer leaves it wherever the worker was: the phone leaves the item
  // charging again.
  enable_charge();
  save_result(kChargeCase, static_cast<uint8_t>(verdict));
  hide_pass_button = 0;
  android_platform::SleepMs(500);
  return verdict;
}

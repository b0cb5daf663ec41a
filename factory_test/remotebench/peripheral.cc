#include "factory_test/remotebench/peripheral.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>

#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/graphics.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

constexpr char kOtgSupport[] = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
constexpr char kOtgHost[] = "/sys/devices/20200000.usb/host_enable";
constexpr char kOtgStatus[] = "/sys/devices/20200000.usb/otg_status";
constexpr char kHeadsetState[] = "/sys/kernel/headset/state";
constexpr char kBatteryTemp[] = "/sys/class/power_supply/battery/temp";
constexpr int kSkdWaitSeconds = 5000;

// Reads up to `size` bytes of `path` into a zeroed `out` (size + 1 bytes); the count or -1.
long ReadText(const char* path, char* out, size_t size) {
  std::memset(out, 0, size + 1);
  return android_platform::ReadAttribute(path, out, size);
}

// Waits (without limit) for volume-down, volume-up or power; the verdict 0, 2 or 1.
uint8_t WaitVerdictKey(KeyInput* keys, const char* name) {
  for (;;) {
    KeyInfo info;
    const int key = keys->inputKPDWaitKeyPress(&info, kSkdWaitSeconds);
    if (key < 0) {
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "%s kpdinfo.key read fail\n", name);
    } else if (key == kKeyPower) {
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "%s pressed power fail\n", name);
      return 1;
    } else if (key == kKeyVolumeUp) {
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "%s pressed vol up test again\n", name);
      return 2;
    } else if (key == kKeyVolumeDown) {
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "%s pressed vol down pass\n", name);
      return 0;
    }
  }
}

}  // namespace

int otg_is_support() {
  char text[2];
  const bool yes = ReadText(kOtgSupport, text, 1) > 0 && text[0] == '1';
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, yes ? "%s(): otg is support" : "%s(): otg is not support", __func__);
  return yes ? 1 : 0;
}

int otgDisable() {
  if (!otg_is_support()) return -1;
  android_platform::RunShell(std::string("echo disable > ") + kOtgHost);
  char text[9];
  if (ReadText(kOtgHost, text, 8) < 8) return -1;
  return std::strncmp(text, "disabled", 8) == 0 ? 0 : -1;
}

int otgIdStatus() {
  if (!otg_is_support()) return -1;
  char text[5];
  if (ReadText(kOtgStatus, text, 4) < 0) return -1;
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): otg_status = %s", __func__, text);
  return std::strncmp(text, "high", 4) == 0 ? 1 : 0;
}

int otgVbusOpen() {
  if (!otg_is_support()) return -1;
  android_platform::RunShell("echo on > /sys/devices/20200000.usb/vbus_control");
  return 0;
}

int otgVbusClose() {
  if (!otg_is_support()) return -1;
  android_platform::RunShell("echo off > /sys/devices/20200000.usb/vbus_control");
  return 0;
}

int headsetPlugState() {
  char text[65];
  if (ReadText(kHeadsetState, text, 64) < 0) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "E %s(): open '%s' error: %s\n", __func__, kHeadsetState, std::strerror(errno));
    return 0xFF;
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): headset state = %s\n", __func__, text);
  return static_cast<int>(std::strtol(text, nullptr, 10) & 0xFF);
}

int batGetTempureValue(char* buffer) {
  if (ReadText(kBatteryTemp, buffer, 4) < 0) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "E %s(): open '%s' error: %s\n", __func__, kBatteryTemp, std::strerror(errno));
    return -1;
  }
  return 0;
}

int BatteryTemperatureBytes(uint8_t* rsp) {
  char text[5];
  std::memset(rsp, 0, 4);
  if (batGetTempureValue(text) < 0) return -1;
  const int t = std::atoi(text);
  const int s = t + 250;
  if (t >= 5) {
    // Whole 255s first, then the remainder; nothing is written past the 4 bytes sent.
    const int full = std::max(1, s / 255);
    int i = 0;
    for (; i < full && i < 4; ++i) rsp[i] = 255;
    if (i < 4) rsp[i] = static_cast<uint8_t>(s % 255);
  } else {
    rsp[0] = static_cast<uint8_t>(s % 255);
  }
  return 4;
}

void PeripheralTests::ShowQuestion(const char* title, const char* text) {
  d_.screen->test_result_init();  // the frame buffer must be set up before the first drawing
  d_.screen->draw_background_locked();
  d_.screen->ui_show_title(title);
  d_.screen->ui_set_color(kColorWhite);
  d_.screen->ui_show_text(3, 0, text);
  gr_flip();
}

int PeripheralTests::Conclude(const char* log, int row, const char* closing, int closing_color, const char* extra) {
  d_.screen->ui_set_color(closing_color);
  row = d_.screen->ui_show_text(row, 0, closing);
  if (extra != nullptr) row = d_.screen->ui_show_text(row, 0, extra);
  gr_flip();
  d_.keys->ui_clear_key_queue();
  const int key = d_.keys->ui_wait_key_simp();
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, log, key);
  int verdict = 0;
  if (key == kKeyPower) {
    verdict = 1;
    d_.screen->ui_set_color(kColorRed);
    d_.screen->ui_show_text(row, 0, "失败");
  } else if (key == kKeyVolumeDown) {
    verdict = 2;
    d_.screen->ui_set_color(kColorGreen);
    d_.screen->ui_show_text(row, 0, "成功");
  } else {
    d_.screen->ui_set_color(kColorBlue);
    d_.screen->ui_show_text(row, 0, "重试");
  }
  gr_flip();
  return verdict;
}

int PeripheralTests::testKeyBL() {
  ShowQuestion("- 按键灯", "请观察按键灯是否闪烁！");
  d_.lights->lightOpen();
  for (int level : {255, 0, 255, 0}) {
    d_.lights->lightSetKeypad(level);
    android_platform::SleepMs(200);
  }
  return Conclude("keybacklight test, key = %d\n\n", 4, "闪烁结束！！", kColorWhite, nullptr);
}

int PeripheralTests::testRGB() {
  ShowQuestion("- 三色灯", "请观察三色灯是否交替被点亮！");
  d_.lights->lightOpen();
  for (int index = 0; index < 3; ++index) {
    lightSetRgb(index, 1);
    android_platform::SleepMs(1000);
    lightSetRgb(index, 0);
  }
  return Conclude("RGB test, key = %d\n\n", 4, "三色灯测试结束！！", kColorWhite, nullptr);
}

int PeripheralTests::testVIB() {
  ShowQuestion("- 震动", "震动开始");
  // Without a vibrator device there is nothing to switch; the operator still answers.
  if (d_.vibrator->vibOpen() == 0) {
    for (int i = 0; i < 3; ++i) {
      d_.vibrator->vibTurnOn(2);
      android_platform::SleepMs(100);
      d_.vibrator->vibTurnOff();
      if (i < 2) android_platform::SleepMs(100);
    }
  }
  d_.vibrator->vibClose();
  return Conclude("vibrator test, key = %d\n\n", 4, "震动结束", kColorGreen, "测试结束!!!");
}

int PeripheralTests::BacklightSkdTest() {
  d_.screen->test_result_init();
  d_.screen->test_bl_lcd_start();
  d_.lights->lightOpen();
  for (int level : {255, 127, 63, 31, 15}) {
    d_.lights->lightSetLCD(level);
    android_platform::SleepMs(500);
  }
  d_.lights->lightSetLCD(255);
  if (d_.keys->inputOpen() < 0) rb_log(ANDROID_LOG_ERROR, kHandlerTag, "skdBacklightTest, input fail !!\n\n");
  d_.results->Set(kSkdBacklight, WaitVerdictKey(d_.keys, "testBacklight"));
  d_.lights->lightSetLCD(127);
  d_.lights->lightClose();
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testBacklight close.........\n");
  d_.keys->inputClose();
  return 0;
}

int PeripheralTests::SkdTests(int p1, uint8_t* rsp) {
  // The interactive tests' 2/1/0 become the PC's 0 passed, 1 failed, 2 again.
  auto answer = [rsp](int verdict) {
    rsp[0] = static_cast<uint8_t>(verdict == 2 ? 0 : verdict == 1 ? 1 : 2);
    return 1;
  };
  switch (p1) {
    case 0:
      return BacklightSkdTest();
    case 1:
      return answer(testKeyBL());
    case 3:
      return answer(testVIB());
    case 9:
      return answer(testRGB());
    case 7: {
      d_.screen->test_result_init();
      const int key = d_.touch->testTpStart();
      if (key == kKeyVolumeDown) d_.results->Set(kSkdTouch, 0);
      else if (key == kKeyVolumeUp) d_.results->Set(kSkdTouch, 2);
      else if (key == kKeyPower) d_.results->Set(kSkdTouch, 1);
      rsp[0] = d_.results->Get(kSkdTouch);
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "TP test rsp[0]=%d\n\n", rsp[0]);
      return 1;
    }
    default:
      return p1 == 2 ? 0 : 1;
  }
}

int PeripheralTests::testLKBV(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s ++ ]\n", __func__);
  if (len < 1 || rsp_size < 8) return -1;
  // A frame without the parameter bytes its function reads answers -1.
  const uint8_t function = payload[0];
  const bool reads_p1 = function == 0 || function == 2 || function == 3 || function == 4 || function == 5 ||
                        function == 7 || function == 9 || function == 32;
  const bool reads_p2 = function == 9 || (function == 5 && len >= 2 && payload[1] == 3);
  if ((reads_p1 && len < 2) || (reads_p2 && len < 3)) return -1;
  uint8_t p[3] = {};
  std::memcpy(p, payload, static_cast<size_t>(std::min(len, 3)));
  const int p1 = p[1];
  int result = 0;
  switch (p[0]) {
    case 0:
      d_.lights->lightOpen();
      d_.lights->lightSetLCD(p1);
      if (p1 == 0) d_.lights->lightClose();
      break;
    case 2:
      d_.lights->lightOpen();
      d_.lights->lightSetKeypad(p1);
      if (p1 == 0) d_.lights->lightClose();
      break;
    case 3:
      if (p1 != 0) {
        if (d_.vibrator->vibOpen() != 0) {
          rb_log(ANDROID_LOG_ERROR, kHandlerTag, "the vib open fail !!!\n\n");
          result = -1;
        } else {
          d_.vibrator->vibTurnOn(p1);
        }
      } else {
        d_.vibrator->vibTurnOff();
        d_.vibrator->vibClose();
      }
      break;
    case 4:
      result = flashlightSetValue(p1 == 0 ? 0x31 : (p1 * 16) % 256);
      break;
    case 5:
      if (p1 == 1) {
        result = otgDisable();
      } else if (p1 == 2) {
        const int status = otgIdStatus();
        if (status < 0) {
          result = -1;
        } else {
          rsp[0] = static_cast<uint8_t>(status);
          result = 1;
        }
      } else if (p1 == 3) {
        result = p[2] == 1 ? otgVbusOpen() : otgVbusClose();
      }
      break;
    case 6:
      rsp[0] = static_cast<uint8_t>(headsetPlugState());
      result = 1;
      break;
    case 7:
      if (p1 == 1) {
        d_.screen->test_result_init();
        rsp[0] = d_.touch->TouchPanel_Id() < 0 ? 0xFF : 0x00;
        result = 1;
      } else if (p1 == 2) {
        d_.screen->test_result_init();
        result = d_.touch->TouchPanel_Point(rsp);
        rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "X1=0x%02X%02X, Y1=0x%02X%02X\n", rsp[0], rsp[1], rsp[2], rsp[3]);
        if (result == 8) {
          rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "X2=0x%02X%02X, Y2=0x%02X%02X\n", rsp[4], rsp[5], rsp[6], rsp[7]);
        } else if (result == 1) {
          rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "rsp[0]=0x%02X\n", rsp[0]);
        }
      }
      break;
    case 9:
      lightSetRgb(p1, p[2]);
      break;
    case 10:
      result = BatteryTemperatureBytes(rsp);
      break;
    case 32:
      result = SkdTests(p1, rsp);
      break;
    default:
      break;
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s -- ]\n", __func__);
  return result;
}

}  // namespace remotebench

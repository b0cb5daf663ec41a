// The fingerprint sensor item: the sensor maker's factory library, loaded at run time.
#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr uint8_t kFingerCase = 41;
constexpr const char* kFactoryLib = "/vendor/lib/libfactorylib.so";
constexpr int kDetectCalls = 100;
constexpr int kMiddleButton = KEY_VIR_NEXT_PAGE;

using Entry = int (*)();

// The entry `name` of `library`; null (logged) when it is missing.
Entry Find(void* library, const char* name) {
  Entry entry = reinterpret_cast<Entry>(dlsym(library, name));
  if (entry == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, "%s: could not find symbol '%s', %d IN\n[%d][%s][%d]\n",
                        "test_fingersor_start", name, __LINE__, errno, strerror(errno), __LINE__);
  }
  return entry;
}

int Finish(int row, bool pass) {
  ui_set_color(pass ? CL_GREEN : CL_RED);
  ui_show_text(row, 0, pass ? "Test Pass!" : "Test Fail!");
  gr_flip();
  save_result(kFingerCase, pass ? RL_PASS : RL_FAIL);
  android_platform::SleepMs(500);
  return pass ? RL_PASS : RL_FAIL;
}

// Steps 4 to 8 with the library loaded: true when a finger was detected.
bool RunTests(void* library, int* row) {
  Entry init = Find(library, "factory_init");
  Entry spi = Find(library, "spi_test");
  Entry interrupt = Find(library, "interrupt_test");
  Entry deadpixel = Find(library, "deadpixel_test");
  Entry detect = Find(library, "finger_detect");
  Entry exit = Find(library, "factory_exit");
  if (init == nullptr || spi == nullptr || interrupt == nullptr || deadpixel == nullptr || detect == nullptr ||
      exit == nullptr) {
    return false;
  }
  LOGD("%s: do factory_init\n");
  int status = init();
  ui_clear_rows(2, 2);
  bool init_ok = status != -1;
  ui_set_color(init_ok ? CL_GREEN : CL_RED);
  *row = ui_show_text(2, 0, init_ok ? "initialization success" : "initialization failed!");
  gr_flip();
  if (!init_ok) {
    LOGE("%s: factory_init fail[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return false;
  }
  LOGD("%s: do spi_test\n");
  if (spi() == -1) {
    LOGE("%s: spi_test fail[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return false;
  }
  LOGD("%s: do interrupt_test\n");
  if (interrupt() == -1) {
    LOGE("%s: interrupt_test fail[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return false;
  }
  ui_set_color(CL_WHITE);
  *row = ui_show_text(*row, 0, "Please put finger on Fingersensor in 10s!");
  gr_flip();
  LOGD("%s: do deadpixel_test\n");
  if (deadpixel() == -1) {
    LOGE("%s: deadpixel_test fail[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return false;
  }
  LOGD("%s: do finger_detect\n");
  bool detected = false;
  int calls = 0;
  int result = -1;
  while (calls < kDetectCalls) {
    result = detect();
    ++calls;
    if (result >= 0) {
      detected = true;
      break;
    }
    if (result < -1) break;
    LOGD("%s: not detect fingerprint, try again...\n");
    android_platform::SleepMs(100);
  }
  if (!detected) {
    LOGE("%s: finger_detect %d times but failed[%d][%s][%d]\n", calls, errno, strerror(errno), __LINE__);
    return false;
  }
  LOGD("%s: do factory_exit\n");
  if (exit() == -1) LOGE("%s: factory_exit fail[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  return true;
}

}  // namespace

int test_fingersor_start() {
  ui_fill_locked();
  ui_show_title("> Test Fingersor");
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "Please Do Not Touch The Fingersor, Press \"Start\" to Init");
  gr_flip();
  while (ui_wait_button(nullptr, "Start", nullptr) != kMiddleButton) {
  }
  ui_set_color(CL_SCREEN_BG);
  gr_fill(0, ui_layout().title_height, gr_fb_width(), gr_fb_height());
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "Fingersor is initializing...");
  gr_flip();
  LOGD("%s: dlopen fingerprint lib\n");
  void* library = dlopen(android_platform::MapPath(kFactoryLib).c_str(), RTLD_LAZY);
  if (library == nullptr) {
    ui_clear_rows(2, 2);
    ui_set_color(CL_RED);
    row = ui_show_text(2, 0, "Fingersor Lib Open Failed!");
    gr_flip();
    const char* error = dlerror();
    LOGE("%s: fingersor lib dlopen failed! %s, exist fingerprint test!\n[%d][%s][%d]\n", error != nullptr ? error : "",
         errno, strerror(errno), __LINE__);
    return Finish(row, false);
  }
  // The library stays loaded for the rest of the program.
  bool pass = RunTests(library, &row);
  return Finish(row, pass);
}

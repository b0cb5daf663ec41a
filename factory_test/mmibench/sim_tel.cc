#include "factory_test/mmibench/sim_tel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "cutils/properties.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr uint8_t kSimCase = 15;
constexpr uint8_t kTelCase = 26;
constexpr size_t kSimAnswerBytes = 512;
constexpr int kCommandTimeoutS = 10;
constexpr int kStackTimeoutS = 100;
constexpr std::chrono::seconds kRegistrationLimit{100};
constexpr int kSimFirstRow = 6;

std::atomic<bool> sim_running{false};

bool IsLteModem() { return modem_is_lte() == 1; }

// The first integer after the ':' that follows `tag` in `answer`; false without the tag.
bool IntegersAfter(const char* answer, const char* tag, int* first, int* second) {
  const char* at = strstr(answer, tag);
  if (at == nullptr) return false;
  at = strchr(at, ':');
  if (at == nullptr) return false;
  char* end = nullptr;
  long a = strtol(at + 1, &end, 10);
  if (end == at + 1) return false;
  *first = static_cast<int>(a);
  if (second != nullptr) {
    *second = -1;
    if (*end == ',') *second = static_cast<int>(strtol(end + 1, nullptr, 10));
  }
  return true;
}

void sim_check_thread() {
  int row = kSimFirstRow;
  const int slots = modem_state().channel_count.load();
  // No channel means no slot was checked: that is no pass.
  bool all_passed = slots > 0;
  for (int slot = 0; slot < slots; ++slot) {
    if (!sim_running.load()) return;
    int state = sim_slot_state(slot);
    LOGD("%s: get sim%d, state=%d\n", slot + 1, state);
    char label[24];
    snprintf(label, sizeof(label), "Test SIM%d", slot + 1);
    ui_set_color(CL_WHITE);
    row = ui_show_text(row, 0, label);
    ui_set_color(state == 0 ? CL_GREEN : CL_RED);
    row = ui_show_text(row, 0, state == 0 ? "PASS" : "FAIL");
    ++row;
    all_passed &= state == 0;
  }
  ui_set_color(all_passed ? CL_GREEN : CL_RED);
  ui_show_text(row, 0, all_passed ? "Test Pass!" : "Test Fail!");
  ui_push_result(all_passed ? RL_PASS : RL_FAIL);
  ui_clear_rows(4, 1);
  ui_set_color(CL_WHITE);
  ui_show_text(4, 0, "SIM Testing Result:");
  gr_flip();
  android_platform::SleepMs(1000);
}

void ShowStackFailed(int row) {
  ui_set_color(CL_RED);
  ui_show_text(row, 0, "Open Stack Failed, Please Wait!");
  gr_flip();
  android_platform::SleepMs(1000);
}

// Steps 5 and 6 of the telephony item: waits for registration and places the call.
int RegisterAndCall(int fd, int row, bool lte_only) {
  char answer[kSimAnswerBytes];
  auto start = android_platform::MonotonicNow();
  for (;;) {
    memset(answer, 0, sizeof(answer));
    tel_send_at(fd, "AT+CREG?", answer, sizeof(answer) - 1, kCommandTimeoutS);
    LOGD("%s: +CREG =%s\n", answer);
    int mode = -1, state = -1;
    parse_creg(answer, &mode, &state);
    LOGD("%s: get ps mode=%d\n", mode);
    if (mode == 2 && (state == 1 || state == 5 || state == 8)) {
      LOGD("%s: get ps state=%d\n", state);
      int ret = tel_send_at(fd, lte_only ? "ATD10086;" : "ATD112@1,#;", nullptr, 0, kCommandTimeoutS);
      LOGD("%s: tel send at return: %d\n", ret);
      ui_set_color(CL_GREEN);
      ui_show_text(row, 0, "Be Calling...");
      android_platform::SleepMs(200);
      tel_send_at(fd, "AT+SSAM=1", nullptr, 0, kCommandTimeoutS);
      gr_flip();
      int verdict = ui_handle_button("PASS", nullptr, "FAIL");
      tel_send_at(fd, "ATH", nullptr, 0, kCommandTimeoutS);
      tel_send_at(fd, "AT", nullptr, 0, kCommandTimeoutS);
      return verdict;
    }
    android_platform::SleepMs(2000);
    if (android_platform::MonotonicNow() - start > android_platform::Scaled(kRegistrationLimit)) {
      LOGE("%s: mmitest tel test failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
      ShowStackFailed(row);
      return RL_FAIL;
    }
  }
}

}  // namespace

int isLteOnly() {
  char value[PROPERTY_VALUE_MAX];
  property_get("persist.radio.ssda.testmode", value, "0");
  return strcmp(value, "3") == 0 ? 1 : 0;
}

bool parse_creg(const char* answer, int* mode, int* state) {
  return IntegersAfter(answer, "CREG", mode, state);
}

int sim_slot_state(int slot) {
  // The start-up thread may still be opening the channels: a slot whose channel is not open
  // has no answer. It is not asked on the default channel, which is another slot's.
  ModemState& modem = modem_state();
  if (slot < 0 || slot >= static_cast<int>(std::size(modem.channel_fd))) return -1;
  const int fd = modem.channel_fd[slot].load();
  if (fd < 0) return -1;
  char answer[kSimAnswerBytes] = {};
  if (modem_send_at(fd, "AT+EUICC?", answer, sizeof(answer) - 1, kCommandTimeoutS) < 0) {
    return -1;
  }
  int state = -1;
  if (!IntegersAfter(answer, "EUICC", &state, nullptr)) return -1;
  return state;
}

int test_sim_start() {
  ui_fill_locked();
  ui_show_title("> Test SIM Card");
  ui_set_color(CL_WHITE);
  int verdict = RL_NA;
  if (IsLteModem() && !modem_state().modem_ready) {
    ui_show_text(2, 0, "SIM is Opening, Please Wait!");
    gr_flip();
    android_platform::SleepMs(1000);
  } else {
    ui_show_text(2, 0, "SIM is Testing...");
    gr_flip();
    sim_running.store(true);
    ui_clear_key_queue();  // the reader may post its verdict before the wait begins
    std::thread check(sim_check_thread);
    verdict = ui_handle_button_queued(nullptr, nullptr, nullptr);
    sim_running.store(false);
    check.join();
  }
  save_result(kSimCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}

int test_sim_pretest() {
  const int slots = modem_state().channel_count.load();
  bool all_passed = slots > 0;
  for (int slot = 0; slot < slots; ++slot) {
    int state = sim_slot_state(slot);
    LOGD("%s: mmitest get sim%d, state=%d\n", slot + 1, state);
    all_passed &= state == 0;
  }
  int verdict = all_passed ? RL_PASS : RL_FAIL;
  save_result(kSimCase, static_cast<uint8_t>(verdict));
  return verdict;
}

int test_tel_start() {
  bool lte_only = isLteOnly() == 1;
  ui_fill_locked();
  ui_show_title("> Test Tel");
  ui_set_color(CL_GREEN);
  int row = ui_show_text(2, 0, lte_only ? "Call in 10086..." : "Call in 112...");
  row = ui_show_text(row, 0, "Please Pay Attention to the Voice!");
  gr_flip();
  const char* path = IsLteModem() ? "/dev/stty_lte2" : "/dev/stty_w2";
  int fd = android_platform::DeviceOpen(path, O_RDWR);
  LOGD("%s: mmitest tel test %s\n", path);
  int verdict = RL_FAIL;
  if (fd < 0) {
    LOGE("%s: mmitest tel test failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  } else {
    int stack;
    {
      std::lock_guard<std::mutex> lock(at_channel_lock());
      tel_send_at(fd, "AT+SFUN=2", nullptr, 0, kCommandTimeoutS);
      tel_send_at(fd, "AT+SFUN=5", nullptr, 0, kCommandTimeoutS);
      android_platform::SleepMs(3000);
      tel_send_at(fd, lte_only ? "AT+JXTESTMODEM=21,254" : "AT+JXTESTMODEM=15,10", nullptr, 0,
                  kCommandTimeoutS);
      stack = tel_send_at(fd, "AT+SFUN=4", nullptr, 0, kStackTimeoutS);
    }
    if (stack < 0) {
      ShowStackFailed(row);
    } else {
      verdict = RegisterAndCall(fd, row, lte_only);
    }
    android_platform::DeviceClose(fd);
  }
  save_result(kTelCase, static_cast<uint8_t>(verdict));
  return verdict;
}

#include "factory_test/remotebench/key_input.h"

#include "android_platform/clock.h"
#include "factory_test/common/input_events.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {

KeyInput::~KeyInput() { Stop(); }

void KeyInput::key_init() {
  ev_init();
  reader_ = std::thread([this] { ReaderLoop(); });
}

void KeyInput::Stop() {
  if (!reader_.joinable()) return;
  ev_wake();
  reader_.join();
  ev_exit();
}

void KeyInput::ReaderLoop() {
  input_event ev;
  while (ev_get(&ev, 0) >= 0) HandleEvent(ev);
}

void KeyInput::HandleEvent(const input_event& ev) {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "eventtype %d,eventcode %d,eventvalue %d", ev.type, ev.code, ev.value);
  if (ev.type == EV_SYN) return;
  int code = ev.code;
  int value = ev.value;
  bool made = false;
  if (ev.type == EV_REL) {
    if (ev.code != REL_Y) return;
    trackball_sum_ += ev.value;
    if (trackball_sum_ > 3) {
      code = kKeyDown;
    } else if (trackball_sum_ < -3) {
      code = kKeyUp;
    } else {
      return;
    }
    value = 1;
    made = true;
  } else if (ev.type != EV_KEY || ev.code >= key_state_.size()) {
    trackball_sum_ = 0;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!made) {
      key_state_[code] = static_cast<uint8_t>(value);
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s: %d\n", "input_thread", code);
    }
  }
  if (value >= 1 && code != kKeyTouch) queue_.Push(code);
  trackball_sum_ = 0;
}

int KeyInput::ui_wait_key(std::chrono::steady_clock::time_point deadline) {
  ++waiters_;
  const int key = queue_.WaitUntil(deadline);
  --waiters_;
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "[%s]: key=%d,ret=%d\n", "ui_wait_key", key, key < 0 ? 110 : 0);
  return key;
}

int KeyInput::ui_wait_key_simp() {
  return ui_wait_key(android_platform::MonotonicNow() + android_platform::Scaled(std::chrono::seconds(10)));
}

int KeyInput::ui_read_key() { return queue_.TryPop(); }

int KeyInput::inputOpen() {
  if (drv_open_) drv_open_();
  queue_.Clear();
  std::lock_guard<std::mutex> lock(mu_);
  input_open_ = true;
  return 1;
}

int KeyInput::inputClose() {
  if (drv_close_) drv_close_();
  std::lock_guard<std::mutex> lock(mu_);
  input_open_ = false;
  return 1;
}

bool KeyInput::input_open() {
  std::lock_guard<std::mutex> lock(mu_);
  return input_open_;
}

int KeyInput::KeyState(int code) {
  std::lock_guard<std::mutex> lock(mu_);
  return code >= 0 && code < static_cast<int>(key_state_.size()) ? key_state_[code] : 0;
}

int KeyInput::inputKPDWaitKeyPress(KeyInfo* info, int seconds) {
  if (info == nullptr) {
    rb_assert_failed(kLoopTag, __func__, __LINE__);
    return -1;
  }
  int key = -1;
  if (input_open()) {
    key = seconds <= 0 ? queue_.TryPop()
                       : ui_wait_key(android_platform::MonotonicNow() +
                                     android_platform::Scaled(std::chrono::seconds(seconds)));
  }
  *info = KeyInfo{};
  info->key = key;
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "key=%d, row = %d, col = %d, gio = %d\n", info->key, info->row, info->col,
         info->gpio);
  return key;
}

int testKPD(KeyInput& keys, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s ++ ]\n", __func__);
  int result = 0;
  if (len < 1 || rsp_size < 6) {
    result = -1;
  } else if (payload[0] == 1) {
    keys.inputOpen();
  } else if (payload[0] == 3) {
    keys.inputClose();
  } else if (payload[0] == 2) {
    KeyInfo info;
    const int key = keys.inputKPDGetKeyInfo(&info);
    rsp[0] = 0xFF;
    rsp[1] = 0xFF;
    rsp[2] = key >= 0 ? static_cast<uint8_t>(key >> 8) : 0;
    rsp[3] = key >= 0 ? static_cast<uint8_t>(key) : 0;
    rsp[4] = static_cast<uint8_t>(info.gpio >> 8);
    rsp[5] = static_cast<uint8_t>(info.gpio);
    result = 6;
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "[ %s -- ]\n", __func__);
  return result;
}

}  // namespace remotebench

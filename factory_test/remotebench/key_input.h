// Key input of remotebench: the operator's answers to the interactive tests (volume-down
// passed, power failed, volume-up again) and the keys the PC reads with sub-command 1.
//
// A reader thread (started by `key_init`) turns input events into queued key codes; the
// main thread and test threads wait for them. Thread-safe; `key_init` and `Stop` on the
// main thread.
#ifndef FACTORY_TEST_REMOTEBENCH_KEY_INPUT_H_
#define FACTORY_TEST_REMOTEBENCH_KEY_INPUT_H_

#include <linux/input.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "factory_test/common/key_queue.h"

namespace remotebench {

inline constexpr int kKeyVolumeDown = 114;  // passed
inline constexpr int kKeyVolumeUp = 115;    // test again
inline constexpr int kKeyPower = 116;       // failed
inline constexpr int kKeyUp = 103;
inline constexpr int kKeyDown = 108;
inline constexpr int kKeyTouch = 330;  // never queued

// What `inputKPDWaitKeyPress` fills in.
struct KeyInfo {
  int32_t key = -1;
  uint16_t row = 0xFFFF;
  uint16_t col = 0xFFFF;
  uint16_t gpio = 0;
};

class KeyInput {
 public:
  // `drv_open` and `drv_close` open and close the test driver around a PC key session.
  KeyInput(std::function<void()> drv_open, std::function<void()> drv_close)
      : drv_open_(std::move(drv_open)), drv_close_(std::move(drv_close)) {}
  ~KeyInput();
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  // `key_init`: opens the input devices and starts the reader thread.
  void key_init();
  // Ends the reader thread (the devices are woken and closed).
  void Stop();

  // One step of the reader thread, for one event.
  void HandleEvent(const input_event& ev);

  // `ui_wait_key`: the oldest key, waiting until the monotonic `deadline`; -1 on time-out.
  int ui_wait_key(std::chrono::steady_clock::time_point deadline);
  // `ui_wait_key_simp`: waits 10 s (scaled).
  int ui_wait_key_simp();
  void ui_clear_key_queue() { queue_.Clear(); }
  // `ui_read_key`: the oldest key without waiting; -1 when none.
  int ui_read_key();

  int inputOpen();
  int inputClose();
  // Waits `seconds` (scaled) for a key while input is open; -1 otherwise.
  int inputKPDWaitKeyPress(KeyInfo* info, int seconds);
  int inputKPDGetKeyInfo(KeyInfo* info) { return inputKPDWaitKeyPress(info, 0); }

  // The last value reported for `code` (0 to 767).
  int KeyState(int code);
  bool input_open();
  // The number of threads waiting in `ui_wait_key` now: a key pushed while it is above 0
  // reaches a waiter (tests use it to answer an interactive test after its queue was emptied).
  int waiters() const { return waiters_.load(); }

 private:
  void ReaderLoop();

  std::function<void()> drv_open_;
  std::function<void()> drv_close_;
  factory_common::KeyQueue queue_;
  std::mutex mu_;  // the key state and the input-open flag
  std::array<uint8_t, 768> key_state_{};
  bool input_open_ = false;
  int trackball_sum_ = 0;  // reader thread only
  std::thread reader_;
  std::atomic<int> waiters_{0};
};

// `testKPD` (sub-command 1): 1 opens key input, 3 closes it (result 0); 2 answers the 6-byte
// key record (FF FF 00 00 00 00 when no key); other selectors 0; an empty payload -1.
int testKPD(KeyInput& keys, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_KEY_INPUT_H_

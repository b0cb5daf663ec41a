// Request frames for the protocol tests: the 8-byte header and a payload.
#ifndef FACTORY_TEST_REMOTEBENCH_TESTS_FRAME_H_
#define FACTORY_TEST_REMOTEBENCH_TESTS_FRAME_H_

#include <cstdint>
#include <string>
#include <vector>

#include "android/log_testing.h"
#include "factory_test/remotebench/key_input.h"
#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"

namespace remotebench_testing {

inline std::vector<uint8_t> Frame(uint8_t sub_cmd, std::vector<uint8_t> payload = {}, uint8_t type = '8') {
  const size_t n = 8 + payload.size();
  std::vector<uint8_t> frame = {0x7e, 0, 0, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), type,
                                sub_cmd};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The operator pressing `code` (a key-down event handed to the reader's event step).
inline void PressKey(remotebench::KeyInput& keys, int code) {
  input_event ev{};
  ev.type = EV_KEY;
  ev.code = static_cast<uint16_t>(code);
  ev.value = 1;
  keys.HandleEvent(ev);
}

// True when some logged line contains `text`.
inline bool Logged(const std::string& text) {
  for (const auto& r : platform_testing::LogRecords()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Forgets the log, the shell commands and the attribute scripts, and scales time.
inline void ResetStandIns(double time_scale) {
  platform_testing::ClearLogRecords();
  android_platform_testing::ResetShell();
  android_platform_testing::ResetAttributes();
  android_platform::SetTimeScale(time_scale);
}

}  // namespace remotebench_testing

#endif  // FACTORY_TEST_REMOTEBENCH_TESTS_FRAME_H_

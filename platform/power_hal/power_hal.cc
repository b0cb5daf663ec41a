#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hardware/hardware.h"
#include "hardware/power.h"
#include "hardware/power_testing.h"

namespace {

using platform_testing::PowerHalMode;

struct PowerHalState {
  std::mutex mu;
  std::optional<PowerHalMode> mode;  // unset: from the environment
  std::vector<std::string> events;
};

PowerHalState& State() {
  static PowerHalState* state = new PowerHalState;
  return *state;
}

PowerHalMode ModeFromEnvironment() {
  const char* value = getenv("PLATFORM_POWER_HAL");
  if (value == nullptr) return PowerHalMode::kPresent;
  if (strcmp(value, "absent") == 0) return PowerHalMode::kAbsent;
  if (strcmp(value, "no_hint") == 0) return PowerHalMode::kNoHintEntry;
  return PowerHalMode::kPresent;
}

void Record(const std::string& event) {
  PowerHalState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  state.events.push_back(event);
  const char* path = getenv("PLATFORM_POWER_HAL_LOG");
  if (path == nullptr || *path == '\0') return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = event + "\n";
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

void RecordHint(power_module_t*, power_hint_t hint, void* data) {
  Record("powerHint hint=" + std::to_string(static_cast<int>(hint)) +
         " data=" + (data != nullptr ? static_cast<const char*>(data) : "(null)"));
}

constexpr uint32_t kModuleTag = 0x48574d54;  // "HWMT"

power_module_t MakeModule(bool with_hint) {
  power_module_t m{};
  m.common.tag = kModuleTag;
  m.common.module_api_version = 0x0002;
  m.common.hal_api_version = 0x0001;
  m.common.id = POWER_HARDWARE_MODULE_ID;
  m.common.name = "power module stand-in";
  m.common.author = "platform stand-ins";
  m.powerHint = with_hint ? RecordHint : nullptr;
  return m;
}

const power_module_t kWithHint = MakeModule(true);
const power_module_t kWithoutHint = MakeModule(false);

}  // namespace

// Loads a module other than the power module from its library (module_files.cc).
int LoadModuleFile(const char* id, const struct hw_module_t** module);

extern "C" int hw_get_module(const char* id, const struct hw_module_t** module) {
  PowerHalMode mode;
  {
    PowerHalState& state = State();
    std::lock_guard<std::mutex> lock(state.mu);
    if (!state.mode) state.mode = ModeFromEnvironment();
    mode = *state.mode;
  }
  int result = -ENOENT;
  if (id != nullptr && module != nullptr && strcmp(id, POWER_HARDWARE_MODULE_ID) == 0 &&
      mode != PowerHalMode::kAbsent) {
    *module = mode == PowerHalMode::kPresent ? &kWithHint.common : &kWithoutHint.common;
    result = 0;
  }
  if (id != nullptr && module != nullptr && strcmp(id, POWER_HARDWARE_MODULE_ID) != 0) {
    result = LoadModuleFile(id, module);
  }
  Record(std::string("hw_get_module id=") + (id != nullptr ? id : "(null)") +
         " result=" + std::to_string(result));
  return result;
}

namespace platform_testing {

void SetPowerHalMode(PowerHalMode mode) {
  PowerHalState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  state.mode = mode;
}

std::vector<std::string> PowerHalEvents() {
  PowerHalState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  return state.events;
}

void ClearPowerHalEvents() {
  PowerHalState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  state.events.clear();
}

}  // namespace platform_testing

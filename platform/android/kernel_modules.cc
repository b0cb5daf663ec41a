#include "android_platform/kernel_modules.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>

#include "devices_internal.h"

namespace android_platform {
namespace {

struct KernelModules {
  std::mutex mu;
  std::vector<std::string> calls;
  std::deque<int> init_errnos;
  std::deque<int> delete_errnos;
  std::vector<std::array<uint8_t, 26>> requests;
};

KernelModules& State() {
  static KernelModules* state = new KernelModules;
  return *state;
}

int NextResult(std::deque<int>& script) {
  if (script.empty()) return 0;
  const int e = script.front();
  script.pop_front();
  if (e == 0) return 0;
  errno = e;
  return -1;
}

// The description of the file behind `fd` when it is the test driver.
bool ReadDriverDescription(int fd, std::string* text) {
  char buf[4096];
  const ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
  if (n <= 0) return false;
  buf[n] = '\0';
  if (std::strncmp(buf, "i2c-test-driver", 15) != 0) return false;
  *text = buf;
  return true;
}

}  // namespace

int InitModule(const void*, unsigned long size, const char* params) {
  KernelModules& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.calls.push_back("init_module size=" + std::to_string(size) + " params=" + (params ? params : ""));
  return NextResult(s.init_errnos);
}

int DeleteModule(const char* name, unsigned int flags) {
  KernelModules& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  char line[128];
  std::snprintf(line, sizeof(line), "delete_module %s flags=0x%x", name, flags);
  s.calls.push_back(line);
  return NextResult(s.delete_errnos);
}

namespace internal {

bool ServeTestDriverIoctl(int fd, unsigned long request, void* arg, int* result) {
  std::string text;
  if (!ReadDriverDescription(fd, &text)) return false;
  if (request != kTestDriverI2cRead || arg == nullptr) {
    errno = ENOTTY;
    *result = -1;
    return true;
  }
  auto* block = static_cast<uint8_t*>(arg);
  std::array<uint8_t, 26> copy;
  std::memcpy(copy.data(), block, copy.size());
  {
    KernelModules& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    s.requests.push_back(copy);
  }
  const unsigned bus = block[0];
  const unsigned address = block[2] | (block[3] << 8);
  const unsigned reg = block[4] | (block[5] << 8);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the keyword
  while (std::getline(lines, line)) {
    long b, a, r, v;
    if (std::sscanf(line.c_str(), "%li %li %li %li", &b, &a, &r, &v) != 4) continue;
    if (b == static_cast<long>(bus) && a == static_cast<long>(address) && r == static_cast<long>(reg)) {
      block[10] = static_cast<uint8_t>(v);
      *result = 0;
      return true;
    }
  }
  errno = EIO;  // no device answers at that address
  *result = -1;
  return true;
}

}  // namespace internal
}  // namespace android_platform

namespace android_platform_testing {

std::vector<std::string> KernelModuleCalls() {
  auto& s = android_platform::State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls;
}

void ScriptInitModule(std::vector<int> errnos) {
  auto& s = android_platform::State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.init_errnos.assign(errnos.begin(), errnos.end());
}

void ScriptDeleteModule(std::vector<int> errnos) {
  auto& s = android_platform::State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.delete_errnos.assign(errnos.begin(), errnos.end());
}

std::vector<std::array<uint8_t, 26>> TestDriverRequests() {
  auto& s = android_platform::State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.requests;
}

void ResetKernelModules() {
  auto& s = android_platform::State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.calls.clear();
  s.init_errnos.clear();
  s.delete_errnos.clear();
  s.requests.clear();
}

}  // namespace android_platform_testing

#include "camera_effect_calls.h"

#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <mutex>

namespace camera_effect_stub {
namespace {

struct CallLog {
  std::mutex mu;
  std::vector<EffectCall> calls;
};

CallLog& Log() {
  static CallLog* log = new CallLog;
  return *log;
}

void AppendToFile(const std::string& line) {
  const char* path = getenv("CAMERA_EFFECT_CALL_LOG");
  if (path == nullptr || *path == '\0') return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

std::string EffectCall::Field(const std::string& key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return "<missing>";
}

std::string EffectCall::Line() const {
  std::string line = function;
  for (const auto& [k, v] : fields) line += " " + k + "=" + v;
  return line;
}

CallRecorder::CallRecorder(const char* function) { call_.function = function; }

CallRecorder::~CallRecorder() {
  CallLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  AppendToFile(call_.Line());
  log.calls.push_back(std::move(call_));
}

CallRecorder& CallRecorder::Add(const std::string& key, int64_t value) {
  return AddText(key, std::to_string(value));
}

CallRecorder& CallRecorder::AddDouble(const std::string& key, double value) {
  char text[64];
  snprintf(text, sizeof(text), "%.9g", value);
  return AddText(key, text);
}

CallRecorder& CallRecorder::AddText(const std::string& key, const std::string& value) {
  call_.fields.emplace_back(key, value);
  return *this;
}

CallRecorder& CallRecorder::AddPointer(const std::string& key, const void* pointer) {
  return AddText(key, std::to_string(reinterpret_cast<uintptr_t>(pointer)));
}

CallRecorder& CallRecorder::AddBuffer(const std::string& key, const void* data, size_t size) {
  if (data == nullptr) return AddText(key, "null");
  Add(key + ".crc", Crc32(data, size));
  return Add(key + ".len", static_cast<int64_t>(size));
}

uint32_t Crc32(const void* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    const uInt chunk = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    crc = crc32(crc, p, chunk);
    p += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

int RecordVersionQuery(const char* function, char* buffer, int size, const char* text) {
  CallRecorder call(function);
  call.AddPointer("buffer", buffer).Add("size", size);
  if (buffer != nullptr && size > 0) snprintf(buffer, size_t(size), "%s", text);
  return 0;
}

std::vector<EffectCall> EffectCalls() {
  CallLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  return log.calls;
}

void ClearEffectCalls() {
  CallLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.calls.clear();
}

}  // namespace camera_effect_stub

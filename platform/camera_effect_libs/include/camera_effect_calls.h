// The record of every call the camera-effect stand-ins receive, shared by all of them in
// one process (a shared library of its own).
//
// A call is its function name and an ordered list of fields: plain values, parameter
// block fields ("block.width"), array contents ("curve_x" = "1,2,3") and buffer checksums
// ("image.crc" = CRC-32 as in zlib and java.util.zip.CRC32, decimal). Each call is also
// appended as one line "function key=value key=value" to the file named by the environment
// variable CAMERA_EFFECT_CALL_LOG, so a Java test can read what its wrapper passed.
// Callable from any thread.
#ifndef PLATFORM_CAMERA_EFFECT_LIBS_CAMERA_EFFECT_CALLS_H_
#define PLATFORM_CAMERA_EFFECT_LIBS_CAMERA_EFFECT_CALLS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace camera_effect_stub {

struct EffectCall {
  std::string function;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of `key`, or "<missing>".
  std::string Field(const std::string& key) const;
  // The call as its log line, without the newline.
  std::string Line() const;
};

// Builds one call and records it when destroyed.
class CallRecorder {
 public:
  explicit CallRecorder(const char* function);
  ~CallRecorder();
  CallRecorder(const CallRecorder&) = delete;
  CallRecorder& operator=(const CallRecorder&) = delete;

  CallRecorder& Add(const std::string& key, int64_t value);
  CallRecorder& AddDouble(const std::string& key, double value);
  CallRecorder& AddText(const std::string& key, const std::string& value);
  CallRecorder& AddPointer(const std::string& key, const void* pointer);
  // "<key>.crc" and "<key>.len"; a null buffer gives "<key>=null".
  CallRecorder& AddBuffer(const std::string& key, const void* data, size_t size);
  template <typename T>
  CallRecorder& AddArray(const std::string& key, const T* values, size_t count) {
    if (values == nullptr) return AddText(key, "null");
    std::string joined;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) joined += ',';
      joined += std::to_string(static_cast<int64_t>(values[i]));
    }
    return AddText(key, joined);
  }

 private:
  EffectCall call_;
};

uint32_t Crc32(const void* data, size_t size);

// The body of every stand-in's version query: records the call and writes `text`, cut to
// `size` bytes with its NUL. Returns 0.
int RecordVersionQuery(const char* function, char* buffer, int size, const char* text);

// The body of every stand-in's release call: records it under `key` and deletes the engine
// object of type T. Returns 0, or -1 for null.
template <typename T>
int RecordRelease(const char* function, const char* key, void* engine) {
  CallRecorder call(function);
  call.AddPointer(key, engine);
  if (engine == nullptr) return -1;
  std::unique_ptr<T> released(static_cast<T*>(engine));
  return 0;
}

// Test access.
std::vector<EffectCall> EffectCalls();
void ClearEffectCalls();

}  // namespace camera_effect_stub

#endif  // PLATFORM_CAMERA_EFFECT_LIBS_CAMERA_EFFECT_CALLS_H_

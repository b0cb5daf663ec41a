// Plain byte encoding of the values and arrays that training and evaluation runs hand back
// from worker processes: fixed-size values in the host's own layout (both ends are the same
// program), arrays with a 64-bit length. The reader never reads past the bytes it is given.
// Tooling only; any thread, one object per thread.
#ifndef FINGERPRINT_TESTING_FPTRAIN_BYTE_CODEC_H_
#define FINGERPRINT_TESTING_FPTRAIN_BYTE_CODEC_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fptrain {

struct ByteWriter {
  std::vector<uint8_t> bytes;
  void Put(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
  }
  template <typename T>
  void Value(const T& v) { Put(&v, sizeof(v)); }
  template <typename T>
  void Array(const std::vector<T>& v) {
    Value(static_cast<uint64_t>(v.size()));
    Put(v.data(), v.size() * sizeof(T));
  }
};

// `ok` turns false at the first read past the end (or an array longer than the bytes), and
// every later read is refused.
struct ByteReader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  bool ok = true;
  void Get(void* data, size_t length) {
    if (!ok || bytes.size() - at < length) {
      ok = false;
      return;
    }
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length),
              static_cast<uint8_t*>(data));
    at += length;
  }
  template <typename T>
  void Value(T* v) { Get(v, sizeof(*v)); }
  template <typename T>
  void Array(std::vector<T>* v) {
    uint64_t n = 0;
    Value(&n);
    if (!ok || n > (bytes.size() - at) / sizeof(T)) {
      ok = false;
      return;
    }
    v->resize(n);
    Get(v->data(), n * sizeof(T));
  }
  bool AtEnd() const { return ok && at == bytes.size(); }
};

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_BYTE_CODEC_H_

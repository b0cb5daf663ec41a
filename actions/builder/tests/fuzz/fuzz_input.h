// The build-road fuzzer's whole-request form, shared by the fuzzer and the tool that writes
// its seeds: a marker byte, the hypothesis's length in two little-endian bytes, the
// serialized hypothesis and then the serialized params. Header-only; any thread.
#ifndef ACTIONS_BUILDER_TESTS_FUZZ_FUZZ_INPUT_H_
#define ACTIONS_BUILDER_TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace offact_fuzz {

// The first byte of a whole request; any other first byte picks a hypothesis name.
constexpr uint8_t kWholeRequestMarker = 0xFF;
constexpr size_t kWholeRequestHeader = 3;

// Writes the whole-request form of the two serialized messages into `input`; false when
// the hypothesis is too long for its two length bytes.
inline bool EncodeWholeRequest(const std::string& hypothesis, const std::string& params,
                               std::string* input) {
  if (hypothesis.size() > 0xFFFF) return false;
  input->clear();
  input->push_back(static_cast<char>(kWholeRequestMarker));
  input->push_back(static_cast<char>(hypothesis.size() & 0xFF));
  input->push_back(static_cast<char>(hypothesis.size() >> 8));
  *input += hypothesis;
  *input += params;
  return true;
}

// Splits a whole request into its two serialized messages; false when `data` is not one or
// its length bytes run past the end.
inline bool DecodeWholeRequest(const uint8_t* data, size_t size, std::string* hypothesis,
                               std::string* params) {
  if (size < kWholeRequestHeader || data[0] != kWholeRequestMarker) return false;
  const size_t length = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  if (length > size - kWholeRequestHeader) return false;
  const char* begin = reinterpret_cast<const char*>(data) + kWholeRequestHeader;
  hypothesis->assign(begin, length);
  params->assign(begin + length, size - kWholeRequestHeader - length);
  return true;
}

}  // namespace offact_fuzz

#endif  // ACTIONS_BUILDER_TESTS_FUZZ_FUZZ_INPUT_H_

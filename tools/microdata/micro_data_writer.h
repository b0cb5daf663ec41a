// Test-only writer of MicroData bytes: builds records field by field (field count, ids,
// little-endian values, arrays aligned from the start of the buffer), so that tests and
// fuzz seeds can make any model or configuration, well-formed or not. It shares no code
// with the library's readers.
#ifndef TOOLS_MICRODATA_MICRO_DATA_WRITER_H_
#define TOOLS_MICRODATA_MICRO_DATA_WRITER_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace microdata {

class MicroDataWriter {
 public:
  MicroDataWriter& Count(uint8_t fields) { return Byte(fields); }
  MicroDataWriter& Id(uint8_t id) { return Byte(id); }
  MicroDataWriter& Byte(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  MicroDataWriter& U16(uint16_t value) { return Little(value, 2); }
  MicroDataWriter& I16(int16_t value) { return Little(static_cast<uint16_t>(value), 2); }
  MicroDataWriter& I32(int32_t value) { return Little(static_cast<uint32_t>(value), 4); }
  MicroDataWriter& U32(uint32_t value) { return Little(value, 4); }
  MicroDataWriter& I64(int64_t value) { return Little(static_cast<uint64_t>(value), 8); }
  MicroDataWriter& F32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return Little(bits, 4);
  }
  // Zero bytes up to a multiple of `alignment` from the start.
  MicroDataWriter& Align(size_t alignment) {
    while (bytes_.size() % alignment != 0) bytes_.push_back(0);
    return *this;
  }
  MicroDataWriter& Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  // Scalar fields: the id, then the value.
  MicroDataWriter& FieldI32(uint8_t id, int32_t value) { return Id(id).I32(value); }
  MicroDataWriter& FieldF32(uint8_t id, float value) { return Id(id).F32(value); }
  MicroDataWriter& FieldU16(uint8_t id, uint16_t value) { return Id(id).U16(value); }
  MicroDataWriter& FieldI16(uint8_t id, int16_t value) { return Id(id).I16(value); }

  // A serialized matrix record in the order 253 (values_size), 3 (storage type), 2 (values,
  // aligned to 16 from the start), then `value_bytes` bytes 0, 1, 2, ...
  MicroDataWriter& MatrixRecord(uint32_t values_size, int32_t storage, uint32_t value_bytes) {
    Count(3).Id(253).U32(values_size).Id(3).I32(storage).Id(2).Align(16);
    for (uint32_t i = 0; i < value_bytes; ++i) Byte(static_cast<uint8_t>(i));
    return *this;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  MicroDataWriter& Little(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// A complete front-end configuration record: 16 kHz-style framing, a filterbank and every
// nested struct written out, with the settings a test wants.
struct FrontendSettings {
  int32_t frame_step_ms = 10;
  int32_t frame_size_ms = 25;
  float window_preemp = 0.0f;
  int32_t left_context = 2;
  int32_t right_context = 1;
  int32_t stacker_step = 1;
  int32_t channels = 40;
  float upper_band_limit = 7500.0f;
  float lower_band_limit = 125.0f;
  int32_t output_scale = 64;
  bool use_sqrt_correction_scale = false;
  float smoothing = 0.04f;
  float min_signal_remaining = 0.05f;
  bool clamping = false;
  uint16_t smoothing_bits = 10;
  float alternate_smoothing = 0.0f;
  bool gain_control = false;
  float max_signal_gain = 30.0f;
  float max_noise_gain = 10.0f;
  uint16_t max_snr = 10;
  float buffer_ms = 100.0f;
  int32_t ramp_step_ms = 10;
  bool auto_scale = false;
  int32_t pcan_mode = 0;
  float pcan_strength = 0.95f;
  float pcan_offset = 80.0f;
  int16_t pcan_gain_bits = 21;
  bool apply_log = true;
};

inline std::vector<uint8_t> WriteFrontendConfig(const FrontendSettings& s) {
  MicroDataWriter w;
  w.Count(12)
      .FieldI32(1, s.frame_step_ms)
      .FieldI32(2, s.frame_size_ms)
      .FieldF32(3, s.window_preemp)
      .FieldI32(4, s.left_context)
      .FieldI32(5, s.right_context)
      .FieldI32(6, s.stacker_step);
  w.Id(7).Count(5).FieldI32(2, s.channels).FieldF32(3, s.upper_band_limit)
      .FieldF32(4, s.lower_band_limit).FieldI32(5, s.output_scale)
      .FieldI32(6, s.use_sqrt_correction_scale ? 1 : 0);
  w.Id(8).Count(5).FieldF32(1, s.smoothing).FieldF32(2, s.min_signal_remaining)
      .FieldI32(3, s.clamping ? 1 : 0).FieldU16(4, s.smoothing_bits)
      .FieldF32(5, s.alternate_smoothing);
  w.Id(9).Count(6).FieldI32(1, s.gain_control ? 1 : 0).FieldF32(2, s.max_signal_gain)
      .FieldF32(3, s.max_noise_gain).FieldU16(4, s.max_snr).FieldF32(5, s.buffer_ms)
      .FieldI32(6, s.ramp_step_ms);
  w.FieldI32(10, s.auto_scale ? 1 : 0);
  w.Id(11).Count(4).FieldI32(1, s.pcan_mode).FieldF32(2, s.pcan_strength)
      .FieldF32(3, s.pcan_offset).FieldI16(4, s.pcan_gain_bits);
  w.FieldI32(12, s.apply_log ? 1 : 0);
  return w.bytes();
}

}  // namespace microdata

#endif  // TOOLS_MICRODATA_MICRO_DATA_WRITER_H_

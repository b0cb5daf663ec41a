// Test-only writers of the module models built from small networks: the network descriptor
// record (a list of integer layers, or a serialized engine network), the hotword model with
// its configuration, detectors, verifier and stacking unions, and the endpointer model. The
// model identifier is sealed last: the base64url text of the MD5 digest (OpenSSL, test only)
// of every byte before it, then a NUL, ends the blob. Shares no code with the readers.
#ifndef TOOLS_MICRODATA_HOTWORD_MODEL_WRITER_H_
#define TOOLS_MICRODATA_HOTWORD_MODEL_WRITER_H_

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/microdata/micro_data_writer.h"

namespace microdata {

// One integer layer: int8 weights (output_size x input_size when `weights` is empty: all 1)
// and int32 biases (0 when empty).
struct LayerRecord {
  uint32_t input_size = 1;
  uint32_t output_size = 1;
  uint32_t divisor = 1;
  uint32_t row_stride = 0;  // input_size when 0
  std::vector<int8_t> weights;
  std::vector<int32_t> bias;
  uint8_t linear = 0;
  uint8_t layer_type = 0;
  uint8_t geometry_all = 0;
  std::optional<std::vector<uint8_t>> geometry;  // four bytes
  uint16_t frame_step = 0;
};

struct NetworkRecord {
  std::vector<LayerRecord> layers;
  int32_t kind = 0;
  std::vector<uint8_t> model;  // kind 1: the serialized engine network
  float output_scale = 1.0f;
  uint32_t output_mode = 0;
};

// Two zero-weight layers over a window of `inputs` values: the outputs are the last layer's
// biases whatever the input (read unchanged with output mode 4, as int8 with mode 2).
inline NetworkRecord ConstantOutputNetwork(uint32_t inputs, std::vector<int32_t> outputs,
                                           uint32_t output_mode) {
  NetworkRecord n;
  LayerRecord first;
  first.input_size = inputs;
  first.output_size = 2;
  first.weights.assign(size_t{inputs} * 2, 0);
  LayerRecord last;
  last.input_size = 2;
  last.output_size = static_cast<uint32_t>(outputs.size());
  last.weights.assign(2 * outputs.size(), 0);
  last.bias = std::move(outputs);
  last.linear = 1;
  n.layers = {first, last};
  n.output_mode = output_mode;
  return n;
}

inline void WriteLayerRecord(MicroDataWriter& w, const LayerRecord& l) {
  std::vector<int8_t> weights = l.weights;
  if (weights.empty()) weights.assign(size_t{l.input_size} * l.output_size, 1);
  std::vector<int32_t> bias = l.bias;
  if (bias.empty()) bias.assign(l.output_size, 0);
  const int extra = 5 + (l.geometry ? 1 : 0);
  w.Count(static_cast<uint8_t>(10 + extra));
  w.Id(254).U32(static_cast<uint32_t>(weights.size())).Id(7).Byte(1).Id(1).Align(16);
  w.Raw(weights.data(), weights.size());
  w.Align(8);  // 8-element padding of one-byte weights, counted from a 16-aligned start
  w.Id(253).U32(static_cast<uint32_t>(bias.size())).Id(8).Byte(4).Id(2).Align(16);
  for (int32_t b : bias) w.I32(b);
  for (size_t i = bias.size(); i % 8 != 0; ++i) w.I32(0);
  w.Id(3).U32(l.divisor).Id(4).U32(l.input_size).Id(5).U32(l.output_size);
  w.Id(6).U32(l.row_stride != 0 ? l.row_stride : l.input_size);
  w.Id(9).Byte(l.linear).Id(10).Byte(l.geometry_all).Id(14).Byte(l.layer_type);
  w.Id(16).U16(l.frame_step).Id(17).U32(0);
  if (l.geometry) {
    w.Id(15).Count(4);
    for (uint8_t i = 0; i < 4; ++i) w.Id(static_cast<uint8_t>(i + 1)).Byte((*l.geometry)[i]);
  }
}

// A descriptor record: its hash header value 128 counts as a field.
inline void WriteNetworkRecord(MicroDataWriter& w, const NetworkRecord& n) {
  const bool engine = n.kind == 1;
  w.Count(static_cast<uint8_t>(1 + 8 + (engine ? 2 : 0))).U16(128);
  w.Id(1).U32(static_cast<uint32_t>(n.layers.size())).Id(2);
  for (const LayerRecord& l : n.layers) WriteLayerRecord(w, l);
  w.Id(3).Byte(0).Id(4).Byte(0).Id(5).U32(0).Id(6).Byte(static_cast<uint8_t>(n.kind));
  if (engine) {
    w.Id(248).U32(static_cast<uint32_t>(n.model.size())).Id(7).Align(16);
    w.Raw(n.model.data(), n.model.size());
  }
  w.FieldF32(8, n.output_scale).Id(9).U32(n.output_mode);
}

struct PhraseRecord {
  float threshold = 0.5f;
  std::vector<int16_t> target_ids;
  std::string phrase;
  std::optional<float> lower_threshold;
  std::optional<float> enrollment_threshold;
  std::optional<int16_t> score_target_id;
};

struct TargetRecord {
  int16_t smoothing_window_size = 1;
  float threshold = 0.5f;
};

struct DetectorRecord {
  std::vector<PhraseRecord> hotwords;
  std::vector<TargetRecord> targets;
  int32_t sliding_window_size = 1;
};

struct IntervalRecord {
  int32_t label = 0;
  float left = 0.0f;
  float right = 0.0f;
};

struct VerifierRecord {
  int64_t id = 0;
  float threshold = 0.5f;
  uint8_t dvector_type = 0;
  int32_t rewind_frames = -1;
  int32_t unstacked_rewind_frames = -1;
  float adaptation_threshold = 1.0f;
  float authentication_threshold = 1.0f;
  uint8_t max_impostor_attempts = 0;
  std::vector<IntervalRecord> intervals;
};

struct StackingRecord {
  uint16_t left_context = 0;
  uint16_t right_context = 0;
  int32_t stride = 1;
  int32_t rewind = 0;
  int32_t count = 1;
};

struct HotwordModelRecord {
  uint16_t marker = 29555;
  uint16_t version = 6;
  FrontendSettings frontend;
  DetectorRecord hotword;
  std::optional<VerifierRecord> verifier;
  std::optional<DetectorRecord> gating;
  int32_t extra_frames = 0;
  int32_t gating_hold_steps = 0;
  std::optional<StackingRecord> main_stacking;
  std::optional<StackingRecord> verifier_stacking;
  std::optional<StackingRecord> gating_stacking;
  std::optional<NetworkRecord> main_network;
  std::optional<NetworkRecord> gating_network;
  std::optional<NetworkRecord> verifier_network;
  int32_t model_format = 1;
  // The identifier: `id_prefix` then the sealed checksum, at the end of the blob; none when
  // `seal` is false.
  bool seal = true;
  std::string id_prefix = "test_model_";
};

inline void WritePhrase(MicroDataWriter& w, const PhraseRecord& p) {
  const int fields = 3 + (p.phrase.empty() ? 0 : 2) + (p.lower_threshold ? 1 : 0) +
                     (p.enrollment_threshold ? 1 : 0) + (p.score_target_id ? 1 : 0);
  w.Count(static_cast<uint8_t>(fields)).FieldF32(1, p.threshold);
  w.FieldI16(2, static_cast<int16_t>(p.target_ids.size())).Id(3).Align(2);
  for (int16_t id : p.target_ids) w.I16(id);
  if (!p.phrase.empty()) {
    w.FieldI32(251, static_cast<int32_t>(p.phrase.size())).Id(4).Raw(p.phrase.data(), p.phrase.size());
  }
  if (p.lower_threshold) w.FieldF32(5, *p.lower_threshold);
  if (p.enrollment_threshold) w.FieldF32(6, *p.enrollment_threshold);
  if (p.score_target_id) w.FieldI16(7, *p.score_target_id);
}

inline void WriteDetector(MicroDataWriter& w, const DetectorRecord& d) {
  w.Count(5).FieldI32(1, static_cast<int32_t>(d.hotwords.size()));
  w.FieldI32(2, static_cast<int32_t>(d.targets.size())).Id(3);
  for (const PhraseRecord& p : d.hotwords) WritePhrase(w, p);
  w.Id(4);
  for (const TargetRecord& t : d.targets) {
    w.Count(2).FieldI16(1, t.smoothing_window_size).FieldF32(2, t.threshold);
  }
  w.FieldI32(5, d.sliding_window_size);
}

inline void WriteVerifier(MicroDataWriter& w, const VerifierRecord& v) {
  w.Count(10).Id(1).I64(v.id).FieldF32(2, v.threshold).Id(3).Byte(v.dvector_type);
  w.FieldI32(4, v.rewind_frames).FieldI32(7, v.unstacked_rewind_frames);
  w.FieldF32(5, v.adaptation_threshold).FieldF32(6, v.authentication_threshold);
  w.Id(8).Byte(v.max_impostor_attempts).FieldI32(9, static_cast<int32_t>(v.intervals.size()));
  w.Id(10);
  for (const IntervalRecord& i : v.intervals) {
    w.Count(3).FieldI32(1, i.label).FieldF32(2, i.left).FieldF32(3, i.right);
  }
}

// An optional nested struct: 255 when absent.
template <typename Record, typename Writer>
void WriteOptional(MicroDataWriter& w, uint8_t id, const std::optional<Record>& r, Writer write) {
  w.Id(id);
  if (!r) {
    w.Byte(255);
    return;
  }
  write(w, *r);
}

inline void WriteStackingUnion(MicroDataWriter& w, const StackingRecord& s) {
  w.Count(1).Id(1).Count(5).FieldU16(1, s.left_context).FieldU16(2, s.right_context);
  w.FieldI32(3, s.stride).FieldI32(4, s.rewind).FieldI32(5, s.count);
}

// Base64url without fill characters of the MD5 digest of `bytes`, then a NUL: 23 bytes.
inline std::string SealOf(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  uint32_t bits = 0;
  int held = 0;
  for (unsigned int i = 0; i < length; ++i) {
    bits = (bits << 8) | digest[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      text.push_back(kAlphabet[(bits >> held) & 63]);
    }
  }
  if (held > 0) text.push_back(kAlphabet[(bits << (6 - held)) & 63]);
  text.push_back('\0');
  return text;
}

// Appends the identifier field pair (254, 255) that ends a blob: `prefix`, then the seal of
// every byte before it.
inline void SealIdentifier(MicroDataWriter& w, const std::string& prefix) {
  w.FieldU16(254, static_cast<uint16_t>(prefix.size() + 23)).Id(255).Align(16);
  w.Raw(prefix.data(), prefix.size());
  const std::string seal = SealOf(w.bytes());
  w.Raw(seal.data(), seal.size());
}

inline std::vector<uint8_t> WriteHotwordModel(const HotwordModelRecord& m) {
  MicroDataWriter w;
  const int fields = 1 + 3 + 1 + (m.seal ? 2 : 0);
  w.Count(static_cast<uint8_t>(2 + fields)).U16(m.marker).U16(m.version);
  w.Id(1).Count(12).FieldI32(1, 0);
  const std::vector<uint8_t> frontend = WriteFrontendConfig(m.frontend);
  w.Id(2).Raw(frontend.data(), frontend.size());
  w.Id(3);
  WriteDetector(w, m.hotword);
  WriteOptional(w, 4, m.verifier, WriteVerifier);
  WriteOptional(w, 5, m.gating, WriteDetector);
  w.FieldI32(6, m.extra_frames).FieldI32(7, m.gating_hold_steps).FieldI32(8, 0).FieldI32(9, 2000);
  WriteOptional(w, 10, m.main_stacking, WriteStackingUnion);
  WriteOptional(w, 11, m.verifier_stacking, WriteStackingUnion);
  WriteOptional(w, 12, m.gating_stacking, WriteStackingUnion);
  WriteOptional(w, 2, m.main_network, WriteNetworkRecord);
  WriteOptional(w, 3, m.gating_network, WriteNetworkRecord);
  WriteOptional(w, 4, m.verifier_network, WriteNetworkRecord);
  w.FieldI32(5, m.model_format);
  if (!m.seal) return w.bytes();
  SealIdentifier(w, m.id_prefix);
  return w.bytes();
}

struct EndpointerModelRecord {
  uint16_t hash = 9509;
  float threshold = 0.5f;
  int32_t output_index = 0;
  FrontendSettings frontend;
  std::vector<int32_t> machine;  // fields 1.. in order; absent ones take their defaults
  std::optional<NetworkRecord> network;
  bool seal = true;
  std::string id_prefix = "endpointer_";
  std::optional<std::string> plain_id;  // an unsealed identifier instead
};

inline std::vector<uint8_t> WriteEndpointerModel(const EndpointerModelRecord& m) {
  MicroDataWriter w;
  const bool id = m.seal || m.plain_id;
  w.Count(static_cast<uint8_t>(2 + 2 + (id ? 2 : 0))).U16(m.hash).U16(0);
  w.Id(1).Count(4).FieldF32(1, m.threshold).FieldI32(3, m.output_index);
  const std::vector<uint8_t> frontend = WriteFrontendConfig(m.frontend);
  w.Id(4).Raw(frontend.data(), frontend.size());
  w.Id(5).Count(static_cast<uint8_t>(m.machine.size()));
  for (size_t i = 0; i < m.machine.size(); ++i) w.FieldI32(static_cast<uint8_t>(i + 1), m.machine[i]);
  WriteOptional(w, 2, m.network, WriteNetworkRecord);
  if (m.plain_id) {
    w.FieldU16(254, static_cast<uint16_t>(m.plain_id->size())).Id(255).Align(16);
    w.Raw(m.plain_id->data(), m.plain_id->size());
  } else if (m.seal) {
    SealIdentifier(w, m.id_prefix);
  }
  return w.bytes();
}

}  // namespace microdata

#endif  // TOOLS_MICRODATA_HOTWORD_MODEL_WRITER_H_

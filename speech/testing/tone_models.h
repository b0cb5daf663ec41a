// Test-only models of known behaviour on tones, shared by the native tests and the model files
// the Java tests load: an energy endpointer (a sum of the log channels, a bias and a sigmoid)
// and a two-target hotword that hears 500 Hz then 2 kHz, each as a list of integer layers
// (kind 0) and as its twin over an engine network (kind 1). Also the tone bursts they are fed.
#ifndef SPEECH_TESTING_TONE_MODELS_H_
#define SPEECH_TESTING_TONE_MODELS_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tools/microdata/hotword_model_writer.h"
#include "tools/microdata/network_model_writer.h"

namespace voxlet_testing {

// The mean of the 160 stacked log channels (4 frames of 40) less `offset`, rectified into
// int8, then a sigmoid of (x - 8) / 4 on output 0: speech (0.5 or more) once the mean log
// channel is at least `offset` + 8. Low noise gives means below 30, a tone of amplitude 8000
// above 45.
inline microdata::EndpointerModelRecord EnergyEndpointer(int32_t offset) {
  microdata::EndpointerModelRecord m;
  m.threshold = 0.5f;
  m.output_index = 0;
  microdata::NetworkRecord n;
  microdata::LayerRecord sum;
  sum.input_size = 40 * 4;
  sum.output_size = 1;
  sum.divisor = 160;
  sum.bias = {-offset * 160};
  microdata::LayerRecord sigmoid;
  sigmoid.input_size = 1;
  sigmoid.output_size = 1;
  sigmoid.weights = {1};
  sigmoid.bias = {-8};
  sigmoid.divisor = 4;
  sigmoid.linear = 1;
  n.layers = {sum, sigmoid};
  n.output_mode = 3;
  m.network = n;
  return m;
}

// One float dense layer of an engine network: `weights` input-major (weights[i * n_outputs + o]
// joins input i to output o), biases and activation (0 linear, 1 rectified), reading
// connection `input`.
inline std::vector<uint8_t> EngineDense(int32_t n_inputs, int32_t n_outputs, int32_t activation,
                                        const std::vector<float>& weights, std::vector<float> biases,
                                        int16_t input, size_t offset) {
  microdata::DnnSpec d;
  d.n_inputs = n_inputs;
  d.n_outputs = n_outputs;
  d.activation = activation;
  d.biases = std::move(biases);
  d.input_connection_ids = {input};
  microdata::MatrixSpec m;
  for (float w : weights) {
    uint32_t bits = 0;
    std::memcpy(&bits, &w, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) m.bytes.push_back(static_cast<uint8_t>(bits >> shift));
  }
  d.matrices = {m};
  return microdata::DnnRecordOf(d, offset);
}

// A kind 1 network of two dense layers: the input layer (`first`) feeds the output layer
// (`second`) through connection 1. The descriptor's first divisor divides the features on the
// way in, the outputs are scaled by `output_scale` into int32, and the last divisor is the
// output function's, as for kind 0.
template <typename First, typename Second>
microdata::NetworkRecord EngineTwoLayers(uint16_t n_inputs, uint16_t n_outputs, uint32_t input_divisor,
                                         uint32_t output_divisor, float output_scale, uint32_t output_mode,
                                         First first,
                                         Second second) {
  microdata::NetworkRecord n;
  n.kind = 1;
  n.layers.resize(2);
  n.layers[0].divisor = input_divisor;
  n.layers[1].divisor = output_divisor;
  n.output_mode = output_mode;
  n.output_scale = output_scale;
  n.model = microdata::NetworkConfigRecord(3, n_inputs, n_outputs, 2, [&](uint32_t i, size_t offset) {
    microdata::LayerEntry e;
    e.id = static_cast<int16_t>(i);
    e.layer_mode = i == 0 ? 1 : 2;
    if (i == 0) e.connections = {{1, 1}};
    e.member = i == 0 ? first(offset) : second(offset);
    return e;
  });
  return n;
}

// The energy endpointer's twin: the mean of the 160 log channels (each divided by 160 on the
// way in, weights 1) less `offset`, rectified, less 8, then the sigmoid of a quarter of that.
// The engine's float output becomes an int32 by truncation toward zero, which would take
// -0.9 for 0 and call speech a whole log step early; so the output is scaled by 256 and the
// sigmoid's divisor with it, and the sigmoid's input crosses 0 within 1/256 of where the
// layer list's (which floors the mean) does.
inline microdata::EndpointerModelRecord EnergyEndpointerEngine(int32_t offset) {
  microdata::EndpointerModelRecord m = EnergyEndpointer(offset);
  m.network = EngineTwoLayers(
      160, 1, 160, 4 * 256, 256.0f, 3,
      [&](size_t at) { return EngineDense(160, 1, 1, std::vector<float>(160, 1.0f), {-static_cast<float>(offset)}, 0, at); },
      [](size_t at) { return EngineDense(1, 1, 0, {1.0f}, {-8.0f}, 1, at); });
  return m;
}

// Eight mel channels from 125 Hz to 7.5 kHz: a 500 Hz tone fills channels 0 and 1, a 2 kHz tone
// channels 3 and 4. The first layer takes the difference of channels 1 and 4 both ways
// (rectified, / 4), the second scales each by 100: target 0 hears 500 Hz, target 1 hears 2 kHz.
inline microdata::HotwordModelRecord TwoToneHotword() {
  microdata::HotwordModelRecord m;
  m.frontend.left_context = 0;
  m.frontend.right_context = 0;
  m.frontend.channels = 8;
  microdata::PhraseRecord p;
  p.threshold = 0.1f;
  p.target_ids = {0, 1};
  p.phrase = "low high";
  m.hotword.hotwords = {p};
  m.hotword.targets = {{1, 0.0f}, {1, 0.0f}};
  m.hotword.sliding_window_size = 100;
  microdata::NetworkRecord n;
  microdata::LayerRecord first;
  first.input_size = 8;
  first.output_size = 2;
  first.divisor = 4;
  first.weights.assign(16, 0);
  first.weights[1] = 1;
  first.weights[4] = -1;
  first.weights[8 + 4] = 1;
  first.weights[8 + 1] = -1;
  microdata::LayerRecord second;
  second.input_size = 2;
  second.output_size = 2;
  second.weights = {100, 0, 0, 100};
  second.linear = 1;
  n.layers = {first, second};
  n.output_mode = 4;
  m.main_network = n;
  return m;
}

// A verifier record with two confidence intervals, [0.5, 0.75) and [0.75, 1.5), a threshold of
// 0.7 and three impostor attempts.
inline microdata::VerifierRecord TwoIntervalVerifier(int64_t id) {
  microdata::VerifierRecord v;
  v.id = id;
  v.threshold = 0.7f;
  v.adaptation_threshold = 0.9f;
  v.authentication_threshold = 1.0f;
  v.max_impostor_attempts = 3;
  v.intervals = {{5, 0.5f, 0.75f}, {6, 0.75f, 1.5f}};
  return v;
}

// A gating detector of one phrase over target 0, deciding over two frames.
inline microdata::DetectorRecord OneTargetGate(float threshold) {
  microdata::DetectorRecord gating;
  microdata::PhraseRecord p;
  p.threshold = threshold;
  p.target_ids = {0};
  gating.hotwords = {p};
  gating.targets = {{1, 0.0f}};
  gating.sliding_window_size = 2;
  return gating;
}

// The two-tone model behind a gate that hears only the 2 kHz band (as the main target 1): the
// gate opens half a phrase late, so the main detector must catch up over the 500 Hz frames the
// front end kept (60 extra frames, 600 ms by default) to fire at all.
inline microdata::HotwordModelRecord GatedTwoToneModel(int32_t extra_frames = 60) {
  microdata::HotwordModelRecord m = TwoToneHotword();
  m.gating = OneTargetGate(0.1f);
  microdata::NetworkRecord n;
  microdata::LayerRecord high;
  high.input_size = 8;
  high.output_size = 1;
  high.divisor = 4;
  high.weights.assign(8, 0);
  high.weights[4] = 1;
  high.weights[1] = -1;
  microdata::LayerRecord scale;
  scale.input_size = 1;
  scale.output_size = 1;
  scale.weights = {100};
  scale.linear = 1;
  n.layers = {high, scale};
  n.output_mode = 4;
  m.gating_network = n;
  m.extra_frames = extra_frames;
  m.gating_hold_steps = 5;
  return m;
}

// The two-tone hotword's twin: the features divided by 4 on the way in, the two rectified
// differences of channels 1 and 4, each scaled by 100, read unchanged (output mode 4). The
// layer list truncates each difference to an integer before the scale, the engine after it,
// so its posteriors are at most 99 (0.3 %) higher.
inline microdata::HotwordModelRecord TwoToneHotwordEngine() {
  microdata::HotwordModelRecord m = TwoToneHotword();
  std::vector<float> differences(16, 0.0f);
  differences[1 * 2 + 0] = 1.0f;
  differences[4 * 2 + 0] = -1.0f;
  differences[4 * 2 + 1] = 1.0f;
  differences[1 * 2 + 1] = -1.0f;
  m.main_network = EngineTwoLayers(
      8, 2, 4, 1, 1.0f, 4, [&](size_t at) { return EngineDense(8, 2, 1, differences, {0.0f, 0.0f}, 0, at); },
      [](size_t at) { return EngineDense(2, 2, 0, {100.0f, 0.0f, 0.0f, 100.0f}, {0.0f, 0.0f}, 1, at); });
  return m;
}

inline std::vector<int16_t> Tones(std::initializer_list<double> frequencies, size_t samples_each) {
  std::vector<int16_t> audio;
  for (double f : frequencies) {
    for (size_t i = 0; i < samples_each; ++i) {
      audio.push_back(static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * f *
                                                             static_cast<double>(i) / 16000.0)));
    }
  }
  return audio;
}

// A tone burst: its start and length in milliseconds and its frequency.
struct Burst {
  int32_t start_ms;
  int32_t length_ms;
  double frequency;
};

// `total_ms` of audio at `rate` Hz: the bursts at amplitude 8000 over a seeded low noise
// (about 30 peak), so the front end's noise estimate has something to follow.
inline std::vector<int16_t> BurstAudio(const std::vector<Burst>& bursts, int32_t total_ms,
                                       int32_t rate) {
  std::vector<int16_t> audio(static_cast<size_t>(total_ms) * rate / 1000);
  uint32_t seed = 12345;
  for (int16_t& sample : audio) {
    seed = seed * 1103515245u + 12345u;
    sample = static_cast<int16_t>(static_cast<int32_t>((seed >> 16) % 61) - 30);
  }
  for (const Burst& b : bursts) {
    const size_t first = static_cast<size_t>(b.start_ms) * rate / 1000;
    const size_t count = static_cast<size_t>(b.length_ms) * rate / 1000;
    for (size_t i = 0; i < count && first + i < audio.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      audio[first + i] = static_cast<int16_t>(
          audio[first + i] + 8000.0 * std::sin(2.0 * 3.14159265358979 * b.frequency * t));
    }
  }
  return audio;
}

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_TONE_MODELS_H_

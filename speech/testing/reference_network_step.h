// Test support: the kind 0 network step as its scheduling rules say it, with explicit frame
// lists instead of write offsets and sliding windows. Each layer runs once every frame_step
// frames of its input (its counter starting where the state builder put it) over the newest
// input_size / previous output_size frames, zeros before the first; the layer kernels
// compute.
#ifndef SPEECH_TESTING_REFERENCE_NETWORK_STEP_H_
#define SPEECH_TESTING_REFERENCE_NETWORK_STEP_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "speech/network/network_layers.h"
#include "speech/network/network_step.h"

namespace voxlet_testing {

class ReferenceStep {
 public:
  ReferenceStep(const voxlet::NetworkDescriptor& d, const voxlet::NetworkState& s) : d_(d) {
    for (int i = 0; i < d.num_layers; ++i) counters_.push_back(s.initial_counters[i]);
    history_.resize(static_cast<size_t>(d.num_layers));
  }
  // The raw int32 outputs of the last layer, or empty when this frame gave none.
  std::vector<int32_t> Step(const int16_t* features, int pitch) {
    if (++counters_[0] < d_.layers[0].frame_step) return {};
    counters_[0] = 0;
    std::vector<int8_t> out(static_cast<size_t>(d_.layers[0].output_size) + 64);
    voxlet::NetworkLayerFirst(features, d_.layers[0], pitch, out.data());
    out.resize(static_cast<size_t>(d_.layers[0].output_size));
    for (int i = 1; i < d_.num_layers; ++i) {
      history_[i].push_back(out);
      if (++counters_[i] < d_.layers[i].frame_step) return {};
      counters_[i] = 0;
      const std::vector<int8_t> window = Window(i);
      if (i == d_.num_layers - 1) {
        std::vector<int32_t> result(static_cast<size_t>(d_.layers[i].output_size));
        voxlet::NetworkLayerLast(window.data(), d_.layers[i], result.data());
        return result;
      }
      out.assign(static_cast<size_t>(d_.layers[i].output_size) + 64, 0);
      voxlet::NetworkLayerMiddle(window.data(), d_.layers[i], out.data());
      out.resize(static_cast<size_t>(d_.layers[i].output_size));
    }
    return {};
  }

 private:
  std::vector<int8_t> Window(int i) {
    const size_t frame = static_cast<size_t>(d_.layers[i - 1].output_size);
    const size_t bytes = static_cast<size_t>(d_.layers[i].input_size);
    std::vector<int8_t> window((bytes + 7) / 8 * 8, 0);
    const size_t frames = frame >= bytes ? 1 : bytes / frame;
    auto& h = history_[i];
    while (h.size() > frames) h.pop_front();
    const size_t start = frames - h.size();
    for (size_t k = 0; k < h.size(); ++k) {
      for (size_t j = 0; j < frame && (start + k) * frame + j < bytes; ++j) {
        window[(start + k) * frame + j] = h[k][j];
      }
    }
    return window;
  }

  const voxlet::NetworkDescriptor& d_;
  std::vector<int> counters_;
  std::vector<std::deque<std::vector<int8_t>>> history_;
};

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_REFERENCE_NETWORK_STEP_H_

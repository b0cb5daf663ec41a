/*
 * Feeds one frame of features to a network and returns the result buffer, or null when the frame
 * completes no output. In a layered network each layer writes into the window of the next, and a
 * counter per layer holds it back until enough new frames have arrived. An engine network computes
 * on every call. Both paths end in ApplyOutputFunction, which turns the raw outputs into the
 * result. A state needs its buffers allocated, its window pointers and initial counters filled in,
 * and then a reset before the first step.
 */
#include "speech/network/network_step.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "speech/math/vector_math.h"
#include "speech/network/network_records.h"
#include "speech/runtime/fixed_point.h"

namespace voxlet {
namespace {

constexpr char kAuxOutputLayer[] = "aux_output_layer";

int32_t AtLeastOne(int32_t v) { return v > 1 ? v : 1; }

int32_t RoundUp8(int32_t v) { return (v + 7) / 8 * 8; }

// Where layer `i` writes in the window of layer i + 1: the newest frame ends at the
// window's end when the next layer runs.
int32_t WriteOffset(const NetworkDescriptor& d, const NetworkState& s, int i) {
  // Uses the next layer's counter as it stands before this frame is counted, so callers increment
  // it afterwards. With a 40-byte window, 8-byte frames and a frame_step of 2, counter 0 gives 40
  // - 2 * 8 = 24 and counter 1 gives 32.
  const NetworkLayer& from = d.layers[i];
  const NetworkLayer& to = d.layers[i + 1];
  if (from.output_size >= to.input_size) return 0;
  const int32_t pending = AtLeastOne(to.frame_step - s.counters[i + 1]);
  return to.input_size - pending * from.output_size;
}

// Moves out the oldest frames of layer i's window once it ran.
void SlideWindow(const NetworkDescriptor& d, NetworkState* s, int i) {
  const NetworkLayer& previous = d.layers[i - 1];
  const NetworkLayer& layer = d.layers[i];
  if (previous.output_size >= layer.input_size) return;
  const int32_t shift = AtLeastOne(layer.frame_step) * previous.output_size;
  // In the 40-byte example the shift is 16: bytes 16 to 39 move to the front, and the last 16 stay
  // stale until the next two frames overwrite them. A shift that covers the window leaves nothing
  // to keep, and a negative length would become a huge size_t.
  if (shift > 0 && layer.input_size - shift > 0) {
    int8_t* window = s->window_of[i - 1];
    std::memmove(window, window + shift, static_cast<size_t>(layer.input_size - shift));
  }
}

void ApplyOutputFunction(const NetworkDescriptor& d, NetworkState* s) {
  const int32_t divisor = d.layers[d.num_layers - 1].output_divisor;
  const size_t n = static_cast<size_t>(s->num_outputs);
  // Modes 0, 1 and 3 store unsigned values in the int16_t buffer, so whoever reads the result must
  // know the mode.
  auto* fractions = reinterpret_cast<uint16_t*>(s->result);
  switch (d.output_mode) {
    case 0:
      SoftmaxFloat(s->outputs, n, divisor, 32768, fractions, s->scratch);
      return;
    case 1:
      SoftmaxFixed(s->outputs, n, divisor, 32768, fractions, s->scratch);
      return;
    case 2:
      for (size_t i = 0; i < n; ++i) s->result[i] = SaturateToInt8(s->outputs[i], divisor);
      return;
    case 3:
      SigmoidFixed(s->outputs, n, divisor, 32768, fractions, s->scratch);
      return;
    case 4:
      for (size_t i = 0; i < n; ++i) s->result[i] = Low16(s->outputs[i]);
      return;
    default:
      return;  // the previous result stays
  }
}

const int16_t* StepEngine(const int16_t* features, const NetworkDescriptor& d, NetworkState* s) {
  // This kind needs a layer record too: layers[0] supplies the divisor for the features, the last
  // layer the one for the outputs.
  const int32_t inputs = NetworkConfigNumInputs(d.config);
  float* in = NetworkGetInputBuffer(s->inference, 0);
  const float divisor = static_cast<float>(d.layers[0].output_divisor);
  for (int32_t i = 0; i < inputs; ++i) in[i] = static_cast<float>(features[i]) / divisor;
  NetworkCompute(s->inference);
  int32_t aux_size = 0;
  const float* aux = NetworkGetOutputBuffer(s->inference, kAuxOutputLayer, 0, &aux_size);
  const int32_t outputs = NetworkConfigNumOutputs(d.config);
  // The state was sized for the outputs the network had when it was built.
  if (aux == nullptr || aux_size < 0 || aux_size > s->num_outputs - outputs) aux_size = 0;
  for (int32_t i = 0; i < aux_size; ++i) {
    s->outputs[i] = SaturateToInt32(aux[i] * d.output_scale);
  }
  const float* main = NetworkGetOutputBuffer(s->inference, 0);
  for (int32_t i = 0; i < outputs; ++i) {
    s->outputs[aux_size + i] = SaturateToInt32(main[i] * d.output_scale);
  }
  ApplyOutputFunction(d, s);
  return s->result;
}

// Needs at least two layers, because the first writes into the window of the second and the last
// has its own kernel.
const int16_t* StepLayers(const int16_t* features, const NetworkDescriptor& d, NetworkState* s) {
  const NetworkLayer* layers = d.layers;
  int16_t* counters = s->counters;
  // Counters are signed 16-bit values.
  counters[0] = WrapAdd16(counters[0], 1);
  if (counters[0] < static_cast<int32_t>(layers[0].frame_step)) return nullptr;
  counters[0] = 0;
  // A frame that would land before the window (a layer whose window holds fewer frames
  // than its frame step) is not in the window when that layer runs: it is not written.
  const int32_t first_offset = WriteOffset(d, *s, 0);
  if (first_offset >= 0) {
    NetworkLayerFirst(features, layers[0], s->input_row_width, s->window_of[0] + first_offset);
  }
  // Counted even when the frame was not written, so the next layer keeps its timing.
  counters[1] = WrapAdd16(counters[1], 1);
  bool ready = counters[1] >= static_cast<int32_t>(layers[1].frame_step);
  const int last = d.num_layers - 1;
  for (int i = 1; i < last; ++i) {
    // Stops at the first layer still short of frames; the layers after it keep their windows and
    // counters for a later call.
    if (!ready) return nullptr;
    counters[i] = 0;
    const int32_t offset = WriteOffset(d, *s, i);
    if (offset >= 0) NetworkLayerMiddle(s->window_of[i - 1], layers[i], s->window_of[i] + offset);
    // Must follow the kernel, which still needs the oldest frames of the window.
    SlideWindow(d, s, i);
    counters[i + 1] = WrapAdd16(counters[i + 1], 1);
    ready = counters[i + 1] >= static_cast<int32_t>(layers[i + 1].frame_step);
  }
  if (!ready) return nullptr;
  counters[last] = 0;
  NetworkLayerLast(s->window_of[last - 1], layers[last], s->outputs);
  SlideWindow(d, s, last);
  ApplyOutputFunction(d, s);
  return s->result;
}

template <typename T>
bool Allocate(size_t count, T** out, Arena* arena) {
  // A count of 0 succeeds even with a null pointer, so users of a buffer must check its size
  // first, as NetworkStateReset does.
  return ArenaAllocArrayOf(0, count, 1, 16, out, arena) == 1 && (count == 0 || *out != nullptr);
}

}  // namespace

int32_t SaturateToInt32(float value) { return FloatToInt32(value); }

const int16_t* NetworkStep(const int16_t* features, const NetworkDescriptor& descriptor,
                           NetworkState* state) {
  switch (descriptor.kind) {
    case kQuantizedLayerNetwork:
      return StepLayers(features, descriptor, state);
    case kEngineModelNetwork:
      return StepEngine(features, descriptor, state);
    default:
      return nullptr;
  }
}

// num_outputs, num_layers and window_bytes must be set beforehand. window_of has one entry fewer
// than there are layers because the first layer reads the caller's features.
bool NetworkStateAllocBuffers(NetworkState* s, Arena* arena) {
  const size_t outputs = static_cast<size_t>(std::max(s->num_outputs, 0));
  const size_t layers = s->num_layers;
  const size_t window = static_cast<size_t>(RoundUp8(std::max(s->window_bytes, 0)));
  return Allocate(outputs, &s->outputs, arena) && Allocate(window, &s->windows, arena) &&
         Allocate(layers > 0 ? layers - 1 : 0, &s->window_of, arena) &&
         Allocate(layers, &s->counters, arena) && Allocate(layers, &s->initial_counters, arena) &&
         Allocate(outputs, &s->scratch, arena) && Allocate(outputs, &s->result, arena);
}

void NetworkStateReset(NetworkState* s) {
  const size_t outputs = static_cast<size_t>(std::max(s->num_outputs, 0));
  if (outputs != 0) {
    std::memset(s->outputs, 0, outputs * sizeof(int32_t));
    std::memset(s->scratch, 0, outputs * sizeof(float));
    std::memset(s->result, 0, outputs * sizeof(int16_t));
  }
  const size_t window = static_cast<size_t>(RoundUp8(std::max(s->window_bytes, 0)));
  // Rounds as the allocation does, so the padding is cleared as well.
  if (window != 0) std::memset(s->windows, 0, window);
  if (s->num_layers != 0) {
    std::memcpy(s->counters, s->initial_counters, s->num_layers * sizeof(int16_t));
  }
  if (s->inference != nullptr) NetworkReset(s->inference);
}

int32_t NetworkNumOutputs(const NetworkDescriptor& d) {
  return d.layers[d.num_layers - 1].output_size;
}

// When groups advance by fewer channels than they cover, the pitch is that advance: 10
// patch_frames and a patch_channel_step of 1 give 16 * 1 = 16. Otherwise it is a whole padded row,
// so 30 group_inputs give 32.
int32_t NetworkInputRowWidth(const NetworkLayer& first) {
  return first.patch_channel_step < first.patch_channels
             ? RoundUp8(first.patch_frames) * first.patch_channel_step
             : RoundUp8(first.group_inputs);
}

int32_t NetworkInputScratchSize(const NetworkDescriptor& d) {
  const NetworkLayer& first = d.layers[0];
  int64_t size = 0;
  if (first.layer_type == kLayerDense) {
    size = first.input_size;
  } else if (first.layer_type == kLayerElementwiseTaps) {
    // out[o] reads x[o + k * output_size] for k < row_stride, whatever input_size says.
    const int64_t taps = first.output_size > 0 && first.row_stride > 0
                             ? int64_t{first.output_size} * first.row_stride
                             : 0;
    size = std::max<int64_t>(first.input_size, taps);
  } else {
    // Each group's row padded to 8 values; group g starts at g rows of the row width.
    const int64_t padded = int64_t{first.groups} * RoundUp8(first.group_inputs);
    // A wide pitch makes this the larger bound: 4 groups of 30 inputs at row width 48 need 3 * 48
    // + 30 = 174 values, against 4 * 32 = 128 padded.
    const int64_t strided =
        first.groups > 0
            ? (int64_t{first.groups} - 1) * NetworkInputRowWidth(first) + first.group_inputs
            : 0;
    size = std::max(padded, strided);
  }
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

// Frame steps multiply because each layer counts the runs of the one before: steps of 1, 2 and 2
// give 4 calls per result.
int32_t NetworkFramesPerStep(const NetworkDescriptor& d) {
  int32_t frames = 1;
  for (int32_t i = 0; i < d.num_layers; ++i) frames *= AtLeastOne(d.layers[i].frame_step);
  return frames;
}

}  // namespace voxlet

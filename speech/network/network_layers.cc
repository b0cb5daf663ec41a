#include "speech/network/network_layers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "speech/math/neon.h"
#include "speech/math/vector_math.h"
#include "speech/runtime/fixed_point.h"

namespace voxlet {
namespace {

// Sums wrap in 32 bits, as the vector lanes do, without signed overflow.
int32_t Wrap(uint32_t sum) { return static_cast<int32_t>(sum); }

int32_t Activate(int32_t value, const NetworkLayer& layer) {
  return layer.linear == 0 ? std::max(value, 0) : value;
}

// Σ x[j] · w[j] over exactly n elements. The NEON path takes whole blocks of 8 (int8) or 4
// (int16) through the vector dot products and the rest one by one, so nothing past n is read.
int32_t Dot(const int8_t* x, const int8_t* w, int32_t n, LayerPath path) {
  if (n <= 0) return 0;
  uint32_t sum = 0;
  int32_t j = 0;
  if (path == LayerPath::kNeon) {
    const int32_t blocked = n / 8 * 8;
    if (blocked > 0) sum = static_cast<uint32_t>(DotInt8Neon(x, w, static_cast<size_t>(blocked)));
    j = blocked;
  } else {
    for (; j + 8 <= n; j += 8) {
      for (int k = 0; k < 8; ++k) sum += static_cast<uint32_t>(x[j + k] * w[j + k]);
    }
  }
  for (; j < n; ++j) sum += static_cast<uint32_t>(x[j] * w[j]);
  return Wrap(sum);
}

int32_t Dot(const int16_t* x, const int8_t* w, int32_t n, LayerPath path) {
  if (n <= 0) return 0;
  uint32_t sum = 0;
  int32_t j = 0;
  if (path == LayerPath::kNeon) {
    const int32_t blocked = n / 4 * 4;
    if (blocked > 0) sum = static_cast<uint32_t>(DotInt16Int8(x, w, static_cast<size_t>(blocked)));
    j = blocked;
  } else {
    for (; j + 4 <= n; j += 4) {
      for (int k = 0; k < 4; ++k) sum += static_cast<uint32_t>(x[j + k] * w[j + k]);
    }
  }
  for (; j < n; ++j) sum += static_cast<uint32_t>(x[j] * w[j]);
  return Wrap(sum);
}

// A layer whose model carries no biases adds 0 in every kernel: the record allows the array
// to be absent, and no kernel may read through it then.
int32_t Bias(const NetworkLayer& layer, int32_t index) {
  return layer.bias != nullptr ? layer.bias[index] : 0;
}

int8_t Finish(int32_t acc, const NetworkLayer& layer) {
  return SaturateToInt8(Activate(acc, layer), layer.output_divisor);
}

int32_t Add(int32_t a, int32_t b) {
  return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

template <typename Input>
void Dense(const Input* x, const NetworkLayer& layer, int8_t* out, LayerPath path) {
  const int32_t stride = RowStrideElements(layer);
  for (int32_t o = 0; o < layer.output_size; ++o) {
    const int32_t acc = Dot(x, layer.weights + static_cast<ptrdiff_t>(o) * stride,
                            layer.input_size, path);
    out[o] = Finish(Add(acc, Bias(layer, o)), layer);
  }
}

// Types 1 and 2: input row g at g · pitch; own filters per group, or one shared set.
template <typename Input>
void Grouped(const Input* x, const NetworkLayer& layer, ptrdiff_t pitch, bool shared,
             int8_t* out, LayerPath path) {
  const int32_t stride = RowStrideElements(layer);
  const int32_t filters = layer.group_outputs;
  for (int32_t g = 0; g < layer.groups; ++g) {
    for (int32_t f = 0; f < filters; ++f) {
      const int32_t filter = shared ? f : g * filters + f;
      const int32_t acc = Dot(x + g * pitch, layer.weights + static_cast<ptrdiff_t>(filter) * stride,
                              layer.group_inputs, path);
      out[g * filters + f] = Finish(Add(acc, Bias(layer, filter)), layer);
    }
  }
}

// Type 5: out[o] from taps w[o + k·N] · x[o + k·N], k < T.
template <typename Input>
int32_t TapSum(const Input* x, const NetworkLayer& layer, int32_t o) {
  uint32_t sum = static_cast<uint32_t>(Bias(layer, o));
  const int32_t n = layer.output_size;
  for (int32_t k = 0; k < layer.row_stride; ++k) {
    const ptrdiff_t at = o + static_cast<ptrdiff_t>(k) * n;
    sum += static_cast<uint32_t>(layer.weights[at] * x[at]);
  }
  return Wrap(sum);
}

template <typename Input>
void Taps(const Input* x, const NetworkLayer& layer, int8_t* out) {
  for (int32_t o = 0; o < layer.output_size; ++o) out[o] = Finish(TapSum(x, layer, o), layer);
}

// The vector rule of a middle layer's type 5: blocks of 8 outputs multiply by the float
// reciprocal of d, truncate, clamp and then rectify; the rest of the row takes the scalar rule.
void TapsVector(const int8_t* x, const NetworkLayer& layer, int8_t* out) {
  const float reciprocal = static_cast<float>(1.0 / layer.output_divisor);
  const int32_t blocked = layer.output_size / 8 * 8;
  for (int32_t o = 0; o < blocked; ++o) {
    const float scaled = static_cast<float>(TapSum(x, layer, o)) * reciprocal;
    int32_t value = std::min(std::max(FloatToInt32(scaled), -128), 127);
    if (layer.linear == 0) value = std::max(value, 0);
    out[o] = static_cast<int8_t>(value);
  }
  for (int32_t o = blocked; o < layer.output_size; ++o) out[o] = Finish(TapSum(x, layer, o), layer);
}

// Type 4: slide the filter-major output by the new rows, then compute only those rows.
void IncrementalConvolution(const int16_t* x, const NetworkLayer& layer, ptrdiff_t pitch,
                            int8_t* out, LayerPath path) {
  const int32_t filters = layer.group_outputs;
  const int32_t positions = layer.groups;
  const int32_t total = (filters * positions) & 0xffff;
  const int32_t fresh = layer.new_rows;
  if (fresh < total) std::memmove(out, out + fresh, static_cast<size_t>(total - fresh));
  const int32_t stride = RowStrideElements(layer);
  for (int32_t f = 0; f < filters; ++f) {
    for (int32_t g = std::max(positions - fresh, 0); g < positions; ++g) {
      const int32_t acc = Dot(x + g * pitch, layer.weights + static_cast<ptrdiff_t>(f) * stride,
                              layer.group_inputs, path);
      out[f * positions + g] = Finish(Add(acc, Bias(layer, f)), layer);
    }
  }
}

// Type 3: rows of F values; each group takes the maximum of W rows, hopping H rows.
void MaxPooling(const int8_t* x, const NetworkLayer& layer, int8_t* out) {
  const int32_t values = layer.group_outputs;
  const int32_t rows = std::max<int32_t>(layer.patch_channels, 1);
  const ptrdiff_t hop = static_cast<ptrdiff_t>(layer.patch_channel_step) * values;
  for (int32_t g = 0; g < layer.groups; ++g) {
    const int8_t* window = x + g * hop;
    for (int32_t j = 0; j < values; ++j) {
      int8_t best = window[j];
      for (int32_t r = 1; r < rows; ++r) best = std::max(best, window[r * values + j]);
      out[g * values + j] = best;
    }
  }
}

LayerPath ProcessPath() { return HasNeon() ? LayerPath::kNeon : LayerPath::kPortable; }

}  // namespace

int32_t RowStrideElements(const NetworkLayer& layer) {
  switch (layer.weight_size) {
    case 1:
    case 2:
    case 4:
    case 8:
      return layer.row_stride / layer.weight_size;
    default:
      return 0;
  }
}

int8_t SaturateToInt8(int32_t value, int32_t divisor) {
  if (divisor == 0) return 0;  // refused by the network builder; never divide by it
  const int64_t quotient = int64_t{value} / divisor;  // truncates toward zero
  return static_cast<int8_t>(std::min<int64_t>(std::max<int64_t>(quotient, -128), 127));
}

void NetworkLayerFirst(const int16_t* features, const NetworkLayer& layer, int pitch,
                       int8_t* output, LayerPath path) {
  switch (layer.layer_type) {
    case kLayerDense:
      Dense(features, layer, output, path);
      return;
    case kLayerGroupedOwnFilters:
    case kLayerGroupedSharedFilters:
      Grouped(features, layer, pitch, layer.layer_type == kLayerGroupedSharedFilters, output,
              path);
      return;
    case kLayerIncrementalConvolution:
      IncrementalConvolution(features, layer, pitch, output, path);
      return;
    case kLayerElementwiseTaps:
      Taps(features, layer, output);
      return;
    default:
      return;
  }
}

void NetworkLayerMiddle(const int8_t* input, const NetworkLayer& layer, int8_t* output,
                        LayerPath path) {
  switch (layer.layer_type) {
    case kLayerDense:
      Dense(input, layer, output, path);
      return;
    case kLayerGroupedOwnFilters: {
      const ptrdiff_t row_bytes = (static_cast<ptrdiff_t>(layer.group_inputs) + 15) / 16 * 16;
      Grouped(input, layer, row_bytes, false, output, path);
      return;
    }
    case kLayerMaxPooling:
      MaxPooling(input, layer, output);
      return;
    case kLayerElementwiseTaps:
      if (path == LayerPath::kNeon) {
        TapsVector(input, layer, output);
      } else {
        Taps(input, layer, output);
      }
      return;
    default:
      return;
  }
}

void NetworkLayerLast(const int8_t* input, const NetworkLayer& layer, int32_t* outputs,
                      LayerPath path) {
  const int32_t stride = RowStrideElements(layer);
  for (int32_t o = 0; o < layer.output_size; ++o) {
    const int32_t acc = Dot(input, layer.weights + static_cast<ptrdiff_t>(o) * stride,
                            layer.input_size, path);
    outputs[o] = Activate(Add(acc, Bias(layer, o)), layer);
  }
}

void NetworkLayerFirst(const int16_t* features, const NetworkLayer& layer, int pitch,
                       int8_t* output) {
  NetworkLayerFirst(features, layer, pitch, output, ProcessPath());
}
void NetworkLayerMiddle(const int8_t* input, const NetworkLayer& layer, int8_t* output) {
  NetworkLayerMiddle(input, layer, output, ProcessPath());
}
void NetworkLayerLast(const int8_t* input, const NetworkLayer& layer, int32_t* outputs) {
  NetworkLayerLast(input, layer, outputs, ProcessPath());
}

}  // namespace voxlet

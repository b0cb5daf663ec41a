// The integer layers of the front end's small quantized networks: int8 weights, int32
// biases, int8 activations between layers, int16 stacked features into the first layer and
// int32 values out of the last. The network step decides when each layer runs and where its
// input window and output lie; every window is zero-padded to a multiple of 8 bytes.
// Layer types a kernel does not support leave the output untouched. Reentrant: the only
// shared data is the process's cached NEON answer. The output divisor must not be 0 (the
// network builder refuses such layers).
#ifndef SPEECH_NETWORK_NETWORK_LAYERS_H_
#define SPEECH_NETWORK_NETWORK_LAYERS_H_

#include <cstdint>

namespace voxlet {

enum NetworkLayerType : int32_t {
  kLayerDense = 0,
  kLayerGroupedOwnFilters = 1,
  kLayerGroupedSharedFilters = 2,
  kLayerMaxPooling = 3,
  kLayerIncrementalConvolution = 4,
  kLayerElementwiseTaps = 5,
};

// One built layer; weights and biases point into the model data.
struct NetworkLayer {
  int32_t weights_count;
  const int8_t* weights;
  int32_t bias_count;
  const int32_t* bias;  // may be null
  int32_t output_divisor;
  int32_t input_size;   // dense inputs; after the first layer, the input window's bytes
  int32_t output_size;
  int32_t row_stride;   // bytes between weight rows; the tap count of type 5
  uint8_t weight_size;  // 1, 2, 4 or 8; any other value gives a row stride of 0
  uint8_t bias_size;
  int32_t linear;  // 0: rectified; otherwise no activation
  uint16_t frame_step;
  int32_t layer_type;
  uint8_t patch_frames;
  uint8_t patch_channels;
  uint8_t patch_frame_step;
  uint8_t patch_channel_step;
  uint16_t group_outputs;
  uint16_t group_inputs;
  uint16_t groups;
  uint16_t new_rows;
  int32_t extra;
  int32_t index;
};

// Which dot products and which type-5 rule a kernel uses.
enum class LayerPath { kPortable, kNeon };

// The first layer over int16 features with row pitch `pitch` (int16 elements): types 0, 1,
// 2, 4 and 5. Takes the NEON path when the processor has NEON.
void NetworkLayerFirst(const int16_t* features, const NetworkLayer& layer, int pitch,
                       int8_t* output);
// A middle layer over its int8 window: types 0, 1, 3 and 5.
void NetworkLayerMiddle(const int8_t* input, const NetworkLayer& layer, int8_t* output);
// The last layer, dense whatever its type: int32 outputs, rectified unless linear, with
// neither division nor saturation. The network step evaluates it.
void NetworkLayerLast(const int8_t* input, const NetworkLayer& layer, int32_t* outputs);

// The same kernels on a chosen path (tests and benchmarks). The NEON path's type 5 in a
// middle layer multiplies by the single-precision reciprocal of the divisor, which can differ
// by one from the division of the portable path.
void NetworkLayerFirst(const int16_t* features, const NetworkLayer& layer, int pitch,
                       int8_t* output, LayerPath path);
void NetworkLayerMiddle(const int8_t* input, const NetworkLayer& layer, int8_t* output,
                        LayerPath path);
void NetworkLayerLast(const int8_t* input, const NetworkLayer& layer, int32_t* outputs,
                      LayerPath path);

// The row stride in weight elements: row_stride / weight_size for sizes 1, 2, 4 and 8, else 0.
int32_t RowStrideElements(const NetworkLayer& layer);

// Sat8(v): v / divisor truncated toward zero, clamped to [-128, 127].
int8_t SaturateToInt8(int32_t value, int32_t divisor);

}  // namespace voxlet

#endif  // SPEECH_NETWORK_NETWORK_LAYERS_H_

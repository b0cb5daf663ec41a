/*
 * Turns a network configuration into a checked descriptor, and a descriptor into the running state
 * sized for it. BuildNetworkDescriptor chooses by kind: an engine model is parsed through the
 * bridge and described by two layer entries, while quantized layers are converted one by one and
 * checked against what their kernels read. BuildNetworkState then creates the inference object if
 * the kind needs one, lays out an input window for every layer but the first and computes the
 * starting counters. The structures come from the arena but the engine handles do not, so the two
 * Free functions must release those.
 */
#include "speech/network/network_descriptor.h"

#include <cstdint>
#include <limits>

namespace voxlet {
namespace {

constexpr char kAuxOutputLayerName[] = "aux_output_layer";

bool FitsInt32(uint64_t v) { return v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()); }

// Elements a kernel reads from rows of `stride` elements: `rows` rows of `width`.
int64_t RowsExtent(int64_t rows, int64_t stride, int64_t width) {
  if (rows <= 0 || width <= 0) return 0;
  // The last row needs only its width, not a whole stride: 3 rows of 10 with stride 16 need 42
  // elements.
  return (rows - 1) * stride + width;
}

enum class Position { kFirst, kMiddle, kLast };

// What the layer kernel of `position` reads of the weights (int8 elements) and the biases
// (int32 elements), by its type; false when a read would start before the arrays.
bool Reads(const NetworkLayer& l, Position position, int64_t* weights, int64_t* biases) {
  const int64_t stride = RowStrideElements(l);
  const int64_t n = l.output_size;
  const int64_t f = l.group_outputs;
  const int64_t g = l.groups;
  const int64_t inputs = l.group_inputs;
  *weights = 0;
  *biases = 0;
  // The last layer is measured as dense whatever type it declares, so its weights must cover
  // output_size rows of input_size.
  const int32_t type = position == Position::kLast ? kLayerDense : l.layer_type;
  const bool first = position == Position::kFirst;
  switch (type) {
    case kLayerDense:
      *weights = RowsExtent(n, stride, l.input_size);
      *biases = n;
      break;
    case kLayerGroupedOwnFilters:
      *weights = RowsExtent(g * f, stride, inputs);
      *biases = g * f;
      break;
    case kLayerGroupedSharedFilters:
    case kLayerIncrementalConvolution:
      if (first) {
        *weights = RowsExtent(f, stride, inputs);
        *biases = f;
      }
      break;
    case kLayerElementwiseTaps:
      *weights = n > 0 && l.row_stride > 0 ? n * l.row_stride : 0;
      *biases = n;
      break;
    default:
      break;
  }
  // A negative stride would put later rows before the start of the array, so it is accepted only
  // when no weights are read.
  return *weights == 0 || stride >= 0;
}

// Bytes a middle layer's kernel reads of its input window, by its type.
int64_t WindowExtent(const NetworkLayer& l) {
  const int64_t f = l.group_outputs;
  const int64_t g = l.groups;
  const int64_t inputs = l.group_inputs;
  switch (l.layer_type) {
    case kLayerDense:
      return l.input_size;
    case kLayerGroupedOwnFilters:
      // Each group's inputs start at a multiple of 16 bytes in the window: 3 groups of 20 inputs
      // need 2 * 32 + 20 = 84 bytes.
      return RowsExtent(g, (inputs + 15) / 16 * 16, inputs);
    case kLayerMaxPooling: {
      if (g <= 0 || f <= 0) return 0;
      const int64_t rows = l.patch_channels > 1 ? l.patch_channels : 1;
      // Groups advance by patch_channel_step rows of f bytes, and each reads `rows` of them: 4
      // groups with f = 8, step 2 and 3 rows need 3 * 16 + 24 = 72 bytes.
      return (g - 1) * l.patch_channel_step * f + rows * f;
    }
    case kLayerElementwiseTaps:
      return l.output_size > 0 && l.row_stride > 0 ? int64_t{l.output_size} * l.row_stride : 0;
    default:
      return 0;
  }
}

// The arrays the model gives are large enough for what the kernels read, and a middle
// layer's kernel stays inside its window.
bool ArraysSuffice(const NetworkLayer& l, Position position) {
  // The bound is the rounded-up size because BuildNetworkState reserves windows with
  // RoundUpToEight, and the two roundings must stay equal. An input_size of 20 allows 24 bytes.
  if (position == Position::kMiddle && WindowExtent(l) > (int64_t{l.input_size} + 7) / 8 * 8) {
    return false;
  }
  int64_t weights = 0, biases = 0;
  if (!Reads(l, position, &weights, &biases)) return false;
  const int64_t weight_bytes = static_cast<int64_t>(static_cast<uint32_t>(l.weights_count)) *
                               l.weight_size;
  if (weights > weight_bytes || (weights > 0 && l.weights == nullptr)) return false;
  if (l.bias == nullptr) return true;
  const int64_t bias_bytes =
      static_cast<int64_t>(static_cast<uint32_t>(l.bias_count)) * l.bias_size;
  return biases * static_cast<int64_t>(sizeof(int32_t)) <= bias_bytes;
}

bool BuildLayer(int32_t stacker_step, const NetworkLayerConfig& c, int32_t index,
                NetworkLayer* l) {
  if (!FitsInt32(c.input_size) || !FitsInt32(c.output_size) || !FitsInt32(c.row_stride) ||
      !FitsInt32(c.weights_count) || !FitsInt32(c.bias_count) || c.output_divisor == 0 ||
      !FitsInt32(c.output_divisor)) {
    return false;
  }
  l->weights_count = static_cast<int32_t>(c.weights_count);
  // Only the pointers are taken, so the configuration's weight and bias arrays must outlive the
  // descriptor.
  l->weights = static_cast<const int8_t*>(c.weights);
  l->bias_count = static_cast<int32_t>(c.bias_count);
  l->bias = static_cast<const int32_t*>(c.bias);
  l->output_divisor = static_cast<int32_t>(c.output_divisor);
  l->input_size = static_cast<int32_t>(c.input_size);
  l->output_size = static_cast<int32_t>(c.output_size);
  l->row_stride = static_cast<int32_t>(c.row_stride);
  l->weight_size = c.weight_size;
  l->bias_size = c.bias_size;
  l->linear = c.linear;
  l->layer_type = c.layer_type;
  l->frame_step = c.frame_step;
  l->group_outputs = c.geometry.group_outputs;
  l->extra = static_cast<int32_t>(c.extra);
  l->index = index;
  if (c.frame_step != 0 && stacker_step >= 2) return false;
  const uint8_t all = c.geometry_all;
  uint8_t* geometry[4] = {&l->patch_frames, &l->patch_channels, &l->patch_frame_step,
                          &l->patch_channel_step};
  // One non-zero byte supplies all four geometry values. It also turns a layer declared dense into
  // a grouped one, so the group computation below applies to it.
  if (all != 0) {
    for (uint8_t* byte : geometry) *byte = all;
    if (l->layer_type == kLayerDense) l->layer_type = kLayerGroupedOwnFilters;
  } else if (l->layer_type != kLayerDense) {
    for (int k = 0; k < 4; ++k) *geometry[k] = c.geometry.geometry[k];
  }
  if (l->layer_type != kLayerDense && l->layer_type != kLayerElementwiseTaps) {
    const uint32_t patch = all != 0 ? uint32_t{all} * all
                                    : uint32_t{c.geometry.geometry[0]} * c.geometry.geometry[1];
    if (patch == 0) return false;
    // The largest patch is 255 * 255 = 65025, which still fits in 16 bits.
    l->group_inputs = static_cast<uint16_t>(patch);
    uint32_t groups = 0;
    uint32_t group_outputs = 0;
    // Without a given group_outputs the groups come from the input: 40 inputs with a patch of 8
    // make 5 groups, and 20 outputs then give 4 per group. With group_outputs = 4 the same 5
    // groups come from 20 / 4.
    if (c.geometry.group_outputs == 0) {
      groups = c.input_size / patch;
      if (groups == 0) return false;
      group_outputs = c.output_size / groups;
    } else {
      groups = c.output_size / c.geometry.group_outputs;
      group_outputs = c.geometry.group_outputs;
    }
    l->groups = static_cast<uint16_t>(groups);
    l->group_outputs = static_cast<uint16_t>(group_outputs);
  }
  if (index == 0 && l->layer_type == kLayerIncrementalConvolution) {
    l->new_rows = static_cast<uint16_t>(stacker_step);
  }
  return true;
}

int32_t RoundUpToEight(int32_t v) { return (v + 7) / 8 * 8; }

bool FitsInt16(int64_t v) {
  return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

NetworkDescriptor* BuildEngineNetwork(const NetworkDescriptorConfig& config,
                                      NetworkDescriptor* d, Arena* arena) {
  if (config.model == nullptr || config.model_size == 0 || config.num_layers != 2 ||
      config.layers == nullptr) {
    return nullptr;
  }
  // These layers do not pass through BuildLayer, so their divisors are checked here before the
  // narrowing casts.
  if (config.layers[0].output_divisor == 0 || config.layers[1].output_divisor == 0 ||
      !FitsInt32(config.layers[0].output_divisor) || !FitsInt32(config.layers[1].output_divisor)) {
    return nullptr;
  }
  // Two entries describe the whole engine model from outside: the first carries the input size,
  // the second the output size, and each its own divisor.
  NetworkLayer* layers = nullptr;
  if (ArenaAllocArrayOf(0, 2, 1, 16, &layers, arena) != 1 || layers == nullptr) return nullptr;
  // This is the last step that can fail, and its result is stored in d at once, so a parsed
  // configuration always has an owner to free it.
  d->config = NetworkConfigFromBytes(config.model, config.model_size);
  if (d->config == nullptr) return nullptr;
  d->num_layers = 2;
  d->layers = layers;
  layers[0].input_size = NetworkConfigNumInputs(d->config);
  layers[0].output_divisor = static_cast<int32_t>(config.layers[0].output_divisor);
  layers[1].output_size = NetworkConfigNumOutputs(d->config);
  layers[1].output_divisor = static_cast<int32_t>(config.layers[1].output_divisor);
  layers[1].index = 1;
  return d;
}

NetworkDescriptor* BuildLayerNetwork(int32_t stacker_step, const NetworkDescriptorConfig& config,
                                     NetworkDescriptor* d, Arena* arena) {
  // The first layer writes into the second's window: a network has two layers at least.
  if (config.num_layers < 2 || config.layers == nullptr || !FitsInt32(config.num_layers)) {
    return nullptr;
  }
  d->num_layers = static_cast<int32_t>(config.num_layers);
  d->flag_a = config.descriptor_byte_0;
  d->flag_b = config.descriptor_byte_1;
  d->value_c = static_cast<int32_t>(config.descriptor_word);
  if (ArenaAllocArrayOf(0, config.num_layers, 1, 16, &d->layers, arena) != 1 ||
      d->layers == nullptr) {
    return nullptr;
  }
  for (int32_t i = 0; i < d->num_layers; ++i) {
    NetworkLayer* layer = &d->layers[i];
    if (!BuildLayer(stacker_step, config.layers[i], i, layer)) return nullptr;
    const Position position = i == 0                   ? Position::kFirst
                              : i == d->num_layers - 1 ? Position::kLast
                                                       : Position::kMiddle;
    // The check uses the layer type and group counts that BuildLayer derives, so it has to follow
    // that call.
    if (!ArraysSuffice(*layer, position)) return nullptr;
  }
  return d;
}

}  // namespace

NetworkDescriptor* BuildNetworkDescriptor(int32_t stacker_step,
                                          const NetworkDescriptorConfig& config, Arena* arena) {
  auto* d = static_cast<NetworkDescriptor*>(ArenaAlloc(arena, 16, sizeof(NetworkDescriptor), 1));
  if (d == nullptr) return nullptr;
  d->kind = config.kind;
  d->output_scale = config.output_scale;
  NetworkDescriptor* built = nullptr;
  if (config.kind == kEngineModelNetwork) {
    built = BuildEngineNetwork(config, d, arena);
  } else if (config.kind == kQuantizedLayerNetwork) {
    built = BuildLayerNetwork(stacker_step, config, d, arena);
  }
  // A kind that matches neither branch leaves `built` null and is refused here too.
  if (built == nullptr) {
    FreeNetworkDescriptor(d);
    return nullptr;
  }
  d->output_mode = static_cast<int32_t>(config.output_mode);
  return d;
}

// Works in a fixed order: outputs are counted, window sizes summed, buffers allocated, then
// windows and counters filled. A failure once the inference object exists frees it before null is
// returned.
NetworkState* BuildNetworkState(const StackingRequest& request,
                                const NetworkDescriptor& d, Arena* arena) {
  if (d.num_layers < 1 || d.layers == nullptr) return nullptr;
  auto* s = static_cast<NetworkState*>(ArenaAlloc(arena, 16, sizeof(NetworkState), 1));
  if (s == nullptr) return nullptr;
  s->inference = nullptr;
  const NetworkLayer* layers = d.layers;
  const int32_t last = d.num_layers - 1;
  int64_t outputs = layers[last].output_size;
  if (d.kind == kEngineModelNetwork) {
    s->inference = NetworkInferenceCreate(d.config, 1, 1, 1);
    if (s->inference == nullptr) return nullptr;
    // The step reads the output layer every frame: a network without one cannot run.
    if (NetworkGetOutputBuffer(s->inference, 0) == nullptr) {
      FreeNetworkState(s);
      return nullptr;
    }
    int32_t aux = 0;
    // An auxiliary layer's outputs are added to the main ones: 40 and 8 give 48.
    if (NetworkGetOutputBuffer(s->inference, kAuxOutputLayerName, 0, &aux) != nullptr) outputs += aux;
  }
  const auto fail = [s]() -> NetworkState* {
    FreeNetworkState(s);
    return nullptr;
  };
  if (outputs < 0 || outputs > std::numeric_limits<int32_t>::max()) return fail();
  s->num_outputs = static_cast<int32_t>(outputs);
  int64_t window_bytes = 0;
  if (d.num_layers > 1) {
    for (int32_t i = 0; i < last; ++i) {
      // The window must hold at least one whole output of the layer before it.
      if (layers[i + 1].input_size < layers[i].output_size) return fail();
      // Inputs of 20 and 33 take 24 + 40 = 64 bytes. The placement loop below uses the same
      // rounding and puts those windows at offsets 0 and 24.
      window_bytes += RoundUpToEight(layers[i + 1].input_size);
    }
  }
  if (window_bytes > std::numeric_limits<int32_t>::max() ||
      d.num_layers > std::numeric_limits<uint16_t>::max()) {
    return fail();
  }
  s->window_bytes = static_cast<int32_t>(window_bytes);
  s->num_layers = static_cast<uint16_t>(d.num_layers);
  // The allocator gets only the state and the arena, so num_outputs, window_bytes and num_layers
  // are set before this call.
  if (!NetworkStateAllocBuffers(s, arena)) return fail();
  int64_t offset = 0;
  for (int32_t i = 0; i < last; ++i) {
    s->window_of[i] = s->windows + offset;
    offset += RoundUpToEight(layers[i + 1].input_size);
  }
  // Initial counters: negative ones let each window fill before its layer first runs.
  int64_t first = 0;
  if (layers[0].frame_step != 0 && layers[0].extra != 1) {
    // A step of 3 with contexts of 5 and 2 starts at 3 - 1 - 7 = -5. A positive start means that
    // the contexts and the current frame together are fewer than frame_step, and is refused.
    first = int64_t{layers[0].frame_step} - 1 - request.left_context - request.right_context;
    if (first > 0) return fail();
  }
  if (!FitsInt16(first)) return fail();
  s->initial_counters[0] = static_cast<int16_t>(first);
  for (int32_t i = 1; i < d.num_layers; ++i) {
    const int32_t previous = layers[i - 1].output_size;
    int64_t counter = 0;
    // A window that is not a whole number of frames and holds fewer than frame_step of them
    // would get frames that straddle its start.
    if (previous > 0 && previous < layers[i].input_size && layers[i].input_size % previous != 0 &&
        int64_t{layers[i].frame_step} * previous > layers[i].input_size) {
      // With 16 outputs and a window of 40, a step of 3 needs 48 and is refused, while a step of 2
      // needs 32 and passes this test.
      return fail();
    }
    // A layer whose `extra` is 1 starts at 0 and need not hold a whole number of frames.
    if (previous != 0 && layers[i].extra != 1) {
      if (layers[i].input_size % previous != 0) return fail();
      // A window of 64 fed by 16 outputs holds 4 frames, so a step of 1 starts at -3.
      counter = int64_t{layers[i].frame_step} - layers[i].input_size / previous;
    }
    if (!FitsInt16(counter)) return fail();
    s->initial_counters[i] = static_cast<int16_t>(counter);
  }
  s->input_row_width = static_cast<uint16_t>(NetworkInputRowWidth(layers[0]));
  NetworkStateReset(s);
  return s;
}

void FreeNetworkDescriptor(NetworkDescriptor* descriptor) {
  if (descriptor == nullptr) return;
  // Only the engine handle is released; the descriptor's own memory stays with the arena. Clearing
  // the pointer afterwards makes a second call harmless.
  NetworkHandleFree(descriptor->config);
  descriptor->config = nullptr;
}

void FreeNetworkState(NetworkState* state) {
  if (state == nullptr) return;
  // Call this before the arena's memory is reused, since the state holds the pointer through which
  // the inference object is freed.
  NetworkHandleFree(state->inference);
  state->inference = nullptr;
}

}  // namespace voxlet

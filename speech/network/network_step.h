// The runtime records of a module's network and the per-frame step that runs it. A kind 0
// network is a list of integer layers (network_layers.h) whose inputs are sliding windows of
// the previous layer's outputs, each layer running once every frame_step frames of its input;
// a kind 1 network is a serialized network run by the inference engine behind the bridge.
// The step converts the raw outputs with the descriptor's output function. A descriptor is
// read-only once built and may be shared; a state belongs to one stream and one thread.
#ifndef SPEECH_NETWORK_NETWORK_STEP_H_
#define SPEECH_NETWORK_NETWORK_STEP_H_

#include <cstdint>

#include "speech/network/network_bridge.h"
#include "speech/network/network_layers.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct NetworkDescriptor {
  int32_t num_layers;
  NetworkLayer* layers;  // input layer first; a kind 1 network has exactly 2
  uint8_t flag_a;        // carried from the network config, read by nothing here
  uint8_t flag_b;
  int32_t value_c;
  int32_t kind;  // 0: integer layers; 1: the engine; others give no output
  NetworkConfigHandle* config;  // kind 1
  float output_scale;           // kind 1: factor on the engine's float outputs
  int32_t output_mode;          // 0 to 4 (NetworkStep)
};

struct NetworkState {
  int32_t* outputs;     // num_outputs raw outputs of the last step
  int32_t window_bytes;
  int8_t* windows;      // the input windows of layers 1..num_layers-1, each a multiple of 8
  uint16_t num_layers;
  int8_t** window_of;   // window_of[k]: the input window of layer k + 1
  int16_t* counters;    // frames received per layer since it last ran
  int16_t* initial_counters;
  uint16_t input_row_width;  // int16 elements between rows of the first layer's input
  NetworkInferenceHandle* inference;  // kind 1
  int32_t num_outputs;
  float* scratch;   // num_outputs working values of the output functions
  int16_t* result;  // num_outputs results
};

// One frame of features. Returns state->result when the call produced a result, null when
// the frame was consumed without one (kind 0) or the kind has no step.
const int16_t* NetworkStep(const int16_t* features, const NetworkDescriptor& descriptor,
                           NetworkState* state);

// Allocates the state's arrays from the arena, zeroed and 16-byte aligned, for its
// num_outputs, window_bytes and num_layers; false as soon as one allocation fails.
bool NetworkStateAllocBuffers(NetworkState* state, Arena* arena);
// Zeroes outputs, windows, scratch and result, restores the initial counters and resets the
// inference object.
void NetworkStateReset(NetworkState* state);

int32_t NetworkNumOutputs(const NetworkDescriptor& descriptor);
// int16 elements between the rows of the first layer's input, the pitch its groups read at.
int32_t NetworkInputRowWidth(const NetworkLayer& first);
// int16 elements a features buffer must hold for the first layer: input_size for type 0;
// for type 5 at least output_size x row_stride, the taps it reads; else at least groups x
// (group_inputs rounded up to 8), one padded row per group, and never less than the groups'
// rows read at NetworkInputRowWidth. Saturates at INT32_MAX.
int32_t NetworkInputScratchSize(const NetworkDescriptor& descriptor);
// The product of max(1, frame_step) over the layers; 1 without layers.
int32_t NetworkFramesPerStep(const NetworkDescriptor& descriptor);

// The ARM rule for a float output: truncation toward zero, saturation, NaN gives 0.
int32_t SaturateToInt32(float value);

}  // namespace voxlet

#endif  // SPEECH_NETWORK_NETWORK_STEP_H_

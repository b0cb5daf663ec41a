// The endpointer: frame by frame it decides whether the user is speaking and reports where
// the current stretch of speech or non-speech began. It runs the audio front end over 16-bit
// PCM, stacks context frames into a small network, thresholds one network output into a
// speech decision and feeds the decisions to a four-state machine (silence, onset, speech,
// offset) with windows, durations and a margin.
//
// One EndpointerDataObject per model blob (which it copies, 16-byte aligned), shared
// read-only by any number of states; each EndpointerState is used from one thread at a time
// and never allocates after creation.
#ifndef SPEECH_ENDPOINTER_ENDPOINTER_H_
#define SPEECH_ENDPOINTER_ENDPOINTER_H_

#include <cstddef>
#include <cstdint>

#include "speech/frontend/frontend_config.h"
#include "speech/frontend/frontend_data.h"
#include "speech/frontend/frontend_state.h"
#include "speech/frontend/ring_buffer.h"
#include "speech/network/network_records.h"
#include "speech/network/network_step.h"
#include "speech/runtime/arena.h"

namespace voxlet {

inline constexpr uint16_t kEndpointerModelHash = 9509;

// Units are decisions (network steps).
struct EndpointerMachineConfig {
  int32_t endpoint_margin;
  int32_t onset_window;
  int32_t speech_on_window;
  int32_t offset_window;
  int32_t onset_detect_dur;
  int32_t onset_confirm_dur;
  int32_t on_maintain_dur;
  int32_t offset_confirm_dur;
};

struct EndpointerConfig {
  float speech_threshold;
  int32_t reserved_2;
  int32_t output_index;  // the network output that carries the speech score
  FrontendConfig frontend_config;
  EndpointerMachineConfig machine_config;
  int32_t reserved_6;
};

struct EndpointerModel {
  EndpointerConfig config;
  NetworkDescriptorConfig* network;  // null when the blob has none
  uint16_t model_id_size;
  const uint8_t* model_id;
};

extern const StructSchema kEndpointerMachineConfigSchema;
extern const StructSchema kEndpointerConfigSchema;
extern const StructSchema kEndpointerModelSchema;

struct EndpointerData {
  EndpointerConfig config;
  FrontendData* frontend;
  EndpointerMachineConfig machine_config;
  NetworkDescriptor* network;
};

struct EndpointerDataObject {
  EndpointerData data;
  Arena arena;           // owns everything, this record and the blob's copy included
  const uint8_t* blob;   // the model bytes, 16-byte aligned
  size_t blob_size;
  const uint8_t* model_id;  // into the blob, not terminated; null without one
  uint16_t model_id_length;
};

struct EndpointerMachine {
  int32_t state;  // 0 silence, 1 onset, 2 speech, 3 offset
  int32_t margin;
  int32_t onset_window;
  int32_t speech_window;
  int32_t offset_window;
  int32_t onset_detect;
  int32_t onset_confirm;
  int32_t maintain;
  int32_t offset_confirm;
  Int16RingBuffer history;  // decisions, oldest first from `read`
  int64_t frame;
  int64_t labelled;
  int64_t onset_start;
  int64_t pending;
  int64_t offset_threshold;
  int64_t event_start;
  uint8_t label;  // 1 speech, 0 non-speech
};

struct EndpointerState {
  const EndpointerData* data;
  FrontendState* frontend_state;
  int32_t network_input_size;
  int16_t* features;  // network_input_size values, padded to 4
  int32_t network_output_size;
  NetworkState* network_state;
  int16_t* outputs16;
  int32_t* outputs32;
  EndpointerMachine machine;
  Arena arena;  // owns everything, this record included
};

struct EndpointerResult {
  int64_t event_start_ms;
  int32_t label;
};

// The data object of `length` bytes at `blob` (copied) for audio at `sample_rate` Hz; null
// when the blob does not read, has no network, names an output the network lacks, carries a
// wrong checksum, or a front end or network cannot be built.
EndpointerDataObject* EndpointerDataAlloc(const uint8_t* blob, size_t length, int32_t sample_rate);
void EndpointerDataFree(EndpointerDataObject* object);

// A state with its machine reset; null on failure (also when a stacked window would not fit
// the network's input).
EndpointerState* EndpointerStateAlloc(const EndpointerDataObject* object);
void EndpointerStateFree(EndpointerState* state);

// Pushes samples[*consumed .. sample_count) and makes at most one decision: 1 and `result`
// when it did, else 0. *consumed grows by the samples taken.
int EndpointerProcess(EndpointerState* state, const int16_t* samples, size_t sample_count,
                      size_t* consumed, EndpointerResult* result);
void EndpointerReset(EndpointerState* state);

// The machine over `config` with a history from the arena, reset; false on allocation failure.
bool EndpointerMachineInit(const EndpointerMachineConfig& config, EndpointerMachine* machine,
                           Arena* arena);
void EndpointerMachineReset(const EndpointerMachineConfig& config, EndpointerMachine* machine);
void EndpointerMachineStep(int decision, EndpointerMachine* machine);
int64_t EndpointerSpeechEndEstimate(const EndpointerMachine& machine);

int32_t EndpointerIdealBufferSamples(const EndpointerDataObject* object);
// The identifier bytes (model_id_length of them), or null.
const uint8_t* EndpointerModelId(const EndpointerDataObject* object);

}  // namespace voxlet

#endif  // SPEECH_ENDPOINTER_ENDPOINTER_H_

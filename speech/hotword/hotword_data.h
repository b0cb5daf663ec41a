// A loaded hotword model: the parsed configuration, the front end's derived data, up to
// three networks (main detector, optional gating detector, optional speaker verifier), the
// fixed-point decision tables of the detectors, the stacking requests that cut feature frames
// into network inputs, and the verifier's data. Everything lives in one heap arena owned by
// the LoadedHotwordData; in-place members point into the caller's model bytes, which must
// stay alive and unchanged until FreeHotwordData.
//
// LoadHotwordData and DisableGatingStage run before any recognizer exists; afterwards the
// data is read-only and any number of recognizers may read it, each from its own thread.
#ifndef SPEECH_HOTWORD_HOTWORD_DATA_H_
#define SPEECH_HOTWORD_HOTWORD_DATA_H_

#include <cstddef>
#include <cstdint>

#include "speech/frontend/frontend_data.h"
#include "speech/frontend/frontend_state.h"
#include "speech/hotword/hotword_config.h"
#include "speech/hotword/speaker_verification.h"
#include "speech/network/network_step.h"
#include "speech/runtime/arena.h"

namespace voxlet {

// Per target: the smoothing window in posterior steps and the threshold in Q15.
struct TargetData {
  uint16_t smoothing_window_size;
  uint16_t threshold;
};

// Per hotword phrase; thresholds in Q15 (1.0 = 32768).
struct HotwordData {
  uint16_t threshold;
  uint16_t lower_threshold;
  uint16_t enrollment_threshold;
  int32_t num_targets;
  int16_t* target_ids;  // num_targets, each below the detector's num_targets
  int32_t phrase_size;
  uint8_t* phrase;  // phrase_size bytes, not terminated
  int16_t score_target_id;  // -1, or below the detector's num_targets
};

// One detector's decision tables.
struct DeepHotwordData {
  int32_t num_hotwords;
  int32_t num_targets;
  HotwordData* hotwords;
  TargetData* targets;
  int32_t sliding_window_size;  // posterior steps
  int64_t ms_per_frame;
  int32_t frames_between_posteriors;
};

// How StackerCopy cuts a window into patches for a first layer that reads two-dimensional
// patches.
struct StackingLayout {
  uint8_t frame_groups;
  uint8_t channel_groups;
  uint16_t patch_size;  // values per patch, a multiple of 8
  uint16_t group_size;  // values per frame group
  uint8_t patch_frames;
  uint8_t patch_channels;
  uint8_t patch_frame_step;
  uint8_t patch_channel_step;
};

// A network's stacking: the request the front end's stacker receives and the patch layout of
// the network's first layer (null for a plain window). The layout travels beside the request,
// not inside it, because patches belong to the hotword model's first layer: the front end's
// StackerCopy cuts plain windows only, and StackerCopyLayout below adds the patch cut.
struct HotwordStacking {
  const StackingLayout* layout;
  StackingRequest request;
};

// Window `index` of a prepared stack into `destination`: a plain window without a layout, else
// cut into patches: for each frame group g, patch frame f and channel group c, the next
// patch_channels values of the ring go to destination + g x group_size + c x patch_size +
// f x patch_channels.
void StackerCopyLayout(const PreparedStack* prepared, const StackingLayout* layout, int32_t index,
                       int16_t* destination);
// Values StackerCopyLayout may write for one window: the plain window's, or the extent of the
// patches.
int64_t StackedValues(const HotwordStacking& stacking, int32_t channels);

struct HotwordRecognizerData {
  HotwordModelConfig config;
  FrontendData* frontend;
  DeepHotwordData* main_hotword;
  NetworkDescriptor* main_network;
  HotwordStacking* main_stacking;
  DeepVerifierData* verifier;            // null without a verifier
  NetworkDescriptor* verifier_network;   // null without a verifier
  HotwordStacking* verifier_stacking;    // null without a verifier
  DeepHotwordData* gating_hotword;       // null without gating
  NetworkDescriptor* gating_network;     // null without gating
  HotwordStacking* gating_stacking;      // null without gating
};

struct LoadedHotwordData {
  HotwordRecognizerData data;
  Arena arena;  // owns every block of the loaded data, this record included
  const uint8_t* model_id;  // into the model bytes, NUL-terminated; null without one
  uint16_t model_id_length;
  // The gating network's bridge objects, freed by FreeHotwordData even after
  // DisableGatingStage cleared data.gating_network.
  NetworkDescriptor* owned_gating_network;
};

// Loads a model from `size` bytes at `bytes` (16-byte aligned, since in-place arrays are
// read as their element types) for audio at `sample_rate` Hz. Null when any step fails; then
// nothing is left allocated.
LoadedHotwordData* LoadHotwordData(const uint8_t* bytes, size_t size, int32_t sample_rate);
// Frees the networks' bridge objects and the arena. Null does nothing.
void FreeHotwordData(LoadedHotwordData* loaded);
// Makes recognizers created afterwards run the main detector alone.
void DisableGatingStage(LoadedHotwordData* loaded);

const char* HotwordModelId(const LoadedHotwordData* loaded);
int32_t NumHotwords(const LoadedHotwordData* loaded);
bool IsSpeakerVerificationEnabled(const LoadedHotwordData* loaded);
// -1 without a verifier.
int32_t NumConfidenceIntervals(const LoadedHotwordData* loaded);
// Audio samples that advance the detectors by one step: frame_step x stacker_step.
int32_t SamplesPerStep(const LoadedHotwordData* loaded);
// Bytes of one serialized speaker model of this verifier; 0 without a verifier network.
int32_t SpeakerModelSize(const LoadedHotwordData* loaded);
// 0 without a verifier.
int32_t MaxImpostorAttempts(const LoadedHotwordData* loaded);

// Q15 of a float (1.0 = 32768): truncated toward zero through uint32 (negatives give 0), the
// low 16 bits kept.
uint16_t FloatToQ15(float value);

// The decision tables of one detector whose posteriors come every `frames_between_posteriors`
// feature frames and whose network has `num_outputs` outputs. Null on an allocation failure, a
// lower or enrollment threshold above its hotword's, a negative sliding window, or a target
// id that is not below num_targets (which num_outputs must cover).
DeepHotwordData* BuildDeepHotwordData(int32_t ms_per_frame, int32_t frames_between_posteriors,
                                      int32_t num_outputs, const DeepHotwordConfig& config,
                                      Arena* arena);

// The stacking of a network whose first layer has patch geometry `geometry`, from the
// union's config or, without one, the front end config's contexts. Null on an allocation
// failure, a negative context, or a layout that would divide by a zero patch size.
HotwordStacking* BuildStackingRequest(const StackingConfig* config,
                                      const FrontendConfig& frontend_config,
                                      const uint8_t geometry[4], Arena* arena);

}  // namespace voxlet

#endif  // SPEECH_HOTWORD_HOTWORD_DATA_H_

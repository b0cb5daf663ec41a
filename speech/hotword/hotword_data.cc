/*
 * Turns the bytes of a hotword model into the data a recognizer runs on, and answers questions
 * about the result. LoadHotwordData reads the records, compares the stored identifier with a
 * checksum, adjusts models of format 0 and then builds the networks, detectors, verifier, stacking
 * requests and front end in one arena. The loaded record lives in that arena and holds it, so both
 * go together in FreeHotwordData, after the network descriptors. Thresholds become 15-bit
 * fractions and windows given in feature frames become counts of posteriors. StackerCopyLayout and
 * StackedValues share the patch layout that BuildStackingRequest works out.
 */
#include "speech/hotword/hotword_data.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "speech/network/network_descriptor.h"
#include "speech/runtime/fixed_point.h"
#include "speech/runtime/model_checksum.h"

namespace voxlet {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

bool FitsInt32(int64_t value) { return value >= kInt32Min && value <= kInt32Max; }

// The stored identifier must end with the checksum of every byte before its last 23.
bool ModelIdMatches(const HotwordModel& model, const uint8_t* bytes, size_t size) {
  if (model.model_id_size < kModelChecksumSize) return false;
  const uint8_t* end = bytes + size;
  // The identifier has to lie inside the model bytes; comparing its length with the bytes left
  // after its start avoids forming a pointer past the end.
  if (model.model_id < bytes || model.model_id > end ||
      model.model_id_size > static_cast<size_t>(end - model.model_id)) {
    return false;
  }
  char checksum[kModelChecksumSize];
  if (ComputeModelChecksum(bytes, size, checksum) != 1) return false;
  // Only the end of the identifier is compared, so it may carry other text before the checksum.
  const uint8_t* tail = model.model_id + model.model_id_size - kModelChecksumSize;
  return std::memcmp(tail, checksum, kModelChecksumSize) == 0;
}

void SetLastLayerLinear(NetworkDescriptorConfig* config) {
  if (config != nullptr && config->num_layers > 0 && config->layers != nullptr) {
    config->layers[config->num_layers - 1].linear = 1;
  }
}

// Models of format 0 predate the output flags: their detectors' last layers are linear and
// their verifier gives int8 d-vectors, with its final layer list entry unused.
void ApplyLegacyAdjustments(HotwordModel* model) {
  SetLastLayerLinear(model->main_network);
  SetLastLayerLinear(model->gating_network);
  NetworkDescriptorConfig* verifier = model->verifier_network;
  if (verifier == nullptr) return;
  verifier->output_mode = 2;
  // Only the count drops; the entry stays in memory but BuildNetworkDescriptor is given one layer
  // fewer.
  if (verifier->kind != kEngineModelNetwork && verifier->num_layers > 0) --verifier->num_layers;
}

// The order (frames, channels, frame step, channel step) is the one BuildStackingRequest indexes
// by. A network without layers gives four zeros, which means no patch layout.
void FirstLayerGeometry(const NetworkDescriptor& network, uint8_t geometry[4]) {
  std::memset(geometry, 0, 4);
  if (network.num_layers < 1 || network.layers == nullptr) return;
  const NetworkLayer& first = network.layers[0];
  geometry[0] = first.patch_frames;
  geometry[1] = first.patch_channels;
  geometry[2] = first.patch_frame_step;
  geometry[3] = first.patch_channel_step;
}

// Feature frames between the detector's posteriors: the stacker step times the network's
// frame steps. Null-free and positive, or 0 when it cannot be had.
int32_t FramesBetweenPosteriors(int32_t stacker_step, const NetworkDescriptor& network) {
  // A stacker step of 2 and 3 frames per network step give 6. The 0 for an unusable product makes
  // BuildDeepHotwordData return null.
  const int64_t frames = int64_t{stacker_step} * NetworkFramesPerStep(network);
  return frames >= 1 && frames <= kInt32Max ? static_cast<int32_t>(frames) : 0;
}

// The verifier's window may be set by its own config instead of its stacking union.
bool ApplyVerifierRewind(const DeepVerifierConfig& verifier, int32_t stacker_step,
                         StackingConfig** stacking) {
  int64_t rewind = 0;
  int32_t stride = 1;
  // This field wins when it is 0 or more: 4 with a stacker step of 2 gives a rewind of 4, a count
  // of 5 and a stride of 2. The count covers the rewound positions and the centre.
  if (verifier.OBSOLETE_rewind_frames >= 0) {
    rewind = verifier.OBSOLETE_rewind_frames;
    stride = stacker_step;
  } else if (verifier.OBSOLETE_unstacked_rewind_frames != -1) {
    if (*stacking == nullptr) return false;
    const int32_t stored_stride = (*stacking)->stride;
    // A stride of 0 gives no window position to rewind to.
    if (stored_stride == 0) return false;
    // Divided in 64 bits, since the lowest int32_t over -1 does not fit 32; the range check below
    // then refuses it.
    rewind = int64_t{verifier.OBSOLETE_unstacked_rewind_frames} / stored_stride;
  } else {
    return true;  // the stacking union stands as read
  }
  if (*stacking == nullptr || !FitsInt32(rewind + 1)) return false;
  (*stacking)->rewind = static_cast<int32_t>(rewind);
  (*stacking)->count = static_cast<int32_t>(rewind + 1);
  (*stacking)->stride = stride;
  return true;
}

// Frames of context that the front end must keep on either side over every request.
bool StackingContext(const HotwordStacking* const* stackings, int count, int32_t* left,
                     int32_t* right) {
  // With no stacking at all both sides stay -1. The widest left and the widest right may come from
  // different stackings.
  int64_t widest_left = -1;
  int64_t widest_right = -1;
  for (int i = 0; i < count; ++i) {
    if (stackings[i] == nullptr) continue;
    const StackingRequest& r = stackings[i]->request;
    // The first window lies rewind strides before the centre: a left context of 20, stride 2 and
    // rewind 4 need 28 frames. With a right context of 5 and a count of 7 the last window lies 2
    // strides after it, which needs 9.
    const int64_t l = int64_t{r.left_context} + int64_t{r.stride} * r.rewind;
    const int64_t g =
        std::max<int64_t>(0, int64_t{r.right_context} + (int64_t{r.count} - 1 - r.rewind) * r.stride);
    widest_left = std::max(widest_left, l);
    widest_right = std::max(widest_right, g);
  }
  if (!FitsInt32(widest_left) || !FitsInt32(widest_right)) return false;
  *left = static_cast<int32_t>(widest_left);
  *right = static_cast<int32_t>(widest_right);
  return true;
}

// Builds each stage's network first, because the detector needs its outputs and the stacking
// request its first layer. The front end comes last, as its context depends on every stacking
// request. A false return can leave stages half built; LoadHotwordData then frees them.
bool BuildRecognizerData(HotwordModel* model, int32_t sample_rate, LoadedHotwordData* loaded) {
  Arena* arena = &loaded->arena;
  HotwordRecognizerData& d = loaded->data;
  d.config = model->config;
  HotwordModelConfig& config = d.config;
  const FrontendConfig& frontend_config = config.frontend_config;
  const int32_t stacker_step = frontend_config.OBSOLETE_stacker_step;
  uint8_t geometry[4];

  if (model->main_network == nullptr) return false;
  d.main_network = BuildNetworkDescriptor(stacker_step, *model->main_network, arena);
  if (d.main_network == nullptr) return false;
  d.main_hotword = BuildDeepHotwordData(frontend_config.frame_step_ms,
                                        FramesBetweenPosteriors(stacker_step, *d.main_network),
                                        NetworkNumOutputs(*d.main_network),
                                        config.hotword_config, arena);
  if (d.main_hotword == nullptr) return false;
  FirstLayerGeometry(*d.main_network, geometry);
  d.main_stacking = BuildStackingRequest(config.main_stacking, frontend_config, geometry, arena);
  if (d.main_stacking == nullptr) return false;

  if (model->verifier_network != nullptr) {
    // A verifier network without its settings fails the load, while settings without a network are
    // ignored.
    if (config.verifier_config == nullptr) return false;
    d.verifier_network = BuildNetworkDescriptor(stacker_step, *model->verifier_network, arena);
    if (d.verifier_network == nullptr) return false;
    d.verifier = BuildDeepVerifierData(*config.verifier_config, arena);
    if (d.verifier == nullptr) return false;
    // Has to come before BuildStackingRequest, which copies the rewind, count and stride out of
    // this record.
    if (!ApplyVerifierRewind(*config.verifier_config, stacker_step, &config.verifier_stacking)) {
      return false;
    }
    FirstLayerGeometry(*d.verifier_network, geometry);
    d.verifier_stacking =
        BuildStackingRequest(config.verifier_stacking, frontend_config, geometry, arena);
    if (d.verifier_stacking == nullptr) return false;
  }

  if (model->gating_network != nullptr) {
    if (config.gating_hotword_config == nullptr) return false;
    d.gating_network = BuildNetworkDescriptor(stacker_step, *model->gating_network, arena);
    if (d.gating_network == nullptr) return false;
    // Kept apart so that the descriptor can still be freed after DisableGatingStage clears the one
    // in data; set at once so that a failure further down frees it too.
    loaded->owned_gating_network = d.gating_network;
    d.gating_hotword = BuildDeepHotwordData(
        frontend_config.frame_step_ms, FramesBetweenPosteriors(stacker_step, *d.gating_network),
        NetworkNumOutputs(*d.gating_network), *config.gating_hotword_config, arena);
    if (d.gating_hotword == nullptr) return false;
    FirstLayerGeometry(*d.gating_network, geometry);
    d.gating_stacking = BuildStackingRequest(config.gating_stacking, frontend_config, geometry, arena);
    if (d.gating_stacking == nullptr) return false;
  }

  const HotwordStacking* stackings[] = {d.main_stacking, d.verifier_stacking, d.gating_stacking};
  int32_t left = -1;
  int32_t right = -1;
  if (!StackingContext(stackings, 3, &left, &right)) return false;
  d.frontend = FrontendDataAlloc(&frontend_config, sample_rate, left, right, nullptr, arena);
  return d.frontend != nullptr;
}

void FreeNetworks(LoadedHotwordData* loaded) {
  FreeNetworkDescriptor(loaded->data.main_network);
  FreeNetworkDescriptor(loaded->data.verifier_network);
  FreeNetworkDescriptor(loaded->owned_gating_network);
}

}  // namespace

void StackerCopyLayout(const PreparedStack* prepared, const StackingLayout* layout, int32_t index,
                       int16_t* destination) {
  if (layout == nullptr) {
    StackerCopy(prepared, index, destination);
    return;
  }
  if (prepared->capacity == 0) return;
  // The sum can be negative, so it is brought into the ring: with a capacity of 100, a start of
  // -30 becomes 70.
  const int64_t start = int64_t{prepared->read} + prepared->offset +
                        int64_t{prepared->stride} * index * prepared->channels;
  const int64_t capacity = prepared->capacity;
  uint32_t position = static_cast<uint32_t>(((start % capacity) + capacity) % capacity);
  // The ring is read straight through, frame by frame and channel by channel, so the channel
  // groups have to be the inner loop; each run of patch_channels values lands in its own patch.
  // With patches of 2 frames by 3 channels, a patch_size of 8 and 2 channel groups, the value read
  // tenth, index 9, goes to element 8 + 3 = 11. Elements 6 and 7 are padding and are not written.
  for (int32_t g = 0; g < layout->frame_groups; ++g) {
    for (int32_t f = 0; f < layout->patch_frames; ++f) {
      for (int32_t c = 0; c < layout->channel_groups; ++c) {
        int16_t* out = destination + g * layout->group_size + c * layout->patch_size +
                       f * layout->patch_channels;
        for (int32_t v = 0; v < layout->patch_channels; ++v) {
          out[v] = prepared->data[position];
          if (++position == prepared->capacity) position = 0;
        }
      }
    }
  }
}

// Counts elements up to the last one StackerCopyLayout writes, with the padding between patches
// but not after the final one. Two frame groups of 16 with two patches of 8, each holding 6
// values, give 16 + 8 + 6 = 30.
int64_t StackedValues(const HotwordStacking& stacking, int32_t channels) {
  const StackingRequest& r = stacking.request;
  const int64_t plain = (int64_t{r.left_context} + r.right_context + 1) * channels;
  const StackingLayout* l = stacking.layout;
  if (l == nullptr) return plain;
  if (l->frame_groups == 0 || l->patch_frames == 0 || l->channel_groups == 0 || l->patch_channels == 0) {
    return 0;
  }
  return int64_t{l->frame_groups - 1} * l->group_size + int64_t{l->channel_groups - 1} * l->patch_size +
         int64_t{l->patch_frames} * l->patch_channels;
}

// 0.5 becomes 16384 and 1.0 becomes 32768, which still fits 16 unsigned bits.
uint16_t FloatToQ15(float value) {
  return static_cast<uint16_t>(FloatToUint32(value * 32768.0f));
}

DeepHotwordData* BuildDeepHotwordData(int32_t ms_per_frame, int32_t frames_between_posteriors,
                                      int32_t num_outputs, const DeepHotwordConfig& config,
                                      Arena* arena) {
  const int32_t f = frames_between_posteriors;
  if (f < 1 || config.num_hotwords < 0 || config.num_targets < 0 ||
      config.sliding_window_size < 0 || config.num_targets > num_outputs ||
      (config.num_hotwords > 0 && config.hotwords == nullptr) ||
      (config.num_targets > 0 && config.targets == nullptr)) {
    return nullptr;
  }
  auto* data = static_cast<DeepHotwordData*>(ArenaAlloc(arena, 16, sizeof(DeepHotwordData), 1));
  if (data == nullptr) return nullptr;
  data->num_hotwords = config.num_hotwords;
  data->num_targets = config.num_targets;
  data->ms_per_frame = ms_per_frame;
  data->frames_between_posteriors = f;
  // A window of 100 feature frames with 6 between posteriors becomes 16 posteriors; a result of 0
  // becomes 1 so that the window is never empty.
  const auto window =
      static_cast<int32_t>(static_cast<uint32_t>(config.sliding_window_size) / static_cast<uint32_t>(f));
  data->sliding_window_size = window < 2 ? 1 : window;
  if (ArenaAllocArrayOf(0, static_cast<size_t>(config.num_hotwords), 1, 16, &data->hotwords,
                        arena) != 1 ||
      ArenaAllocArrayOf(0, static_cast<size_t>(config.num_targets), 1, 16, &data->targets,
                        arena) != 1) {
    return nullptr;
  }
  for (int32_t h = 0; h < config.num_hotwords; ++h) {
    const HotwordConfig& in = config.hotwords[h];
    HotwordData& out = data->hotwords[h];
    out.threshold = FloatToQ15(in.threshold);
    out.enrollment_threshold =
        in.enrollment_threshold == -1.0f ? out.threshold : FloatToQ15(in.enrollment_threshold);
    out.lower_threshold =
        in.lower_threshold == -1.0f ? out.threshold : FloatToQ15(in.lower_threshold);
    // Compared after conversion, so an inherited threshold is equal and passes.
    if (out.enrollment_threshold > out.threshold || out.lower_threshold > out.threshold) {
      return nullptr;
    }
    // Every target a phrase names, and the one it scores by, must be a row of the detector.
    if (in.num_targets < 0 || (in.num_targets > 0 && in.target_ids == nullptr) ||
        in.score_target_id < -1 || in.score_target_id >= config.num_targets ||
        in.phrase_size < 0 || (in.phrase_size > 0 && in.phrase == nullptr)) {
      return nullptr;
    }
    out.num_targets = in.num_targets;
    if (ArenaAllocArrayOf(0, static_cast<size_t>(in.num_targets), 1, 2, &out.target_ids, arena) !=
        1) {
      return nullptr;
    }
    for (int16_t t = 0; t < in.num_targets; ++t) {
      int16_t id;
      // memcpy makes no demand on the alignment of the identifiers inside the model bytes.
      std::memcpy(&id, in.target_ids + t, sizeof(id));
      if (id < 0 || id >= config.num_targets) return nullptr;
      out.target_ids[t] = id;
    }
    out.phrase_size = in.phrase_size;
    if (ArenaAllocArrayOf(0, static_cast<size_t>(in.phrase_size), 1, 1, &out.phrase, arena) != 1) {
      return nullptr;
    }
    if (in.phrase_size > 0) std::memcpy(out.phrase, in.phrase, static_cast<size_t>(in.phrase_size));
    out.score_target_id = in.score_target_id;
  }
  for (int32_t t = 0; t < config.num_targets; ++t) {
    const TargetConfig& in = config.targets[t];
    data->targets[t].threshold = FloatToQ15(in.threshold);
    const int32_t smoothing = int32_t{in.smoothing_window_size} / f;
    data->targets[t].smoothing_window_size = static_cast<uint16_t>(smoothing < 2 ? 1 : smoothing);
  }
  return data;
}

HotwordStacking* BuildStackingRequest(const StackingConfig* config,
                                      const FrontendConfig& frontend_config,
                                      const uint8_t geometry[4], Arena* arena) {
  auto* stacking = static_cast<HotwordStacking*>(ArenaAlloc(arena, 16, sizeof(HotwordStacking), 1));
  if (stacking == nullptr) return nullptr;
  StackingRequest& r = stacking->request;
  if (config != nullptr) {
    r.left_context = static_cast<int16_t>(config->left_context);
    r.right_context = static_cast<int16_t>(config->right_context);
    r.stride = std::max(1, config->stride);
    r.rewind = config->rewind;
    r.count = config->count;
  } else {
    r.left_context = static_cast<int16_t>(frontend_config.stacker_left_context);
    r.right_context = static_cast<int16_t>(frontend_config.stacker_right_context);
    r.stride = 1;
    r.rewind = 0;
    r.count = 1;
  }
  // The stacker reads left + right + 1 frames around each centre.
  if (r.left_context < 0 || r.right_context < 0) return nullptr;
  // No patch geometry, so no layout is made; StackerCopyLayout hands a null layout to StackerCopy.
  if (geometry[0] == 0) return stacking;

  auto* layout = static_cast<StackingLayout*>(ArenaAlloc(arena, 16, sizeof(StackingLayout), 1));
  if (layout == nullptr) return nullptr;
  stacking->layout = layout;
  layout->patch_frames = geometry[0];
  layout->patch_channels = geometry[1];
  layout->patch_frame_step = geometry[2];
  layout->patch_channel_step = geometry[3];
  if (geometry[1] == 0) return stacking;

  const int32_t window = r.left_context + r.right_context + 1;
  // Patches that overlap or leave gaps are laid out only when one patch spans the whole window. If
  // the channel step differs from the patch width, the layout falls back to one column per
  // channel: a window of 40 with 8 channels and a step of 4 becomes patches of 40 frames by 1
  // channel.
  if (geometry[1] != geometry[3] || geometry[2] != geometry[0]) {
    if (window != geometry[0]) return stacking;
    if (geometry[1] != geometry[3]) {
      layout->patch_frames = static_cast<uint8_t>(window);
      layout->patch_frame_step = static_cast<uint8_t>(window);
      layout->patch_channels = 1;
      layout->patch_channel_step = 1;
    }
  }
  if (layout->patch_frames == 0 || layout->patch_channels == 0) return nullptr;
  layout->channel_groups =
      static_cast<uint8_t>(frontend_config.filterbank_config.channels / layout->patch_channels);
  layout->frame_groups = static_cast<uint8_t>(window / layout->patch_frames);
  const int32_t patch = layout->patch_channels * layout->patch_frames;
  // Rounds up to a multiple of 8 values: 6 becomes 8 and 40 stays 40.
  layout->patch_size = static_cast<uint16_t>((patch + 7) / 8 * 8);
  layout->group_size = static_cast<uint16_t>(layout->patch_size * layout->channel_groups);
  return stacking;
}

LoadedHotwordData* LoadHotwordData(const uint8_t* bytes, size_t size, int32_t sample_rate) {
  // The bytes must start on a 16-byte boundary and stay alive as long as the result, since
  // model_id points into them.
  if (bytes == nullptr || reinterpret_cast<uintptr_t>(bytes) % 16 != 0) return nullptr;
  Arena arena;
  if (!ArenaInitHeap(&arena)) return nullptr;
  auto* loaded = static_cast<LoadedHotwordData*>(ArenaAlloc(&arena, 16, sizeof(LoadedHotwordData), 1));
  if (loaded == nullptr) {
    ArenaRelease(&arena);
    return nullptr;
  }
  // The record's arena is the working one from here on.
  loaded->arena = arena;
  ReadBuffer input{bytes, size, 0};
  int ok = 0;
  HotwordModel* model = ReadHotwordModel(&input, nullptr, &ok, &loaded->arena);
  bool loaded_ok = model != nullptr;
  if (loaded_ok && model->model_id_size != 0 && model->model_id != nullptr) {
    loaded_ok = ModelIdMatches(*model, bytes, size);
    if (loaded_ok) {
      loaded->model_id = model->model_id;
      loaded->model_id_length = model->model_id_size;
    }
  }
  if (loaded_ok) {
    // Has to run before the build, which reads the layer counts and flags it changes.
    if (model->model_format == 0) ApplyLegacyAdjustments(model);
    loaded_ok = BuildRecognizerData(model, sample_rate, loaded) && loaded->data.main_hotword != nullptr;
  }
  if (!loaded_ok) {
    // The descriptors are reached through the record, so they go before the arena that holds it.
    FreeNetworks(loaded);
    Arena owner = loaded->arena;
    ArenaRelease(&owner);
    return nullptr;
  }
  return loaded;
}

void FreeHotwordData(LoadedHotwordData* loaded) {
  if (loaded == nullptr) return;
  FreeNetworks(loaded);
  // The record lives in the arena it names: release a copy.
  Arena owner = loaded->arena;
  ArenaRelease(&owner);
}

// Takes the gating stage out of a loaded model. Its descriptor stays reachable through
// owned_gating_network for FreeHotwordData, and the front end keeps the context it was built with.
void DisableGatingStage(LoadedHotwordData* loaded) {
  if (loaded == nullptr) return;
  loaded->data.config.gating_hold_steps = 0;
  loaded->data.config.gating_hotword_config = nullptr;
  loaded->data.gating_hotword = nullptr;
  loaded->data.gating_network = nullptr;
}

// Points into the model bytes and gets no terminator here; model_id_length gives its length.
const char* HotwordModelId(const LoadedHotwordData* loaded) {
  return reinterpret_cast<const char*>(loaded->model_id);
}

// A successful load has a main detector, so no null test is needed.
int32_t NumHotwords(const LoadedHotwordData* loaded) {
  return loaded->data.main_hotword->num_hotwords;
}

bool IsSpeakerVerificationEnabled(const LoadedHotwordData* loaded) {
  return loaded->data.verifier_network != nullptr;
}

// -1 means no verifier, which keeps it apart from a verifier with 0 intervals.
int32_t NumConfidenceIntervals(const LoadedHotwordData* loaded) {
  return loaded->data.verifier != nullptr ? loaded->data.verifier->num_intervals : -1;
}

int32_t SamplesPerStep(const LoadedHotwordData* loaded) {
  const FrontendData& f = *loaded->data.frontend;
  return SaturatedStepSamples(f);
}

int32_t SpeakerModelSize(const LoadedHotwordData* loaded) {
  if (loaded->data.verifier_network == nullptr) return 0;
  return static_cast<int32_t>(
      SerializedSpeakerModelSize(NetworkNumOutputs(*loaded->data.verifier_network), 0));
}

int32_t MaxImpostorAttempts(const LoadedHotwordData* loaded) {
  return loaded->data.verifier != nullptr ? loaded->data.verifier->max_voice_unlock_impostor_attempts
                                          : 0;
}

}  // namespace voxlet

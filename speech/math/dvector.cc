/*
 * Folds per-frame network outputs into one fixed-length vector, averages such vectors into speaker
 * models, and scores a vector against those models by cosine similarity in steps of 1/256.
 * DVectorAccumulate gathers frames in the state; SpeakerModelUpdate and SpeakerScore then both
 * call DVectorFinalize to narrow the gathered values to int8 in the state's work buffer. Vectors
 * are processed up to a multiple of 8, so the padding has to stay zero, which the reset functions
 * establish. A state needs a reset before it gathers an unrelated set of frames.
 */
#include "speech/math/dvector.h"

#include <algorithm>
#include <cstring>

#include "speech/math/neon.h"
#include "speech/math/vector_math.h"
#include "speech/runtime/fixed_point.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

// Widens to size_t before adding 7, so a large n cannot overflow int32_t. 13 gives 16, while zero
// and negative sizes give 0.
size_t Padded8(int32_t n) { return n > 0 ? (static_cast<size_t>(n) + 7) / 8 * 8 : 0; }

// The NEON path also reads the padding after n, so those bytes must be zero for the sum to cover n
// elements.
int32_t SelfDot(const int8_t* v, size_t n) {
  return HasNeon() ? DotInt8Neon(v, v, n) : DotInt8Portable(v, v, n);
}

}  // namespace

// Type 0 sums the frames, type 1 keeps the largest value per element, and type 2 keeps the last
// frame. After a reset the type 1 maximum starts from 0, so an element that is negative in every
// frame stays 0. An invalid type returns before the frame is counted.
void DVectorAccumulate(const int16_t* outputs, const DeepVerifierData* data,
                       DeepVerifierState* state) {
  const int32_t type = data->dvector_type;
  if (type < 0 || type > 2) {
    VoxletLogError("Invalid dvector type: %d\n", type);
    return;
  }
  int16_t* sum = state->activations_sum;
  for (int32_t i = 0; i < state->activations_dimension; ++i) {
    if (type == 0) {
      sum[i] = WrapAdd16(sum[i], outputs[i]);
    } else if (type == 1) {
      sum[i] = std::max(sum[i], outputs[i]);
    } else {
      sum[i] = outputs[i];
    }
  }
  ++state->num_frames;
}

// Returns the state's own work buffer, which the next call overwrites. The gathered values are
// only read, so finalizing twice gives the same vector and more frames can still follow. With an
// unknown type, or type 0 and no frames, the buffer is returned as it was.
int8_t* DVectorFinalize(int32_t dvector_type, DeepVerifierState* state) {
  int8_t* d = state->activations_work_buffer;
  const size_t n = Padded8(state->activations_dimension);
  if (dvector_type == 0) {
    if (state->num_frames == 0) return d;  // no mean of no frames
    for (size_t i = 0; i < n; ++i) {
      // The casts keep the low 8 bits and do not saturate: a mean of 200 is stored as -56.
      d[i] = static_cast<int8_t>(static_cast<uint8_t>(state->activations_sum[i] / state->num_frames));
    }
  } else if (dvector_type == 1 || dvector_type == 2) {
    for (size_t i = 0; i < n; ++i) {
      d[i] = static_cast<int8_t>(static_cast<uint8_t>(state->activations_sum[i]));
    }
  } else {
    VoxletLogError("Invalid dvector type: %d\n", dvector_type);
  }
  return d;
}

// Without frames the model is left alone, but the score is still written. It depends only on the
// training count: 0 gives 0, 1 gives 0.5 and 3 gives 0.75.
void SpeakerModelUpdate(const DeepVerifierData* data, DeepVerifierState* state,
                        DeepVerifierSpeakerModel* model, float* score) {
  if (state->num_frames != 0) {
    const int8_t* d = DVectorFinalize(data->dvector_type, state);
    // Both vectors are padded to 8; never walk past the shorter one.
    const size_t n = std::min(Padded8(state->activations_dimension), Padded8(model->activations_size));
    if (model->train_count == 0) {
      // Stops at the real dimension, so the model's padding keeps the zeros from
      // ResetSpeakerModel.
      const size_t copied = std::min<size_t>(n, static_cast<size_t>(std::max(0, state->activations_dimension)));
      std::memcpy(model->activations, d, copied);
      model->train_count = 1;
    } else {
      const int64_t count = model->train_count;
      for (size_t i = 0; i < n; ++i) {
        // Running mean in which each earlier vector keeps equal weight, cut to an integer. With
        // count 3, a stored 10 and a new 20, (20 + 3 * 10) / 4 gives 12.
        model->activations[i] = static_cast<int8_t>((d[i] + count * model->activations[i]) / (count + 1));
      }
      model->train_count = model->train_count + 1;
    }
    const size_t dim = std::min(static_cast<size_t>(std::max(0, state->activations_dimension)), n);
    // SpeakerScore divides by this stored length, so it must be recomputed whenever the
    // activations change.
    model->magnitude = static_cast<uint16_t>(Isqrt32(static_cast<uint32_t>(SelfDot(model->activations, dim))));
  }
  *score = 1.0f - 1.0f / static_cast<float>(model->train_count + 1);
}

// With no frames or no speakers it returns early and the previous result stays in place. Untrained
// models score 0 and cannot become best_speaker.
void SpeakerScore(const DeepVerifierData* data, const DeepVerifierSpeakerModel* models,
                  DeepVerifierState* state) {
  if (state->num_frames == 0 || state->speakers_size == 0) return;
  DeepVerifierResult& result = state->verifier_result;
  const int8_t* d = DVectorFinalize(data->dvector_type, state);
  uint16_t best = 0;
  for (int32_t k = 0; k < state->speakers_size; ++k) {
    const DeepVerifierSpeakerModel& m = models[k];
    if (m.train_count == 0) {
      result.speaker_scores[k] = 0.0f;
      continue;
    }
    // The model's length, but never past the d-vector's padded length.
    const size_t length = std::min<size_t>(static_cast<size_t>(std::max(0, m.activations_size)),
                                           Padded8(state->activations_dimension));
    const int64_t dot = DotInt8(m.activations, d, length);
    // Recomputed for each model because the compared length depends on the model's size.
    const int64_t dd = DotInt8(d, d, length);
    // Products in 64 bits: long vectors overflow 32.
    const uint64_t num = static_cast<uint64_t>(std::max<int64_t>(dot, 0)) * 256;
    const uint64_t den = uint64_t{Isqrt32(static_cast<uint32_t>(dd))} * (m.magnitude & 0xffffu);
    uint64_t s = 0;
    // Integer cosine scaled by 256: a dot product of 6000 with lengths 100 and 80 gives 1536000 /
    // 8000 = 192, a score of 0.75. Rounding in the lengths can push the ratio above one, hence the
    // cap at 256; a zero length scores 0.
    if (den != 0) s = num > den * 256 ? 256 : num / den;
    result.speaker_scores[k] = static_cast<float>(s) / 256.0f;
    // On a tie the later speaker wins, and since best starts at 0, even a trained model scoring 0
    // is recorded.
    if (static_cast<uint16_t>(s) >= best) {
      best = static_cast<uint16_t>(s);
      result.best_speaker = k;
    }
  }
  // These comparisons use the raw 0 to 256 scale, not the fractions stored in the result.
  result.speaker_detected = best >= data->threshold;
  result.should_adapt = best >= data->adaptation_threshold;
  result.authenticated = best >= data->authentication_threshold;
  for (int32_t i = 0; i < result.num_intervals && i < data->num_intervals; ++i) {
    const ConfidenceIntervalData& interval = data->intervals[i];
    result.interval_fired[i].fired =
        best >= interval.left_boundary_inclusive && best < interval.right_boundary_exclusive;
  }
}

// Returns false on a negative dimension with the model untouched, or on a failed allocation with
// the model already cleared.
bool NewSpeakerModel(const DeepVerifierData* data, const DeepVerifierState* state,
                     DeepVerifierSpeakerModel* model, Arena* arena) {
  const int32_t dimension = state->activations_dimension;
  if (dimension < 0) return false;
  *model = DeepVerifierSpeakerModel{};
  if (!ArenaAllocArrayOf(0, static_cast<size_t>(dimension), 8, 16, &model->activations, arena)) {
    return false;
  }
  model->verifier_id = data->verifier_id;
  model->dvector_type = data->dvector_type;
  model->activations_size = dimension;
  // Must follow the size assignment, because the reset uses activations_size to decide how many
  // bytes to clear.
  ResetSpeakerModel(model);
  return true;
}

// Returns null on a negative count or a failed allocation. The state and its arrays live in the
// arena, so they must not be used beyond its lifetime.
DeepVerifierState* BuildDeepVerifierState(const DeepVerifierData* data, int32_t dimension,
                                          int32_t num_speakers, Arena* arena) {
  if (dimension < 0 || num_speakers < 0 || data->num_intervals < 0) return nullptr;
  auto* state = static_cast<DeepVerifierState*>(ArenaAlloc(arena, 16, sizeof(DeepVerifierState), 1));
  if (state == nullptr) return nullptr;
  *state = DeepVerifierState{};
  state->speakers_size = num_speakers;
  state->activations_dimension = dimension;
  DeepVerifierResult& result = state->verifier_result;
  result.num_speakers = num_speakers;
  result.num_intervals = data->num_intervals;
  const size_t n = static_cast<size_t>(dimension);
  if (!ArenaAllocArrayOf(0, n, 8, 16, &state->activations_sum, arena) ||
      !ArenaAllocArrayOf(0, n, 8, 16, &state->activations_work_buffer, arena) ||
      !ArenaAllocArrayOf(0, static_cast<size_t>(num_speakers), 1, 16, &result.speaker_scores, arena) ||
      !ArenaAllocArrayOf(0, static_cast<size_t>(data->num_intervals), 1, 16, &result.interval_fired,
                         arena)) {
    return nullptr;
  }
  // The result carries fractions for its readers: a threshold of 128 becomes 0.5.
  result.threshold = data->threshold / 256.0f;
  result.adaptation_threshold = data->adaptation_threshold / 256.0f;
  result.authentication_threshold = data->authentication_threshold / 256.0f;
  for (int32_t i = 0; i < data->num_intervals; ++i) {
    result.interval_fired[i].label = data->intervals[i].label;
    result.interval_fired[i].left_boundary_inclusive = data->intervals[i].left_boundary_inclusive / 256.0f;
    result.interval_fired[i].right_boundary_exclusive = data->intervals[i].right_boundary_exclusive / 256.0f;
  }
  // Runs last because it walks the score and interval arrays using the counts set above.
  ResetDeepVerifierState(state);
  return state;
}

void ResetSpeakerModel(DeepVerifierSpeakerModel* model) {
  model->train_count = 0;
  model->magnitude = 1;
  if (model->activations != nullptr) {
    // Clears the padding as well, which later partial copies and padded dot products rely on.
    std::memset(model->activations, 0, Padded8(model->activations_size));
  }
}

// Clears the gathered frames and outcomes but keeps sizes, thresholds, labels and interval
// boundaries, so the state can be reused without rebuilding.
void ResetDeepVerifierState(DeepVerifierState* state) {
  const size_t n = Padded8(state->activations_dimension);
  if (state->activations_sum != nullptr) std::memset(state->activations_sum, 0, n * sizeof(int16_t));
  if (state->activations_work_buffer != nullptr) std::memset(state->activations_work_buffer, 0, n);
  state->num_frames = 0;
  DeepVerifierResult& result = state->verifier_result;
  // No speaker chosen yet; 0 would be a valid index.
  result.best_speaker = -1;
  result.speaker_detected = 0;
  result.should_adapt = 0;
  result.authenticated = 0;
  for (int32_t k = 0; k < result.num_speakers; ++k) result.speaker_scores[k] = 0.0f;
  for (int32_t i = 0; i < result.num_intervals; ++i) result.interval_fired[i].fired = 0;
}

}  // namespace voxlet

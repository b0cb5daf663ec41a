/*
 * Describes the verifier configuration and the speaker model to the struct reader and writer,
 * turns a configuration that has been read into the fixed-point data a recognizer scores with, and
 * sizes and writes speaker records. The tables tie field ids to struct offsets, and the schemas
 * built on them drive ReadDeepVerifierConfig and WriteSpeakerModel. BuildDeepVerifierData takes
 * the configuration after reading and places its result in the caller's arena, so nothing here is
 * freed on its own. A table, its struct and SerializedSpeakerModelSize must change together.
 */
#include "speech/hotword/speaker_verification.h"

#include <iterator>

#include "speech/runtime/fixed_point.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

constexpr FieldType kInt = FieldType::kInt;
constexpr FieldType kUint = FieldType::kUint;
constexpr FieldType kFloat = FieldType::kFloat32;

#define VOXLET_MEMBER(type, member) static_cast<uint32_t>(offsetof(type, member))

using Interval = ConfidenceIntervalConfig;
constexpr StructField kConfidenceIntervalFields[] = {
    ScalarField(1, "label", kInt, 4, 4, VOXLET_MEMBER(Interval, label), false, 0),
    ScalarField(2, "left_boundary_inclusive", kFloat, 4, 4,
                VOXLET_MEMBER(Interval, left_boundary_inclusive), false, 0.0),
    ScalarField(3, "right_boundary_exclusive", kFloat, 4, 4,
                VOXLET_MEMBER(Interval, right_boundary_exclusive), false, 0.0),
};

// Required fields first, in the order they are tested.
using Verifier = DeepVerifierConfig;
// Only threshold is required; an absent field takes the default given last. The rewind fields
// default to -1 because 0 is a real rewind. The intervals take their element count from field 9
// and are optional themselves, so a count can arrive without an array.
constexpr StructField kDeepVerifierFields[] = {
    ScalarField(2, "threshold", kFloat, 4, 4, VOXLET_MEMBER(Verifier, threshold), true),
    ScalarField(1, "id", kInt, 8, 8, VOXLET_MEMBER(Verifier, id), false, 0),
    ScalarField(3, "dvector_type", kUint, 1, 4, VOXLET_MEMBER(Verifier, dvector_type), false, 0),
    ScalarField(4, "OBSOLETE_rewind_frames", kInt, 4, 4,
                VOXLET_MEMBER(Verifier, OBSOLETE_rewind_frames), false, -1),
    ScalarField(7, "OBSOLETE_unstacked_rewind_frames", kInt, 4, 4,
                VOXLET_MEMBER(Verifier, OBSOLETE_unstacked_rewind_frames), false, -1),
    ScalarField(5, "adaptation_threshold", kFloat, 4, 4,
                VOXLET_MEMBER(Verifier, adaptation_threshold), false, 1.0),
    ScalarField(6, "authentication_threshold", kFloat, 4, 4,
                VOXLET_MEMBER(Verifier, authentication_threshold), false, 1.0),
    ScalarField(8, "max_voice_unlock_impostor_attempts", kUint, 1, 1,
                VOXLET_MEMBER(Verifier, max_voice_unlock_impostor_attempts), false, 0),
    ScalarField(9, "num_intervals", kInt, 4, 4, VOXLET_MEMBER(Verifier, num_intervals), false, 0),
    StructArrayField(10, "intervals", VOXLET_MEMBER(Verifier, intervals), false, 9,
                     &kConfidenceIntervalConfigSchema),
};

#undef VOXLET_MEMBER

#define VOXLET_OFFSET(member) \
  static_cast<uint32_t>(offsetof(DeepVerifierSpeakerModel, member))

// The activations take their length from field 4 and are aligned and padded to 8 bytes, which is
// what makes the record's size depend on where it starts.
constexpr StructField kSpeakerModelFields[] = {
    ScalarField(1, "verifier_id", FieldType::kInt, 8, 8, VOXLET_OFFSET(verifier_id), true),
    ScalarField(2, "magnitude", FieldType::kUint, 2, 2, VOXLET_OFFSET(magnitude), true),
    ScalarField(3, "train_count", FieldType::kInt, 4, 4, VOXLET_OFFSET(train_count), true),
    ScalarField(4, "activations_size", FieldType::kInt, 4, 4, VOXLET_OFFSET(activations_size),
                true),
    ArrayField(5, "activations", 1, VOXLET_OFFSET(activations), true, 4, 8, 8),
    ScalarField(6, "dvector_type", FieldType::kInt, 1, 4, VOXLET_OFFSET(dvector_type), false, 0),
};

#undef VOXLET_OFFSET

}  // namespace

// The header's extern declaration gives these const objects external linkage and lets
// kDeepVerifierFields take this schema's address before its definition.
const StructSchema kConfidenceIntervalConfigSchema = {
    "ConfidenceIntervalConfig", sizeof(ConfidenceIntervalConfig), false,
    kConfidenceIntervalFields, std::size(kConfidenceIntervalFields)};
const StructSchema kDeepVerifierConfigSchema = {"DeepVerifierConfig", sizeof(DeepVerifierConfig),
                                                false, kDeepVerifierFields,
                                                std::size(kDeepVerifierFields)};

const StructSchema kDeepVerifierSpeakerModelSchema = {
    "DeepVerifierSpeakerModel", sizeof(DeepVerifierSpeakerModel), true, kSpeakerModelFields,
    sizeof(kSpeakerModelFields) / sizeof(kSpeakerModelFields[0])};

size_t SerializedSpeakerModelSize(int32_t activations_size, size_t position) {
  // Without activations neither padding is counted, so the position does not matter.
  if (activations_size <= 0) return 28;
  const size_t n = static_cast<size_t>(activations_size);
  // The activations would start 26 bytes into the record and are moved up to a multiple of 8. At
  // position 0 that takes 6 bytes, at position 6 none.
  const size_t align_pad = (8 - (position + 26) % 8) % 8;
  // For 8 activations at position 0 this is 28 + 6 + 8 + 0 = 42; for 10 it is 28 + 6 + 10 + 6 =
  // 50.
  return 28 + align_pad + n + (8 - n % 8) % 8;
}

uint16_t FloatToQ8(float value) { return static_cast<uint16_t>(FloatToUint32(value * 256.0f)); }

DeepVerifierData* BuildDeepVerifierData(const DeepVerifierConfig& config, Arena* arena) {
  // Tested before the arena is touched, so a refused type takes no memory from it.
  if (config.dvector_type < 0 || config.dvector_type > 2) {
    VoxletLogError("Invalid dvector type: %d\n", config.dvector_type);
    return nullptr;
  }
  // The array is optional in the record, so a positive count with no intervals is refused before
  // the loop below would read through null.
  if (config.num_intervals < 0 || (config.num_intervals > 0 && config.intervals == nullptr)) {
    return nullptr;
  }
  auto* data = static_cast<DeepVerifierData*>(ArenaAlloc(arena, 16, sizeof(DeepVerifierData), 1));
  if (data == nullptr) return nullptr;
  data->verifier_id = config.id;
  data->threshold = FloatToQ8(config.threshold);
  data->dvector_type = config.dvector_type;
  data->adaptation_threshold = FloatToQ8(config.adaptation_threshold);
  data->authentication_threshold = FloatToQ8(config.authentication_threshold);
  data->max_voice_unlock_impostor_attempts = config.max_voice_unlock_impostor_attempts;
  data->num_intervals = config.num_intervals;
  if (ArenaAllocArrayOf(0, static_cast<size_t>(config.num_intervals), 1, 16, &data->intervals,
                        arena) != 1) {
    // The block already taken stays with the arena and goes when the arena is released.
    return nullptr;
  }
  for (int32_t i = 0; i < config.num_intervals; ++i) {
    data->intervals[i].label = config.intervals[i].label;
    // Both bounds go through the same truncation, so intervals that meet still meet: 0.75 becomes
    // 192 as one's right bound and as the next one's left bound.
    data->intervals[i].left_boundary_inclusive = FloatToQ8(config.intervals[i].left_boundary_inclusive);
    data->intervals[i].right_boundary_exclusive =
        FloatToQ8(config.intervals[i].right_boundary_exclusive);
  }
  return data;
}

int WriteSpeakerModel(const DeepVerifierSpeakerModel* model, WriteBuffer* buffer) {
  // A null model would write a lone field count that no reader takes back as a model.
  if (model == nullptr) return 0;
  return WriteStruct(kDeepVerifierSpeakerModelSchema, model, buffer);
}

}  // namespace voxlet

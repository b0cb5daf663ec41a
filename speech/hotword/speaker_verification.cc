#include "speech/hotword/speaker_verification.h"

namespace voxlet {
namespace {

#define VOXLET_OFFSET(member) \
  static_cast<uint32_t>(offsetof(DeepVerifierSpeakerModel, member))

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

const StructSchema kDeepVerifierSpeakerModelSchema = {
    "DeepVerifierSpeakerModel", sizeof(DeepVerifierSpeakerModel), true, kSpeakerModelFields,
    sizeof(kSpeakerModelFields) / sizeof(kSpeakerModelFields[0])};

size_t SerializedSpeakerModelSize(int32_t activations_size, size_t position) {
  if (activations_size <= 0) return 28;
  const size_t n = static_cast<size_t>(activations_size);
  const size_t align_pad = (8 - (position + 26) % 8) % 8;
  return 28 + align_pad + n + (8 - n % 8) % 8;
}

int WriteSpeakerModel(const DeepVerifierSpeakerModel* model, WriteBuffer* buffer) {
  return WriteStruct(kDeepVerifierSpeakerModelSchema, model, buffer);
}

}  // namespace voxlet

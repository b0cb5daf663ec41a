// Speaker verification on a recognizer: enrolment by adaptation, verification, extraction and
// reloading elsewhere, foreign and malformed speaker models, and slot bounds. The models'
// networks give known outputs: the main detector always fires and the verifier's d-vector is
// its last layer's biases.
#include "speech/hotword/speaker_verifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "speech/hotword/testing/aligned_bytes.h"
#include "tools/microdata/hotword_model_writer.h"

namespace voxlet {
namespace {

using ::microdata::HotwordModelRecord;
using ::microdata::LayerRecord;
using ::microdata::NetworkRecord;
using ::microdata::PhraseRecord;
using ::microdata::VerifierRecord;
using Blob = voxlet_testing::AlignedBytes;

constexpr int64_t kVerifierId = 4242;

NetworkRecord ConstantNetwork(std::vector<int32_t> outputs, uint32_t output_mode) {
  return microdata::ConstantOutputNetwork(40, std::move(outputs), output_mode);
}

// A model whose phrase fires on every step and whose verifier gives the d-vector `dvector`.
HotwordModelRecord SpeakerModel(std::vector<int32_t> dvector, int64_t verifier_id = kVerifierId) {
  HotwordModelRecord m;
  m.frontend.left_context = 0;
  m.frontend.right_context = 0;
  PhraseRecord p;
  p.threshold = 0.5f;
  p.target_ids = {0};
  m.hotword.hotwords = {p};
  m.hotword.targets = {{1, 0.0f}};
  m.hotword.sliding_window_size = 4;
  m.main_network = ConstantNetwork({30000}, 4);
  VerifierRecord v;
  v.id = verifier_id;
  v.threshold = 0.7f;
  v.adaptation_threshold = 0.9f;
  v.authentication_threshold = 1.0f;
  v.intervals = {{5, 0.5f, 0.75f}, {6, 0.75f, 1.5f}};
  m.verifier = v;
  m.verifier_network = ConstantNetwork(std::move(dvector), 2);
  return m;
}

// One loaded model and its recognizers.
class Model {
 public:
  explicit Model(const HotwordModelRecord& m)
      : bytes_(microdata::WriteHotwordModel(m)),
        loaded_(LoadHotwordData(bytes_.data(), bytes_.size(), 16000)) {
    EXPECT_NE(loaded_, nullptr);
  }
  ~Model() {
    for (HotwordRecognizer* r : recognizers_) FreeHotwordRecognizer(r);
    FreeHotwordData(loaded_);
  }
  HotwordRecognizer* NewRecognizer(int32_t speakers) {
    HotwordRecognizer* r = CreateHotwordRecognizer(loaded_, speakers);
    EXPECT_NE(r, nullptr);
    if (r != nullptr) recognizers_.push_back(r);
    return r;
  }
  const LoadedHotwordData* loaded() const { return loaded_; }

 private:
  Blob bytes_;
  LoadedHotwordData* loaded_;
  std::vector<HotwordRecognizer*> recognizers_;
};

// Feeds audio until the phrase fires; the result of that call.
HotwordProcessResult Detect(HotwordRecognizer* r) {
  const std::vector<int16_t> audio(4000, 500);
  size_t consumed = 0;
  HotwordProcessResult result{};
  ProcessHotwordAudio(r, audio.data(), audio.size(), &consumed, &result);
  EXPECT_EQ(result.hotword_detected, 1);
  return result;
}

std::vector<uint8_t> Extract(const LoadedHotwordData* loaded, HotwordRecognizer* r, int32_t slot) {
  const auto size = static_cast<size_t>(SpeakerModelSize(loaded));
  Blob aligned(std::vector<uint8_t>(size, 0));
  EXPECT_EQ(ExtractSpeakerModel(r, slot, aligned.mutable_data(), size), kSpeakerOk);
  return std::vector<uint8_t>(aligned.data(), aligned.data() + size);
}

TEST(SpeakerVerifierTest, EnrolVerifyExtractAndReloadElsewhere) {
  Model model(SpeakerModel({3, 4, 0, 0, 0, 0, 0, 0}));
  HotwordRecognizer* enrol = model.NewRecognizer(2);
  ASSERT_NE(enrol, nullptr);
  ASSERT_NE(enrol->state.verifier_state, nullptr);

  // Untrained slots: every score 0, no best speaker, nothing detected.
  HotwordProcessResult result = Detect(enrol);
  ASSERT_NE(result.speaker_result, nullptr);
  EXPECT_EQ(result.speaker_result->best_speaker, -1);
  EXPECT_EQ(result.speaker_result->speaker_detected, 0);
  EXPECT_FLOAT_EQ(result.speaker_result->speaker_scores[0], 0.0f);
  EXPECT_EQ(result.speaker_result->threshold, 0.69921875f);

  float score = 0;
  ASSERT_EQ(AdaptSpeakerModel(enrol, 1, &score), kSpeakerOk);
  EXPECT_FLOAT_EQ(score, 0.5f);
  EXPECT_EQ(enrol->state.speakers[1].train_count, 1);
  EXPECT_EQ(enrol->state.speakers[1].magnitude, 5);
  EXPECT_EQ(enrol->state.speakers[1].activations[1], 4);
  ASSERT_EQ(AdaptSpeakerModel(enrol, 1, &score), kSpeakerOk);
  EXPECT_FLOAT_EQ(score, 0.6666667f);

  // The same voice now matches slot 1 fully.
  result = Detect(enrol);
  ASSERT_NE(result.speaker_result, nullptr);
  EXPECT_EQ(result.speaker_result->best_speaker, 1);
  EXPECT_FLOAT_EQ(result.speaker_result->speaker_scores[1], 1.0f);
  EXPECT_EQ(result.speaker_result->speaker_detected, 1);
  EXPECT_EQ(result.speaker_result->should_adapt, 1);
  EXPECT_EQ(result.speaker_result->authenticated, 1);
  EXPECT_EQ(result.speaker_result->interval_fired[0].fired, 0);
  EXPECT_EQ(result.speaker_result->interval_fired[1].fired, 1);
  EXPECT_EQ(result.speaker_result->interval_fired[1].label, 6);

  // Extracted, reloaded by another recognizer of the same model, it verifies there too.
  const std::vector<uint8_t> saved = Extract(model.loaded(), enrol, 1);
  EXPECT_EQ(saved.size(), 42u);
  EXPECT_EQ(IsSpeakerModelCompatible(model.loaded(), saved.data(), saved.size()), 1);
  HotwordRecognizer* other = model.NewRecognizer(1);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(LoadSpeakerModel(other, 0, saved.data(), saved.size()), kSpeakerOk);
  EXPECT_NE(static_cast<const void*>(other->state.speakers[0].activations),
            static_cast<const void*>(saved.data()));  // copied into the slot
  EXPECT_EQ(other->state.speakers[0].train_count, 2);
  result = Detect(other);
  ASSERT_NE(result.speaker_result, nullptr);
  EXPECT_EQ(result.speaker_result->best_speaker, 0);
  EXPECT_EQ(result.speaker_result->speaker_detected, 1);

  // Cleared, the slot is untrained again.
  EXPECT_EQ(ClearSpeakerModel(other, 0), kSpeakerOk);
  EXPECT_EQ(other->state.speakers[0].train_count, 0);
  EXPECT_EQ(other->state.speakers[0].magnitude, 1);
  result = Detect(other);
  EXPECT_EQ(result.speaker_result->best_speaker, -1);
}

TEST(SpeakerVerifierTest, ForeignAndMalformedModelsLeaveTheSlot) {
  Model model(SpeakerModel({3, 4, 0, 0, 0, 0, 0, 0}));
  Model foreign_id(SpeakerModel({3, 4, 0, 0, 0, 0, 0, 0}, kVerifierId + 1));
  Model wider(SpeakerModel({3, 4, 0, 0, 0, 0, 0, 0, 1}));
  HotwordRecognizer* r = model.NewRecognizer(1);
  ASSERT_NE(r, nullptr);
  Detect(r);
  float score = 0;
  ASSERT_EQ(AdaptSpeakerModel(r, 0, &score), kSpeakerOk);
  const std::vector<uint8_t> own = Extract(model.loaded(), r, 0);

  const auto make = [](Model* m) {
    HotwordRecognizer* source = m->NewRecognizer(1);
    Detect(source);
    float s = 0;
    AdaptSpeakerModel(source, 0, &s);
    return Extract(m->loaded(), source, 0);
  };
  const std::vector<uint8_t> other_verifier = make(&foreign_id);
  const std::vector<uint8_t> other_size = make(&wider);
  std::vector<uint8_t> version_one = own;
  version_one[1] = 1;  // the version follows the field count
  const std::vector<uint8_t> truncated(own.begin(), own.begin() + 20);

  const struct {
    const char* name;
    const std::vector<uint8_t>* bytes;
  } cases[] = {{"another verifier id", &other_verifier},
               {"another activation count", &other_size},
               {"version 1", &version_one},
               {"truncated", &truncated}};
  const DeepVerifierSpeakerModel before = r->state.speakers[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blob aligned(*c.bytes);
    EXPECT_EQ(IsSpeakerModelCompatible(model.loaded(), aligned.data(), aligned.size()), 0);
    EXPECT_EQ(LoadSpeakerModel(r, 0, aligned.data(), aligned.size()), kSpeakerRejected);
    const DeepVerifierSpeakerModel& now = r->state.speakers[0];
    EXPECT_EQ(now.verifier_id, before.verifier_id);
    EXPECT_EQ(now.magnitude, before.magnitude);
    EXPECT_EQ(now.train_count, before.train_count);
    EXPECT_EQ(now.activations_size, before.activations_size);
    EXPECT_EQ(now.activations, before.activations);
    EXPECT_EQ(now.dvector_type, before.dvector_type);
    EXPECT_EQ(now.activations[0], 3);
  }
  EXPECT_EQ(LoadSpeakerModel(r, 0, nullptr, 0), kSpeakerRejected);
  EXPECT_EQ(IsSpeakerModelCompatible(model.loaded(), nullptr, 0), 0);
}

TEST(SpeakerVerifierTest, SixFieldModelTakesDvectorTypeZero) {
  Model model(SpeakerModel({3, 4, 0, 0, 0, 0, 0, 0}));
  microdata::MicroDataWriter w;
  w.Count(6).U16(0).Id(1).I64(kVerifierId).FieldU16(2, 5).FieldI32(3, 1).FieldI32(4, 8);
  w.Id(5).Align(8);
  for (int8_t v : {3, 4, 0, 0, 0, 0, 0, 0}) w.Byte(static_cast<uint8_t>(v));
  Blob aligned(w.bytes());
  EXPECT_EQ(IsSpeakerModelCompatible(model.loaded(), aligned.data(), aligned.size()), 1);
  HotwordRecognizer* r = model.NewRecognizer(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(LoadSpeakerModel(r, 0, aligned.data(), aligned.size()), kSpeakerOk);
  EXPECT_EQ(r->state.speakers[0].dvector_type, 0);
  EXPECT_EQ(r->state.speakers[0].magnitude, 5);
}

TEST(SpeakerVerifierTest, SlotBoundsAndSmallBuffers) {
  Model model(SpeakerModel({3, 4, 0, 0, 0, 0, 0, 0}));
  HotwordRecognizer* r = model.NewRecognizer(1);
  ASSERT_NE(r, nullptr);
  uint8_t buffer[64];
  float score = 0;
  for (int32_t slot : {-1, 1}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(LoadSpeakerModel(r, slot, buffer, sizeof(buffer)), kSpeakerBadSlot);
    EXPECT_EQ(ExtractSpeakerModel(r, slot, buffer, sizeof(buffer)), kSpeakerBadSlot);
    EXPECT_EQ(ClearSpeakerModel(r, slot), kSpeakerBadSlot);
    EXPECT_EQ(AdaptSpeakerModel(r, slot, &score), kSpeakerBadSlot);
  }
  EXPECT_EQ(ExtractSpeakerModel(r, 0, buffer, 20), kSpeakerWriteFailed);
  EXPECT_EQ(SerializedSpeakerModelSize(64, 0), 98u);
  EXPECT_EQ(SerializedSpeakerModelSize(0, 0), 28u);

  // Without speaker slots there is no verifier state and no speaker result.
  HotwordRecognizer* plain = model.NewRecognizer(0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->state.verifier_state, nullptr);
  EXPECT_EQ(Detect(plain).speaker_result, nullptr);
}

}  // namespace
}  // namespace voxlet

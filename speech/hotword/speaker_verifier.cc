#include "speech/hotword/speaker_verifier.h"

#include <cstring>

#include "speech/math/dvector.h"
#include "speech/network/network_step.h"
#include "speech/runtime/write_buffer.h"

namespace voxlet {
namespace {

bool ValidSlot(const HotwordRecognizerState& s, int32_t slot) {
  return slot >= 0 && slot < s.num_speakers;
}

// Parses a speaker model in place (the activations point into `bytes`): an arena over no
// memory takes nothing, so nothing is copied.
bool ParseSpeakerModel(const uint8_t* bytes, size_t size, DeepVerifierSpeakerModel* model) {
  if (bytes == nullptr) return false;
  Arena none;
  ArenaInitFixed(&none, nullptr, 0);
  ReadBuffer input{bytes, size, 0};
  int ok = 0;
  return ReadStruct(kDeepVerifierSpeakerModelSchema, &input, model, &ok, &none) != nullptr && ok == 1;
}

// A model of this verifier: its id, its d-vector type and one activation per output. The
// count is compared by the compatibility query too, so that it never accepts a model that a
// load would refuse (a load copies and scores exactly one activation per output).
bool Matches(const HotwordRecognizerData& d, const DeepVerifierSpeakerModel& model) {
  if (d.verifier == nullptr || d.verifier_network == nullptr || d.config.verifier_config == nullptr) {
    return false;
  }
  return model.verifier_id == d.config.verifier_config->id &&
         model.dvector_type == d.config.verifier_config->dvector_type &&
         model.activations_size == NetworkNumOutputs(*d.verifier_network) && model.activations != nullptr;
}

}  // namespace

void RunVerifier(HotwordRecognizerState* s, HotwordProcessResult* result, int32_t back_frames) {
  if (s->verifier_state == nullptr) return;
  const HotwordRecognizerData& d = *s->data;
  DeepVerifierState* state = s->verifier_state;
  ResetDeepVerifierState(state);
  PreparedStack prepared;
  const HotwordStacking& stacking = *d.verifier_stacking;
  StackerPrepare(&stacking.request, d.frontend, s->frontend_state, back_frames, &prepared);
  for (int32_t k = 0; k < stacking.request.count; ++k) {
    StackerCopyLayout(&prepared, stacking.layout, k, s->frame_buffer);
    const int16_t* outputs = NetworkStep(s->frame_buffer, *d.verifier_network, s->verifier_network_state);
    if (outputs != nullptr) DVectorAccumulate(outputs, d.verifier, state);
  }
  if (s->num_speakers > 0) {
    SpeakerScore(d.verifier, s->speakers, state);
    result->speaker_result = &state->verifier_result;
  }
  NetworkStateReset(s->verifier_network_state);
}

int LoadSpeakerModel(HotwordRecognizer* recognizer, int32_t slot, const uint8_t* bytes, size_t size) {
  HotwordRecognizerState& s = recognizer->state;
  if (!ValidSlot(s, slot)) return kSpeakerBadSlot;
  DeepVerifierSpeakerModel& model = s.speakers[slot];
  const DeepVerifierSpeakerModel kept = model;
  if (!ParseSpeakerModel(bytes, size, &model) || !Matches(*s.data, model) ||
      kept.activations == nullptr || model.activations_size != kept.activations_size) {
    model = kept;
    return kSpeakerRejected;
  }
  std::memcpy(kept.activations, model.activations, static_cast<size_t>(kept.activations_size));
  model.activations = kept.activations;
  return kSpeakerOk;
}

int ExtractSpeakerModel(HotwordRecognizer* recognizer, int32_t slot, uint8_t* buffer, size_t size) {
  HotwordRecognizerState& s = recognizer->state;
  if (!ValidSlot(s, slot)) return kSpeakerBadSlot;
  WriteBuffer out{buffer, size, 0};
  return WriteSpeakerModel(&s.speakers[slot], &out) == 1 ? kSpeakerOk : kSpeakerWriteFailed;
}

int ClearSpeakerModel(HotwordRecognizer* recognizer, int32_t slot) {
  HotwordRecognizerState& s = recognizer->state;
  if (!ValidSlot(s, slot)) return kSpeakerBadSlot;
  ResetSpeakerModel(&s.speakers[slot]);
  return kSpeakerOk;
}

int AdaptSpeakerModel(HotwordRecognizer* recognizer, int32_t slot, float* score) {
  HotwordRecognizerState& s = recognizer->state;
  if (!ValidSlot(s, slot)) return kSpeakerBadSlot;
  if (s.verifier_state == nullptr) return kSpeakerBadSlot;
  // The recognizer has already advanced past the step it processed last.
  HotwordProcessResult scratch{};
  RunVerifier(&s, &scratch, s.data->frontend->stacker_step);
  SpeakerModelUpdate(s.data->verifier, s.verifier_state, &s.speakers[slot], score);
  return kSpeakerOk;
}

int IsSpeakerModelCompatible(const LoadedHotwordData* loaded, const uint8_t* bytes, size_t size) {
  if (loaded == nullptr) return 0;
  DeepVerifierSpeakerModel model{};
  return ParseSpeakerModel(bytes, size, &model) && Matches(loaded->data, model) ? 1 : 0;
}

}  // namespace voxlet

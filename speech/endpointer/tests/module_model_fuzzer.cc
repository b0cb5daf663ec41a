// libFuzzer target of the module models: any bytes (after a selector byte) as a hotword model
// (LoadHotwordData, a recognizer over it fed a second of a tone, the gating stage disabled on
// a second load), as an endpointer model (EndpointerDataAlloc, a state fed the same audio) and
// as a speaker model (the in-place parse with an arena that takes nothing). None may crash,
// read or write out of bounds, or leak. A network's first layer may declare any input width
// that no weight matrix bounds (a layer of no outputs reads no weights), and the recognizers
// allocate a features buffer of that width: models whose buffer would pass kScratchCap are
// skipped, so that a run stays within the fuzzer's memory.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "speech/endpointer/endpointer.h"
#include "speech/hotword/hotword_data.h"
#include "speech/hotword/hotword_recognizer.h"
#include "speech/hotword/speaker_verification.h"
#include "speech/network/network_step.h"

namespace {

constexpr int32_t kScratchCap = 1 << 20;  // int16 features, as the network fuzzer allows

bool WithinCap(const voxlet::NetworkDescriptor* network) {
  return network == nullptr || voxlet::NetworkInputScratchSize(*network) <= kScratchCap;
}

const std::vector<int16_t>& Tone() {
  static const std::vector<int16_t> tone = [] {
    std::vector<int16_t> t(16000);
    for (size_t i = 0; i < t.size(); ++i) {
      t[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 500.0 * static_cast<double>(i) / 16000.0));
    }
    return t;
  }();
  return tone;
}

void Hotword(const uint8_t* bytes, size_t size, bool disable_gating) {
  voxlet::LoadedHotwordData* loaded = voxlet::LoadHotwordData(bytes, size, 16000);
  if (loaded == nullptr) return;
  if (disable_gating) voxlet::DisableGatingStage(loaded);
  const voxlet::HotwordRecognizerData& d = loaded->data;
  if (!WithinCap(d.main_network) || !WithinCap(d.gating_network) ||
      !WithinCap(d.verifier_network)) {
    voxlet::FreeHotwordData(loaded);
    return;
  }
  voxlet::HotwordRecognizer* r = voxlet::CreateHotwordRecognizer(loaded, 1);
  if (r != nullptr) {
    const std::vector<int16_t>& tone = Tone();
    size_t offset = 0;
    for (int call = 0; call < 200 && offset < tone.size(); ++call) {
      size_t consumed = 0;
      voxlet::HotwordProcessResult result;
      voxlet::ProcessHotwordAudio(r, tone.data() + offset, tone.size() - offset, &consumed, &result);
      if (consumed == 0) break;
      offset += consumed;
    }
    voxlet::FreeHotwordRecognizer(r);
  }
  voxlet::FreeHotwordData(loaded);
}

void Endpointer(const uint8_t* bytes, size_t size) {
  voxlet::EndpointerDataObject* data = voxlet::EndpointerDataAlloc(bytes, size, 16000);
  if (data == nullptr) return;
  if (!WithinCap(data->data.network)) {
    voxlet::EndpointerDataFree(data);
    return;
  }
  voxlet::EndpointerState* state = voxlet::EndpointerStateAlloc(data);
  if (state != nullptr) {
    const std::vector<int16_t>& tone = Tone();
    size_t consumed = 0;
    voxlet::EndpointerResult result;
    for (int call = 0; call < 400 && consumed < tone.size(); ++call) {
      voxlet::EndpointerProcess(state, tone.data(), tone.size(), &consumed, &result);
    }
    voxlet::EndpointerStateFree(state);
  }
  voxlet::EndpointerDataFree(data);
}

void SpeakerModel(const uint8_t* bytes, size_t size) {
  voxlet::Arena none;
  voxlet::ArenaInitFixed(&none, nullptr, 0);
  voxlet::ReadBuffer input{bytes, size, 0};
  voxlet::DeepVerifierSpeakerModel model{};
  int ok = 0;
  if (voxlet::ReadStruct(voxlet::kDeepVerifierSpeakerModelSchema, &input, &model, &ok, &none) != nullptr &&
      model.activations_size > 0) {
    // The parsed activations lie inside the input.
    volatile int sum = 0;
    for (int32_t i = 0; i < model.activations_size; ++i) sum = sum + model.activations[i];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The models are held 16-byte aligned, as their loaders require.
  void* block = nullptr;
  if (posix_memalign(&block, 16, size) != 0) return 0;
  std::memcpy(block, data + 1, size - 1);
  const auto* bytes = static_cast<const uint8_t*>(block);
  switch (data[0] % 4) {
    case 0: Hotword(bytes, size - 1, false); break;
    case 1: Hotword(bytes, size - 1, true); break;
    case 2: Endpointer(bytes, size - 1); break;
    default: SpeakerModel(bytes, size - 1); break;
  }
  std::free(block);
  return 0;
}

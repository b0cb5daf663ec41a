// The media and camera actions against their lower bound: each benchmark parses the same
// serialized inputs (action input and interpretation); the action benchmark then builds the
// ActionV2 and serializes it, the lower bound only serializes the same finished ActionV2.
// The ratio is the actions' own cost over the unavoidable parse and serialization.
#include <cstdlib>
#include <memory>
#include <string>

#include "actions/verticals/media/media.h"
#include "actions/verticals/third_party/take_photo_action.h"
#include "benchmark/benchmark.h"
#include "google/protobuf/text_format.h"

namespace {

using ::quality::actions::Action;
using ::quality::actions::ActionCreator;
using ::quality::actions::ActionRegisterer;
using ::quality::actions::Interpretation;
using ::quality::actions::MediaAction;

template <typename Message>
Message ParseTextProto(const std::string& text) {
  Message message;
  if (!google::protobuf::TextFormat::ParseFromString(text, &message)) std::abort();
  return message;
}

struct Inputs {
  std::string input;
  std::string interpretation;
};

const Inputs& SongInputs() {
  static const Inputs* const inputs = new Inputs{
      ParseTextProto<volumbrex::ActionInput>(
          "is_offline_action_request: true enable_unannotated_music_triggering: true android_native_action_status { "
          "modular_action_play_media_status: SUPPORTED new_vostrom_ui: SUPPORTED }")
          .SerializeAsString(),
      ParseTextProto<Interpretation>(
          "[nlp_semantic_parsing.models.media.MediaAction.media_action] { open_intent: true audio { "
          "song { raw_text: 'Yesterday' } artist { raw_text: 'The Band' } } }")
          .SerializeAsString()};
  return *inputs;
}

const Inputs& PhotoInputs() {
  static const Inputs* const inputs = new Inputs{
      ParseTextProto<volumbrex::ActionInput>(
          "use_modular_action_for_third_party_actions: true android_native_action_status { new_vostrom_ui: SUPPORTED }")
          .SerializeAsString(),
      ParseTextProto<Interpretation>(
          "[nlp_semantic_parsing.models.third_party_actions.PhotoCapture.photo_capture] { }")
          .SerializeAsString()};
  return *inputs;
}

std::unique_ptr<orvun::ActionV2> BuildSong(const volumbrex::ActionInput& input,
                                           const Interpretation& interpretation) {
  orvun::ActionConverterParams params;
  params.set_action_input(&input);
  MediaAction action(&params, &interpretation, nullptr);
  if (!action.FinalizeAction(nullptr)) return nullptr;
  return action.GetActionV2Impl(nullptr);
}

std::unique_ptr<orvun::ActionV2> BuildPhoto(const volumbrex::ActionInput& input,
                                            const Interpretation& interpretation) {
  orvun::ActionConverterParams params;
  params.set_action_input(&input);
  ActionCreator* creator = ActionRegisterer::Get().GetCreator("TakePhotoAction");
  std::unique_ptr<Action> action(creator->Run(&params, &interpretation, nullptr));
  return action->GetActionV2Impl(nullptr);
}

using Builder = std::unique_ptr<orvun::ActionV2> (*)(const volumbrex::ActionInput&, const Interpretation&);

// The parsed inputs; both benchmarks pay for this parse in every iteration.
struct Parsed {
  explicit Parsed(const Inputs& inputs) {
    input.ParseFromString(inputs.input);
    interpretation.ParseFromString(inputs.interpretation);
  }
  volumbrex::ActionInput input;
  Interpretation interpretation;
};

void RunBuild(benchmark::State& state, const Inputs& inputs, Builder build) {
  size_t bytes = 0;
  for (auto _ : state) {
    const Parsed parsed(inputs);
    const std::unique_ptr<orvun::ActionV2> action = build(parsed.input, parsed.interpretation);
    if (action == nullptr) {
      state.SkipWithError("no action built");
      return;
    }
    bytes += action->SerializeAsString().size();
  }
  benchmark::DoNotOptimize(bytes);
}

void RunLowerBound(benchmark::State& state, const Inputs& inputs, Builder build) {
  const Parsed built(inputs);
  const std::unique_ptr<orvun::ActionV2> result = build(built.input, built.interpretation);
  if (result == nullptr) {
    state.SkipWithError("no action built");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const Parsed parsed(inputs);
    benchmark::DoNotOptimize(parsed.interpretation);
    bytes += result->SerializeAsString().size();
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_PlaySongByArtist(benchmark::State& state) { RunBuild(state, SongInputs(), &BuildSong); }
void BM_PlaySongByArtistLowerBound(benchmark::State& state) { RunLowerBound(state, SongInputs(), &BuildSong); }
void BM_TakePicture(benchmark::State& state) { RunBuild(state, PhotoInputs(), &BuildPhoto); }
void BM_TakePictureLowerBound(benchmark::State& state) { RunLowerBound(state, PhotoInputs(), &BuildPhoto); }

BENCHMARK(BM_PlaySongByArtist);
BENCHMARK(BM_PlaySongByArtistLowerBound);
BENCHMARK(BM_TakePicture);
BENCHMARK(BM_TakePictureLowerBound);

}  // namespace

BENCHMARK_MAIN();

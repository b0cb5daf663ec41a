// One offline build as the JNI layer runs it (parse the hypothesis and the params, build
// through a test action of offact_jni_testing, serialize the result) against the lower
// bound of the same request: parsing the same two messages and serializing the same
// result, with no build in between.

#include <string>

#include <benchmark/benchmark.h>

#include "actions/builder/quality/actions/offline/android/jni/offline_action_builder.h"
#include "actions/builder/testing/offact_jni_test_actions.h"
#include "quality/actions/offline/android/jni/offline_action_building_result.pb.h"

namespace {

namespace offline = quality::actions::offline;

struct Request {
  std::string hypothesis;
  std::string params;
};

offline::SemanticSorbeltConfig Config() {
  offline::SemanticSorbeltConfig config;
  auto* semantics = config.add_semantics();
  semantics->set_action("LocalSearch");
  semantics->add_generalized_data_tree();
  auto* tree = semantics->add_generalized_data_tree();
  tree->add_child()->set_value("location");
  auto* text = tree->add_child();
  text->add_child()->set_value("text");
  text->add_child()->set_value("prompt");
  return config;
}

Request MakeRequest() {
  speech::sorbelt::HypothesisResult hypothesis;
  hypothesis.set_action_name("LocalSearch");
  hypothesis.set_score(0.87f);
  hypothesis.set_tagged_hypothesis("where is the <place>station</place>");
  auto* tag = hypothesis.add_action_argument();
  tag->set_name("SEM_TAG");
  tag->set_type(speech::sorbelt::SEM_TAG);
  tag->set_value("1");
  offline::OfflineActionConverterParams params;
  params.set_raw_search_query("where is the station");
  params.set_language(i18n::languages::ENGLISH);
  params.set_language_code("en-US");
  params.set_locale_code("en-US");
  params.set_country_code("US");
  params.set_time_zone("America/Los_Angeles");
  params.set_android_version(29);
  params.set_tts_modality(volumbrex::TextToSpeechModality::DEFAULT);
  return Request{hypothesis.SerializeAsString(), params.SerializeAsString()};
}

class Environment {
 public:
  Environment() {
    semantics_.Init(Config());
    message_map_.FillLocaleMessages("en-US");
    message_map_.FillEntityIds();
    environment_.semantics_builder = &semantics_;
    environment_.clock = [] { return quality::actions::testing::kOffactTestingNowMs; };
    environment_.message_map = &message_map_;
  }
  const offline::OfflineBuildEnvironment& get() const { return environment_; }

 private:
  offline::SemanticsBuilder semantics_;
  offline::MessageMap message_map_;
  offline::OfflineBuildEnvironment environment_;
};

std::string BuildOnce(const offline::OfflineBuildEnvironment& environment, const Request& request) {
  speech::sorbelt::HypothesisResult hypothesis;
  offline::OfflineActionConverterParams params;
  hypothesis.ParseFromString(request.hypothesis);
  params.ParseFromString(request.params);
  offline::OfflineActionBuildingResult result;
  std::string debug;
  const int code = offline::BuildOfflineAction(environment, hypothesis, params,
                                               result.mutable_action_v2(), &debug);
  result.set_error_code(static_cast<offline::OfflineActionErrorCode>(code));
  return result.SerializeAsString();
}

void BM_BuildOfflineAction(benchmark::State& state) {
  const Environment environment;
  const Request request = MakeRequest();
  if (BuildOnce(environment.get(), request).empty()) state.SkipWithError("nothing built");
  for (auto _ : state) benchmark::DoNotOptimize(BuildOnce(environment.get(), request));
}
BENCHMARK(BM_BuildOfflineAction);

// The lower bound: the same parses and the same result's serialization.
void BM_ParseAndSerializeLowerBound(benchmark::State& state) {
  const Environment environment;
  const Request request = MakeRequest();
  offline::OfflineActionBuildingResult built;
  built.ParseFromString(BuildOnce(environment.get(), request));
  for (auto _ : state) {
    speech::sorbelt::HypothesisResult hypothesis;
    offline::OfflineActionConverterParams params;
    hypothesis.ParseFromString(request.hypothesis);
    params.ParseFromString(request.params);
    benchmark::DoNotOptimize(built.SerializeAsString());
    benchmark::DoNotOptimize(hypothesis);
  }
}
BENCHMARK(BM_ParseAndSerializeLowerBound);

}  // namespace

BENCHMARK_MAIN();

// libFuzzer target on the offline build road, linked with the verticals' factories as the
// shipped library links them, and with the test actions of offact_jni_testing.
// An input is either a whole request (fuzz_input.h: the serialized hypothesis and params,
// the form the seeds take from the scenario files) or a fixture: its first byte picks a
// hypothesis name, the rest is split into an argument text and hypothesis or params bytes.
// A build must never crash or touch memory it does not own.
//
// The semantics configuration is read at start from the textproto OFFACT_FUZZ_SEMANTICS
// names, and the action data from the one OFFACT_FUZZ_ACTION_DATA names: the CTest run
// points both at what the Java goldens load, as their seed run wrote it, so that the
// goldens' requests reach every vertical's templates. Without them the fuzzer stops.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <android/log_testing.h>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/offline/android/jni/offline_action_builder.h"
#include "actions/builder/testing/offact_jni_test_actions.h"
#include "actions/builder/tests/fuzz/fuzz_input.h"
#include "google/protobuf/text_format.h"

namespace {

namespace offline = quality::actions::offline;

offline::SemanticSorbeltConfig Config() {
  offline::SemanticSorbeltConfig config;
  for (const char* action : {"LocalSearch", "CommunicationDialogFollowOn", "Call", "PlanningFollowOn"}) {
    auto* semantics = config.add_semantics();
    semantics->set_action(action);
    semantics->add_generalized_data_tree();
    auto* tree = semantics->add_generalized_data_tree();
    tree->add_child()->set_value(std::string(action) == "LocalSearch" ? "location" : "recipient");
    auto* text = tree->add_child();
    text->add_child()->set_value(std::string(action) == "LocalSearch" ? "text" : "raw_text");
    text->add_child()->set_value("prompt");
    semantics->add_annotator_data_tree()->add_child()->set_value("@");
    semantics->add_context_feature()->set_name("zero");
    semantics->add_context_feature()->set_name("DialogCore-SelectFromList");
  }
  return config;
}

// Reads the textproto the environment variable `variable` names into `message`; exits
// when it does not read, so a run never fuzzes without its configuration unnoticed.
void ReadTextprotoNamedBy(const char* variable, google::protobuf::Message* message) {
  const char* path = std::getenv(variable);
  std::ifstream in(path == nullptr ? "" : path);
  std::stringstream text;
  text << in.rdbuf();
  if (!in || !google::protobuf::TextFormat::ParseFromString(text.str(), message)) {
    std::fprintf(stderr, "%s must name a %s textproto\n", variable,
                 message->GetDescriptor()->name().c_str());
    std::exit(2);
  }
}

// The templates of the file OFFACT_FUZZ_SEMANTICS names, ahead of the fixture's own (the
// first template list of an action name is the one loaded).
offline::SemanticSorbeltConfig ConfigWithTemplatesFromFile() {
  offline::SemanticSorbeltConfig templates;
  ReadTextprotoNamedBy("OFFACT_FUZZ_SEMANTICS", &templates);
  templates.MergeFrom(Config());
  return templates;
}

// Exits when a class of the shipped library's registrations is missing, so a run never
// fuzzes without a vertical unnoticed.
void RequireEveryVertical() {
  using quality::actions::ActionFactoryRegisterer;
  using quality::actions::ActionRegisterer;
  std::string missing;
  for (const char* action : {"SetUpMyDeviceAction", "DeviceAction", "HelpAction",
                             "TakePhotoAction", "RecordVideoAction"}) {
    if (!ActionRegisterer::Get().HasObject(action)) missing += std::string(" ") + action;
  }
  for (const char* factory : {"CommunicationActionFactory", "LocalActionFactory",
                              "MediaActionFactory", "PlanningFactory"}) {
    if (!ActionFactoryRegisterer::Get().HasObject(factory)) missing += std::string(" ") + factory;
  }
  if (!missing.empty()) {
    std::fprintf(stderr, "not linked:%s\n", missing.c_str());
    std::exit(2);
  }
}

struct Environment {
  Environment() {
    RequireEveryVertical();
    if (!semantics.Init(ConfigWithTemplatesFromFile())) {
      std::fprintf(stderr, "the semantics configuration does not load\n");
      std::exit(2);
    }
    ReadTextprotoNamedBy("OFFACT_FUZZ_ACTION_DATA", &action_data);
    message_map.FillLocaleMessages("en-US");
    message_map.FillEntityIds();
    environment.semantics_builder = &semantics;
    environment.action_data = &action_data;
    environment.clock = [] { return quality::actions::testing::kOffactTestingNowMs; };
    environment.message_map = &message_map;
  }
  offline::SemanticsBuilder semantics;
  offline::OfflineActionData action_data;
  offline::MessageMap message_map;
  offline::OfflineBuildEnvironment environment;
};

// Builds one request; the recorded log would otherwise grow with every input.
void Build(const Environment& environment, const speech::sorbelt::HypothesisResult& hypothesis,
           offline::OfflineActionConverterParams* params) {
  if (params->has_client_context() && !offline::IsPreviousActionIgnored(*params)) {
    offline::CreateFollowOnContext(params);
  }
  orvun::ActionV2 action;
  std::string debug;
  offline::BuildOfflineAction(environment.environment, hypothesis, *params, &action, &debug);
  platform_testing::ClearLogRecords();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Environment* const environment = new Environment();
  std::string hypothesis_bytes;
  std::string params_bytes;
  if (offact_fuzz::DecodeWholeRequest(data, size, &hypothesis_bytes, &params_bytes)) {
    speech::sorbelt::HypothesisResult hypothesis;
    offline::OfflineActionConverterParams params;
    if (!hypothesis.ParsePartialFromString(hypothesis_bytes)) hypothesis.Clear();
    if (!params.ParsePartialFromString(params_bytes)) params.Clear();
    Build(*environment, hypothesis, &params);
    return 0;
  }
  if (size < 3) return 0;
  // The test actions' names first, then the hypotheses of the verticals' registrations.
  static const char* const kNames[] = {"LocalSearch", "CommunicationDialogFollowOn", "Call",
                                       "PlanningFollowOn", "CallContact", "OpenApp",
                                       "SendTextToContact", "CatchAllRepromptInFollowOn",
                                       "Planning", "Media", "PhotoCapture", "VideoCapture",
                                       "Device", "Help", "QvtUiMap", "BootstrapNearbyDevice"};
  constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);
  const uint8_t name = data[0];
  const uint8_t flags = data[1];
  const size_t text_length = std::min<size_t>(data[2], size - 3);
  const std::string text(reinterpret_cast<const char*>(data) + 3, text_length);
  const std::string rest(reinterpret_cast<const char*>(data) + 3 + text_length,
                         size - 3 - text_length);

  speech::sorbelt::HypothesisResult hypothesis;
  offline::OfflineActionConverterParams params;
  // The rest of the input is read as params or, failing that, as a hypothesis; what
  // does not parse stays empty.
  if (!params.ParsePartialFromString(rest)) {
    params.Clear();
    if (!hypothesis.ParsePartialFromString(rest)) hypothesis.Clear();
  }
  hypothesis.set_action_name(kNames[name % kNameCount]);
  if (flags & 1) {
    auto* tag = hypothesis.add_action_argument();
    tag->set_name("SEM_TAG");
    tag->set_type(speech::sorbelt::SEM_TAG);
    tag->set_value(name & 8 ? text : "1");
  }
  auto* argument = hypothesis.add_action_argument();
  argument->set_name(flags & 2 ? "Number" : "PLACE_0");
  argument->set_type(static_cast<speech::sorbelt::ArgumentType>(name >> 4));
  argument->set_value(text);
  params.set_raw_search_query(text);
  if (flags & 4) {
    hypothesis.set_score(0.5f);
    auto* field = params.mutable_dialog_context()->add_dialog_field();
    field->set_is_prompted(true);
    field->add_item()->add_synonym(text);
    params.mutable_dialog_context()->add_dialog_feature()->set_name("DialogCore-SelectFromList");
  }
  if (flags & 8) params.set_tts_modality(volumbrex::TextToSpeechModality::WATCH);
  if (flags & 16) params.set_tickmere_version(text);
  if (flags & 32) {
    auto* previous = params.mutable_client_context()->add_actions();
    previous->mutable_metadata()->set_action_type(orvun::UNKNOWN_ACTION);
    previous->mutable_metadata()->set_server_state(text);
    previous->mutable_interaction_info()->set_expecting_spoken_response(true);
  }
  Build(*environment, hypothesis, &params);
  return 0;
}

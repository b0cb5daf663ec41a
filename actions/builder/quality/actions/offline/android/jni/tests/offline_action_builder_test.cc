// The build road over the test-only actions of offact_jni_testing (linked in as objects).
#include "actions/builder/quality/actions/offline/android/jni/offline_action_builder.h"

#include <string>
#include <thread>
#include <vector>

#include <android/log.h>
#include <android/log_testing.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "actions/builder/testing/log_records.h"
#include "actions/builder/testing/offact_jni_test_actions.h"
#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "quality/actions/offline/android/jni/offline_action_building_result.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"
#include "quality/orvun/api/proto/server_state_data.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using actions_testing::LogContains;
using actions_testing::ParseTextProto;
using speech::sorbelt::HypothesisResult;

// "LocalSearch" template k writes scenario k's location text.
constexpr const char* kScenarios[] = {"",      "prompt", "punt",     "app",
                                      "email", "redial", "reminder", "reminder without place",
                                      "help",  "ask",    "media control"};

// Gives LocalSearch one tree per entry of kScenarios, in the same order, so the tree at position k
// belongs to scenario k. Scenario() relies on that match when it turns a name into an index, so
// the order of the table and of the trees must stay the same.
SemanticSorbeltConfig TestConfig() {
  SemanticSorbeltConfig config;
  GeneralizedSemantics* local = config.add_semantics();
  local->set_action("LocalSearch");
  for (const char* scenario : kScenarios) {
    ProgramTree* tree = local->add_generalized_data_tree();
    // The tree is added before this check, so the empty scenario still takes position 0. Skipping
    // it earlier would shift "prompt" from 1 to 0 and every later scenario with it.
    if (*scenario == '\0') continue;
    // Each filled tree is a name followed by its value: "location", then a nested node holding the
    // pair "text" and the scenario name.
    tree->add_child()->set_value("location");
    ProgramTree* text = tree->add_child();
    text->add_child()->set_value("text");
    text->add_child()->set_value(scenario);
  }
  // MergeFrom appends to repeated fields, so the LocalSearch entry stays and the follow-on action
  // becomes a second one. Its template 0 is empty and its template 1 sets phone_type.raw_text to
  // "mobile".
  config.MergeFrom(ParseTextProto<SemanticSorbeltConfig>(R"pb(
    semantics {
      action: "CommunicationDialogFollowOn"
      generalized_data_tree {}
      generalized_data_tree {
        child { value: "phone_type" }
        child { child { value: "raw_text" } child { value: "mobile" } }
      }
    })pb"));
  return config;
}

// Makes the hypothesis that selects one template of TestConfig(). For LocalSearch the name must be
// one of the non-empty entries of kScenarios, since only a match ends the search.
HypothesisResult Scenario(const std::string& scenario, const std::string& action = "LocalSearch") {
  HypothesisResult hypothesis;
  hypothesis.set_action_name(action);
  // Other actions keep index 1 and ignore the scenario text, so Scenario("",
  // "CommunicationDialogFollowOn") selects the "mobile" template.
  int index = 1;
  if (action == "LocalSearch") {
    for (index = 1; scenario != kScenarios[index]; ++index) {
    }
  }
  auto* tag = hypothesis.add_action_argument();
  tag->set_name("SEM_TAG");
  tag->set_type(speech::sorbelt::SEM_TAG);
  // The template index travels as decimal text in the SEM_TAG argument: "prompt" gives "1", "ask"
  // gives "9" and "media control" gives "10".
  tag->set_value(std::to_string(index));
  return hypothesis;
}

// environment_ holds plain pointers to semantics_ and message_map_, which live as long as the
// fixture. googletest makes a new fixture for each test, so what a test changes in params_ or in
// the message map ends with it.
class OfflineActionBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LogContains checks should be met by lines of the current test, not by those an earlier test
    // left behind.
    platform_testing::ClearLogRecords();
    ASSERT_TRUE(semantics_.Init(TestConfig()));
    message_map_.FillLocaleMessages("en-US");
    message_map_.FillEntityIds();
    environment_.semantics_builder = &semantics_;
    // A fixed time keeps the built actions independent of when the test runs.
    environment_.clock = [] { return testing::kOffactTestingNowMs; };
    environment_.message_map = &message_map_;
    params_.set_locale_code("en-US");
    params_.set_language_code("en-US");
  }

  // Empties both outputs first, so an action or debug text seen after a call comes from that call
  // alone. params_ and the log records are not reset, so tests with several builds carry them over
  // unless they clear them.
  int Build(const HypothesisResult& hypothesis) {
    action_.Clear();
    debug_.clear();
    return BuildOfflineAction(environment_, hypothesis, params_, &action_, &debug_);
  }

  bool HasModularAction() const { return action_.HasExtension(orvun::ModularAction::modular_action); }

  SemanticsBuilder semantics_;
  MessageMap message_map_;
  OfflineBuildEnvironment environment_;
  OfflineActionConverterParams params_;
  orvun::ActionV2 action_;
  std::string debug_;
};

// Follows one build from hypothesis to finished action, then repeats it with another locale in the
// message map.
TEST_F(OfflineActionBuilderTest, BuildsLocalizesAndPostProcessesAFirstQuery) {
  ASSERT_EQ(Build(Scenario("prompt")), OK) << debug_;
  EXPECT_EQ(action_.metadata().action_type(), orvun::SET_ALARM);
  const auto& prompt = action_.GetExtension(orvun::ModularAction::modular_action).prompts().confirm_set(0);
  EXPECT_EQ(prompt.display_prompt().string_value(), "Add to list");
  // Localization has to replace the message reference with plain text. Checking only string_value
  // would not notice a reference left beside it.
  EXPECT_FALSE(prompt.display_prompt().has_string_value_l10n());
  EXPECT_TRUE(action_.interaction_info().client_should_decide_interaction());
  EXPECT_EQ(action_.metadata().parsed_language(), "en-US");
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Building action for first query."));
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Finish building action with ActionBuilder with #actions = 1"));
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO,
                          "AnalyzerResponse is : nlp_semantic_parsing.AnalyzerResponse ("));

  // Only the map is refilled here while params_ still says en-US, so the German text shows that
  // the wording comes from the messages loaded in the map.
  message_map_.FillLocaleMessages("de-DE");
  ASSERT_EQ(Build(Scenario("prompt")), OK) << debug_;
  EXPECT_EQ(action_.GetExtension(orvun::ModularAction::modular_action)
                .prompts()
                .confirm_set(0)
                .display_prompt()
                .string_value(),
            "Zur Liste hinzufügen");
}

// nativeBuildAction walks the finished result's sizes once: its log lines read the sizes
// that walk caches in the action and in the prompts inside its extension, and its bytes are
// written from them. A stale or missing cached size would log a wrong size or cut the bytes.
TEST_F(OfflineActionBuilderTest, OneSizeWalkOfTheResultCachesEverySizeTheJniLayerReads) {
  ASSERT_EQ(Build(Scenario("prompt")), OK) << debug_;
  OfflineActionBuildingResult result;
  *result.mutable_action_v2() = action_;
  // This is the one size walk: ByteSizeLong() stores the size of each nested message as it goes,
  // and the reads below depend on it. The result must not change between here and the
  // serialization.
  const size_t size = result.ByteSizeLong();
  const orvun::ActionV2& action = result.action_v2();
  const auto& prompts = action.GetExtension(orvun::ModularAction::modular_action).prompts();
  // Both cached sizes are copied out before ByteSizeLong() is called on the parts themselves. That
  // call refreshes the cache, so reading afterwards would hide a value the first walk had missed.
  const int action_size = action.GetCachedSize();
  const int prompts_size = prompts.GetCachedSize();
  EXPECT_EQ(static_cast<size_t>(action_size), action.ByteSizeLong());
  // The prompts are not empty, so a zero would mean that the walk had not reached into the
  // extension.
  EXPECT_GT(prompts_size, 0);
  EXPECT_EQ(static_cast<size_t>(prompts_size), prompts.ByteSizeLong());
  // The buffer has exactly the computed size, leaving no spare room if the cached sizes and the
  // written bytes disagree.
  std::string bytes(size, '\0');
  google::protobuf::io::ArrayOutputStream stream(&bytes[0], static_cast<int>(size));
  {
    // The coded stream lives in its own block because its destructor hands unused buffer space
    // back to the underlying stream. The bytes are compared only after that.
    google::protobuf::io::CodedOutputStream coded(&stream);
    result.SerializeWithCachedSizes(&coded);
  }
  EXPECT_EQ(bytes, result.SerializeAsString());
}

// Two kinds of result that both return OK: an app launch with its flag set, and a punt that leaves
// only the action type.
TEST_F(OfflineActionBuilderTest, PuntCardsAndAppLaunches) {
  ASSERT_EQ(Build(Scenario("app")), OK) << debug_;
  EXPECT_EQ(action_.metadata().action_type(), orvun::OPEN_APP);
  // Presence and value are checked apart, so a default value on an unset field would not pass.
  EXPECT_TRUE(action_.has_eligible_for_no_matching_apps_ui());
  EXPECT_TRUE(action_.eligible_for_no_matching_apps_ui());
  // Offline requests never enable punt cards: the action is an empty one of its type.
  ASSERT_EQ(Build(Scenario("punt")), OK) << debug_;
  EXPECT_EQ(action_.metadata().action_type(), orvun::SET_ALARM);
  // The return code alone does not tell a dropped punt from a full action. The absent extension
  // and the debug text do.
  EXPECT_FALSE(HasModularAction());
  EXPECT_NE(debug_.find("Punt cards not supported; no punt generated."), std::string::npos);
}

// Brings about one failure after another and puts the environment back after each change, so that
// every code has a single cause.
TEST_F(OfflineActionBuilderTest, ErrorCodesOfTheRoad) {
  // Init() is never called on this builder, so it knows no action at all, not even LocalSearch.
  SemanticsBuilder empty;
  environment_.semantics_builder = &empty;
  EXPECT_EQ(Build(Scenario("prompt")), SEMANTIC_BUILDER_NO_SEMANTICS_FOR_ACTION);
  environment_.semantics_builder = &semantics_;

  HypothesisResult unknown;
  unknown.set_action_name("NoDomain");
  EXPECT_EQ(Build(unknown), HYPOTHESIS_UNRECOGNIZED_DOMAIN);

  // The first-query action that fails to finalize.
  EXPECT_EQ(Build(Scenario("", "CommunicationDialogFollowOn")), ACTION_BUILDER_FAILED);
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR, "ActionBuilder returns 0 action, or FinalizeAction() failed."));
  EXPECT_NE(debug_.find("Failed to build action with: "), std::string::npos);

  // This map has had neither messages nor entity ids filled in, unlike the fr-FR case below, where
  // a locale is loaded but has no mapping for something "help" needs.
  MessageMap no_locale;
  environment_.message_map = &no_locale;
  EXPECT_EQ(Build(Scenario("prompt")), MESSAGE_MAP_TYPE_NOT_EXIST);
  environment_.message_map = &message_map_;

  message_map_.FillLocaleMessages("fr-FR");
  EXPECT_EQ(Build(Scenario("help")), MESSAGE_MAP_FIELD_NO_MAPPING);
  message_map_.FillLocaleMessages("en-US");
  // The same scenario succeeds once en-US is back, so the failure above came from the locale and
  // not from the scenario.
  EXPECT_EQ(Build(Scenario("help")), OK);
}

TEST_F(OfflineActionBuilderTest, ARepromptAfterAFailedBuildCarriesNoAction) {
  // No domain: the conversion asks for a reprompt and the response has no parse (205);
  // the client reprompts with code 1 and no action.
  HypothesisResult catch_all;
  catch_all.set_action_name("CatchAllRepromptInFollowOn");
  EXPECT_EQ(Build(catch_all), FORCE_REPROMPT);
  // A size of zero bytes means that no field is set, which is stricter than checking for a missing
  // extension.
  EXPECT_EQ(action_.ByteSizeLong(), 0u);
  // A follow-on whose build fails in localization after the reprompt: no half action.
  HypothesisResult failing_follow_on;
  failing_follow_on.set_action_name("PlanningFollowOn");
  EXPECT_EQ(Build(failing_follow_on), FORCE_REPROMPT);
  EXPECT_EQ(action_.ByteSizeLong(), 0u);
}

// Each version is checked twice, directly through WatchVersionAllowsModularAction() and through a
// whole build. A refused version still builds with OK but loses its modular action.
TEST_F(OfflineActionBuilderTest, WatchVersionGate) {
  struct Case {
    const char* version;
    bool keeps;
  };
  // The lowest version kept is 1.0.6, and parts compare as numbers: 1.0.10 passes although it
  // sorts before 1.0.6 as text, and 01.00.006 equals 1.0.6. Two parts are not enough, so 2.0 is
  // refused, while a number too long for 64 bits still counts as large.
  const Case cases[] = {
      {"Watch TKH/1.0.5 build", false}, {"TKH/1.0.6", true},   {"x TKH/1.1.0", true},
      {"TKH/1.0.10", true},             {"TKH/10.0.0", true},  {"TKH/0.9.9", false},
      {"TKH/1.10.0", true},
      {"TKH/01.00.006", true},          {"TKH/2.0", false},    {"no marker", false},
      {"", false},                      {"TKH/99999999999999999999.0.0", true},
  };
  params_.set_tts_modality(volumbrex::TextToSpeechModality::WATCH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    platform_testing::ClearLogRecords();
    EXPECT_EQ(WatchVersionAllowsModularAction(c.version), c.keeps);
    params_.set_tickmere_version(c.version);
    ASSERT_EQ(Build(Scenario("prompt")), OK) << debug_;
    EXPECT_EQ(HasModularAction(), c.keeps);
  }
  platform_testing::ClearLogRecords();
  // Here the marker is present but no dotted version follows it, which is refused and also logged
  // as an error.
  EXPECT_FALSE(WatchVersionAllowsModularAction("TKH/1-0-6"));
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR, "tickmere version string cannot be parsed: TKH/1-0-6"));
  // Other modalities never lose it.
  params_.set_tts_modality(volumbrex::TextToSpeechModality::DEFAULT);
  // This is the version refused in the first case above, so only the modality can make the
  // difference.
  params_.set_tickmere_version("TKH/1.0.5");
  ASSERT_EQ(Build(Scenario("prompt")), OK);
  EXPECT_TRUE(HasModularAction());
}

// Runs the support check in two ways: through full builds whose scenario and parameters vary, then
// directly on a handmade navigation action.
TEST_F(OfflineActionBuilderTest, OfflineSupportTable) {
  struct Case {
    const char* scenario;
    const char* params;
    int code;
  };
  const Case cases[] = {
      {"email", "tts_modality: CAR", UNSUPPORTED_SORBELT_ACTION},
      {"email", "tts_modality: EYES_FREE", UNSUPPORTED_SORBELT_ACTION},
      {"email", "tts_modality: DEFAULT", OK},
      {"redial", "android_version: 22", UNSUPPORTED_SORBELT_ACTION},
      {"redial", "android_version: 23", OK},
      {"reminder", "", UNSUPPORTED_SORBELT_ACTION},
      {"reminder without place", "", OK},
      {"media control", "", UNSUPPORTED_SORBELT_ACTION},
      {"media control", "client_context { music_service_controllable: true }", OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " / " + c.params);
    // The whole message is replaced, so a modality or version set by one case cannot leak into the
    // next. The locale from SetUp() is lost with it and is set again.
    params_ = ParseTextProto<OfflineActionConverterParams>(c.params);
    params_.set_locale_code("en-US");
    EXPECT_EQ(Build(Scenario(c.scenario)), c.code) << debug_;
  }
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR, "Built ActionV2 is not supported."));

  orvun::ActionV2 navigation;
  navigation.mutable_metadata()->set_action_type(orvun::QVT_NAV_UI_ACTION);
  // The maps package must match in full, as the name with an extra "x" is refused, while a longer
  // name under the qvt prefix is accepted. Only the first assisted app counts: maps in second
  // place does not help.
  const std::pair<const char*, bool> qvt[] = {
      {"", false},
      {"client_context { qvt_navigating: true }", true},
      {"client_context { assisted_app { package_name: \"com.zarnex.android.apps.maps\" } }", true},
      {"client_context { assisted_app { package_name: \"com.zarnex.android.apps.qvt.x\" } }", true},
      {"client_context { assisted_app { package_name: \"com.zarnex.android.apps.mapsx\" } }", false},
      {"client_context { assisted_app { package_name: \"other\" } "
       "assisted_app { package_name: \"com.zarnex.android.apps.maps\" } }",
       false},
  };
  for (const auto& [text, supported] : qvt) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IsSupportedOffline(navigation, ParseTextProto<OfflineActionConverterParams>(text)),
              supported);
  }
}

// Plays a short dialog by feeding each built action back as the previous one. The answers never
// settle the question, so the reprompt count rises until it reaches its limit.
TEST_F(OfflineActionBuilderTest, FollowOnTurnsCountRepromptsAndEndInOne) {
  ASSERT_EQ(Build(Scenario("ask")), OK) << debug_;
  ASSERT_TRUE(action_.interaction_info().expecting_spoken_response());
  // Turn k: the previous action is the one built at turn k - 1, its dialog turn carries
  // the count it asked with.
  std::vector<int> codes;
  std::vector<int> counts;
  for (int turn = 0; turn < 4; ++turn) {
    // A copy is needed because Build() clears action_ before the new action is made.
    const orvun::ActionV2 previous = action_;
    // The previous action and its dialog turn are replaced rather than added to, so each build
    // sees just the latest turn.
    params_.mutable_action_flow_state()->clear_client_action_v2();
    *params_.mutable_action_flow_state()->add_client_action_v2() = previous;
    auto* presented = params_.mutable_dialog_context()->mutable_dialog_state();
    presented->clear_presented_dialog_turn_intents();
    *presented->add_presented_dialog_turn_intents()->mutable_dialog_turn_intent() =
        previous.GetExtension(orvun::ModularAction::modular_action)
            .prompts()
            .confirm_set(0)
            .dialog_turn_intent();
    codes.push_back(Build(Scenario("prompt")));
    counts.push_back(action_.GetExtension(orvun::ModularAction::modular_action)
                         .prompts()
                         .confirm_set(0)
                         .dialog_turn_intent()
                         .reprompt_count());
  }
  // The first answer gives count 1, the next two give 2 and 3, and the fourth stays at 3. On that
  // fourth turn the code changes from FORCE_REPROMPT to OK, which ends the reprompting.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(codes, (std::vector<int>{FORCE_REPROMPT, FORCE_REPROMPT, FORCE_REPROMPT, OK}));
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Building action for followon query. Dialog_state: "));
}

// The same hypothesis fails with the same code as a first query, so the debug text is what shows
// that the follow-on road was taken.
TEST_F(OfflineActionBuilderTest, ADeclinedFollowOnFails) {
  ASSERT_EQ(Build(Scenario("ask")), OK);
  *params_.mutable_action_flow_state()->add_client_action_v2() = action_;
  EXPECT_EQ(Build(Scenario("", "CommunicationDialogFollowOn")), ACTION_BUILDER_FAILED);
  const size_t declined = debug_.find("ApplyParses returned false, don't include the previous action");
  ASSERT_NE(declined, std::string::npos) << debug_;
  // The search starts where the declined message was found, so this also checks the order: first
  // the refusal, then the failed build.
  EXPECT_NE(debug_.find("Failed to build action with: ", declined), std::string::npos);
}

TEST_F(OfflineActionBuilderTest, ServerStateTravelsThroughTheCirculatedData) {
  ASSERT_EQ(Build(Scenario("ask")), OK);
  // Both parts are empty but present. Presence is encoded too, so the serialized state is not an
  // empty string.
  const auto circulated = ParseTextProto<orvun::ClientCirculatedData>(
      "call_action_data {} search_message_action_data {}");
  orvun::ActionV2 previous = action_;
  previous.mutable_metadata()->set_server_state(circulated.SerializeAsString());
  *params_.mutable_action_flow_state()->add_client_action_v2() = previous;
  EXPECT_EQ(Build(Scenario("prompt")), OK) << debug_;
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO,
                          "If server_state exists, deserialize it and add it to the client_circulated_data"));
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Serialize the client_circulated_data and put it into server_state"));
  // The state must come back byte for byte in server_state, and in parsed form in the placeholder
  // checked next.
  EXPECT_EQ(action_.metadata().server_state(), circulated.SerializeAsString());
  EXPECT_EQ(action_.metadata().server_info_placeholder().client_circulated_data().ShortDebugString(),
            circulated.ShortDebugString());

  // Without server state, nothing is circulated.
  previous.mutable_metadata()->clear_server_state();
  // params_ holds its own copy of the earlier action, so clearing the state in the local one is
  // not enough and the stored copy has to be replaced.
  params_.mutable_action_flow_state()->clear_client_action_v2();
  *params_.mutable_action_flow_state()->add_client_action_v2() = previous;
  EXPECT_EQ(Build(Scenario("prompt")), OK);
  EXPECT_FALSE(action_.metadata().has_server_state());
}

// TestConfig() has no entry for DialogCoreFollowOn, so that conversion ends with 704. The code is
// only logged, and the main build still returns OK.
TEST_F(OfflineActionBuilderTest, DialogCoreHypothesisIsConvertedAlongside) {
  params_.add_dialog_core_hypothesis()->set_action_name("DialogCoreFollowOn");
  EXPECT_EQ(Build(Scenario("prompt")), OK);
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Built dialog_core interpretation with error code: 704"));
}

TEST(IsPreviousActionIgnoredTest, OnlyAnActionThatExpectsNoAnswer) {
  // An action is ignored only if it has interaction_info and that does not expect a spoken answer;
  // a bare action is not ignored. In the last case the second action expects an answer, yet the
  // first one decides.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"client_context {}", false},
      {"client_context { actions {} }", false},
      {"client_context { actions { interaction_info { expecting_spoken_response: true } } }", false},
      {"client_context { actions { interaction_info { execute: true } } }", true},
      {"client_context { actions { interaction_info {} } actions { interaction_info { "
       "expecting_spoken_response: true } } }",
       true},
  };
  for (const auto& [text, ignored] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IsPreviousActionIgnored(ParseTextProto<OfflineActionConverterParams>(text)), ignored);
  }
}

// Checks first in one thread, then under load, that a published builder replaces the old one
// without disturbing callers that still hold it.
TEST(OfflineProcessStateTest, BuildsKeepTheirSnapshotsWhileOthersReinitialize) {
  OfflineProcessState state;
  EXPECT_EQ(state.action_data(), nullptr);
  // Before anything is published, semantics() already returns a usable but empty builder, while
  // action_data() returns null.
  EXPECT_EQ(state.semantics()->BuildModelMessage(Scenario("prompt"), orvun::ActionConverterParams(),
                                                 nullptr),
            SEMANTIC_BUILDER_NO_SEMANTICS_FOR_ACTION);
  auto first = std::make_shared<SemanticsBuilder>();
  ASSERT_TRUE(first->Init(TestConfig()));
  state.PublishSemantics(first);
  const std::shared_ptr<const SemanticsBuilder> snapshot = state.semantics();
  // After this reset and the next publication, neither the test nor the state refers to the first
  // builder any more. The snapshot has to keep it alive.
  first.reset();
  state.PublishSemantics(std::make_shared<SemanticsBuilder>());
  // The snapshot still holds the first configuration.
  orvun::ActionConverterParams params;
  nlp_semantic_parsing::models::communication::CommunicationDialog model;
  EXPECT_EQ(snapshot->BuildModelMessage(Scenario("", "CommunicationDialogFollowOn"), params, &model), 0);
  EXPECT_EQ(model.phone_type().raw_text(), "mobile");

  MessageMap message_map;
  message_map.FillLocaleMessages("en-US");
  message_map.FillEntityIds();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Thread 0 publishes and the other three build, 40 rounds each, so 120 builds run against 40
  // replacements. The message map is shared as well and changes locale during the builds.
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable changes while threads start. Everything
    // else is captured by reference, which holds because the threads are joined before those
    // objects go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (t == 0) {
          auto next = std::make_shared<SemanticsBuilder>();
          next->Init(TestConfig());
          state.PublishSemantics(std::move(next));
          auto data = std::make_shared<OfflineActionData>();
          state.PublishActionData(std::move(data));
          message_map.FillLocaleMessages(i % 2 == 0 ? "de-DE" : "en-US");
          continue;
        }
        // The environment takes plain pointers, so these two shared pointers must stay in scope
        // until the build returns. Without them a publication by thread 0 could free the data in
        // use.
        const auto semantics = state.semantics();
        const auto data = state.action_data();
        OfflineBuildEnvironment environment;
        environment.semantics_builder = semantics.get();
        // This is null until the first publication, so early rounds also cover a build without
        // action data.
        environment.action_data = data.get();
        environment.clock = [] { return testing::kOffactTestingNowMs; };
        environment.message_map = &message_map;
        OfflineActionConverterParams params;
        orvun::ActionV2 action;
        std::string debug;
        const int code = BuildOfflineAction(environment, Scenario("prompt"), params, &action, &debug);
        // Before the first publication the builder is empty (704); after it the build works.
        if (code != OK && code != SEMANTIC_BUILDER_NO_SEMANTICS_FOR_ACTION) failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality

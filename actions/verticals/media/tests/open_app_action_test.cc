/*
 * Checks the open-app media action from text protos for the request and the media parse through to
 * the chosen app, the ranking scores, the debug text and the built ActionV2. The static helpers
 * are tested first on their own, then whole actions made through Request, which holds the protos
 * whose addresses an action is given. The fixture clears the shared conversion flag before each
 * test, so a test that wants the modular form sets the flag itself before it builds the action.
 * Several tests are tables, where SCOPED_TRACE names the failing row.
 */
#include "actions/verticals/media/open_app_action.h"

#include "actions/verticals/media/utils/hosts.h"

#include <android/log_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "logs/proto/orvun_hqp/action_decision_info.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/orvun/api/internal/proto/play_media_action_extensions.pb.h"
#include "quality/orvun/api/proto/execution_client.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;

// The grammar-parse conversion flag as the tests set it.
bool conversion_flag = false;
// The installer takes the address of a function, not a value. The flag is read at the time of the
// call, so a test can change conversion_flag after SetUp and the new value is still seen.
bool ReadConversionFlag() { return conversion_flag; }

// Holds everything an action is built from. Both params and the action receive addresses of
// members of this object, so keep a Request in place and alive while an action made from it is in
// use.
struct Request {
  explicit Request(const std::string& input_text, const std::string& interpretation_text,
                   int modality = 0)
      : input(ParseTextProto<volumbrex::ActionInput>(input_text)),
        interpretation(ParseTextProto<Interpretation>(interpretation_text)) {
    params.set_action_input(&input);
    params.tts_modality = modality;
  }
  // Each call makes a new action over the same params and interpretation, so one Request can serve
  // several actions. The third constructor argument is null throughout these tests.
  std::unique_ptr<OpenAppAction> NewAction() {
    return std::make_unique<OpenAppAction>(&params, &interpretation, nullptr);
  }
  volumbrex::ActionInput input;
  Interpretation interpretation;
  // Declared after input, so it is destroyed first and does not outlive the message whose address
  // it was given.
  orvun::ActionConverterParams params;
};

// Wraps MediaAction fields in the text-format syntax for an extension, so that a table row lists
// just the fields it is about. The body "open_intent: true" becomes
// "[nlp_semantic_parsing.models.media.MediaAction.media_action] { open_intent: true }", which
// parses as an Interpretation.
std::string MediaParse(const std::string& body) {
  return "[nlp_semantic_parsing.models.media.MediaAction.media_action] { " + body + " }";
}

// "open maps": the spoken name and one package.
const std::string kOpenMaps =
    MediaParse("open_intent: true medium { raw_text: 'maps' package: 'com.example.maps' }");

// Installs the conversion flag reader around each test, so that the result does not depend on
// which tests ran before.
class OpenAppActionTest : public ::testing::Test {
 protected:
  // conversion_flag is a global of this file and keeps its value between tests. Without the reset,
  // a test that follows one of the conversion tests would start with conversion on.
  void SetUp() override {
    conversion_flag = false;
    InstallGrammarParseConversionFlag(&ReadConversionFlag);
  }
  // Takes the reader out again, so that code running after this fixture does not call into this
  // file's flag.
  void TearDown() override { InstallGrammarParseConversionFlag(nullptr); }
};

// Pins down which parses count as a request to open an app: open intent, exactly one medium, and a
// name that comes from the raw text or from the app annotation. A package alone is not a name. The
// audio rows show that an audio part is tolerated when it is empty and the medium has the package
// of an app that is not treated as a player.
TEST_F(OpenAppActionTest, IsOpenAppInterpretationTable) {
  struct Case {
    const char* label;
    std::string input;
    std::string parse;
    bool expected;
  };
  // Neighbouring rows differ in one respect, so a failure points at one rule. The last two rows
  // share a parse and differ in enable_kolbrin_radio_backend alone, which turns the result from
  // true to false.
  const Case kCases[] = {
      {"name and package", "", "open_intent: true medium { raw_text: 'maps' }", true},
      {"annotation only", "",
       "open_intent: true medium { app_annotation { app_info { app_name: 'Maps' } } }", true},
      {"no intent", "", "medium { raw_text: 'maps' }", false},
      {"search with mic", "", "open_intent: true search_with_mic_intent: true medium { raw_text: 'a' }",
       false},
      {"two media", "", "open_intent: true medium { raw_text: 'a' } medium { raw_text: 'b' }", false},
      {"no name", "", "open_intent: true medium { package: 'com.a.b' }", false},
      {"website", "", "open_intent: true medium { raw_text: 'a' is_explicitly_website: true }", false},
      {"video", "", "open_intent: true video {} medium { raw_text: 'a' is_brindle: true }", false},
      {"audio without package", "", "open_intent: true audio {} medium { raw_text: 'a' }", false},
      {"audio naming an app", "",
       "open_intent: true audio {} medium { raw_text: 'a' package: 'com.a.b' }", true},
      {"audio with a song", "",
       "open_intent: true audio { song { raw_text: 's' } } medium { raw_text: 'a' package: 'com.a.b' }",
       false},
      {"audio, play-media triggering", "enable_play_media_triggering_for_assistant: true",
       "open_intent: true audio {} medium { raw_text: 'a' package: 'com.a.b' }", false},
      {"audio, music app", "",
       "open_intent: true audio {} medium { raw_text: 'a' package: 'com.zarnex.android.music' }", false},
      {"audio, video app, radio back end off", "",
       "open_intent: true audio {} medium { raw_text: 'a' package: 'com.zarnex.android.kolbrin' }",
       true},
      {"audio, video app, radio back end on", "enable_kolbrin_radio_backend: true",
       "open_intent: true audio {} medium { raw_text: 'a' package: 'com.zarnex.android.kolbrin' }",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const auto interpretation = ParseTextProto<Interpretation>(MediaParse(c.parse));
    EXPECT_EQ(OpenAppAction::IsOpenAppInterpretation(
                  interpretation, ParseTextProto<volumbrex::ActionInput>(c.input)),
              c.expected);
  }
  // An interpretation without the media extension is refused rather than treated as an empty media
  // parse.
  EXPECT_FALSE(OpenAppAction::IsOpenAppInterpretation(Interpretation(), volumbrex::ActionInput()));
}

// Shows how the score is put together: 1 for an app with a DEVICE_CONTENT source, 1 more if such
// an app has matching app and display names in any letter case, plus its largest positive
// confidence. The store-catalogue row and the row without a package produce no signal at all.
TEST_F(OpenAppActionTest, SelectAppInfoRanksInstalledNameMatchesFirstAndKeepsOrderOnTies) {
  struct Case {
    const char* label;
    std::string annotation;
    std::string chosen_package;  // "" for none
    // Expected scores in ranked order, highest first, which need not be the order of the
    // annotation. In the third row the second app comes first with 1, ahead of the first app with
    // 0.9.
    std::vector<float> scores;
  };
  // In the second row 'p.m' gets 1 for being installed, 1 for 'maps' against 'MAPS' and 0.5
  // confidence, so 2.5 against 1 for 'p.x'. In the third row the names match too, but the app is
  // not installed, so it gets 0.9 and no name point.
  const Case kCases[] = {
      {"equal scores: first listed", "app_info { app_name: 'A' package_name: 'p.a' } "
                                     "app_info { app_name: 'B' package_name: 'p.b' }",
       "p.a", {0, 0}},
      {"installed name match beats installed",
       "app_info { app_name: 'X' package_name: 'p.x' source_data { source: DEVICE_CONTENT } } "
       "app_info { app_name: 'maps' display_name: 'MAPS' package_name: 'p.m' "
       "  source_data { source: DEVICE_CONTENT confidence: 0.5 } }",
       "p.m", {2.5f, 1}},
      {"not installed counts only its confidence",
       "app_info { app_name: 'maps' display_name: 'maps' package_name: 'p.n' "
       "  source_data { confidence: 0.9 } } "
       "app_info { app_name: 'Y' package_name: 'p.y' source_data { source: DEVICE_CONTENT } }",
       "p.y", {1, 0.9f}},
      {"confidence at or below 0 is ignored, the largest counts",
       "app_info { app_name: 'A' package_name: 'p.a' source_data { confidence: -3 } "
       "  source_data { confidence: 0.25 } source_data { confidence: 0.5 } }",
       "p.a", {0.5f}},
      {"single store-catalogue source and no package are skipped",
       "app_info { app_name: 'Q' package_name: 'p.q' source_data { source: QUINDLE } } "
       "app_info { app_name: 'N' }",
       "", {}},
      {"store catalogue among others is kept",
       "app_info { app_name: 'Q' package_name: 'p.q' source_data { source: QUINDLE } "
       "  source_data { source: DEVICE_CONTENT } }",
       "p.q", {1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const auto annotation = ParseTextProto<nlp_semantic_parsing::AppAnnotation>(c.annotation);
    std::vector<AppRankingSignal> signals;
    const AppInfo* chosen = OpenAppAction::SelectAppInfo(annotation, &signals);
    // An empty chosen_package stands for a null result, meaning that no entry of the annotation
    // could be used.
    if (c.chosen_package.empty()) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_EQ(chosen->package_name(), c.chosen_package);
    }
    // Must be an ASSERT, as the loop below indexes c.scores by the position in signals and would
    // read past its end if there were more signals than scores.
    ASSERT_EQ(signals.size(), c.scores.size());
    for (size_t i = 0; i < signals.size(); ++i) EXPECT_FLOAT_EQ(signals[i].score(), c.scores[i]);
  }
}

// Two entries share one package here. Both still give a signal, but the entry returned is the
// later one, and its signal carries the display name, the install count and the installed mark
// from its sources.
TEST_F(OpenAppActionTest, SelectAppInfoTakesTheLaterAppOfAPackageAndFillsTheSignal) {
  const auto annotation = ParseTextProto<nlp_semantic_parsing::AppAnnotation>(
      "app_info { app_name: 'Old' package_name: 'p.a' } "
      "app_info { app_name: 'New' display_name: 'Shown' package_name: 'p.a' "
      "  source_data { install: 7 } source_data { install: 40 source: DEVICE_CONTENT } }");
  std::vector<AppRankingSignal> signals;
  const AppInfo* chosen = OpenAppAction::SelectAppInfo(annotation, &signals);
  ASSERT_NE(chosen, nullptr);
  // Compares addresses, not contents: the result points into the annotation itself. It is
  // therefore valid just as long as the annotation is alive and unchanged.
  EXPECT_EQ(chosen, &annotation.app_info(1));
  ASSERT_EQ(signals.size(), 2u);
  // The installed later entry ranks first.
  EXPECT_EQ(signals[0].query_app_name(), "New");
  EXPECT_EQ(signals[0].app_metadata().display_name(), "Shown");
  EXPECT_EQ(signals[0].app_metadata().package_name(), "p.a");
  EXPECT_EQ(signals[0].app_metadata().num_installs(), 40);
  EXPECT_TRUE(signals[0].installed());
  // Neither source of the entry has a confidence, and the signal leaves the field unset instead of
  // storing 0.
  EXPECT_FALSE(signals[0].has_confidence());
}

// The vector is scored and sorted in place: it goes in as a, b, c and comes out as b, a, c. Signal
// a has its boost of 1.5 and nothing else. Signal c gets 1 for being installed, with no name point
// because 'Cee' differs from 'Sea'. Signal b, which is neither installed nor boosted, reaches 3
// through the wanted action in its intent filters.
TEST_F(OpenAppActionTest, RankAppSignalsAddsWantedActionsOnceAndBoosts) {
  std::vector<AppRankingSignal> signals = {
      ParseTextProto<AppRankingSignal>("package_name: 'a'"),
      ParseTextProto<AppRankingSignal>(
          "package_name: 'b' app_metadata { activity { intent_filter { action: 'MAIN' action: 'MAIN' } "
          "intent_filter { action: 'MAIN' } } }"),
      ParseTextProto<AppRankingSignal>(
          "package_name: 'c' installed: true query_app_name: 'Cee' "
          "app_metadata { display_name: 'Sea' }"),
  };
  OpenAppAction::RankAppSignals({"MAIN"}, {{"a", 1.5f}}, &signals);
  ASSERT_EQ(signals.size(), 3u);
  EXPECT_EQ(signals[0].package_name(), "b");
  EXPECT_FLOAT_EQ(signals[0].score(), 3);
  EXPECT_EQ(signals[1].package_name(), "a");
  EXPECT_FLOAT_EQ(signals[1].score(), 1.5f);
  EXPECT_EQ(signals[2].package_name(), "c");
  EXPECT_FLOAT_EQ(signals[2].score(), 1);
}

// The package name becomes the id parameter of a URL, so characters such as '&', '%', '/' and a
// space must not get through. A name needs at least two parts joined by dots, and a part must
// start with a letter: "maps", "com..a", "1com.a" and "com._a" fail, while the digit and
// underscore inside "maps_2" are accepted.
TEST_F(OpenAppActionTest, StoreDetailsUrlTakesOnlyJavaPackageNames) {
  EXPECT_EQ(AppStoreDetailsUrl("com.example.maps_2"),
            "https://" + std::string(utils::AppStoreWebHost()) + "/store/apps/details?id=com.example.maps_2");
  for (const char* bad : {"", "maps", "com.", ".com.a", "com..a", "1com.a", "com.a&id=b", "com.a b",
                          "com.a/../b", "com.a%20b", "com._a"}) {
    SCOPED_TRACE(bad);
    // An empty string is the refusal. In PlainPlayMediaActionWhenNoStorePageCanBeBuilt the same
    // kind of bad name leads to a play action that has no URL.
    EXPECT_EQ(AppStoreDetailsUrl(bad), "");
  }
}

// Runs one parse twice, online and offline. Online, a medium annotated from text gives no app and
// so no action; offline, the same medium is accepted but reported as a low-confidence parse.
TEST_F(OpenAppActionTest, OnlineTextAnnotationHasNoAppOfflineIsLowConfidence) {
  const std::string parse =
      MediaParse("open_intent: true medium { raw_text: 'maps' package: 'com.example.maps' "
                 "is_annotated_from_text: true }");
  {
    Request request("", parse);
    auto action = request.NewAction();
    EXPECT_EQ(action->app_info(), nullptr);
    std::string debug;
    EXPECT_EQ(action->GetActionV2Impl(&debug), nullptr);
    // The comparison is exact and the message contains the full function signature, so renaming
    // GetActionV2Impl, its class or its namespace, or changing its parameters, changes the
    // expected text.
    EXPECT_EQ(debug,
              "virtual orvun::ActionV2 *quality::actions::OpenAppAction::GetActionV2Impl(string *): "
              "No valid AppInfo for OpenApp.\n");
    // The debug string is optional, and the refusal path has to cope with null as well.
    EXPECT_EQ(action->GetActionV2Impl(nullptr), nullptr);
  }
  Request request("is_offline_action_request: true", parse);
  auto action = request.NewAction();
  std::string debug;
  const auto built = action->GetActionV2Impl(&debug);
  ASSERT_NE(built, nullptr) << debug;
  // Presence is checked apart from the value, because an unset bool also reads as false and the
  // next line alone would pass without the field.
  EXPECT_TRUE(built->metadata().has_high_confidence_interpretation());
  EXPECT_FALSE(built->metadata().high_confidence_interpretation());
  const auto& decision =
      action->extra_data().GetExtension(orvun_hqp::ActionDecisionInfo::message_set_extension);
  EXPECT_TRUE(decision.media_action_triggering_info().low_confidence_parse());
  EXPECT_EQ(decision.media_action_triggering_info().data_source(), 4);
}

// Compares the complete built message for the ordinary case, a name plus one well-formed package.
// The input turns the no-delay switch off, since otherwise the requested 700 ms would become 0, as
// the second request below shows.
TEST_F(OpenAppActionTest, StoreDetailsActionForNameAndPackage) {
  Request request(
      "action_delay_ms: 700 android_native_action_status { open_app_no_delay_status: DISABLED }",
      kOpenMaps);
  auto action = request.NewAction();
  EXPECT_EQ(action->name(), "OpenApp");
  EXPECT_EQ(action->action_type(), orvun::OPEN_APP);
  std::string debug;
  const auto built = action->GetActionV2Impl(&debug);
  ASSERT_NE(built, nullptr) << debug;
  // The execute flag and the delay are expected twice, at the top level and in interaction_info.
  // The explicit false for eligible_for_no_matching_apps_ui matters as well: DebugString prints
  // fields that are set, so leaving it out would make the texts differ.
  auto expected = ParseTextProto<orvun::ActionV2>(R"pb(
    metadata { action_type: OPEN_APP }
    execute: true suggested_delay_ms: 700 eligible_for_no_matching_apps_ui: false
    interaction_info { execute: true suggested_delay_ms: 700 client_should_decide_interaction: true }
    [orvun.PlayMediaAction.play_media_action] {
      name: "maps" suggested_query: "maps"
      app_item { name: "maps" package_name: "com.example.maps" }
    })pb");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The URL is added in code so that it comes from the same helper the tests above check. The
  // field is deprecated, hence the warning switched off around the access.
  expected.MutableExtension(orvun::PlayMediaAction::play_media_action)
      ->set_url(AppStoreDetailsUrl("com.example.maps"));
#pragma GCC diagnostic pop
  // Comparing the text of the whole message also catches a field that is set unexpectedly, which
  // checks on single fields would miss.
  EXPECT_EQ(built->DebugString(), expected.DebugString());
  EXPECT_NE(debug.find("OpenAppAction::GetActionV2: Selected AppInfo: app_name: \"maps\" "
                       "package_name: \"com.example.maps\""),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find("Generated media action using only the Ombrel interpretation."),
            std::string::npos);
  // With the no-delay switch (on by default) the delay is 0.
  Request no_delay("action_delay_ms: 700", kOpenMaps);
  EXPECT_EQ(no_delay.NewAction()->GetActionV2Impl(nullptr)->suggested_delay_ms(), 0);
  // A second call returns the same, already populated action.
  EXPECT_EQ(action->GetActionV2Impl(nullptr)->DebugString(), built->DebugString());
}

// In these cases the user still gets a play action with the name, but no URL and no package. Two
// packages are as good as none, since neither is preferred over the other, and 'maps&x=1' fails
// the package name check.
TEST_F(OpenAppActionTest, PlainPlayMediaActionWhenNoStorePageCanBeBuilt) {
  struct Case {
    const char* label;
    std::string input;
    std::string parse;
  };
  const Case kCases[] = {
      {"annotator off keeps only the name", "",
       "open_intent: true medium { raw_text: 'maps' app_annotation { app_info { app_name: 'maps' "
       "package_name: 'com.example.maps' source_data { source: DEVICE_CONTENT } } } }"},
      {"two packages", "",
       "open_intent: true medium { raw_text: 'maps' package: 'com.a.b' package: 'com.c.d' }"},
      {"not a package name", "", "open_intent: true medium { raw_text: 'maps' package: 'maps&x=1' }"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Request request(c.input, MediaParse(c.parse));
    const auto built = request.NewAction()->GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    const auto& play = built->GetExtension(orvun::PlayMediaAction::play_media_action);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(play.url(), "");
#pragma GCC diagnostic pop
    EXPECT_EQ(play.name(), "maps");
    EXPECT_EQ(play.app_item().name(), "maps");
    EXPECT_EQ(play.app_item().package_name(), "");
  }
}

// With the annotator switched on, the app comes from the annotation, so its package survives,
// unlike in the "annotator off" row above. The DEVICE_CONTENT source leads to OWNED, and
// buy_intent leads to the purchase flag.
TEST_F(OpenAppActionTest, AnnotatorOnCopiesTheChosenAppAndMarksItOwned) {
  Request request("enable_app_annotator_for_open_app_actions: true",
                  MediaParse("open_intent: true buy_intent: true medium { raw_text: 'maps' "
                             "app_annotation { app_info { app_name: 'Maps' package_name: 'com.example.maps' "
                             "source_data { source: DEVICE_CONTENT } } } }"));
  auto action = request.NewAction();
  // Nothing points into the interpretation once it is gone.
  request.interpretation.Clear();
  // The interpretation was emptied after construction, so the app, the signals and the buy intent
  // checked below must all have been taken over by the constructor.
  ASSERT_NE(action->app_info(), nullptr);
  EXPECT_EQ(action->app_info()->package_name(), "com.example.maps");
  EXPECT_EQ(action->app_ranking_signals().size(), 1u);
  const auto built = action->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const auto& play = built->GetExtension(orvun::PlayMediaAction::play_media_action);
  EXPECT_EQ(play.ownership_status(), orvun::PlayMediaAction::OWNED);
  ASSERT_EQ(play.intent_flag_size(), 1);
  EXPECT_EQ(play.intent_flag(0), orvun::PlayMediaAction::INTENT_PURCHASE);
}

// Separates the two ways to decline: no action at all, or an action that carries the
// UnsupportedAction card. The last two rows differ in is_latest_launched_version alone, and with
// it set the result is null in place of the card.
TEST_F(OpenAppActionTest, RefusalsAndTheUnsupportedCard) {
  struct Case {
    const char* label;
    std::string input;
    std::string parse;
    const char* debug_text;
    bool unsupported_card;
  };
  const std::string kBuy =
      MediaParse("open_intent: true buy_intent: true medium { raw_text: 'maps' package: 'com.a.b' }");
  const Case kCases[] = {
      {"buy on the new UI", "android_native_action_status { new_vostrom_ui: SUPPORTED }", kBuy,
       "Buy or rent intent doesn't work for vostrom UI.", false},
      {"modular new UI online",
       "android_native_action_status { new_vostrom_ui: SUPPORTED modular_action_open_app_status: "
       "SUPPORTED vendra_store_action_status: UNSUPPORTED_VERSION }",
       kOpenMaps, "not supported for modular action on new vostrom UI.", true},
      {"store back end off", "android_native_action_status { vendra_store_action_status: DISABLED }",
       kOpenMaps, "Triggering UnsupportedAction.", true},
      {"store back end off, latest version",
       "is_latest_launched_version: true android_native_action_status { vendra_store_action_status: "
       "DISABLED }",
       kOpenMaps, "OpenAppAction::GetActionV2: ActionV2 list is empty.", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Request request(c.input, c.parse);
    std::string debug;
    // The action is a temporary that is gone after this statement, while built is used further
    // down. The returned object must therefore own its contents and not refer back to the action.
    const auto built = request.NewAction()->GetActionV2Impl(&debug);
    // Checked for both outcomes, so that a null or a card produced for some other reason does not
    // pass as the expected one.
    EXPECT_NE(debug.find(c.debug_text), std::string::npos) << debug;
    if (c.unsupported_card) {
      ASSERT_NE(built, nullptr);
      EXPECT_TRUE(built->HasExtension(orvun::UnsupportedAction::unsupported_action));
    } else {
      EXPECT_EQ(built, nullptr);
    }
  }
}

// With a plain online request in the DEFAULT modality the flag is false; the four other modalities
// listed turn it on, and so does an offline request even in DEFAULT.
TEST_F(OpenAppActionTest, SuppressesTheNoMatchingAppsUiByModality) {
  struct Case {
    int modality;
    std::string input;
    bool eligible;
  };
  const Case kCases[] = {
      {volumbrex::TextToSpeechModality::DEFAULT, "", false},
      {volumbrex::TextToSpeechModality::EYES_FREE, "", true},
      {volumbrex::TextToSpeechModality::CAR, "", true},
      {volumbrex::TextToSpeechModality::AT_HOME, "", true},
      {volumbrex::TextToSpeechModality::WATCH, "", true},
      {volumbrex::TextToSpeechModality::DEFAULT, "is_offline_action_request: true", true},
  };
  for (const Case& c : kCases) {
    // These rows have no label, so the trace is put together from the modality number and the
    // input text.
    SCOPED_TRACE(testing::Message() << c.modality << " " << c.input);
    Request request(c.input, kOpenMaps, c.modality);
    const auto built = request.NewAction()->GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->eligible_for_no_matching_apps_ui(), c.eligible);
  }
}

// Builds the same request with the conversion flag off and then on. The first half shows that the
// input switches alone leave a PlayMediaAction; the second shows that the modular action takes its
// place and is not added beside it.
TEST_F(OpenAppActionTest, GrammarParseConversionMakesAModularAction) {
  const std::string kInput =
      "is_offline_action_request: true enable_client_side_app_override: true "
      "android_native_action_status { modular_action_open_app_status: SUPPORTED new_vostrom_ui: SUPPORTED }";
  {
    Request request(kInput, kOpenMaps);
    const auto plain = request.NewAction()->GetActionV2Impl(nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->HasExtension(orvun::PlayMediaAction::play_media_action));
    EXPECT_FALSE(plain->HasExtension(orvun::ModularAction::modular_action));
  }
  // Set after the first action has been built, and before the next Request, so the two halves
  // differ in this flag alone.
  conversion_flag = true;
  Request request(kInput, kOpenMaps);
  const auto built = request.NewAction()->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_FALSE(built->HasExtension(orvun::PlayMediaAction::play_media_action));
  const auto& modular = built->GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(modular.ve_ui_type(), 7352);
  ASSERT_EQ(modular.argument_size(), 1);
  EXPECT_EQ(modular.argument(0).id(), 1);
  EXPECT_EQ(modular.argument(0).ve_ui_type(), 7353);
  const auto& entity = modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument);
  EXPECT_EQ(entity.query(), "maps");
  ASSERT_EQ(entity.value_size(), 1);
  EXPECT_EQ(entity.value(0).title(), "maps");
  EXPECT_GT(entity.client_query_size(), 0);
  ASSERT_EQ(modular.user_intent_size(), 1);
  const auto& user_intent = modular.user_intent(0);
  EXPECT_EQ(user_intent.required_confirmation(), orvun::UserIntent::IMPLICIT);
  EXPECT_EQ(user_intent.title().string_value_l10n().id(),
            orvun::LocalizableMessage::OPEN_THIS_APP_CARD_TITLE);
  // The on-device app search comes first, by component in group 2, then the package's
  // launch intent.
  ASSERT_GE(user_intent.execute_info_size(), 2);
  EXPECT_EQ(user_intent.execute_info(0).fallback_group(), 2);
  const auto& launch = user_intent.execute_info(1).GetExtension(
      orvun::AndroidIntentExecutionInfo::android_intent_info);
  EXPECT_EQ(launch.pkg().string_value(), "com.example.maps");
  EXPECT_EQ(user_intent.done().prompt(0).display_prompt().string_value_l10n().id(),
            orvun::LocalizableMessage::OPEN_THIS_APP_CARD_TITLE);
}

// Compared with the test above, a watch request needs no confirmation and has no delay. Every
// execution entry names two devices, PRIMARY first and COMPANION second.
TEST_F(OpenAppActionTest, ConversionOnAWatchRunsOnBothDevicesWithoutConfirmation) {
  conversion_flag = true;
  Request request(
      "is_offline_action_request: true is_tickmere_request: true enable_client_side_app_override: true "
      "android_native_action_status { modular_action_open_app_status: SUPPORTED new_vostrom_ui: SUPPORTED }",
      kOpenMaps, volumbrex::TextToSpeechModality::WATCH);
  const auto built = request.NewAction()->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->suggested_delay_ms(), 0);
  const auto& user_intent = built->GetExtension(orvun::ModularAction::modular_action).user_intent(0);
  EXPECT_EQ(user_intent.required_confirmation(), orvun::UserIntent::NONE);
  // At least three entries are needed, because the fallback groups are expected in the order 2, 3,
  // 2 by position.
  ASSERT_GE(user_intent.execute_info_size(), 3);
  EXPECT_EQ(user_intent.execute_info(0).fallback_group(), 2);
  EXPECT_EQ(user_intent.execute_info(1).fallback_group(), 3);
  EXPECT_EQ(user_intent.execute_info(2).fallback_group(), 2);
  for (const auto& info : user_intent.execute_info()) {
    ASSERT_EQ(info.execution_client().device_size(), 2);
    EXPECT_EQ(info.execution_client().device(0), orvun::ExecutionClient::PRIMARY);
    EXPECT_EQ(info.execution_client().device(1), orvun::ExecutionClient::COMPANION);
  }
}

// Online, conversion takes the flag, the modular switch and a package together. The loop drops the
// switch in its second round, and the request after it keeps the switch but has no package; both
// fall back to PlayMediaAction.
TEST_F(OpenAppActionTest, ConversionNeedsTheModularSwitchAndAPackageOnline) {
  conversion_flag = true;
  const std::string kSwitchOn = "android_native_action_status { modular_action_open_app_status: SUPPORTED }";
  for (const std::string& input : {kSwitchOn, std::string()}) {
    SCOPED_TRACE(input);
    Request request(input, kOpenMaps);
    const auto built = request.NewAction()->GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    // A non-empty input is the one with the switch, so input.empty() doubles as the expected
    // answer.
    EXPECT_EQ(built->HasExtension(orvun::ModularAction::modular_action), !input.empty());
  }
  Request request(kSwitchOn, MediaParse("open_intent: true medium { raw_text: 'maps' }"));
  const auto built = request.NewAction()->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->HasExtension(orvun::PlayMediaAction::play_media_action));
  EXPECT_FALSE(built->HasExtension(orvun::ModularAction::modular_action));
}

// The parse is a good one, so the missing app can be put down to the null params. Construction
// must succeed and the build must return null.
TEST_F(OpenAppActionTest, NullParamsLeaveNoApp) {
  const auto interpretation = ParseTextProto<Interpretation>(kOpenMaps);
  OpenAppAction action(nullptr, &interpretation, nullptr);
  EXPECT_EQ(action.app_info(), nullptr);
  EXPECT_EQ(action.GetActionV2Impl(nullptr), nullptr);
}

}  // namespace
}  // namespace actions
}  // namespace quality

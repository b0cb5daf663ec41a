/*
 * Checks the help action by building whole answers from text protos and by calling its static
 * helpers and the seeded draw directly. HelpRequest holds the messages that the conversion
 * parameters refer to, so it has to stay alive while an action built from it is in use. Cards are
 * read from the returned proto, spoken examples from the action's state after the build. The
 * shuffle is shared by the whole process, so the test that compares orders resets it, and tests
 * that read the log clear it first.
 */
#include "actions/verticals/help/help.h"

#include <android/log_testing.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/help/help_randomness.h"
#include "gtest/gtest.h"
#include "quality/actions/offline/data/offline_action_data.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using Example = orvun::HelpAction::Feature::Example;

constexpr char kDiscoverability[] =
    "[nlp_semantic_parsing.models.discoverability.Discoverability.discoverability]";

std::string HelpInterpretation(const char* help_type) {
  return std::string(kDiscoverability) + " { help_type: " + help_type + " }";
}

// One help request: the client's inputs, the help data, and the interpretation.
struct HelpRequest {
  // params.action_data points at the sibling member, so a copied or moved HelpRequest would still
  // refer to the original. The fixed time, 1700000000000 ms or second 1700000000, makes each pick
  // repeatable.
  HelpRequest(const std::string& input_text, const std::string& interpretation_text,
              const std::string& data_text = "")
      : input(ParseTextProto<volumbrex::ActionInput>(input_text)),
        interpretation(ParseTextProto<Interpretation>(interpretation_text)),
        data(ParseTextProto<offline::OfflineActionData>(data_text)) {
    params.set_action_input(&input);
    params.base_language = "en";
    params.region = "US";
    params.current_time_ms = 1700000000000;
    params.action_data = &data;
  }
  volumbrex::ActionInput input;
  Interpretation interpretation;
  offline::OfflineActionData data;
  orvun::ActionConverterParams params;
};

TEST(HelpActionTest, RegisteredUnderBothAliases) {
  auto& registry = ActionRegisterer::Get();
  for (const char* alias : {"discoverability", "Help"}) {
    SCOPED_TRACE(alias);
    ASSERT_TRUE(registry.HasAlias(alias));
    EXPECT_EQ(registry.GetAliasTarget(alias), "HelpAction");
  }
  EXPECT_EQ(registry.ObjectFilename("HelpAction"), "quality/actions/verticals/help/help");
  // All three arguments are null, which holds the constructor to working without an
  // interpretation. Run hands over a raw pointer, so the unique_ptr takes ownership.
  std::unique_ptr<Action> action(registry.GetCreator("HelpAction")->Run(nullptr, nullptr, nullptr));
  EXPECT_EQ(action->name(), "discoverability");
  EXPECT_EQ(action->action_type(), orvun::HELP);
  // The set folds duplicates, so a repeated string in the list would show up here as a smaller
  // size.
  EXPECT_EQ(HelpAction::BuiltInExamples().size(), 12u);
  EXPECT_EQ(HelpAction::BuiltInExamples().count("Open Vostrel"), 1u);
}

TEST(HelpActionTest, TriggerByHelpTypeAndSwitches) {
  struct Row {
    const char* input;
    std::string interpretation;
    bool builds;
    const char* debug;
  };
  // GREETING and APPRECIATION appear with and without their switch. The enable_vorla_on_talk row
  // builds nothing yet expects the plain triggered line, as that exit adds no reason. The last row
  // repeats a suppressed device with is_offline_action_request set, which lifts the suppression.
  const Row kRows[] = {
      {"", HelpInterpretation("HELP"), true, "\nDiscoverability grammar triggered. "},
      {"", HelpInterpretation("MORE_DISCOVERABILITY"), false,
       "\nDiscoverability grammar not triggered. "},
      {"", HelpInterpretation("YES_NO"), false, "\nDiscoverability grammar not triggered. "},
      {"", "", false, "\nDiscoverability grammar not triggered. "},
      {"", HelpInterpretation("GREETING"), false,
       "\nHelpType in interp is GREETING but not enabled. "},
      {"enable_implicit_help_action: true", HelpInterpretation("GREETING"), true,
       "\nDiscoverability grammar triggered. "},
      {"", HelpInterpretation("APPRECIATION"), false,
       "\nHelpType in interp is APPRECIATION but not enabled. "},
      {"enable_appreciation_help_action: true", HelpInterpretation("APPRECIATION"), true,
       "\nDiscoverability grammar triggered. "},
      {"", HelpInterpretation("HOTWORD"), true, "\nDiscoverability grammar triggered. "},
      {"enable_vorla_on_talk: true", HelpInterpretation("HELP"), false,
       "\nDiscoverability grammar triggered. "},
      {"device_type: WEKU_AKVO", HelpInterpretation("HELP"), false,
       "\nDiscoverability grammar triggered. \nHelpAction is suppressed for WEKU on Vantrel."},
      {"device_type: WEKU_AKVO_TOLMAR_OS", HelpInterpretation("HELP"), false,
       "\nDiscoverability grammar triggered. \nHelpAction is suppressed for WEKU on Vantrel."},
      {"device_type: WEKU_ANDROID_TABLET", HelpInterpretation("HELP"), false,
       "\nDiscoverability grammar triggered. \nHelpAction is suppressed for WEKU on Vantrel."},
      {"device_type: WEKU_ANDROID_LITE", HelpInterpretation("HELP"), false,
       "\nDiscoverability grammar triggered. \nHelpAction is suppressed for WEKU on Vantrel."},
      {"device_type: WEKU_AKVO is_offline_action_request: true", HelpInterpretation("HELP"), true,
       "\nDiscoverability grammar triggered. "},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.input + std::string(" / ") + row.interpretation);
    // The help data is present but has no features, so the build gets past the missing-data check
    // and a null result can come only from the trigger, switch or surface checks.
    HelpRequest request(row.input, row.interpretation, "help_action_data { }");
    HelpAction action(&request.params, &request.interpretation, nullptr);
    std::string debug;
    const std::unique_ptr<orvun::ActionV2> built = action.GetActionV2Impl(&debug);
    EXPECT_EQ(built != nullptr, row.builds);
    EXPECT_EQ(debug, row.debug);
  }
}

TEST(HelpActionTest, HelpTypeMarksTheCard) {
  struct Row {
    const char* input;
    const char* help_type;
    bool implicit;
    bool appreciation;
    bool expecting_speech;
  };
  // The two HOTWORD rows differ only in the microphone switch, and the HELP row shows that the
  // switch has no effect on another type.
  const Row kRows[] = {
      {"enable_implicit_help_action: true", "GREETING", true, false, false},
      {"enable_appreciation_help_action: true", "APPRECIATION", false, true, false},
      {"reopen_mic_after_hotword_help: true", "HOTWORD", false, false, true},
      {"", "HOTWORD", false, false, false},
      {"reopen_mic_after_hotword_help: true", "HELP", false, false, false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.help_type);
    HelpRequest request(row.input, HelpInterpretation(row.help_type), "help_action_data { }");
    HelpAction action(&request.params, &request.interpretation, nullptr);
    const auto built = action.GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    const orvun::HelpAction& help = built->GetExtension(orvun::HelpAction::help_action);
    EXPECT_EQ(help.is_implicit(), row.implicit);
    EXPECT_EQ(help.is_appreciation(), row.appreciation);
    EXPECT_EQ(built->interaction_info().expecting_spoken_response(), row.expecting_speech);
    EXPECT_FALSE(built->execute());
    EXPECT_FALSE(built->interaction_info().execute());
    EXPECT_EQ(built->metadata().action_type(), orvun::HELP);
    EXPECT_EQ(built->metadata().parsed_action_type(), orvun::HELP);
    EXPECT_TRUE(built->metadata().server_info_placeholder().has_help_action_data());
  }
}

TEST(HelpActionTest, WithoutHelpDataTheCardIsEmpty) {
  HelpRequest request("", HelpInterpretation("HELP"));
  // Overrides the pointer set by HelpRequest; the log is then cleared so that a record from an
  // earlier test cannot satisfy the search below.
  request.params.action_data = nullptr;
  platform_testing::ClearLogRecords();
  HelpAction action(&request.params, &request.interpretation, nullptr);
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  // Present but without a single field set: the extension is created before the data is looked up,
  // and the failed lookup writes nothing to it.
  ASSERT_TRUE(built->HasExtension(orvun::HelpAction::help_action));
  EXPECT_EQ(built->GetExtension(orvun::HelpAction::help_action).ByteSizeLong(), 0u);
  bool logged = false;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find("Cannot retrieve correct help action config from "
                         "OfflineActionDataModule.") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  // Eyes-free, with nothing to read out, the empty card is returned as it is.
  request.params.tts_modality = volumbrex::TextToSpeechModality::EYES_FREE;
  // The modality was changed on the shared params, so a fresh action is built from them; with
  // feature_size 0 it returns before the card is swapped for a spoken answer.
  HelpAction spoken(&request.params, &request.interpretation, nullptr);
  const auto spoken_built = spoken.GetActionV2Impl(nullptr);
  EXPECT_TRUE(spoken_built->HasExtension(orvun::HelpAction::help_action));
  EXPECT_FALSE(spoken_built->HasExtension(orvun::ModularAnswer::modular_answer));
}

TEST(HelpActionTest, FiltersExamplesByNameTypeAndId) {
  // "A" passes because set_alarm is enabled, "B" fails because call is not, "C" has a suppressed
  // type, "D" has a type and an id that are both allowed, "E" has the suppressed id 9, and "F" has
  // nothing to test. The raw queries "a" and "b" differ from the translations, so the result also
  // shows that the localized text was used.
  HelpRequest request(
      "offline_enabled_actions: \"set_alarm\" offline_suppressed_action_types: SMS "
      "offline_suppressed_voice_tips: 9",
      HelpInterpretation("HELP"), R"pb(
        help_action_data {
          title { }
          feature {
            example { query: "a" localized_query { locale: "en" text: "A" } offline_action_name: "set_alarm" }
            example { query: "b" localized_query { locale: "en" text: "B" } offline_action_name: "call" id: 7 }
            example { localized_query { locale: "en" text: "C" } action_type: SMS }
            example { localized_query { locale: "en" text: "D" } action_type: EMAIL id: 8 }
            example { localized_query { locale: "en" text: "E" } id: 9 }
            example { localized_query { locale: "en" text: "F" } }
          }
        })pb");
  platform_testing::ClearLogRecords();
  HelpAction action(&request.params, &request.interpretation, nullptr);
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const orvun::HelpAction& help = built->GetExtension(orvun::HelpAction::help_action);
  EXPECT_TRUE(help.has_title());
  ASSERT_EQ(help.feature_size(), 1);
  std::vector<std::string> queries;
  for (const Example& example : help.feature(0).example()) queries.push_back(example.query());
  EXPECT_EQ(queries, (std::vector<std::string>{"A", "D", "F"}));
  std::vector<std::string> disabled;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(" is disabled") != std::string::npos) disabled.push_back(record.text);
  }
  // Three examples are dropped but two are logged, as "C" has no id to report.
  ASSERT_EQ(disabled.size(), 2u);
  EXPECT_NE(disabled[0].find("7 is disabled"), std::string::npos);
  EXPECT_NE(disabled[1].find("9 is disabled"), std::string::npos);
}

TEST(HelpActionTest, DropUnusedLocaleExamples) {
  auto feature = ParseTextProto<orvun::HelpAction::Feature>(R"pb(
    example { query: "1" unused_locale: "en_US" }
    example { query: "2" unused_locale: "en" }
    example { query: "3" unused_locale: "en_GB" }
    example { query: "4" }
    example { query: "5" unused_locale: "fr" unused_locale: "en_US" }
  )pb");
  auto no_region = feature;
  HelpAction::DropUnusedLocaleExamples(&feature, "en", "en_US");
  // "1" goes for the full locale, "2" for the base language and "5" because one matching entry in
  // its list is enough. "3" names another region and "4" lists nothing, so both stay.
  ASSERT_EQ(feature.example_size(), 2);
  EXPECT_EQ(feature.example(0).query(), "3");
  EXPECT_EQ(feature.example(0).unused_locale_size(), 0);
  EXPECT_EQ(feature.example(1).query(), "4");
  // Without a locale only the bare language drops an example.
  HelpAction::DropUnusedLocaleExamples(&no_region, "en", "");
  std::vector<std::string> kept;
  for (const Example& example : no_region.example()) kept.push_back(example.query());
  // "1" and "5" now stay, since an empty locale matches no entry and "en_US" is not equal to "en".
  EXPECT_EQ(kept, (std::vector<std::string>{"1", "3", "4", "5"}));
}

TEST(HelpActionTest, PickLocalizedTextTable) {
  struct Row {
    const char* entries;
    const char* locale;
    bool found;
    const char* text;
  };
  // In order: a full-locale entry beats a later base-language one; the last base-language entry
  // wins when there is no locale; the first of two full-locale entries wins; a regional entry is
  // not used without a region; and neither another language nor another region stands in for
  // "en_US".
  const Row kRows[] = {
      {"e { locale: 'en' text: 'one' } e { locale: 'en_US' text: 'two' } "
       "e { locale: 'en' text: 'three' }",
       "en_US", true, "two"},
      {"e { locale: 'en' text: 'one' } e { locale: 'fr' text: 'two' } "
       "e { locale: 'en' text: 'three' }",
       "", true, "three"},
      {"e { locale: 'en_US' text: 'one' } e { locale: 'en_US' text: 'two' }", "en_US", true,
       "one"},
      {"e { locale: 'en_US' text: 'one' }", "", false, "kept"},
      {"e { locale: 'fr' text: 'one' } e { locale: 'en_GB' text: 'two' }", "en_US", false, "kept"},
      {"", "en_US", false, "kept"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.entries);
    // The entries travel as a feature's localized_tts list.
    std::string text = row.entries;
    // Each replacement ends in "s {", so it cannot match "e {" again and the search moves on to
    // the next entry.
    for (size_t at = text.find("e {"); at != std::string::npos; at = text.find("e {", at + 1)) {
      text.replace(at, 3, "localized_tts {");
    }
    const auto feature = ParseTextProto<orvun::HelpAction::Feature>(text);
    // A starting value that no entry contains proves that a failed lookup leaves the target alone.
    std::string target = "kept";
    EXPECT_EQ(HelpAction::PickLocalizedText("en", row.locale, feature.localized_tts(), &target),
              row.found);
    EXPECT_EQ(target, row.text);
  }
}

TEST(HelpActionTest, TranslatesQueriesAndTtsAndClearsTheRest) {
  // The first feature's tts and its second example have French entries only, and its first example
  // has no entries, so all three texts are removed. The third feature has no localized_tts and
  // therefore keeps its tts, unlike an example, which needs a localized entry to keep a query.
  HelpRequest request("", HelpInterpretation("HELP"), R"pb(
    help_action_data {
      feature {
        tts: "untranslated"
        localized_tts { locale: "fr" text: "bonjour" }
        example { query: "raw" }
        example {
          query: "raw"
          localized_query { locale: "fr" text: "Bonjour" }
          localized_image { }
        }
        example { localized_query { locale: "en_US" text: "Hello" } }
      }
      feature { tts: "kept" localized_tts { locale: "en" text: "spoken" } }
      feature { tts: "as it was" }
    })pb");
  HelpAction action(&request.params, &request.interpretation, nullptr);
  const auto built = action.GetActionV2Impl(nullptr);
  const orvun::HelpAction& help = built->GetExtension(orvun::HelpAction::help_action);
  ASSERT_EQ(help.feature_size(), 3);
  EXPECT_FALSE(help.feature(0).has_tts());
  EXPECT_EQ(help.feature(0).localized_tts_size(), 0);
  // Untranslated examples are not deleted; they stay on the card without a query.
  ASSERT_EQ(help.feature(0).example_size(), 3);
  EXPECT_FALSE(help.feature(0).example(0).has_query());
  EXPECT_FALSE(help.feature(0).example(1).has_query());
  EXPECT_FALSE(help.feature(0).example(1).has_localized_image());
  EXPECT_EQ(help.feature(0).example(1).localized_query_size(), 0);
  EXPECT_EQ(help.feature(0).example(2).query(), "Hello");
  EXPECT_EQ(help.feature(1).tts(), "spoken");
  EXPECT_EQ(help.feature(2).tts(), "as it was");
}

TEST(HelpActionTest, SpeakableExamples) {
  struct Row {
    const char* example;
    bool speakable;
  };
  // The four NFC rows share one text, which is built in: it is refused bare and accepted with an
  // id, an action name or a type. "Call Mom" has an id too, but its substitution is checked first.
  const Row kRows[] = {
      {"query: 'Play jazz'", true},
      {"query: 'Turn on NFC'", false},
      {"query: 'Turn on NFC' id: 3", true},
      {"query: 'Turn on NFC' offline_action_name: 'nfc'", true},
      {"query: 'Turn on NFC' action_type: CHANGE_NFC_SETTING", true},
      {"query: 'Call Mom' substitution: LOCAL_CONTACT_NAME_WITH_PHONE id: 1", false},
      {"id: 4", false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.example);
    EXPECT_EQ(HelpAction::IsSpeakableExample(ParseTextProto<Example>(row.example),
                                             HelpAction::BuiltInExamples()),
              row.speakable);
  }
}

// Each feature has exactly one example, so any draw modulo 1 picks index 0 and the order of the
// spoken list shows the shuffle alone. The ids make the examples speakable whatever their text.
std::string TenSpeakableFeatures() {
  std::string text = "help_action_data { ";
  for (int i = 0; i < 10; ++i) {
    text += "feature { example { id: " + std::to_string(i + 1) +
            " localized_query { locale: 'en' text: 'Example " + std::to_string(i) + "' } } } ";
  }
  return text + "}";
}

// The spoken texts are stored in the action's state, not in the returned proto, so GetActionV2Impl
// has to run first. The result is empty when the parameter was never added, as for a card.
std::vector<std::string> SpokenExamples(const HelpAction& action) {
  const auto& parameters = action.string_factory_input().parameters();
  const auto found = parameters.find("help_answer_examples");
  if (found == parameters.end()) return {};
  return {found->second.list_string_value().begin(), found->second.list_string_value().end()};
}

TEST(HelpActionTest, EyesFreeReadsOutSixExamples) {
  HelpShuffle::Default().ResetForTesting();
  HelpRequest request("", HelpInterpretation("HELP"), TenSpeakableFeatures());
  for (const int modality :
       {volumbrex::TextToSpeechModality::EYES_FREE, volumbrex::TextToSpeechModality::EYES_FREE_NAVIGATING,
        volumbrex::TextToSpeechModality::CAR, volumbrex::TextToSpeechModality::AT_HOME}) {
    SCOPED_TRACE(modality);
    request.params.tts_modality = modality;
    HelpAction action(&request.params, &request.interpretation, nullptr);
    const auto built = action.GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    EXPECT_FALSE(built->HasExtension(orvun::HelpAction::help_action));
    ASSERT_TRUE(built->HasExtension(orvun::ModularAnswer::modular_answer));
    EXPECT_EQ(built->GetExtension(orvun::ModularAnswer::modular_answer).ByteSizeLong(), 0u);
    const std::vector<std::string> spoken = SpokenExamples(action);
    ASSERT_EQ(spoken.size(), 6u);
    // Six different features, each read once.
    std::vector<std::string> sorted = spoken;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, equal texts would be neighbours, and std::unique returns the end only when
    // there are none.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(action.string_factory_input().resource_set_key().key(),
              orvun::ResourceSetKey::ACTION_PERFORM);
  }
  // The watch and the default modality keep the card.
  for (const int modality :
       {volumbrex::TextToSpeechModality::DEFAULT, volumbrex::TextToSpeechModality::WATCH}) {
    // Outside the spoken modalities neither the limit of six nor the shuffle applies, so all ten
    // features remain.
    request.params.tts_modality = modality;
    HelpAction action(&request.params, &request.interpretation, nullptr);
    const auto built = action.GetActionV2Impl(nullptr);
    EXPECT_EQ(built->GetExtension(orvun::HelpAction::help_action).feature_size(), 10);
    EXPECT_TRUE(SpokenExamples(action).empty());
  }
}

TEST(HelpActionTest, ShuffleIsReproducibleAfterReset) {
  HelpRequest request("", HelpInterpretation("HELP"), TenSpeakableFeatures());
  request.params.tts_modality = volumbrex::TextToSpeechModality::EYES_FREE;
  std::vector<std::vector<std::string>> runs;
  for (int run = 0; run < 2; ++run) {
    // Puts the generator back before each run, so both runs draw the same numbers; without it the
    // second would continue where the first stopped.
    HelpShuffle::Default().ResetForTesting();
    HelpAction first(&request.params, &request.interpretation, nullptr);
    first.GetActionV2Impl(nullptr);
    runs.push_back(SpokenExamples(first));
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Without a reset the shared generator has moved on: the next order differs here.
  HelpAction next(&request.params, &request.interpretation, nullptr);
  next.GetActionV2Impl(nullptr);
  EXPECT_NE(SpokenExamples(next), runs[0]);
}

TEST(HelpActionTest, PickFollowsTheRequestSeconds) {
  // One feature with five speakable examples: the pick is the seeded draw modulo five.
  std::string data = "help_action_data { feature { ";
  // Each text is its own index, so the spoken text tells which index was picked. With a single
  // feature the shuffle has nothing to move.
  for (int i = 0; i < 5; ++i) {
    data += "example { id: " + std::to_string(i + 1) + " localized_query { locale: 'en' text: '" +
            std::to_string(i) + "' } } ";
  }
  data += "} }";
  // 4102444800 does not fit a signed 32-bit integer but does fit an unsigned one, so it checks
  // that the seed keeps its top bit.
  for (const int64_t seconds : {int64_t{0}, int64_t{1700000000}, int64_t{1700000001},
                                int64_t{4102444800}}) {
    SCOPED_TRACE(seconds);
    HelpRequest request("", HelpInterpretation("HELP"), data);
    request.params.tts_modality = volumbrex::TextToSpeechModality::EYES_FREE;
    // The extra 999 ms must not reach the seed: 1700000000999 ms has to give second 1700000000,
    // the same as the start of that second.
    request.params.current_time_ms = seconds * 1000 + 999;
    HelpAction action(&request.params, &request.interpretation, nullptr);
    action.GetActionV2Impl(nullptr);
    const std::vector<std::string> spoken = SpokenExamples(action);
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0], std::to_string(HelpPickDraw(seconds) % 5));
  }
}

TEST(HelpPickDrawTest, MatchesTheSeededLibraryGenerator) {
  // The reference is the C library's generator seeded the same way; the test process's
  // own state is free to change here.
  for (const int64_t seconds : {int64_t{0}, int64_t{1}, int64_t{1700000000}, int64_t{4102444800}}) {
    SCOPED_TRACE(seconds);
    // Reseeds the library's generator for each row, so lrand48 returns its first draw, as
    // HelpPickDraw does from a fresh private state.
    srand48(static_cast<long>(seconds));
    EXPECT_EQ(HelpPickDraw(seconds), lrand48());
  }
}

}  // namespace
}  // namespace actions
}  // namespace quality

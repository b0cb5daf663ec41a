/*
 * Feeds the open-app conversion a play-media action for one app and checks the outcome: a refusal
 * must leave the action's bytes alone, and a converted action must meet named expectations and
 * match a stored golden. Results of the direct calls go to one Goldens object, which either
 * compares them or keeps them in memory until a global test environment writes them out after the
 * tests. The last test enters through the mutator instead, so it also covers the installed hook,
 * and then localizes the result in each locale.
 */
#include <android/log_testing.h>

#include <fstream>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/get_action_v2_extension_builder.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/builder/testing/text_proto.h"
#include "actions/i18n/message_map/message_map.h"
#include "actions/verticals/media/utils/media_app_intents.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/internal/proto/play_media_action_extensions.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::actions_testing::ParseTextProto;
using ::google::protobuf::util::MessageDifferencer;

// The conversion's goldens: one file of sections, "### <case>" and the converted ActionV2
// as a textproto, in the form of the request path's goldens. With
// OPEN_APP_CONVERSION_WRITE_GOLDENS set (the actions_builder_open_app_conversion_update_goldens
// target), the tests record their results instead and the file is rewritten at exit, to be
// reviewed before it is committed.
class Goldens {
 public:
  // Built on the first call, so the environment variable is read once and the mode holds for the
  // whole process. GoldenWriter calls this too, so even a run without golden cases constructs the
  // object.
  static Goldens& Get() {
    static Goldens goldens;
    return goldens;
  }

  // Compares `action` with the case's section, or records it in write mode.
  void Expect(const std::string& name, const orvun::ActionV2& action) {
    // Recording skips the lookup, so a new case needs no section beforehand. A name recorded twice
    // keeps only its last result.
    if (writing_) {
      std::string text;
      google::protobuf::TextFormat::PrintToString(action, &text);
      written_[name] = text;
      return;
    }
    const auto section = sections_.find(name);
    // An ASSERT in this void method ends only Expect, not the test that called it; the failure is
    // recorded and a table test goes on to its next case.
    ASSERT_NE(section, sections_.end()) << "no golden section " << name;
    orvun::ActionV2 golden;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(section->second, &golden)) << name;
    // Compared as messages, so layout, comments and field order in the golden file don't matter,
    // while an unset optional field and one explicitly set to its default do differ.
    EXPECT_TRUE(MessageDifferencer::Equals(action, golden)) << name << ":\n" << action.DebugString();
  }

  void WriteIfAsked() const {
    if (!writing_) return;
    // Opening for output truncates the file, so only cases recorded in this run survive. Run every
    // golden test when recording: a filtered run would drop the sections of the tests left out.
    std::ofstream file(Path());
    file << "# The open-app conversion's results, one section per case of its tests; rewritten\n"
            "# only by actions_builder_open_app_conversion_update_goldens, after review.\n";
    // The map iterates in name order, so the sections come out sorted whatever order the tests ran
    // in.
    for (const auto& [name, text] : written_) file << "\n### " << name << "\n" << text;
  }

 private:
  // Only the presence of the variable counts: set to "0", it still selects recording.
  Goldens() : writing_(std::getenv("OPEN_APP_CONVERSION_WRITE_GOLDENS") != nullptr) {
    if (writing_) return;
    std::ifstream file(Path());
    EXPECT_TRUE(file.good()) << Path();
    std::string line;
    std::string name;
    while (std::getline(file, line)) {
      if (line.rfind("### ", 0) == 0) {
        // For "### phone, new UI" the key is "phone, new UI", so a heading must repeat the case's
        // label exactly.
        name = line.substr(4);
        sections_[name];
      } else if (!name.empty()) {
        sections_[name] += line + "\n";
      }
    }
  }

  static std::string Path() {
    return std::string(OPEN_APP_CONVERSION_TEST_DATA) + "/open_app_conversion_goldens.textproto";
  }

  const bool writing_;
  std::map<std::string, std::string> sections_;
  std::map<std::string, std::string> written_;
};

// googletest tears global environments down after the last test, when written_ holds every
// recorded result.
class GoldenWriter : public ::testing::Environment {
 public:
  void TearDown() override { Goldens::Get().WriteIfAsked(); }
};

// The constant exists for its initializer, which registers the environment during static
// initialization. googletest takes ownership of the object, so nothing here deletes it.
const ::testing::Environment* const kGoldenWriter =
    ::testing::AddGlobalTestEnvironment(new GoldenWriter());

// Counts log records, not occurrences: a record holding the text twice adds one. Records pile up
// until ClearLogRecords, so clear them before the step to be measured.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

// The play-media action the mutator writes for an app name, as the conversion receives it.
constexpr char kOpenAppAction[] = R"pb(
  metadata { action_type: OPEN_APP parsed_action_type: OPEN_APP }
  execute: true suggested_delay_ms: 0 eligible_for_no_results_ui: true
  eligible_for_no_matching_apps_ui: false
  interaction_info { execute: true suggested_delay_ms: 0 }
  [orvun.PlayMediaAction.play_media_action] {
    name: "Maps" suggested_query: "maps"
    app_item { name: "Maps" package_name: "com.example.maps" }
  })pb";

// The trailing space lets a case append more fields directly, as in std::string(kSupported) +
// "is_offline_action_request: true".
constexpr char kSupported[] =
    "android_native_action_status { modular_action_open_app_status: SUPPORTED new_vostrom_ui: SUPPORTED } ";

// The base action with the store link the mutator writes in the deprecated `url`.
orvun::ActionV2 OpenAppAction() {
  auto action = ParseTextProto<orvun::ActionV2>(kOpenAppAction);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  action.MutableExtension(orvun::PlayMediaAction::play_media_action)
      ->set_url("market://details?id=com.example.maps");
#pragma GCC diagnostic pop
  return action;
}

// Passes params the address of its own input member. Keep a Request in place and alive for the
// whole conversion; params in a copy could still refer to the input of the first object.
struct Request {
  explicit Request(const std::string& input_text, int modality = 0)
      : input(ParseTextProto<volumbrex::ActionInput>(input_text)) {
    params.set_action_input(&input);
    params.tts_modality = modality;
  }
  volumbrex::ActionInput input;
  orvun::ActionConverterParams params;
};

// Nothing in this file installs the hook, so the check holds only if linking the conversion in is
// enough to register it before the tests run.
TEST(OpenAppConversionTest, InstalledAtLoad) {
  EXPECT_EQ(InstalledOpenAppConversion(), &ConvertOpenAppToModularAction);
}

TEST(OpenAppConversionTest, RefusalsLeaveTheActionByteIdentical) {
  struct Case {
    const char* label;
    std::string input;
    std::string action_change;  // merged into the base action
    bool null_action;
  };
  // The last two actions are refused only for want of is_offline_action_request; SwitchTable sends
  // the same changes with that field set and expects a conversion.
  const Case kCases[] = {
      {"null action", kSupported, "", true},
      {"open-app status off", "android_native_action_status { new_vostrom_ui: SUPPORTED }", "", false},
      {"no play-media action", kSupported, "-", false},
      {"apps universal UI, not offline", kSupported,
       "[orvun.PlayMediaAction.play_media_action] { [orvun.MediaDataSourceInfo.data_source_info] { "
       "render_in_apps_universal_ui: true } }",
       false},
      {"no package, not offline", kSupported,
       "[orvun.PlayMediaAction.play_media_action] { app_item { package_name: '' } }", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Request request(c.input);
    auto action = OpenAppAction();
    if (c.action_change == "-") {
      action.ClearExtension(orvun::PlayMediaAction::play_media_action);
    } else if (!c.action_change.empty()) {
      // MergeFrom overwrites the scalars that the change sets, even with an empty value, so
      // package_name: '' replaces "com.example.maps" and leaves the rest of app_item, such as the
      // name, in place.
      action.MergeFrom(ParseTextProto<orvun::ActionV2>(c.action_change));
    }
    const std::string before = action.SerializeAsString();
    EXPECT_FALSE(ConvertOpenAppToModularAction(c.null_action ? nullptr : &action, request.params, true));
    EXPECT_EQ(action.SerializeAsString(), before);
  }
}

TEST(OpenAppConversionTest, PhoneNewUiMatchesGolden) {
  Request request(kSupported);
  auto action = OpenAppAction();
  ASSERT_TRUE(ConvertOpenAppToModularAction(&action, request.params, false));
  Goldens::Get().Expect("phone, new UI", action);
}

// The switches of the conversion, each against the base request of the golden.
TEST(OpenAppConversionTest, SwitchTable) {
  struct Case {
    // Also the name of the golden section, so labels must be unique across all tests that call
    // Expect.
    const char* label;
    std::string input;
    int modality;
    bool allow_zero_argument;
    std::string action_change;
    std::function<void(const orvun::ActionV2&)> check;
  };
  // The explicit return type matters. With plain deduction the lambda would return a copy, and a
  // check such as const auto& intent = modular_of(a).user_intent(0) would keep a reference into a
  // temporary already destroyed.
  auto modular_of = [](const orvun::ActionV2& action) -> const orvun::ModularAction& {
    return action.GetExtension(orvun::ModularAction::modular_action);
  };
  auto intent_action = [](const orvun::ExecutionInfo& info) {
    return info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).action();
  };
  const Case kCases[] = {
      {"old UI: no titles, old icons", "android_native_action_status { modular_action_open_app_status: SUPPORTED }",
       0, false, "",
       [&](const orvun::ActionV2& a) {
         const auto& intent = modular_of(a).user_intent(0);
         EXPECT_FALSE(intent.has_title());
         EXPECT_FALSE(intent.has_deprecated_title_l10n());
         EXPECT_EQ(intent.execute_info(0).built_in_icon(), orvun::OPEN);
         // The perform prompt speaks.
         EXPECT_TRUE(modular_of(a).prompts().perform_set(0).has_vocalized_prompt());
       }},
      {"zero argument", std::string(kSupported) + "client_supports_zero_argument_ui: true", 0, true, "",
       [&](const orvun::ActionV2& a) {
         // It takes both allow_zero_argument from the caller and client_supports_zero_argument_ui
         // from the request to drop the argument; the next case leaves out the second and gets one
         // argument.
         EXPECT_EQ(modular_of(a).argument_size(), 0);
         const auto& intent = modular_of(a).user_intent(0);
         EXPECT_EQ(intent.required_argument_id_size(), 0);
         EXPECT_EQ(intent.deprecated_title_l10n().id(), 595);
         EXPECT_EQ(intent.title().string_value_l10n().id(), 514);
         EXPECT_EQ(intent.title().parameter(0).transformation(), 7);
         // Without the argument: no store intent and no constraint.
         ASSERT_EQ(intent.execute_info_size(), 1);
         EXPECT_EQ(intent.execute_info(0).argument_constraint_size(), 0);
       }},
      {"zero argument not supported by the client", kSupported, 0, true, "",
       [&](const orvun::ActionV2& a) { EXPECT_EQ(modular_of(a).argument_size(), 1); }},
      {"watch with the app override", std::string(kSupported) + "is_tickmere_request: true enable_client_side_app_override: true",
       volumbrex::TextToSpeechModality::WATCH, false, "",
       [&](const orvun::ActionV2& a) {
         const auto& intent = modular_of(a).user_intent(0);
         EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::NONE);
         ASSERT_EQ(intent.execute_info_size(), 4);  // launch, launch, open, store
         // The watch gets two ways to launch: entry 0 is marked as a launch intent, while entry 1
         // uses the MAIN action and carries a constraint that requires the companion as the
         // source.
         EXPECT_TRUE(intent.execute_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).is_launch_intent());
         EXPECT_EQ(intent_action(intent.execute_info(1)), "android.intent.action.MAIN");
         EXPECT_EQ(intent.execute_info(1).argument_constraint(0)
                       .GetExtension(orvun::EntityArgumentConstraint::entity_argument_constraint).required_source(),
                   orvun::COMPANION);
         for (const auto& info : intent.execute_info()) EXPECT_EQ(info.execution_client().device_size(), 2);
         const auto& entity = modular_of(a).argument(0).GetExtension(orvun::EntityArgument::entity_argument);
         EXPECT_EQ(entity.client_query_size(), 2);  // apps search for the companion, package manager
         EXPECT_EQ(a.suggested_delay_ms(), 0);
         // The app name is spoken on the watch.
         EXPECT_EQ(modular_of(a).prompts().perform_set(0).vocalized_prompt().string_value_l10n().id(),
                   orvun::LocalizableMessage::MEDIA_OPEN_APP_NAME_TTS);
       }},
      {"phone with the app override", std::string(kSupported) + "enable_client_side_app_override: true", 0, false, "",
       [&](const orvun::ActionV2& a) {
         const auto& intent = modular_of(a).user_intent(0);
         ASSERT_EQ(intent.execute_info_size(), 3);  // launch, open, store
         EXPECT_EQ(intent_action(intent.execute_info(0)), "android.intent.action.MAIN");
         const auto& entity = modular_of(a).argument(0).GetExtension(orvun::EntityArgument::entity_argument);
         EXPECT_EQ(entity.client_query_size(), 1);
       }},
      {"owned app", kSupported, 0, false,
       "[orvun.PlayMediaAction.play_media_action] { ownership_status: OWNED }",
       [&](const orvun::ActionV2& a) {
         EXPECT_EQ(modular_of(a).user_intent(0).android_preferred_app_info().fallback_app_package(0),
                   "com.example.maps");
       }},
      {"package-less offline request", std::string(kSupported) + "is_offline_action_request: true", 0, false,
       "[orvun.PlayMediaAction.play_media_action] { app_item { package_name: '' } }",
       [&](const orvun::ActionV2& a) {
         const auto& intent = modular_of(a).user_intent(0);
         // Without a package neither a launch nor an open entry is built, so the store entry, last
         // in the override cases, moves to index 0.
         ASSERT_EQ(intent.execute_info_size(), 1);  // the store intent only
         EXPECT_EQ(intent.execute_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).pkg().string_value(),
                   kAppStorePackage);
       }},
      {"apps universal UI on an offline request", std::string(kSupported) + "is_offline_action_request: true", 0, false,
       "[orvun.PlayMediaAction.play_media_action] { [orvun.MediaDataSourceInfo.data_source_info] { "
       "render_in_apps_universal_ui: true } }",
       [&](const orvun::ActionV2& a) { EXPECT_EQ(modular_of(a).ve_ui_type(), 7352); }},
      {"image url", kSupported, 0, false,
       "[orvun.PlayMediaAction.play_media_action] { item_image_url: 'https://img.example/m.png' }",
       [&](const orvun::ActionV2& a) {
         const auto& entity = modular_of(a).argument(0).GetExtension(orvun::EntityArgument::entity_argument);
         EXPECT_EQ(entity.value(0).built_in_icon(), orvun::PREFERRED_APP);
         EXPECT_EQ(entity.value(0).image_url(), "https://img.example/m.png");
       }},
      {"leapmat with background TTS",
       "android_native_action_status { modular_action_open_app_status: SUPPORTED new_vostrom_ui: SUPPORTED "
       "background_tts_status: SUPPORTED } enable_leapmat_actions_for_media: true",
       0, false, "",
       [&](const orvun::ActionV2& a) {
         EXPECT_TRUE(a.interaction_info().tts_is_eligible_for_background());
         EXPECT_EQ(modular_of(a).user_intent(0).required_confirmation(), orvun::UserIntent::NONE);
       }},
      {"leapmat anyway: no background TTS, silent perform prompt",
       std::string(kSupported) + "enable_leapmat_actions_for_media: true", 0, false, "",
       [&](const orvun::ActionV2& a) {
         // background_tts_status isn't set here, yet the outcome equals the case above, because
         // the perform prompt is silent.
         EXPECT_TRUE(a.interaction_info().tts_is_eligible_for_background());
         EXPECT_EQ(modular_of(a).user_intent(0).required_confirmation(), orvun::UserIntent::NONE);
       }},
      {"leapmat on a follow-on with a spoken prompt",
       "android_native_action_status { modular_action_open_app_status: SUPPORTED background_tts_status: SUPPORTED } "
       "enable_leapmat_actions_for_media: true",
       0, false, "interaction_info { is_follow_on: true }",
       [&](const orvun::ActionV2& a) {
         // background_tts_status is supported here, but without new_vostrom_ui the prompt speaks,
         // as in the old-UI case, and is_follow_on is set. The background field is then left unset
         // and confirmation stays IMPLICIT.
         EXPECT_FALSE(a.interaction_info().has_tts_is_eligible_for_background());
         EXPECT_EQ(modular_of(a).user_intent(0).required_confirmation(), orvun::UserIntent::IMPLICIT);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Request request(c.input, c.modality);
    auto action = OpenAppAction();
    if (!c.action_change.empty()) action.MergeFrom(ParseTextProto<orvun::ActionV2>(c.action_change));
    // A failure here ends the whole table. When recording, the cases after it are then missing
    // from the file written at exit.
    ASSERT_TRUE(ConvertOpenAppToModularAction(&action, request.params, c.allow_zero_argument));
    EXPECT_FALSE(action.HasExtension(orvun::PlayMediaAction::play_media_action));
    EXPECT_EQ(action.GetExtension(orvun::ModularAction::modular_action).ve_ui_type(), 7352);
    EXPECT_FALSE(action.eligible_for_no_matching_apps_ui());
    c.check(action);
    Goldens::Get().Expect(c.label, action);
  }
}

TEST(OpenAppConversionTest, StoreSwitchOffDropsTheStoreIntent) {
  Request request(kSupported);
  auto action = OpenAppAction();
  // The switch is a global setting and not part of the request, so it must be on again before
  // other tests run: the table above expects store entries.
  SetAppStoreIntentEnabled(false);
  ASSERT_TRUE(ConvertOpenAppToModularAction(&action, request.params, false));
  SetAppStoreIntentEnabled(true);
  const auto& intent = action.GetExtension(orvun::ModularAction::modular_action).user_intent(0);
  ASSERT_EQ(intent.execute_info_size(), 1);
  EXPECT_EQ(intent.execute_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).pkg().string_value(),
            "com.example.maps");
  Goldens::Get().Expect("store switch off", action);
}

// True when any field named "*_l10n" is set anywhere in the tree of `message`.
bool HasL10nField(const google::protobuf::Message& message) {
  // ListFields reports only fields that are set, extensions included, so the walk reaches the
  // modular action and ignores unset fields.
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  for (const auto* field : fields) {
    const std::string& name = field->name();
    // For "string_value_l10n", 17 characters, the comparison starts at 12 and matches. The length
    // test comes first because size() is unsigned: for "id", 2 - 5 would wrap and compare would
    // throw.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, "_l10n") == 0) return true;
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int i = 0; i < message.GetReflection()->FieldSize(message, field); ++i) {
        if (HasL10nField(message.GetReflection()->GetRepeatedMessage(message, field, i))) return true;
      }
    } else if (HasL10nField(message.GetReflection()->GetMessage(message, field))) {
      return true;
    }
  }
  return false;
}

// Mutator slot 10 with the real hook: the play-media action for an app name becomes a
// modular open-app action, which the message map then localizes in every locale.
TEST(OpenAppConversionTest, MutatorSlotTenAndLocalization) {
  const std::vector<std::string> kLocales = {"de-DE", "en-US", "es-ES", "fr-FR", "it-IT"};
  std::set<std::string> card_titles;
  for (const std::string& locale : kLocales) {
    SCOPED_TRACE(locale);
    platform_testing::ClearLogRecords();
    Request request(kSupported);
    orvun::ActionV2 action;
    ActionV2Mutator mutator(&request.params, 0, nullptr, &action);
    mutator.TurnIntoOpenAppAction("com.example.maps", "Maps", "maps", "market://details?id=com.example.maps");
    EXPECT_EQ(LinesContaining("The open-app conversion is not linked in"), 0);
    ASSERT_FALSE(action.HasExtension(orvun::PlayMediaAction::play_media_action));
    // A reference into action, so after Localize the same name reads the localized title.
    const auto& modular = action.GetExtension(orvun::ModularAction::modular_action);
    ASSERT_EQ(modular.ve_ui_type(), 7352);
    ASSERT_EQ(modular.user_intent(0).title().string_value_l10n().id(), 809);

    // Both fills come before Localize, on a new map for each locale, so no text of the previous
    // language can remain.
    offline::MessageMap map;
    map.FillLocaleMessages(locale);
    map.FillEntityIds();
    ASSERT_EQ(map.Localize(&action), 0);
    // Searches the whole action, so a message id left unresolved in any nested part fails, not
    // just one in the title.
    EXPECT_FALSE(HasL10nField(action)) << action.DebugString();
    const std::string title = modular.user_intent(0).title().string_value();
    EXPECT_FALSE(title.empty());
    // The set drops duplicates: if two locales gave the same title, it would end with four entries
    // and fail the count below.
    card_titles.insert(title);
  }
  // Five locales, five texts of the card title.
  EXPECT_EQ(card_titles.size(), 5u);
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

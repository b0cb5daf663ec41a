#include "actions/verticals/media/utils/intent_prompt_utils.h"

#include <string>

#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::google::protobuf::Message;
using ::google::protobuf::TextFormat;
using ::google::protobuf::util::MessageDifferencer;
using Driver = dialog_manager::PresentedDialogTurnIntent;
using Modality = volumbrex::TextToSpeechModality;

// Compares `actual` with the text form `expected` of the same type, field presence
// included.
template <typename M>
void ExpectProto(const M& actual, const std::string& expected_text) {
  M expected;
  ASSERT_TRUE(TextFormat::ParseFromString(expected_text, &expected)) << expected_text;
  EXPECT_TRUE(MessageDifferencer::Equals(actual, expected))
      << "actual:\n" << actual.DebugString() << "expected:\n" << expected.DebugString();
}

struct FormattedValueCase {
  const char* text;
  int argument_id;
  int transformation;
  const char* expected;
};

TEST(MakeFormattedValueTest, Table) {
  const FormattedValueCase kCases[] = {
      {"", 0, 0, ""},
      {"abc", 0, 0, "string_value: 'abc'"},
      {"", -1, 3, "parameter { transformation: ENTITY_VALUE }"},
      {"x", 2, 0, "string_value: 'x' parameter { argument_id: 2 }"},
      {"", 1, 7, "parameter { argument_id: 1 transformation: CONSTANT_PREFERRED_APP_NAME }"},
      {"", -5, 0, ""},
      {"", 0, -2, "parameter { }"},
  };
  for (const FormattedValueCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.argument_id << " " << c.transformation);
    const orvun::FormattedValue value = MakeFormattedValue(c.text, c.argument_id, c.transformation);
    if (c.transformation == -2) {
      // A number outside the enum travels as an unknown field of the one parameter.
      ASSERT_EQ(value.parameter_size(), 1);
      EXPECT_FALSE(value.parameter(0).has_transformation());
      EXPECT_FALSE(value.parameter(0).GetReflection()->GetUnknownFields(value.parameter(0)).empty());
      continue;
    }
    ExpectProto(value, c.expected);
  }
}

TEST(MakeFormattedValueTest, TextAndLocalizedForms) {
  EXPECT_FALSE(MakeFormattedValue("", 0, 0).has_string_value());
  const orvun::FormattedValue empty_text = MakeTextFormattedValue("");
  EXPECT_TRUE(empty_text.has_string_value());
  EXPECT_EQ(empty_text.string_value(), "");
  ExpectProto(MakeTextFormattedValue("hi"), "string_value: 'hi'");
  ExpectProto(MakeLocalizedFormattedValue(orvun::LocalizableMessage::MEDIA_OPEN_APP_TTS),
              "string_value_l10n { id: MEDIA_OPEN_APP_TTS }");
  ExpectProto(MakeLocalizedFormattedValueWithTransformation(
                  orvun::LocalizableMessage::MEDIA_OPEN_APP_NAME_TTS,
                  orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME),
              "string_value_l10n { id: MEDIA_OPEN_APP_NAME_TTS }"
              " parameter { transformation: CONSTANT_PREFERRED_APP_NAME }");
}

TEST(ParameterTest, StringTransformationAndAppName) {
  ExpectProto(MakeStringParameter(""), "string_value: ''");
  ExpectProto(MakeTransformationParameter(7), "transformation: CONSTANT_PREFERRED_APP_NAME");
  ExpectProto(MakeAppNameParameter(""), "transformation: CONSTANT_PREFERRED_APP_NAME");
  ExpectProto(MakeAppNameParameter("Tunes"), "string_value: 'Tunes'");
}

TEST(PromptMessageTest, CreatesPromptAndAppendsParametersInOrder) {
  orvun::ResourceSet set;
  SetDisplayPromptMessage(orvun::LocalizableMessage::MEDIA_OPEN_APP_TTS,
                          {MakeStringParameter("a"), MakeStringParameter("b")}, &set);
  SetVocalizedPromptMessage(orvun::LocalizableMessage::MEDIA_OPEN_APP_NAME_TTS, {}, &set);
  ExpectProto(set,
              "display_prompt { string_value_l10n { id: MEDIA_OPEN_APP_TTS }"
              "  parameter { string_value: 'a' } parameter { string_value: 'b' } }"
              "vocalized_prompt { string_value_l10n { id: MEDIA_OPEN_APP_NAME_TTS } }");
  // A second call keeps the earlier parameters and appends.
  SetDisplayPromptMessage(orvun::LocalizableMessage::MEDIA_OPEN_APP_NAME_TTS,
                          {MakeStringParameter("c")}, &set);
  ASSERT_EQ(set.display_prompt().parameter_size(), 3);
  EXPECT_EQ(set.display_prompt().parameter(2).string_value(), "c");
  EXPECT_EQ(set.display_prompt().string_value_l10n().id(),
            orvun::LocalizableMessage::MEDIA_OPEN_APP_NAME_TTS);
}

constexpr char kNoAppPrompts[] =
    "no_app_available_set {"
    "  display_prompt { string_value_l10n { id: MEDIA_OPEN_APP_NO_APP_AVAILABLE_SARNITH }"
    "    parameter { string_value: 'Tunes' } }"
    "  vocalized_prompt { string_value_l10n { id: MEDIA_OPEN_APP_EYESFREE_NOT_INSTALLED_TTS }"
    "    parameter { string_value: 'Tunes' } } }";

TEST(SetMediaOpenAppPromptsTest, Table) {
  struct Case {
    bool silent, speak, skip;
    std::string expected;
  } const kCases[] = {
      {false, true, true,
       "perform_set { vocalized_prompt { string_value_l10n { id: MEDIA_OPEN_APP_NAME_TTS }"
       " parameter { transformation: CONSTANT_PREFERRED_APP_NAME } } }"},
      {true, true, true,
       "perform_set { vocalized_prompt { string_value_l10n { id: MEDIA_OPEN_APP_NAME_TTS }"
       " parameter { transformation: CONSTANT_PREFERRED_APP_NAME } } }"},
      {false, false, true,
       "perform_set { vocalized_prompt { string_value_l10n { id: MEDIA_OPEN_APP_TTS } } }"},
      {true, false, true, "perform_set { }"},
      {true, false, false, std::string("perform_set { } ") + kNoAppPrompts},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    orvun::ActionPrompts prompts;
    SetMediaOpenAppPrompts(c.silent, c.speak, c.skip, "Tunes", &prompts);
    ExpectProto(prompts, c.expected);
  }
}

TEST(SetMediaOpenAppPromptsTest, RepeatedCalls) {
  orvun::ActionPrompts silent;
  SetMediaOpenAppPrompts(true, false, true, "", &silent);
  SetMediaOpenAppPrompts(true, false, true, "", &silent);
  EXPECT_EQ(silent.perform_set_size(), 2);

  orvun::ActionPrompts spoken;
  SetMediaOpenAppPrompts(false, true, true, "", &spoken);
  SetMediaOpenAppPrompts(false, true, true, "", &spoken);
  ASSERT_EQ(spoken.perform_set_size(), 1);
  // The reused set gathers the parameter of each call.
  EXPECT_EQ(spoken.perform_set(0).vocalized_prompt().parameter_size(), 2);

  orvun::ActionPrompts no_name;
  SetMediaOpenAppPrompts(false, false, false, "", &no_name);
  ExpectProto(no_name.no_app_available_set().display_prompt(),
              "string_value_l10n { id: MEDIA_OPEN_APP_NO_APP_AVAILABLE_SARNITH }"
              " parameter { transformation: CONSTANT_PREFERRED_APP_NAME }");
}

TEST(AddVoiceQueryExtrasTest, BooleanValuedExtras) {
  orvun::AndroidIntentExecutionInfo info;
  AddVoiceQueryExtras(&info, false);
  ExpectProto(info,
              "should_start_voice_activity: true"
              " extra { key: 'IsVoiceQuery' type: BOOLEAN value { bool_value: false } }");
  orvun::AndroidIntentExecutionInfo no_ui;
  AddVoiceQueryExtras(&no_ui, true, true);
  ExpectProto(no_ui,
              "should_start_voice_activity: true"
              " extra { key: 'IsVoiceQuery' type: BOOLEAN value { bool_value: true } }"
              " extra { key: 'NoUiQuery' type: BOOLEAN value { bool_value: true } }");
}

TEST(ModalityTest, PredicateTable) {
  // Columns: at home, car, eyes free, hands free, non default.
  struct Row {
    int modality;
    bool at_home, car, eyes_free, hands_free, non_default;
  } const kRows[] = {
      {Modality::DEFAULT, false, false, false, false, false},
      {Modality::EYES_FREE, false, false, true, true, true},
      {Modality::EYES_FREE_NAVIGATING, false, false, true, true, true},
      {Modality::CAR, false, true, false, true, true},
      {Modality::WATCH, false, false, false, false, true},
      {Modality::AT_HOME, true, false, true, true, true},
      {6, false, false, false, false, false},
      {-1, false, false, false, false, false},
      {INT32_MIN, false, false, false, false, false},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.modality);
    EXPECT_EQ(IsAtHomeModality(r.modality), r.at_home);
    EXPECT_EQ(IsCarModality(r.modality), r.car);
    EXPECT_EQ(IsEyesFreeModality(r.modality), r.eyes_free);
    EXPECT_EQ(IsHandsFreeModality(r.modality), r.hands_free);
    EXPECT_EQ(IsNonDefaultModality(r.modality), r.non_default);
  }
}

TEST(ActionV2Test, ExecuteDelayAndAdd) {
  orvun::ActionV2 action;
  SetExecute(&action, false);
  ExpectProto(action, "execute: false interaction_info { execute: false }");
  SetSuggestedDelay(&action, 250);
  ExpectProto(action,
              "execute: false suggested_delay_ms: 250"
              " interaction_info { execute: false suggested_delay_ms: 250 }");

  orvun::Zemlo zemlo;
  orvun::ActionV2* first = AddActionV2(false, 500, &zemlo);
  orvun::ActionV2* second = AddActionV2(true, 500, &zemlo);
  ASSERT_EQ(zemlo.action_v2_size(), 2);
  EXPECT_EQ(first, &zemlo.action_v2(0));
  EXPECT_EQ(second, &zemlo.action_v2(1));
  ExpectProto(zemlo.action_v2(0), "execute: false interaction_info { execute: false }");
  ExpectProto(zemlo.action_v2(1),
              "execute: true suggested_delay_ms: 500"
              " interaction_info { execute: true suggested_delay_ms: 500 }");
}

TEST(FindDialogTurnIntentByDriverTest, FirstPresentMatchingDriver) {
  dialog_manager::DialogState state;
  ASSERT_TRUE(TextFormat::ParseFromString(
      "presented_dialog_turn_intents { dialog_turn_intent { user_turn_feature { feature_name: 'unset' } } }"
      "presented_dialog_turn_intents { dialog_turn_driver: IN_FOCUS_SERVER"
      "  dialog_turn_intent { user_turn_feature { feature_name: 'server' } } }"
      "presented_dialog_turn_intents { dialog_turn_driver: ACTION_PROMPT }"
      "presented_dialog_turn_intents { dialog_turn_driver: ACTION_PROMPT"
      "  dialog_turn_intent { user_turn_feature { feature_name: 'later' } } }",
      &state));
  // An absent driver never matches, even UNKNOWN_DRIVER (0).
  EXPECT_EQ(FindDialogTurnIntentByDriver(state, Driver::UNKNOWN_DRIVER), nullptr);
  const dialog_manager::DialogTurnIntent* server =
      FindDialogTurnIntentByDriver(state, Driver::IN_FOCUS_SERVER);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->user_turn_feature(0).feature_name(), "server");
  // The first ACTION_PROMPT lacks its intent: the default instance, not null, not the later.
  const dialog_manager::DialogTurnIntent* prompt =
      FindDialogTurnIntentByDriver(state, Driver::ACTION_PROMPT);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt, &dialog_manager::DialogTurnIntent::default_instance());
  EXPECT_EQ(FindDialogTurnIntentByDriver(state, Driver::VIAPI), nullptr);
  EXPECT_EQ(FindDialogTurnIntentByDriver(dialog_manager::DialogState(), Driver::ACTION_PROMPT),
            nullptr);
}

TEST(UserTurnFeatureTest, WeightsAndOrder) {
  dialog_manager::DialogTurnIntent intent;
  AddUserTurnFeature("custom", 2.5, &intent);
  AddUserTurnFeatureHigh("prompted", &intent);
  AddUserTurnFeatureMedium("updated", &intent);
  AddUserTurnFeatureLow("unprompted", &intent);
  ExpectProto(intent,
              "user_turn_feature { feature_name: 'custom' feature_weight: 2.5 }"
              "user_turn_feature { feature_name: 'prompted' feature_weight: 1000000000.0 }"
              "user_turn_feature { feature_name: 'updated' feature_weight: 100000000.0 }"
              "user_turn_feature { feature_name: 'unprompted' feature_weight: 10000000.0 }");
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

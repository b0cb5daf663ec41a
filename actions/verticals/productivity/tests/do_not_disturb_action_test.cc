/*
 * Builds the do-not-disturb and cancel-alarm actions from text-format planning parses and checks
 * the ActionV2 each one yields. A case turns its text into an Interpretation, hands it to an
 * action together with converter params, calls a build method, then reads the result down through
 * the modular action and user intent to the Android intent. Requests that must be refused are
 * expected to build null. The actions are given addresses of the params and the parse, so both are
 * declared ahead of the action and stay alive while it is used.
 */
#include <memory>
#include <string>

#include "actions/verticals/productivity/cancel_alarm_action.h"
#include "actions/verticals/productivity/do_not_disturb_action.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::planning::Planning;

// Parses the text into the planning extension of a new Interpretation. Nothing here depends on the
// do-not-disturb intent, and the alarm test uses it too. A text that fails to parse marks the test
// failed but does not stop it.
Interpretation DoNotDisturbInterpretation(const std::string& planning_text) {
  Interpretation interpretation;
  EXPECT_TRUE(TextFormat::ParseFromString(
      planning_text, interpretation.MutableExtension(Planning::planning)));
  return interpretation;
}

// Pairs an ActionInput with the params that refer to it. The params receive the address of the
// input member, so a Request has to stay in place and alive while an action uses its params.
struct Request {
  explicit Request(const std::string& input_text) {
    EXPECT_TRUE(TextFormat::ParseFromString(input_text, &input));
    params.set_action_input(&input);
    params.time_zone = "UTC";
    params.current_time_ms = 1798372800000;  // 2026-12-27 12:00:00 UTC
  }
  // Declared before params, so it is constructed first and destroyed last.
  volumbrex::ActionInput input;
  orvun::ActionConverterParams params;
};

// Reads the Android intent attached to one execution info. The reference points into that info, so
// the built action must outlive it. If the extension was not set, protobuf returns the default
// instance, and the caller's check on the action name is what fails.
const orvun::AndroidIntentExecutionInfo& DoNotDisturbIntent(const orvun::ExecutionInfo& info) {
  return info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

// Each row gives a planned duration and the whole minutes expected in the settings intent. Seconds
// are cut down to full minutes: 119 seconds gives 1, and 30 seconds gives 0, which means the extra
// is left out. A count above the int32 range is held at its maximum, so 3000000000 becomes
// 2147483647.
TEST(DoNotDisturbActionTest, DurationTable) {
  const struct {
    const char* name;
    const char* planning;  // null: no interpretation
    int expected_minutes;  // 0: no minutes extra
  } kCases[] = {
      {"90 minutes", "intent: DO_NOT_DISTURB anchor { time { duration { quantity { number: 90 "
                     "unit: MINUTE } } } }",
       90},
      {"two hours", "intent: DO_NOT_DISTURB anchor { time { duration { quantity { number: 2 "
                    "unit: HOUR } } } }",
       120},
      {"30 seconds", "intent: DO_NOT_DISTURB anchor { time { duration { quantity { number: 30 "
                     "unit: SECOND } } } }",
       0},
      {"119 seconds, toward zero", "intent: DO_NOT_DISTURB anchor { time { duration { quantity "
                                   "{ number: 119 unit: SECOND } } } }",
       1},
      {"more minutes than the extra holds",
       "intent: DO_NOT_DISTURB anchor { time { duration { quantity { number: 3000000000 "
       "unit: MINUTE } } } }",
       2147483647},
      {"no anchor", "intent: DO_NOT_DISTURB", 0},
      {"anchor without a time", "intent: DO_NOT_DISTURB anchor { is_next: true }", 0},
      {"no interpretation", nullptr, 0},
  };
  // All rows share this request. The SUPPORTED status matters: the next test shows that DISABLED
  // or UNSUPPORTED_DEVICE makes the build return null.
  const Request request(
      "is_speech_request: true android_native_action_status { do_not_disturb_offline_status: "
      "SUPPORTED }");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The row without a parse still creates an empty Interpretation here, but the action is passed
    // nullptr in its place, so absence is tested and not emptiness.
    const Interpretation interpretation =
        c.planning == nullptr ? Interpretation() : DoNotDisturbInterpretation(c.planning);
    DoNotDisturbAction action(&request.params, c.planning == nullptr ? nullptr : &interpretation,
                              nullptr);
    std::string debug;
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
    // The lines below dereference the result, so this must be a fatal check. It leaves the whole
    // test, and later rows do not run after a failure.
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(action.execute());
    EXPECT_EQ(built->metadata().action_type(), orvun::DO_NOT_DISTURB);
    EXPECT_EQ(built->metadata().parsed_action_type(), orvun::DO_NOT_DISTURB);
    // The interaction as this action sets it, before the builder's extensions adjust the
    // delay and background speech for a spoken request.
    std::unique_ptr<orvun::ActionV2> own = action.GetActionV2Impl(&debug);
    ASSERT_NE(own, nullptr);
    const orvun::InteractionInfo& interaction = own->interaction_info();
    EXPECT_TRUE(interaction.execute());
    // Presence is checked apart from the value, because an unset field reads as its default and
    // could not be told from a delay deliberately set to zero.
    EXPECT_TRUE(interaction.has_suggested_delay_ms());
    EXPECT_EQ(interaction.suggested_delay_ms(), 0);
    EXPECT_TRUE(interaction.client_should_decide_interaction());
    EXPECT_TRUE(interaction.tts_is_eligible_for_background());
    const orvun::ModularAction& modular =
        built->GetExtension(orvun::ModularAction::modular_action);
    EXPECT_EQ(modular.ve_ui_type(), -1);
    ASSERT_EQ(modular.prompts().perform_set_size(), 1);
    EXPECT_EQ(modular.prompts().perform_set(0).vocalized_prompt().string_value(),
              "Turning on Do Not Disturb mode...");
    ASSERT_EQ(modular.user_intent_size(), 1);
    const orvun::UserIntent& intent = modular.user_intent(0);
    EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::NONE);
    EXPECT_EQ(intent.title().string_value(), "Do not disturb mode");
    ASSERT_EQ(intent.execute_info_size(), 1);
    const orvun::AndroidIntentExecutionInfo& settings = DoNotDisturbIntent(intent.execute_info(0));
    EXPECT_EQ(settings.action(), "android.settings.VOICE_CONTROL_DO_NOT_DISTURB_MODE");
    EXPECT_TRUE(settings.should_start_voice_activity());
    // IsVoiceQuery, the enabled extra, then the minutes; the builder's extensions may add
    // their own after these.
    ASSERT_GE(settings.extra_size(), c.expected_minutes > 0 ? 3 : 2);
    EXPECT_EQ(settings.extra(0).key(), "IsVoiceQuery");
    EXPECT_TRUE(settings.extra(0).value().bool_value());
    EXPECT_EQ(settings.extra(1).key(), "android.settings.extra.do_not_disturb_mode_enabled");
    EXPECT_EQ(settings.extra(1).type(), orvun::AndroidBundleKeyValue::BOOLEAN);
    // Only the voice-query extras carry a real boolean; this one the text "true".
    EXPECT_EQ(settings.extra(1).value().string_value(), "true");
    EXPECT_FALSE(settings.extra(1).value().has_bool_value());
    // Scans every extra, not just index 2, so a minutes extra in any position is noticed. For the
    // 30 seconds row, an extra holding 0 would pass the value check in the loop, and only the
    // has_minutes comparison after it would fail.
    bool has_minutes = false;
    for (const auto& extra : settings.extra()) {
      if (extra.key() != "android.settings.extra.do_not_disturb_mode_minutes") continue;
      has_minutes = true;
      EXPECT_EQ(extra.type(), orvun::AndroidBundleKeyValue::INTEGER);
      EXPECT_EQ(extra.value().int_value(), c.expected_minutes);
    }
    EXPECT_EQ(has_minutes, c.expected_minutes > 0);
    if (c.expected_minutes > 0) {
      EXPECT_EQ(settings.extra(2).key(), "android.settings.extra.do_not_disturb_mode_minutes");
    }
    // The canceled state offers a way into the general settings screen along with a prompt, which
    // is checked by message id and not by its wording.
    const orvun::ExecutionState& canceled = intent.canceled();
    ASSERT_EQ(canceled.primary_execution_info_size(), 1);
    EXPECT_EQ(canceled.primary_execution_info(0).label().string_value(), "Open settings");
    EXPECT_EQ(canceled.primary_execution_info(0).ve_ui_type(), 7193);
    EXPECT_EQ(DoNotDisturbIntent(canceled.primary_execution_info(0)).action(), "android.settings.SETTINGS");
    ASSERT_EQ(canceled.prompt_size(), 1);
    EXPECT_EQ(canceled.prompt(0).display_prompt().string_value_l10n().id(),
              orvun::LocalizableMessage::GENERIC_CANCELED_SARNITH);
  }
}

// A refused build overwrites the caller's debug string. The text put in beforehand must be gone
// afterwards, so exact equality is checked; an appended message would fail.
TEST(DoNotDisturbActionTest, UnsupportedReplacesTheDebugText) {
  const Interpretation interpretation = DoNotDisturbInterpretation("intent: DO_NOT_DISTURB");
  for (const char* status : {"do_not_disturb_offline_status: DISABLED",
                             "do_not_disturb_offline_status: UNSUPPORTED_DEVICE", ""}) {
    SCOPED_TRACE(status);
    const Request request(std::string("android_native_action_status { ") + status + " }");
    DoNotDisturbAction action(&request.params, &interpretation, nullptr);
    std::string debug = "earlier lines\n";
    EXPECT_EQ(action.GetActionV2Impl(&debug), nullptr);
    EXPECT_EQ(debug, "DoNotDisturbAction is not supported in offline actions.");
    // Asked after the refused build. The same call returns true after a successful build in the
    // duration test.
    EXPECT_FALSE(action.execute());
  }
  // Null params must also lead to a null result and not a crash.
  DoNotDisturbAction without_params(nullptr, &interpretation, nullptr);
  std::string debug;
  EXPECT_EQ(without_params.GetActionV2Impl(&debug), nullptr);
}

// Both halves of the parse have to match. ALARM with SNOOZE fails on the modality, and TIMER with
// DISABLE fails on the intent.
TEST(CancelAlarmActionTest, OnlyAlarmDisableBuilds) {
  const struct {
    const char* planning;
    bool builds;
  } kCases[] = {
      {"intent: ALARM modality: DISABLE", true},
      {"intent: ALARM modality: SNOOZE", false},
      {"intent: ALARM modality: DELETE", false},
      {"intent: ALARM modality: STOP", false},
      {"intent: TIMER modality: DISABLE", false},
  };
  // Default params are enough here: the DISABLE row builds with no action input set, whereas
  // do-not-disturb needs a supported status.
  const orvun::ActionConverterParams params;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.planning);
    const Interpretation interpretation = DoNotDisturbInterpretation(c.planning);
    CancelAlarmAction action(&params, &interpretation, nullptr);
    // The type is expected for refused rows as well, so it does not depend on the parse.
    EXPECT_EQ(action.action_type(), orvun::DISABLE_ALARM);
    std::string debug;
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
    EXPECT_EQ(built != nullptr, c.builds);
    // Refused rows stop here, as they have no result to inspect.
    if (!c.builds) continue;
    EXPECT_EQ(built->metadata().action_type(), orvun::DISABLE_ALARM);
    const orvun::ModularAction& modular =
        built->GetExtension(orvun::ModularAction::modular_action);
    EXPECT_EQ(modular.ve_ui_type(), 17479);
    const orvun::AndroidIntentExecutionInfo& dismiss =
        DoNotDisturbIntent(modular.user_intent(0).execute_info(0));
    EXPECT_EQ(dismiss.action(), "android.intent.action.DISMISS_ALARM");
    // The flag must be written explicitly as false; leaving it unset would satisfy the next check
    // but not this one.
    EXPECT_TRUE(dismiss.has_expect_external_app_ui());
    EXPECT_FALSE(dismiss.expect_external_app_ui());
  }
  // With no parse there is no alarm intent to match, so nothing is built.
  CancelAlarmAction without_parse(&params, nullptr, nullptr);
  std::string debug;
  EXPECT_EQ(without_parse.GetActionV2(&debug), nullptr);
}

}  // namespace
}  // namespace actions
}  // namespace quality

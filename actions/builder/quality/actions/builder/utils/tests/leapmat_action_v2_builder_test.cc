/*
 * Checks the complete action that LeapmatActionV2Builder assembles from its public settings. Each
 * test fills in a builder, calls Build and inspects the returned message, mostly through the
 * modular action stored in it as an extension. The first test pins what an action type alone
 * produces, and the others change settings and look for their effect. Build leaves the builder
 * usable, so some tests change one setting and build again. The last test also reads the shared
 * log records, which it clears first.
 */
#include "actions/builder/quality/actions/builder/utils/leapmat_action_v2_builder.h"

#include <memory>
#include <string>

#include <android/log_testing.h>

#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/stub_action.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Message = orvun::LocalizableMessage;

// Returns a reference into the action, so the action must outlive it. Calling it on a temporary
// from Build works only within the same full expression. If the extension is absent, protobuf
// returns the default instance.
const orvun::ModularAction& Modular(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::ModularAction::modular_action);
}

// Without any settings there is still one user intent, though it has nothing to execute. Its
// sticky app key is the name of the action type.
TEST(LeapmatActionV2BuilderTest, OnlyTheActionType) {
  const LeapmatActionV2Builder builder(orvun::SET_ALARM);
  const std::unique_ptr<orvun::ActionV2> action = builder.Build();
  ASSERT_NE(action, nullptr);
  const orvun::ModularAction& modular = Modular(*action);
  ASSERT_EQ(modular.user_intent_size(), 1);
  EXPECT_EQ(modular.user_intent(0).execute_info_size(), 0);
  EXPECT_EQ(modular.user_intent(0).android_preferred_app_info().sticky_app_key(), "SET_ALARM");
  EXPECT_EQ(modular.argument_size(), 0);
  // The provider argument is numbered after the ordinary arguments: 0 arguments give id 1.
  EXPECT_EQ(modular.provider_argument().id(), 1);
  EXPECT_FALSE(modular.has_ve_ui_type());
  EXPECT_TRUE(action->execute());
  EXPECT_EQ(action->suggested_delay_ms(), 0);
  // Zero is also what an unset field returns, so presence is checked separately to show that the
  // delay was written explicitly.
  EXPECT_TRUE(action->has_suggested_delay_ms());
  EXPECT_TRUE(action->interaction_info().execute());
  EXPECT_EQ(action->interaction_info().suggested_delay_ms(), 0);
  EXPECT_TRUE(action->interaction_info().tts_is_eligible_for_background());
  EXPECT_TRUE(action->interaction_info().client_should_decide_interaction());
  EXPECT_TRUE(action->eligible_for_no_matching_apps_ui());
  // Same reason: the flag must be present and false, not merely missing.
  EXPECT_TRUE(action->has_eligible_for_no_results_ui());
  EXPECT_FALSE(action->eligible_for_no_results_ui());
  EXPECT_EQ(action->metadata().action_type(), orvun::SET_ALARM);
  EXPECT_EQ(action->metadata().parsed_action_type(), orvun::SET_ALARM);
  // With no string factory parameters the extension is left out altogether instead of being added
  // empty.
  EXPECT_FALSE(action->HasExtension(orvun::StringFactoryExtension::string_factory_action_input));
}

// One primary and two alternative intents become three execution infos, primary first. The same
// builder is then built again with another label.
TEST(LeapmatActionV2BuilderTest, PrimaryAndAlternativeIntents) {
  LeapmatActionV2Builder builder(orvun::SET_TIMER);
  orvun::AndroidIntentExecutionInfo primary;
  primary.set_action("SET_TIMER");
  builder.primary_intent = primary;
  orvun::AndroidIntentExecutionInfo alternative;
  alternative.set_action("ALTERNATIVE");
  builder.alternative_intents = {alternative, alternative};
  orvun::FormattedValue plain_label;
  // The button label is honoured only if it carries a localized message; this plain string leaves
  // the default open-app label in place.
  plain_label.set_string_value("not localized: ignored");
  builder.button_label = plain_label;
  const auto action = builder.Build();
  const orvun::UserIntent& intent = Modular(*action).user_intent(0);
  ASSERT_EQ(intent.execute_info_size(), 3);
  // The primary intent forms fallback group 1, and both alternatives share group 2 instead of
  // being numbered 2 and 3.
  const int groups[] = {1, 2, 2};
  for (int i = 0; i < 3; ++i) {
    const orvun::ExecutionInfo& info = intent.execute_info(i);
    EXPECT_EQ(info.fallback_group(), groups[i]);
    EXPECT_EQ(info.built_in_icon(), orvun::NONE);
    EXPECT_EQ(info.label().string_value_l10n().id(), Message::OPEN_APP_BUTTON_LABEL);
    EXPECT_EQ(info.label().parameter(0).transformation(), orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
    EXPECT_EQ(info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).action(),
              i == 0 ? "SET_TIMER" : "ALTERNATIVE");
  }
  EXPECT_EQ(intent.edit_info_size(), 0);  // the new UI

  orvun::FormattedValue localized_label;
  localized_label.mutable_string_value_l10n()->set_id(Message::CONTINUE_IN_APP_BUTTON_LABEL);
  builder.button_label = localized_label;
  // A localized label replaces the default on the primary button. The temporary action lives until
  // the end of this expression, long enough for the comparison.
  EXPECT_EQ(Modular(*builder.Build()).user_intent(0).execute_info(0).label().string_value_l10n().id(),
            Message::CONTINUE_IN_APP_BUTTON_LABEL);
  // The alternatives keep the default label even though button_label is set.
  EXPECT_EQ(Modular(*builder.Build()).user_intent(0).execute_info(1).label().string_value_l10n().id(),
            Message::OPEN_APP_BUTTON_LABEL);
}

// With immediate execution off, the display prompt is kept but the vocalized one is dropped, and
// both eligibility flags are the opposite of their defaults.
TEST(LeapmatActionV2BuilderTest, NotExecutedAtOnce) {
  LeapmatActionV2Builder builder(orvun::SET_ALARM);
  builder.execute_immediately = false;
  builder.perform_display_prompt.set_string_value("shown");
  builder.perform_vocalized_prompt.set_string_value("spoken");
  builder.eligible_for_no_matching_apps_ui = false;
  builder.eligible_for_no_results_ui = true;
  const auto action = builder.Build();
  const auto& perform = Modular(*action).prompts().perform_set();
  ASSERT_EQ(perform.size(), 1);
  EXPECT_EQ(perform[0].display_prompt().string_value(), "shown");
  EXPECT_FALSE(perform[0].has_vocalized_prompt());
  // Neither field is written at all, which differs from execute being present and false.
  EXPECT_FALSE(action->has_execute());
  EXPECT_FALSE(action->has_interaction_info());
  EXPECT_FALSE(action->eligible_for_no_matching_apps_ui());
  EXPECT_TRUE(action->eligible_for_no_results_ui());
}

// Sets most of the optional fields at once and checks where each one ends up, since several land
// in a nested message under another name.
TEST(LeapmatActionV2BuilderTest, SettingsReachTheAction) {
  LeapmatActionV2Builder builder(orvun::SELF_NOTE);
  builder.title.set_string_value("Note");
  builder.service_selection_title.mutable_string_value_l10n()->set_id(Message::APP_SELECTION_SARNITH);
  // Given out of key order on purpose of lookup by key: the checks below do not depend on the
  // order of the pairs.
  builder.string_factory_parameters = {{"b", "2"}, {"a", "1"}};
  builder.has_done_icon = true;
  builder.done_icon = orvun::PREFERRED_APP;
  builder.ve_ui_type = 33;
  orvun::Argument argument;
  argument.set_id(1);
  builder.arguments = {argument};
  orvun::ProviderArgument providers;
  providers.add_provider()->set_name("Keep");
  builder.providers = providers;
  orvun::FormattedValue no_app;
  no_app.mutable_string_value_l10n()->set_id(Message::MEDIA_OPEN_APP_NO_APP_AVAILABLE_SARNITH);
  builder.no_app_available_prompt = no_app;
  orvun::Suggestion suggestion;
  suggestion.set_executed_text("again");
  builder.suggestions = {suggestion};
  orvun::FormattedValue secondary;
  secondary.set_string_value("saved");
  builder.done_secondary_text = secondary;
  const auto action = builder.Build();
  const orvun::ModularAction& modular = Modular(*action);
  const orvun::UserIntent& intent = modular.user_intent(0);
  EXPECT_EQ(intent.title().string_value(), "Note");
  // Only the message id of the service selection title is checked, and it arrives in the
  // deprecated localized field.
  EXPECT_EQ(intent.deprecated_service_selection_title_l10n().id(), Message::APP_SELECTION_SARNITH);
  EXPECT_EQ(intent.done().built_in_icon(), orvun::PREFERRED_APP);
  // Suggestions hang on a prompt of the done state, so setting one makes that prompt exist even
  // without prompt text.
  EXPECT_EQ(intent.done().prompt(0).suggestions_size(), 1);
  EXPECT_EQ(intent.done().secondary_display_text(0).string_value(), "saved");
  EXPECT_EQ(modular.ve_ui_type(), 33);
  EXPECT_EQ(modular.argument_size(), 1);
  // One ordinary argument takes id 1, so the provider argument moves to 2.
  EXPECT_EQ(modular.provider_argument().id(), 2);
  EXPECT_EQ(modular.provider_argument().GetExtension(orvun::ProviderArgument::provider_argument).provider(0).name(),
            "Keep");
  EXPECT_EQ(modular.prompts().no_app_available_set().display_prompt().string_value_l10n().id(),
            Message::MEDIA_OPEN_APP_NO_APP_AVAILABLE_SARNITH);
  const auto& parameters = action->GetExtension(orvun::StringFactoryExtension::string_factory_action_input).parameters();
  // The protobuf map's at() aborts on a missing key, so a lost parameter would end the test run
  // here instead of reporting a mismatch.
  EXPECT_EQ(parameters.at("a").string_value(), "1");
  EXPECT_EQ(parameters.at("b").string_value(), "2");
}

// The payload's own message type decides which extension of the action receives it, so the caller
// passes only the message.
TEST(LeapmatActionV2BuilderTest, ExtensionPayloads) {
  LeapmatActionV2Builder builder(orvun::SET_ALARM);
  auto stub = std::make_unique<orvun::StubAction>();
  stub->set_title("payload");
  builder.extension_payload = std::move(stub);
  EXPECT_EQ(builder.Build()->GetExtension(orvun::StubAction::stub_action).title(), "payload");

  // A type that declares no extension: logged with ID -1 and left out.
  platform_testing::ClearLogRecords();
  // Assigning a new payload destroys the StubAction held before, so the next action must not carry
  // it.
  builder.extension_payload = std::make_unique<orvun::FormattedValue>();
  const auto action = builder.Build();
  EXPECT_FALSE(action->HasExtension(orvun::StubAction::stub_action));
  int lines = 0;
  // The message names the type that has no extension. The site limits its own logging, so another
  // test that reached it earlier in this process would use up the first call and leave zero lines
  // here.
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    if (record.text.find("Unable to find extension for orvun.FormattedValue with ID -1") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 1);  // the first call of the site (then every 4000th)
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

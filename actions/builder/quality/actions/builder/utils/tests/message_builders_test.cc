/*
 * Checks the small builders that make arguments, execution infos, user intents and modular
 * actions. A test sets public fields or calls setters, builds, and looks at which proto fields are
 * present as well as at their values, because many settings are left out when empty or zero.
 * Builders are reused across several Build calls, so a later build shows the effect of one more
 * setting on top of the earlier ones. The pieces nest: built arguments and user intents are pushed
 * into the modular action builder, which numbers its provider argument after them. One test
 * replaces the shared log clock and must put it back.
 */
#include "actions/builder/quality/actions/builder/utils/message_builders.h"

#include <atomic>
#include <chrono>
#include <string>

#include <android/log_testing.h>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Message = orvun::LocalizableMessage;

// Looks only at records tagged "native" and counts each matching record once, however often the
// text occurs in it.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

// An untouched builder still yields a usable argument: id 1 and a single entity that shows the
// preferred app icon and has no title.
TEST(ArgumentBuilderTest, Defaults) {
  const std::unique_ptr<orvun::Argument> argument = ArgumentBuilder().Build();
  EXPECT_EQ(argument->id(), 1);
  EXPECT_FALSE(argument->has_ve_ui_type());
  const auto& entities = argument->GetExtension(orvun::EntityArgument::entity_argument);
  EXPECT_EQ(entities.render_info().style(), orvun::LARGE_PORTRAIT_IMAGE);
  ASSERT_EQ(entities.value_size(), 1);
  EXPECT_EQ(entities.value(0).built_in_icon(), orvun::PREFERRED_APP);
  EXPECT_FALSE(entities.value(0).has_title());
}

// Builds the same settings first for the old and then for the new UI, so the flag alone explains
// why both titles disappear.
TEST(ArgumentBuilderTest, TitlesOnlyForTheOldUi) {
  ArgumentBuilder builder;
  builder.entity_title = "Notes";
  builder.entity_title_message_id = Message::GENERIC_APP_NAME;
  builder.entity_image_url = "https://icons.example/notes.png";
  builder.ve_ui_type = 5;
  // Plain auto copies the entity. Build's result is destroyed at the end of this statement, and a
  // reference into it would dangle.
  const auto old_ui = builder.Build()->GetExtension(orvun::EntityArgument::entity_argument).value(0);
  EXPECT_EQ(old_ui.title(), "Notes");
  EXPECT_EQ(old_ui.title_l10n().id(), Message::GENERIC_APP_NAME);
  EXPECT_EQ(old_ui.image_url(), "https://icons.example/notes.png");
  builder.new_ui_supported = true;
  const std::unique_ptr<orvun::Argument> argument = builder.Build();
  EXPECT_EQ(argument->ve_ui_type(), 5);
  const auto new_ui = argument->GetExtension(orvun::EntityArgument::entity_argument).value(0);
  EXPECT_FALSE(new_ui.has_title());
  EXPECT_FALSE(new_ui.has_title_l10n());
  // With an image URL in the new UI no built-in icon is added by itself; the flag set next asks
  // for it explicitly.
  EXPECT_FALSE(new_ui.has_built_in_icon());
  builder.use_preferred_app_icon = true;
  EXPECT_EQ(builder.Build()->GetExtension(orvun::EntityArgument::entity_argument).value(0).built_in_icon(),
            orvun::PREFERRED_APP);
}

// Returns the same instant on each call, because the static is computed once, on first use. That
// instant lies 24 hours ahead of the steady clock (3600 s * 10^9 * 24 = 8.64 * 10^13 ns), so a
// warning given earlier in the run on real time is more than a minute old.
int64_t FrozenClock() {
  static const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count() +
      int64_t{3600} * 1000 * 1000 * 1000 * 24;
  return now;
}

TEST(ArgumentBuilderTest, AMissingIdIsWarnedOncePerMinute) {
  base_logging::SetLogClockForTesting(&FrozenClock);
  platform_testing::ClearLogRecords();
  ArgumentBuilder builder;
  // Zero stands for "not specified": the id field stays unset and a warning is logged.
  builder.argument_id = 0;
  EXPECT_FALSE(builder.Build()->has_id());
  // The second build happens at the same frozen instant, within the minute, so it must not add a
  // second line.
  EXPECT_FALSE(builder.Build()->has_id());
  // Puts the normal clock back before the check; the records already collected are not affected.
  base_logging::SetLogClockForTesting(nullptr);
  EXPECT_EQ(LinesContaining("ArgumentBuilder: argument id is not specified."), 1);
}

// A label alone gives fallback group 1 and icon NONE. No intent extension is created, so its
// presence tells whether any intent was supplied.
TEST(ExecutionInfoBuilderTest, OnlyALabel) {
  ExecutionInfoBuilder builder;
  orvun::FormattedValue label;
  label.set_string_value("Open");
  builder.set_label(label);
  const auto info = builder.Build();
  EXPECT_EQ(info->label().string_value(), "Open");
  EXPECT_EQ(info->fallback_group(), 1);
  EXPECT_EQ(info->built_in_icon(), orvun::NONE);
  EXPECT_FALSE(info->HasExtension(orvun::AndroidIntentExecutionInfo::android_intent_info));
  EXPECT_FALSE(info->has_id());
  EXPECT_FALSE(info->has_ve_ui_type());
}

// An intent can be described field by field or handed over whole. The test does both on one
// builder to show that the whole intent wins and nothing is merged.
TEST(ExecutionInfoBuilderTest, IntentFieldsOrACompleteIntent) {
  ExecutionInfoBuilder builder;
  builder.set_action("android.intent.action.VIEW");
  builder.data = "content://notes/1";
  builder.package = "com.example.notes";
  builder.component_name = "com.example.notes/.Main";
  // The empty category is skipped, so two entries yield one category below.
  builder.categories = {"", "android.intent.category.DEFAULT"};
  // An extra, by contrast, is kept even when it is entirely empty.
  builder.extras.emplace_back();
  builder.id = 4;
  // Zero leaves the fallback group out of the message, although the untouched default is 1.
  builder.fallback_group = 0;
  builder.ve_ui_type = 9;
  auto info = builder.Build();
  EXPECT_EQ(info->id(), 4);
  EXPECT_FALSE(info->has_fallback_group());
  EXPECT_EQ(info->ve_ui_type(), 9);
  const auto& intent = info->GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  EXPECT_EQ(intent.action(), "android.intent.action.VIEW");
  EXPECT_EQ(intent.data().string_value(), "content://notes/1");
  EXPECT_EQ(intent.pkg().string_value(), "com.example.notes");
  EXPECT_EQ(intent.component_name().string_value(), "com.example.notes/.Main");
  ASSERT_EQ(intent.category_size(), 1);
  EXPECT_EQ(intent.extra_size(), 1);

  orvun::AndroidIntentExecutionInfo complete;
  complete.set_action("complete");
  builder.set_intent(std::move(complete));
  // Frees the previous execution info, so the reference taken above as intent must not be used
  // from here on.
  info = builder.Build();
  const auto& replaced = info->GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  EXPECT_EQ(replaced.action(), "complete");
  // The package and categories are still set in the builder, yet the complete intent hides them.
  EXPECT_FALSE(replaced.has_pkg());
  EXPECT_EQ(replaced.category_size(), 0);
}

// The added infos are repeated in the execute and edit lists and as primary infos of all four end
// states, so a button stays available whatever the outcome.
TEST(UserIntentBuilderTest, ExecutionInfosGoToEveryState) {
  UserIntentBuilder builder;
  orvun::ExecutionInfo info;
  info.set_id(1);
  builder.AddExecutionInfo(info);
  // The same object is changed and added again, which works because the builder keeps its own
  // copy; two entries are expected, not one.
  info.set_id(2);
  builder.AddExecutionInfo(info);
  builder.sticky_app_key = "SET_ALARM";
  auto intent = builder.Build();
  EXPECT_EQ(intent->execute_info_size(), 2);
  EXPECT_EQ(intent->edit_info_size(), 2);
  // The pointers refer into the current intent and are used only before it is replaced further
  // down.
  for (const orvun::ExecutionState* state :
       {&intent->done(), &intent->uncertain_result(), &intent->canceled(), &intent->error()}) {
    ASSERT_EQ(state->primary_execution_info_size(), 2);
    EXPECT_EQ(state->primary_execution_info(1).id(), 2);
  }
  EXPECT_FALSE(intent->has_android_preferred_app_info());  // the key needs the new UI
  builder.new_ui_supported = true;
  intent = builder.Build();
  // The new UI drops the edit infos and, in exchange, lets the sticky key through.
  EXPECT_EQ(intent->edit_info_size(), 0);
  EXPECT_EQ(intent->android_preferred_app_info().sticky_app_key(), "SET_ALARM");
  // Set replaces the two infos collected so far, whereas Add would have made three.
  builder.SetExecutionInfo(info);
  EXPECT_EQ(builder.Build()->execute_info_size(), 1);
}

// The canceled state has a prompt by default, while the done state has neither prompt nor icon.
TEST(UserIntentBuilderTest, Defaults) {
  const auto intent = UserIntentBuilder().Build();
  EXPECT_EQ(intent->app_category_name_l10n().id(), Message::GENERIC_APP_NAME);
  ASSERT_EQ(intent->canceled().prompt_size(), 1);
  EXPECT_EQ(intent->canceled().prompt(0).display_prompt().string_value_l10n().id(), Message::GENERIC_CANCELED_SARNITH);
  EXPECT_EQ(intent->required_confirmation(), orvun::UserIntent::NONE);
  EXPECT_TRUE(intent->has_title());
  // The title is present but empty: it serializes to zero bytes, while has_title is true. The
  // service selection title is simply absent.
  EXPECT_EQ(intent->title().ByteSizeLong(), 0u);
  EXPECT_FALSE(intent->has_deprecated_title_l10n());
  EXPECT_FALSE(intent->has_service_selection_title());
  EXPECT_FALSE(intent->done().has_built_in_icon());
  EXPECT_EQ(intent->done().prompt_size(), 0);
}

// Formatted titles and message ids go to separate fields, so setting both loses neither.
TEST(UserIntentBuilderTest, TitlesSuggestionsAndSecondaryText) {
  UserIntentBuilder builder;
  builder.title.set_string_value("Alarm");
  builder.title_message_id = Message::GENERIC_APP_NAME;
  orvun::FormattedValue service;
  service.set_string_value("Choose");
  builder.set_service_selection_title(service);
  builder.service_selection_title_message_id = Message::APP_SELECTION_SARNITH;
  orvun::Suggestion suggestion;
  suggestion.set_executed_text("again");
  builder.AddSuggestion(suggestion);
  builder.AddSuggestion(suggestion);
  orvun::FormattedValue secondary;
  secondary.set_string_value("7:00");
  builder.set_done_secondary_text(secondary);
  const auto intent = builder.Build();
  EXPECT_EQ(intent->title().string_value(), "Alarm");
  EXPECT_EQ(intent->deprecated_title_l10n().id(), Message::GENERIC_APP_NAME);
  EXPECT_EQ(intent->service_selection_title().string_value(), "Choose");
  EXPECT_EQ(intent->deprecated_service_selection_title_l10n().id(), Message::APP_SELECTION_SARNITH);
  // Both suggestions share a single prompt of the done state; a prompt per suggestion would give
  // two here.
  ASSERT_EQ(intent->done().prompt_size(), 1);
  EXPECT_EQ(intent->done().prompt(0).suggestions_size(), 2);
  ASSERT_EQ(intent->done().secondary_display_text_size(), 1);
  EXPECT_EQ(intent->done().secondary_display_text(0).string_value(), "7:00");
}

// The flag alone adds the provider argument together with the prompts for choosing an app and for
// having none.
TEST(ModularActionBuilderTest, TheProviderArgumentFollowsTheArguments) {
  ModularActionBuilder builder;
  // The built argument is destroyed at the end of this statement, so the action builder has to
  // keep its own copy.
  builder.PushArgument(*ArgumentBuilder().Build());
  builder.add_provider_argument = true;
  const auto action = builder.Build();
  EXPECT_EQ(action->argument_size(), 1);
  // The id is the number of arguments plus one: 1 + 1 = 2.
  EXPECT_EQ(action->provider_argument().id(), 2);
  EXPECT_EQ(action->provider_argument().purpose(), 14);
  EXPECT_EQ(action->provider_argument().ve_ui_type(), 13239);
  ASSERT_EQ(action->prompts().prompt_size(), 1);
  const auto& sets = action->prompts().prompt(0).GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt).resource_set();
  // The order is fixed: index 0 is for no available app and has only display text, index 1 is for
  // choosing an app and is also spoken.
  ASSERT_EQ(sets.size(), 2);
  EXPECT_EQ(sets[0].display_prompt().string_value_l10n().id(), Message::GENERIC_NO_APP_AVAILABLE_SARNITH);
  EXPECT_FALSE(sets[0].has_vocalized_prompt());
  EXPECT_EQ(sets[1].display_prompt().string_value_l10n().id(), Message::APP_SELECTION_SARNITH);
  EXPECT_EQ(sets[1].vocalized_prompt().string_value_l10n().id(), Message::APP_SELECTION_TTS);
  // The no-app message appears twice, in the undefined-argument prompt above and in this separate
  // set.
  EXPECT_EQ(action->prompts().no_app_available_set().display_prompt().string_value_l10n().id(),
            Message::GENERIC_NO_APP_AVAILABLE_SARNITH);
}

// Display and vocalized prompts are set independently, and whichever comes first creates the
// perform set that the other joins. With neither, prompts is not created at all.
TEST(ModularActionBuilderTest, PromptsShareTheFirstPerformSet) {
  ModularActionBuilder builder;
  EXPECT_FALSE(builder.Build()->has_prompts());
  orvun::FormattedValue display;
  display.set_string_value("Setting");
  orvun::FormattedValue spoken;
  spoken.set_string_value("Setting it");
  builder.set_perform_vocalized_prompt(spoken);
  EXPECT_EQ(builder.Build()->prompts().perform_set_size(), 1);
  builder.set_perform_display_prompt(display);
  builder.ve_ui_type = 12;
  UserIntentBuilder intent;
  builder.PushUserIntent(*intent.Build());
  const auto action = builder.Build();
  EXPECT_EQ(action->ve_ui_type(), 12);
  EXPECT_EQ(action->user_intent_size(), 1);
  // Still one set after the second prompt was added; separate sets would split text and speech.
  ASSERT_EQ(action->prompts().perform_set_size(), 1);
  EXPECT_EQ(action->prompts().perform_set(0).display_prompt().string_value(), "Setting");
  EXPECT_EQ(action->prompts().perform_set(0).vocalized_prompt().string_value(), "Setting it");
  EXPECT_FALSE(action->has_provider_argument());
}

// A replacement without a localized message is ignored, so the default prompt survives a plain
// string.
TEST(ModularActionBuilderTest, TheNoAppPromptIsReplacedOnlyByALocalizedOne) {
  ModularActionBuilder builder;
  orvun::FormattedValue plain;
  plain.set_string_value("no app");
  builder.ReplaceNoAppAvailablePrompt(plain);
  // The default is already in the builder before Build, so it can be read here directly.
  EXPECT_EQ(builder.no_app_available_prompt->string_value_l10n().id(), Message::GENERIC_NO_APP_AVAILABLE_SARNITH);
  orvun::FormattedValue localized;
  localized.mutable_string_value_l10n()->set_id(Message::MEDIA_OPEN_APP_NO_APP_AVAILABLE_SARNITH);
  builder.ReplaceNoAppAvailablePrompt(localized);
  builder.add_provider_argument = true;
  orvun::ProviderArgument providers;
  providers.add_provider()->set_name("Clock");
  builder.set_providers(providers);
  const auto action = builder.Build();
  EXPECT_EQ(action->prompts().no_app_available_set().display_prompt().string_value_l10n().id(),
            Message::MEDIA_OPEN_APP_NO_APP_AVAILABLE_SARNITH);
  EXPECT_EQ(action->provider_argument().GetExtension(orvun::ProviderArgument::provider_argument).provider(0).name(),
            "Clock");
  // No ordinary arguments were pushed, so the provider argument gets 0 + 1 = 1, with the supplied
  // providers in its extension.
  EXPECT_EQ(action->provider_argument().id(), 1);
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

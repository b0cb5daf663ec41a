/*
 * Checks free functions that search, fill and copy parts of modular actions. They work on messages
 * owned by the caller: lookups return pointers into the action, and the others write through a
 * pointer argument or take the message over by move. The tests therefore compare addresses, or
 * serialized bytes before and after a call, to show exactly what was touched. Null arguments are
 * exercised too, including how often a null resource set is logged.
 */
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"

#include <string>
#include <utility>
#include <vector>

#include <android/log_testing.h>

#include "gtest/gtest.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Message = orvun::LocalizableMessage;

// The lookup returns the first argument with the given purpose, and null if there is none, for the
// const and the mutable variant alike.
TEST(ModularActionUtilsTest, ArgumentsByPurpose) {
  orvun::ModularAction action;
  EXPECT_EQ(FindArgumentByPurpose(action, 3), nullptr);
  // Stays valid while more arguments are added, because a repeated message field keeps its
  // elements at fixed addresses when it grows.
  auto* first = action.add_argument();
  first->set_purpose(3);
  first->set_id(7);
  // A second argument with the same purpose, which must lose to the first.
  action.add_argument()->set_purpose(3);
  action.add_argument()->set_id(3);  // an id, not a purpose
  EXPECT_EQ(FindArgumentByPurpose(action, 3), &action.argument(0));
  EXPECT_EQ(FindMutableArgumentByPurpose(&action, 3), first);
  EXPECT_EQ(FindArgumentByPurpose(action, 9), nullptr);
  EXPECT_EQ(FindMutableArgumentByPurpose(&action, 9), nullptr);
}

// Extras are appended in call order. The string variant fills in the STRING type itself, while the
// general one takes type and value from the caller.
TEST(ModularActionUtilsTest, IntentExtras) {
  orvun::AndroidIntentExecutionInfo intent;
  orvun::FormattedValue value;
  value.set_bool_value(true);
  AddParameter("flag", orvun::AndroidBundleKeyValue::BOOLEAN, value, &intent);
  AddStringParameter("name", "Ana", &intent);
  ASSERT_EQ(intent.extra_size(), 2);
  EXPECT_EQ(intent.extra(0).key(), "flag");
  EXPECT_EQ(intent.extra(0).type(), orvun::AndroidBundleKeyValue::BOOLEAN);
  EXPECT_TRUE(intent.extra(0).value().bool_value());
  EXPECT_EQ(intent.extra(1).type(), orvun::AndroidBundleKeyValue::STRING);
  EXPECT_EQ(intent.extra(1).value().string_value(), "Ana");
}

TEST(ModularActionUtilsTest, FillResourceSetLogsANullSetEveryTwentiethTime) {
  orvun::ResourceSet set;
  // The vocalized id comes first and the display id second; both are plain message ids, so
  // swapping them would still compile.
  FillResourceSet(Message::APP_SELECTION_TTS, Message::APP_SELECTION_SARNITH, &set);
  EXPECT_EQ(set.vocalized_prompt().string_value_l10n().id(), Message::APP_SELECTION_TTS);
  EXPECT_EQ(set.display_prompt().string_value_l10n().id(), Message::APP_SELECTION_SARNITH);
  // Slot n holds the total after call n. Slot 0 stays 0, so the difference for call 1 is defined
  // too.
  int lines_after[42] = {};
  platform_testing::ClearLogRecords();
  for (int call = 1; call <= 41; ++call) {
    FillResourceSet(1, 2, nullptr);
    int lines = 0;
    for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
      if (record.text.find(" Resource set is null\n") != std::string::npos) ++lines;
    }
    lines_after[call] = lines;
  }
  for (int call = 1; call <= 41; ++call) {
    // The first call logs and then each twentieth after it: 1, 1 + 20 = 21, 21 + 20 = 41. An
    // earlier null call elsewhere in the process would shift this pattern.
    const bool logs = call == 1 || call == 21 || call == 41;
    EXPECT_EQ(lines_after[call] - lines_after[call - 1], logs ? 1 : 0) << call;
  }
}

// Prompts and secondary texts are treated differently: only the first prompt is copied, but the
// whole list of secondary texts is replaced.
TEST(ModularActionUtilsTest, CopyPromptAndSecondaryText) {
  orvun::ExecutionState source;
  orvun::ExecutionState destination;
  destination.add_secondary_display_text()->set_string_value("kept");
  // An empty source is no request to clear, so the destination keeps its text.
  CopyPromptAndSecondaryText(source, &destination);
  EXPECT_EQ(destination.prompt_size(), 0);
  EXPECT_EQ(destination.secondary_display_text_size(), 1);

  source.add_prompt()->mutable_display_prompt()->set_string_value("first");
  source.add_prompt()->mutable_display_prompt()->set_string_value("second");
  source.add_secondary_display_text()->set_string_value("a");
  source.add_secondary_display_text()->set_string_value("b");
  CopyPromptAndSecondaryText(source, &destination);
  ASSERT_EQ(destination.prompt_size(), 1);
  EXPECT_EQ(destination.prompt(0).display_prompt().string_value(), "first");
  // Two, not three: the old "kept" entry is gone rather than extended.
  ASSERT_EQ(destination.secondary_display_text_size(), 2);
  EXPECT_EQ(destination.secondary_display_text(0).string_value(), "a");

  // When the destination already has prompts, the first is overwritten in place and the later ones
  // stay.
  orvun::ExecutionState two;
  two.add_prompt();
  two.add_prompt()->mutable_display_prompt()->set_string_value("untouched");
  CopyPromptAndSecondaryText(source, &two);
  EXPECT_EQ(two.prompt(0).display_prompt().string_value(), "first");
  EXPECT_EQ(two.prompt(1).display_prompt().string_value(), "untouched");
}

TEST(ModularActionUtilsTest, OnlyUserIntentHoldsTheWholeIntent) {
  orvun::UserIntent intent;
  intent.add_shown_argument_id(3);
  intent.add_execute_info()->set_ve_ui_type(7458);
  intent.mutable_done()->add_primary_execution_info()->set_ve_ui_type(7453);
  // Taken before the move, since the intent's content is unspecified afterwards. Comparing bytes
  // covers the nested execution infos as well.
  const std::string expected = intent.SerializeAsString();
  const std::vector<orvun::UserIntent> intents = OnlyUserIntent(std::move(intent));
  ASSERT_EQ(intents.size(), 1u);
  EXPECT_EQ(intents[0].SerializeAsString(), expected);
}

// The refusals come first and share one action, so a single snapshot can show that none of them
// changed it. Only then are the accepted calls made.
TEST(ModularActionUtilsTest, MaybeSkipConfirmation) {
  volumbrex::AndroidNativeActionStatus status;  // background TTS defaults to DISABLED
  orvun::ActionV2 action;
  auto* modular = action.MutableExtension(orvun::ModularAction::modular_action);
  // One explicit and one implicit confirmation, to show later that both kinds are cleared and not
  // just the first intent.
  modular->add_user_intent()->set_required_confirmation(orvun::UserIntent::EXPLICIT);
  modular->add_user_intent()->set_required_confirmation(orvun::UserIntent::IMPLICIT);
  const std::string before = action.SerializeAsString();
  // A null action is refused with false. The next call is refused because of the status, before
  // background speech is marked as supported.
  EXPECT_FALSE(MaybeSkipConfirmation(nullptr, status, false, false));
  EXPECT_FALSE(MaybeSkipConfirmation(&action, status, false, false));
  status.set_background_tts_status(volumbrex::AndroidNativeActionStatus::SUPPORTED);
  EXPECT_FALSE(MaybeSkipConfirmation(&action, status, true, false));  // a follow-on
  EXPECT_EQ(action.SerializeAsString(), before);
  orvun::ActionV2 without_intents;
  without_intents.MutableExtension(orvun::ModularAction::modular_action);
  // Even with a supported status, an action without user intents has no confirmation to skip, so
  // the answer is false.
  EXPECT_FALSE(MaybeSkipConfirmation(&without_intents, status, false, false));

  EXPECT_TRUE(MaybeSkipConfirmation(&action, status, false, true));
  // Presence is checked because a delay of 0 looks the same as an unset field.
  EXPECT_TRUE(action.has_suggested_delay_ms());
  EXPECT_EQ(action.interaction_info().suggested_delay_ms(), 0);
  // The last argument is inverted here: true makes the speech ineligible for the background, and
  // the call with false below makes it eligible.
  EXPECT_FALSE(action.interaction_info().tts_is_eligible_for_background());
  for (const auto& intent : action.GetExtension(orvun::ModularAction::modular_action).user_intent()) {
    EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::NONE);
  }
  // Confirmations are already NONE, yet the call succeeds again and rewrites the interaction info.
  EXPECT_TRUE(MaybeSkipConfirmation(&action, status, false, false));
  EXPECT_TRUE(action.interaction_info().tts_is_eligible_for_background());
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

/*
 * Checks the actions that show alarms, lists and reminders by building each from a planning parse
 * written as text and reading the resulting ActionV2. Small helpers turn the text into an
 * Interpretation, pull out the modular extensions and search the captured log. The alarm and list
 * tests look at the Android intents, prompts and execution states, and at how client settings and
 * an earlier action change them. The reminder table follows one choice: a parse with nothing to
 * search for gives a canned list, and anything else gives a client query with date, subject or
 * place limits. Parses the reminder action cannot use must give no action at all.
 */
#include "actions/verticals/productivity/show_actions.h"

#include <memory>
#include <string>

#include <android/log_testing.h>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"

namespace quality {
namespace actions {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::planning::Planning;
using Message = ::orvun::LocalizableMessage;

// A parse failure is reported along with the offending text but does not stop the test, so the
// checks that follow may then run on a partly filled message.
Interpretation PlanningInterpretation(const std::string& planning_text) {
  Planning planning;
  EXPECT_TRUE(TextFormat::ParseFromString(planning_text, &planning)) << planning_text;
  Interpretation interpretation;
  *interpretation.MutableExtension(Planning::planning) = planning;
  return interpretation;
}

// When the extension is absent this gives the default message, so sizes read as 0. The reference
// is valid as long as `action` is.
const orvun::ModularAction& Modular(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::ModularAction::modular_action);
}

const orvun::AndroidIntentExecutionInfo& Intent(const orvun::ExecutionInfo& info) {
  return info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

// Looks through all captured records, including those of earlier tests in the process, so a caller
// that wants its own messages must clear the records first.
bool LoggedContaining(const std::string& text) {
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Converter params over an action input with the given native status.
struct StatusParams {
  // The text is wrapped in the native status message, so callers name just the fields they care
  // about.
  explicit StatusParams(const std::string& status_text) {
    EXPECT_TRUE(TextFormat::ParseFromString(
        "android_native_action_status { " + status_text + " }", &input));
    params.set_action_input(&input);
  }
  // `params` is given the address of `input`, so an instance has to stay where it was built: a
  // copy's parameters would still refer to the original's input. `input` comes first so that it
  // outlives `params`.
  volumbrex::ActionInput input;
  orvun::ActionConverterParams params;
};

// ---------------------------------------------------------------------------------------

TEST(ShowAlarmActionTest, BuildsTwoIntentsAndExecutes) {
  // Both client settings go through the same expectations; the sticky app key is the one value
  // that is meant to differ between them.
  for (const bool new_ui : {false, true}) {
    SCOPED_TRACE(new_ui);
    const StatusParams status(new_ui ? "new_vostrom_ui: SUPPORTED" : "new_vostrom_ui: DISABLED");
    const orvun::ActionConverterParams& params = status.params;
    const Interpretation interpretation = PlanningInterpretation("intent: ALARM modality: SHOW");
    ShowAlarmAction action(&params, &interpretation, nullptr);
    std::string debug;
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(action.execute());
    EXPECT_EQ(built->metadata().action_type(), orvun::SHOW_ALARM);
    EXPECT_EQ(built->metadata().parsed_action_type(), orvun::SHOW_ALARM);
    EXPECT_TRUE(built->interaction_info().execute());
    EXPECT_EQ(built->interaction_info().suggested_delay_ms(), 0);
    EXPECT_TRUE(built->interaction_info().tts_is_eligible_for_background());
    const orvun::ModularAction& modular = Modular(*built);
    EXPECT_EQ(modular.ve_ui_type(), 10831);
    ASSERT_EQ(modular.user_intent_size(), 1);
    const orvun::UserIntent& intent = modular.user_intent(0);
    // An unset key also reads as "", so the old UI case passes when no key is written.
    EXPECT_EQ(intent.android_preferred_app_info().sticky_app_key(), new_ui ? "SetAlarm" : "");
    EXPECT_EQ(intent.title().string_value_l10n().id(), Message::SHOW_ALARM_CARD_TITLE);
    EXPECT_EQ(intent.service_selection_title().string_value_l10n().id(),
              Message::SHOW_ALARM_SERVICE_SELECTION_TITLE);
    EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::NONE);
    // Two ways to run the action, in order: the system's show-alarms intent, then a plain launch
    // of an alarm app.
    ASSERT_EQ(intent.execute_info_size(), 2);
    for (const orvun::ExecutionInfo& info : intent.execute_info()) {
      EXPECT_EQ(info.label().string_value_l10n().id(), Message::SHOW_ALARM_CARD_TITLE);
      EXPECT_EQ(info.ve_ui_type(), 10832);
      // The package is not a fixed string but a parameter filled from the user's preferred app,
      // and this holds for both intents.
      ASSERT_EQ(Intent(info).pkg().parameter_size(), 1);
      EXPECT_EQ(Intent(info).pkg().parameter(0).transformation(),
                orvun::FormattedParameter::CONSTANT_PREFERRED_APP_PACKAGE);
    }
    EXPECT_EQ(Intent(intent.execute_info(0)).action(), "android.intent.action.SHOW_ALARMS");
    // The launch intent carries no action of its own. Its separate prober intent names SET_ALARM,
    // so an app can be looked for by its ability to set alarms.
    EXPECT_FALSE(Intent(intent.execute_info(1)).has_action());
    EXPECT_TRUE(Intent(intent.execute_info(1)).is_launch_intent());
    EXPECT_EQ(intent.execute_info(1)
                  .GetExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info)
                  .action(),
              "android.intent.action.SET_ALARM");
    // The finished state offers both intents again and has no prompt. The canceled state offers
    // them too, but adds a message.
    EXPECT_EQ(intent.done().primary_execution_info_size(), 2);
    EXPECT_EQ(intent.done().prompt_size(), 0);
    ASSERT_EQ(intent.canceled().prompt_size(), 1);
    EXPECT_EQ(intent.canceled().prompt(0).display_prompt().string_value_l10n().id(),
              Message::GENERIC_CANCELED_SARNITH);
    EXPECT_EQ(intent.canceled().primary_execution_info_size(), 2);
    // Comparing the serialized bytes covers each field at once: the error and uncertain states
    // must be the same as the finished one, prompts included.
    EXPECT_EQ(intent.error().SerializeAsString(), intent.done().SerializeAsString());
    EXPECT_EQ(intent.uncertain_result().SerializeAsString(), intent.done().SerializeAsString());
    ASSERT_EQ(modular.prompts().perform_set_size(), 1);
    EXPECT_EQ(modular.prompts().perform_set(0).vocalized_prompt().string_value_l10n().id(),
              Message::SHOW_ALARM_PERFORM_TTS);
  }
}

TEST(ShowAlarmActionTest, ProviderArgumentOnlyWhenSupported) {
  for (const bool supported : {false, true}) {
    SCOPED_TRACE(supported);
    const StatusParams status(supported ? "provider_argument_status: SUPPORTED"
                                        : "provider_argument_status: DISABLED");
    const orvun::ActionConverterParams& params = status.params;
    // No interpretation is passed: the provider argument depends on the client's status and not on
    // the parse.
    ShowAlarmAction action(&params, nullptr, nullptr);
    std::string debug;
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
    ASSERT_NE(built, nullptr);
    const orvun::ModularAction& modular = Modular(*built);
    bool has_provider_argument = false;
    for (const orvun::Argument& argument : modular.argument()) {
      if (argument.id() == ShowAlarmAction::kProviderArgumentId && argument.purpose() == 14) {
        has_provider_argument = true;
      }
    }
    // The argument is accepted in either place, in the ordinary argument list or in the dedicated
    // provider field, as long as it appears exactly when supported.
    EXPECT_EQ(has_provider_argument || modular.provider_argument().id() == 1, supported);
    // The provider's prompt comes with the argument: the no-app prompt first.
    EXPECT_EQ(modular.prompts().prompt_size() > 0, supported);
    if (supported) {
      const orvun::ArgumentPrompt& prompt = modular.prompts().prompt(0);
      EXPECT_EQ(prompt.prompted_argument_id(), ShowAlarmAction::kProviderArgumentId);
      const auto& sets =
          prompt.GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
              .resource_set();
      // The order of the sets matters: the one for no available app comes first, and the app
      // selection, which asks for at least two items, comes second.
      ASSERT_GE(sets.size(), 2);
      EXPECT_EQ(sets[0].display_prompt().string_value_l10n().id(),
                Message::ALARM_NO_APP_AVAILABLE_SARNITH);
      EXPECT_EQ(sets[1].display_prompt().string_value_l10n().id(), Message::APP_SELECTION_SARNITH);
      EXPECT_EQ(sets[1].vocalized_prompt().string_value_l10n().id(), Message::APP_SELECTION_TTS);
      EXPECT_EQ(sets[1].minimum_number_of_items(), 2);
    }
  }
}

// ---------------------------------------------------------------------------------------

TEST(ShowListActionTest, ShowParseNamesTheListAndExecutes) {
  orvun::ActionConverterParams params;
  params.display_email = "user@example.com";
  const Interpretation interpretation =
      PlanningInterpretation("intent: LIST modality: SHOW list { name { raw_text: 'shopping' } }");
  ShowListAction action(&params, &interpretation, nullptr);
  std::string debug;
  // Finalizing before the build is what the check on updated() below relies on, along with the
  // list name read from the parse.
  ASSERT_TRUE(action.FinalizeAction(&debug));
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(action.updated());
  EXPECT_EQ(built->metadata().action_type(), orvun::SHOW_LIST);
  EXPECT_TRUE(built->interaction_info().execute());
  EXPECT_TRUE(built->interaction_info().tts_is_eligible_for_background());

  const orvun::ModularAction& modular = Modular(*built);
  EXPECT_EQ(modular.ve_ui_type(), 16440);
  // The list name comes first with id 1, then the items with id 2. Later checks refer to these
  // ids, so changing the order or the numbering affects the intent extras and the item label as
  // well.
  ASSERT_EQ(modular.argument_size(), 2);
  const orvun::Argument& name = modular.argument(0);
  EXPECT_EQ(name.id(), 1);
  EXPECT_EQ(name.purpose(), 3);
  EXPECT_EQ(name.formatted_label().string_value_l10n().id(), Message::CREATE_LIST_TITLE_LABEL);
  EXPECT_EQ(name.GetExtension(orvun::StringArgument::string_argument).value(), "shopping");
  EXPECT_EQ(name.GetExtension(orvun::StringArgument::string_argument).text_type(),
            orvun::StringArgument::MULTI_LINE);
  const orvun::Argument& list = modular.argument(1);
  EXPECT_EQ(list.id(), 2);
  EXPECT_EQ(list.purpose(), 23);
  // The items argument is checked through its template, the pattern for an added item, since the
  // parse names a list but gives no items.
  const orvun::Argument& item =
      list.GetExtension(orvun::ListArgument::list_argument).add_item_template();
  EXPECT_TRUE(item.removable());
  EXPECT_EQ(item.GetExtension(orvun::StringArgument::string_argument).text_type(),
            orvun::StringArgument::MULTI_LINE);
  // The label of an item is computed: its parameter points back at argument 2, the list itself,
  // and puts the item's position into the "%1$s" of the format.
  ASSERT_EQ(item.formatted_label().parameter_size(), 1);
  EXPECT_EQ(item.formatted_label().parameter(0).argument_id(), 2);
  EXPECT_EQ(item.formatted_label().parameter(0).transformation(),
            orvun::FormattedParameter::LIST_ITEM_POSITION);
  ASSERT_EQ(item.formatted_label().parameter(0).list_format().list_item_string_value_size(), 1);
  EXPECT_EQ(item.formatted_label().parameter(0).list_format().list_item_string_value(0),
            "Item %1$s");

  ASSERT_EQ(modular.user_intent_size(), 1);
  const orvun::UserIntent& intent = modular.user_intent(0);
  EXPECT_EQ(intent.android_preferred_app_info().sticky_app_key(), "CreateList");
  EXPECT_EQ(intent.title().string_value_l10n().id(), Message::SHOW_LIST_CARD_TITLE);
  ASSERT_EQ(intent.execute_info_size(), 1);
  const orvun::ExecutionInfo& info = intent.execute_info(0);
  EXPECT_EQ(info.ve_ui_type(), 16427);
  const orvun::AndroidIntentExecutionInfo& search = Intent(info);
  EXPECT_EQ(search.action(), "android.intent.action.SEARCH");
  EXPECT_EQ(search.pkg().string_value(), "com.zarnex.android.notara");
  // The search is not expected to bring up another app's own screen.
  EXPECT_FALSE(search.expect_external_app_ui());
  // The builder's ActionV2 extensions append the referrer after these five.
  ASSERT_GE(search.extra_size(), 5);
  // Expected extras in order. An empty value here means the plain string is not where the content
  // is: the subject is filled through a parameter, and the e-mail extra is an array. Both are
  // checked after the loop.
  const struct {
    const char* key;
    orvun::AndroidBundleKeyValue::Type type;
    const char* value;
  } kExtras[] = {
      {"android.intent.extra.SUBJECT", orvun::AndroidBundleKeyValue::STRING, ""},
      {"search_filter_type", orvun::AndroidBundleKeyValue::STRING, "1"},
      {"authAccount", orvun::AndroidBundleKeyValue::STRING, "user@example.com"},
      {"account", orvun::AndroidBundleKeyValue::STRING, "user@example.com"},
      {"android.intent.extra.EMAIL", orvun::AndroidBundleKeyValue::STRING_ARRAY, ""},
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(search.extra(i).key(), kExtras[i].key);
    EXPECT_EQ(search.extra(i).type(), kExtras[i].type);
    EXPECT_EQ(search.extra(i).value().string_value(), kExtras[i].value);
  }
  // The subject takes its text from argument 1, the list name, so the name is not copied into the
  // intent as a constant.
  EXPECT_EQ(search.extra(0).value().parameter(0).argument_id(), 1);
  // The same address as in the two account extras, here as the single element of an array.
  ASSERT_EQ(search.extra(4).value().array_value_size(), 1);
  EXPECT_EQ(search.extra(4).value().array_value(0), "user@example.com");
  // The prober intent differs from the SEARCH intent that is run, so the app is looked for by an
  // action of its own.
  EXPECT_EQ(info.GetExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info).action(),
            "com.zarnex.android.pvk.actions.CREATE_ITEM_LIST");
  // Each state is told apart by its content: finished shows the card title, canceled and error
  // have their own messages, and the uncertain state offers the intent again with no message.
  EXPECT_EQ(intent.done().prompt(0).display_prompt().string_value_l10n().id(),
            Message::SHOW_LIST_CARD_TITLE);
  EXPECT_EQ(intent.canceled().prompt(0).display_prompt().string_value_l10n().id(),
            Message::GENERIC_CANCELED_SARNITH);
  EXPECT_EQ(intent.error().prompt(0).display_prompt().string_value_l10n().id(),
            Message::CREATE_LIST_APP_UNAVAILABLE);
  EXPECT_EQ(intent.uncertain_result().primary_execution_info_size(), 1);
  EXPECT_EQ(intent.uncertain_result().prompt_size(), 0);

  const orvun::ActionPrompts& prompts = modular.prompts();
  ASSERT_EQ(prompts.prompt_size(), 1);
  // The prompt is for argument id 3, which is neither of the two arguments checked above.
  EXPECT_EQ(prompts.prompt(0).prompted_argument_id(), 3);
  const orvun::ResourceSet& unavailable =
      prompts.prompt(0)
          .GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
          .resource_set(0);
  // The set for a missing app is stored in two places, and both copies must stay identical.
  EXPECT_EQ(unavailable.SerializeAsString(), prompts.no_app_available_set().SerializeAsString());
  const orvun::ModalState& modal = unavailable.GetExtension(orvun::ModalState::modal_state);
  EXPECT_EQ(modal.ve_ui_type(), 17003);
  EXPECT_EQ(modal.modal_state_render_info().style(),
            orvun::ModalStateRenderInfo::VOSTROM_SMALL_SUMMARY);
  // The way out of the missing-app state is a button that opens the app's store page; its package
  // is the same one the search intent targets.
  const orvun::ExecutionInfo& store = modal.grouped_execution_info(0).execution_info(0);
  EXPECT_EQ(store.ve_ui_type(), 9854);
  EXPECT_EQ(Intent(store).data().string_value(), "market://details?id=com.zarnex.android.notara");
  EXPECT_EQ(prompts.perform_set(0).vocalized_prompt().string_value_l10n().id(),
            Message::SHOW_LIST_PERFORM_TTS);

  const orvun::StringFactoryInput& input =
      built->GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::ACTION_PERFORM);
  // Exactly one condition goes to the string factory, next to the ACTION_PERFORM key.
  ASSERT_EQ(input.condition_size(), 1);
  EXPECT_EQ(input.condition(0), "MODAL_STATE");
}

TEST(ShowListActionTest, WithoutShowParseBuildsWithoutExecute) {
  const orvun::ActionConverterParams params;
  // One parse that names a list but asks to create it, and one that asks to show a list without
  // naming it. FinalizeAction is not called in this test.
  for (const char* text : {"intent: LIST modality: CREATE list { name { raw_text: 'todo' } }",
                           "intent: LIST modality: SHOW"}) {
    SCOPED_TRACE(text);
    const Interpretation interpretation = PlanningInterpretation(text);
    ShowListAction action(&params, &interpretation, nullptr);
    std::string debug;
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
    ASSERT_NE(built, nullptr);
    // The expected flag is taken from the text itself, so a new case must not contain "SHOW"
    // anywhere but in its modality.
    const bool show = std::string(text).find("SHOW") != std::string::npos;
    EXPECT_EQ(built->interaction_info().execute(), show);
    EXPECT_EQ(Modular(*built)
                  .argument(0)
                  .GetExtension(orvun::StringArgument::string_argument)
                  .value(),
              "");
  }
  // And without any interpretation.
  ShowListAction action(&params, nullptr, nullptr);
  // With no parse at all an action is still built, but it must not be run.
  std::string debug;
  ASSERT_NE(action.GetActionV2(&debug), nullptr);
  EXPECT_FALSE(action.execute());
}

TEST(ShowListActionTest, FollowOnInfoCopiesTheFlags) {
  const Interpretation interpretation = PlanningInterpretation("intent: LIST modality: SHOW");
  // Null parameters are enough, since this test stops at the flags and does not build an ActionV2.
  ShowListAction action(nullptr, &interpretation, nullptr);
  std::string debug;
  action.FinalizeAction(&debug);
  orvun::InteractionInfo info;
  // Both flags are set to the opposite of what is expected, so the test fails if the call merely
  // adds to the message and does not overwrite them.
  info.set_expecting_spoken_response(true);
  info.set_cancel(true);
  action.AddFollowOnInteractionInfo(&info);
  EXPECT_TRUE(info.execute());
  EXPECT_FALSE(info.expecting_spoken_response());
  EXPECT_FALSE(info.is_follow_on());
  EXPECT_FALSE(info.cancel());
}

// A turn that brings the previous turn's ActionV2 is a follow-on, and the built action says so
// when the client takes follow-ons of shown lists.
TEST(ShowListActionTest, TurnWithThePreviousActionIsAFollowOn) {
  volumbrex::ActionInput input;
  // Follow-ons are turned on both in general and for this action type.
  input.set_enable_follow_on_actions(true);
  (*input.mutable_action_type_params())[orvun::SHOW_LIST].set_ebbmoor_enabled(true);
  orvun::ActionConverterParams params;
  params.set_action_input(&input);
  const Interpretation interpretation = PlanningInterpretation("intent: LIST modality: SHOW");
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::SHOW_LIST);

  // The two actions share their parameters and differ in what they start from: the first has a
  // parse and no earlier action, the second an earlier action and no parse.
  ShowListAction first(&params, &interpretation, nullptr);
  ShowListAction later(&params, nullptr, &previous);
  for (ShowListAction* action : {&first, &later}) {
    const bool follow_on = action == &later;
    SCOPED_TRACE(follow_on ? "with the previous action" : "first turn");
    std::string debug;
    ASSERT_TRUE(action->FinalizeAction(&debug));
    std::unique_ptr<orvun::ActionV2> built = action->GetActionV2(&debug);
    ASSERT_NE(built, nullptr);
    // The field must be written on both turns, so a first turn says false explicitly and does not
    // leave it out.
    EXPECT_TRUE(built->interaction_info().has_is_follow_on());
    EXPECT_EQ(built->interaction_info().is_follow_on(), follow_on);
  }
}

// ---------------------------------------------------------------------------------------

struct ReminderCase {
  // Shown in the failure trace to tell which row failed.
  const char* name;
  const char* planning;
  // The expected reminder_search_param, or null for the canned list.
  const char* expected_query;
  // Compared with the SUBJECT parameter of the query rows. An empty string still requires the
  // parameter to be present; the canned-list row leaves the loop before this is read.
  const char* expected_subject;
  const char* expected_condition;  // "" for none
};

// Each row traces a parse to a search. A day without a time covers all of it, so 28 December gets
// an upper bound of 23:59:59. In the range row, 8 o'clock on 1 June becomes 8:00:00 and the end
// day runs to 23:59:59. An event anchor gives an end alone: the lower bound is all zeros and
// 9:30:07 becomes 9:30:00. The place row keeps its location and gets no date bounds, and "next"
// alone still makes a query, limited just by the count of 20.
TEST(ShowReminderActionTest, Table) {
  const ReminderCase kCases[] = {
      {"nothing else", "intent: REMINDER modality: SHOW", nullptr, "", ""},
      {"subject only", "intent: REMINDER modality: SHOW subject { raw_text: 'milk' }",
       "max_num_reminders_per_read: 20 subject: 'milk'", "milk", ""},
      {"tomorrow", R"(intent: REMINDER modality: SHOW anchor { anchor_type: TRIGGER_START
         time { time { point { year: 2026 month: DECEMBER day: 28 } } } })",
       "max_num_reminders_per_read: 20"
       " exclude_due_date_before { date { year: 2026 month: 12 day: 28 } }"
       " exclude_due_date_after { date { year: 2026 month: 12 day: 28 }"
       " time { hour: 23 minute: 59 second: 59 } }",
       "", "SEARCH_REMINDER_DATETIME"},
      {"at 10:59, minute not carried", R"(intent: REMINDER anchor { anchor_type: TRIGGER_START
         time { time { point { year: 2026 month: MARCH day: 2 hour: 10 minute: 59 second: 5 } } } })",
       "max_num_reminders_per_read: 20"
       " exclude_due_date_before { date { year: 2026 month: 3 day: 2 }"
       " time { hour: 10 minute: 59 second: 5 } }"
       " exclude_due_date_after { date { year: 2026 month: 3 day: 2 }"
       " time { hour: 10 minute: 60 second: 5 } }",
       "", "SEARCH_REMINDER_DATETIME"},
      {"until a point, event anchor", R"(intent: REMINDER anchor { anchor_type: EVENT_START
         time { time { point { year: 2026 month: MAY day: 4 hour: 9 minute: 30 second: 7 } } } })",
       "max_num_reminders_per_read: 20"
       " exclude_due_date_before { date { year: 0 month: 0 day: 0 }"
       " time { hour: 0 minute: 0 second: 0 } }"
       " exclude_due_date_after { date { year: 2026 month: 5 day: 4 }"
       " time { hour: 9 minute: 30 second: 0 } }",
       "", "SEARCH_REMINDER_DATETIME"},
      {"until a day, event anchor", R"(intent: REMINDER anchor { anchor_type: EVENT_START
         time { time { point { year: 2026 month: MAY day: 4 } } } })",
       "max_num_reminders_per_read: 20"
       " exclude_due_date_before { date { year: 0 month: 0 day: 0 }"
       " time { hour: 0 minute: 0 second: 0 } }"
       " exclude_due_date_after { date { year: 2026 month: 5 day: 4 }"
       " time { hour: 23 minute: 59 second: 59 } }",
       "", "SEARCH_REMINDER_DATETIME"},
      {"a range", R"(intent: REMINDER anchor { time { time { range {
         begin { year: 2026 month: JUNE day: 1 hour: 8 }
         end { year: 2026 month: JUNE day: 3 } } } } })",
       "max_num_reminders_per_read: 20"
       " exclude_due_date_before { date { year: 2026 month: 6 day: 1 }"
       " time { hour: 8 minute: 0 second: 0 } }"
       " exclude_due_date_after { date { year: 2026 month: 6 day: 3 }"
       " time { hour: 23 minute: 59 second: 59 } }",
       "", "SEARCH_REMINDER_DATETIME"},
      {"a place", R"(intent: REMINDER subject { raw_text: 'bread' }
         anchor { location { raw_text: 'the bakery' } time { raw_text: 'now' } })",
       "max_num_reminders_per_read: 20 subject: 'bread' location_name: 'the bakery'", "bread",
       "SEARCH_REMINDER_LOCATION_OR_TIME"},
      {"next, without time or place", "intent: REMINDER anchor { is_next: true }",
       "max_num_reminders_per_read: 20", "", "SEARCH_REMINDER_DATETIME"},
  };
  const orvun::ActionConverterParams params;
  for (const ReminderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Interpretation interpretation = PlanningInterpretation(c.planning);
    ShowReminderAction action(&params, &interpretation, nullptr);
    EXPECT_EQ(action.name(), "ShowReminder");
    std::string debug;
    // The build is called without FinalizeAction, so the choice between list and query has to be
    // made inside it.
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->metadata().action_type(), orvun::SHOW_REMINDER);
    EXPECT_EQ(built->metadata().parsed_action_type(), orvun::SHOW_REMINDER);
    const orvun::InteractionInfo& interaction = built->interaction_info();
    EXPECT_TRUE(interaction.execute());
    // Checks presence as well as value here and for the spoken response, because an unset flag
    // would also read as false.
    EXPECT_TRUE(interaction.has_is_follow_on() && !interaction.is_follow_on());
    EXPECT_TRUE(interaction.has_expecting_spoken_response());
    EXPECT_FALSE(interaction.expecting_spoken_response());
    EXPECT_TRUE(interaction.client_should_decide_interaction());
    // The two flags are opposites for a successful build and record which kind of answer was made.
    EXPECT_EQ(action.built_reminder_list(), c.expected_query == nullptr);
    EXPECT_EQ(action.built_search_query(), c.expected_query != nullptr);
    const orvun::ModularAnswer& answer = built->GetExtension(orvun::ModularAnswer::modular_answer);
    if (c.expected_query == nullptr) {
      EXPECT_EQ(answer.client_query_size(), 0);
      const orvun::ModularAction& modular = Modular(*built);
      EXPECT_EQ(modular.ve_ui_type(), 29524);
      ASSERT_EQ(modular.user_intent_size(), 1);
      const orvun::UserIntent& intent = modular.user_intent(0);
      EXPECT_EQ(intent.execute_info(0).ve_ui_type(), 29523);
      EXPECT_EQ(intent.execute_info(0).label().string_value_l10n().id(), Message::REMINDER_VIEW_LABEL);
      EXPECT_EQ(Intent(intent.execute_info(0)).action(),
                "com.zarnex.android.zarnexquicksearchbox.MY_REMINDERS");
      // Whatever the outcome, each of the four states offers the same single button that opens the
      // reminders.
      for (const orvun::ExecutionState* state :
           {&intent.done(), &intent.error(), &intent.canceled(), &intent.uncertain_result()}) {
        ASSERT_EQ(state->primary_execution_info_size(), 1);
        EXPECT_EQ(state->primary_execution_info(0).SerializeAsString(),
                  intent.execute_info(0).SerializeAsString());
      }
      ASSERT_EQ(intent.canceled().prompt_size(), 1);
      // This message is a literal string, unlike the alarm and list actions, which use a localized
      // message id.
      EXPECT_EQ(intent.canceled().prompt(0).display_prompt().string_value(), "Canceled");
      EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::NONE);
      EXPECT_EQ(intent.title().string_value_l10n().id(), Message::REMINDER_VIEW_LABEL);
      EXPECT_EQ(intent.service_selection_title().string_value_l10n().id(),
                Message::REMINDER_VIEW_LABEL);
      // The spoken prompt is the same message the alarm action uses.
      EXPECT_EQ(modular.prompts().perform_set(0).vocalized_prompt().string_value_l10n().id(),
                Message::SHOW_ALARM_PERFORM_TTS);
      EXPECT_EQ(modular.prompts().perform_set(0).interaction(), orvun::ResourceSet::STOP);
      // Tells a STOP that was written apart from one that would merely be the field's default.
      EXPECT_TRUE(modular.prompts().perform_set(0).has_interaction());
      // The canned list brings its own prompts and sends nothing to the string factory; the query
      // below does the reverse and has no modular action.
      EXPECT_FALSE(built->HasExtension(orvun::StringFactoryExtension::string_factory_action_input));
      continue;
    }
    EXPECT_FALSE(built->HasExtension(orvun::ModularAction::modular_action));
    ASSERT_EQ(answer.client_query_size(), 1);
    orvun::ReminderSearchParam expected;
    ASSERT_TRUE(TextFormat::ParseFromString(c.expected_query, &expected));
    const orvun::ReminderSearchParam& param =
        answer.client_query(0).GetExtension(orvun::ReminderSearchParam::reminder_search_param);
    // Comparing the printed form makes a mismatch readable and also compares presence: a field set
    // to 0 is printed and an unset one is not, which is why the expected texts spell out zeros
    // such as "second: 0".
    EXPECT_EQ(param.DebugString(), expected.DebugString());
    const orvun::StringFactoryInput& input =
        built->GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
    EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::ACTION_CONFIRM);
    // The marker lets a missing parameter be told from an empty one; it matches none of the
    // expected subjects.
    std::string subject = "(unset)";
    const auto found = input.parameters().find("SUBJECT");
    if (found != input.parameters().end()) subject = found->second.string_value();
    EXPECT_EQ(subject, c.expected_subject);
    // No condition is expected just for a search by subject alone. A time, a place or "next"
    // brings exactly one.
    if (*c.expected_condition == '\0') {
      EXPECT_EQ(input.condition_size(), 0);
    } else {
      ASSERT_EQ(input.condition_size(), 1);
      EXPECT_EQ(input.condition(0), c.expected_condition);
    }
  }
}

TEST(ShowReminderActionTest, InvalidParsesBuildNothing) {
  const orvun::ActionConverterParams params;
  // Drops the records of earlier tests, so the message looked for below must come from the parses
  // in this one.
  platform_testing::ClearLogRecords();
  // One anchor that cannot be used is enough to reject the parse: the second text also holds an
  // is_next anchor, which builds a query when it stands alone in the table above.
  for (const char* text : {"intent: REMINDER anchor { person { } }",
                           "intent: REMINDER anchor { event_data { } } anchor { is_next: true }"}) {
    SCOPED_TRACE(text);
    const Interpretation interpretation = PlanningInterpretation(text);
    ShowReminderAction action(&params, &interpretation, nullptr);
    std::string debug;
    EXPECT_EQ(action.GetActionV2(&debug), nullptr);
    // Neither flag may be set after a failure, so callers can rely on them to tell that nothing
    // was built.
    EXPECT_FALSE(action.built_reminder_list());
    EXPECT_FALSE(action.built_search_query());
  }
  // Checked once after the loop, so a message from either parse satisfies it.
  EXPECT_TRUE(LoggedContaining("Invalid planning interpretation detected in "
                               "ShowReminderAction::GetActionV2()"));
  // An interpretation without the planning extension is also turned down. It comes after the log
  // check, so this test says nothing about what is logged for it.
  const Interpretation no_planning;
  ShowReminderAction action(&params, &no_planning, nullptr);
  std::string debug;
  EXPECT_EQ(action.GetActionV2(&debug), nullptr);
}

}  // namespace
}  // namespace actions
}  // namespace quality

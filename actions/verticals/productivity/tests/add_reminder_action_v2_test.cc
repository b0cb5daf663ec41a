// The add-reminder action's built ActionV2: its six arguments, the opt-in requirement, the
// user intent with its done, error, canceled and uncertain states, and the interaction
// flags with the prompted argument and field. Each turn goes through GetActionV2, is
// serialized and parsed, and is handed back as the next turn's previous ActionV2 with its
// dialog turn intent presented. The clock seam and both zones are fixed at UTC, now
// 2026-12-26 10:00.
#include <memory>
#include <string>
#include <vector>

#include "actions/verticals/productivity/add_reminder_action.h"
#include "actions/verticals/productivity/tests/planning_turns.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/dialog_manager/proto/add_reminder_dialog_turn_intent.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/argument_constraint.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "volumbrex/rpc/action-params.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::quality::dialog_manager::DialogTurnIntent;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;
using Parameter = ::orvun::FormattedParameter;
using Status = ::volumbrex::AndroidNativeActionStatus;
using Modality = ::volumbrex::TextToSpeechModality;

using reminder_test::At;
using reminder_test::TimeAnchor;

// Returns a text-format fragment that can be concatenated with other fragments, as in the
// spoken-text test, where a date anchor is followed by a time anchor. Dates are written as
// year/month/day, for example 2026/12/27. Both arguments go in between single quotes without
// escaping, so neither may contain a single quote.
std::string DateAnchor(const std::string& date, const std::string& text) {
  return "anchor { anchor_type: TRIGGER_START date { date_annotation { start_date: '" + date +
         "' raw_text: '" + text + "' } } }";
}

// Shortcuts into the first user intent of a built turn. They index element 0 without looking at
// the size, so they are only meaningful for a turn that built an action with a user intent and a
// done prompt. The references point into this object and must not outlive it.
struct ReminderBuilt : reminder_test::BuiltTurn {
  const orvun::UserIntent& intent() const { return modular().user_intent(0); }
  const orvun::ResourceSet& done_prompt() const { return intent().done().prompt(0); }
  const orvun::ModalState& modal_state() const {
    // GetExtension gives the default instance when the extension is unset, so on a card without a
    // modal state this reads as an empty message and the size checks see zero.
    return done_prompt().GetExtension(orvun::ModalState::modal_state);
  }
};

// Keeps the order of the parameters and any duplicates, because position decides which placeholder
// a parameter fills. A text that uses the time argument twice comes out as {1, 4, 4}.
std::vector<int32_t> ArgumentIds(const orvun::FormattedValue& value) {
  std::vector<int32_t> ids;
  for (const Parameter& parameter : value.parameter()) ids.push_back(parameter.argument_id());
  return ids;
}

// Drives one conversation for the tests. Statuses, input flags and the modality are set on it
// before Start, and the previous action it holds feeds the following Answer. Tests create a new
// object for each case so that neither settings nor the previous action carry over.
class ReminderTurns : public reminder_test::PlanningTurns<AddReminderAction, ReminderBuilt> {
 public:
  ReminderTurns() : PlanningTurns(orvun::ADD_REMINDER) {}

  // Adds the reminder intent that every first turn needs. The base class name in the call is
  // required: a plain Start would find this method again and recurse without end.
  ReminderBuilt Start(const std::string& planning) {
    return PlanningTurns::Start("intent: REMINDER " + planning);
  }

  // The client reports the last turn's reminder as saved.
  void MarkSaved() {
    // Edits the stored previous action in place, so it must run after a turn has been built and
    // before the Answer that should see the saved state. The editing test looks for the same id,
    // saved-7, in the next turn.
    mutable_previous()
        ->MutableExtension(orvun::ModularAction::modular_action)
        ->mutable_execution_result()
        ->set_creation_result_id("saved-7");
  }
};

// The trailing space lets another fragment follow directly. Being a character array, it can be
// added to a std::string but not to another literal, which is why some callers wrap their first
// piece in std::string.
const char kSubject[] = "subject { raw_text: 'call mum' } ";

// The same planning text is run twice and only the voice interaction flag differs, so the null
// action in the first half can be put down to the missing flag and not to the text.
TEST(AddReminderActionV2Test, ImplicitActionOutsideAVoiceInteractionBuildsNothing) {
  ReminderTurns turns;
  EXPECT_EQ(turns.Start(std::string("is_implicit_action: true ") + kSubject).action, nullptr);
  ReminderTurns voice;
  voice.input().set_is_voice_interaction_action_request(true);
  ReminderBuilt built = voice.Start(std::string("is_implicit_action: true ") + kSubject);
  // The assertion stops the test here, since the next line dereferences the action.
  ASSERT_NE(built.action, nullptr);
  EXPECT_EQ(built.action->metadata().action_type(), orvun::ADD_REMINDER);
}

// Pins the fixed order of the arguments. Other tests refer to them by literal id (1 subject, 2
// trigger group, 4 time, 5 recurrence, 6 place), so a reordering would show up here first.
TEST(AddReminderActionV2Test, SixArgumentsMetadataAndOfflineCondition) {
  ReminderTurns turns;
  turns.input().set_is_offline_action_request(true);
  ReminderBuilt built = turns.Start(kSubject + TimeAnchor(18, 0));
  ASSERT_NE(built.action, nullptr);
  EXPECT_EQ(built.action->metadata().parsed_action_type(), orvun::ADD_REMINDER);
  EXPECT_TRUE(built.action->eligible_for_no_results_ui());
  // The planning text has a time anchor but no separate date anchor, and the date source must
  // still be reported as inferred from the input.
  EXPECT_EQ(built.action->metadata()
                .server_info_placeholder()
                .client_circulated_data()
                .reminder_argument_metadata()
                .reminder_date_source(),
            orvun::ReminderArgumentMetadata::INFERRED_FROM_INPUT);
  EXPECT_EQ(built.modular().ve_ui_type(), 7029);
  EXPECT_TRUE(built.HasCondition("offline time reminder only"));
  // A label of 0 means that the argument must have no label at all, which applies to the trigger
  // group in the second row.
  struct Expected {
    int32_t ui_type;
    int32_t label;
    int32_t purpose;
  };
  // The row position fixes the id: row i describes argument i + 1, so the fourth row, with type
  // 7220, is argument 4, the time.
  const Expected kArguments[] = {
      {7214, Message::REMINDER_SUBJECT_LABEL, 3},   {7222, 0, 5},
      {7218, Message::REMINDER_DATE_LABEL, 19},     {7220, Message::REMINDER_TIME_LABEL, 20},
      {7219, Message::REMINDER_RECURRENCE_LABEL, 21}, {9410, Message::REMINDER_LOCATION_LABEL, 22},
  };
  // A fatal check, because the loop below indexes both the table and the message up to 5.
  ASSERT_EQ(built.modular().argument_size(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const orvun::Argument& argument = built.modular().argument(i);
    EXPECT_EQ(argument.id(), i + 1);
    EXPECT_EQ(argument.ve_ui_type(), kArguments[i].ui_type);
    // Presence is compared separately from the id, because an unset label would also read as id 0
    // and could not be told apart from one that is present but empty.
    EXPECT_EQ(argument.has_label_l10n(), kArguments[i].label != 0);
    if (kArguments[i].label != 0) {
      EXPECT_EQ(argument.label_l10n().id(), kArguments[i].label);
    }
    EXPECT_EQ(argument.purpose(), kArguments[i].purpose);
  }
  // Indexes are one lower than ids: argument(0) is the subject with id 1, and argument(3) is the
  // time with id 4, whose hour 18 comes from TimeAnchor(18, 0).
  EXPECT_EQ(built.modular().argument(0).GetExtension(orvun::StringArgument::string_argument).value(),
            "call mum");
  EXPECT_EQ(built.modular()
                .argument(3)
                .GetExtension(orvun::TimeOfDayArgument::time_of_day_argument)
                .value()
                .local_time()
                .hour(),
            18);
  // The place argument is always present, with the home default.
  EXPECT_TRUE(built.modular().argument(5).HasExtension(orvun::LocationArgument::location_argument));

  // Without the offline flag the condition is absent.
  ReminderTurns online;
  // Uses the same planning text as above, so the offline flag is the only difference between
  // having the condition and lacking it.
  EXPECT_FALSE(online.Start(kSubject + TimeAnchor(18, 0)).HasCondition("offline time reminder only"));
}

// The default modality gets a displayed prompt, with speech added only when the multi-modal status
// is on. The eyes-free, navigating and car modalities get speech alone, each with its own message.
TEST(AddReminderActionV2Test, OptInRequirementByModality) {
  // In both message columns 0 stands for a prompt that must be absent, and the has_ checks below
  // rely on that.
  struct Case {
    int modality;
    bool multi_modal;  // opt_in_requirements_multi_modal_tts_status SUPPORTED
    int32_t display;   // 0: none
    int32_t vocalized;
  };
  const Case kCases[] = {
      {Modality::DEFAULT, false, Message::REMINDER_VORLA_OPT_IN_DISPLAY, 0},
      {Modality::DEFAULT, true, Message::REMINDER_VORLA_OPT_IN_DISPLAY,
       Message::REMINDER_VORLA_OPT_IN_TTS},
      {Modality::EYES_FREE, false, 0, Message::REMINDER_VORLA_OPT_IN_EYES_FREE_TTS},
      {Modality::EYES_FREE_NAVIGATING, false, 0, Message::REMINDER_VORLA_OPT_IN_NAVIGATING_TTS},
      {Modality::CAR, false, 0, Message::REMINDER_VORLA_OPT_IN_CAR_TTS},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.modality);
    ReminderTurns turns;
    // The modality and the status have to be in place before Start, because the requirement is
    // read from the action that Start builds.
    turns.params().tts_modality = c.modality;
    if (c.multi_modal) {
      turns.status()->set_opt_in_requirements_multi_modal_tts_status(Status::SUPPORTED);
    }
    ReminderBuilt built = turns.Start(kSubject + TimeAnchor(18, 0));
    // Exactly one requirement is expected in every modality; the fatal check guards the access to
    // element 0.
    ASSERT_EQ(built.modular().requirement_size(), 1);
    const orvun::Requirement& requirement = built.modular().requirement(0);
    EXPECT_EQ(requirement.type(), orvun::Requirement::VORLA);
    EXPECT_EQ(requirement.resource_set().has_display_prompt(), c.display != 0);
    if (c.display != 0) {
      EXPECT_EQ(requirement.resource_set().display_prompt().string_value_l10n().id(), c.display);
    }
    EXPECT_EQ(requirement.resource_set().has_vocalized_prompt(), c.vocalized != 0);
    // Needs no guard for absent prompts: an unset vocalized prompt reads as a default message with
    // id 0, which equals the table's 0.
    EXPECT_EQ(requirement.resource_set().vocalized_prompt().string_value_l10n().id(), c.vocalized);
  }
}

// Covers the explicit confirmation path with few statuses on. With these two set, the intent has a
// title and a ReminderExecutionInfo; the next test leaves both off and expects no title and an
// HttpExecutionInfo instead.
TEST(AddReminderActionV2Test, UserIntentOfANewReminder) {
  ReminderTurns turns;
  turns.status()->set_enable_reminders_creation_with_arp(Status::SUPPORTED);
  turns.status()->set_new_vostrom_ui(Status::SUPPORTED);
  ReminderBuilt built = turns.Start(kSubject + TimeAnchor(18, 0));
  const orvun::UserIntent& intent = built.intent();
  ASSERT_EQ(built.modular().user_intent_size(), 1);
  EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::EXPLICIT);
  EXPECT_TRUE(intent.is_undoable());
  // Ids 1 and 2 are the subject and the trigger group. Requiring the group instead of the time
  // lets either a time or a place satisfy the intent.
  EXPECT_EQ(std::vector<int32_t>(intent.required_argument_id().begin(),
                                 intent.required_argument_id().end()),
            (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(std::vector<int32_t>(intent.shown_argument_id().begin(), intent.shown_argument_id().end()),
            (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(intent.title().string_value_l10n().id(), Message::REMINDER_CARD_TITLE);

  const orvun::ExecutionInfo& main = intent.execute_info(0);
  EXPECT_EQ(main.ve_ui_type(), 7028);
  EXPECT_TRUE(main.can_execute_from_lock_screen());
  const orvun::ReminderExecutionInfo& reminder =
      main.GetExtension(orvun::ReminderExecutionInfo::reminder_execution_info);
  // These ids must agree with the argument order checked in the six-argument test, since the
  // execution info refers to its values only by id.
  EXPECT_EQ(reminder.title_argument_id(), 1);
  EXPECT_EQ(reminder.time_argument_id(), 4);
  EXPECT_EQ(reminder.location_argument_id(), 6);
  EXPECT_EQ(reminder.recurrence_argument_id(), 5);
  EXPECT_EQ(reminder.trigger_group_argument_id(), 2);
  // Index 1 selects the place within trigger group argument 2. The place text of the done card
  // uses the same number in its group constraint, while the time texts use 0.
  EXPECT_EQ(reminder.location_group_index(), 1);
  EXPECT_EQ(reminder.execution_type(), orvun::ReminderExecutionInfo::SET);
  EXPECT_FALSE(main.HasExtension(orvun::HttpExecutionInfo::http_info));

  // The view entry opens the reminders list, in every state.
  for (const orvun::ExecutionState* state :
       {&intent.done(), &intent.error(), &intent.canceled(), &intent.uncertain_result()}) {
    // Fatal, because element 0 is read next. One entry per state also shows that the view button
    // is not added twice.
    ASSERT_EQ(state->primary_execution_info_size(), 1);
    const orvun::ExecutionInfo& view = state->primary_execution_info(0);
    EXPECT_EQ(view.ve_ui_type(), 7225);
    EXPECT_EQ(view.label().string_value_l10n().id(), Message::REMINDER_VIEW_LABEL);
    const auto& android = view.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    EXPECT_EQ(android.pkg().string_value(), "com.zarnex.android.zarnexquicksearchbox");
    EXPECT_EQ(android.component_name().string_value(),
              "com.zarnex.android.zarnexquicksearchbox/"
              "com.zarnex.android.mavrel.main.RemindersListActivity");
    // This component is launched without a data URI. The variant in the next test goes through a
    // different component and does carry one.
    EXPECT_FALSE(android.has_data());
  }
  EXPECT_EQ(built.done_prompt().display_prompt().string_value_l10n().id(),
            Message::REMINDER_DONE_SARNITH);
  EXPECT_FALSE(built.done_prompt().has_vocalized_prompt());  // no post-execution speech
  EXPECT_EQ(built.done_prompt().interaction(), orvun::ResourceSet::STOP);
  EXPECT_EQ(intent.done().built_in_icon(), orvun::REMINDER_SERVICE);
  EXPECT_FALSE(intent.done().has_primary_display_text());
  // Without repeated texts: one "%1s" over the subject.
  ASSERT_EQ(intent.done().secondary_display_text_size(), 1);
  // The single fallback text has an unnumbered placeholder, unlike the numbered ones such as %1$s
  // in the repeated texts, and its only parameter is the subject.
  EXPECT_EQ(intent.done().secondary_display_text(0).string_value(), "%1s");
  EXPECT_EQ(ArgumentIds(intent.done().secondary_display_text(0)), std::vector<int32_t>{1});

  EXPECT_EQ(intent.error().prompt(0).display_prompt().string_value_l10n().id(),
            Message::REMINDER_NOT_SET_SARNITH);
  EXPECT_EQ(intent.error().secondary_display_text(0).string_value_l10n().id(),
            Message::DISABLED_ERROR_MESSAGE_UNKNOWN_REASON);
  EXPECT_EQ(intent.canceled().prompt(0).display_prompt().string_value_l10n().id(),
            Message::REMINDER_CANCELED_SARNITH);
  EXPECT_FALSE(intent.canceled().prompt(0).has_vocalized_prompt());
  // Without post-execution speech the uncertain state has an icon but no prompt; the next test
  // turns speech on and reads a vocalized prompt there.
  EXPECT_EQ(intent.uncertain_result().built_in_icon(), orvun::REMINDER_SERVICE);
  EXPECT_EQ(intent.uncertain_result().prompt_size(), 0);
  // Only the path is searched for, so the test does not depend on what precedes it in the URL.
  EXPECT_NE(intent.image_url().find("/actions/immersive/drawable-xxxhdpi/header_reminder.png"),
            std::string::npos);
  // Three constraints cover two arguments: the date (3) and the time (4) must not lie in the past,
  // and the time has a second constraint with a minimum distance from now.
  ASSERT_EQ(intent.argument_constraint_size(), 3);
  const int32_t kConstrained[] = {3, 4, 4};
  for (int i = 0; i < 3; ++i) {
    const orvun::ArgumentConstraint& constraint = intent.argument_constraint(i);
    EXPECT_EQ(constraint.argument_id(), kConstrained[i]);
    const auto& temporal = constraint.GetExtension(
        orvun::TemporalArgumentConstraint::temporal_argument_constraint);
    // The first two entries carry the past check and the third only the minimum of 180000 ms,
    // which is three minutes. Unset fields read as false and 0, so each entry is also shown not to
    // carry the other kind of limit.
    EXPECT_EQ(temporal.not_in_the_past(), i < 2);
    EXPECT_EQ(temporal.minimum_millis_from_now(), i == 2 ? 180000 : 0);
  }
}

// Five statuses are switched on together, and most expectations are the counterpart of one in the
// previous test. A failure therefore has to be traced to its status by comparing the two tests.
TEST(AddReminderActionV2Test, StatusesChangeTheIntent) {
  ReminderTurns turns;
  turns.status()->set_add_reminder_alertless_status(Status::SUPPORTED);
  turns.status()->set_view_reminders_kelvast_button_status(Status::SUPPORTED);
  turns.status()->set_use_post_execution_tts_status(Status::SUPPORTED);
  turns.status()->set_client_supports_repeated_secondary_display_text_status(Status::SUPPORTED);
  turns.status()->set_add_reminder_magic_mic_status(Status::SUPPORTED);
  ReminderBuilt built = turns.Start(kSubject + TimeAnchor(18, 0));
  const orvun::UserIntent& intent = built.intent();
  // The trigger group (2) is no longer required, so a subject alone is enough for this kind of
  // reminder.
  EXPECT_EQ(std::vector<int32_t>(intent.required_argument_id().begin(),
                                 intent.required_argument_id().end()),
            std::vector<int32_t>{1});
  EXPECT_FALSE(intent.has_title());
  // The two execution extensions are alternatives, hence the check that one is present and the
  // other absent.
  EXPECT_TRUE(intent.execute_info(0).HasExtension(orvun::HttpExecutionInfo::http_info));
  EXPECT_FALSE(
      intent.execute_info(0).HasExtension(orvun::ReminderExecutionInfo::reminder_execution_info));
  const auto& android = intent.done().primary_execution_info(0).GetExtension(
      orvun::AndroidIntentExecutionInfo::android_intent_info);
  EXPECT_EQ(android.component_name().string_value(),
            "com.zarnex.android.zarnexquicksearchbox/"
            "com.zarnex.android.apps.kvo.sevrand.DynamicActivityTrampoline");
  EXPECT_EQ(android.data().string_value(), "dynact://extradex/reminders/RemindersListActivity");
  EXPECT_EQ(built.done_prompt().vocalized_prompt().string_value_l10n().id(),
            Message::REMINDER_DONE_TTS);
  // Only the interaction of the done prompt moves from STOP to MAGIC_MIC; the displayed and spoken
  // texts are checked on their own.
  EXPECT_EQ(built.done_prompt().interaction(), orvun::ResourceSet::MAGIC_MIC);
  // The three trigger texts, each beginning with the subject.
  ASSERT_EQ(intent.done().secondary_display_text_size(), 3);
  // Numbered placeholders follow parameter order, so in this text %2$s is argument 4, the time,
  // and %3$s is argument 5, the recurrence.
  EXPECT_EQ(intent.done().secondary_display_text(0).string_value(), "%1$s<br>%2$s<br>%3$s");
  EXPECT_EQ(ArgumentIds(intent.done().secondary_display_text(0)), (std::vector<int32_t>{1, 4, 5}));
  EXPECT_EQ(intent.done().secondary_display_text(1).string_value(), "%1$s<br>%2$s");
  EXPECT_EQ(ArgumentIds(intent.done().secondary_display_text(2)), (std::vector<int32_t>{1, 6}));
  const orvun::FormattedValue& location = intent.done().secondary_display_text(2);
  // The place text has one is-set constraint for each of its two arguments, followed by the group
  // constraint, which is why the group is read at index 2.
  ASSERT_EQ(location.constraint_size(), 3);
  EXPECT_EQ(location.constraint(2).argument_id(), 2);
  EXPECT_EQ(location.constraint(2)
                .GetExtension(orvun::GroupArgumentConstraint::group_argument_constraint)
                .selected_group_index(),
            1);
  EXPECT_EQ(intent.error().secondary_display_text(0).string_value_l10n().id(),
            Message::REMINDER_ERROR_SARNITH);
  EXPECT_EQ(intent.error().prompt(0).vocalized_prompt().string_value_l10n().id(),
            Message::REMINDER_NOT_SET_TTS);
  EXPECT_EQ(intent.canceled().prompt(0).vocalized_prompt().string_value_l10n().id(),
            Message::REMINDER_CANCELED_TTS);
  EXPECT_EQ(intent.uncertain_result().prompt(0).vocalized_prompt().string_value_l10n().id(),
            Message::REMINDER_UNCERTAIN_TTS);
}

// One trigger text written out: its format, each parameter as argument:transformation
// (with the date format), and each constraint as "set N" or "group G".
std::string Describe(const orvun::FormattedValue& text) {
  // The result is compared character by character, so spaces and bars are part of the contract.
  // The place text on a full surface gives "%1$s<br>%2$s | 1:NONE 6:LOCATION_TITLE | set 1 set 6
  // group 2=1".
  std::string out = text.string_value() + " |";
  for (const Parameter& parameter : text.parameter()) {
    out += " " + std::to_string(parameter.argument_id()) + ":" +
           Parameter::Transformation_Name(parameter.transformation());
    // The format is written only when present, so the time argument shows its date format while
    // the subject, the recurrence and the place stay bare.
    if (parameter.has_date_format()) {
      out += "(" + orvun::DateFormat::Content_Name(parameter.date_format().content()) + "/" +
             orvun::DateFormat::Format_Name(parameter.date_format().format()) + ")";
    }
  }
  out += " |";
  for (const orvun::ArgumentConstraint& constraint : text.constraint()) {
    // The kind of a constraint is recognised by its extension. A constraint with neither of these
    // two extensions adds nothing to the description.
    if (constraint.HasExtension(orvun::IsSetArgumentConstraint::is_set_argument_constraint)) {
      out += " set " + std::to_string(constraint.argument_id());
    }
    if (constraint.HasExtension(orvun::GroupArgumentConstraint::group_argument_constraint)) {
      out += " group " + std::to_string(constraint.argument_id()) + "=" +
             std::to_string(
                 constraint.GetExtension(orvun::GroupArgumentConstraint::group_argument_constraint)
                     .selected_group_index());
    }
  }
  return out;
}

// The three trigger texts of the done card, on a full and on a compact surface, written out
// from the table of the card's texts.
TEST(AddReminderActionV2Test, TriggerTextsWithTheirParametersAndConstraints) {
  // In each set the first two texts apply to a time trigger (group 0) and the third to a place
  // (group 1). The first additionally needs the recurrence to be set. Compact texts drop the
  // subject, which renumbers the placeholders: %1$s is then the time or the place.
  const struct {
    bool compact;
    std::vector<std::string> texts;
  } cases[] = {
      {false,
       {"%1$s<br>%2$s<br>%3$s | 1:NONE 4:FORMATTED_DATE_TIME(TIME_AND_DATE/SHORT) "
        "5:FORMATTED_RECURRENCE | set 1 set 4 set 5 group 2=0",
        "%1$s<br>%2$s | 1:NONE 4:FORMATTED_DATE_TIME(TIME_AND_DATE/SHORT) | set 1 set 4 group 2=0",
        "%1$s<br>%2$s | 1:NONE 6:LOCATION_TITLE | set 1 set 6 group 2=1"}},
      {true,
       {"%1$s<br>%2$s | 4:FORMATTED_DATE_TIME(TIME_AND_DATE/SHORT) 5:FORMATTED_RECURRENCE | set 4 "
        "set 5 group 2=0",
        "%1$s | 4:FORMATTED_DATE_TIME(TIME_AND_DATE/SHORT) | set 4 group 2=0",
        "%1$s | 6:LOCATION_TITLE | set 6 group 2=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    // Runs every surface through both places where the texts can end up, and expects identical
    // texts in each.
    for (bool modal : {false, true}) {
      SCOPED_TRACE(modal);
      ReminderTurns turns;
      if (c.compact) turns.input().set_device_type(assistant::api::core_types::SurfaceType::WEKU_AKVO);
      // Without a confirmation step the texts go to the done card's modal state.
      if (modal) {
        turns.status()->set_add_reminder_no_confirmation_step_status(Status::SUPPORTED);
      } else {
        // Set only on this branch: the modal state must receive all three texts even though the
        // repeated text status is off.
        turns.status()->set_client_supports_repeated_secondary_display_text_status(Status::SUPPORTED);
      }
      const ReminderBuilt built = turns.Start(kSubject + TimeAnchor(18, 0));
      // Both branches are lvalues of the same repeated field type, so the reference binds directly
      // into the built turn, which stays alive until the end of the iteration.
      const auto& texts = modal ? built.modal_state().secondary_display_text()
                                : built.intent().done().secondary_display_text();
      std::vector<std::string> described;
      for (const orvun::FormattedValue& text : texts) described.push_back(Describe(text));
      // Comparing whole vectors checks the number and the order of the texts as well as their
      // content.
      EXPECT_EQ(described, c.texts);
    }
  }
}

// On these devices the subject moves to the primary text. That is why the secondary texts leave it
// out and why a full surface, by contrast, has no primary text.
TEST(AddReminderActionV2Test, CompactSurfaceShowsTheSubjectWithoutTheIcon) {
  // Three device numbers have to behave alike; they are plain integers here and are cast to the
  // enum when set.
  for (int device : {12, 26, 40}) {
    SCOPED_TRACE(device);
    ReminderTurns turns;
    turns.input().set_device_type(static_cast<assistant::api::core_types::SurfaceType::Type>(device));
    turns.status()->set_client_supports_repeated_secondary_display_text_status(Status::SUPPORTED);
    ReminderBuilt built = turns.Start(kSubject + TimeAnchor(18, 0));
    const orvun::ExecutionState& done = built.intent().done();
    EXPECT_EQ(ArgumentIds(done.primary_display_text()), std::vector<int32_t>{1});
    // The icon is dropped from the done state and the uncertain state alike, so both are checked.
    EXPECT_FALSE(done.has_built_in_icon());
    EXPECT_FALSE(built.intent().uncertain_result().has_built_in_icon());
    // Compact trigger texts leave the subject out.
    ASSERT_EQ(done.secondary_display_text_size(), 3);
    EXPECT_EQ(done.secondary_display_text(0).string_value(), "%1$s<br>%2$s");
    EXPECT_EQ(ArgumentIds(done.secondary_display_text(1)), std::vector<int32_t>{4});
    EXPECT_EQ(done.secondary_display_text(1).string_value(), "%1$s");
  }
  // The lite device gets the primary text but keeps the icon.
  ReminderTurns lite;
  lite.input().set_device_type(assistant::api::core_types::SurfaceType::WEKU_ANDROID_LITE);
  ReminderBuilt built = lite.Start(kSubject + TimeAnchor(18, 0));
  EXPECT_EQ(ArgumentIds(built.intent().done().primary_display_text()), std::vector<int32_t>{1});
  EXPECT_EQ(built.intent().done().built_in_icon(), orvun::REMINDER_SERVICE);
}

// The wording depends on the distance of the reminder day from the fixed now of 2026-12-26: the
// 26th gives "today", the 27th "tomorrow", and the 30th falls back to a spoken date. The subject
// and time are spoken only in the eyes-free, car and at-home rows; the default modality gets just
// the closing sentence.
TEST(AddReminderActionV2Test, SpokenDoneTextWithoutAConfirmationStep) {
  struct Case {
    const char* name;
    std::string trigger;
    int modality;
    bool magic_mic;
    const char* text;
    std::vector<int32_t> arguments;
    std::vector<int> contents;  // date format of each time parameter
  };
  using Format = orvun::DateFormat;
  // For another day, argument 4 appears twice, once formatted as a date and once as a time, which
  // gives arguments {1, 4, 4} and contents {DATE, TIME}. For today and tomorrow the day is part of
  // the text, so only TIME remains.
  const Case kCases[] = {
      {"today, eyes free", TimeAnchor(18, 0), Modality::EYES_FREE, false,
       "%1$s today at %2$s, Reminder saved.", {1, 4}, {Format::TIME}},
      {"tomorrow, car", DateAnchor("2026/12/27", "tomorrow") + TimeAnchor(18, 0), Modality::CAR,
       false, "%1$s tomorrow at %2$s, Reminder saved.", {1, 4}, {Format::TIME}},
      {"another day, at home", DateAnchor("2026/12/30", "on wednesday") + TimeAnchor(18, 0),
       Modality::AT_HOME, true,
       "%1$s on %2$s at %3$s, You can say \"change it\", otherwise the reminder is set.",
       {1, 4, 4}, {Format::DATE, Format::TIME}},
      {"not eyes free", TimeAnchor(18, 0), Modality::DEFAULT, false, "Reminder saved.", {}, {}},
      {"magic mic, not eyes free", TimeAnchor(18, 0), Modality::DEFAULT, true,
       "You can say \"change it\", otherwise the reminder is set.", {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReminderTurns turns;
    turns.params().tts_modality = c.modality;
    turns.status()->set_add_reminder_no_confirmation_step_status(Status::SUPPORTED);
    turns.status()->set_use_post_execution_tts_status(Status::SUPPORTED);
    // Magic mic replaces the closing "Reminder saved." with the offer to change it, whether or not
    // the subject and time are spoken first.
    if (c.magic_mic) turns.status()->set_add_reminder_magic_mic_status(Status::SUPPORTED);
    ReminderBuilt built = turns.Start(kSubject + c.trigger);
    const orvun::FormattedValue& spoken = built.done_prompt().vocalized_prompt();
    EXPECT_EQ(spoken.string_value(), c.text);
    EXPECT_EQ(ArgumentIds(spoken), c.arguments);
    std::vector<int> contents;
    for (const Parameter& parameter : spoken.parameter()) {
      // The subject is skipped because only the time argument has an expected format in the table.
      if (parameter.argument_id() == 4) contents.push_back(parameter.date_format().content());
    }
    EXPECT_EQ(contents, c.contents);
    EXPECT_EQ(built.done_prompt().interaction(),
              c.magic_mic ? orvun::ResourceSet::MAGIC_MIC : orvun::ResourceSet::STOP);
    // Both flags hold in every row: without a confirmation step the first complete turn executes
    // at once, whatever the modality.
    EXPECT_TRUE(built.action->interaction_info().tts_is_eligible_for_background());
    EXPECT_TRUE(built.action->interaction_info().execute());
  }
}

// With all three buttons enabled their order is edit, delete, view. They sit in the modal state of
// the done prompt.
TEST(AddReminderActionV2Test, ButtonsOfTheDoneCardWithoutAConfirmationStep) {
  ReminderTurns turns;
  turns.status()->set_add_reminder_no_confirmation_step_status(Status::SUPPORTED);
  turns.status()->set_enable_reminders_creation_with_arp(Status::SUPPORTED);
  turns.status()->set_add_reminder_edit_button_status(Status::SUPPORTED);
  turns.status()->set_add_reminder_delete_button_status(Status::SUPPORTED);
  turns.status()->set_add_reminder_view_button_status(Status::SUPPORTED);
  ReminderBuilt built = turns.Start(kSubject + TimeAnchor(18, 0));
  const orvun::ModalState& modal = built.modal_state();
  EXPECT_EQ(modal.built_in_image(), orvun::REMINDER_SERVICE);
  EXPECT_EQ(modal.modal_state_render_info().style(), orvun::ModalStateRenderInfo::VOSTROM_LARGE_SUMMARY);
  // The trigger texts must appear in one place only, so the modal state has all three and the done
  // state has none.
  EXPECT_EQ(modal.secondary_display_text_size(), 3);
  EXPECT_EQ(built.intent().done().secondary_display_text_size(), 0);
  ASSERT_EQ(modal.grouped_execution_info_size(), 3);

  const orvun::ExecutionInfo& edit = modal.grouped_execution_info(0).execution_info(0);
  EXPECT_EQ(edit.ve_ui_type(), 22245);
  EXPECT_EQ(edit.label().string_value(), "Edit");
  EXPECT_TRUE(edit.HasExtension(orvun::BackToEditExecutionInfo::back_to_edit_execution_info));

  const orvun::GroupedExecutionInfo& remove = modal.grouped_execution_info(1);
  EXPECT_EQ(remove.execution_info(0).ve_ui_type(), 22244);
  EXPECT_EQ(remove.execution_info(0).label().string_value(), "Delete");
  // The delete button carries its own execution info of type DELETE, so pressing it can remove the
  // reminder while the intent's main info keeps the type SET.
  EXPECT_EQ(remove.execution_info(0)
                .GetExtension(orvun::ReminderExecutionInfo::reminder_execution_info)
                .execution_type(),
            orvun::ReminderExecutionInfo::DELETE);
  // The main execution info itself still saves.
  EXPECT_EQ(built.intent()
                .execute_info(0)
                .GetExtension(orvun::ReminderExecutionInfo::reminder_execution_info)
                .execution_type(),
            orvun::ReminderExecutionInfo::SET);
  EXPECT_EQ(remove.done().prompt(0).display_prompt().string_value(), "Reminder deleted");
  EXPECT_EQ(remove.error().prompt(0).display_prompt().string_value(), "Reminder delete failed");
  // The delete button has its own done and error states, and both must meet the same expectations.
  for (const orvun::ExecutionState* state : {&remove.done(), &remove.error()}) {
    const DialogTurnIntent& dti = state->prompt(0).dialog_turn_intent();
    // Presence is checked as well as the value, since an unset flag would read as false too; here
    // false has to be set explicitly.
    EXPECT_TRUE(dti.has_unprompted_dialog());
    EXPECT_FALSE(dti.unprompted_dialog());
    const orvun::ModalState& deleted = state->prompt(0).GetExtension(orvun::ModalState::modal_state);
    EXPECT_EQ(deleted.grouped_execution_info(0).execution_info(0).ve_ui_type(), 22243);
  }
  EXPECT_EQ(modal.grouped_execution_info(2).execution_info(0).ve_ui_type(), 22246);

  // Only the enabled buttons, in the same order.
  ReminderTurns view_only;
  view_only.status()->set_add_reminder_no_confirmation_step_status(Status::SUPPORTED);
  view_only.status()->set_add_reminder_view_button_status(Status::SUPPORTED);
  ReminderBuilt view = view_only.Start(kSubject + TimeAnchor(18, 0));
  // Disabled buttons leave no empty group behind, so the view button moves from index 2 to index
  // 0.
  ASSERT_EQ(view.modal_state().grouped_execution_info_size(), 1);
  EXPECT_EQ(view.modal_state().grouped_execution_info(0).execution_info(0).ve_ui_type(), 22246);
}

// A saved reminder is recognised by the result id that MarkSaved puts into the previous action.
// Changes and deletions then need no further confirmation.
TEST(AddReminderActionV2Test, EditingAndDeletingASavedReminder) {
  struct Case {
    const char* name;
    std::string answer;
    const char* spoken;
    std::vector<int32_t> arguments;
  };
  // The placeholder stands for the argument that was changed: 1 for a new subject, 4 for a new
  // time.
  const Case kCases[] = {
      {"new subject", "modality: MODIFY delta { delta_type: SET } subject { raw_text: 'b' }",
       "I've changed it to %1$s.", {1}},
      {"new time", "modality: MODIFY delta { delta_type: SET } " + TimeAnchor(19, 0),
       "I've changed it to %1$s.", {4}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReminderTurns turns;
    turns.status()->set_add_reminder_no_confirmation_step_status(Status::SUPPORTED);
    turns.status()->set_use_post_execution_tts_status(Status::SUPPORTED);
    // The order matters: Start builds the reminder, MarkSaved marks that stored turn, and only the
    // Answer afterwards sees it as saved.
    turns.Start(kSubject + TimeAnchor(18, 0));
    turns.MarkSaved();
    ReminderBuilt edited = turns.Answer("intent: REMINDER " + c.answer);
    EXPECT_EQ(edited.intent().required_confirmation(), orvun::UserIntent::NONE);
    // The id must survive into the new action, since a later turn can only learn from its previous
    // action that the reminder is already saved.
    EXPECT_EQ(edited.modular().execution_result().creation_result_id(), "saved-7");
    EXPECT_EQ(edited.done_prompt().vocalized_prompt().string_value(), c.spoken);
    EXPECT_EQ(ArgumentIds(edited.done_prompt().vocalized_prompt()), c.arguments);
  }

  // CANCEL deletes it: DELETE, no confirmation, "Reminder deleted" shown and spoken.
  for (bool spoken : {false, true}) {
    SCOPED_TRACE(spoken);
    ReminderTurns turns;
    turns.status()->set_add_reminder_no_confirmation_step_status(Status::SUPPORTED);
    turns.status()->set_enable_reminders_creation_with_arp(Status::SUPPORTED);
    turns.status()->set_add_reminder_magic_mic_status(Status::SUPPORTED);
    // Only the speech status varies between the two runs. The displayed text must be the same in
    // both, and the vocalized prompt must exist only when this is set.
    if (spoken) turns.status()->set_use_post_execution_tts_status(Status::SUPPORTED);
    turns.Start(kSubject + TimeAnchor(18, 0));
    turns.MarkSaved();
    ReminderBuilt deleted = turns.Answer("intent: REMINDER delta { delta_type: CANCEL }");
    EXPECT_EQ(deleted.intent().required_confirmation(), orvun::UserIntent::NONE);
    EXPECT_EQ(deleted.intent()
                  .execute_info(0)
                  .GetExtension(orvun::ReminderExecutionInfo::reminder_execution_info)
                  .execution_type(),
              orvun::ReminderExecutionInfo::DELETE);
    EXPECT_EQ(deleted.done_prompt().display_prompt().string_value(), "Reminder deleted");
    EXPECT_EQ(deleted.done_prompt().has_vocalized_prompt(), spoken);
    if (spoken) {
      EXPECT_EQ(deleted.done_prompt().vocalized_prompt().string_value(), "Reminder deleted");
    }
    EXPECT_EQ(deleted.done_prompt().interaction(), orvun::ResourceSet::STOP);  // magic mic aside
    ASSERT_EQ(deleted.modal_state().grouped_execution_info_size(), 1);
    // Type 7225 is the view entry that the new reminder's states also use; the deleted card offers
    // this single group and no edit or delete.
    EXPECT_EQ(deleted.modal_state().grouped_execution_info(0).execution_info(0).ve_ui_type(), 7225);
    // This wording belongs to deletion by a spoken or typed CANCEL. The delete button's own error
    // state says "Reminder delete failed", so the two strings are separate.
    EXPECT_EQ(deleted.intent().error().prompt(0).display_prompt().string_value(),
              "Reminder deletion failed");
    // Without speech the prompt is unset and its string reads as empty, so one comparison covers
    // both runs.
    EXPECT_EQ(deleted.intent().error().prompt(0).vocalized_prompt().string_value(),
              spoken ? "Reminder deletion failed" : "");
    EXPECT_TRUE(deleted.action->interaction_info().execute());
    EXPECT_EQ(deleted.key(), Key::ACTION_PERFORM);
  }
}

// One conversation over four turns, where each answer depends on the state left by the one before,
// so the steps cannot be reordered or run alone.
TEST(AddReminderActionV2Test, PromptedArgumentAndFieldOverTurns) {
  ReminderTurns turns;
  // Only the subject is given, so the trigger is the missing piece and is asked for.
  ReminderBuilt first = turns.Start(kSubject);
  const orvun::InteractionInfo& asked = first.action->interaction_info();
  EXPECT_EQ(first.key(), Key::REMINDER_TRIGGER_GET);
  ASSERT_EQ(asked.prompted_argument_id_size(), 1);
  EXPECT_EQ(asked.prompted_argument_id(0), AddReminderAction::kTriggerGroupArgumentId);
  // The prompted field matches the purpose of the prompted argument in the six-argument test: 5
  // for the trigger group here, and 20 for the time in the last turn.
  EXPECT_EQ(asked.prompted_field(), 5);
  EXPECT_TRUE(asked.expecting_spoken_response());
  EXPECT_FALSE(asked.execute());
  EXPECT_EQ(asked.suggested_delay_ms(), 0);
  // Absence is checked, not just a false value: the flag is not set at all while the action is
  // still asking for something.
  EXPECT_FALSE(asked.has_tts_is_eligible_for_background());

  ReminderBuilt second = turns.Answer("intent: REMINDER " + TimeAnchor(18, 0));
  const orvun::InteractionInfo& confirm = second.action->interaction_info();
  EXPECT_EQ(second.key(), Key::ACTION_CONFIRM);
  // The confirmation question is about the whole reminder, so no single argument is prompted, but
  // a prompted field is still reported.
  EXPECT_EQ(confirm.prompted_argument_id_size(), 0);
  EXPECT_EQ(confirm.prompted_field(), 1);
  EXPECT_TRUE(confirm.is_follow_on());
  // The 5 is the first turn's prompted field, which reached this turn through the previous action.
  EXPECT_EQ(confirm.previous_prompted_field(), 5);

  // NO asks which field to change.
  ReminderBuilt third = turns.Answer("intent: REMINDER delta { delta_type: YES_OR_NO is_yes: false }");
  EXPECT_EQ(third.key(), Key::FIELD_GET);
  EXPECT_EQ(third.action->interaction_info().prompted_field(), 37);

  // Selecting a field asks for it again even though the time was already filled in with 18:00 in
  // the second turn.
  ReminderBuilt fourth = turns.Answer("intent: REMINDER delta { delta_type: SELECT field_type: TIME }");
  EXPECT_EQ(fourth.key(), Key::TIME_GET);
  EXPECT_EQ(fourth.action->interaction_info().prompted_argument_id(0),
            AddReminderAction::kTimeArgumentId);
  EXPECT_EQ(fourth.action->interaction_info().prompted_field(), 20);
}

// The navigating modality hands the choice of interaction to the client and places the server
// prompt at the top. The second half repeats the planning text with the modality left as it is by
// default.
TEST(AddReminderActionV2Test, EyesFreeLetsTheClientDecide) {
  ReminderTurns turns;
  turns.params().tts_modality = Modality::EYES_FREE_NAVIGATING;
  ReminderBuilt built = turns.Start(kSubject);
  EXPECT_TRUE(built.action->interaction_info().client_should_decide_interaction());
  EXPECT_EQ(built.input().GetExtension(orvun::StringFactoryInputAction::action_input)
                .server_prompt_position(),
            orvun::StringFactoryInputAction::TOP);
  ReminderTurns screen;
  ReminderBuilt shown = screen.Start(kSubject);
  EXPECT_FALSE(shown.action->interaction_info().client_should_decide_interaction());
}

// Each unanswered prompt counts once; the third failed answer bails out.
TEST(AddReminderActionV2Test, ThirdFailedAnswerBailsOut) {
  ReminderTurns turns;
  ReminderBuilt turn = turns.Start(kSubject);
  EXPECT_EQ(turn.key(), Key::REMINDER_TRIGGER_GET);
  // An alarm intent does not answer the trigger question. The expected counts are 1, 2 and then 0:
  // the third failure resets the counter and ends the dialog instead of asking again.
  for (int failed = 1; failed <= 3; ++failed) {
    SCOPED_TRACE(failed);
    turn = turns.Answer("intent: ALARM");
    EXPECT_EQ(turn.dti().reprompt_count(), failed == 3 ? 0 : failed);
    if (failed < 3) {
      EXPECT_EQ(turn.key(), Key::REMINDER_TRIGGER_GET);
      EXPECT_TRUE(turn.action->interaction_info().expecting_spoken_response());
    }
  }
  // After the loop, turn holds the third failed answer. Bailing out neither waits for speech nor
  // executes the incomplete reminder.
  EXPECT_EQ(turn.key(), Key::ACTION_BAILOUT);
  EXPECT_FALSE(turn.action->interaction_info().expecting_spoken_response());
  EXPECT_FALSE(turn.action->interaction_info().execute());
}

}  // namespace
}  // namespace actions
}  // namespace quality

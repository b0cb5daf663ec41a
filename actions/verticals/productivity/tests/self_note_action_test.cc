// The self-note action over several turns as the app drives it: each turn's action is
// built from the previous ActionV2, applies the answer, finalizes and builds; the bid's
// dialog turn intent is presented to the next turn.
#include "actions/verticals/productivity/self_note_action.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/conversational/discourse/client_opt_in_context.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/self_note_dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::quality::dialog_manager::DialogTurnIntent;
using ::quality::dialog_manager::FrameSet;
using ::quality::dialog_manager::SelfNoteAssertionIntent;
using ::quality::dialog_manager::SelfNotePromptIntent;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;

// The result of one turn, with shortcuts into the nested extensions that the tests read. `built`
// stays false when the action gave no ActionV2, and `action` is then empty, so check `built`
// before relying on the rest. The accessors that return references point into `action` and are
// valid only while this object lives.
struct Built {
  orvun::ActionV2 action;
  bool built = false;
  const orvun::StringFactoryInput& input() const {
    return action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  }
  // Reads the first response bid, so the action must hold at least one. The prompt and assertion
  // shortcuts below go through here and carry the same precondition. If the extension they ask for
  // is absent, protobuf returns its default instance, so they yield the enum's default value and
  // not an error.
  const DialogTurnIntent& dti() const {
    return action.interaction_info()
        .GetExtension(dialog_manager::DialogResponseBids::dialog_response_bids)
        .dialog_response_bid(0)
        .dialog_turn_intent();
  }
  const orvun::ModularAction& modular() const {
    return action.GetExtension(orvun::ModularAction::modular_action);
  }
  int prompt_type() const {
    return dti().GetExtension(SelfNotePromptIntent::self_note_prompt_intent).prompt_type();
  }
  int assertion_type() const {
    return dti().GetExtension(SelfNoteAssertionIntent::self_note_assertion_intent).assertion_type();
  }
  std::vector<std::string> conditions() const {
    return {input().condition().begin(), input().condition().end()};
  }
};

// Plays the app's side of a note dialog. Start opens it, and each Answer builds a fresh action
// from the ActionV2 that the turn before left in previous_. The state between turns is previous_
// and the presented intent in context_. Finish updates both, and tests may override them before
// the next Answer.
class NoteDialog {
 public:
  explicit NoteDialog(const std::string& input_text = "") {
    input_.set_enable_follow_on_actions(true);
    input_.add_ebbmoor_action_type(static_cast<volumbrex::VimbaryActionType::Type>(
        Action::FollowOnTypeOf(orvun::SELF_NOTE)));
    // Merging, unlike TextFormat's ParseFromString, does not clear the message first, so the
    // follow-on settings made above survive next to the switches a test passes in.
    EXPECT_TRUE(TextFormat::MergeFromString(input_text, &input_));
    params_.set_action_input(&input_);
    params_.set_dialog_context(&context_);
    params_.display_email = "user@example.com";
  }

  orvun::ActionConverterParams* params() { return &params_; }
  // The context belongs to this object, but the params do not refer to it until a test sets their
  // client_opt_in_context.
  knowledge_context::ClientOptInContext* opt_in() { return &opt_in_; }

  // The first turn: the action gets the interpretation and no previous ActionV2, so there is no
  // parse to apply before finalizing. The argument is the textproto of the Planning message
  // itself, without the parse around it.
  Built Start(const std::string& planning) {
    Interpretation interpretation;
    EXPECT_TRUE(TextFormat::ParseFromString(
        planning, interpretation.MutableExtension(Planning::planning)));
    SelfNoteAction action(&params_, &interpretation, nullptr);
    std::string debug;
    EXPECT_TRUE(action.FinalizeAction(&debug));
    return Finish(&action);
  }

  // A follow-on turn: the action gets previous_ and no interpretation, and learns the user's words
  // only from the applied parse. Applying has to come before FinalizeAction so that the answer
  // shapes the built result. Whether the parse was accepted is handed out through `applied` and
  // not asserted, because a rejected answer is a valid case.
  Built Answer(const std::string& response_text, bool* applied = nullptr) {
    SelfNoteAction action(&params_, nullptr, &previous_);
    nlp_semantic_parsing::AnalyzerResponse response;
    EXPECT_TRUE(TextFormat::ParseFromString(response_text, &response)) << response_text;
    std::string debug;
    const bool result =
        action.ApplyParsesWithDialogState(context_.dialog_state(), response, &debug);
    if (applied != nullptr) *applied = result;
    EXPECT_TRUE(action.FinalizeAction(&debug));
    // Copied now because the action is a local of this turn, while the tests ask for these values
    // after it has gone.
    last_reprompt_count_ = action.reprompt_count();
    last_cancel_ = action.cancel();
    return Finish(&action);
  }

  // Presents `dti` as the previous turn's prompt.
  void Present(const DialogTurnIntent& dti) {
    // Clearing first leaves exactly one presented intent, the latest. It also means `dti` must not
    // refer into context_, or it would be emptied before it is copied.
    context_.Clear();
    auto* presented = context_.mutable_dialog_state()->add_presented_dialog_turn_intents();
    presented->set_dialog_turn_driver(dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
    *presented->mutable_dialog_turn_intent() = dti;
  }

  // Changes the stored ActionV2, so it affects the next Answer. Call it after the turn it should
  // modify, since a turn that builds replaces previous_ as a whole.
  void set_previous_prompted_field(int field) {
    previous_.mutable_interaction_info()->set_prompted_field(field);
  }
  int last_reprompt_count() const { return last_reprompt_count_; }
  bool last_cancel() const { return last_cancel_; }

 private:
  // Builds the ActionV2 and makes it the starting point of the next turn. When nothing is built it
  // returns early and leaves previous_ and context_ as they were.
  Built Finish(SelfNoteAction* action) {
    std::string debug;
    std::unique_ptr<orvun::ActionV2> built = action->GetActionV2(&debug);
    Built result;
    if (built == nullptr) return result;
    result.built = true;
    // The round trip through bytes means the tests, and the next turn, see only what survives
    // serialization.
    EXPECT_TRUE(result.action.ParseFromString(built->SerializeAsString()));
    // Replaced only after the build, because in a follow-on turn the action was constructed with a
    // pointer to this very message.
    previous_ = result.action;
    Present(result.dti());
    return result;
  }

  volumbrex::ActionInput input_;
  dialog_manager::DialogContext context_;
  knowledge_context::ClientOptInContext opt_in_;
  orvun::ActionConverterParams params_;
  // Empty until a turn has built an action. An Answer before that would start from an empty
  // ActionV2.
  orvun::ActionV2 previous_;
  // This and the cancel flag describe the latest Answer. Start does not reset them.
  int last_reprompt_count_ = 0;
  bool last_cancel_ = false;
};

// Wraps planning fields as an answer in the 'planning' domain. The NOTE intent is already
// included, so callers pass only what follows it, such as a subject or a delta.
std::string PlanningAnswer(const std::string& planning) {
  return "parse { identifiers { domain: 'planning' } interpretation_list { interpretation {"
         " [nlp_semantic_parsing.models.planning.Planning.planning] { intent: NOTE " +
         planning + " } } } }";
}

// Wraps an answer in the 'dialog_core' domain, for generic replies that carry no note fields, such
// as a plain text answer or an explicit cancel.
std::string DialogCoreAnswer(const std::string& answer) {
  return "parse { identifiers { domain: 'dialog_core' } interpretation_list { interpretation {"
         " [nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { " +
         answer + " } } } }";
}

constexpr char kBuyMilk[] = "intent: NOTE subject { raw_text: 'buy milk' }";

TEST(SelfNoteTest, WithoutExplicitConfirmationExecutesAtOnce) {
  NoteDialog dialog;
  const Built built = dialog.Start(kBuyMilk);
  ASSERT_TRUE(built.built);
  EXPECT_TRUE(built.action.interaction_info().execute());
  EXPECT_FALSE(built.action.interaction_info().expecting_spoken_response());
  EXPECT_EQ(built.input().resource_set_key().key(), Key::ACTION_PERFORM);
  EXPECT_EQ(built.assertion_type(), SelfNoteAssertionIntent::CREATE);
  // The delay comes with the implicit confirmation. The test with explicit confirmation checks
  // that it is absent after a yes.
  EXPECT_EQ(built.action.interaction_info().suggested_delay_ms(), 3000);
  const orvun::UserIntent& intent = built.modular().user_intent(0);
  EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::IMPLICIT);
  EXPECT_EQ(built.modular().ve_ui_type(), 7408);
  EXPECT_EQ(built.modular().argument(0).GetExtension(orvun::StringArgument::string_argument)
                .value(),
            "buy milk");
  // Create-note, auto-send, share and mail-to, in this order.
  ASSERT_EQ(intent.execute_info_size(), 4);
  const char* kActions[] = {"com.zarnex.android.pvk.actions.CREATE_NOTE",
                            "com.zarnex.android.vostrel.action.AUTO_SEND",
                            "android.intent.action.SEND", "android.intent.action.SENDTO"};
  // Create-note and auto-send share the first fallback group, while share and mail-to each get a
  // later group of their own. Both the order and the grouping are fixed here.
  const int kFallbacks[] = {1, 1, 2, 3};
  for (int i = 0; i < 4; ++i) {
    const auto& info = intent.execute_info(i);
    EXPECT_EQ(info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).action(),
              kActions[i]);
    EXPECT_EQ(info.fallback_group(), kFallbacks[i]);
  }
  ASSERT_EQ(intent.edit_info_size(), 2);
  EXPECT_EQ(intent.edit_info(0).ve_ui_type(), 7411);
  EXPECT_EQ(intent.done().primary_execution_info_size(), 3);
}

// Follows one note through four turns: "buy milk" is confirmed with a question, the no reopens the
// note, "buy honey" replaces the text and is confirmed again, and the yes saves it. Each turn
// depends on the state the one before left in the dialog, so the steps cannot be reordered.
TEST(SelfNoteTest, ExplicitConfirmationThenNoThenANewTextThenYes) {
  NoteDialog dialog("enable_self_note_explicit_confirmation: true");
  const Built asked = dialog.Start(kBuyMilk);
  EXPECT_FALSE(asked.action.interaction_info().execute());
  EXPECT_EQ(asked.input().resource_set_key().key(), Key::ACTION_CONFIRM);
  EXPECT_EQ(asked.prompt_type(), SelfNotePromptIntent::CONFIRM);
  // The confirmation is prompted field 1. A missing note text is reported as field 3 in the test
  // for the missing text.
  EXPECT_EQ(asked.action.interaction_info().prompted_field(), 1);
  EXPECT_EQ(asked.modular().user_intent(0).required_confirmation(), orvun::UserIntent::EXPLICIT);
  // A follow-on turn is one that brings the previous turn's ActionV2.
  EXPECT_FALSE(asked.action.interaction_info().is_follow_on());

  // A no to the confirmation does not cancel. It moves the exclusive frame back to the note and
  // asks for a new text, with a condition that marks the question as an edit.
  const Built declined = dialog.Answer(
      PlanningAnswer("delta { delta_type: YES_OR_NO is_yes: false field_type: NOT_SPECIFIED }"));
  EXPECT_TRUE(declined.action.interaction_info().is_follow_on());
  EXPECT_FALSE(declined.action.interaction_info().execute());
  EXPECT_EQ(declined.dti().GetExtension(FrameSet::frame_set).exclusive_frame_id(), "note");
  EXPECT_EQ(declined.prompt_type(), SelfNotePromptIntent::EDIT_NOTE);
  EXPECT_EQ(declined.input().resource_set_key().key(), Key::NOTE_GET);
  EXPECT_EQ(declined.conditions(), (std::vector<std::string>{"SELF_NOTE_EDIT"}));

  // The SET delta overwrites the old subject. The action then returns to the confirmation frame
  // and does not execute, and its prompt type tells this second question apart from the first.
  const Built retold =
      dialog.Answer(PlanningAnswer("subject { raw_text: 'buy honey' } delta { delta_type: SET }"));
  EXPECT_EQ(retold.modular().argument(0).GetExtension(orvun::StringArgument::string_argument)
                .value(),
            "buy honey");
  EXPECT_EQ(retold.dti().GetExtension(FrameSet::frame_set).exclusive_frame_id(), "confirmation");
  EXPECT_EQ(retold.prompt_type(), SelfNotePromptIntent::CONFIRM_AFTER_EDIT);

  const Built yes = dialog.Answer(PlanningAnswer("delta { delta_type: CONFIRM }"));
  EXPECT_TRUE(yes.action.interaction_info().execute());
  EXPECT_EQ(yes.input().resource_set_key().key(), Key::ACTION_PERFORM);
  EXPECT_EQ(yes.assertion_type(), SelfNoteAssertionIntent::CREATE);
  // The delay belongs to the implicit confirmation only.
  EXPECT_NE(yes.action.interaction_info().suggested_delay_ms(), 3000);
}

// With no subject the action asks for argument 1, the note. Without explicit confirmation a single
// answer is enough: the subject arrives with no delta, fills the note and the action executes.
TEST(SelfNoteTest, MissingTextAsksForIt) {
  NoteDialog dialog;
  const Built asked = dialog.Start("intent: NOTE");
  EXPECT_FALSE(asked.action.interaction_info().execute());
  EXPECT_EQ(asked.prompt_type(), SelfNotePromptIntent::SET_NOTE);
  EXPECT_EQ(asked.input().resource_set_key().key(), Key::NOTE_GET);
  ASSERT_EQ(asked.action.interaction_info().prompted_argument_id_size(), 1);
  EXPECT_EQ(asked.action.interaction_info().prompted_argument_id(0), 1);
  EXPECT_EQ(asked.action.interaction_info().prompted_field(), 3);

  const Built told = dialog.Answer(PlanningAnswer("subject { raw_text: 'call mom' }"));
  EXPECT_TRUE(told.action.interaction_info().execute());
  EXPECT_EQ(told.modular().argument(0).GetExtension(orvun::StringArgument::string_argument)
                .value(),
            "call mom");

  // With suppression on, a note without text gives no ActionV2 at all, where the dialog above got
  // a question. A complete note is built as usual.
  NoteDialog suppressing("suppress_incomplete_self_note_actions: true");
  EXPECT_FALSE(suppressing.Start("intent: NOTE").built);
  EXPECT_TRUE(suppressing.Start(kBuyMilk).built);
}

// The answer is accepted but brings no text for the note, so the question is put again and counted
// as one reprompt.
TEST(SelfNoteTest, RepromptRepeatsThePreviousDialogTurnIntent) {
  NoteDialog dialog;
  const Built asked = dialog.Start("intent: NOTE");
  bool applied = false;
  const Built again = dialog.Answer(DialogCoreAnswer("type: TEXT_ANSWER"), &applied);
  EXPECT_TRUE(applied);
  EXPECT_EQ(dialog.last_reprompt_count(), 1);
  // The expected intent is the first question with only its count changed. Comparing serialized
  // bytes means any other difference, even in a field this test never names, makes it fail.
  DialogTurnIntent expected = asked.dti();
  expected.set_reprompt_count(1);
  EXPECT_EQ(again.dti().SerializeAsString(), expected.SerializeAsString());
}

// Cancels while the confirmation is pending. The result still has an intent and both frame states,
// but no frame is exclusive any more and no further answer is awaited.
TEST(SelfNoteTest, Cancel) {
  NoteDialog dialog("enable_self_note_explicit_confirmation: true");
  dialog.Start(kBuyMilk);
  const Built cancelled = dialog.Answer(PlanningAnswer("delta { delta_type: CANCEL }"));
  EXPECT_TRUE(dialog.last_cancel());
  EXPECT_EQ(cancelled.input().resource_set_key().key(), Key::ACTION_CANCELED);
  EXPECT_EQ(cancelled.assertion_type(), SelfNoteAssertionIntent::CANCEL);
  EXPECT_FALSE(cancelled.dti().GetExtension(FrameSet::frame_set).has_exclusive_frame_id());
  EXPECT_EQ(cancelled.dti().GetExtension(FrameSet::frame_set).frame_state_size(), 2);
  EXPECT_FALSE(cancelled.action.interaction_info().expecting_spoken_response());
}

// An explicit cancel counts as an answer to the app question only if two things agree: the
// presented intent carries the provider feature, and the previous action's prompted field is the
// provider one. The first half sets only the feature and the cancel is not applied; the second
// half sets both.
TEST(SelfNoteTest, AppChoiceCancelled) {
  NoteDialog dialog;
  dialog.Start(kBuyMilk);
  DialogTurnIntent asked_for_app;
  asked_for_app.add_user_turn_feature()->set_feature_name("SelfNote-Prompted-Provider");
  dialog.Present(asked_for_app);
  // A previous action that did not ask for the app: the answer goes to the note instead.
  bool applied = true;
  dialog.Answer(DialogCoreAnswer("type: EXPLICIT_CANCEL"), &applied);
  EXPECT_FALSE(applied);
  EXPECT_FALSE(dialog.last_cancel());

  // Has to be presented again, because a turn that builds puts its own bid in the context and its
  // own ActionV2 in previous_. The prompted field is set after that turn for the same reason.
  dialog.Present(asked_for_app);
  dialog.set_previous_prompted_field(SelfNoteAction::kProviderPromptedField);
  const Built cancelled = dialog.Answer(DialogCoreAnswer("type: EXPLICIT_CANCEL"), &applied);
  EXPECT_TRUE(applied);
  EXPECT_TRUE(dialog.last_cancel());
  EXPECT_FALSE(cancelled.action.interaction_info().expecting_spoken_response());
  EXPECT_EQ(cancelled.input().resource_set_key().key(), Key::ACTION_CANCELED);
}

// Each named package gets two execute entries, grouped by package in the order given, so two
// packages make four. The general share and mail-to intents that close the list for a note without
// a package must not appear.
TEST(SelfNoteTest, TwoPackagesGiveFourExecuteEntries) {
  NoteDialog dialog;
  orvun::ActionConverterParams* params = dialog.params();
  dialog.opt_in()->mutable_device_state_and_content_status()->set_opted_in(true);
  params->client_opt_in_context = dialog.opt_in();
  // A copy, so that the follow-on settings from the constructor are kept while app selection is
  // added. The params are then pointed at this local, which has to stay alive through Start.
  volumbrex::ActionInput input = params->action_input();
  (*input.mutable_action_type_params())[orvun::SELF_NOTE].set_app_selection_by_voice_enabled(true);
  params->set_action_input(&input);
  const Built built = dialog.Start(
      "intent: NOTE subject { raw_text: 'buy milk' } medium { raw_text: 'notes' package: 'a.one' "
      "package: 'b.two' }");
  const orvun::UserIntent& intent = built.modular().user_intent(0);
  ASSERT_EQ(intent.execute_info_size(), 4);
  const char* kPackages[] = {"a.one", "a.one", "b.two", "b.two"};
  for (int i = 0; i < 4; ++i) {
    const auto& android =
        intent.execute_info(i).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    EXPECT_EQ(android.pkg().string_value(), kPackages[i]);
    EXPECT_NE(android.action(), "android.intent.action.SEND");
    EXPECT_NE(android.action(), "android.intent.action.SENDTO");
  }
  EXPECT_NE(std::find(built.conditions().begin(), built.conditions().end(),
                      "APP_SELECTION_BY_VOICE_ENABLED"),
            built.conditions().end());
}

// Each row starts the same complete note under another modality. DEFAULT keeps the ordinary
// prompts; the other three use the eyes-free ones. WATCH shows that the two switches are separate:
// it speaks the eyes-free texts but does not fall back to the first app, as CAR and EYES_FREE do.
TEST(SelfNoteTest, ModalitiesChooseThePrompts) {
  const struct {
    int modality;
    int32_t missing_tts;
    bool eyes_free_perform;
    bool fallback_app;
  } kCases[] = {
      {volumbrex::TextToSpeechModality::DEFAULT, Message::SELF_NOTE_MESSAGE_MISSING_TTS, false,
       false},
      {volumbrex::TextToSpeechModality::WATCH, Message::SELF_NOTE_MESSAGE_MISSING_EYES_FREE_TTS,
       true, false},
      {volumbrex::TextToSpeechModality::CAR, Message::SELF_NOTE_MESSAGE_MISSING_EYES_FREE_TTS, true,
       true},
      {volumbrex::TextToSpeechModality::EYES_FREE,
       Message::SELF_NOTE_MESSAGE_MISSING_EYES_FREE_TTS, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.modality);
    NoteDialog dialog;
    dialog.params()->tts_modality = c.modality;
    const Built built = dialog.Start(kBuyMilk);
    const orvun::ActionPrompts& prompts = built.modular().prompts();
    // Without this flag the loop would pass silently if no prompt belonged to argument 1. The
    // missing-text prompt is expected even though the note already has its text.
    bool found = false;
    for (const auto& prompt : prompts.prompt()) {
      if (prompt.prompted_argument_id() != 1) continue;
      found = true;
      EXPECT_EQ(prompt.GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
                    .resource_set(0)
                    .vocalized_prompt()
                    .string_value_l10n()
                    .id(),
                c.missing_tts);
    }
    EXPECT_TRUE(found);
    // A fatal check, because the first perform set is read by index right after it.
    ASSERT_GE(prompts.perform_set_size(), 1);
    EXPECT_EQ(prompts.perform_set(0).vocalized_prompt().string_value_l10n().id(),
              c.eyes_free_perform ? Message::SELF_NOTE_SAVING_IN_APP_EYES_FREE_TTS
                                  : Message::SELF_NOTE_PERFORM_TTS);
    if (c.eyes_free_perform) {
      // The eyes-free saving message ends the interaction, and since it has a placeholder for the
      // note, one of its parameters must point to argument 1.
      EXPECT_EQ(prompts.perform_set(0).interaction(), orvun::ResourceSet::STOP);
      // The note placeholder is bound to the note argument.
      bool note_bound = false;
      for (const auto& parameter : prompts.perform_set(0).vocalized_prompt().parameter()) {
        if (parameter.argument_id() == 1) note_bound = true;
      }
      EXPECT_TRUE(note_bound);
    }
    const auto& preferred = built.modular().user_intent(0).android_preferred_app_info();
    EXPECT_EQ(preferred.fallback_to_first_app(), c.fallback_app);
  }
}

}  // namespace
}  // namespace actions
}  // namespace quality

/*
 * Checks BuildPuntCard through the messages it produces, and PuntReasonPriority on its own. The
 * fixture holds the input, the built action and the debug text; a test fills in disabled reasons,
 * turns native punt cards on if it needs them, calls Build and inspects the card. Choices that
 * leave no trace in the card are checked through the debug text or the log records, which the
 * fixture clears before each test.
 */
#include "actions/builder/quality/actions/common/punt_card/punt_card.h"

#include <memory>
#include <string>
#include <vector>

#include <android/log_testing.h>

#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"
#include "quality/orvun/api/proto/server_state_data.pb.h"
#include "quality/orvun/api/proto/stub_action.pb.h"

namespace quality {
namespace actions {
namespace {

using Reason = volumbrex::ActionTypeParams;
using Message = orvun::LocalizableMessage;

// The text must be followed by exactly one more character in the record, which is why the size
// check is strict. For a text of 5 characters in a record of 12, the comparison starts at 12 - 5 -
// 1 = 6 and covers 6 to 10, leaving the last character out.
int LinesEndingWith(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    const std::string& line = record.text;
    if (line.size() > text.size() && line.compare(line.size() - text.size() - 1, text.size(), text) == 0) {
      ++count;
    }
  }
  return count;
}

// Starts with no type params and without native punt cards, so a test that wants a library card
// has to call EnableNativeCards first.
class PuntCardTest : public ::testing::Test {
 protected:
  PuntCardTest() {
    // The tests change input_ only after this call and rely on BuildPuntCard seeing those changes
    // through params_.
    params_.set_action_input(&input_);
    built_.mutable_metadata()->set_action_type(orvun::SET_ALARM);
    platform_testing::ClearLogRecords();
  }
  // Looking up the entry also creates it. A test that never calls this runs with no entry for
  // SET_ALARM and so without candidates.
  volumbrex::ActionTypeParams& TypeParams() { return (*input_.mutable_action_type_params())[orvun::SET_ALARM]; }
  void EnableNativeCards() {
    input_.mutable_android_native_action_status()->set_native_punt_cards_enabled(
        volumbrex::AndroidNativeActionStatus::SUPPORTED);
  }
  // Passes the same debug_ on every call, and BuildPuntCard appends to it, so the text of several
  // builds in one test adds up.
  std::unique_ptr<orvun::ActionV2> Build(std::unique_ptr<PuntInfo> caller = nullptr) {
    // Starting with a card in the slot shows that null really gets written when no card is made.
    std::unique_ptr<orvun::ActionV2> card(new orvun::ActionV2());  // must be replaced
    BuildPuntCard(&card, &caller, params_, built_, &debug_);
    // Holds on every path, including those that give no card: the caller's punt info is always
    // taken over.
    EXPECT_EQ(caller, nullptr);
    return card;
  }
  // Meant for library cards, since stub cards don't get these bytes.
  static PuntInfo Serialized(const orvun::ActionV2& card) {
    PuntInfo info;
    EXPECT_TRUE(info.ParseFromString(card.metadata().server_info_placeholder().serialized_punt_info()));
    return info;
  }

  // Declared before params_ and therefore destroyed after it.
  volumbrex::ActionInput input_;
  orvun::ActionConverterParams params_;
  orvun::ActionV2 built_;
  std::string debug_;
};

TEST_F(PuntCardTest, TheMostImportantReasonWins) {
  EnableNativeCards();
  // The less important reason goes in first, so taking simply the first candidate would fail this
  // test. COUNTRY has position 8 and UNIMPLEMENTED_ACTION position 1.
  TypeParams().add_disabled_reason(Reason::COUNTRY);
  TypeParams().add_disabled_reason(Reason::UNIMPLEMENTED_ACTION);
  const auto card = Build();
  ASSERT_NE(card, nullptr);
  const auto& input = card->GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::PUNT_UNIMPLEMENTED_ACTION);
  const auto& action_input = input.GetExtension(orvun::StringFactoryInputAction::action_input);
  EXPECT_EQ(action_input.server_prompt_position(), orvun::StringFactoryInputAction::TOP);
  EXPECT_TRUE(action_input.should_always_prompt());
  EXPECT_EQ(action_input.dynamic_resource_set().count("punt_card"), 1u);
  EXPECT_TRUE(card->interaction_info().client_should_decide_interaction());
  // The fallback UI type, as punt infos made from disabled reasons set none.
  EXPECT_EQ(card->GetExtension(orvun::ModularAction::modular_action).ve_ui_type(), 21491);
  EXPECT_EQ(card->metadata().action_type(), orvun::SET_ALARM);
  const PuntInfo stored = Serialized(*card);
  EXPECT_EQ(stored.punt_reason(), Reason::UNIMPLEMENTED_ACTION);
  EXPECT_EQ(stored.error_message_l10n().id(), Message::DISABLED_ERROR_MESSAGE_UNIMPLEMENTED_ACTION);
  EXPECT_EQ(stored.action_type(), orvun::SET_ALARM);
  EXPECT_EQ(debug_, "Replacing ActionV2; Returning punt card from punt card library.\n\n");
}

// EnableNativeCards is left out on purpose: AKVO_VERSION is handled before the check for native
// support.
TEST_F(PuntCardTest, AnOldAppGetsTheStubCardEvenWithoutNativeCards) {
  TypeParams().add_disabled_reason(Reason::AKVO_VERSION);
  const auto card = Build();
  ASSERT_NE(card, nullptr);
  const auto& stub = card->GetExtension(orvun::StubAction::stub_action);
  EXPECT_TRUE(stub.is_punt_card());
  EXPECT_EQ(stub.punt_tts_l10n().id(), Message::PUNT_HEIRLOOMING_UPDATE_THE_ZARNEX_APP_TTS);
  // The title comes from the button label of the reason's table row, by way of the action
  // alternative.
  EXPECT_EQ(stub.title_l10n().id(), Message::PUNT_UPDATE_APP_BUTTON_LABEL);
  EXPECT_EQ(stub.punt_error_message_l10n().id(), Message::DISABLED_ERROR_MESSAGE_AKVO_VERSION);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  EXPECT_EQ(card->metadata()
                .server_data()
                .GetExtension(orvun::AppContextServerOnlyData::app_context_server_only_data)
                .action_universal_ui_type(),
            orvun::AppContextServerOnlyData::PARTIALLY_SUPPORTED);
#pragma GCC diagnostic pop
  EXPECT_EQ(card->metadata().action_type(), orvun::SET_ALARM);
}

// Same setup as for the stub card but with another reason, which ends at the native support check.
// The debug text tells this outcome apart from having no candidate.
TEST_F(PuntCardTest, WithoutNativeCardsOtherReasonsGiveNothing) {
  TypeParams().add_disabled_reason(Reason::COUNTRY);
  EXPECT_EQ(Build(), nullptr);
  EXPECT_EQ(debug_, "No punt card generated from the punt card library.\n");
}

TEST_F(PuntCardTest, ReasonsWithoutACardAreLoggedAndSkipped) {
  EnableNativeCards();
  // A valid enum value without a row in the generic table, so it fails the second of the two
  // checks in Candidates.
  TypeParams().add_disabled_reason(Reason::MODALITY);
  // The generated adder takes the enum type, so the raw repeated field is used to get a number
  // outside the enum into the message.
  TypeParams().mutable_disabled_reason()->Add(99);  // not a reason at all
  EXPECT_EQ(Build(), nullptr);
  EXPECT_EQ(LinesEndingWith("Unabled to find info for generic DisabledReason of type 7."), 1);
  EXPECT_EQ(LinesEndingWith("Invalid DisabledReason: 99 for 8 action type defined in ActionTypeParams."), 1);
  // With no candidate and no caller, BuildPuntCard returns before it adds any debug text.
  EXPECT_EQ(debug_, "");

  // A usable punt info of the caller still makes a card.
  auto caller = std::make_unique<PuntInfo>();
  // MODALITY has no table row, but the caller's punt info doesn't go through the table. The list
  // of candidates is empty, so it is chosen as it is.
  caller->set_punt_reason(Reason::MODALITY);
  caller->mutable_error_message_l10n()->set_id(Message::DISABLED_ERROR_MESSAGE_DEVICE);
  caller->set_ve_ui_type(77);
  const auto card = Build(std::move(caller));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->GetExtension(orvun::ModularAction::modular_action).ve_ui_type(), 77);
}

// TypeParams() is never called here, so the caller's punt info is the only choice and the outcome
// depends on HasText alone. Expected to fail are a display text without a spoken one, the id NONE
// and an empty info.
TEST_F(PuntCardTest, ACallerPuntInfoNeedsText) {
  EnableNativeCards();
  struct Case {
    void (*fill)(PuntInfo*);
    bool usable;
  };
  const Case cases[] = {
      {[](PuntInfo* info) { info->set_error_message("only the display text"); }, false},
      {[](PuntInfo* info) { info->mutable_error_message_l10n()->set_id(Message::NONE); }, false},
      {[](PuntInfo* info) { info->set_error_message("e"); info->set_tts_message("t"); }, true},
      {[](PuntInfo* info) { info->mutable_string_factory_input(); }, true},
      {[](PuntInfo* info) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
         info->set_string_factory_key(orvun::ResourceSetKey::PUNT_DEVICE);
#pragma GCC diagnostic pop
       },
       true},
      {[](PuntInfo*) {}, false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    auto caller = std::make_unique<PuntInfo>();
    caller->set_punt_reason(Reason::DEVICE);
    cases[i].fill(caller.get());
    // The index is printed on failure, as the cases carry no name.
    EXPECT_EQ(Build(std::move(caller)) != nullptr, cases[i].usable) << i;
  }
  EXPECT_EQ(Build(), nullptr);  // neither candidates nor a caller's punt info
}

// The raw numbers decide here, not the list positions: LANGUAGE ranks behind DEVICE in the list (9
// against 6), yet a caller with LANGUAGE keeps its punt info because 5 is not below 3.
TEST_F(PuntCardTest, TheCallersPuntInfoStaysUnlessItsReasonNumberIsLower) {
  EnableNativeCards();
  TypeParams().add_disabled_reason(Reason::DEVICE);  // 3
  struct Case {
    Reason::DisabledReason caller_reason;
    Reason::DisabledReason kept;
  };
  const Case cases[] = {
      {Reason::LANGUAGE, Reason::LANGUAGE},        // 5 > 3: the caller's stays
      {Reason::ACCOUNT_DISABLED, Reason::ACCOUNT_DISABLED},
      {Reason::COUNTRY, Reason::DEVICE},           // 2 < 3: the candidate
      {Reason::DEVICE, Reason::DEVICE},
  };
  for (const Case& c : cases) {
    auto caller = std::make_unique<PuntInfo>();
    caller->set_punt_reason(c.caller_reason);
    caller->mutable_error_message_l10n()->set_id(Message::DISABLED_ERROR_MESSAGE_COUNTRY);
    // Marks the punt info as the caller's. In the last case both sides have the reason DEVICE, so
    // the reason alone couldn't show which one was kept.
    caller->set_tressig_message_set_name("caller");
    const auto card = Build(std::move(caller));
    ASSERT_NE(card, nullptr);
    const PuntInfo stored = Serialized(*card);
    EXPECT_EQ(stored.punt_reason(), c.kept) << c.caller_reason;
    // The mark must survive exactly when the caller's reason is the one kept, so with equal
    // reasons the caller's info is expected.
    EXPECT_EQ(stored.tressig_message_set_name() == "caller", c.kept == c.caller_reason);
  }
}

// Builds twice: first without a modular action, to see the warning, then with one, to follow the
// alternative from the stored punt info into the card's user intent and modal state.
TEST_F(PuntCardTest, OpenAppAlternativeAndTheCardsUserIntent) {
  EnableNativeCards();
  input_.set_generate_weku_punt_card_suggestions(true);
  input_.set_render_punt_cards_for_weku_on_vantrel(true);
  TypeParams().add_disabled_reason(Reason::DEVICE);
  TypeParams().set_provide_disabled_alternative(true);
  TypeParams().set_is_heirloom(true);
  // Without a modular action there is no app to open.
  EXPECT_NE(Build(), nullptr);
  // The warning is limited by time, so a count of 1 needs this to be its first appearance; no
  // other test here asks for a disabled alternative.
  EXPECT_EQ(LinesEndingWith("ActionV2 does not have ModularAction, so there is no app package to merge "
                            "(no alternative has been provided)"),
            1);

  orvun::ModularAction* modular = built_.MutableExtension(orvun::ModularAction::modular_action);
  // Comes first, so copying blindly from the first intent would leave the card's intent without
  // execute info.
  modular->add_user_intent();  // no execute info: passed over
  modular->add_user_intent()->add_execute_info()->MutableExtension(
      orvun::AndroidIntentExecutionInfo::android_prober_intent_info)->set_is_launch_intent(true);
  const auto card = Build();
  ASSERT_NE(card, nullptr);
  const PuntInfo stored = Serialized(*card);
  EXPECT_TRUE(stored.is_heirloom_card());
  const orvun::ExecutionInfo& alternative = stored.action_alternative().execution_info();
  EXPECT_EQ(alternative.label().string_value(), "ACTIONS_OPEN_APP_NAME_BUTTON_LABEL");
  EXPECT_EQ(alternative.label().parameter(0).transformation(),
            orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
  EXPECT_EQ(alternative.built_in_icon(), orvun::PREFERRED_APP);
  const auto& intent = alternative.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  EXPECT_TRUE(intent.is_launch_intent());
  EXPECT_EQ(intent.pkg().parameter(0).transformation(),
            orvun::FormattedParameter::CONSTANT_PREFERRED_APP_PACKAGE);

  const auto& card_modular = card->GetExtension(orvun::ModularAction::modular_action);
  // The built action has two user intents, but the card gets just one, filled from the first that
  // has execute info.
  ASSERT_EQ(card_modular.user_intent_size(), 1);
  ASSERT_EQ(card_modular.user_intent(0).execute_info_size(), 1);
  EXPECT_TRUE(card_modular.user_intent(0)
                  .execute_info(0)
                  .GetExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info)
                  .is_launch_intent());
  const auto& punt_set = card->GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
                             .GetExtension(orvun::StringFactoryInputAction::action_input)
                             .dynamic_resource_set()
                             .at("punt_card");
  ASSERT_EQ(punt_set.suggestions_size(), 1);
  EXPECT_EQ(punt_set.suggestions(0).display_text().string_value(),
            "ACTIONS_HELP_PUNT_WHAT_CAN_YOU_DO_SUGGESTION");
  // The same alternative as in the stored punt info must also appear in the modal state, which
  // LibraryCard fills separately.
  const auto& modal = punt_set.GetExtension(orvun::ModalState::modal_state);
  ASSERT_EQ(modal.grouped_execution_info_size(), 1);
  EXPECT_EQ(modal.grouped_execution_info(0).execution_info(0).label().string_value(),
            "ACTIONS_OPEN_APP_NAME_BUTTON_LABEL");
  EXPECT_EQ(modal.modal_state_render_info().style(), orvun::ModalStateRenderInfo::WEKU_CHAT_UI_CONFIRMATION);
}

// Positions are not reason numbers: COUNTRY is number 2 but sits at position 8. The last listed
// entry has 17, and 99, which is in no list, gives 18.
TEST(PuntReasonPriorityTest, Positions) {
  EXPECT_EQ(PuntReasonPriority(Reason::ACCOUNT_DISABLED), 0);
  EXPECT_EQ(PuntReasonPriority(Reason::UNIMPLEMENTED_ACTION), 1);
  EXPECT_EQ(PuntReasonPriority(Reason::COUNTRY), 8);
  EXPECT_EQ(PuntReasonPriority(Reason::AKVO_VERSION), 14);
  EXPECT_EQ(PuntReasonPriority(Reason::NONE), 17);
  EXPECT_EQ(PuntReasonPriority(99), 18);
}

}  // namespace
}  // namespace actions
}  // namespace quality

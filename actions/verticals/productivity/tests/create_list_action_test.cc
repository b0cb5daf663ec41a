/*
 * Drives CreateListAction through its life: the first fill from a planning parse, the restore from
 * a previous ActionV2, direct edits of the items, and follow-on turns. A follow-on test builds a
 * FollowOn from items and the frame set that was last presented, then passes a textproto answer to
 * Run, which applies it and finalizes the action. The checks then read the items, the frame that
 * asks next and how its prompt is rendered. Item ids and item texts are read from separate places,
 * so the tests compare both to show that they stay in step.
 */
#include "actions/verticals/productivity/create_list_action.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"

namespace quality {
namespace actions {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::quality::dialog_manager::FrameRenderInfo;
using ::quality::dialog_manager::FrameSet;
using ::quality::dialog_manager::ListFrameState;

// Prefix for debug messages that name their method. The bounds test compares a whole message, so
// it puts the return type before this and the method signature after it.
constexpr char kLog[] = "quality::actions::CreateListAction::";

Interpretation ListPlanningInterpretation(const std::string& text) {
  Interpretation interpretation;
  // A non-fatal check, as a function that returns a value cannot use ASSERT_TRUE. On bad text the
  // failure prints the text and the test goes on with whatever was parsed.
  EXPECT_TRUE(
      TextFormat::ParseFromString(text, interpretation.MutableExtension(Planning::planning)))
      << text;
  return interpretation;
}

// Follows the order of items(), not of the shown ids. The empty placeholder item comes out as "".
std::vector<std::string> ItemTexts(const CreateListAction& action) {
  std::vector<std::string> texts;
  for (const orvun::Argument& item : action.items()) {
    texts.push_back(item.GetExtension(orvun::StringArgument::string_argument).value());
  }
  return texts;
}

std::vector<int32_t> ShownIds(const CreateListAction& action) {
  // The braces hold two iterators, not two ids: iterators do not convert to int32_t, so the
  // vector's range constructor is chosen.
  return {action.list().shown_argument_id().begin(), action.list().shown_argument_id().end()};
}

// A previous turn as the client brings it back: the list as modular arguments, and the
// frame set the previous turn presented.
struct FollowOn {
  // Lays out a modular action with the title under id 1 and the list under id 2. The tests give
  // their items ids from 4 up, clear of both.
  FollowOn(const std::vector<std::pair<int32_t, std::string>>& items,
           const std::string& frame_set_text, bool cancelled = false) {
    orvun::ModularAction* modular = previous.MutableExtension(orvun::ModularAction::modular_action);
    orvun::Argument* title = modular->add_argument();
    title->set_id(1);
    title->set_purpose(3);
    title->MutableExtension(orvun::StringArgument::string_argument)->set_value("groceries");
    orvun::Argument* list = modular->add_argument();
    list->set_id(2);
    list->set_purpose(23);
    // Each pair adds its id to the shown list and an argument with the same id. Nothing is
    // deduplicated, so passing {5, "milk"} twice gives two shown ids of 5 and two arguments with
    // id 5.
    for (const auto& [id, text] : items) {
      list->MutableExtension(orvun::ListArgument::list_argument)->add_shown_argument_id(id);
      orvun::Argument* item = modular->add_argument();
      item->set_id(id);
      item->MutableExtension(orvun::StringArgument::string_argument)->set_value(text);
    }
    // Each previous turn carries the create intent, and the restore test expects to read the same
    // value back.
    modular->add_user_intent()->add_execute_info()->MutableExtension(
        orvun::AndroidIntentExecutionInfo::android_intent_info)
        ->set_action(CreateListAction::kCreateListIntent);
    // When this is set, ApplyParses is expected to turn down the next answer, as the test with a
    // cancelled previous action shows.
    previous.mutable_interaction_info()->set_cancel(cancelled);
    auto* presented = context.mutable_dialog_state()->add_presented_dialog_turn_intents();
    presented->set_dialog_turn_driver(dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
    // Fatal ASSERT macros cannot be used in a constructor, so a bad frame set is reported here and
    // the test carries on.
    EXPECT_TRUE(TextFormat::ParseFromString(
        frame_set_text,
        presented->mutable_dialog_turn_intent()->MutableExtension(FrameSet::frame_set)));
    // The params hold a pointer to the context member of this same object. A copied FollowOn would
    // still point at the context of the one it was copied from.
    params.set_dialog_context(&context);
  }

  // Applies the answer (a textproto of AnalyzerResponse) and finalizes.
  std::unique_ptr<CreateListAction> Run(const std::string& response_text, bool* applied,
                                        std::string* debug) {
    // The interpretation is null, so the title and the items can come only from the previous
    // action, and the user's answer only from the response.
    auto action = std::make_unique<CreateListAction>(&params, nullptr, &previous);
    nlp_semantic_parsing::AnalyzerResponse response;
    EXPECT_TRUE(TextFormat::ParseFromString(response_text, &response)) << response_text;
    *applied = action->ApplyParses(response, debug);
    // Finalizing comes after the answer so that the frames and prompts the tests read reflect it.
    // It runs even when ApplyParses returns false, and its own result is not passed on.
    action->FinalizeAction(debug);
    return action;
  }

  // Run gives the action the addresses of previous and params, so tests keep the FollowOn in a
  // named local next to the action it returned.
  orvun::ActionV2 previous;
  dialog_manager::DialogContext context;
  orvun::ActionConverterParams params;
};

// Returns one complete parse block. The parse field is repeated, so the output can be joined with
// that of PlanningAnswer to make a response with two parses, as the finishing test does.
std::string DialogCoreAnswer(const std::string& answer) {
  return "parse { identifiers { domain: 'dialog_core' } interpretation_list { interpretation {"
         " [nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { " +
         answer + " } } } }";
}

// The intent is fixed to LIST; the caller supplies the rest, such as a delta that finishes or
// cancels.
std::string PlanningAnswer(const std::string& planning) {
  return "parse { identifiers { domain: 'planning' } interpretation_list { interpretation {"
         " [nlp_semantic_parsing.models.planning.Planning.planning] { intent: LIST " +
         planning + " } } } }";
}

// State after the first prompt: the list frame is the one that asks, it has prompted once, and no
// confirmation has been asked yet.
constexpr char kAskedList[] =
    "exclusive_frame_id: 'list' frame_state { frame_id { frame_name: 'list' } total_prompt_count: "
    "1 [quality.dialog_manager.ListFrameState.list_frame_state] { initial_query_contains_items: "
    "true } }";
// State after the confirmation was first asked. The list frame has prompted twice and remembers
// that the confirmation came up, and the confirmation frame is the exclusive one, so the next
// answer is taken as a reply to it.
constexpr char kAskedConfirmation[] =
    "exclusive_frame_id: 'confirmation' frame_state { frame_id { frame_name: 'list' } "
    "total_prompt_count: 2 [quality.dialog_manager.ListFrameState.list_frame_state] { "
    "has_prompted_once_for_confirmation: true } } frame_state { frame_id { frame_name: "
    "'confirmation' } total_prompt_count: 1 }";

// ---------------------------------------------------------------------------------------

TEST(CreateListFirstFillTest, Table) {
  const struct {
    const char* name;
    const char* planning;
    // A title or an item on its own is enough for true; only the row with neither expects false.
    bool updated;
    const char* intent_action;
    // Also decides two further checks: an appending action executes at once and expects no spoken
    // reply, while the others do the reverse. The modify row with only a title has the append
    // intent but is not in append mode, so it still asks.
    bool append_mode;
    // Id 4 belongs to the empty placeholder, and real items start at 5. An ignored item uses up no
    // id: in the row with a DELETE, a tea and a CREATE without a subject, tea still gets 5.
    std::vector<int32_t> shown_ids;
    std::vector<std::string> texts;
    const char* title;
  } kCases[] = {
      {"title and items",
       "intent: LIST modality: CREATE list { name { raw_text: 'shopping' } item { modality: "
       "CREATE subject { raw_text: 'milk' } } item { modality: CREATE subject { raw_text: 'eggs' "
       "} } }",
       true, CreateListAction::kCreateListIntent, false, {5, 6}, {"milk", "eggs"}, "shopping"},
      {"neither title nor items", "intent: LIST modality: CREATE", false,
       CreateListAction::kCreateListIntent, false, {4}, {""}, ""},
      {"a non-create item is ignored",
       "intent: LIST modality: CREATE list { item { modality: DELETE subject { raw_text: 'milk' } "
       "} item { modality: CREATE subject { raw_text: 'tea' } } item { modality: CREATE } }",
       true, CreateListAction::kCreateListIntent, false, {5}, {"tea"}, ""},
      {"modify with a title and items: append",
       "intent: LIST modality: MODIFY list { name { raw_text: 'todo' } item { modality: CREATE "
       "subject { raw_text: 'call' } } item { modality: CREATE subject { raw_text: 'write' } } }",
       true, CreateListAction::kAppendListIntent, true, {5, 6}, {"call", "write"}, "todo"},
      {"modify with a title only: the append intent, not executed",
       "intent: LIST modality: MODIFY list { name { raw_text: 'todo' } }", true,
       CreateListAction::kAppendListIntent, false, {4}, {""}, "todo"},
      {"modify without a title: create",
       "intent: LIST modality: MODIFY list { item { modality: CREATE subject { raw_text: 'x' } } "
       "}",
       true, CreateListAction::kCreateListIntent, false, {5}, {"x"}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Interpretation interpretation = ListPlanningInterpretation(c.planning);
    orvun::ActionConverterParams params;
    params.display_email = "user@example.com";
    CreateListAction action(&params, &interpretation, nullptr);
    std::string debug;
    // Only the constructor and this call have run, so a caller that wants a filled first turn need
    // not call InitializeModularArguments itself.
    ASSERT_TRUE(action.FinalizeAction(&debug));
    EXPECT_EQ(action.updated(), c.updated);
    EXPECT_EQ(action.intent_action(), c.intent_action);
    EXPECT_EQ(action.append_mode(), c.append_mode);
    EXPECT_EQ(action.execute(), c.append_mode);
    EXPECT_EQ(action.expecting_spoken_response(), !c.append_mode);
    EXPECT_EQ(ShownIds(action), c.shown_ids);
    EXPECT_EQ(ItemTexts(action), c.texts);
    EXPECT_EQ(action.title().value(), c.title);
    EXPECT_EQ(action.account(), "user@example.com");
    // The map's at() requires the key to exist, so the title parameter must be present even in
    // rows where the title is empty.
    EXPECT_EQ(action.string_factory_input().parameters().at("title").string_value(), c.title);
    // Every item is labelled with its position.
    for (size_t i = 0; i < action.items().size(); ++i) {
      // The label position counts from 0 and is independent of the argument id: milk with id 5 has
      // position 0, eggs with id 6 has position 1. The placeholder counts as an item too and has
      // position 0.
      const orvun::Argument& item = action.items()[i];
      EXPECT_EQ(item.ve_ui_type(), 14570);
      EXPECT_TRUE(item.removable());
      ASSERT_EQ(item.formatted_label().parameter_size(), 1);
      EXPECT_EQ(item.formatted_label().parameter(0).list_item_position(0), static_cast<int>(i));
    }
    // The list frame asks first; in append mode the built action executes anyway.
    EXPECT_EQ(action.frame_set().exclusive_frame_id(), "list");
  }
}

TEST(CreateListFirstFillTest, ParsesWithDeltasOrOtherModalitiesFillNothing) {
  for (const char* text : {"intent: LIST modality: CREATE delta { delta_type: APPEND }",
                           "intent: LIST modality: SHOW list { name { raw_text: 'a' } }"}) {
    SCOPED_TRACE(text);
    const Interpretation interpretation = ListPlanningInterpretation(text);
    CreateListAction action(nullptr, &interpretation, nullptr);
    std::string debug;
    // Null params are accepted here. The item list stays completely empty, without the placeholder
    // that a plain CREATE parse gets.
    EXPECT_FALSE(action.InitializeModularArguments(&debug));
    EXPECT_TRUE(action.items().empty());
    EXPECT_EQ(action.title().value(), "");
  }
}

TEST(CreateListFirstFillTest, RestoredFromThePreviousActionV2) {
  FollowOn turn({{4, ""}, {7, "milk"}, {9, "eggs"}}, kAskedList);
  CreateListAction action(&turn.params, nullptr, &turn.previous);
  std::string debug;
  ASSERT_TRUE(action.InitializeModularArguments(&debug));
  EXPECT_EQ(action.title().value(), "groceries");
  // Ids from the client are kept as they are, gaps included, and not renumbered.
  EXPECT_EQ(ShownIds(action), (std::vector<int32_t>{7, 9}));  // the placeholder is dropped
  EXPECT_EQ(ItemTexts(action), (std::vector<std::string>{"milk", "eggs"}));
  EXPECT_EQ(action.intent_action(), CreateListAction::kCreateListIntent);
  EXPECT_FALSE(action.execute());
  EXPECT_TRUE(action.expecting_spoken_response());
  // One more than the largest id in use: 9 + 1 = 10. The gap at 8 is not filled.
  EXPECT_EQ(action.NextItemArgumentId(), 10);

  // An ActionV2 without the modular extension gives nothing to restore from, so initializing fails
  // and leaves the reason in the debug text.
  orvun::ActionV2 no_modular;
  CreateListAction bare(&turn.params, nullptr, &no_modular);
  // Cleared so that the search below can match only text written by the second action.
  debug.clear();
  EXPECT_FALSE(bare.InitializeModularArguments(&debug));
  EXPECT_NE(debug.find("No ModularAction found in action_v2:\n"), std::string::npos);
}

TEST(CreateListItemsTest, PlaceholderIdsAndBounds) {
  const Interpretation interpretation = ListPlanningInterpretation("intent: LIST modality: CREATE");
  CreateListAction action(nullptr, &interpretation, nullptr);
  std::string debug;
  action.InitializeModularArguments(&debug);
  // With neither title nor items the list still holds one item, the empty placeholder under id 4,
  // and the first real item replaces it.
  ASSERT_TRUE(action.HasOnlyEmptyItem());
  ASSERT_TRUE(action.AddListItem("bread"));
  // The new item gets 5 although 4 is now free, because its id was taken while the placeholder was
  // still in the list.
  EXPECT_EQ(ShownIds(action), (std::vector<int32_t>{5}));  // the placeholder is gone
  ASSERT_TRUE(action.AddListItem("jam"));
  EXPECT_EQ(ShownIds(action), (std::vector<int32_t>{5, 6}));

  // The message is compared as a whole string, so earlier text must be gone.
  debug.clear();
  // With bread and jam the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_FALSE(action.DeleteListItem(2, &debug));
  EXPECT_EQ(debug, std::string("bool ") + kLog +
                       "DeleteListItem(int, string *): Selected item index out of bound:2\n");
  // An update is refused for a negative index, and also for an empty text at a valid index.
  EXPECT_FALSE(action.UpdateListItem(-1, "x", &debug));
  EXPECT_FALSE(action.UpdateListItem(0, "", &debug));
  // Index 0 is deleted twice because the items move up: the first call removes bread, jam takes
  // index 0, and the second call removes jam.
  ASSERT_TRUE(action.DeleteListItem(0, &debug));
  ASSERT_TRUE(action.DeleteListItem(0, &debug));
  EXPECT_TRUE(action.HasOnlyEmptyItem());  // the last removal brings it back
  EXPECT_EQ(action.removed_texts(), (std::vector<std::string>{"bread", "jam"}));
  EXPECT_EQ(action.last_operation(), ListFrameState::REMOVE_ITEM);

  // Selections: a negative offset counts from the end.
  ASSERT_TRUE(action.AddListItem("a"));
  ASSERT_TRUE(action.AddListItem("b"));
  ASSERT_TRUE(action.AddListItem("c"));
  // The items are a, b and c at 0 to 2, as the first add dropped the placeholder again. Offset -1
  // gives 3 - 1 = 2 and -3 gives 0, while 3 and -4 lie one step beyond either end. The int32_t
  // limits check that extreme offsets also end in -1.
  const struct {
    int32_t offset;
    int expected;
  } kSelections[] = {{0, 0}, {2, 2}, {-1, 2}, {-3, 0}, {3, -1}, {-4, -1},
                     {std::numeric_limits<int32_t>::min(), -1},
                     {std::numeric_limits<int32_t>::max(), -1}};
  for (const auto& s : kSelections) {
    SCOPED_TRACE(s.offset);
    CreateListAction::ListSelection selection;
    selection.set_offset(s.offset);
    // Without this, a message from an earlier out-of-range offset would still be found when a
    // valid one is checked.
    debug.clear();
    EXPECT_EQ(action.GetDialogCoreFieldSelection(selection, &debug), s.expected);
    // A message must appear exactly when no index is found, so the check runs in both directions.
    EXPECT_EQ(debug.find("out of bound.") != std::string::npos, s.expected < 0);
  }
  CreateListAction::ListSelection three;
  three.set_offset(3);
  debug.clear();
  action.GetDialogCoreFieldSelection(three, &debug);
  EXPECT_NE(debug.find(": DialogCore selection has index 3 out of bound.\n"), std::string::npos);
}

TEST(CreateListItemsTest, LargestClientIdRefusesTheAdd) {
  // The next id would be the largest int32_t plus one, which does not fit. NextItemArgumentId
  // reports -1 instead, and AddListItem refuses and leaves the list as it was.
  FollowOn turn({{std::numeric_limits<int32_t>::max(), "milk"}}, kAskedList);
  CreateListAction action(&turn.params, nullptr, &turn.previous);
  std::string debug;
  ASSERT_TRUE(action.InitializeModularArguments(&debug));
  EXPECT_EQ(action.NextItemArgumentId(), -1);
  EXPECT_FALSE(action.AddListItem("eggs"));
  EXPECT_EQ(ItemTexts(action), (std::vector<std::string>{"milk"}));
}

// ---------------------------------------------------------------------------------------

TEST(CreateListFollowOnTest, AddAnItem) {
  FollowOn turn({{5, "milk"}, {6, "eggs"}}, kAskedList);
  bool applied = false;
  std::string debug;
  auto action = turn.Run(DialogCoreAnswer("type: TEXT_ANSWER operation: APPEND_FIELD_VALUE "
                                          "field { offset: 1 } text { value: 'butter' }"),
                         &applied, &debug);
  EXPECT_TRUE(applied);
  EXPECT_EQ(ItemTexts(*action), (std::vector<std::string>{"milk", "eggs", "butter"}));
  // The added item takes the largest id plus one, 6 + 1 = 7, and the existing items keep theirs.
  EXPECT_EQ(ShownIds(*action), (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(action->added_count(), 1);
  EXPECT_EQ(action->reprompt_count(), 0);
  // An add does not finish the list: the list frame stays exclusive and asks again, and the turn
  // is not counted as a reprompt.
  EXPECT_EQ(action->frame_set().exclusive_frame_id(), "list");
}

TEST(CreateListFollowOnTest, RemoveTheSecond) {
  FollowOn turn({{5, "milk"}, {6, "eggs"}, {7, "tea"}}, kAskedList);
  bool applied = false;
  std::string debug;
  auto action = turn.Run(DialogCoreAnswer("type: LIST_SELECTION_ANSWER operation: "
                                          "CLEAR_FIELD_VALUE field { offset: 1 } selection { "
                                          "offset: 1 }"),
                         &applied, &debug);
  // The selection offset counts from 0, so offset 1 is the second item, eggs.
  EXPECT_EQ(ItemTexts(*action), (std::vector<std::string>{"milk", "tea"}));
  EXPECT_EQ(action->removed_texts(), (std::vector<std::string>{"eggs"}));
  EXPECT_EQ(action->reprompt_count(), 0) << debug;
}

TEST(CreateListFollowOnTest, RemovingOneOfTwoEqualItemsKeepsTheListWhole) {
  // A client that sent the same item twice: removing one leaves the other, and every shown
  // id still has its item.
  FollowOn turn({{5, "milk"}, {5, "milk"}}, kAskedList);
  bool applied = false;
  std::string debug;
  auto action = turn.Run(DialogCoreAnswer("type: LIST_SELECTION_ANSWER operation: "
                                          "CLEAR_FIELD_VALUE field { offset: 1 } selection { "
                                          "offset: 0 }"),
                         &applied, &debug);
  // Checked first because two empty lists would pass the size comparison as well.
  ASSERT_FALSE(ItemTexts(*action).empty());
  EXPECT_EQ(ItemTexts(*action).size(), ShownIds(*action).size());
  // Both entries share id 5 and the same text, yet just one removal may be recorded.
  EXPECT_EQ(action->removed_texts(), (std::vector<std::string>{"milk"}));
}

TEST(CreateListFollowOnTest, RemoveZeroAndTwoOfThree) {
  FollowOn turn({{5, "milk"}, {6, "eggs"}, {7, "tea"}}, kAskedList);
  bool applied = false;
  std::string debug;
  // "remove the first and the third", with a duplicate in the chain.
  auto action = turn.Run(
      DialogCoreAnswer("type: LIST_SELECTION_ANSWER operation: CLEAR_FIELD_VALUE field { "
                       "offset: 1 } selection { offset: 0 } next { type: LIST_SELECTION_ANSWER "
                       "field { offset: 1 } selection { offset: 2 } next { type: "
                       "LIST_SELECTION_ANSWER field { offset: 1 } selection { offset: -1 } } }"),
      &applied, &debug);
  // The offsets refer to the list as it was before any removal: 0 is milk, 2 is tea, and -1 is 3 -
  // 1 = 2, tea again. Were milk taken out first without adjusting, tea would have moved to index 1
  // and offset 2 would miss it.
  EXPECT_EQ(ItemTexts(*action), (std::vector<std::string>{"eggs"}));
  // The order shows that the highest index goes first. The chained answers carry no operation of
  // their own, so the CLEAR_FIELD_VALUE of the first applies to the whole chain.
  EXPECT_EQ(action->removed_texts(), (std::vector<std::string>{"tea", "milk"}));
  // Removals count as negative, and the repeated selection of tea is counted once: 0 - 2 = -2.
  EXPECT_EQ(action->added_count(), -2);
}

TEST(CreateListFollowOnTest, SelectAnItemThenChangeItsText) {
  FollowOn turn({{5, "milk"}, {6, "eggs"}}, kAskedList);
  bool applied = false;
  std::string debug;
  auto select = turn.Run(DialogCoreAnswer("type: LIST_SELECTION_ANSWER operation: "
                                          "MODIFY_FIELD_VALUE field { offset: 1 } selection { "
                                          "offset: 1 }"),
                         &applied, &debug);
  // Selecting for a change only marks the item; its text stays as it is until the next turn
  // supplies a new one.
  EXPECT_EQ(select->selected_item_index(), 1);
  EXPECT_EQ(select->items()[1].purpose(), 4);
  EXPECT_EQ(select->frame_set().exclusive_frame_id(), "list");
  EXPECT_EQ(select->frame_output().exclusive_render_info().message_type(),
            FrameRenderInfo::UPDATE);
  // The finalized frame set holds more states than the single one passed in. The list frame sits
  // at index 2 here, and the no-match test reads index 3, so a change in the order of the frames
  // breaks both.
  const ListFrameState& state =
      select->frame_set().frame_state(2).GetExtension(ListFrameState::list_frame_state);
  EXPECT_TRUE(state.prompted_item_for_change());
  EXPECT_EQ(state.selected_item_index(), 1);
  EXPECT_EQ(state.operation(), ListFrameState::SELECT_ITEM);

  // The next turn answers with the new text.
  FollowOn next({{5, "milk"}, {6, "eggs"}}, select->frame_set().ShortDebugString());
  // The answer names neither a field nor an item. Index 1 reaches this turn only through the frame
  // set that was printed and parsed back, which is how honey comes to replace eggs.
  auto change = next.Run(DialogCoreAnswer("type: TEXT_ANSWER text { value: 'honey' }"), &applied,
                         &debug);
  EXPECT_EQ(ItemTexts(*change), (std::vector<std::string>{"milk", "honey"}));
  EXPECT_EQ(change->modified_old_text(), "eggs");
  EXPECT_EQ(change->modified_new_text(), "honey");
  EXPECT_EQ(change->last_operation(), ListFrameState::MODIFY_ITEM);
  // The list asks for more items again; the item is no longer being changed.
  EXPECT_EQ(change->frame_output().exclusive_render_info().message_type(), FrameRenderInfo::SET);
  // The flag has to be dropped after the change, or the list frame would still be marked as
  // waiting for a replacement text.
  EXPECT_FALSE(change->list_frame().prompted_item_for_change());
}

TEST(CreateListFollowOnTest, ThatIsAllThenYes) {
  FollowOn turn({{5, "milk"}}, kAskedList);
  bool applied = false;
  std::string debug;
  // Two parses in one response: the planning delta says the list is finished, and the dialog parse
  // is a text answer without any text. The empty answer must not keep the action from moving on to
  // the confirmation.
  auto finish = turn.Run(PlanningAnswer("delta { delta_type: FINISH }") +
                             DialogCoreAnswer("type: TEXT_ANSWER"),
                         &applied, &debug);
  EXPECT_TRUE(finish->list_frame().has_prompted_once_for_confirmation()) << debug;
  EXPECT_EQ(finish->frame_set().exclusive_frame_id(), "confirmation");
  EXPECT_EQ(finish->frame_output().exclusive_render_info().message_type(), FrameRenderInfo::SET);

  // This half does not continue from the action above but starts from the fixed confirmation
  // state, so it also covers the case where that state arrives from a client.
  FollowOn yes({{5, "milk"}}, kAskedConfirmation);
  auto confirmed = yes.Run(DialogCoreAnswer("type: YES_OR_NO_ANSWER is_yes: true"), &applied,
                           &debug);
  EXPECT_TRUE(confirmed->confirmed());
  EXPECT_TRUE(confirmed->execute());
  // After a yes no frame is left to ask anything, so the result is rendered as additional output
  // instead of exclusive output.
  EXPECT_FALSE(confirmed->frame_set().has_exclusive_frame_id());
  ASSERT_EQ(confirmed->frame_output().additional_render_info_size(), 1);
  EXPECT_EQ(confirmed->frame_output().additional_render_info(0).message_type(),
            FrameRenderInfo::CREATE);
}

TEST(CreateListFollowOnTest, NoToTheConfirmationAsksWhatToChange) {
  FollowOn no({{5, "milk"}}, kAskedConfirmation);
  bool applied = false;
  std::string debug;
  auto action = no.Run(DialogCoreAnswer("type: YES_OR_NO_ANSWER is_yes: false"), &applied, &debug);
  EXPECT_FALSE(action->execute());
  // A no does not go back to the list frame; the change-field frame takes over and asks what
  // should be different.
  EXPECT_EQ(action->frame_set().exclusive_frame_id(), "change_field");
  EXPECT_EQ(action->frame_output().exclusive_render_info().message_type(),
            FrameRenderInfo::REQUEST_FIELD_TO_CHANGE);
}

TEST(CreateListFollowOnTest, UnmatchedAnswerToTheConfirmationIsANoMatchReprompt) {
  FollowOn turn({{5, "milk"}}, kAskedConfirmation);
  bool applied = false;
  std::string debug;
  // A list selection answers neither yes nor no, and this one has no selection or operation to act
  // on either.
  auto action = turn.Run(DialogCoreAnswer("type: LIST_SELECTION_ANSWER"), &applied, &debug);
  // True although the answer did not fit: the response was handled, and the mismatch shows up in
  // the reprompt count instead.
  EXPECT_TRUE(applied);
  EXPECT_EQ(action->reprompt_count(), 1);
  EXPECT_NE(debug.find("ApplyParses resulted in a reprompt."), std::string::npos);
  EXPECT_NE(debug.find("Reprompting for confirmation frame."), std::string::npos);
  EXPECT_EQ(action->frame_set().exclusive_frame_id(), "confirmation");
  // Asked once, unmatched: the prompt stays SET and counts as a no-match prompt.
  EXPECT_EQ(action->frame_output().exclusive_render_info().message_type(), FrameRenderInfo::SET);
  // Index 3 of the finalized frame set is the confirmation frame, which keeps its own count of
  // unmatched prompts.
  EXPECT_EQ(action->frame_set().frame_state(3).no_match_prompt_count(), 1);
}

TEST(CreateListFollowOnTest, CancelAndACancelledPreviousAction) {
  FollowOn turn({{5, "milk"}}, kAskedList);
  bool applied = false;
  std::string debug;
  auto action = turn.Run(PlanningAnswer("delta { delta_type: CANCEL }"), &applied, &debug);
  // Cancelling ends the exchange: the action neither executes nor waits for another spoken reply.
  EXPECT_TRUE(action->cancel());
  EXPECT_FALSE(action->execute());
  EXPECT_FALSE(action->expecting_spoken_response());

  FollowOn cancelled({{5, "milk"}}, kAskedList, /*cancelled=*/true);
  auto refused = cancelled.Run(PlanningAnswer("delta { delta_type: CANCEL }"), &applied, &debug);
  // The same cancel answer is not applied when the previous action was already cancelled, so the
  // new action does not report a cancel of its own.
  EXPECT_FALSE(applied);
  EXPECT_FALSE(refused->cancel());
}

TEST(CreateListFollowOnTest, RemovalWithoutItemAsksWhichOne) {
  FollowOn turn({{5, "milk"}, {6, "eggs"}}, kAskedList);
  bool applied = false;
  std::string debug;
  // The answer asks for a removal but gives neither a field nor a selection, so there is no index
  // to remove.
  auto action = turn.Run(DialogCoreAnswer("type: LIST_SELECTION_ANSWER operation: "
                                          "CLEAR_FIELD_VALUE"),
                         &applied, &debug);
  // The change-field frame asks which item; the turn counts as a reprompt.
  EXPECT_EQ(action->reprompt_count(), 1);
  EXPECT_EQ(action->frame_set().exclusive_frame_id(), "change_field");
  EXPECT_EQ(action->frame_output().exclusive_render_info().message_type(),
            FrameRenderInfo::GROUNDING);
  // The list frame keeps the pending operation while the change-field frame asks, so the state
  // sent back still says that an item is to be removed.
  EXPECT_EQ(action->list_frame().operation(), ListFrameState::REMOVE_ITEM);
}

}  // namespace
}  // namespace actions
}  // namespace quality

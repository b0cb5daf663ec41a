#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/productivity/frames/change_field_frame.h"
#include "actions/verticals/productivity/frames/confirmation_frame.h"
#include "actions/verticals/productivity/frames/list_frame.h"
#include "actions/verticals/productivity/frames/string_frame.h"
#include "gtest/gtest.h"

namespace quality {
namespace dialog_manager {
namespace {

TEST(ChangeFieldFrameTest, PromptsOnlyWhenReopened) {
  const struct {
    bool required, on_hold;
    int32_t change_kind;
    bool prompts;
    FrameRenderInfo::MessageType type;
  } kCases[] = {
      {true, false, ChangeFieldFrame::kNoChange, false, FrameRenderInfo::UNSPECIFIED},
      {true, false, ChangeFieldFrame::kRemoveItem, false, FrameRenderInfo::UNSPECIFIED},
      {false, false, ChangeFieldFrame::kChangeItem, false, FrameRenderInfo::UNSPECIFIED},
      {true, true, ChangeFieldFrame::kNoChange, true, FrameRenderInfo::REQUEST_FIELD_TO_CHANGE},
      {true, true, ChangeFieldFrame::kRemoveItem, true, FrameRenderInfo::GROUNDING},
      {false, true, ChangeFieldFrame::kChangeItem, true, FrameRenderInfo::GROUNDING},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.required << c.on_hold << c.change_kind);
    ChangeFieldFrame frame("change", c.required);
    EXPECT_TRUE(frame.HasValue());
    frame.set_on_hold(c.on_hold);
    frame.set_change_kind(c.change_kind);
    FrameRenderInfo info;
    EXPECT_EQ(frame.PopulateExclusiveRenderInfo(&info), c.prompts);
    EXPECT_EQ(frame.prompted(), c.prompts);
    EXPECT_EQ(info.message_type(), c.type);
    EXPECT_EQ(info.has_field_id(), c.prompts);
  }
}

// One ListFrame render against a previous state: what the frame restores and prompts.
TEST(ListFrameTest, RenderTable) {
  constexpr int kNoPrevious = -1;
  const struct {
    const char* name;
    int previous_total;             // kNoPrevious: no previous state
    bool previous_has_extension;
    bool previous_prompted_for_change;
    int32_t previous_selected;
    ListFrameState::Operation operation;  // set by the owner in this turn
    int32_t selected;                     // set by the owner in this turn
    int children;
    FrameRenderInfo::MessageType type;
    bool expected_prompted_for_change;
    int32_t expected_selected;
    bool expected_initial_items;
  } kCases[] = {
      {"first prompt without items", kNoPrevious, false, false, -1, ListFrameState::UNKNOWN, -1,
       0, FrameRenderInfo::SET, false, -1, false},
      {"first prompt with items", kNoPrevious, false, false, -1, ListFrameState::ADD_ITEM, -1, 2,
       FrameRenderInfo::SET, false, -1, true},
      {"asking for more items", 1, true, false, -1, ListFrameState::ADD_ITEM, -1, 2,
       FrameRenderInfo::SET, false, -1, false},
      {"removal waits for its item", 1, true, false, -1, ListFrameState::REMOVE_ITEM, -1, 2,
       FrameRenderInfo::GROUNDING, false, -1, false},
      {"change waits for its item", 2, true, false, -1, ListFrameState::MODIFY_ITEM, -1, 2,
       FrameRenderInfo::GROUNDING, false, -1, false},
      // This turn's selection wins and asks for the new text.
      {"selected this turn", 1, true, false, 0, ListFrameState::SELECT_ITEM, 1, 2,
       FrameRenderInfo::UPDATE, true, 1, false},
      {"selected this turn, other operation", 1, true, false, -1, ListFrameState::UNKNOWN, 1, 2,
       FrameRenderInfo::UPDATE, true, 1, false},
      // Already asked: only a selection still pending keeps asking.
      {"asked, still selecting", 2, true, true, 1, ListFrameState::SELECT_ITEM, 1, 2,
       FrameRenderInfo::UPDATE, true, 1, false},
      {"asked, selection done", 2, true, true, 1, ListFrameState::UNKNOWN, -1, 2,
       FrameRenderInfo::SET, false, 1, false},
      {"remembered selection without a new one", 1, true, false, 1, ListFrameState::SELECT_ITEM,
       -1, 2, FrameRenderInfo::UPDATE, true, 1, false},
      {"remembered selection, other operation", 1, true, false, 1, ListFrameState::ADD_ITEM, -1,
       2, FrameRenderInfo::SET, false, 1, false},
      // A previous state without the list extension restores nothing.
      {"previous without extension", 1, false, false, -1, ListFrameState::REMOVE_ITEM, -1, 2,
       FrameRenderInfo::GROUNDING, false, -1, false},
      {"previous never prompted", 0, true, false, -1, ListFrameState::REMOVE_ITEM, -1, 3,
       FrameRenderInfo::SET, false, -1, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FrameState previous;
    previous.mutable_frame_id()->set_frame_name("list");
    previous.set_total_prompt_count(c.previous_total);
    if (c.previous_has_extension) {
      ListFrameState* state = previous.MutableExtension(ListFrameState::list_frame_state);
      state->set_prompted_item_for_change(c.previous_prompted_for_change);
      state->set_selected_item_index(c.previous_selected);
    }
    ListFrame frame("list", true);
    if (c.previous_total != kNoPrevious) {
      ASSERT_TRUE(frame.SetPreviousFrameState(&previous));
    }
    frame.set_operation(c.operation);
    frame.set_selected_item_index(c.selected);
    for (int i = 0; i < c.children; ++i) {
      frame.mutable_child_frames()->push_back(std::make_unique<StringFrame>("item", true));
    }
    FrameRenderInfo info;
    ASSERT_TRUE(frame.PopulateExclusiveRenderInfo(&info));
    EXPECT_EQ(info.message_type(), c.type);
    EXPECT_EQ(info.field_id(), "list");
    EXPECT_EQ(frame.prompted_item_for_change(), c.expected_prompted_for_change);
    EXPECT_EQ(frame.selected_item_index(), c.expected_selected);
    EXPECT_EQ(frame.initial_query_contains_items(), c.expected_initial_items);
  }
}

TEST(ListFrameTest, ResolvedOnceOfferedForConfirmation) {
  ListFrame frame("list", true);
  EXPECT_FALSE(frame.IsSatisfied());
  frame.set_has_prompted_once_for_confirmation(true);
  EXPECT_TRUE(frame.IsSatisfied());
  FrameRenderInfo info;
  EXPECT_FALSE(frame.PopulateExclusiveRenderInfo(&info));
  EXPECT_FALSE(info.has_message_type());

  ListFrame optional("list", false);
  EXPECT_TRUE(optional.IsSatisfied());
  EXPECT_FALSE(optional.PopulateExclusiveRenderInfo(&info));
}

TEST(ListFrameTest, FrameStateAlwaysHasAllFiveFields) {
  ListFrame frame("list", true);
  std::unique_ptr<FrameOutput> output = frame.GetFrameOutput();
  ASSERT_TRUE(output->frame_state().HasExtension(ListFrameState::list_frame_state));
  const ListFrameState& state = output->frame_state().GetExtension(ListFrameState::list_frame_state);
  EXPECT_TRUE(state.has_initial_query_contains_items());
  EXPECT_TRUE(state.has_has_prompted_once_for_confirmation());
  EXPECT_TRUE(state.has_selected_item_index());
  EXPECT_TRUE(state.has_prompted_item_for_change());
  EXPECT_TRUE(state.has_operation());
  EXPECT_EQ(state.selected_item_index(), -1);
  EXPECT_EQ(output->frame_state().frame_id().frame_name(), "list");
}

// The list dialog over several turns through the resolver, each turn's FrameSet fed back
// as the next turn's previous state: items, a change of the second item, its new text,
// then the confirmation.
TEST(ListFrameTest, StateMachineOverTurns) {
  struct Turn {
    const char* name;
    int items;
    ListFrameState::Operation operation;
    int32_t selected;
    bool offered_for_confirmation;
    const char* expected_exclusive;  // "" none
    FrameRenderInfo::MessageType expected_type;
    int expected_list_total;
  };
  const Turn kTurns[] = {
      {"create with two items", 2, ListFrameState::ADD_ITEM, -1, false, "list",
       FrameRenderInfo::SET, 1},
      {"change an item", 2, ListFrameState::MODIFY_ITEM, -1, false, "list",
       FrameRenderInfo::GROUNDING, 2},
      {"the second one", 2, ListFrameState::SELECT_ITEM, 1, false, "list", FrameRenderInfo::UPDATE,
       3},
      {"honey", 2, ListFrameState::UNKNOWN, -1, false, "list", FrameRenderInfo::SET, 4},
      {"that is all", 2, ListFrameState::UNKNOWN, -1, true, "confirmation", FrameRenderInfo::SET,
       4},
  };
  FrameSet previous;
  bool first = true;
  for (const Turn& turn : kTurns) {
    SCOPED_TRACE(turn.name);
    ListFrame list("list", true);
    ConfirmationFrame confirmation("confirmation", false);
    for (int i = 0; i < turn.items; ++i) {
      list.mutable_child_frames()->push_back(std::make_unique<StringFrame>("item", true));
    }
    list.set_operation(turn.operation);
    list.set_selected_item_index(turn.selected);
    list.set_has_prompted_once_for_confirmation(turn.offered_for_confirmation);
    if (!first) {
      for (const FrameState& state : previous.frame_state()) {
        if (state.frame_id().frame_name() == "list") {
          ASSERT_TRUE(list.SetPreviousFrameState(&state));
        }
        if (state.frame_id().frame_name() == "confirmation") {
          ASSERT_TRUE(confirmation.SetPreviousFrameState(&state));
        }
      }
    }
    FrameOutput output;
    FrameSet frame_set;
    std::string debug;
    ResolveSubframeOutputs({&list, &confirmation}, &output, &frame_set, &debug);
    EXPECT_EQ(debug, "");
    EXPECT_EQ(frame_set.exclusive_frame_id(), turn.expected_exclusive);
    EXPECT_EQ(output.exclusive_render_info().message_type(), turn.expected_type);
    ASSERT_EQ(frame_set.frame_state_size(), 2);
    EXPECT_EQ(frame_set.frame_state(0).total_prompt_count(), turn.expected_list_total);
    const ListFrameState& state =
        frame_set.frame_state(0).GetExtension(ListFrameState::list_frame_state);
    // Remembered from the first turn while the list prompts; a resolved list restores
    // nothing, so what it writes is what its owner set.
    EXPECT_EQ(state.initial_query_contains_items(), !turn.offered_for_confirmation);
    EXPECT_EQ(state.has_prompted_once_for_confirmation(), turn.offered_for_confirmation);
    // The serialized form is what the next request brings back.
    FrameSet reparsed;
    ASSERT_TRUE(reparsed.ParseFromString(frame_set.SerializeAsString()));
    previous = reparsed;
    first = false;
  }
}

}  // namespace
}  // namespace dialog_manager
}  // namespace quality

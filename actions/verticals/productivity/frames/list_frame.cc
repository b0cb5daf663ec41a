#include "actions/verticals/productivity/frames/list_frame.h"

#include "actions/verticals/productivity/frames/change_field_frame.h"

namespace quality {
namespace dialog_manager {

bool ChangeFieldFrame::PopulateExclusiveRenderInfo(FrameRenderInfo* render_info) {
  if (IsSatisfied()) return false;
  render_info->set_message_type(change_kind_ != kNoChange ? FrameRenderInfo::GROUNDING
                                                          : FrameRenderInfo::REQUEST_FIELD_TO_CHANGE);
  render_info->set_field_id(id());
  set_prompted(true);
  return true;
}

bool ListFrame::HasPreviousState() const {
  return &previous_frame_state() != &FrameState::default_instance();
}

bool ListFrame::PopulateExclusiveRenderInfo(FrameRenderInfo* render_info) {
  if (IsSatisfied()) return false;
  const bool has_previous = HasPreviousState();
  const FrameState& previous = previous_frame_state();
  if (has_previous && previous.HasExtension(ListFrameState::list_frame_state)) {
    const ListFrameState& remembered = previous.GetExtension(ListFrameState::list_frame_state);
    initial_query_contains_items_ = remembered.initial_query_contains_items();
    has_prompted_once_for_confirmation_ = remembered.has_prompted_once_for_confirmation();
    // An item selected in this turn asks for its new text; once that was asked, only a
    // selection still pending keeps asking.
    prompted_item_for_change_ = remembered.prompted_item_for_change() || selected_item_index_ < 0
                                    ? operation_ == ListFrameState::SELECT_ITEM
                                    : true;
    if (selected_item_index_ < 0) selected_item_index_ = remembered.selected_item_index();
  }
  FrameRenderInfo::MessageType type = FrameRenderInfo::SET;
  if (has_previous && previous.total_prompt_count() >= 1) {
    if (prompted_item_for_change_) {
      type = FrameRenderInfo::UPDATE;
    } else if (operation_ == ListFrameState::REMOVE_ITEM ||
               operation_ == ListFrameState::MODIFY_ITEM) {
      type = FrameRenderInfo::GROUNDING;
    }
  } else {
    initial_query_contains_items_ = !child_frames_.empty();
  }
  render_info->set_message_type(type);
  render_info->set_field_id(id());
  set_prompted(true);
  return true;
}

void ListFrame::PopulateFrameState(FrameState* frame_state) {
  ListFrameState* state = frame_state->MutableExtension(ListFrameState::list_frame_state);
  state->set_initial_query_contains_items(initial_query_contains_items_);
  state->set_has_prompted_once_for_confirmation(has_prompted_once_for_confirmation_);
  state->set_selected_item_index(selected_item_index_);
  state->set_prompted_item_for_change(prompted_item_for_change_);
  state->set_operation(operation_);
}

}  // namespace dialog_manager
}  // namespace quality

// quality::dialog_manager::ListFrame: the frame over the items of a list being created.
// It owns one sub-frame per item (filled by its owner) and remembers between turns, in
// the ListFrameState extension of its state, the pending operation, the selected item
// and whether the list was already offered for confirmation. It prompts SET for items,
// GROUNDING while a removal or change waits for its item, and UPDATE for the new text
// of a selected item; once offered for confirmation it is resolved.
//
// One turn, the request's thread.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_LIST_FRAME_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_LIST_FRAME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/dialog_manager/frames/legacy/frame/frame.h"
#include "quality/dialog_manager/frames/legacy/list/list_frame.pb.h"

namespace quality {
namespace dialog_manager {

class ListFrame : public Frame {
 public:
  ListFrame(std::string name, bool required) : Frame(std::move(name), required) {}
  ~ListFrame() override = default;

  bool HasValue() const override { return has_prompted_once_for_confirmation_; }
  // Restores the remembered members from the previous state first (this turn's
  // selection wins), then prompts as the list dialog stands.
  bool PopulateExclusiveRenderInfo(FrameRenderInfo* render_info) override;
  // Writes all five ListFrameState fields.
  void PopulateFrameState(FrameState* frame_state) override;

  std::vector<std::unique_ptr<Frame>>* mutable_child_frames() { return &child_frames_; }
  const std::vector<std::unique_ptr<Frame>>& child_frames() const { return child_frames_; }

  ListFrameState::Operation operation() const { return operation_; }
  void set_operation(ListFrameState::Operation operation) { operation_ = operation; }
  bool has_prompted_once_for_confirmation() const { return has_prompted_once_for_confirmation_; }
  void set_has_prompted_once_for_confirmation(bool prompted) {
    has_prompted_once_for_confirmation_ = prompted;
  }
  bool initial_query_contains_items() const { return initial_query_contains_items_; }
  void set_initial_query_contains_items(bool contains) { initial_query_contains_items_ = contains; }
  int32_t selected_item_index() const { return selected_item_index_; }
  void set_selected_item_index(int32_t index) { selected_item_index_ = index; }
  bool prompted_item_for_change() const { return prompted_item_for_change_; }
  void set_prompted_item_for_change(bool prompted) { prompted_item_for_change_ = prompted; }

 private:
  // True when a previous state was attached.
  bool HasPreviousState() const;

  std::vector<std::unique_ptr<Frame>> child_frames_;
  ListFrameState::Operation operation_ = ListFrameState::UNKNOWN;
  bool has_prompted_once_for_confirmation_ = false;
  bool initial_query_contains_items_ = false;
  int32_t selected_item_index_ = -1;
  bool prompted_item_for_change_ = false;
};

}  // namespace dialog_manager
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_LIST_FRAME_H_

// quality::dialog_manager::ChangeFieldFrame: the frame that asks which item of a list the
// user wants to change or remove. It always has a value, so it prompts only when its
// owner reopens it: GROUNDING while a removal or change waits for its item, else
// REQUEST_FIELD_TO_CHANGE. One turn, the request's thread.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_CHANGE_FIELD_FRAME_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_CHANGE_FIELD_FRAME_H_

#include <cstdint>
#include <string>

#include "actions/builder/quality/dialog_manager/frames/legacy/frame/frame.h"

namespace quality {
namespace dialog_manager {

class ChangeFieldFrame : public Frame {
 public:
  // What the owner has pending; only the owner gives these values their meaning.
  enum ChangeKind : int32_t { kNoChange = 0, kRemoveItem = 1, kChangeItem = 2 };

  ChangeFieldFrame(std::string name, bool required) : Frame(std::move(name), required) {}
  ~ChangeFieldFrame() override = default;

  bool HasValue() const override { return true; }
  bool PopulateExclusiveRenderInfo(FrameRenderInfo* render_info) override;

  int32_t change_kind() const { return change_kind_; }
  void set_change_kind(int32_t change_kind) { change_kind_ = change_kind; }

 private:
  int32_t change_kind_ = kNoChange;
};

}  // namespace dialog_manager
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_CHANGE_FIELD_FRAME_H_

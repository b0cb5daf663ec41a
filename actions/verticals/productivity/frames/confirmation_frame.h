// quality::dialog_manager::ConfirmationFrame: the yes-or-no frame that asks the user to
// confirm an action before it runs. Its first prompt is SET and later ones UPDATE, except
// that the prompt repeated after an unmatched answer to the first one stays SET; a
// confirmed frame adds a CREATE render info. One turn, the request's thread.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_CONFIRMATION_FRAME_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_CONFIRMATION_FRAME_H_

#include <cstdint>
#include <string>

#include "actions/builder/quality/dialog_manager/frames/legacy/frame/frame.h"

namespace quality {
namespace dialog_manager {

class ConfirmationFrame : public Frame {
 public:
  enum Answer : int32_t { kNoAnswer = 0, kConfirmed = 1, kDeclined = 2 };

  // Required unless `optional`.
  ConfirmationFrame(std::string name, bool optional)
      : Frame(std::move(name), !optional), optional_(optional) {}
  ~ConfirmationFrame() override = default;

  bool HasValue() const override { return confirmed_ != kNoAnswer; }
  bool PopulateExclusiveRenderInfo(FrameRenderInfo* render_info) override;
  bool PopulateAdditionalRenderInfo(
      google::protobuf::RepeatedPtrField<FrameRenderInfo>* render_infos) override;

  int32_t confirmed() const { return confirmed_; }
  void set_confirmed(int32_t confirmed) { confirmed_ = confirmed; }
  bool optional() const { return optional_; }

 private:
  int32_t confirmed_ = kNoAnswer;
  bool optional_;
};

}  // namespace dialog_manager
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_CONFIRMATION_FRAME_H_

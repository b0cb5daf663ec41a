// quality::dialog_manager::StringFrame: a dialog frame whose value is one text (a title,
// the text of a note or message). It prompts SET while empty and UPDATE when reopened
// with a value. One turn, the request's thread.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_STRING_FRAME_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_STRING_FRAME_H_

#include <string>

#include "actions/builder/quality/dialog_manager/frames/legacy/frame/frame.h"

namespace quality {
namespace dialog_manager {

class StringFrame : public Frame {
 public:
  StringFrame(std::string name, bool required) : Frame(std::move(name), required) {}
  ~StringFrame() override = default;

  bool HasValue() const override { return !value_.empty(); }
  bool PopulateExclusiveRenderInfo(FrameRenderInfo* render_info) override;

  const std::string& value() const { return value_; }
  void set_value(std::string value) { value_ = std::move(value); }

 private:
  std::string value_;
};

}  // namespace dialog_manager
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_FRAMES_STRING_FRAME_H_

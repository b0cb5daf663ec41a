#include "actions/verticals/productivity/frames/confirmation_frame.h"
#include "actions/verticals/productivity/frames/string_frame.h"

namespace quality {
namespace dialog_manager {

bool StringFrame::PopulateExclusiveRenderInfo(FrameRenderInfo* render_info) {
  if (IsSatisfied()) return false;
  render_info->set_message_type(HasValue() ? FrameRenderInfo::UPDATE : FrameRenderInfo::SET);
  render_info->set_field_id(id());
  set_prompted(true);
  return true;
}

bool ConfirmationFrame::PopulateExclusiveRenderInfo(FrameRenderInfo* render_info) {
  if (IsSatisfied()) return false;
  const int32_t prompts = previous_frame_state().total_prompt_count();
  const bool update = prompts >= 2 || (prompts == 1 && !no_match());
  render_info->set_message_type(update ? FrameRenderInfo::UPDATE : FrameRenderInfo::SET);
  render_info->set_field_id(id());
  set_prompted(true);
  return true;
}

bool ConfirmationFrame::PopulateAdditionalRenderInfo(
    google::protobuf::RepeatedPtrField<FrameRenderInfo>* render_infos) {
  if (confirmed_ != kConfirmed) return false;
  FrameRenderInfo* info = render_infos->Add();
  info->set_field_id(id());
  info->set_message_type(FrameRenderInfo::CREATE);
  return true;
}

}  // namespace dialog_manager
}  // namespace quality

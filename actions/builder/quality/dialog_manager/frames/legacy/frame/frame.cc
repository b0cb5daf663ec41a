/*
 * Base behaviour of a frame: it answers whether it still needs the user, builds its output through
 * virtual hooks that by default add nothing, and keeps a pointer to its previous state.
 * SetPreviousFrameState has to run before GetFrameOutput for the old counters to carry over;
 * without it they come from FrameState's default instance.
 */
#include "actions/builder/quality/dialog_manager/frames/legacy/frame/frame.h"

#include <utility>

#include "base/logging.h"

namespace quality {
namespace dialog_manager {

Frame::Frame(std::string id, bool required) : id_(std::move(id)), required_(required) {}

Frame::~Frame() = default;

bool Frame::IsSatisfied() const {
  // Tested first, so a hold also keeps an optional frame, or one with a value, unsatisfied.
  if (on_hold_) return false;
  if (!required_) return true;
  return HasValue();
}

std::unique_ptr<FrameOutput> Frame::GetFrameOutput() {
  auto output = std::make_unique<FrameOutput>();
  PopulateExclusiveRenderInfo(output->mutable_exclusive_render_info());
  PopulateAdditionalRenderInfo(output->mutable_additional_render_info());
  FrameState* state = output->mutable_frame_state();
  state->mutable_frame_id()->set_frame_name(id_);
  state->set_total_prompt_count(previous_frame_state_->total_prompt_count());
  state->set_no_match_prompt_count(previous_frame_state_->no_match_prompt_count());
  // Runs after the id and counters are set, so an override sees them and can replace them.
  PopulateFrameState(state);
  return output;
}

util::Status Frame::ConsumeInput() {
  return util::Status(12, "ConsumeInput has not been overridden by subclass");
}

bool Frame::HasValue() const { return false; }

bool Frame::PopulateExclusiveRenderInfo(FrameRenderInfo*) { return false; }

bool Frame::PopulateAdditionalRenderInfo(google::protobuf::RepeatedPtrField<FrameRenderInfo>*) {
  return false;
}

void Frame::PopulateFrameState(FrameState*) {}

void Frame::OnPreviousFrameStateSet(const FrameState&) {}

bool Frame::SetPreviousFrameState(const FrameState* frame_state) {
  // Without the has_frame_id test, a state with no id would read as an empty name and match a
  // frame whose id is empty.
  if (frame_state == nullptr || !frame_state->has_frame_id() ||
      frame_state->frame_id().frame_name() != id_) {
    VLOG(1) << "Failed to set previous frame state because the passed frame_state does not "
               "belong to this frame, i.e. it has a different id from this frame: Frame id is "
            << (frame_state == nullptr ? std::string() : frame_state->frame_id().frame_name())
            << ", while expected frame id is " << id_;
    return false;
  }
  // Called before the assignment so that an override can still read the old state through
  // previous_frame_state().
  OnPreviousFrameStateSet(*frame_state);
  previous_frame_state_ = frame_state;
  for (const auto& counter : frame_state->counters()) counter_names_.insert(counter.first);
  return true;
}

}  // namespace dialog_manager
}  // namespace quality

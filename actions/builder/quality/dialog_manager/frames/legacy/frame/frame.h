// quality::dialog_manager::Frame: one item that a dialog-driven action asks the user for
// over several turns. A frame knows whether it is satisfied, what to prompt for and what
// state to remember for the next turn; the concrete frames (string, confirmation, list,
// change-field, contact) derive from it.
//
// A frame lives for one turn inside its action, on the request's thread. The previous
// turn's state it is given points into the request's dialog state and must outlive it.
#ifndef ACTIONS_BUILDER_QUALITY_DIALOG_MANAGER_FRAMES_LEGACY_FRAME_FRAME_H_
#define ACTIONS_BUILDER_QUALITY_DIALOG_MANAGER_FRAMES_LEGACY_FRAME_FRAME_H_

#include <memory>
#include <set>
#include <string>

#include "actions/builder/util/task/status.h"
#include "quality/dialog_manager/proto/frame.pb.h"

namespace quality {
namespace dialog_manager {

class Frame {
 public:
  Frame(std::string id, bool required);
  virtual ~Frame();

  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // False while on hold; true when not required; else HasValue().
  virtual bool IsSatisfied() const;
  // A fresh output: the exclusive and additional render infos, then the frame state with
  // this frame's id, the previous prompt counters and what PopulateFrameState adds.
  virtual std::unique_ptr<FrameOutput> GetFrameOutput();
  // No frame of this system consumes input itself: UNIMPLEMENTED.
  virtual util::Status ConsumeInput();
  virtual bool HasValue() const;
  // The prompt of this frame; false (nothing) in the base.
  virtual bool PopulateExclusiveRenderInfo(FrameRenderInfo* render_info);
  virtual bool PopulateAdditionalRenderInfo(
      google::protobuf::RepeatedPtrField<FrameRenderInfo>* render_infos);
  virtual void PopulateFrameState(FrameState* frame_state);
  // Called with an accepted previous state before it is stored.
  virtual void OnPreviousFrameStateSet(const FrameState& frame_state);

  // Accepts `frame_state` (not owned; must outlive the frame) only when its frame name is
  // this frame's id; true when accepted.
  bool SetPreviousFrameState(const FrameState* frame_state);

  const std::string& id() const { return id_; }
  bool required() const { return required_; }
  bool on_hold() const { return on_hold_; }
  void set_on_hold(bool on_hold) { on_hold_ = on_hold; }
  bool prompted() const { return prompted_; }
  bool no_match() const { return no_match_; }
  void set_no_match(bool no_match) { no_match_ = no_match; }
  const FrameState& previous_frame_state() const { return *previous_frame_state_; }
  const std::set<std::string>& counter_names() const { return counter_names_; }

 protected:
  void set_prompted(bool prompted) { prompted_ = prompted; }

 private:
  std::string id_;
  bool required_;
  bool on_hold_ = false;
  bool prompted_ = false;
  bool no_match_ = false;
  const FrameState* previous_frame_state_ = &FrameState::default_instance();
  std::set<std::string> counter_names_;
};

}  // namespace dialog_manager
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_DIALOG_MANAGER_FRAMES_LEGACY_FRAME_FRAME_H_

/*
 * Picks the intent a turn continues, gives frames their earlier state, and folds the frames'
 * outputs into one turn. Within a turn CollectFrameStates comes before ResolveSubframeOutputs,
 * because the prompt counters that the second raises are read from the states the first handed to
 * the frames. The frame set filled here holds the states that CollectFrameStates looks for once
 * they return in a later dialog state.
 */
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"

#include <cstdint>
#include <memory>

#include "base/logging.h"

namespace quality {
namespace dialog_manager {
namespace {

// Lies below every real rank, so it has to be tested for before ranks are compared; as a plain
// number it would beat 0.
constexpr int kUnranked = -1;

// The rank of a driver (0 is the strongest), or kUnranked.
int DriverRank(int driver) {
  switch (driver) {
    case PresentedDialogTurnIntent::ACTION_PROMPT:
      return 0;
    case PresentedDialogTurnIntent::IN_FOCUS_SERVER:
      return 1;
    case PresentedDialogTurnIntent::VIAPI:
      return 2;
    case PresentedDialogTurnIntent::CDC_TRIGGERED:
      return 3;
    case PresentedDialogTurnIntent::PRELWICK:
      return 4;
    default:
      return kUnranked;
  }
}

// Whether `entry` takes the place of `chosen`.
bool ComparesSmaller(const PresentedDialogTurnIntent& entry,
                     const PresentedDialogTurnIntent& chosen) {
  // An entry without an intent can displace only another without one, and then whatever the
  // drivers, so a run of such entries ends on the last.
  if (!entry.has_dialog_turn_intent()) return !chosen.has_dialog_turn_intent();
  const int rank = DriverRank(entry.dialog_turn_driver());
  if (rank == kUnranked) return false;
  const int chosen_rank = DriverRank(chosen.dialog_turn_driver());
  // Strictly greater, so equal ranks keep the earlier entry: VIAPI (2) gives way to ACTION_PROMPT
  // (0) but not to a second VIAPI.
  return chosen_rank == kUnranked || chosen_rank > rank;
}

}  // namespace

bool FindFrameState(const DialogState& dialog_state, DialogTurnIntent* out) {
  const auto& presented = dialog_state.presented_dialog_turn_intents();
  if (presented.empty()) return false;
  // Points into dialog_state; only the final choice is copied. If that has no intent, out receives
  // a default one and the result is still true.
  const PresentedDialogTurnIntent* chosen = &presented.Get(0);
  for (int i = 1; i < presented.size(); ++i) {
    if (ComparesSmaller(presented.Get(i), *chosen)) chosen = &presented.Get(i);
  }
  *out = chosen->dialog_turn_intent();
  return true;
}

int32_t GetRepromptCount(const DialogState& dialog_state) {
  DialogTurnIntent intent;
  if (!FindFrameState(dialog_state, &intent)) return 0;
  return intent.reprompt_count();
}

std::string FrameIdToString(const FrameId& frame_id) {
  std::string text;
  for (const std::string& part : frame_id.frame_path().path_part()) {
    text.append(part);
    text.push_back('.');
  }
  text.append(frame_id.frame_name());
  return text;
}

void CollectFrameStates(const DialogState& dialog_state, const std::vector<Frame*>& frames) {
  const FrameSet* frame_set = nullptr;
  for (const PresentedDialogTurnIntent& presented : dialog_state.presented_dialog_turn_intents()) {
    const DialogTurnIntent& intent = presented.dialog_turn_intent();
    if (intent.HasExtension(FrameSet::frame_set) &&
        intent.GetExtension(FrameSet::frame_set).frame_state_size() > 0) {
      frame_set = &intent.GetExtension(FrameSet::frame_set);
      break;
    }
  }
  if (frame_set == nullptr) return;
  for (Frame* frame : frames) {
    if (frame == nullptr) continue;
    for (const FrameState& state : frame_set->frame_state()) {
      if (state.frame_id().frame_name() == frame->id()) frame->SetPreviousFrameState(&state);
    }
  }
}

void ResolveSubframeOutputs(const std::vector<Frame*>& frames, FrameOutput* output,
                            FrameSet* frame_set, std::string* debug) {
  static constexpr char kSignature[] =
      "void quality::dialog_manager::ResolveSubframeOutputs(const std::vector<Frame *> &, "
      "quality::dialog_manager::FrameOutput *, quality::dialog_manager::FrameSet *, string *)";
  auto report = [debug](const char* message) {
    if (debug == nullptr) return;
    debug->append(kSignature);
    debug->append(message);
  };
  if (debug == nullptr) {
    LOG_FIRST_N(WARNING, 1) << "Passed debug_info is null";
  }
  if (output == nullptr || frame_set == nullptr) {
    report(": Output parameters FrameOutput or FrameSet are null");
    return;
  }
  if (frames.empty()) {
    report(": Received an empty frames vector");
    return;
  }
  for (Frame* frame : frames) {
    if (frame == nullptr) {
      report(": A null frame is passed");
      continue;
    }
    // Built for every non-null frame, so a frame's hooks run even when its prompt is then dropped.
    std::unique_ptr<FrameOutput> frame_output = frame->GetFrameOutput();
    FrameState* state = frame_output->mutable_frame_state();
    // The exclusive id doubles as the mark that a winner exists, so a frame set that arrives with
    // one already set lets no frame win.
    if (frame_set->has_exclusive_frame_id() || frame->IsSatisfied()) {
      state->clear_no_match_prompt_count();
    } else {
      // The first unsatisfied frame wins the turn; its render info is moved, not copied.
      output->mutable_exclusive_render_info()->Swap(frame_output->mutable_exclusive_render_info());
      frame_set->set_exclusive_frame_id(FrameIdToString(state->frame_id()));
      // Counts come back from the client: they saturate rather than overflow.
      auto next = [](int32_t count) { return count == INT32_MAX ? count : count + 1; };
      // A no-match turn raises only its own count; another prompt raises the total and ends the
      // no-match run: total 2 with no-match 1 becomes total 3 with no-match cleared.
      if (frame->no_match()) {
        state->set_no_match_prompt_count(next(state->no_match_prompt_count()));
      } else {
        state->set_total_prompt_count(next(state->total_prompt_count()));
        state->clear_no_match_prompt_count();
      }
    }
    for (FrameRenderInfo& info : *frame_output->mutable_additional_render_info()) {
      output->add_additional_render_info()->Swap(&info);
    }
    // Comes last, since the swap leaves state with the new element's empty contents, while the id
    // and counters above go through it.
    frame_set->add_frame_state()->Swap(state);
  }
}

}  // namespace dialog_manager
}  // namespace quality

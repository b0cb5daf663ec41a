#include "actions/verticals/media/media_factory.h"

#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/media/media.h"
#include "actions/verticals/media/media_control_action.h"
#include "actions/verticals/media/open_app_action.h"
#include "base/callback.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using MediaParse = ::nlp_semantic_parsing::models::media::MediaAction;
using StateInfo = dialog_manager::MediaDialogStateInfo;

constexpr char kFile[] = "quality/actions/verticals/media/media_factory";

int MediaDialogState(const orvun::ActionConverterParams& params) {
  const dialog_manager::DialogState dialog_state = params.dialog_context().dialog_state();
  dialog_manager::DialogTurnIntent presented;
  dialog_manager::FindFrameState(dialog_state, &presented);
  return presented.GetExtension(StateInfo::media_dialog_state_info).current_state();
}

bool HasAnnotatedApp(const Interpretation& interpretation) {
  const MediaParse& parse = interpretation.GetExtension(MediaParse::media_action);
  return parse.medium_size() > 0 && parse.medium(0).has_app_annotation();
}

// Skips the leading open-app interpretations whose medium carries an app annotation.
const Interpretation* ChooseInterpretation(const nlp_semantic_parsing::InterpretationList& list,
                                           const Interpretation* top,
                                           const volumbrex::ActionInput& input) {
  if (input.enable_app_annotator_for_open_app_actions()) return top;
  for (const Interpretation& interpretation : list.interpretation()) {
    if (interpretation.none()) return top;
    if (OpenAppAction::IsOpenAppInterpretation(interpretation, input) &&
        HasAnnotatedApp(interpretation)) {
      continue;
    }
    return &interpretation;
  }
  return top;
}

ActionFactory* NewMediaActionFactory() { return new MediaActionFactory(); }

using FactoryRegistration = util_registration::ObjectRegistration<ActionFactory, ActionFactoryCreator>;
using FactoryAlias = util_registration::AliasRegistration<ActionFactory, ActionFactoryCreator>;

const FactoryRegistration kRegistration(
    "MediaActionFactory", kFile,
    std::unique_ptr<ActionFactoryCreator>(NewPermanentResultCallback(&NewMediaActionFactory)));
const FactoryAlias kAliases[] = {
    {"interp_id_media_action", "MediaActionFactory", kFile},
    {"action_type_OPEN_BOOK", "MediaActionFactory", kFile},
    {"action_type_OPEN_URL", "MediaActionFactory", kFile},
    {"action_type_PLAY_MOVIE", "MediaActionFactory", kFile},
    {"action_type_PLAY_MUSIC", "MediaActionFactory", kFile},
    {"action_type_PLAY_PODCAST", "MediaActionFactory", kFile},
    {"action_type_PLAY_RAW_VIDEO", "MediaActionFactory", kFile},
    {"action_type_PLAY_TV_SHOW", "MediaActionFactory", kFile},
};

}  // namespace

std::vector<std::unique_ptr<Action>> MediaActionFactory::CreateActions(
    const orvun::ActionConverterParams* params,
    const nlp_semantic_parsing::InterpretationList* interpretations,
    const orvun::ActionV2* previous_action) {
  std::vector<std::unique_ptr<Action>> actions;
  const Interpretation* top = Action::FirstInterpretation(interpretations);
  if (params == nullptr || params->action_input_pointer() == nullptr) return actions;
  const volumbrex::ActionInput& input = params->action_input();
  const int state = MediaDialogState(*params);
  const bool in_dialog = state == StateInfo::HAS_PLAY_INTENT || state == StateInfo::HAS_ENTITY_NAME ||
                         state == StateInfo::HAS_PLAY_PODCAST_INTENT;
  if (previous_action == nullptr && in_dialog) return actions;
  if (previous_action != nullptr) {
    const orvun::ActionType type = previous_action->metadata().action_type();
    if (type != orvun::PLAY_MUSIC) {
      VLOG(1) << "Unsupported action type in follow-on: " << orvun::ActionType_Name(type);
      return actions;
    }
    actions.push_back(std::make_unique<MediaAction>(params, top, previous_action));
    return actions;
  }
  if (top == nullptr) return actions;
  const Interpretation* chosen = ChooseInterpretation(*interpretations, top, input);
  if (MediaControlAction::HasMediaControlCommand(*chosen)) {
    actions.push_back(std::make_unique<MediaControlAction>(params, chosen, nullptr));
  } else if (OpenAppAction::IsOpenAppInterpretation(*chosen, input) &&
             params->tts_modality != volumbrex::TextToSpeechModality::CAR) {
    actions.push_back(std::make_unique<OpenAppAction>(params, chosen, nullptr));
  } else if (!input.holdback_play_media_triggering_in_search()) {
    actions.push_back(std::make_unique<MediaAction>(params, chosen, nullptr));
  }
  return actions;
}

}  // namespace actions
}  // namespace quality

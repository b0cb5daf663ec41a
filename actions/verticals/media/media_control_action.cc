/*
 * Maps a media parse to one transport command and builds the ActionV2 that carries it. The
 * constructor settles command_, media_type_ and rating_type_ from the parse and the request
 * parameters, FinalizeAction refuses when the command or the media type is 0, and GetActionV2Impl
 * reads those members without checking them again. The build order matters: the command intent
 * goes into the user intent first, then the extras that attach to its first execution info, then
 * the prompts. Null request parameters and a null interpretation are both tolerated, with default
 * input standing in for the former.
 */
#include "actions/verticals/media/media_control_action.h"

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/media/utils/client_media_search.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/media/utils/media_app_intents.h"
#include "actions/verticals/media/utils/media_intent_builder.h"
#include "base/logging.h"
#include "base/vlog_is_on.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/zemlo.pb.h"

namespace quality {
namespace actions {
namespace {

using Command = orvun::MediaControlParams;
using MediaParse = ::nlp_semantic_parsing::models::media::MediaAction;
using Message = orvun::LocalizableMessage;
using Status = volumbrex::AndroidNativeActionStatus;

constexpr int kMediaControlModularVeUiType = 11044;
constexpr int kCommandArgumentId = 1;
constexpr char kRatingTypeExtra[] = "MediaControlWorker.EXTRA_MEDIA_CONTROL_RATING_TYPE";
constexpr char kSeekDestinationExtra[] = "MediaControlWorker.EXTRA_MEDIA_CONTROL_SEEK_DESTINATION";

// The card title and the not-available message of a prompting command; 0 for none.
struct CommandPrompts {
  int card_title;
  int not_available;
};

// STOP, RATE and SEEK land in the default although IsPromptingCommand accepts them: they get the
// short spoken confirmation but no card title and no not-available message. NEXT, by contrast,
// gets both ids.
CommandPrompts PromptsOf(int command) {
  switch (command) {
    case Command::NEXT:
      return {Message::MEDIA_CONTROL_NEXT_SONG_CARD_TITLE,
              Message::MEDIA_CONTROL_NEXT_TRACK_NOT_AVAILABLE_TTS};
    case Command::PREVIOUS:
      return {Message::MEDIA_CONTROL_PREVIOUS_SONG_CARD_TITLE,
              Message::MEDIA_CONTROL_PREVIOUS_TRACK_NOT_AVAILABLE_TTS};
    case Command::PAUSE:
      return {Message::MEDIA_CONTROL_PAUSE_MUSIC_CARD_TITLE,
              Message::MEDIA_CONTROL_PAUSING_MUSIC_NOT_AVAILABLE_TTS};
    case Command::RESUME:
      return {Message::MEDIA_CONTROL_RESUME_MUSIC_CARD_TITLE,
              Message::MEDIA_CONTROL_RESUMING_MUSIC_NOT_AVAILABLE_TTS};
    default:
      return {0, 0};
  }
}

// Decides whether AddMediaControlPrompts writes any prompts. The set is wider than the cases of
// PromptsOf, so a command added there must be listed here too, or its messages are not reached.
bool IsPromptingCommand(int command) {
  switch (command) {
    case Command::NEXT:
    case Command::PREVIOUS:
    case Command::PAUSE:
    case Command::RESUME:
    case Command::STOP:
    case Command::RATE:
    case Command::SEEK:
      return true;
    default:
      return false;
  }
}

// FindValueByNumber returns null for a number the enum does not define. The decimal text is used
// then, so an unexpected value can still be logged.
std::string EnumName(const google::protobuf::EnumDescriptor* descriptor, int value) {
  const google::protobuf::EnumValueDescriptor* found = descriptor->FindValueByNumber(value);
  return found != nullptr ? found->name() : absl::StrCat(value);
}

// Appends to the first execution info and does nothing when there is none, so it has to run after
// the command intent has been added. It does not look for an existing key: a second call with the
// same key would leave two entries.
void AddIntegerExtra(orvun::UserIntent* user_intent, const char* key, int value) {
  if (user_intent->execute_info_size() == 0) return;
  orvun::AndroidBundleKeyValue* extra =
      user_intent->mutable_execute_info(0)
          ->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
          ->add_extra();
  extra->set_type(orvun::AndroidBundleKeyValue::INTEGER);
  extra->set_key(key);
  extra->mutable_value()->set_int_value(value);
}

}  // namespace

// The tests run in priority order, so a parse with both play_next_intent and a rating yields NEXT
// and the rating is ignored. Reordering them changes which command wins for parses that set
// several fields.
orvun::MediaControlParams::Command MediaControlAction::GetMediaControlCommand(
    const MediaParse& parse) {
  if (parse.pause_intent()) return Command::PAUSE;
  if (parse.resume_intent()) return Command::RESUME;
  if (parse.play_next_intent()) return Command::NEXT;
  if (parse.play_previous_intent()) return Command::PREVIOUS;
  if (parse.stop_intent()) return Command::STOP;
  if (parse.rating().type() != 0) return Command::RATE;
  // Presence alone selects SEEK; the destination inside seek_info is not read here.
  if (parse.has_seek_info()) return Command::SEEK;
  return Command::INVALID_COMMAND;
}

bool MediaControlAction::HasMediaControlCommand(const Interpretation& interpretation) {
  return interpretation.HasExtension(MediaParse::media_action) &&
         GetMediaControlCommand(interpretation.GetExtension(MediaParse::media_action)) !=
             Command::INVALID_COMMAND;
}

MediaControlAction::MediaControlAction(const orvun::ActionConverterParams* params,
                                       const Interpretation* interpretation,
                                       const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  if (interpretation != nullptr && interpretation->HasExtension(MediaParse::media_action)) {
    const MediaParse& parse = interpretation->GetExtension(MediaParse::media_action);
    command_ = GetMediaControlCommand(parse);
    // Any recognised command is treated as audio. Without one, the media type keeps its invalid
    // default.
    if (command_ != Command::INVALID_COMMAND) media_type_ = Command::AUDIO;
    // A rating goes through only when the client's native status reports support for it. With null
    // params the default status is consulted instead, so no null pointer is followed.
    if (command_ == Command::RATE) {
      const Status& status = params != nullptr
                                 ? params->action_input().android_native_action_status()
                                 : Status::default_instance();
      if (status.media_control_rating_action_status() == Status::SUPPORTED) {
        const int type = parse.rating().type();
        // Types outside 1 to 3 become 0, which AddRatingExtra takes as no rating: type 2 stays 2,
        // while type 5 gives 0 and the action is still a RATE command, just without the extra.
        rating_type_ = type >= 1 && type <= 3 ? type : 0;
      } else {
        // The rating is dropped; the media type stays, so FinalizeAction refuses.
        command_ = Command::INVALID_COMMAND;
      }
    }
  }
  // Set even when no command was found; FinalizeAction is what turns such an action down.
  set_action_type(orvun::MEDIA_CONTROL);
  set_execute(true);
}

MediaControlAction::~MediaControlAction() = default;

bool MediaControlAction::FinalizeAction(std::string* debug) {
  if (command_ != 0 && media_type_ != 0) {
    if (modular_action_enabled_) return true;
    if (debug != nullptr) debug->append("Nonmodular media-control actions not supported.");
    return false;
  }
  if (debug != nullptr) {
    debug->append(
        "MediaControlAction is built but disabled. Possibly could not detect the media type or "
        "command.");
  }
  return false;
}

std::unique_ptr<orvun::ActionV2> MediaControlAction::GetActionV2Impl(std::string* /*debug*/) {
  orvun::Zemlo zemlo;
  orvun::ActionV2* action = utils::AddActionV2(execute(), 0, &zemlo);
  action->mutable_metadata()->set_action_type(orvun::MEDIA_CONTROL);
  action->mutable_metadata()->set_parsed_action_type(orvun::MEDIA_CONTROL);

  // default_instance() is a static message, so the reference stays valid for the whole method when
  // there are no params.
  const volumbrex::ActionInput& input = action_converter_params() != nullptr
                                            ? action_converter_params()->action_input()
                                            : volumbrex::ActionInput::default_instance();
  const bool hide = input.hide_action_ui_for_media_control();
  const bool punt = input.enable_punt_for_unavailable_media_control_commands();
  action->mutable_interaction_info()->set_client_should_decide_interaction(hide);
  // has_back_state is written only when the UI is hidden; otherwise the field stays as AddActionV2
  // left it.
  if (hide) action->mutable_interaction_info()->set_has_back_state(false);

  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  modular->set_ve_ui_type(kMediaControlModularVeUiType);
  utils::FillMediaControlArgument(media_type_, command_, modular->add_argument());
  modular->mutable_render_info()->set_post_execution_ui_type(
      orvun::ActionRenderInfo::INTERACTIVE_ARGUMENTS);

  orvun::UserIntent* user_intent = modular->add_user_intent();
  utils::MediaIntentBuilder builder(false, nullptr, nullptr, &input,
                                    action_converter_params() != nullptr
                                        ? action_converter_params()->tts_modality
                                        : 0,
                                    user_intent);
  // Must come before the extras below, which need an execution info in user_intent to attach to.
  utils::AddMediaControlCommandIntent(&builder, kCommandArgumentId, !hide);

  AddRatingExtra(user_intent, rating_type_);
  AddSeekExtra(user_intent, seek_destination_);
  AddMediaControlPrompts(command_, punt, modular, action);
  // The action was obtained from the local zemlo, which dies on return, so its content is moved
  // into a message the caller owns.
  return std::make_unique<orvun::ActionV2>(std::move(*action));
}

std::string MediaControlAction::DebugString() {
  return absl::StrCat("(Action=", name(), " (", "MediaType=(",
                      EnumName(orvun::MediaControlParams::MediaType_descriptor(), media_type_), ")",
                      "Command=(", EnumName(orvun::MediaControlParams::Command_descriptor(), command_),
                      ")", "))");
}

// 0 stands for no rating, so commands other than RATE add nothing here.
void MediaControlAction::AddRatingExtra(orvun::UserIntent* user_intent, int rating_type) {
  if (rating_type != 0) AddIntegerExtra(user_intent, kRatingTypeExtra, rating_type);
}

// The value for "none" is negative here rather than 0, so a destination of 0 would be written.
void MediaControlAction::AddSeekExtra(orvun::UserIntent* user_intent, int seek_destination) {
  if (seek_destination >= 0) AddIntegerExtra(user_intent, kSeekDestinationExtra, seek_destination);
}

void MediaControlAction::AddMediaControlPrompts(int command, bool punt,
                                                orvun::ModularAction* modular,
                                                orvun::ActionV2* action) {
  // A command outside the list, such as INVALID_COMMAND, ends here with no title and no prompts.
  if (!IsPromptingCommand(command)) {
    action->set_eligible_for_no_matching_apps_ui(false);
    VLOG(1) << "Invalid command: "
            << EnumName(orvun::MediaControlParams::Command_descriptor(), command);
    return;
  }
  const CommandPrompts prompts = PromptsOf(command);
  // The title goes on the first user intent, so GetActionV2Impl has to add that intent before
  // calling this.
  if (prompts.card_title != 0 && modular->user_intent_size() > 0) {
    utils::SetMessageId(prompts.card_title, modular->mutable_user_intent(0)->mutable_title());
  }
  orvun::ActionPrompts* action_prompts = modular->mutable_prompts();
  // An existing first perform set is reused, so the confirmation goes into it instead of into a
  // second set.
  if (action_prompts->perform_set_size() == 0) action_prompts->add_perform_set();
  utils::SetMessageId(Message::MEDIA_CONTROL_SHORT_CONFIRM_TTS,
                      action_prompts->mutable_perform_set(0)->mutable_vocalized_prompt());
  // PAUSE with punt on gets the unavailable prompts and returns before the flag below is touched.
  // PAUSE with punt off, or STOP with either setting because its not_available is 0, gets no such
  // prompts and has the flag set to false.
  if (prompts.not_available != 0 && punt) {
    orvun::ResourceSet* no_app = action_prompts->mutable_no_app_available_set();
    utils::SetMessageId(Message::ACTION_UNAVAILABLE_NOW_SARNITH, no_app->mutable_display_prompt());
    utils::SetMessageId(prompts.not_available, no_app->mutable_vocalized_prompt());
    return;
  }
  action->set_eligible_for_no_matching_apps_ui(false);
}

}  // namespace actions
}  // namespace quality

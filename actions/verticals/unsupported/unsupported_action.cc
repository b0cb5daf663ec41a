/*
 * Maps a native action status to a punt action that explains why the action can't run, or to null
 * when there is nothing to tell the user. CreateUnsupportedActionV2 picks the explanation and logs
 * most of the null outcomes, then BuildUnsupportedActionV2 assembles the proto. The caller owns
 * the returned message.
 */
#include "actions/verticals/unsupported/unsupported_action.h"

#include <string>

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "base/logging.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/zemlo.pb.h"

namespace quality {
namespace actions {
namespace {

using Status = volumbrex::AndroidNativeActionStatus;

// The status arrives as a plain int and may be outside the enum, for which the generated name
// would be empty; the number is printed instead, so 77 gives "77".
std::string StatusName(int status) {
  return Status::ActionStatus_IsValid(status)
             ? Status::ActionStatus_Name(static_cast<Status::ActionStatus>(status))
             : std::to_string(status);
}

}  // namespace

std::unique_ptr<orvun::ActionV2> BuildUnsupportedActionV2(int explanation_message_id,
                                                          int spoken_message_id) {
  if (explanation_message_id == orvun::LocalizableMessage::NONE) return nullptr;
  orvun::Zemlo zemlo;
  // The new action belongs to the local zemlo and would die with it. Swapping its contents into a
  // separately owned message lets the result outlive this function.
  orvun::ActionV2* built = utils::AddActionV2(false, 0, &zemlo);
  auto action = std::make_unique<orvun::ActionV2>();
  action->Swap(built);
  action->mutable_metadata()->set_action_type(orvun::PUNT);
  orvun::UnsupportedAction* unsupported =
      action->MutableExtension(orvun::UnsupportedAction::unsupported_action);
  utils::SetMessageId(explanation_message_id, unsupported->mutable_explanation_l10n());
  // With NONE the field is left untouched, so it stays absent instead of being present with the id
  // NONE.
  if (spoken_message_id != orvun::LocalizableMessage::NONE) {
    utils::SetMessageId(spoken_message_id, unsupported->mutable_text_to_speech_string_l10n());
  }
  return action;
}

std::unique_ptr<orvun::ActionV2> CreateUnsupportedActionV2(const volumbrex::ActionInput& input,
                                                           int status) {
  switch (status) {
    case Status::SUPPORTED:
      LOG(WARNING) << "Trying to build an UnsupportedAction for the SUPPORTED action status.";
      return nullptr;
    case Status::DISABLED:
      VLOG(1) << "Not returning an action proto for disabled action.";
      return nullptr;
    case Status::UNSUPPORTED_VERSION:
      // Asking for an update makes no sense when the user already has the latest version, so only
      // older versions get the card.
      if (input.is_latest_launched_version()) {
        VLOG(1) << "Not returning an outdated version message to user with "
                << "latest version of the application.";
        return nullptr;
      }
      return BuildUnsupportedActionV2(orvun::LocalizableMessage::PUNT_UNSUPPORTED_APP_UPDATE_REQUIRED,
                                      orvun::LocalizableMessage::NONE);
    case Status::UNSUPPORTED_DEVICE:
      return BuildUnsupportedActionV2(orvun::LocalizableMessage::PUNT_UNSUPPORTED_DEVICE,
                                      orvun::LocalizableMessage::NONE);
    case Status::UNSUPPORTED_COUNTRY:
      return BuildUnsupportedActionV2(orvun::LocalizableMessage::PUNT_UNSUPPORTED_COUNTRY,
                                      orvun::LocalizableMessage::NONE);
    default:
      // UNSUPPORTED_LANGUAGE and unknown numbers end up here and share one counter. A status can
      // therefore go unlogged if its calls fall between the 1st, 21st and 41st.
      LOG_EVERY_N(WARNING, 20) << "Failed to handle status " << StatusName(status);
      return nullptr;
  }
}

}  // namespace actions
}  // namespace quality

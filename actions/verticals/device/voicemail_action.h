// quality::actions::VoicemailAction: calls the voicemail box. The communication action
// factory creates it for a call parse with voicemail_intent; one object per build request,
// on the request's thread.
#ifndef ACTIONS_VERTICALS_DEVICE_VOICEMAIL_ACTION_H_
#define ACTIONS_VERTICALS_DEVICE_VOICEMAIL_ACTION_H_

#include <memory>
#include <string>

#include "actions/builder/quality/actions/builder/action.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"

namespace quality {
namespace actions {

class VoicemailAction : public Action {
 public:
  // The action type is INTENT_ACTION_CALL_VOICEMAIL; the call parse is kept when its
  // voicemail_intent is true.
  VoicemailAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                  const orvun::ActionV2* previous_action);

  // Slot 14: the voicemail call as an intent action or, when the client takes modular
  // actions for such intents, as a modular action. Null without the parse or with the
  // call_voicemail status off; `debug` is then replaced by the reason.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

 private:
  bool has_voicemail_parse_ = false;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_DEVICE_VOICEMAIL_ACTION_H_

/*
 * Turns a request to set up a nearby device into one step that launches the system's discovery
 * screen. Static registration objects make the action creatable by name and by alias. The
 * constructor decides from the parse whether the request qualifies, and
 * GetLeapmatActionV2Builder() later reads that decision from bootstrap_, returning null when it is
 * not set.
 */
#include "actions/verticals/device/device_bootstrap.h"

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "base/callback.h"
#include "base/logging.h"

namespace quality {
namespace actions {
namespace {

using Bootstrap = nlp_semantic_parsing::models::device::BootstrapNearbyDevice;

constexpr char kSetUpMyDeviceFile[] = "quality/actions/verticals/device/device_bootstrap";
constexpr int32_t kSetUpMyDeviceTitle = 1153;

Action* NewSetUpMyDeviceAction(const orvun::ActionConverterParams* params,
                               const Interpretation* interpretation,
                               const orvun::ActionV2* previous) {
  return new SetUpMyDeviceAction(params, interpretation, previous);
}

using Registration = util_registration::ObjectRegistration<Action, ActionCreator>;
using Alias = util_registration::AliasRegistration<Action, ActionCreator>;
// Namespace-scope objects in one source file are initialized in order of definition, so the name
// is registered before the alias that points to it.
const Registration kSetUpMyDeviceRegistration(
    "SetUpMyDeviceAction", kSetUpMyDeviceFile,
    std::unique_ptr<ActionCreator>(NewPermanentResultCallback(&NewSetUpMyDeviceAction)));
const Alias kSetUpMyDeviceAlias("bootstrap_nearby_device", "SetUpMyDeviceAction", kSetUpMyDeviceFile);

}  // namespace

SetUpMyDeviceAction::SetUpMyDeviceAction(const orvun::ActionConverterParams* params,
                                         const Interpretation* interpretation,
                                         const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  util::StatusOr<const Interpretation*> found = Action::GetInterpretation();
  // Returning here leaves bootstrap_ null and the action type unset.
  if (!found.ok()) return;
  const Interpretation& parse = *found.value();
  // An absent intent passes, because SIGN_ME_IN alone is refused.
  if (parse.HasExtension(Bootstrap::bootstrap_nearby_device) &&
      parse.GetExtension(Bootstrap::bootstrap_nearby_device).intent() != Bootstrap::SIGN_ME_IN) {
    // Points into the interpretation, which must therefore outlive this action.
    bootstrap_ = &parse.GetExtension(Bootstrap::bootstrap_nearby_device);
    set_action_type(orvun::SET_UP_MY_DEVICE_ACTION);
  }
}

std::unique_ptr<utils::LeapmatActionV2Builder> SetUpMyDeviceAction::GetLeapmatActionV2Builder() {
  // Checked before bootstrap_, so a request with no interpretation returns null without a log
  // entry.
  if (!GetInterpretation().ok()) return nullptr;
  if (bootstrap_ == nullptr) {
    // Appends, so a second call on the same object repeats the text.
    log_.append(
        "SetUpMyDeviceAction::GetActionV2Impl:: Interpretation is not SetUpMyDevice ombrel "
        "parse.");
    VLOG(1) << log_;
    return nullptr;
  }
  auto builder = std::make_unique<utils::LeapmatActionV2Builder>(orvun::SET_UP_MY_DEVICE_ACTION);
  utils::SetMessageId(kSetUpMyDeviceTitle, &builder->title);
  orvun::AndroidIntentExecutionInfo intent;
  intent.set_action("com.zarnex.android.pvk.settings.SMART_DEVICE_DISCOVERY");
  builder->primary_intent = intent;
  return builder;
}

}  // namespace actions
}  // namespace quality

/*
 * Builds a navigation action whose URI carries the spoken destination to the maps app. The
 * constructor keeps a pointer to the travel parse, and GetActionV2Impl reads the destination from
 * it. One intent is completed first, then copied into the canceled state, so both outcomes open
 * the same navigation.
 */
#include "actions/verticals/local/qvt_navigation_offline.h"

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/local/maps_intents.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::local::TravelAction;

void AddTrueExtra(const char* key, orvun::AndroidIntentExecutionInfo* intent) {
  orvun::AndroidBundleKeyValue* extra = intent->add_extra();
  extra->set_key(key);
  extra->set_type(orvun::AndroidBundleKeyValue::BOOLEAN);
  extra->mutable_value()->set_string_value("true");
}

}  // namespace

QvtNavigationOffline::QvtNavigationOffline(const orvun::ActionConverterParams* params,
                                           const Interpretation* interpretation,
                                           const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_action_type(orvun::QVT_NAVIGATION);
  // Without an interpretation there is no travel parse, and the destination is empty.
  if (interpretation != nullptr && interpretation->HasExtension(TravelAction::travel_action)) {
    // Points into the interpretation and does not copy it, so the interpretation must outlive the
    // use of this object.
    travel_action_ = &interpretation->GetExtension(TravelAction::travel_action);
  }
}

// A missing parse, destination or text gives an empty string, which callers can't tell apart from
// a destination whose text is empty.
std::string QvtNavigationOffline::GetDestinationText() const {
  if (travel_action_ == nullptr || !travel_action_->has_destination() ||
      !travel_action_->destination().has_text()) {
    return std::string();
  }
  return travel_action_->destination().text();
}

// Returns an action even for an empty destination; the URI then ends right after "q=".
std::unique_ptr<orvun::ActionV2> QvtNavigationOffline::GetActionV2Impl(std::string*) {
  const std::string destination = GetDestinationText();
  auto action = std::make_unique<orvun::ActionV2>();
  action->set_execute(true);
  action->set_suggested_delay_ms(0);
  action->mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(action_type()));
  action->mutable_metadata()->set_parsed_action_type(
      static_cast<orvun::ActionType>(action_type()));
  action->mutable_interaction_info()->set_execute(true);
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  action->set_eligible_for_no_results_ui(true);

  orvun::UserIntent* user_intent =
      action->MutableExtension(orvun::ModularAction::modular_action)->add_user_intent();
  // Unlike the intents from SetQvtIntent, this one gets no fallback group or UI type.
  orvun::ExecutionInfo* info = user_intent->add_execute_info();
  orvun::AndroidIntentExecutionInfo* intent =
      info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  intent->set_action("android.intent.action.VIEW");
  intent->mutable_pkg()->set_string_value("com.zarnex.android.apps.maps");
  // The destination is spoken text: encoded, an "&", "#", "?" or "%" in it stays part of
  // the destination instead of changing the URI.
  intent->mutable_data()->set_string_value("zarnex.navigation:q=" +
                                           FormEncodeQueryComponent(destination));
  AddTrueExtra("noconfirm", intent);
  AddTrueExtra("forcescreenon", intent);
  intent->set_qvt_pending_intent_extra("sender");
  const volumbrex::ActionInput& input = action_converter_params() != nullptr
                                            ? action_converter_params()->action_input()
                                            : volumbrex::ActionInput::default_instance();
  // The package is already set above, so this can add the mark but not change the package: it
  // marks the intent when the assisted package is exactly ".apps.maps" and otherwise leaves it
  // alone.
  ApplyAssistedMapsApp(input, intent);

  orvun::ExecutionState* canceled = user_intent->mutable_canceled();
  *canceled->add_primary_execution_info() = *info;
  utils::SetMessageId(orvun::LocalizableMessage::GENERIC_CANCELED_SARNITH,
                      canceled->add_prompt()->mutable_display_prompt());

  // Stores the text as spoken, not as encoded: "Gare & Port" is kept as it is here, while the URI
  // holds "Gare+%26+Port".
  GetOrCreateActionState()->SetParameter("destination", destination);
  return action;
}

}  // namespace actions
}  // namespace quality

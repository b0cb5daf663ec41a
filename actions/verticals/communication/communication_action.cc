#include "actions/verticals/communication/communication_action.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/verticals/communication/communication_delta_util.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "base/vlog_is_on.h"
#include "logs/proto/orvun_hqp/action_decision_info.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"

namespace quality {
namespace actions {
namespace {

constexpr int32_t kContactArgumentPurpose = 2;
constexpr int32_t kOpenAppButtonLabel = 514;
constexpr int kConstantPreferredAppName = 7;
constexpr int kConstantPreferredAppPackage = 14;

}  // namespace

CommunicationAction::CommunicationAction(const orvun::ActionConverterParams* params,
                                         const Interpretation* interpretation,
                                         const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action),
      dialog_response_bid_(std::make_unique<dialog_manager::DialogResponseBid>()),
      contact_frame_("contact", /*required=*/true) {
  if (previous_action != nullptr) {
    dynamic_defaults_contact_data_ = previous_action->metadata()
                                         .server_info_placeholder()
                                         .client_circulated_data()
                                         .dynamic_defaults_contact_data();
  }
}

CommunicationAction::~CommunicationAction() = default;

void CommunicationAction::ResolveFrames(orvun::ContactReference*, std::string*) {}

bool CommunicationAction::FillModularAction(std::string*) { return false; }

void CommunicationAction::BuildPrompts(orvun::ModularAction*, std::string*) {}

const std::string& CommunicationAction::GetExclusiveFrameId() {
  return frame_set_.exclusive_frame_id();
}

const dialog_manager::FrameRenderInfo& CommunicationAction::GetExclusiveRenderInfo() {
  return frame_output_.exclusive_render_info();
}

bool CommunicationAction::GetContactMethod(int*) { return false; }

void CommunicationAction::AddConditions() {}

const orvun::ActionConverterParams& CommunicationAction::params() const {
  if (action_converter_params() != nullptr) return *action_converter_params();
  static const orvun::ActionConverterParams* const kDefaultParams =
      new orvun::ActionConverterParams();
  return *kDefaultParams;
}

void CommunicationAction::SetPhoneType(absl::string_view phone_type) {
  communication::SetContactQueryType(phone_type, &contact_reference_);
}

void CommunicationAction::FillPreferredAppExecutionInfo(orvun::ExecutionInfo* execution_info,
                                                        int ve_ui_type) {
  *execution_info->mutable_label() = utils::MakeLocalizedFormattedValueWithTransformation(
      kOpenAppButtonLabel, kConstantPreferredAppName);
  execution_info->set_built_in_icon(orvun::PREFERRED_APP);
  orvun::AndroidIntentExecutionInfo* intent =
      execution_info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  *intent->mutable_pkg() = utils::MakeFormattedValue("", 0, kConstantPreferredAppPackage);
  intent->set_is_launch_intent(true);
  if (ve_ui_type != -1) execution_info->set_ve_ui_type(ve_ui_type);
}

bool CommunicationAction::FillContactFromPreviousActionV2(
    const orvun::ModularAction& previous_modular_action, std::string* debug) {
  const orvun::Argument* argument =
      utils::FindArgumentByPurpose(previous_modular_action, kContactArgumentPurpose);
  if (argument == nullptr) return false;
  const bool has_contact = argument->HasExtension(orvun::ContactArgument::contact_argument);
  const bool has_string = argument->HasExtension(orvun::StringArgument::string_argument);
  if (!has_contact && !has_string) return false;
  const orvun::ContactArgument& contact =
      argument->GetExtension(orvun::ContactArgument::contact_argument);
  if (contact.has_value()) {
    if (debug != nullptr) {
      debug->append("Contact argument of previous ActionV2 has value, so filling it in "
                    "contact_reference.\n");
    }
    if (contact.value().contact_information_size() > 0) {
      contact_reference_ = contact.value();
      contact_from_previous_action_ = true;
    } else {
      contact_reference_.MergeFrom(contact.value());
    }
    if (utils::IsPhoneNumberContactReference(contact_reference_)) {
      if (debug != nullptr) {
        debug->append("A phone number delta has been applied to the previousActionV2.\n");
      }
      recipient_is_contact_ = false;
      // A phone-number reference has a phone entry; without one the text stays empty.
      const orvun::ContactInformation& candidate = contact_reference_.contact_information(0);
      recipient_text_ = candidate.phone_number_size() > 0 ? candidate.phone_number(0).value() : "";
    }
    return true;
  }
  const orvun::StringArgument& text = argument->GetExtension(orvun::StringArgument::string_argument);
  if (text.has_value()) {
    if (debug != nullptr) {
      debug->append("StringArgument extension of previous ActionV2's ");
      debug->append("ContactArgument has value, so filling it in contact_reference.\n");
    }
    recipient_is_contact_ = false;
    recipient_text_ = text.value();
  }
  return true;
}

void CommunicationAction::FillContactArgument(int32_t label_id, int32_t argument_id,
                                              int rendering_mode, orvun::Argument* argument) const {
  const orvun::ActionConverterParams& request = params();
  communication::BuildContactArgument(label_id, argument_id, rendering_mode, recipient_is_contact_,
                                      recipient_text_,
                                      request.action_input().android_native_action_status(),
                                      contact_reference_, request, argument);
}

void CommunicationAction::PlanReprompt(std::string* debug) {
  const int32_t previous = dialog_turn_intent_.reprompt_count();
  // The count comes from the client's turn intent; the largest value stays as it is.
  const int32_t planned =
      previous == std::numeric_limits<int32_t>::max() ? previous : previous + 1;
  set_reprompt_count(planned);
  if (debug != nullptr) {
    debug->append("Planning to reprompt the question for the " + std::to_string(planned) +
                  "(st|nd) time.\n");
  }
}

bool CommunicationAction::IsRecipientArgumentEmpty(
    const orvun::ModularAction& modular_action) const {
  return communication::IsRecipientArgumentEmpty(modular_action, previous_action());
}

void CommunicationAction::MarkSpeculativeServerTts() {
  if (!string_factory_input().has_resource_set_key() ||
      string_factory_input().resource_set_key().key() == 0) {
    return;
  }
  mutable_extra_data()
      ->MutableExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
      ->mutable_communication_triggering_info()
      ->set_speculative_server_tts_is_generated(true);
}

const Interpretation& CommunicationAction::KeepFollowOnInterpretation(
    const Interpretation& found, const nlp_semantic_parsing::AnalyzerResponse& response) {
  follow_on_interpretation_ = std::make_unique<Interpretation>(found);
  recipients_ = utils::BuildCommunicationRecipients(*follow_on_interpretation_, response);
  return *follow_on_interpretation_;
}

void CommunicationAction::CancelInteraction() {
  interaction_info_.set_execute(false);
  interaction_info_.set_is_follow_on(true);
  interaction_info_.set_expecting_spoken_response(false);
  interaction_info_.set_cancel(true);
}

void CommunicationAction::LogDeltaFailure(
    const nlp_semantic_parsing::models::communication::CommunicationDelta& delta,
    bool unsupported, std::string* debug) {
  if (debug == nullptr) return;
  using Delta = nlp_semantic_parsing::models::communication::CommunicationDelta;
  debug->append(unsupported ? "Unsupported DeltaType: " : "Failed to apply delta: ");
  if (VLOG_IS_ON(2)) {
    debug->append(delta.ShortDebugString());
  } else {
    const std::string& type_name = Delta::DeltaType_Name(delta.delta_type());
    debug->append((type_name.empty() ? std::to_string(delta.delta_type()) : type_name) + " (" +
                  std::to_string(delta.ByteSizeLong()) + " bytes)");
  }
  debug->append("\n");
}

bool CommunicationAction::ReplaceRecipient(const Recipient& recipient, std::string* debug) {
  const orvun::ContactReference saved = contact_reference_;
  contact_reference_.Clear();
  const bool replaced = FillContactFromRecipient(recipient, &saved, debug);
  if (replaced) {
    communication::MarkRelationshipForConfirmation(recipients_, &contact_reference_,
                                                   &interaction_info_);
  }
  return replaced;
}

}  // namespace actions
}  // namespace quality

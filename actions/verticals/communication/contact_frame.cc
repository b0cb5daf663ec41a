#include "actions/verticals/communication/contact_frame.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "actions/builder/quality/actions/builder/utils/communication_utils_portable.h"
#include "assistant/verticals/communication/fulfillment/frames/legacy/contact/contact_frame.pb.h"
#include "base/logging.h"

namespace assistant {
namespace communication {
namespace legacy {
namespace {

using ::quality::dialog_manager::ContactFrameLegacyState;
using ::quality::dialog_manager::FrameRenderInfo;
using ::quality::dialog_manager::FrameState;

const orvun::ListSelection& SelectionFor(const orvun::ContactInformation& candidate,
                                         int contact_method) {
  switch (contact_method) {
    case orvun::PHONE_NUMBER:
      return candidate.phone_number_selection();
    case orvun::EMAIL_ADDRESS:
      return candidate.email_address_selection();
    case orvun::POSTAL_ADDRESS:
      return candidate.postal_address_selection();
    case orvun::KELDRA_ID:
      return candidate.zarnex_account_selection();
    default:
      return orvun::ListSelection::default_instance();
  }
}

// The size of the candidate's endpoint list for the method; -1 for a method without one.
int ListSizeFor(const orvun::ContactInformation& candidate, int contact_method) {
  switch (contact_method) {
    case orvun::PHONE_NUMBER:
      return candidate.phone_number_size();
    case orvun::EMAIL_ADDRESS:
      return candidate.email_address_size();
    case orvun::POSTAL_ADDRESS:
      return candidate.postal_address_size();
    case orvun::KELDRA_ID:
      return candidate.zarnex_account_size();
    default:
      return -1;
  }
}

// One contact type per typed entry of the method's list, in list order; accounts give
// their label as a custom type.
std::vector<orvun::ContactType> CollectContactTypes(const orvun::ContactInformation& candidate,
                                                    int contact_method) {
  std::vector<orvun::ContactType> types;
  switch (contact_method) {
    case orvun::PHONE_NUMBER:
      for (const auto& entry : candidate.phone_number()) {
        if (entry.has_contact_type()) types.push_back(entry.contact_type());
      }
      break;
    case orvun::EMAIL_ADDRESS:
      for (const auto& entry : candidate.email_address()) {
        if (entry.has_contact_type()) types.push_back(entry.contact_type());
      }
      break;
    case orvun::POSTAL_ADDRESS:
      for (const auto& entry : candidate.postal_address()) {
        if (entry.has_contact_type()) types.push_back(entry.contact_type());
      }
      break;
    case orvun::KELDRA_ID:
      for (const auto& account : candidate.zarnex_account()) {
        orvun::ContactType type;
        if (account.has_label()) type.set_custom_type(account.label());
        types.push_back(std::move(type));
      }
      break;
    default:
      break;
  }
  return types;
}

const ContactFrameLegacyState& PreviousLegacyState(const FrameState& previous) {
  if (!previous.HasExtension(ContactFrameLegacyState::contact_frame_state)) {
    return ContactFrameLegacyState::default_instance();
  }
  return previous.GetExtension(ContactFrameLegacyState::contact_frame_state);
}

}  // namespace

ContactFrame::ContactFrame(std::string id, bool required) : Frame(std::move(id), required) {}

ContactFrame::~ContactFrame() = default;

void ContactFrame::Update(orvun::ContactReference* contact_reference, bool has_device_contacts,
                          bool recipient_replaced, absl::string_view lookup_name,
                          int contact_method, bool confirm_single_endpoint) {
  contact_reference_ = contact_reference;
  has_device_contacts_ = has_device_contacts;
  recipient_replaced_ = recipient_replaced;
  lookup_name_ = std::string(lookup_name);
  contact_method_ = contact_method;
  confirm_single_endpoint_ = confirm_single_endpoint;
}

bool ContactFrame::HasValue() const {
  if (contact_reference_ == nullptr) return false;
  const orvun::ContactReference& reference = *contact_reference_;
  if (quality::actions::utils::IsEmptyContact(reference) || IsAmbiguous(reference)) return false;
  const int endpoints = CountEndpoints(reference, contact_method_);
  if (endpoints == 0 || endpoints > 1) return false;
  if (reference.relationship_state() == orvun::ContactReference::NEEDS_CONFIRMATION) return false;
  return !NeedsEndpointConfirmation(*this);
}

bool ContactFrame::PopulateExclusiveRenderInfo(FrameRenderInfo* info) {
  if (contact_reference_ == nullptr) {
    VLOG(1) << "Should never happen: ContactReference is not initialized.";
    return false;
  }
  if (IsSatisfied()) return false;
  info->set_field_id(id());
  set_prompted(true);
  if (!recipient_replaced_) {
    has_device_contacts_ =
        has_device_contacts_ || PreviousLegacyState(previous_frame_state()).has_device_contacts();
  }
  const orvun::ContactReference& reference = *contact_reference_;
  if (!has_device_contacts_ && reference.has_name()) {
    info->set_client_should_decide_interaction(true);
    return true;
  }
  if (reference.relationship_state() == orvun::ContactReference::IS_RELATIONSHIP &&
      reference.contact_information_size() == 0) {
    render_message_type_ = FrameRenderInfo::SET;
  } else if (quality::actions::utils::IsEmptyContact(reference)) {
    render_message_type_ = FrameRenderInfo::SET;
  } else if (IsAmbiguous(reference)) {
    render_message_type_ = FrameRenderInfo::DISAMBIGUATE_PERSON;
    info->set_number_of_disambiguations(reference.contact_information_size());
  } else if (NeedsEndpointConfirmation(*this)) {
    render_message_type_ = FrameRenderInfo::SET;
  } else if (reference.relationship_state() == orvun::ContactReference::NEEDS_CONFIRMATION) {
    render_message_type_ = FrameRenderInfo::CREATE;
  } else if (CountEndpoints(reference, contact_method_) != 0) {
    ChooseEndpointDisambiguation(info);
  } else {
    render_message_type_ = FrameRenderInfo::ERROR_NO_ENDPOINT_INSTANCE;
  }
  info->set_message_type(render_message_type_);
  return true;
}

void ContactFrame::ChooseEndpointDisambiguation(FrameRenderInfo* info) {
  if (CountEndpoints(*contact_reference_, contact_method_) < 2) return;
  const orvun::ContactInformation& candidate = contact_reference_->contact_information(0);
  info->set_number_of_disambiguations(ListSizeFor(candidate, contact_method_));
  std::set<std::string> custom_types;
  std::set<int> types;
  bool untyped = false;
  for (const orvun::ContactType& type : CollectContactTypes(candidate, contact_method_)) {
    if (type.has_custom_type()) {
      custom_types.insert(absl::AsciiStrToLower(type.custom_type()));
    } else if (type.has_type()) {
      types.insert(type.type());
    } else {
      untyped = true;
    }
  }
  const int distinct = static_cast<int>(custom_types.size() + types.size());
  if (distinct >= 2 && !untyped) {
    render_message_type_ = FrameRenderInfo::DISAMBIGUATE_ENDPOINT_TYPE;
    info->set_number_of_disambiguations(distinct);
  } else {
    render_message_type_ = FrameRenderInfo::DISAMBIGUATE_ENDPOINT_INSTANCE;
  }
}

void ContactFrame::PopulateFrameState(FrameState* state) {
  ContactFrameLegacyState* legacy = state->MutableExtension(ContactFrameLegacyState::contact_frame_state);
  legacy->set_has_device_contacts(has_device_contacts_);
  *legacy->mutable_dynamic_defaults_contact_lookup_names() =
      PreviousLegacyState(previous_frame_state()).dynamic_defaults_contact_lookup_names();
  if (lookup_name_.empty()) return;
  for (const std::string& name : legacy->dynamic_defaults_contact_lookup_names()) {
    if (quality::actions::utils::AreNamesEquivalent(name, lookup_name_)) return;
  }
  legacy->add_dynamic_defaults_contact_lookup_names(lookup_name_);
}

bool IsAmbiguous(const orvun::ContactReference& contact_reference) {
  return contact_reference.contact_information_size() >= 2 && contact_reference.has_name();
}

int CountAfterSelection(const orvun::ListSelection& selection, int list_size) {
  for (const orvun::ListItem& item : selection.ranking()) {
    if (item.selection_type() != orvun::ListItem::USER_SELECTED &&
        item.selection_type() != orvun::ListItem::AUTOMATIC) {
      continue;
    }
    return item.list_index() >= 0 && item.list_index() < list_size ? 1 : list_size;
  }
  return list_size;
}

int CountEndpoints(const orvun::ContactReference& contact_reference, int contact_method) {
  if (contact_reference.contact_information_size() != 1) return -1;
  const orvun::ContactInformation& candidate = contact_reference.contact_information(0);
  const int size = ListSizeFor(candidate, contact_method);
  if (size < 0) return -1;
  return CountAfterSelection(SelectionFor(candidate, contact_method), size);
}

bool NeedsEndpointConfirmation(const ContactFrame& frame) {
  return frame.confirm_single_endpoint() && !frame.lookup_name().empty() &&
         frame.contact_reference() != nullptr &&
         CountEndpoints(*frame.contact_reference(), frame.contact_method()) == 1;
}

bool HasResolvedContact(const ContactFrame& frame) {
  const orvun::ContactReference* reference = frame.contact_reference();
  if (reference == nullptr) return false;
  if (quality::actions::utils::IsEmptyContact(*reference) || IsAmbiguous(*reference)) {
    return false;
  }
  return !(reference->relationship_state() == orvun::ContactReference::IS_RELATIONSHIP &&
           reference->contact_information_size() == 0);
}

}  // namespace legacy
}  // namespace communication
}  // namespace assistant

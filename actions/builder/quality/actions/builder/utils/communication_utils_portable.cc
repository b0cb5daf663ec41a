#include "actions/builder/quality/actions/builder/utils/communication_utils_portable.h"

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "actions/builder/i18n/utf8/strutil.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/proto/model_person.pb.h"

namespace quality {
namespace actions {
namespace utils {

namespace {

using nlp_semantic_parsing::models::communication::CallAction;
using nlp_semantic_parsing::models::communication::Recipient;
using nlp_semantic_parsing::models::communication::SendMessageAction;
using nlp_semantic_parsing::models::person::Person;
using quality_qmend::PersonalContactData;

const PersonalContactData* FirstRelationshipContactData(const Person& person) {
  for (const PersonalContactData& data : person.contact_data()) {
    if (data.source() == PersonalContactData::RELATIONSHIP) return &data;
  }
  return nullptr;
}

// Records the matching form of `name` in `seen`; true when it was not there yet.
bool AddIfNewMatchingForm(const std::string& name, NameSet* seen) {
  return seen->Insert(::i18n::utf8::NormalizeForMatching(name));
}

// Sets the relationship state and the deprecated flag that older clients still read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void MarkRelationship(orvun::ContactReference::RelationshipState state,
                      orvun::ContactReference* contact_reference) {
  contact_reference->set_relationship_state(state);
  contact_reference->set_is_relationship(true);
}
#pragma GCC diagnostic pop

}  // namespace

bool NameSet::Insert(absl::string_view name) {
  if (!index_.emplace(name).second) return false;
  names_.emplace_back(name);
  return true;
}

const Recipient* GetFirstRecipient(
    const nlp_semantic_parsing::InterpretationList::Interpretation& interpretation) {
  if (interpretation.HasExtension(CallAction::call_action)) {
    const CallAction& call = interpretation.GetExtension(CallAction::call_action);
    if (call.recipient_size() > 0) return &call.recipient(0);
  }
  if (interpretation.HasExtension(SendMessageAction::send_message_action)) {
    const SendMessageAction& message =
        interpretation.GetExtension(SendMessageAction::send_message_action);
    if (message.recipient_size() > 0) return &message.recipient(0);
  }
  return nullptr;
}

bool HasRelationshipContactData(const Person& person) {
  return FirstRelationshipContactData(person) != nullptr;
}

const std::string& GetRecipientName(const Recipient& recipient) {
  if (recipient.has_relationship()) return recipient.relationship().alias();
  if (HasRelationshipContactData(recipient.contact())) {
    return recipient.contact().normalized_text();
  }
  return recipient.raw_text();
}

bool IsRelationshipRecipient(const Recipient& recipient) {
  return recipient.has_relationship() || HasRelationshipContactData(recipient.contact());
}

orvun::ActionType RecipientTypeToString(const Recipient& recipient, std::string* debug) {
  orvun::ActionType type = orvun::PHONE_CALL_CONTACT;
  switch (recipient.recipient_type()) {
    case Recipient::CONTACT:
      type = orvun::PHONE_CALL_CONTACT;
      break;
    case Recipient::BUSINESS:
      type = orvun::PHONE_CALL_BUSINESS;
      break;
    case Recipient::PHONE_NUMBER:
      type = orvun::PHONE_CALL_NUMBER;
      break;
    case Recipient::AMBIGUOUS:
      type = orvun::PHONE_CALL_AMBIGUOUS;
      break;
    default:
      if (debug != nullptr) {
        debug->append("Unsupported Recipient Type: ");
        debug->append(std::to_string(static_cast<int>(recipient.recipient_type())));
      }
      break;
  }
  if (debug != nullptr) {
    debug->append("Got recipient type ");
    debug->append(std::to_string(static_cast<int>(type)));
    debug->append(".\n");
  }
  return type;
}

void GetRecipientsFromContactReference(const Recipient& recipient,
                                       orvun::ContactMethod contact_method,
                                       const std::vector<std::string>& extra_names,
                                       const NameSet& extra_name_set,
                                       const orvun::ContactReference* previous,
                                       orvun::ContactReference* contact_reference) {
  if (contact_reference == nullptr) {
    LOG(ERROR) << "Found unexpected null contact_reference.";
    return;
  }
  const std::string& name = GetRecipientName(recipient);
  if (name.empty()) return;

  std::string stripped;
  if (!StripAnySuffix(name, {"'s"}, &stripped) || stripped.empty()) stripped = name;
  contact_reference->set_name(stripped);

  orvun::ContactQuery query;
  query.add_name(name);
  query.add_verbose_name()->set_value(name);
  query.add_contact_method(contact_method);
  NameSet seen;
  AddIfNewMatchingForm(name, &seen);
  for (const std::string& extra : extra_names) {
    if (AddIfNewMatchingForm(extra, &seen)) query.add_name(extra);
  }
  for (const std::string& extra : extra_name_set) {
    if (AddIfNewMatchingForm(extra, &seen)) {
      query.add_name(extra);
      query.add_verbose_name()->set_value(extra);
    }
  }
  *contact_reference->mutable_contact_query() = std::move(query);

  if (previous != nullptr &&
      previous->relationship_state() != orvun::ContactReference::NOT_RELATIONSHIP) {
    MarkRelationship(previous->relationship_state(), contact_reference);
    contact_reference->set_canonical_relationship_name(previous->canonical_relationship_name());
    contact_reference->set_original_relationship_name(previous->original_relationship_name());
    if (!previous->canonical_relationship_name_en().empty()) {
      contact_reference->set_canonical_relationship_name_en(
          previous->canonical_relationship_name_en());
    }
  } else if (recipient.has_relationship()) {
    MarkRelationship(orvun::ContactReference::IS_RELATIONSHIP, contact_reference);
    contact_reference->set_original_relationship_name(recipient.relationship().alias());
    contact_reference->set_canonical_relationship_name(recipient.relationship().canonical());
  } else if (const PersonalContactData* data =
                 FirstRelationshipContactData(recipient.contact())) {
    MarkRelationship(orvun::ContactReference::IS_RELATIONSHIP, contact_reference);
    contact_reference->set_original_relationship_name(recipient.contact().normalized_text());
    contact_reference->set_canonical_relationship_name(data->concept_id());
    if (!data->concept_id_en().empty()) {
      contact_reference->set_canonical_relationship_name_en(data->concept_id_en());
    }
  }
}

NameSet BuildCommunicationRecipients(
    const nlp_semantic_parsing::InterpretationList::Interpretation& interpretation,
    const nlp_semantic_parsing::AnalyzerResponse& response) {
  NameSet names;
  const Recipient* first = GetFirstRecipient(interpretation);
  if (first == nullptr || !IsRelationshipRecipient(*first)) return names;
  const nlp_semantic_parsing::InterpretationList* list = nullptr;
  for (const auto& parse : response.parse()) {
    if (parse.identifiers().domain() == "communication") {
      list = &parse.interpretation_list();
      break;
    }
  }
  if (list == nullptr) return names;
  for (const auto& candidate : list->interpretation()) {
    const Recipient* recipient = GetFirstRecipient(candidate);
    if (recipient == nullptr || recipient->raw_text().empty()) continue;
    names.Insert(recipient->raw_text());
    for (const PersonalContactData& data : recipient->contact().contact_data()) {
      if (data.source() != PersonalContactData::RELATIONSHIP) continue;
      for (const auto& nickname : data.person_data().nickname()) {
        if (!nickname.value().empty() && nickname.value() != recipient->raw_text()) {
          names.Insert(nickname.value());
        }
      }
    }
  }
  return names;
}

bool IsEmptyContact(const orvun::ContactReference& contact_reference) {
  return contact_reference.contact_information_size() == 0 || !contact_reference.has_name();
}

bool IsPhoneNumberContactReference(const orvun::ContactReference& contact_reference) {
  return contact_reference.contact_information_size() == 1 && !contact_reference.has_name() &&
         contact_reference.contact_information(0).phone_number_size() > 0;
}

bool IsUnresolvedNamedContact(const orvun::ContactReference& contact_reference) {
  return contact_reference.has_name() && contact_reference.contact_information_size() == 0 &&
         contact_reference.relationship_state() != orvun::ContactReference::IS_RELATIONSHIP;
}

orvun::ResourceSetKey::Key GetResourceSetKeyForContactMessageType(
    dialog_manager::FrameRenderInfo::MessageType message_type,
    const orvun::ContactReference& contact_reference, int flag) {
  using Key = orvun::ResourceSetKey;
  using Type = dialog_manager::FrameRenderInfo;
  switch (message_type) {
    case Type::SET:
      if (contact_reference.relationship_state() == orvun::ContactReference::IS_RELATIONSHIP) {
        return Key::RELATIONSHIP_GET;
      }
      if (flag == 1 && contact_reference.contact_information_size() > 0 &&
          contact_reference.has_name()) {
        return Key::RECIPIENT_CONFIRM;
      }
      return Key::RECIPIENT_GET;
    case Type::CREATE:
      return Key::RELATIONSHIP_CONFIRM;
    case Type::DISAMBIGUATE_PERSON:
      return Key::RECIPIENT_DISAMBIGUATE_NAME;
    case Type::DISAMBIGUATE_ENDPOINT_TYPE:
      return Key::RECIPIENT_DISAMBIGUATE_ENDPOINT_TYPE;
    case Type::DISAMBIGUATE_ENDPOINT_INSTANCE:
      return Key::RECIPIENT_DISAMBIGUATE_ENDPOINT_INSTANCE;
    case Type::ERROR_NO_ENDPOINT_INSTANCE:
      return Key::RECIPIENT_ERROR_NO_ENDPOINT;
    default:
      return Key::UNSPECIFIED;
  }
}

bool AreNamesEquivalent(absl::string_view a, absl::string_view b) {
  return ::i18n::utf8::NormalizeForMatching(a) == ::i18n::utf8::NormalizeForMatching(b);
}

bool IsWordSubsequence(absl::string_view text, absl::string_view words) {
  const std::vector<absl::string_view> text_words = absl::StrSplit(text, ' ');
  const std::vector<absl::string_view> wanted = absl::StrSplit(words, ' ');
  size_t next = 0;
  for (absl::string_view word : wanted) {
    while (next < text_words.size() && text_words[next] != word) ++next;
    if (next == text_words.size()) return false;
    ++next;
  }
  return true;
}

bool StripAnySuffix(absl::string_view text, const std::vector<std::string>& suffixes,
                    std::string* out) {
  for (const std::string& suffix : suffixes) {
    if (absl::EndsWith(text, suffix)) {
      out->assign(text.data(), text.size() - suffix.size());
      return true;
    }
  }
  return false;
}

int EscapePhoneNumberForUri(std::string* text) {
  // One pass gives the same text as replacing "#" first: "%23" holds no star.
  std::string escaped;
  escaped.reserve(text->size());
  int stars = 0;
  for (char c : *text) {
    if (c == '#') {
      escaped.append("%23");
    } else if (c == '*') {
      escaped.append("%2A");
      ++stars;
    } else {
      escaped.push_back(c);
    }
  }
  *text = std::move(escaped);
  return stars;
}

const knowledge_context::Display* FindAssistedAppDisplay(
    const orvun::ActionConverterParams& params) {
  const std::string& package = params.action_input().assisted_app_package();
  for (const knowledge_context::Display& display : params.action_flow_state().display()) {
    if (display.has_uri() && display.has_app_context() &&
        display.app_context().package_name() == package) {
      return &display;
    }
  }
  return nullptr;
}

std::string GetDisplayQueryText(const knowledge_context::Display* display) {
  if (display == nullptr) return std::string();
  if (display->media().has_title()) return display->media().title();
  if (display->app_context().has_simulated_query() &&
      display->app_context().simulated_query() != display->uri()) {
    return display->app_context().simulated_query();
  }
  return std::string();
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

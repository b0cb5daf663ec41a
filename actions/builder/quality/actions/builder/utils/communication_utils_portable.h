// Communication utilities: the free functions that the call, message, navigate-to-contact
// and contact-frame code share. They read the recipient of a parsed call or send-message
// interpretation, turn it into an `orvun::ContactReference` with a contact query, compare
// and normalise names, pick the prompt key of a contact frame, map a recipient type to the
// phone-call action type, escape phone numbers for URIs and find the screen content the
// user is looking at.
//
// The functions hold no state and may be called from any thread. Missing parts of a parse
// never fail: the functions return false, null or an empty set, or leave their output as
// it was.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_COMMUNICATION_UTILS_PORTABLE_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_COMMUNICATION_UTILS_PORTABLE_H_

#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/string_view.h"
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "nlp/semantic_parsing/interpretation.pb.h"
#include "nlp/semantic_parsing/proto/contact.pb.h"
#include "quality/conversational/discourse/display.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"

namespace quality {
namespace actions {
namespace utils {

// A set of names that iterates in insertion order, so that anything built from it (a
// contact query, a list of recipients) does not depend on a hash's order.
class NameSet {
 public:
  // Adds `name` unless it is already present; returns whether it was added.
  bool Insert(absl::string_view name);
  bool Contains(absl::string_view name) const { return index_.contains(name); }
  size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  std::vector<std::string>::const_iterator begin() const { return names_.begin(); }
  std::vector<std::string>::const_iterator end() const { return names_.end(); }

 private:
  std::vector<std::string> names_;
  absl::flat_hash_set<std::string> index_;
};

// The first recipient of the interpretation's call action, else of its send-message
// action; null when neither has one.
const nlp_semantic_parsing::models::communication::Recipient* GetFirstRecipient(
    const nlp_semantic_parsing::InterpretationList::Interpretation& interpretation);

// The relationship alias, else the person's normalised text for a relationship person,
// else the raw text.
const std::string& GetRecipientName(
    const nlp_semantic_parsing::models::communication::Recipient& recipient);

bool IsRelationshipRecipient(
    const nlp_semantic_parsing::models::communication::Recipient& recipient);
bool HasRelationshipContactData(const nlp_semantic_parsing::models::person::Person& person);

// Maps the recipient type to the phone-call action type. With a debug text, notes an
// unsupported type and the result.
orvun::ActionType RecipientTypeToString(
    const nlp_semantic_parsing::models::communication::Recipient& recipient,
    std::string* debug);

// Fills `contact_reference` from the recipient: its name (one trailing "'s" removed), a new
// contact query with the name, the extra names (deduplicated by matching form) and the
// contact method, and the relationship fields (from `previous` when it is a relationship).
void GetRecipientsFromContactReference(
    const nlp_semantic_parsing::models::communication::Recipient& recipient,
    orvun::ContactMethod contact_method, const std::vector<std::string>& extra_names,
    const NameSet& extra_name_set, const orvun::ContactReference* previous,
    orvun::ContactReference* contact_reference);

// Alternative names of a relationship recipient, taken from the analyzer's communication
// parse: each interpretation's first recipient's raw text and its relationship nicknames.
NameSet BuildCommunicationRecipients(
    const nlp_semantic_parsing::InterpretationList::Interpretation& interpretation,
    const nlp_semantic_parsing::AnalyzerResponse& response);

bool IsEmptyContact(const orvun::ContactReference& contact_reference);
bool IsPhoneNumberContactReference(const orvun::ContactReference& contact_reference);
bool IsUnresolvedNamedContact(const orvun::ContactReference& contact_reference);

// The prompt key of a contact frame with the given message type. `flag` 1 asks to confirm
// an already resolved recipient.
orvun::ResourceSetKey::Key GetResourceSetKeyForContactMessageType(
    dialog_manager::FrameRenderInfo::MessageType message_type,
    const orvun::ContactReference& contact_reference, int flag);

// True when the matching forms of the two names are equal byte for byte.
bool AreNamesEquivalent(absl::string_view a, absl::string_view b);

// Both texts are split at every space, empty words kept. True when the words of `words`,
// in order, each equal a later word of `text`.
bool IsWordSubsequence(absl::string_view text, absl::string_view words);

// For the first suffix in list order that `text` ends with, sets `out` to `text` without
// it and returns true; otherwise returns false and leaves `out` unchanged.
bool StripAnySuffix(absl::string_view text, const std::vector<std::string>& suffixes,
                    std::string* out);

// Replaces every "#" with "%23" and then every "*" with "%2A"; returns the number of stars
// replaced.
int EscapePhoneNumberForUri(std::string* text);

// The first display of the action flow state with a uri and an app context whose package
// is the action input's assisted app; null when none.
const knowledge_context::Display* FindAssistedAppDisplay(
    const orvun::ActionConverterParams& params);

// The media title of the display, else its app's simulated query when that differs from
// the display's uri, else empty.
std::string GetDisplayQueryText(const knowledge_context::Display* display);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_COMMUNICATION_UTILS_PORTABLE_H_

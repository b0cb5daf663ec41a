// Communication delta utilities: the free functions with which the call, message and
// navigate-to-contact actions apply the user's follow-on answers to the contact being
// resolved. They keep the candidate that matches a spoken name or ordinal, narrow the one
// candidate's phone numbers, e-mail addresses, postal addresses, accounts or app endpoints
// by type, ordinal or spoken substring, mark a relationship for confirmation, record a
// spoken phone type in the contact query, fill the contact argument of a modular action and
// format a spoken phone number for the request's region.
//
// Every selection function either changes the reference and returns true, or leaves it
// exactly as it was and returns false; only SelectDynamicDefaultEndpointsByType keeps its
// replacement of the candidates when the type selection after it fails. Entries that are
// kept stay in their order. The functions hold no state; any thread may call them, each on
// records owned by the calling request.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_COMMUNICATION_DELTA_UTIL_H_
#define ACTIONS_VERTICALS_COMMUNICATION_COMMUNICATION_DELTA_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "actions/builder/quality/actions/builder/utils/communication_utils_portable.h"
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "i18n/languages/proto/languages.pb.h"
#include "nlp/semantic_parsing/proto/contact.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace communication {

using PhoneType = ::nlp_semantic_parsing::models::communication::PhoneType;

// The endpoint list a delta names: 0 e-mail addresses, 1 phone numbers, 2 accounts when
// there are at least two and else app endpoints (by ordinal only), 3 postal addresses.
enum EndpointKind : int {
  kEmailEndpoints = 0,
  kPhoneEndpoints = 1,
  kAccountOrAppEndpoints = 2,
  kPostalEndpoints = 3,
};

// The matching form under which every name, type and substring here is compared.
std::string NormalizeQueryText(absl::string_view text, i18n::languages::Language language);

// Keeps the candidates whose display name equals the spoken name in matching form, else
// those whose display name holds its words in order. False with fewer than two candidates.
bool SelectContactByName(absl::string_view name, i18n::languages::Language language,
                         orvun::ContactReference* contact_reference);
// SelectContactByName, else the candidates whose trimmed display name contains the trimmed
// spoken name (for scripts written without spaces).
bool SelectContactByNameCjk(absl::string_view name, i18n::languages::Language language,
                            orvun::ContactReference* contact_reference);
// The previous action was parsed in Chinese, Japanese, Korean or Thai; false when null.
bool IsCjkOrThaiRequest(const orvun::ActionV2* previous_action);
// ENGLISH for "en" and "en-US", UNKNOWN_LANGUAGE for every other tag.
i18n::languages::Language LanguageForMatching(absl::string_view language_tag);

// Ordinals count from 1; a negative one counts from the end (-1 is the last); 0 selects
// nothing. The candidate list must hold at least two entries.
bool SelectContactByOrdinal(int32_t ordinal, orvun::ContactReference* contact_reference);

// The functions below need exactly one candidate. Keeps the entry at `ordinal` of the
// kind's list, which must hold at least two entries.
bool SelectEndpointByOrdinal(int endpoint_kind, int32_t ordinal,
                             orvun::ContactReference* contact_reference);
// Among the consecutive app endpoints of `package` that start at its first one, keeps the
// one at `ordinal` before every endpoint of another package; false without a package.
bool SelectAppEndpointByOrdinal(int32_t ordinal, const absl::optional<std::string>& package,
                                orvun::ContactReference* contact_reference);
// Keeps the entries of the kind (0, 1 or 3) whose type matches the spoken type exactly,
// else loosely (its words in order).
bool SelectEndpointsByType(int endpoint_kind, const PhoneType& phone_type,
                           i18n::languages::Language language,
                           orvun::ContactReference* contact_reference);
// Makes the dynamic default the only candidate when its index lies inside the pre-filtered
// contacts, then selects by type; the replacement stays when the selection fails.
bool SelectDynamicDefaultEndpointsByType(int endpoint_kind, const PhoneType& phone_type,
                                         i18n::languages::Language language,
                                         const orvun::DynamicDefaultsContactData& data,
                                         orvun::ContactReference* contact_reference);
// Keeps the phone numbers equal to the spoken digits, else those containing them in
// matching form; false for an empty substring.
bool SelectPhoneNumberBySubstring(absl::string_view substring,
                                  orvun::ContactReference* contact_reference);
// Keeps the e-mail addresses equal to the spoken address (its whitespace removed), else
// those for which every spoken word is in the address or names its type.
bool SelectEmailBySubstring(absl::string_view substring, i18n::languages::Language language,
                            orvun::ContactReference* contact_reference);

// An IS_RELATIONSHIP reference becomes NEEDS_CONFIRMATION and the interaction info prompts
// for RELATIONSHIP_CONFIRMATION; anything else is left alone. `recipients` is not read.
void MarkRelationshipForConfirmation(const utils::NameSet& recipients,
                                     orvun::ContactReference* contact_reference,
                                     orvun::InteractionInfo* interaction_info);

// Records the spoken phone type in the contact query: a type name ("home", "WORK", ...)
// sets the type, any other text the custom type.
void SetContactQueryType(absl::string_view phone_type, orvun::ContactReference* contact_reference);

// Fills `argument` with the contact argument (id `argument_id`, label `label_id` or the
// call-contact label when 0): a copy of the contact reference, or, for a raw recipient
// when the client supports string recipients, the recipient text (a spoken phone number
// formatted for the params' region, and escaped for URIs on WEKU_AKVO devices). Rendering
// mode 1 renders the contact large.
void BuildContactArgument(int32_t label_id, int32_t argument_id, int rendering_mode,
                          bool recipient_is_contact, absl::string_view recipient_text,
                          const volumbrex::AndroidNativeActionStatus& status,
                          const orvun::ContactReference& contact_reference,
                          const orvun::ActionConverterParams& params, orvun::Argument* argument);

// The longest text, in bytes, that FormatPhoneNumberForRegion takes for a phone number.
// A number the library can format has at most 17 national digits, a country code of at
// most 3, a dialling prefix and an extension; later releases of the library refuse input
// of more than 250 characters themselves, and the installed one parses in time that grows
// with the square of the text's length (seconds at 16,000 digits).
inline constexpr size_t kMaxPhoneNumberTextLength = 250;

// Formats the spoken number for `region` (up to three characters; "ZZ" undetermined) in
// its original format. Only the part before the first pause (",") or wait (";") is
// formatted; the rest follows without spaces. False, with `out` unchanged, when `out` is
// null, the text is longer than kMaxPhoneNumberTextLength (it never reaches the library),
// or the library cannot parse the number or finds it impossible for the region; the
// caller then keeps the spoken text. A number with a "+" carries its own country and is
// formatted in any region, "ZZ" included.
bool FormatPhoneNumberForRegion(absl::string_view text, absl::string_view region,
                                std::string* out);

// False when argument 2 of `modular_action` carries a string value; else true unless the
// previous action's argument 2 carries a contact value.
bool IsRecipientArgumentEmpty(const orvun::ModularAction& modular_action,
                              const orvun::ActionV2* previous_action);

// The region text of the params' language code ("ZZ" when undetermined). A params object
// without a language code logs "unexpected null" at ERROR and reads the undetermined code.
std::string RegionCodeText(const orvun::ActionConverterParams& params);

}  // namespace communication
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_COMMUNICATION_DELTA_UTIL_H_

/*
 * Narrows a contact reference to what a follow-on utterance picked, by name, ordinal, type or
 * spoken text, and turns the result into an action argument. The contact selectors cut the
 * candidate list; the endpoint selectors cut a list inside a candidate and refuse unless exactly
 * one candidate is left, so the contact has to be settled first. Name, type and text selection try
 * a strict match before a looser one, and a pass that matches nothing leaves the list as it was,
 * so the next pass still sees every entry. Nothing is kept between calls: all changes go into the
 * messages the caller passes in.
 */
#include "actions/verticals/communication/communication_delta_util.h"

#include <cstring>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "actions/builder/i18n/utf8/strutil.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/punctuation_unicode_property.h"
#include "actions/builder/util/utf8/internal/unicodeproperty.h"
#include "base/logging.h"
#include "google/protobuf/repeated_field.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"

namespace quality {
namespace actions {
namespace communication {
namespace {

template <typename T>
using Repeated = google::protobuf::RepeatedPtrField<T>;

// Compared with Argument.id() in IsRecipientArgumentEmpty, whereas the purpose below goes into
// another field of the argument; the two share the value 2 but are independent of each other.
constexpr int32_t kRecipientArgumentId = 2;
constexpr int32_t kContactArgumentPurpose = 2;
constexpr int32_t kRelationshipVeUiType = 7299;
constexpr int32_t kContactVeUiType = 6737;

// The index an ordinal names in a list of `size` entries, or -1 when it names none. Computed
// in 64 bits so that INT32_MIN cannot overflow.
int OrdinalIndex(int32_t ordinal, int size) {
  // Positive ordinals count from the front starting at 1, negative ones from the back. With size
  // 3, ordinal 1 gives 0, 3 gives 2, -1 gives 2 and -3 gives 0, while 0, 4 and -4 fall outside the
  // list and give -1.
  const int64_t index = ordinal >= 0 ? int64_t{ordinal} - 1 : int64_t{size} + ordinal;
  return index >= 0 && index < size ? static_cast<int>(index) : -1;
}

// Replaces `list` by its entries at `kept` (ascending, distinct), in that order.
template <typename T>
void KeepEntries(const std::vector<int>& kept, Repeated<T>* list) {
  Repeated<T> result;
  result.Reserve(static_cast<int>(kept.size()));
  // Entries are moved out of the old list, which is why the indices must be distinct: a repeated
  // index would pick up an entry whose content has already been moved away.
  for (int index : kept) *result.Add() = std::move(*list->Mutable(index));
  list->Swap(&result);
}

// Keeps the entries for which `keep` holds; false, with the list unchanged, when none does.
template <typename T, typename Predicate>
bool KeepMatching(Repeated<T>* list, Predicate keep) {
  std::vector<int> kept;
  for (int i = 0; i < list->size(); ++i) {
    if (keep(list->Get(i))) kept.push_back(i);
  }
  // Checked before anything is moved, so a failed match costs the caller nothing. True only means
  // that something matched; the list may still hold all its entries.
  if (kept.empty()) return false;
  KeepEntries(kept, list);
  return true;
}

// Keeps the entries of the first pass that keeps any, else of the second.
template <typename T, typename First, typename Second>
bool KeepMatchingInTwoPasses(Repeated<T>* list, First first, Second second) {
  // The short circuit matters: the looser predicate runs only when the strict one kept nothing,
  // and then on the full list, because a failed KeepMatching does not touch it.
  return KeepMatching(list, first) || KeepMatching(list, second);
}

// Cuts the list to the one entry the ordinal names. A list of fewer than two entries gives false,
// even for ordinal 1, since there is nothing to choose between; an ordinal outside the list also
// gives false, and in both cases the list stays unchanged.
template <typename T>
bool KeepOrdinal(int32_t ordinal, Repeated<T>* list) {
  if (list->size() < 2) return false;
  const int index = OrdinalIndex(ordinal, list->size());
  if (index < 0) return false;
  KeepEntries({index}, list);
  return true;
}

// Plain substring test, in which an empty needle is contained in every text.
bool ContainsText(absl::string_view haystack, absl::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  return absl::StrContains(haystack, needle);
}

// Two empty texts do not count as equal. The callers compare optional fields, and without this
// rule an unset contact type would match an unset spoken form.
bool EqualsNonEmpty(absl::string_view a, absl::string_view b) { return !a.empty() && a == b; }

// Both sides are normalized as English whatever the request's language, so the phone number
// selector that uses this needs no language parameter.
bool NormalizedContains(absl::string_view a, absl::string_view b) {
  return ContainsText(NormalizeQueryText(a, i18n::languages::ENGLISH),
                      NormalizeQueryText(b, i18n::languages::ENGLISH));
}

// With `exact` only equal, non-empty texts match; otherwise the word subsequence test is tried
// too. Its arguments are the contact's text first and the spoken text second, the same order as in
// SelectContactByName.
bool MatchesText(absl::string_view spoken, absl::string_view contact, bool exact) {
  if (EqualsNonEmpty(spoken, contact)) return true;
  return !exact && utils::IsWordSubsequence(contact, spoken);
}

// Compares both descriptions of the contact's type, the enum value's name and the custom label,
// with the three spoken forms; one match among the six pairs is enough. An unset type or label
// becomes an empty string, which cannot match exactly.
bool MatchesContactType(const orvun::ContactType& contact_type, const PhoneType& phone_type,
                        i18n::languages::Language language, bool exact) {
  const std::string contact_texts[] = {
      contact_type.has_type()
          ? NormalizeQueryText(orvun::ContactType::Type_Name(contact_type.type()), language)
          : std::string(),
      contact_type.has_custom_type() ? NormalizeQueryText(contact_type.custom_type(), language)
                                     : std::string(),
  };
  const std::string spoken_texts[] = {
      NormalizeQueryText(phone_type.raw_text(), language),
      NormalizeQueryText(phone_type.original_text(), language),
      NormalizeQueryText(phone_type.normalized_text(), language),
  };
  for (const std::string& contact : contact_texts) {
    for (const std::string& spoken : spoken_texts) {
      if (MatchesText(spoken, contact, exact)) return true;
    }
  }
  return false;
}

bool EmailMatchesExactly(absl::string_view value, absl::string_view substring,
                         i18n::languages::Language language) {
  const std::string spoken = NormalizeQueryText(substring, language);
  return EqualsNonEmpty(NormalizeQueryText(value, language),
                        i18n::utf8::RemoveAllWhitespaceCopy(spoken.data(),
                                                            static_cast<int>(spoken.size())));
}

bool EmailWordsMatch(absl::string_view value, const orvun::ContactType& contact_type,
                     absl::string_view substring, i18n::languages::Language language) {
  const std::string normalized_value = NormalizeQueryText(value, language);
  const std::string spoken = NormalizeQueryText(substring, language);
  const ::utf8::UnicodeProperty& whitespace = ::utf8::GetWhitespaceProperty();
  const absl::string_view text(spoken);
  size_t start = 0;
  while (start < text.size()) {
    const absl::string_view run = i18n::utf8::FindNextPropertyRun(whitespace, text, start);
    // The word is whatever lies between `start` and the whitespace run, so the run has to point
    // into `text`, also when it is empty because no whitespace is left.
    const size_t word_end = static_cast<size_t>(run.data() - text.data());
    const absl::string_view word = text.substr(start, word_end - start);
    start = word_end + run.size();
    // Leading whitespace gives an empty word; it is skipped, and `start` has already moved past
    // the run.
    if (word.empty()) continue;
    PhoneType word_type;
    word_type.set_raw_text(std::string(word));
    // The word is wrapped in a PhoneType so that the type comparison can be reused, and matched
    // exactly so that a loose type match cannot stand in for a word missing from the address.
    if (!ContainsText(normalized_value, word) &&
        !MatchesContactType(contact_type, word_type, language, /*exact=*/true)) {
      return false;
    }
    // An empty run means that this was the last word.
    if (run.empty()) break;
  }
  return true;
}

// The single candidate, or null when the reference has none or several.
orvun::ContactInformation* SingleCandidate(orvun::ContactReference* contact_reference) {
  if (contact_reference->contact_information_size() != 1) return nullptr;
  return contact_reference->mutable_contact_information(0);
}

// An exact type match on some entries shuts out the loose one: if one entry is labelled "work" and
// another "work mobile", the spoken type "work" keeps only the first.
template <typename T>
bool SelectByType(const PhoneType& phone_type, i18n::languages::Language language,
                  Repeated<T>* list) {
  return KeepMatchingInTwoPasses(
      list,
      [&](const T& entry) {
        return MatchesContactType(entry.contact_type(), phone_type, language, /*exact=*/true);
      },
      [&](const T& entry) {
        return MatchesContactType(entry.contact_type(), phone_type, language, /*exact=*/false);
      });
}

// Keeps the candidates whose normalized display name satisfies `keep`.
template <typename Predicate>
bool KeepCandidates(const std::vector<std::string>& normalized_names, Predicate keep,
                    orvun::ContactReference* contact_reference) {
  std::vector<int> kept;
  for (int i = 0; i < static_cast<int>(normalized_names.size()); ++i) {
    if (keep(normalized_names[i])) kept.push_back(i);
  }
  if (kept.empty()) return false;
  KeepEntries(kept, contact_reference->mutable_contact_information());
  return true;
}

// Yields one name per candidate in candidate order, empty names included, because KeepCandidates
// uses a position in this vector as the index into the candidate list.
std::vector<std::string> NormalizedDisplayNames(const orvun::ContactReference& contact_reference,
                                                i18n::languages::Language language) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(contact_reference.contact_information_size()));
  for (const orvun::ContactInformation& candidate : contact_reference.contact_information()) {
    names.push_back(NormalizeQueryText(candidate.display_name(), language));
  }
  return names;
}

// A reference with no candidates, no name, no call-log query and no placeholder; a contact
// query alone counts as empty.
bool IsEntirelyEmpty(const orvun::ContactReference& contact_reference) {
  return contact_reference.contact_information_size() == 0 && !contact_reference.has_name() &&
         !contact_reference.has_call_log_query() && !contact_reference.has_placeholder_contact();
}

}  // namespace

std::string NormalizeQueryText(absl::string_view text, i18n::languages::Language language) {
  return utils::NormalizeQueryText(text, i18n::languages::Language_Name(language));
}

// Keeps the candidates whose whole display name equals the spoken name, or, when there are none,
// those that pass the word subsequence test. Several can remain after a true result, so callers
// must not take true to mean that one contact is left. With fewer than two candidates it returns
// false.
bool SelectContactByName(absl::string_view name, i18n::languages::Language language,
                         orvun::ContactReference* contact_reference) {
  if (contact_reference->contact_information_size() < 2) return false;
  const std::string spoken = NormalizeQueryText(name, language);
  // Each display name is normalized once for both passes.
  const std::vector<std::string> names = NormalizedDisplayNames(*contact_reference, language);
  return KeepCandidates(
             names, [&](const std::string& display) { return EqualsNonEmpty(display, spoken); },
             contact_reference) ||
         KeepCandidates(
             names,
             [&](const std::string& display) { return utils::IsWordSubsequence(display, spoken); },
             contact_reference);
}

// Adds a third, plain substring pass to SelectContactByName. Chinese, Japanese and Thai are
// normally written without spaces between words, so a part of a name need not be a word of its own
// there.
bool SelectContactByNameCjk(absl::string_view name, i18n::languages::Language language,
                            orvun::ContactReference* contact_reference) {
  if (contact_reference->contact_information_size() < 2) return false;
  // When this fails the candidates are untouched, so the names normalized below still cover the
  // full list.
  if (SelectContactByName(name, language, contact_reference)) return true;
  const std::string spoken_text = NormalizeQueryText(name, language);
  const absl::string_view spoken = absl::StripAsciiWhitespace(spoken_text);
  std::vector<std::string> names = NormalizedDisplayNames(*contact_reference, language);
  return KeepCandidates(
      names,
      [&](const std::string& display) {
        return ContainsText(absl::StripAsciiWhitespace(display), spoken);
      },
      contact_reference);
}

// Goes by the language recorded in the previous action's metadata; without a previous action the
// answer is false. The prefix test lets tags with a region through, such as "zh-TW" or "ja-JP".
bool IsCjkOrThaiRequest(const orvun::ActionV2* previous_action) {
  if (previous_action == nullptr) return false;
  const std::string& language = previous_action->metadata().parsed_language();
  for (const char* prefix : {"zh", "ja", "ko", "th"}) {
    if (absl::StartsWith(language, prefix)) return true;
  }
  return false;
}

// Only the two tags tested here map to English; every other tag, "en-GB" included, maps to
// UNKNOWN_LANGUAGE.
i18n::languages::Language LanguageForMatching(absl::string_view language_tag) {
  return language_tag == "en" || language_tag == "en-US" ? i18n::languages::ENGLISH
                                                         : i18n::languages::UNKNOWN_LANGUAGE;
}

bool SelectContactByOrdinal(int32_t ordinal, orvun::ContactReference* contact_reference) {
  return KeepOrdinal(ordinal, contact_reference->mutable_contact_information());
}

bool SelectEndpointByOrdinal(int endpoint_kind, int32_t ordinal,
                             orvun::ContactReference* contact_reference) {
  orvun::ContactInformation* candidate = SingleCandidate(contact_reference);
  if (candidate == nullptr) return false;
  switch (endpoint_kind) {
    case kEmailEndpoints:
      return KeepOrdinal(ordinal, candidate->mutable_email_address());
    case kPhoneEndpoints:
      return KeepOrdinal(ordinal, candidate->mutable_phone_number());
    case kAccountOrAppEndpoints:
      // Accounts take the ordinal only when there are at least two to choose from. With one
      // account and three app endpoints, ordinal 2 picks the second app endpoint.
      if (candidate->zarnex_account_size() >= 2) {
        return KeepOrdinal(ordinal, candidate->mutable_zarnex_account());
      }
      return KeepOrdinal(ordinal, candidate->mutable_app_specific_endpoint_id());
    case kPostalEndpoints:
      return KeepOrdinal(ordinal, candidate->mutable_postal_address());
    default:
      return false;
  }
}

// Picks one endpoint of the given app and leaves those of other apps in place. The ordinal counts
// within the first consecutive run of that package, and unlike in KeepOrdinal a run of a single
// entry is accepted.
bool SelectAppEndpointByOrdinal(int32_t ordinal, const absl::optional<std::string>& package,
                                orvun::ContactReference* contact_reference) {
  if (!package.has_value()) return false;
  orvun::ContactInformation* candidate = SingleCandidate(contact_reference);
  if (candidate == nullptr) return false;
  const auto& endpoints = candidate->app_specific_endpoint_id();
  int first = 0;
  while (first < endpoints.size() && endpoints.Get(first).app_pkg_name() != *package) ++first;
  int run = 0;
  while (first + run < endpoints.size() && endpoints.Get(first + run).app_pkg_name() == *package) {
    ++run;
  }
  // If the package does not occur, the run is 0 long, no ordinal fits, and the function returns
  // false with the list unchanged.
  const int index = OrdinalIndex(ordinal, run);
  if (index < 0) return false;
  // The chosen endpoint moves to the front, followed by the other packages' endpoints in their old
  // order. For packages A, B, B, A with package B and ordinal 2, `first` is 1, the index is 1, and
  // the kept positions are 2, 0, 3. The indices are not ascending here, which KeepEntries copes
  // with as long as they are distinct.
  std::vector<int> kept = {first + index};
  for (int i = 0; i < endpoints.size(); ++i) {
    if (endpoints.Get(i).app_pkg_name() != *package) kept.push_back(i);
  }
  KeepEntries(kept, candidate->mutable_app_specific_endpoint_id());
  return true;
}

// Account and app endpoints have no case here, so that kind returns false.
bool SelectEndpointsByType(int endpoint_kind, const PhoneType& phone_type,
                           i18n::languages::Language language,
                           orvun::ContactReference* contact_reference) {
  orvun::ContactInformation* candidate = SingleCandidate(contact_reference);
  if (candidate == nullptr) return false;
  switch (endpoint_kind) {
    case kEmailEndpoints:
      return SelectByType(phone_type, language, candidate->mutable_email_address());
    case kPhoneEndpoints:
      return SelectByType(phone_type, language, candidate->mutable_phone_number());
    case kPostalEndpoints:
      return SelectByType(phone_type, language, candidate->mutable_postal_address());
    default:
      return false;
  }
}

bool SelectDynamicDefaultEndpointsByType(int endpoint_kind, const PhoneType& phone_type,
                                         i18n::languages::Language language,
                                         const orvun::DynamicDefaultsContactData& data,
                                         orvun::ContactReference* contact_reference) {
  const int32_t index = data.dynamic_defaults_contact_index();
  // A valid index replaces all candidates by the one chosen contact, which gives
  // SelectEndpointsByType the single candidate it requires. The replacement stays even if the type
  // then matches nothing, so a false result does not mean an unchanged reference. With an index
  // out of range the reference is used as it stands.
  if (index >= 0 && index < data.pre_filtered_contacts_size()) {
    orvun::ContactInformation chosen = data.pre_filtered_contacts(index);
    contact_reference->clear_contact_information();
    *contact_reference->add_contact_information() = std::move(chosen);
  }
  return SelectEndpointsByType(endpoint_kind, phone_type, language, contact_reference);
}

bool SelectPhoneNumberBySubstring(absl::string_view substring,
                                  orvun::ContactReference* contact_reference) {
  orvun::ContactInformation* candidate = SingleCandidate(contact_reference);
  if (candidate == nullptr || substring.empty()) return false;
  VLOG(2) << "Phone number substring for match is :" << substring;
  using PhoneNumber = orvun::ContactInformation::PhoneNumber;
  // A number equal to the spoken text wins over numbers that merely contain it: for "1234", the
  // values "1234" and "551234" are cut to the first.
  return KeepMatchingInTwoPasses(
      candidate->mutable_phone_number(),
      [&](const PhoneNumber& number) { return EqualsNonEmpty(number.value(), substring); },
      [&](const PhoneNumber& number) { return NormalizedContains(number.value(), substring); });
}

bool SelectEmailBySubstring(absl::string_view substring, i18n::languages::Language language,
                            orvun::ContactReference* contact_reference) {
  orvun::ContactInformation* candidate = SingleCandidate(contact_reference);
  if (candidate == nullptr || substring.empty()) return false;
  VLOG(2) << "Email address substring for match is :" << substring;
  using EmailAddress = orvun::ContactInformation::EmailAddress;
  return KeepMatchingInTwoPasses(
      candidate->mutable_email_address(),
      [&](const EmailAddress& email) {
        return EmailMatchesExactly(email.value(), substring, language);
      },
      [&](const EmailAddress& email) {
        return EmailWordsMatch(email.value(), email.contact_type(), substring, language);
      });
}

void MarkRelationshipForConfirmation(const utils::NameSet& /*recipients*/,
                                     orvun::ContactReference* contact_reference,
                                     orvun::InteractionInfo* interaction_info) {
  // Acts on this one state only, so a second call, which finds NEEDS_CONFIRMATION, changes nothing
  // and leaves the prompted field alone.
  if (contact_reference->relationship_state() != orvun::ContactReference::IS_RELATIONSHIP) return;
  contact_reference->set_relationship_state(orvun::ContactReference::NEEDS_CONFIRMATION);
  interaction_info->set_prompted_field(orvun::ActionField::RELATIONSHIP_CONFIRMATION);
}

// Stores the spoken type as an enum value if its uppercase form is the name of one, otherwise as a
// custom type in its original spelling. This creates the contact query if needed, but a reference
// holding only a query still counts as empty in BuildContactArgument.
void SetContactQueryType(absl::string_view phone_type, orvun::ContactReference* contact_reference) {
  orvun::ContactType* type = contact_reference->mutable_contact_query()->mutable_contact_type();
  orvun::ContactType::Type value;
  if (orvun::ContactType::Type_Parse(absl::AsciiStrToUpper(phone_type), &value)) {
    type->set_type(value);
  } else {
    type->set_custom_type(std::string(phone_type));
  }
}

std::string RegionCodeText(const orvun::ActionConverterParams& params) {
  const i18n_identifiers::LanguageCode* code = params.language_code;
  if (code == nullptr) {
    LOG(ERROR) << "unexpected null";
    code = &i18n_identifiers::GetUndeterminedLanguageCode();
  }
  const i18n_identifiers::RegionCode region = code->region();
  // The length is bounded by the array's size, so a code that fills the array without a
  // terminating NUL is not read past its end.
  return std::string(region.bytes, strnlen(region.bytes, sizeof(region.bytes)));
}

void BuildContactArgument(int32_t label_id, int32_t argument_id, int rendering_mode,
                          bool recipient_is_contact, absl::string_view recipient_text,
                          const volumbrex::AndroidNativeActionStatus& status,
                          const orvun::ContactReference& contact_reference,
                          const orvun::ActionConverterParams& params, orvun::Argument* argument) {
  argument->set_id(argument_id);
  // A plain string argument needs both conditions: the client supports it and the recipient is not
  // a contact. In every other case a contact argument is written.
  if (status.use_string_argument_for_recipient_status() !=
          volumbrex::AndroidNativeActionStatus::SUPPORTED ||
      recipient_is_contact) {
    orvun::ContactArgument* contact = argument->MutableExtension(orvun::ContactArgument::contact_argument);
    // MutableExtension has already attached the contact argument, so an empty reference still
    // leaves the extension present but without a value. Readers must therefore test has_value(),
    // as IsRecipientArgumentEmpty does, and not just the extension's presence.
    if (!IsEntirelyEmpty(contact_reference)) {
      *contact->mutable_value() = contact_reference;
      if (rendering_mode == 1) contact->mutable_render_info()->set_size(orvun::LARGE);
    }
  } else {
    orvun::StringArgument* text = argument->MutableExtension(orvun::StringArgument::string_argument);
    std::string value(recipient_text);
    if (utils::IsPhoneNumberContactReference(contact_reference)) {
      std::string formatted;
      // When formatting fails, the recipient text is kept as spoken.
      if (FormatPhoneNumberForRegion(recipient_text, RegionCodeText(params), &formatted)) {
        value = std::move(formatted);
      }
      if (params.action_input().device_type() == assistant::api::core_types::SurfaceType::WEKU_AKVO) {
        utils::EscapePhoneNumberForUri(&value);
      }
    }
    text->set_value(std::move(value));
  }
  argument->set_purpose(kContactArgumentPurpose);
  // A label id of 0 means that the caller has no label of its own, and the call-contact label is
  // used.
  utils::SetMessageId(label_id != 0 ? label_id : orvun::LocalizableMessage::CALL_CONTACT_LABEL,
                      argument->mutable_label_l10n());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool relationship = contact_reference.is_relationship();
#pragma GCC diagnostic pop
  argument->set_ve_ui_type(relationship ? kRelationshipVeUiType : kContactVeUiType);
}

// Looks first for a string value in this turn's recipient argument, then for a contact value in
// the previous turn's. In both actions the first argument with the recipient id decides, and later
// ones with the same id are not looked at. Without a previous action, or without such an argument
// in it, the recipient counts as empty.
bool IsRecipientArgumentEmpty(const orvun::ModularAction& modular_action,
                              const orvun::ActionV2* previous_action) {
  for (const orvun::Argument& argument : modular_action.argument()) {
    if (argument.id() != kRecipientArgumentId) continue;
    if (argument.HasExtension(orvun::StringArgument::string_argument) &&
        argument.GetExtension(orvun::StringArgument::string_argument).has_value()) {
      return false;
    }
    break;
  }
  if (previous_action == nullptr) return true;
  const orvun::ModularAction& previous =
      previous_action->GetExtension(orvun::ModularAction::modular_action);
  for (const orvun::Argument& argument : previous.argument()) {
    if (argument.id() != kRecipientArgumentId) continue;
    // GetExtension returns the default instance when the extension is absent, so an argument
    // without a contact also reads as having no value.
    return !argument.GetExtension(orvun::ContactArgument::contact_argument).has_value();
  }
  return true;
}

}  // namespace communication
}  // namespace actions
}  // namespace quality

#include "actions/builder/quality/actions/builder/utils/grammar_util_portable.h"

#include "base/logging.h"

namespace quality {
namespace actions {
namespace utils {

namespace {

using nlp_semantic_parsing::local::ContactLocation;
using nlp_semantic_parsing::local::Location;
using nlp_semantic_parsing::local::LocationAlias;
using nlp_semantic_parsing::local::LocationElement;
using nlp_semantic_parsing::local::TravelAction;

// The element types a contact destination may consist of. A determiner is not among them:
// "the John" names no contact here, although an alias may follow one (GetLocationAlias).
bool IsContactLocationElementType(nlp_semantic_parsing::local::LocationElementType type) {
  return type == nlp_semantic_parsing::local::PUNCTUATION ||
         type == nlp_semantic_parsing::local::CONTACT ||
         type == nlp_semantic_parsing::local::CONTACT_AND_ALIAS;
}

}  // namespace

bool ExtractContactLocation(const Location& location, ContactLocation* out) {
  out->Clear();
  if (location.has_basic_location()) {
    // All types are checked first, so that a refused location leaves `out` empty.
    for (const LocationElement& element : location.basic_location().element()) {
      if (!IsContactLocationElementType(element.type())) return false;
    }
    bool merged = false;
    for (const LocationElement& element : location.basic_location().element()) {
      if (!element.has_contact_location()) continue;
      const ContactLocation& contact = element.contact_location();
      if (out->has_contact() && contact.has_contact()) {
        LOG_EVERY_N_SEC(ERROR, 60)
            << "(grammar_util) BasicLocation contains more than one contact";
      }
      if (out->has_contact_type() && contact.has_contact_type()) {
        LOG_EVERY_N_SEC(ERROR, 60)
            << "(grammar_util) BasicLocation contains more than one contact type";
      }
      out->MergeFrom(contact);
      merged = true;
    }
    return merged;
  }
  // The deprecated field is still what parses without a basic location carry.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (location.has_contact_location()) {
    *out = location.contact_location();
    return true;
  }
#pragma GCC diagnostic pop
  return false;
}

bool HasContactLocation(const Location& location) {
  ContactLocation scratch;
  return ExtractContactLocation(location, &scratch);
}

bool GetLocationAlias(const Location& location, LocationAlias* alias) {
  if (!location.has_basic_location()) return false;
  for (const LocationElement& element : location.basic_location().element()) {
    if (element.has_alias_location()) {
      *alias = element.alias_location();
      return true;
    }
    if (element.type() != nlp_semantic_parsing::local::DETERMINER &&
        element.type() != nlp_semantic_parsing::local::PERSONAL_MODIFIER) {
      return false;
    }
  }
  return false;
}

bool IsDestinationHomeOrWork(const TravelAction& travel) {
  if (!travel.has_destination()) return false;
  LocationAlias alias = nlp_semantic_parsing::local::UNDEFINED;
  return GetLocationAlias(travel.destination(), &alias) &&
         (alias == nlp_semantic_parsing::local::HOME ||
          alias == nlp_semantic_parsing::local::WORK);
}

bool IsNavigateToContactTravelAction(const TravelAction& travel) {
  if (!travel.has_destination() || travel.via_size() > 0) return false;
  if (travel.has_origin()) {
    LocationAlias alias = nlp_semantic_parsing::local::UNDEFINED;
    if (!GetLocationAlias(travel.origin(), &alias) ||
        alias != nlp_semantic_parsing::local::HERE) {
      return false;
    }
  }
  if (!travel.request_type().directions() && !travel.request_type().navigation()) return false;
  if (travel.has_transportation_mode() && !travel.transportation_mode().drive()) return false;
  if (travel.has_transit_mode() || travel.has_date() || travel.has_units() ||
      travel.has_units_string() || travel.time_constraint_size() > 0) {
    return false;
  }
  const Location& destination = travel.destination();
  if (destination.has_compound_location() || destination.has_vicinity_location()) return false;
  return HasContactLocation(destination);
}

const nlp_semantic_parsing::InterpretationList::Interpretation*
FindContactDestinationInterpretation(const nlp_semantic_parsing::InterpretationList& list) {
  for (const auto& interpretation : list.interpretation()) {
    if (!interpretation.HasExtension(TravelAction::travel_action)) continue;
    const TravelAction& travel = interpretation.GetExtension(TravelAction::travel_action);
    if (travel.has_destination() && HasContactLocation(travel.destination())) {
      return &interpretation;
    }
  }
  return nullptr;
}

const nlp_semantic_parsing::InterpretationList::Interpretation*
GetNavigateToContactInterpretation(const TravelAction* travel,
                                   const nlp_semantic_parsing::InterpretationList* list) {
  if (travel != nullptr && IsDestinationHomeOrWork(*travel)) return nullptr;
  if (list == nullptr) return nullptr;
  const auto* interpretation = FindContactDestinationInterpretation(*list);
  if (interpretation == nullptr) return nullptr;
  return IsNavigateToContactTravelAction(
             interpretation->GetExtension(TravelAction::travel_action))
             ? interpretation
             : nullptr;
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

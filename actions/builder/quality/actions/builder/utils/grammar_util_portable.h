// Grammar utilities for navigation to a contact: reading the contact and the alias out of a
// parsed location, and recognising a travel request whose destination is a contact.
//
// The functions hold no state and may be called from any thread. A parse that lacks the
// parts a function looks for gives false or null.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_GRAMMAR_UTIL_PORTABLE_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_GRAMMAR_UTIL_PORTABLE_H_

#include "nlp/semantic_parsing/interpretation.pb.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"
#include "nlp/semantic_parsing/proto/model_location.pb.h"

namespace quality {
namespace actions {
namespace utils {

// Clears `out` and merges into it the contact locations of a basic location made only of
// punctuation, contact and contact-and-alias elements (true when one was merged), or copies
// the deprecated contact location of a location without a basic one.
bool ExtractContactLocation(const nlp_semantic_parsing::local::Location& location,
                            nlp_semantic_parsing::local::ContactLocation* out);
bool HasContactLocation(const nlp_semantic_parsing::local::Location& location);

// The alias of the first element that has one, when only determiners and personal
// modifiers come before it.
bool GetLocationAlias(const nlp_semantic_parsing::local::Location& location,
                      nlp_semantic_parsing::local::LocationAlias* alias);

bool IsDestinationHomeOrWork(const nlp_semantic_parsing::local::TravelAction& travel);
bool IsNavigateToContactTravelAction(const nlp_semantic_parsing::local::TravelAction& travel);

// The first interpretation whose travel action's destination holds a contact location.
const nlp_semantic_parsing::InterpretationList::Interpretation*
FindContactDestinationInterpretation(const nlp_semantic_parsing::InterpretationList& list);

// The interpretation that navigates to a contact, or null: null when `travel` goes home or
// to work, when no list is given, or when the list's first contact destination is not a
// plain navigation to the contact (`IsNavigateToContactTravelAction`).
const nlp_semantic_parsing::InterpretationList::Interpretation*
GetNavigateToContactInterpretation(const nlp_semantic_parsing::local::TravelAction* travel,
                                   const nlp_semantic_parsing::InterpretationList* list);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_GRAMMAR_UTIL_PORTABLE_H_

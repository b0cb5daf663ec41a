// Test support of the action verticals: the contact dialogs of the builder's scenario files
// (quality.actions.builder_testing.ScenarioFile) as the contact dialog driver's turns, so
// the C++ driver and the Java client's tests read the same scenarios.
//
// Without a parser the user's words are the hypothesis's arguments, by name:
//   "Recipient"     the first turn's recipient
//   "Relationship"  a first-turn recipient read as a relationship alias
//   "Number"        a first-turn recipient read as a phone number
//   "Name"          a name answered on a follow-on turn
//   "Ordinal"       an ordinal answer, in decimal ("2" for "the second one")
//   "Type"          an endpoint type ("work")
//   "Digits"        spoken digits of a number
//   "Confirm"       "yes" to a confirmation
// The client's look-up fields of a turn map one to one onto ContactTurn.
//
// Test code only, on the test's thread.
#ifndef ACTIONS_VERTICALS_TESTING_CONTACT_SCENARIOS_H_
#define ACTIONS_VERTICALS_TESTING_CONTACT_SCENARIOS_H_

#include <string>
#include <vector>

#include "actions/builder/util/task/statusor.h"
#include "actions/verticals/testing/contact_turn_driver.h"
#include "offact_scenario.pb.h"

namespace actions_verticals_testing {

// The path of the contact dialogs' scenario file.
std::string ContactScenariosPath();

// One scenario turn as a ContactTurn; an argument of another name, an ordinal that is not a
// whole number or a "Confirm" other than "yes" is an error.
util::StatusOr<ContactTurn> ContactTurnFromScenario(
    const quality::actions::builder_testing::ScenarioTurn& turn);

// The turns of the scenario `name` in the file at `path`; an unreadable or malformed file, a
// missing or repeated name, or a bad turn is an error.
util::StatusOr<std::vector<ContactTurn>> LoadContactScenario(const std::string& path,
                                                             const std::string& name);

}  // namespace actions_verticals_testing

#endif  // ACTIONS_VERTICALS_TESTING_CONTACT_SCENARIOS_H_

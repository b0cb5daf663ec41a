#include "actions/verticals/testing/contact_scenarios.h"

#include <fstream>
#include <sstream>

#include "absl/strings/numbers.h"
#include "actions/builder/testing/text_proto.h"

namespace actions_verticals_testing {

using ::quality::actions::builder_testing::Scenario;
using ::quality::actions::builder_testing::ScenarioFile;
using ::quality::actions::builder_testing::ScenarioTurn;

std::string ContactScenariosPath() {
  return ACTIONS_VERTICALS_TESTING_DATA "/contact_scenarios.textproto";
}

util::StatusOr<ContactTurn> ContactTurnFromScenario(const ScenarioTurn& turn) {
  ContactTurn contact;
  contact.client_entries.assign(turn.client_entry_id().begin(), turn.client_entry_id().end());
  contact.dynamic_default_entries.assign(turn.dynamic_default_entry_id().begin(),
                                         turn.dynamic_default_entry_id().end());
  contact.dynamic_default_index = turn.dynamic_default_index();
  contact.dynamic_default_lookup_name = turn.dynamic_default_lookup_name();
  for (const speech::sorbelt::ActionArgument& argument : turn.hypothesis().action_argument()) {
    const std::string& name = argument.name();
    const std::string& value = argument.value();
    if (name == "Recipient" || name == "Relationship" || name == "Number") {
      contact.recipient = value;
      contact.recipient_is_relationship = name == "Relationship";
      contact.recipient_is_phone_number = name == "Number";
    } else if (name == "Name") {
      contact.name = value;
    } else if (name == "Ordinal") {
      if (!absl::SimpleAtoi(value, &contact.ordinal)) {
        return util::InternalError("The ordinal is not a whole number: " + value);
      }
    } else if (name == "Type") {
      contact.endpoint_type = value;
    } else if (name == "Digits") {
      contact.phone_substring = value;
    } else if (name == "Confirm") {
      if (value != "yes") return util::InternalError("A confirmation is \"yes\", not: " + value);
      contact.confirm = true;
    } else {
      return util::InternalError("No contact turn argument " + name);
    }
  }
  return contact;
}

util::StatusOr<std::vector<ContactTurn>> LoadContactScenario(const std::string& path,
                                                             const std::string& name) {
  std::ifstream file(path);
  if (!file) return util::NotFoundError("Cannot read the scenarios " + path);
  std::stringstream text;
  text << file.rdbuf();
  ScenarioFile scenarios;
  std::string errors;
  if (!actions_testing::ParseTextFormat(text.str(), &scenarios, &errors)) {
    return util::InternalError("Malformed scenarios " + path + ": " + errors);
  }
  const Scenario* found = nullptr;
  for (const Scenario& scenario : scenarios.scenario()) {
    if (scenario.name() != name) continue;
    if (found != nullptr) return util::InternalError("Repeated scenario " + name);
    found = &scenario;
  }
  if (found == nullptr) return util::NotFoundError("No scenario " + name + " in " + path);
  std::vector<ContactTurn> turns;
  for (const ScenarioTurn& turn : found->turn()) {
    util::StatusOr<ContactTurn> contact = ContactTurnFromScenario(turn);
    if (!contact.ok()) return contact.status();
    turns.push_back(contact.value());
  }
  return turns;
}

}  // namespace actions_verticals_testing

// Actions and factories of the builder tests, registered at load by test_actions.cc in
// the registries of quality::actions::Action and ActionFactory:
//
//   actions   TestDeviceAction  "bootstrap_nearby_device", "second_direct_id"
//             (alias) "missing_class_id" -> NoSuchTestAction, which is never registered
//             TestNullAction    "null_action_id" (its creator gives null)
//             TestAppLaunchAction "app_launch_id" (ends in the app-launch builder)
//             TestPuntAction    "punt_id" (builds nothing, gives a punt info)
//   factories TestCallFactory   "interp_id_call_action", "interp_id_call_again",
//                               "action_type_PHONE_CALL_CONTACT"
//             TestReminderFactory "action_type_ADD_REMINDER" (only from a previous ActionV2)
//             TestNullFactory   "interp_id_null_factory" (its creator gives null)
//             (alias) "interp_id_missing_factory" -> NoSuchTestFactory
#ifndef ACTIONS_BUILDER_TESTING_TEST_ACTIONS_H_
#define ACTIONS_BUILDER_TESTING_TEST_ACTIONS_H_

#include <string>

#include "actions/builder/quality/actions/builder/action.h"

namespace quality {
namespace actions {
namespace testing {

// An action of a fixed type that remembers what created it.
class TestAction : public Action {
 public:
  TestAction(const std::string& created_by, int32_t action_type,
             const orvun::ActionConverterParams* params, const Interpretation* interpretation,
             const orvun::ActionV2* previous_action)
      : Action(params, interpretation, previous_action), created_by_(created_by) {
    set_action_type(action_type);
  }
  const std::string& created_by() const { return created_by_; }

 private:
  const std::string created_by_;
};

// How many factories of each kind were made since the start.
int CallFactoriesMade();

}  // namespace testing
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_TESTING_TEST_ACTIONS_H_

// Test-only actions of offact_jni_testing, registered at load under the two
// interpretation ids no production class registers, and the fixed clock of that library.
//
//   "local_action" (hypothesis "LocalSearch") -> TestLocalAction. The location text of the
//       LocalAction names the scenario:
//         "prompt"    a modular action whose confirm prompt is localized (the default)
//         "punt"      nothing built but a punt info (offline requests never enable punt
//                     cards, so the action stays empty)
//         "app"       an app launch with one provider argument (OPEN_APP)
//         "email"     EMAIL; "redial" REDIAL; "media control" MEDIA_CONTROL
//         "reminder"  ADD_REMINDER with six arguments, the sixth a location with a query;
//                     "reminder without place" the same with an empty query
//         "help"      a prompt with a message that has no text outside en-US
//         "ask"       a prompt that expects a spoken answer (UNKNOWN_ACTION), whose
//                     follow-on turns are rebuilt by TestRepromptFactory
//         "open app"  a play-media action (PLAY_MEDIA) that names the app "Test Maps";
//                     TestOpenAppExtension, registered under "all__PLAY_MEDIA", finishes
//                     it through the mutator's open-app slot, so the library's open-app
//                     conversion makes it a modular open-app action
//   "communication_dialog" (hypothesis "CommunicationDialogFollowOn") ->
//       TestCommunicationDialogAction, which fails to finalize.
//   "action_type_UNKNOWN_ACTION" -> TestRepromptFactory: the follow-on of "ask". It takes
//       every follow-on through the dialog state, raising the reprompt count, except one
//       whose first parse is of the "communication" domain, which it declines. It keeps
//       the previous turn's circulated data.
#ifndef ACTIONS_BUILDER_TESTING_OFFACT_JNI_TEST_ACTIONS_H_
#define ACTIONS_BUILDER_TESTING_OFFACT_JNI_TEST_ACTIONS_H_

#include <cstdint>

namespace quality {
namespace actions {
namespace testing {

// The time every build of offact_jni_testing reads: 2018-07-04 09:05:00 UTC.
constexpr int64_t kOffactTestingNowMs = 1530695100000;

}  // namespace testing
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_TESTING_OFFACT_JNI_TEST_ACTIONS_H_

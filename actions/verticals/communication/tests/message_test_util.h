// Test helpers of the message actions' tests: a send-message interpretation from its text
// form, and the string-factory conditions of a built ActionV2.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_TESTS_MESSAGE_TEST_UTIL_H_
#define ACTIONS_VERTICALS_COMMUNICATION_TESTS_MESSAGE_TEST_UTIL_H_

#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/communication/send_message_action.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"

namespace quality {
namespace actions {

inline Interpretation MessageInterpretation(const std::string& model) {
  Interpretation interpretation;
  *interpretation.MutableExtension(SendMessageAction::MessageModel::send_message_action) =
      ::actions_testing::ParseTextProto<SendMessageAction::MessageModel>(model);
  return interpretation;
}

inline std::vector<std::string> Conditions(const orvun::ActionV2& action) {
  const auto& conditions =
      action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input).condition();
  return std::vector<std::string>(conditions.begin(), conditions.end());
}

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_TESTS_MESSAGE_TEST_UTIL_H_

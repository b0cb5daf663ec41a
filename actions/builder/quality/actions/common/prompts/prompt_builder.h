// quality::actions::PromptBuilder: fills the string-factory input of an action (resource
// set key, conditions, parameters, operations) in a fluent style.
//
// A value holding two non-owning pointers: the StringFactoryInput and its action_input
// extension, created on construction when absent. The wrapped messages must outlive the
// builder; one thread at a time, like the messages themselves.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_PROMPTS_PROMPT_BUILDER_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_PROMPTS_PROMPT_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace quality {
namespace actions {

class PromptBuilder {
 public:
  explicit PromptBuilder(orvun::StringFactoryInput* input);
  // Wraps the action's string_factory_action_input extension, created when absent.
  explicit PromptBuilder(orvun::ActionV2* action);

  PromptBuilder& SetKey(orvun::ResourceSetKey::Key key);
  PromptBuilder& SetNumberOfAttempts(int32_t attempts);
  PromptBuilder& SetMinimumNumberOfItems(int32_t items);
  void SetAlternativeNumber(int32_t alternative);
  PromptBuilder& AddPrefixTtsKey(const std::string& key);
  PromptBuilder& AddCondition(const std::string& condition);
  PromptBuilder& SetParameter(const std::string& name, const std::string& value);
  // Adds nothing when `values` is empty.
  PromptBuilder& AddParameterListValues(const std::string& name,
                                        const std::vector<std::string>& values);
  PromptBuilder& SetParameterArgumentId(const std::string& name, int32_t argument_id);
  PromptBuilder& AddOperation(orvun::StringFactoryInputAction::Operation operation);
  void SetServerPromptPosition(int32_t position);
  void SetShouldAlwaysPrompt(bool always);
  quality::dialog_manager::DialogTurnIntent* mutable_dialog_turn_intent();
  orvun::ResourceSet* mutable_dynamic_resource_set(const std::string& name);

  const orvun::StringFactoryInput& input() const { return *input_; }
  orvun::StringFactoryInput* mutable_input() { return input_; }
  const orvun::StringFactoryInputAction& action_input() const { return *action_input_; }

 private:
  orvun::StringFactoryInput* input_;
  orvun::StringFactoryInputAction* action_input_;
};

// True when the state's resource_set_key.key is not UNSPECIFIED (an absent key is 0).
bool HasResourceSetKey(const PromptBuilder& action_state);
// That key, 0 when absent.
int32_t GetResourceSetKey(const PromptBuilder& action_state);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_PROMPTS_PROMPT_BUILDER_H_

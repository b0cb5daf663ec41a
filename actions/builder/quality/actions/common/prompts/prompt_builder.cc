/*
 * Writes prompt settings straight into protobuf messages owned by the caller. Both constructors
 * end with one pointer to the input and one to its extension, and each setter writes through one
 * of them, so there is no final build step. Copies of a builder write to the same messages.
 */
#include "actions/builder/quality/actions/common/prompts/prompt_builder.h"

namespace quality {
namespace actions {

// `input` must not be null, as it is dereferenced here.
PromptBuilder::PromptBuilder(orvun::StringFactoryInput* input)
    : input_(input),
      action_input_(input->MutableExtension(orvun::StringFactoryInputAction::action_input)) {}

PromptBuilder::PromptBuilder(orvun::ActionV2* action)
    : PromptBuilder(
          action->MutableExtension(orvun::StringFactoryExtension::string_factory_action_input)) {}

PromptBuilder& PromptBuilder::SetKey(orvun::ResourceSetKey::Key key) {
  input_->mutable_resource_set_key()->set_key(key);
  return *this;
}

// Shares the resource_set_key message with SetKey and SetMinimumNumberOfItems; whichever runs
// first creates it, so their order is free.
PromptBuilder& PromptBuilder::SetNumberOfAttempts(int32_t attempts) {
  input_->mutable_resource_set_key()->set_number_of_attempts(attempts);
  return *this;
}

PromptBuilder& PromptBuilder::SetMinimumNumberOfItems(int32_t items) {
  input_->mutable_resource_set_key()->set_minimum_number_of_items(items);
  return *this;
}

// Returns nothing, so it cannot be followed by another call in a chain.
void PromptBuilder::SetAlternativeNumber(int32_t alternative) {
  input_->set_alternative_number(alternative);
}

PromptBuilder& PromptBuilder::AddPrefixTtsKey(const std::string& key) {
  input_->add_prefix_tts_key(key);
  return *this;
}

// Appends, keeping call order and duplicates.
PromptBuilder& PromptBuilder::AddCondition(const std::string& condition) {
  input_->add_condition(condition);
  return *this;
}

// A second call with the same name replaces the string.
PromptBuilder& PromptBuilder::SetParameter(const std::string& name, const std::string& value) {
  (*input_->mutable_parameters())[name].set_string_value(value);
  return *this;
}

PromptBuilder& PromptBuilder::AddParameterListValues(const std::string& name,
                                                     const std::vector<std::string>& values) {
  // Must come before the map lookup, because operator[] would create an empty entry under `name`.
  if (values.empty()) return *this;
  auto& parameter = (*input_->mutable_parameters())[name];
  // Adds to values already there: {"a", "b"} and then {"c"} leave three.
  for (const std::string& value : values) parameter.add_list_string_value(value);
  return *this;
}

PromptBuilder& PromptBuilder::SetParameterArgumentId(const std::string& name,
                                                     int32_t argument_id) {
  (*input_->mutable_parameters())[name].set_argument_id_value(argument_id);
  return *this;
}

PromptBuilder& PromptBuilder::AddOperation(orvun::StringFactoryInputAction::Operation operation) {
  action_input_->add_operation(operation);
  return *this;
}

void PromptBuilder::SetServerPromptPosition(int32_t position) {
  // An unknown position is dropped and an earlier one stays in place.
  if (orvun::StringFactoryInputAction::ServerPromptPosition_IsValid(position)) {
    action_input_->set_server_prompt_position(
        static_cast<orvun::StringFactoryInputAction::ServerPromptPosition>(position));
  }
}

void PromptBuilder::SetShouldAlwaysPrompt(bool always) {
  action_input_->set_should_always_prompt(always);
}

quality::dialog_manager::DialogTurnIntent* PromptBuilder::mutable_dialog_turn_intent() {
  return action_input_->mutable_dialog_turn_intent();
}

// The call alone creates the entry. The message owns it, so the caller must not delete the
// pointer.
orvun::ResourceSet* PromptBuilder::mutable_dynamic_resource_set(const std::string& name) {
  return &(*action_input_->mutable_dynamic_resource_set())[name];
}

// Setting only the number of attempts creates the key message but still gives false, since its key
// stays 0.
bool HasResourceSetKey(const PromptBuilder& action_state) {
  return GetResourceSetKey(action_state) != orvun::ResourceSetKey::UNSPECIFIED;
}

int32_t GetResourceSetKey(const PromptBuilder& action_state) {
  return action_state.input().resource_set_key().key();
}

}  // namespace actions
}  // namespace quality

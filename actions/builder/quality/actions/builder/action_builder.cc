#include "actions/builder/quality/actions/builder/action_builder.h"

#include <utility>

#include "base/logging.h"
#include "google/protobuf/descriptor.h"

namespace quality {
namespace actions {
namespace {

// The extensions that mark an ActionV2 as one the registries can re-create.
constexpr int kModularActionField = 56515007;
constexpr int kModularAnswerField = 85497192;
constexpr int kThirdPartyVoiceInteractionApi = 111;

bool HasExtensionNumbered(const orvun::ActionV2& action, int number) {
  const google::protobuf::FieldDescriptor* field =
      action.GetReflection()->FindKnownExtensionByNumber(number);
  return field != nullptr && action.GetReflection()->HasField(action, field);
}

}  // namespace

ActionBuilder::~ActionBuilder() = default;

std::unique_ptr<ActionFactory> ActionBuilder::GetActionFactory(
    const std::string& interpretation_id, const std::string& action_type_name) {
  if (interpretation_id.empty() && action_type_name.empty()) return nullptr;
  const bool by_type = !action_type_name.empty();
  const std::string key =
      by_type ? "action_type_" + action_type_name : "interp_id_" + interpretation_id;
  const char* prefix = by_type ? "ActionType: " : "Interpretation: ";
  const ActionFactoryRegisterer& factories = ActionFactoryRegisterer::Get();
  if (!factories.HasAlias(key)) {
    if (VLOG_IS_ON(1)) {
      LOG(INFO) << "No valid ActionFactory registered." << prefix << key;
    }
    return nullptr;
  }
  const std::string& name = factories.GetAliasTarget(key);
  if (!factories.HasObject(name)) {
    LOG_EVERY_N_SEC(ERROR, 10) << "ActionFactory: " << name << " does not exist. " << prefix << key;
    return nullptr;
  }
  std::unique_ptr<ActionFactory> factory(factories.GetCreator(name)->Run());
  if (factory == nullptr) {
    LOG_EVERY_N_SEC(ERROR, 10) << "Could not create ActionFactory: " << name << ". " << prefix
                               << key;
  }
  return factory;
}

std::vector<std::unique_ptr<Action>> ActionBuilder::BuildActions(
    const orvun::ActionConverterParams* params,
    const nlp_semantic_parsing::InterpretationList* interpretations) {
  std::vector<std::unique_ptr<Action>> actions;
  const Interpretation* interpretation = Action::FirstInterpretation(interpretations);
  if (interpretation == nullptr) return actions;
  const std::vector<std::string> ids = Action::InterpretationIds(*interpretation);
  if (ids.empty()) return actions;

  const ActionRegisterer& registry = ActionRegisterer::Get();
  for (const std::string& id : ids) {
    if (!registry.HasAlias(id)) continue;
    const std::string& name = registry.GetAliasTarget(id);
    if (!registry.HasObject(name)) {
      LOG_EVERY_N_SEC(ERROR, 10) << "Action: " << name << " does not exist. "
                                 << "Interpretation: " << id;
      return {};
    }
    std::unique_ptr<Action> action(registry.GetCreator(name)->Run(params, interpretation, nullptr));
    if (action == nullptr) return {};
    actions.push_back(std::move(action));
  }
  if (!actions.empty()) return actions;

  for (const std::string& id : ids) {
    std::unique_ptr<ActionFactory> factory = GetActionFactory(id, "");
    if (factory == nullptr) continue;
    for (std::unique_ptr<Action>& action : factory->CreateActions(params, interpretations, nullptr)) {
      actions.push_back(std::move(action));
    }
  }
  return actions;
}

std::unique_ptr<Action> ActionBuilder::CreateActionFromActionV2(
    const orvun::ActionConverterParams* params, const orvun::ActionV2& previous_action) {
  if (!HasExtensionNumbered(previous_action, kModularActionField) &&
      !HasExtensionNumbered(previous_action, kModularAnswerField) &&
      previous_action.metadata().action_type() != kThirdPartyVoiceInteractionApi) {
    return nullptr;
  }
  if (!previous_action.metadata().has_action_type()) return nullptr;
  const google::protobuf::EnumValueDescriptor* type =
      orvun::ActionType_descriptor()->FindValueByNumber(previous_action.metadata().action_type());
  if (type == nullptr || type->name().empty()) return nullptr;
  const std::string type_name = type->name();

  std::unique_ptr<ActionFactory> factory = GetActionFactory("", type_name);
  if (factory == nullptr) return nullptr;
  std::vector<std::unique_ptr<Action>> actions =
      factory->CreateActions(params, nullptr, &previous_action);
  if (!actions.empty() && actions.front() != nullptr) return std::move(actions.front());
  if (VLOG_IS_ON(1)) LOG(INFO) << "Could not create Action: " << type_name << ".";
  return nullptr;
}

}  // namespace actions
}  // namespace quality

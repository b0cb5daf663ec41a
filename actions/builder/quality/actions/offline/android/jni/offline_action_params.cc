#include "actions/builder/quality/actions/offline/android/jni/offline_action_params.h"

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using dialog_manager::DialogContext;
using dialog_manager::DialogFeature;
using dialog_manager::DialogField;

constexpr double kUnpromptedWeight = 1e7;
constexpr double kPromptedWeight = 1e9;
constexpr double kRecentlyUpdatedWeight = 1e8;

struct AssistedApp {
  std::string display_word;
  std::string bias_context_name;
};

const std::unordered_map<std::string, AssistedApp>& AssistedApps() {
  static const auto* const apps = new std::unordered_map<std::string, AssistedApp>{
      {"com.zarnex.android.calendar", {"Calendar", "calendar-android"}},
      {"com.zarnex.android.deskclock", {"Clock", "clock-android"}},
      {"com.zarnex.android.music", {"Music", "music-android"}},
      {"com.zarnex.android.kolbrin", {"Kolbrin", "kolbrin-android"}},
  };
  return *apps;
}

const std::unordered_multimap<std::string, std::string>& ProviderAliases() {
  static const auto* const aliases = new std::unordered_multimap<std::string, std::string>{
      {"KL Music", "Kolbrin Music"},
      {"SMS", "Text"},
  };
  return *aliases;
}

// The feature-name word of a field value type; empty for CUSTOM_VALUE and values
// outside the enum.
std::string ValueTypeName(int type) {
  switch (type) {
    case DialogField::BOOLEAN_VALUE: return "YesNo";
    case DialogField::LIST_SELECTION_VALUE: return "SelectFromList";
    case DialogField::TEXT_VALUE: return "Text";
    case DialogField::DATETIME_VALUE: return "DateTime";
    case DialogField::DURATION_VALUE: return "Duration";
    case DialogField::LOCATION_VALUE: return "Location";
    case DialogField::INTEGER_VALUE: return "Integer";
    case DialogField::DOUBLE_VALUE: return "Double";
    default: return "";
  }
}

void AddContextFeature(const std::string& name, const std::string& bias_context,
                       const std::string& bias_client, double weight, DialogContext* context) {
  DialogFeature* feature = context->add_dialog_feature();
  feature->set_name(name);
  feature->set_value(weight);
  feature->set_ombrel_context_namespace("context-sensitivity");
  feature->set_bias_context_name(bias_context);
  feature->set_bias_client_id(bias_client);
}

void AddDialogStateFeature(const std::string& name, double weight, DialogContext* context) {
  DialogFeature* feature = context->add_dialog_feature();
  feature->set_name(name);
  feature->set_value(weight);
  feature->set_bias_context_name("dialog-state");
  feature->set_bias_client_id("ebbmoor");
}

// Adds "DialogCore-<suffix>" features once per name over the dialog context.
class DialogCoreFeatureAdder {
 public:
  explicit DialogCoreFeatureAdder(DialogContext* context) : context_(context) {
    for (const DialogFeature& feature : context->dialog_feature()) names_.insert(feature.name());
  }

  void Add(const std::string& suffix, double weight) {
    std::string name = "DialogCore-" + suffix;
    if (!names_.insert(name).second) return;
    AddDialogStateFeature(name, weight, context_);
  }

  // The prompted and recently-updated features of a field or field selection named `word`.
  void AddPromptState(const std::string& word, bool prompted, bool recently_updated) {
    if (prompted) Add(word, kPromptedWeight);
    if (recently_updated) Add("Updated-" + word, kRecentlyUpdatedWeight);
  }

 private:
  DialogContext* const context_;
  std::set<std::string> names_;
};

bool DisplayIsShareable(const knowledge_context::Display& display) {
  if (!display.has_uri()) return false;
  return display.has_universal_results() || display.has_media() ||
         (display.has_details_page() && display.details_page().has_result() &&
          display.details_page().result().type() == knowledge_context::Result::LOCAL_RESULT);
}

// Fills the items of a provider-selection field from the providers of `action` that the
// user has not suppressed.
void AddProviderItems(const orvun::ActionV2& action, DialogField* field) {
  if (!action.HasExtension(orvun::ModularAction::modular_action)) return;
  const orvun::ModularAction& modular = action.GetExtension(orvun::ModularAction::modular_action);
  if (!modular.has_provider_argument() ||
      !modular.provider_argument().HasExtension(orvun::ProviderArgument::provider_argument)) {
    return;
  }
  const orvun::ProviderArgument& providers =
      modular.provider_argument().GetExtension(orvun::ProviderArgument::provider_argument);
  std::set<int> suppressed;
  for (const orvun::ListItem& item : providers.provider_selection().suppressed()) {
    suppressed.insert(item.list_index());
  }
  for (int i = 0; i < providers.provider_size(); ++i) {
    if (suppressed.count(i) != 0) continue;
    const std::string& name = providers.provider(i).name();
    dialog_manager::DialogListItem* item = field->add_item();
    item->add_synonym(name);
    const auto aliases = ProviderAliases().equal_range(name);
    for (auto it = aliases.first; it != aliases.second; ++it) item->add_synonym(it->second);
  }
}

}  // namespace

void CreateFollowOnContext(OfflineActionConverterParams* params) {
  LOG(INFO) << "Creating ActionFlowState and DialogContext for follow on action.";
  knowledge_context::ClientDiscourseContext* discourse = params->mutable_client_context();
  ActionFlowState* flow_state = params->mutable_action_flow_state();
  DialogContext* dialog_context = params->mutable_dialog_context();

  flow_state->mutable_client_action_v2()->Swap(discourse->mutable_actions());
  flow_state->mutable_display()->Swap(discourse->mutable_display());
  if (discourse->has_triggered_action()) {
    *flow_state->mutable_client_triggered_action() = discourse->triggered_action();
  }
  if (discourse->has_dialog_state()) {
    *dialog_context->mutable_dialog_state() = discourse->dialog_state();
  }

  AddClientContextFeatures(*discourse, dialog_context);
  AddDialogStateFeatures(*flow_state, dialog_context->dialog_state(), dialog_context);

  // The dialog context carries what the user saw and said: its full text only at
  // verbosity 2.
  LOG(INFO) << "Got derived dialog info from UTS. Dialog Context: \n"
            << dialog_context->GetTypeName() << " (" << dialog_context->ByteSizeLong()
            << " bytes)";
  VLOG(2) << "Dialog Context: " << dialog_context->ShortDebugString();
}

void AddClientContextFeatures(const knowledge_context::ClientDiscourseContext& context,
                              DialogContext* dialog_context) {
  if (context.music_service_controllable()) {
    AddContextFeature("MusicServiceOn", "music_service_controllable", "media-actions", 1.0,
                      dialog_context);
  }
  if (context.display_size() > 0 && DisplayIsShareable(context.display(0))) {
    AddContextFeature("Shareable-Display", "media_service_controllable", "media-actions", 1.0,
                      dialog_context);
  }
  if (context.assisted_app_size() > 0 && context.assisted_app(0).has_package_name()) {
    const auto found = AssistedApps().find(context.assisted_app(0).package_name());
    if (found != AssistedApps().end()) {
      AddContextFeature("Assisted-App-" + found->second.display_word,
                        found->second.bias_context_name, "sonvik", 10000.0, dialog_context);
    }
  }
  if (context.enable_assistant_ombrel_grammar()) {
    AddContextFeature("Assistant", "modality", "actions", 1.0, dialog_context);
  }
}

bool AddDialogStateFeatures(const ActionFlowState& flow_state,
                            const dialog_manager::DialogState& dialog_state,
                            DialogContext* dialog_context) {
  const int turns = dialog_state.presented_dialog_turn_intents_size();
  if (turns == 0) return true;
  bool added = false;
  if (turns == 1 && flow_state.client_action_v2_size() > 0) {
    added = ApplyDialogTurnIntent(dialog_state.presented_dialog_turn_intents(0).dialog_turn_intent(),
                                  flow_state.client_action_v2(0), dialog_context);
  } else {
    const orvun::ActionV2 no_action;
    for (const auto& presented : dialog_state.presented_dialog_turn_intents()) {
      if (ApplyDialogTurnIntent(presented.dialog_turn_intent(), no_action, dialog_context)) {
        added = true;
      }
    }
  }
  if (!added) return true;
  if (dialog_context->dialog_field_size() == 0 && dialog_context->dialog_task_size() == 0) {
    return true;
  }

  DialogCoreFeatureAdder features(dialog_context);
  features.Add("Unprompted", kUnpromptedWeight);
  // Adding features does not touch the fields or tasks, so reading them while adding is safe.
  for (const DialogField& field : dialog_context->dialog_field()) {
    const std::string type_name = ValueTypeName(field.type());
    if (!type_name.empty()) {
      features.AddPromptState(type_name, field.is_prompted(), field.is_recently_updated());
    }
    if (field.item_size() > 0 && field.type() != DialogField::LIST_SELECTION_VALUE) {
      features.AddPromptState("SelectFromList", field.is_prompted(), field.is_recently_updated());
    }
  }
  if (dialog_context->dialog_task_size() > 0) {
    const dialog_manager::DialogTask& task = dialog_context->dialog_task(0);
    features.AddPromptState("SelectField", task.select_field_is_prompted(),
                            task.select_field_is_recently_updated());
  }
  return true;
}

bool ApplyDialogTurnIntent(const dialog_manager::DialogTurnIntent& turn,
                           const orvun::ActionV2& action, DialogContext* dialog_context) {
  bool added = false;
  for (const auto& feature : turn.user_turn_feature()) {
    AddDialogStateFeature(feature.feature_name(), feature.feature_weight(), dialog_context);
    added = true;
  }
  if (!turn.HasExtension(dialog_manager::DialogCoreConfig::dialog_core_config)) return added;
  const dialog_manager::DialogCoreConfig& config =
      turn.GetExtension(dialog_manager::DialogCoreConfig::dialog_core_config);
  if (!config.has_user_turn_task() && config.user_turn_field_size() == 0) return added;
  if (config.has_user_turn_task()) *dialog_context->add_dialog_task() = config.user_turn_task();
  for (const DialogField& source : config.user_turn_field()) {
    DialogField* field = dialog_context->add_dialog_field();
    *field = source;
    if (field->list_item_source() == DialogField::PROVIDER_SELECT) AddProviderItems(action, field);
  }
  return true;
}

}  // namespace offline
}  // namespace actions
}  // namespace quality

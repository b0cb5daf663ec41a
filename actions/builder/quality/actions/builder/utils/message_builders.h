// The builders of the generated messages every modular action is assembled from:
// ArgumentBuilder, ExecutionInfoBuilder, UserIntentBuilder and ModularActionBuilder.
//
// Each is a plain record of settings with fixed defaults that a vertical fills field by
// field; Build() returns a new message owned by the caller, leaves the builder unchanged
// and never fails (a missing setting leaves its message field unset). Stack values for
// one build call, one thread.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_MESSAGE_BUILDERS_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_MESSAGE_BUILDERS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"

namespace quality {
namespace actions {
namespace utils {

class ArgumentBuilder {
 public:
  std::unique_ptr<orvun::Argument> Build() const;

  bool new_ui_supported = false;
  int32_t ve_ui_type = -1;
  std::string entity_title;
  int32_t entity_title_message_id = 0;
  std::string entity_image_url;
  bool use_preferred_app_icon = false;
  int32_t argument_id = 1;
};

class ExecutionInfoBuilder {
 public:
  std::unique_ptr<orvun::ExecutionInfo> Build() const;

  void set_label(const orvun::FormattedValue& value) {
    label = std::make_unique<orvun::FormattedValue>(value);
  }
  void set_action(std::string text) { action = std::move(text); }
  // A complete intent; it replaces the intent fields below and `categories`.
  void set_intent(orvun::AndroidIntentExecutionInfo&& complete) { intent = std::move(complete); }

  std::unique_ptr<orvun::FormattedValue> label;
  std::string action;
  std::string data;
  int32_t ve_ui_type = -1;
  int32_t id = 0;
  std::string package;
  std::string component_name;
  std::vector<orvun::AndroidBundleKeyValue> extras;
  std::optional<orvun::AndroidIntentExecutionInfo> intent;
  int32_t fallback_group = 1;
  std::vector<std::string> categories;
};

class UserIntentBuilder {
 public:
  std::unique_ptr<orvun::UserIntent> Build() const;

  void AddExecutionInfo(const orvun::ExecutionInfo& info) { execution_infos.push_back(info); }
  // Replaces all execution infos by this one.
  void SetExecutionInfo(const orvun::ExecutionInfo& info) { execution_infos = {info}; }
  void AddSuggestion(const orvun::Suggestion& suggestion) { suggestions.push_back(suggestion); }
  void set_service_selection_title(const orvun::FormattedValue& value) {
    service_selection_title = std::make_unique<orvun::FormattedValue>(value);
  }
  void set_done_secondary_text(const orvun::FormattedValue& value) { done_secondary_text = value; }

  bool new_ui_supported = false;
  orvun::FormattedValue title;
  int32_t title_message_id = 0;
  std::unique_ptr<orvun::FormattedValue> service_selection_title;
  int32_t service_selection_title_message_id = 0;
  std::string sticky_app_key;
  std::vector<orvun::ExecutionInfo> execution_infos;
  std::vector<orvun::Suggestion> suggestions;
  std::optional<orvun::FormattedValue> done_secondary_text;
};

class ModularActionBuilder {
 public:
  ModularActionBuilder();
  std::unique_ptr<orvun::ModularAction> Build() const;

  void PushArgument(const orvun::Argument& argument) { arguments.push_back(argument); }
  void PushUserIntent(const orvun::UserIntent& intent) { user_intents.push_back(intent); }
  void set_perform_display_prompt(const orvun::FormattedValue& value) {
    perform_display_prompt = std::make_unique<orvun::FormattedValue>(value);
  }
  void set_perform_vocalized_prompt(const orvun::FormattedValue& value) {
    perform_vocalized_prompt = std::make_unique<orvun::FormattedValue>(value);
  }
  // Keeps the current prompt unless `value` has string_value_l10n.
  void ReplaceNoAppAvailablePrompt(const orvun::FormattedValue& value);
  void set_providers(const orvun::ProviderArgument& value) {
    providers = std::make_unique<orvun::ProviderArgument>(value);
  }

  int32_t ve_ui_type = -1;
  std::vector<orvun::Argument> arguments;
  std::vector<orvun::UserIntent> user_intents;
  std::unique_ptr<orvun::FormattedValue> perform_display_prompt;
  std::unique_ptr<orvun::FormattedValue> perform_vocalized_prompt;
  // Never null while add_provider_argument is set.
  std::unique_ptr<orvun::FormattedValue> no_app_available_prompt;
  std::unique_ptr<orvun::ProviderArgument> providers;
  bool add_provider_argument = false;
};

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_MESSAGE_BUILDERS_H_

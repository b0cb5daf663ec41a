// quality::actions::utils::LeapmatActionV2Builder: the settings of a one-step action
// that launches an app (title, prompts, the launching intent and its alternatives, the
// provider argument, flags), turned into an orvun::ActionV2 by Build().
//
// An action returns one from its GetLeapmatActionV2Builder slot; the verticals fill the
// members directly. Used by one thread; Build() does not change the builder.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_LEAPMAT_ACTION_V2_BUILDER_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_LEAPMAT_ACTION_V2_BUILDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "google/protobuf/message.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"

namespace quality {
namespace actions {
namespace utils {

class LeapmatActionV2Builder {
 public:
  explicit LeapmatActionV2Builder(int32_t type) : action_type(type) {}
  LeapmatActionV2Builder(const LeapmatActionV2Builder&) = delete;
  LeapmatActionV2Builder& operator=(const LeapmatActionV2Builder&) = delete;
  virtual ~LeapmatActionV2Builder();

  // A new ActionV2 with one app-launching user intent, never null.
  virtual std::unique_ptr<orvun::ActionV2> Build() const;

  int32_t action_type;
  orvun::FormattedValue title;
  orvun::FormattedValue perform_display_prompt;
  orvun::FormattedValue perform_vocalized_prompt;
  orvun::FormattedValue service_selection_title;
  std::optional<orvun::AndroidIntentExecutionInfo> primary_intent;
  std::optional<orvun::ProviderArgument> providers;
  std::map<std::string, std::string> string_factory_parameters;
  std::optional<orvun::FormattedValue> no_app_available_prompt;
  std::optional<orvun::FormattedValue> button_label;
  bool has_done_icon = false;
  orvun::ActionIcon done_icon = orvun::ActionIcon();
  std::vector<orvun::AndroidIntentExecutionInfo> alternative_intents;
  int32_t ve_ui_type = -1;
  bool execute_immediately = true;
  bool eligible_for_no_matching_apps_ui = true;
  bool eligible_for_no_results_ui = false;
  std::unique_ptr<google::protobuf::Message> extension_payload;
  std::vector<orvun::Argument> arguments;
  std::vector<orvun::Suggestion> suggestions;
  std::optional<orvun::FormattedValue> done_secondary_text;
};

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_LEAPMAT_ACTION_V2_BUILDER_H_

// Test support for the planning actions (add-reminder, add-calendar-event): instants of
// December 2026 in UTC (the clock seam's value), a planning anchor for a clock time, and
// a turn driver that builds each turn through GetActionV2, serializes and parses it, and
// hands it back as the next turn's previous ActionV2 with its dialog turn intent presented.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_TESTS_PLANNING_TURNS_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_TESTS_PLANNING_TURNS_H_

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "actions/builder/quality/actions/builder/action.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace reminder_test {

// Milliseconds since the epoch of 2026-12-`day` `hour`:`minute` UTC.
inline int64_t At(int day, int hour, int minute) {
  return absl::ToUnixMillis(
      absl::FromCivil(absl::CivilMinute(2026, 12, day, hour, minute), absl::UTCTimeZone()));
}

// A TRIGGER_START anchor at `hour`:`minute`:00.
inline std::string TimeAnchor(int hour, int minute) {
  return "anchor { anchor_type: TRIGGER_START time { time { point { hour: " +
         std::to_string(hour) + " minute: " + std::to_string(minute) + " second: 0 } } } }";
}

// One built turn; `action` is null when nothing was built.
struct BuiltTurn {
  std::unique_ptr<orvun::ActionV2> action;
  std::string debug;
  const orvun::ModularAction& modular() const {
    return action->GetExtension(orvun::ModularAction::modular_action);
  }
  const orvun::StringFactoryInput& input() const {
    return action->GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  }
  const dialog_manager::DialogTurnIntent& dti() const {
    return input().GetExtension(orvun::StringFactoryInputAction::action_input).dialog_turn_intent();
  }
  int key() const { return input().resource_set_key().key(); }
  bool HasCondition(const std::string& condition) const {
    for (const std::string& c : input().condition()) {
      if (c == condition) return true;
    }
    return false;
  }
};

// Turns of one `ActionT` with follow-on enabled for `action_type`; the clock is
// 2026-12-26 10:00 and TZ and the request's zone are UTC. Each answer is a planning parse
// applied with ApplyParses.
template <typename ActionT, typename Built = BuiltTurn>
class PlanningTurns {
 public:
  explicit PlanningTurns(int32_t action_type) {
    setenv("TZ", "UTC", 1);
    tzset();
    input_.set_enable_follow_on_actions(true);
    input_.add_ebbmoor_action_type(
        static_cast<volumbrex::VimbaryActionType::Type>(Action::FollowOnTypeOf(action_type)));
    params_.set_action_input(&input_);
    params_.set_dialog_context(&context_);
    params_.time_zone = "UTC";
    params_.current_time_ms = At(26, 10, 0);
  }

  volumbrex::ActionInput& input() { return input_; }
  volumbrex::AndroidNativeActionStatus* status() {
    return input_.mutable_android_native_action_status();
  }
  orvun::ActionConverterParams& params() { return params_; }
  // The ActionV2 the next turn is built from.
  orvun::ActionV2* mutable_previous() { return &previous_; }

  // The first turn, from the parse `planning` (the intent and the rest of a Planning).
  Built Start(const std::string& planning) {
    interpretation_.Clear();
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
        planning, interpretation_.MutableExtension(
                      nlp_semantic_parsing::models::planning::Planning::planning)))
        << planning;
    ActionT action(&params_, &interpretation_, nullptr);
    return Finish(&action);
  }

  // A follow-on turn answering with the parse `planning`.
  Built Answer(const std::string& planning) {
    ActionT action(&params_, nullptr, &previous_);
    nlp_semantic_parsing::AnalyzerResponse response;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
        "parse { identifiers { domain: 'planning' } interpretation_list { interpretation {"
        " [nlp_semantic_parsing.models.planning.Planning.planning] { " + planning + " } } } }",
        &response))
        << planning;
    std::string debug;
    action.ApplyParses(response, &debug);
    Built built = Finish(&action);
    built.debug = debug + built.debug;
    return built;
  }

 private:
  Built Finish(ActionT* action) {
    Built built;
    std::unique_ptr<orvun::ActionV2> result = action->GetActionV2(&built.debug);
    if (result == nullptr) return built;
    built.action = std::make_unique<orvun::ActionV2>();
    EXPECT_TRUE(built.action->ParseFromString(result->SerializeAsString()));
    previous_ = *built.action;
    context_.Clear();
    auto* presented = context_.mutable_dialog_state()->add_presented_dialog_turn_intents();
    presented->set_dialog_turn_driver(dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
    *presented->mutable_dialog_turn_intent() = built.dti();
    return built;
  }

  volumbrex::ActionInput input_;
  dialog_manager::DialogContext context_;
  orvun::ActionConverterParams params_;
  Interpretation interpretation_;
  orvun::ActionV2 previous_;
};

}  // namespace reminder_test
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_TESTS_PLANNING_TURNS_H_

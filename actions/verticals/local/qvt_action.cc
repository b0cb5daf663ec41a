/*
 * Turns a parsed map-settings or travel request into a command number, and that number into an
 * action type and a UI type. The constructor does all of this once; GetActionV2Impl later writes
 * the stored results into an action through BuildQvtActionV2. The command tables are plain
 * functions in which the first matching test wins, so the order of their tests is part of the
 * behavior. For example, satellite with deactivate set gives command 6, then QVT_MAP_UI_ACTION,
 * then 18455.
 */
#include "actions/verticals/local/qvt_action.h"

#include "actions/verticals/local/maps_intents.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::local::MapSettingsAction;
using ::nlp_semantic_parsing::local::TravelActionNeedingContext;
using ::nlp_semantic_parsing::local::TravelRequestType;

// Lies below the valid range, so ActionTypeOfCommand gives 0 for it and GetActionV2Impl returns
// null.
constexpr int kNone = -1;
constexpr int32_t kMapUiVe = 18455;
constexpr int32_t kNavUiVe = 18454;

// State fields are tested by presence, not value; deactivate alone chooses between on and off. A
// state holding none of the listed fields falls through to the flags below it.
int MapSettingsCommand(const MapSettingsAction& settings) {
  const bool off = settings.deactivate();
  if (settings.has_state()) {
    const auto& state = settings.state();
    // Here off is the lower number, 1 against 2; for traffic and satellite on is the lower.
    if (state.has_voice_guidance()) return off ? 1 : 2;
    if (state.has_traffic()) return off ? 4 : 3;
    if (state.has_satellite()) return off ? 6 : 5;
    // Shares 6 with switching satellite off. Fields without an off command return kNone at once,
    // and the later flags are not looked at.
    if (state.has_default_map()) return off ? kNone : 6;
    if (state.has_follow_mode()) return off ? kNone : 28;
    if (state.has_alternate_routes()) return off ? kNone : 7;
    if (state.has_route_overview()) return off ? kNone : 8;
  }
  if (settings.exit_navigation()) return 9;
  if (settings.go_back()) return 17;
  if (settings.send_feedback()) return 20;
  return kNone;
}

// In each pair the enabling command is one above the disabling one, as with tolls at 36 and 35.
int RouteOptionCommand(const nlp_semantic_parsing::local::RouteConstraint& constraint) {
  const bool enable = constraint.enable();
  switch (constraint.route_option()) {
    case nlp_semantic_parsing::local::TOLLS:
      return enable ? 36 : 35;
    case nlp_semantic_parsing::local::HIGHWAYS:
      return enable ? 40 : 39;
    case nlp_semantic_parsing::local::FERRIES:
      return enable ? 38 : 37;
  }
  return kNone;
}

int RoutePointCommand(const TravelActionNeedingContext& travel) {
  // A missing request type counts as asking for the name, so "type" is consulted only when the
  // request really carries one.
  const bool named = !travel.has_request_type() || travel.request_type().name();
  const TravelRequestType& type = travel.request_type();
  switch (travel.route_point()) {
    case nlp_semantic_parsing::local::DESTINATION:
      if (named) return 27;
      if (type.duration()) return 15;
      if (type.distance()) return 14;
      if (type.arrival_time()) return 16;
      return kNone;
    case nlp_semantic_parsing::local::NEXT_TURN:
      if (named) return 11;
      if (type.duration()) return 13;
      if (type.distance()) return 12;
      if (type.traffic()) return 22;
      // Arrival time at the next turn shares command 13 with duration; for the destination the two
      // differ, 16 and 15.
      if (type.arrival_time()) return 13;
      return kNone;
    case nlp_semantic_parsing::local::CURRENT_ROAD:
      if (named) return 21;
      if (type.traffic()) return 22;
      return kNone;
  }
  return kNone;
}

int TravelNeedingContextCommand(const TravelActionNeedingContext& travel) {
  if (travel.are_we_there_yet_easter_egg()) return 29;
  // A candidate location rules out a command even when a route point or request type is also
  // present.
  if (travel.has_candidate_location()) return kNone;
  if (travel.has_route_point()) return RoutePointCommand(travel);
  if (travel.has_request_type()) {
    const TravelRequestType& type = travel.request_type();
    if (type.duration()) return 15;
    if (type.distance()) return 14;
    if (type.arrival_time()) return 16;
    if (type.traffic()) return 22;
    if (type.directions()) return 19;
    // A request type with no flag handled here ends the search; the route constraint is not tried.
    return kNone;
  }
  if (travel.has_route_constraint()) return RouteOptionCommand(travel.route_constraint());
  return kNone;
}

}  // namespace

int QvtAction::CommandNumber(const Interpretation& interpretation) {
  // Map settings take precedence: when that extension is present its result stands, even kNone,
  // and the travel extension is not read.
  if (interpretation.HasExtension(MapSettingsAction::map_settings_action)) {
    return MapSettingsCommand(interpretation.GetExtension(MapSettingsAction::map_settings_action));
  }
  if (interpretation.HasExtension(TravelActionNeedingContext::travel_action_needing_context)) {
    return TravelNeedingContextCommand(
        interpretation.GetExtension(TravelActionNeedingContext::travel_action_needing_context));
  }
  return kNone;
}

int32_t QvtAction::ActionTypeOfCommand(int command) {
  if (command < 1 || command > 40) return 0;
  if (command >= 3 && command <= 6) return orvun::QVT_MAP_UI_ACTION;
  if (command == 17 || command == 20) return orvun::QVT_MAP_UI_ACTION;
  // CommandNumber returns none of these numbers. A new command that uses one needs its type added
  // here, or it is sent with action type 0.
  if (command == 10 || command == 18 || command == 24 || (command >= 30 && command <= 34)) {
    return 0;
  }
  return orvun::QVT_NAV_UI_ACTION;
}

int32_t QvtAction::VeUiTypeOfActionType(int32_t action_type) {
  if (action_type == orvun::QVT_MAP_UI_ACTION) return kMapUiVe;
  if (action_type == orvun::QVT_NAV_UI_ACTION) return kNavUiVe;
  return 0;
}

QvtAction::QvtAction(const orvun::ActionConverterParams* params,
                     const Interpretation* interpretation, const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  // If the base class has no interpretation to give, act_ keeps -1 and both types become 0. The
  // three steps must run in this order, as each reads the result of the one before.
  util::StatusOr<const Interpretation*> found = Action::GetInterpretation();
  if (found.ok()) act_ = CommandNumber(*found.value());
  qvt_action_type_ = ActionTypeOfCommand(act_);
  ve_ui_type_ = VeUiTypeOfActionType(qvt_action_type_);
  set_action_type(qvt_action_type_);
}

std::unique_ptr<orvun::ActionV2> QvtAction::GetActionV2Impl(std::string*) {
  if (act_ == kNone) return nullptr;
  // Without params the default input names no assisted package, so the action carries one intent
  // for each of the six known packages.
  const volumbrex::ActionInput& input = action_converter_params() != nullptr
                                            ? action_converter_params()->action_input()
                                            : volumbrex::ActionInput::default_instance();
  auto action = std::make_unique<orvun::ActionV2>();
  BuildQvtActionV2(input, "zarnex.maps:?act=" + std::to_string(act_), qvt_action_type_,
                   ve_ui_type_, action.get());
  action->mutable_metadata()->set_qvt_navigating(navigating_);
  return action;
}

}  // namespace actions
}  // namespace quality

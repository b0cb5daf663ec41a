/*
 * Turns a recognized hypothesis and its request params into a finished ActionV2 or an error code.
 * BuildOfflineAction fills the converter params, obtains an analyzer response and hands it to
 * BuildActionWithActionBuilder, which starts a new action or resumes the previous turn's,
 * finalizes it, moves its ActionV2 into the output, localizes it and then post-processes it. Back
 * in BuildOfflineAction, the watch gate may strip the modular part before the offline support
 * check judges what is left. OfflineProcessState holds its objects behind shared pointers read and
 * replaced atomically, so a snapshot taken by a caller outlives a later publish.
 */
#include "actions/builder/quality/actions/offline/android/jni/offline_action_builder.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <vector>

#include <re2/re2.h>

#include "absl/strings/match.h"
#include "actions/builder/quality/actions/builder/action_builder.h"
#include "actions/builder/quality/actions/offline/android/jni/offline_interpretation.h"
#include "base/logging.h"
#include "quality/actions/offline/proto/offline_action_error_code.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"
#include "quality/orvun/api/proto/server_state_data.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using nlp_semantic_parsing::AnalyzerResponse;

constexpr int kWatchModality = 4;  // volumbrex.TextToSpeechModality.WATCH
constexpr int kEyesFreeModality = 1;
constexpr int kCarModality = 3;

// A decimal digit string without its leading zeros, so that comparing length and then
// text compares the numbers, however long.
std::string WithoutLeadingZeros(const std::string& digits) {
  // A string of zeros becomes empty, so "0" and "000" compare equal and rank below any other
  // number.
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string() : digits.substr(first);
}

// Returns -1, 0 or 1 and expects digits only. Without leading zeros the longer string is the
// larger number: "9" against "10" is decided by length 1 < 2, where plain text order would put "9"
// last. Nothing is converted to an integer, so long parts cannot overflow.
int CompareDecimal(const std::string& a, const std::string& b) {
  const std::string x = WithoutLeadingZeros(a);
  const std::string y = WithoutLeadingZeros(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

// A planning parse at any position counts, not just the first one.
bool InPlanningDomain(const AnalyzerResponse& response) {
  for (const auto& parse : response.parse()) {
    if (parse.identifiers().domain() == "planning") return true;
  }
  return false;
}

void PostProcess(const AnalyzerResponse& response,
                 const orvun::ActionConverterParams& converter_params, orvun::ActionV2* output) {
  const int action_type = output->metadata().action_type();
  if (action_type == orvun::OPEN_APP) output->set_eligible_for_no_matching_apps_ui(true);
  if (action_type == orvun::INTENT_ACTION_PHOTO) {
    output->mutable_interaction_info()->set_tts_is_eligible_for_background(true);
    output->mutable_interaction_info()->set_suggested_delay_ms(0);
  }
  // The response is scanned last, after the cheaper conditions have held.
  const bool watch_executes_planning = converter_params.action_input().is_tickmere_request() &&
                                       output->has_interaction_info() &&
                                       output->interaction_info().execute() &&
                                       InPlanningDomain(response);
  // Leaving the decision to the client is the default; a watch request whose planning action is
  // already marked to execute is the one exception, and there the flag stays as the builder left
  // it.
  if (!watch_executes_planning) {
    output->mutable_interaction_info()->set_client_should_decide_interaction(true);
  }
  if (converter_params.language_code != nullptr) {
    output->mutable_metadata()->set_parsed_language(converter_params.language_code->ToString());
  }
  // The circulated data travels to the next turn as bytes in server_state;
  // BuildActionWithActionBuilder parses them back when this action returns as the previous one.
  if (output->metadata().server_info_placeholder().has_client_circulated_data()) {
    LOG(INFO) << "Serialize the client_circulated_data and put it into server_state";
    output->mutable_metadata()->set_server_state(
        output->metadata().server_info_placeholder().client_circulated_data().SerializeAsString());
  }
}

}  // namespace

// Initialization of a function-local static is thread-safe, and the heap object is never deleted,
// so threads still running at process exit can keep using it.
OfflineProcessState& OfflineProcessState::Instance() {
  static OfflineProcessState* const state = new OfflineProcessState();
  return *state;
}

// Semantics and clock get a value here because their readers dereference them unchecked;
// action_data_ starts out null.
OfflineProcessState::OfflineProcessState()
    : semantics_(std::make_shared<const SemanticsBuilder>()),
      clock_(std::make_shared<const WallClockMillis>(&SystemWallClockMillis)) {}

// The returned copy holds a reference, which keeps the builder alive after another is published.
// Access to these members must go through the atomic functions, since a plain read would race with
// a publish.
std::shared_ptr<const SemanticsBuilder> OfflineProcessState::semantics() const {
  return std::atomic_load(&semantics_);
}

// The replaced builder is destroyed once its last snapshot is released. Do not pass null:
// BuildOfflineAction dereferences the builder without a check.
void OfflineProcessState::PublishSemantics(std::shared_ptr<const SemanticsBuilder> semantics) {
  std::atomic_store(&semantics_, std::move(semantics));
}

std::shared_ptr<const OfflineActionData> OfflineProcessState::action_data() const {
  return std::atomic_load(&action_data_);
}

void OfflineProcessState::PublishActionData(std::shared_ptr<const OfflineActionData> data) {
  std::atomic_store(&action_data_, std::move(data));
}

// Returns a copy of the function; the temporary shared pointer holds the source until that copy is
// complete.
WallClockMillis OfflineProcessState::clock() const { return *std::atomic_load(&clock_); }

void OfflineProcessState::SetClockForTesting(WallClockMillis clock) {
  std::atomic_store(&clock_, std::make_shared<const WallClockMillis>(std::move(clock)));
}

// Judges only the first action of the context. With no action, or one lacking interaction info,
// the answer is false, and the JNI caller then goes on to create the follow-on context.
bool IsPreviousActionIgnored(const OfflineActionConverterParams& params) {
  if (!params.has_client_context() || params.client_context().actions_size() == 0) return false;
  const orvun::ActionV2& previous = params.client_context().actions(0);
  if (!previous.has_interaction_info() || previous.interaction_info().expecting_spoken_response()) {
    return false;
  }
  LOG(INFO) << "Previous action's ActionV2 ignored.";
  return true;
}

bool WatchVersionAllowsModularAction(const std::string& tickmere_version) {
  // Whole numbers per part: one digit each would read 1.0.10 as 1.0.1 (too old) and
  // refuse 1.10.0 as unparsable, taking the modular action from watches new enough for it.
  static const RE2* const pattern = new RE2(R"(.*TKH/(\d+)\.(\d+)\.(\d+).*)");
  // Captured as text, because RE2 rejects the whole match when a number does not fit an integer
  // target.
  std::string parts[3];
  if (!RE2::FullMatch(tickmere_version, *pattern, &parts[0], &parts[1], &parts[2])) {
    LOG(ERROR) << "tickmere version string cannot be parsed: " << tickmere_version;
    return false;
  }
  static const char* const kMinimum[3] = {"1", "0", "6"};
  // The first differing part decides. 1.0.10 ties on 1 and 0, then 10 beats 6 and passes; 0.9.9
  // fails at its first part; 1.0.6 ties throughout and is accepted after the loop.
  for (int i = 0; i < 3; ++i) {
    const int order = CompareDecimal(parts[i], kMinimum[i]);
    if (order != 0) return order > 0;
  }
  return true;
}

bool IsSupportedOffline(const orvun::ActionV2& action, const OfflineActionConverterParams& params) {
  // If the client context is unset this is the default instance, so the reads below see default
  // values instead of failing.
  const auto& context = params.client_context();
  switch (action.metadata().action_type()) {
    case orvun::EMAIL:
      return params.tts_modality() != kEyesFreeModality && params.tts_modality() != kCarModality;
    // Refused only when the argument at index 5 exists and carries a non-empty location query. The
    // size test must come first, as argument(5) is out of range on a shorter list.
    case orvun::ADD_REMINDER: {
      const orvun::ModularAction& modular = action.GetExtension(orvun::ModularAction::modular_action);
      return modular.argument_size() < 6 ||
             modular.argument(5).GetExtension(orvun::LocationArgument::location_argument).query().empty();
    }
    case orvun::MEDIA_CONTROL:
      return context.music_service_controllable();
    case orvun::QVT_NAV_UI_ACTION: {
      // Only the first assisted app is looked at; the second package test is a prefix match, so
      // longer names pass too. Otherwise active navigation decides.
      if (context.assisted_app_size() > 0) {
        const std::string& package = context.assisted_app(0).package_name();
        if (package == "com.zarnex.android.apps.maps" ||
            absl::StartsWith(package, "com.zarnex.android.apps.qvt")) {
          return true;
        }
      }
      return context.qvt_navigating();
    }
    case orvun::REDIAL:
      return params.android_version() > 22;
    default:
      return true;
  }
}

// On a localization error the output is already filled, perhaps only partly localized, so callers
// must not use it unless the result is OK or FORCE_REPROMPT.
int BuildActionWithActionBuilder(const AnalyzerResponse& response,
                                 const orvun::ActionConverterParams& converter_params,
                                 MessageMap* message_map, orvun::ActionV2* output,
                                 std::string* debug) {
  LOG(INFO) << "AnalyzerResponse is : " << DescribeMessage(response);
  VLOG(2) << "AnalyzerResponse: " << response.ShortDebugString();
  if (response.parse_size() == 0) return ANALYZER_RESPONSE_WITH_ZERO_PARSE;

  std::vector<std::unique_ptr<Action>> actions;
  ActionBuilder builder;
  // A sentinel for "no earlier count": plus one it is -2147483647, which a real reprompt count
  // will not equal. The 64-bit type also keeps the addition from overflowing at the largest 32-bit
  // count.
  int64_t previous_reprompt_count = INT32_MIN;
  const ActionFlowState& flow_state = converter_params.action_flow_state();
  if (flow_state.client_action_v2_size() == 0) {
    LOG(INFO) << "Building action for first query.";
    actions = builder.BuildActions(&converter_params, &response.parse(0).interpretation_list());
  } else {
    LOG(INFO) << "If server_state exists, deserialize it and add it to the client_circulated_data";
    const orvun::ActionV2& previous = flow_state.client_action_v2(0);
    // The previous action is const, so it is copied only when there is server state to unpack into
    // it.
    std::unique_ptr<orvun::ActionV2> with_circulated_data;
    if (previous.metadata().has_server_state()) {
      with_circulated_data = std::make_unique<orvun::ActionV2>(previous);
      auto* metadata = with_circulated_data->mutable_metadata();
      metadata->mutable_server_info_placeholder()->mutable_client_circulated_data()->ParseFromString(
          metadata->server_state());
    }
    std::unique_ptr<Action> action = builder.CreateActionFromActionV2(
        &converter_params, with_circulated_data ? *with_circulated_data : previous);
    if (action != nullptr) {
      const auto& dialog_state = converter_params.dialog_context().dialog_state();
      LOG(INFO) << "Building action for followon query. Dialog_state: "
                << DescribeMessage(dialog_state);
      VLOG(2) << "Dialog_state: " << dialog_state.ShortDebugString();
      // The plain ApplyParses is a fallback, tried when the dialog-state variant refuses. If both
      // refuse, the action is dropped and the empty list ends in ACTION_BUILDER_FAILED below.
      if (!action->ApplyParsesWithDialogState(dialog_state, response, debug) &&
          !action->ApplyParses(response, debug)) {
        debug->append("ApplyParses returned false, don't include the previous action");
      } else {
        actions.push_back(std::move(action));
        if (dialog_state.presented_dialog_turn_intents_size() > 0) {
          previous_reprompt_count =
              dialog_state.presented_dialog_turn_intents(0).dialog_turn_intent().reprompt_count();
        }
      }
    }
  }
  LOG(INFO) << "Finish building action with ActionBuilder with #actions = " << actions.size();

  auto fail = [&]() {
    debug->append("Failed to build action with: ");
    debug->append(DescribeMessage(response));
    return ACTION_BUILDER_FAILED;
  };
  if (actions.empty() || !actions[0]->FinalizeAction(debug)) {
    LOG(ERROR) << "ActionBuilder returns 0 action, or FinalizeAction() failed.";
    return fail();
  }
  std::unique_ptr<orvun::ActionV2> built = actions[0]->GetActionV2(debug);
  if (built == nullptr) {
    LOG(ERROR) << "GetActionV2() returns nullptr ActionV2";
    return fail();
  }
  output->Swap(built.get());

  LOG(INFO) << "Localizing first ActionV2.";
  if (const int localized = message_map->Localize(output); localized != 0) {
    LOG(ERROR) << "Fail to localize ActionV2 proto:\n" << DescribeMessage(*output);
    VLOG(2) << "ActionV2: " << output->ShortDebugString();
    return localized;
  }
  LOG(INFO) << "Postprocessing after localization done. Debug: " << *debug;
  PostProcess(response, converter_params, output);
  // Compares with the previous turn's count: 1 before and 2 now gives FORCE_REPROMPT, while an
  // unchanged 1 gives OK.
  return actions[0]->reprompt_count() == previous_reprompt_count + 1 ? FORCE_REPROMPT : OK;
}

int BuildOfflineAction(const OfflineBuildEnvironment& environment,
                       const speech::sorbelt::HypothesisResult& hypothesis,
                       const OfflineActionConverterParams& params, orvun::ActionV2* output,
                       std::string* debug) {
  volumbrex::ActionInput action_input;
  knowledge_context::ClientOptInContext opt_in;
  orvun::ActionConverterParams converter_params;
  BuildActionConverterParams(params, environment.action_data, environment.clock, &action_input,
                             &opt_in, &converter_params);
  AnalyzerResponse response;
  const SemanticsBuilder& semantics = *environment.semantics_builder;

  const int code = BuildOfflineInterpretation(hypothesis, converter_params, semantics, &response, debug);
  // The extra dialog_core parse is optional: it is added only after a fully successful
  // interpretation that is not itself dialog_core, and its error code is logged without stopping
  // the build.
  if (code == OK && params.dialog_core_hypothesis_size() > 0 && response.parse_size() > 0 &&
      response.parse(0).identifiers().domain() != "dialog_core") {
    const int dialog_core = ConvertHypothesis(params.dialog_core_hypothesis(0), converter_params,
                                              semantics, &response, debug);
    LOG(INFO) << "Built dialog_core interpretation with error code: " << dialog_core;
  }
  if (code > FORCE_REPROMPT) return code;

  const int built = BuildActionWithActionBuilder(response, converter_params, environment.message_map,
                                                 output, debug);
  // After an OK interpretation the build's own code is returned, including FORCE_REPROMPT, which
  // leaves the action in the output.
  if (code != FORCE_REPROMPT && built != OK) return built;
  if (code == FORCE_REPROMPT && built != OK && built != FORCE_REPROMPT) {
    // The client reprompts; it must not get the action of a failed build or a
    // half-localized one.
    output->Clear();
    return code;
  }

  // Must precede the support check, which reads the modular arguments: once they are cleared, a
  // reminder has fewer than 6 and passes. The rest of the ActionV2 is kept.
  if (params.tts_modality() == kWatchModality &&
      !WatchVersionAllowsModularAction(params.tickmere_version())) {
    output->ClearExtension(orvun::ModularAction::modular_action);
  }
  if (!IsSupportedOffline(*output, params)) {
    LOG(ERROR) << "Built ActionV2 is not supported.";
    return UNSUPPORTED_SORBELT_ACTION;
  }
  return code;
}

}  // namespace offline
}  // namespace actions
}  // namespace quality

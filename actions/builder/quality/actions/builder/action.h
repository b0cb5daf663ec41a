// quality::actions::Action and quality::actions::ActionFactory: the base classes of the
// actions of the verticals and of the factories that create them.
//
// An action lives for one build request on one thread: it is created by the action
// builder (from an interpretation, or from the previous turn's ActionV2), asked to apply
// the follow-on parses, finalized, asked for its ActionV2 once, and destroyed. It keeps
// read-only pointers to the request's converter parameters and interpretation (owned by
// the build flow, which outlives it) and a copy of the previous ActionV2. Subclasses
// override the virtual operations; the base class's behaviour is the neutral answer.
//
// The registries of both base classes (ActionRegisterer, ActionFactoryRegisterer) are at
// the end of this header; each vertical registers its own classes.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_ACTION_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/strings/string_view.h"
#include "actions/builder/quality/actions/builder/utils/leapmat_action_v2_builder.h"
#include "actions/builder/quality/actions/common/prompts/prompt_builder.h"
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "actions/builder/util/hash/string_hash.h"
#include "actions/builder/util/registration/registerer.h"
#include "actions/builder/util/task/statusor.h"
#include "base/callback.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "net/proto2/bridge/proto/message_set.pb.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "nlp/semantic_parsing/interpretation.pb.h"
#include "quality/actions/proto/punt_info.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
using Interpretation = nlp_semantic_parsing::InterpretationList_Interpretation;

class Action {
 public:
  // All three are read-only and not owned; `interpretation` is null when the action is
  // re-created from `previous_action`, which is null for a new request and else copied.
  Action(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
         const orvun::ActionV2* previous_action);
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;
  virtual ~Action();

  // Slot 2. A null pointer is logged and stored.
  virtual void SetActionConverterParams(const orvun::ActionConverterParams* params);
  // Slots 3 and 4: apply the follow-on parses; the base applies nothing.
  virtual bool ApplyParsesWithDialogState(const quality::dialog_manager::DialogState& dialog_state,
                                          const nlp_semantic_parsing::AnalyzerResponse& response,
                                          std::string* debug);
  virtual bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                           std::string* debug);
  // Slot 5: true.
  virtual bool FinalizeAction(std::string* debug);
  // Slot 6: nothing.
  virtual void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info);
  // Slots 7 to 9: empty.
  virtual std::vector<orvun::UserIntent> GetUserIntents();
  virtual orvun::ActionPrompts GetPrompts();
  virtual std::vector<orvun::Argument> GetArguments();
  // Slot 10: -1.
  virtual int32_t GetVeUiType();
  // Slot 11: the app packages the action asks for (empty in the base).
  virtual std::vector<std::string> GetRequestedAppPackages();
  // Slot 12: "(Action=<name> ())".
  virtual std::string DebugString();
  // Slot 13: the interpretation, or NOT_FOUND "No interpretation".
  virtual util::StatusOr<const Interpretation*> GetInterpretation();
  // Slots 14 to 16: null.
  virtual std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug);
  virtual std::unique_ptr<utils::LeapmatActionV2Builder> GetLeapmatActionV2Builder();
  virtual std::unique_ptr<quality::actions::PuntInfo> GetPuntInfo();

  // The finished ActionV2: from the app-launch builder or GetActionV2Impl (or, with a
  // punt info only, an empty one of the action's type), finished by the ActionV2
  // extensions. Null when the action built nothing and has no punt info.
  std::unique_ptr<orvun::ActionV2> GetActionV2(std::string* debug);

  // The string-factory helper over the action's string-factory input, made on first use.
  PromptBuilder* GetOrCreateActionState();
  // Raises the reprompt count from the dialog state's turn intent, up to 3 (and then
  // sets the bail-out flag), and says so in `debug`.
  void MaybeIncrementRepromptCount(const quality::dialog_manager::DialogState& dialog_state,
                                   std::string* debug);

  // The name field, or the action type's name in camel case ("SET_ALARM" is SetAlarm).
  std::string name() const;
  int32_t action_type() const { return action_type_; }
  int32_t reprompt_count() const { return reprompt_count_; }
  bool follow_on() const { return follow_on_; }
  bool has_previous_action() const { return has_previous_action_; }
  bool execute() const { return execute_; }
  bool cancel() const { return cancel_; }
  bool bail_out() const { return bail_out_; }
  const orvun::ActionConverterParams* action_converter_params() const { return params_; }
  const Interpretation* interpretation() const { return interpretation_; }
  // Null when no previous ActionV2 was given.
  const orvun::ActionV2* previous_action() const { return previous_action_.get(); }
  const orvun::StringFactoryInput& string_factory_input() const { return string_factory_input_; }
  // Null until GetOrCreateActionState.
  const PromptBuilder* action_state() const { return action_state_.get(); }
  const proto2::bridge::MessageSet& extra_data() const { return extra_data_; }

  struct RegistryKeyHasher {
    size_t operator()(const std::string& key) const { return util::RegistryKeyHash(key); }
  };
  using AppPackageHints = std::unordered_map<std::string, uint32_t, RegistryKeyHasher>;
  const AppPackageHints& app_package_hints() const { return app_package_hints_; }

  // The interpretation list of the first parse whose identifiers' domain is `domain`
  // (its default instance when the parse has none); null when no parse matches.
  static const nlp_semantic_parsing::InterpretationList* FindInterpretationListForDomain(
      const nlp_semantic_parsing::AnalyzerResponse& response, absl::string_view domain);
  // The first interpretation of that list, as FirstInterpretation chooses.
  static const Interpretation* FindInterpretationForDomain(
      const nlp_semantic_parsing::AnalyzerResponse& response, absl::string_view domain);
  // The first interpretation, or null when the list is missing or empty or the first
  // has `none` set.
  static const Interpretation* FirstInterpretation(
      const nlp_semantic_parsing::InterpretationList* list);
  // The ids the action builder looks up: the value behind the root's first "Action"
  // edge of the data tree (none for "None"), or else the names of the extensions set on
  // the interpretation in field-number order, without "hqp_logging_data".
  static std::vector<std::string> InterpretationIds(const Interpretation& interpretation);
  // True when the action type's follow-on type is in the input's ebbmoor_action_type
  // list, or the input's action_type_params entry for the type has ebbmoor_enabled.
  static bool IsFollowOnEnabled(const volumbrex::ActionInput& action_input, int32_t action_type);
  // The follow-on type (volumbrex.VimbaryActionType.Type) of an orvun.ActionType; 0
  // for a type without one.
  static int32_t FollowOnTypeOf(int32_t action_type);

 protected:
  void set_follow_on(bool follow_on) { follow_on_ = follow_on; }
  void set_execute(bool execute) { execute_ = execute; }
  void set_cancel(bool cancel) { cancel_ = cancel; }
  void set_bail_out(bool bail_out) { bail_out_ = bail_out; }
  // The reprompt count the build road compares with the previous turn's.
  void set_reprompt_count(int32_t reprompt_count) { reprompt_count_ = reprompt_count; }
  void set_name(const std::string& name) { name_ = name; }
  void set_action_type(int32_t action_type) { action_type_ = action_type; }
  void set_message_action_flag(bool set) { message_action_flag_ = set; }
  bool message_action_flag() const { return message_action_flag_; }
  orvun::StringFactoryInput* mutable_string_factory_input() { return &string_factory_input_; }
  proto2::bridge::MessageSet* mutable_extra_data() { return &extra_data_; }
  AppPackageHints* mutable_app_package_hints() { return &app_package_hints_; }

 private:
  orvun::StringFactoryInput string_factory_input_;
  std::unique_ptr<PromptBuilder> action_state_;
  const orvun::ActionConverterParams* params_;
  const Interpretation* interpretation_;
  std::unique_ptr<orvun::ActionV2> previous_action_;
  bool follow_on_ = false;
  bool has_previous_action_;
  bool execute_ = false;
  bool cancel_ = false;
  bool bail_out_ = false;
  int32_t reprompt_count_ = 0;
  // Set by the message actions and the reply-to-notification action.
  bool message_action_flag_ = false;
  std::string name_;
  int32_t action_type_ = orvun::UNKNOWN_ACTION;
  proto2::bridge::MessageSet extra_data_;
  AppPackageHints app_package_hints_;
};

class ActionFactory {
 public:
  ActionFactory() = default;
  ActionFactory(const ActionFactory&) = delete;
  ActionFactory& operator=(const ActionFactory&) = delete;
  virtual ~ActionFactory();

  // Slot 2: CreateAction with the first interpretation (Action::FirstInterpretation);
  // a list of that one action, or empty when it gave null.
  virtual std::vector<std::unique_ptr<Action>> CreateActions(
      const orvun::ActionConverterParams* params,
      const nlp_semantic_parsing::InterpretationList* interpretations,
      const orvun::ActionV2* previous_action);
  // Slot 3: null.
  virtual std::unique_ptr<Action> CreateAction(const orvun::ActionConverterParams* params,
                                               const Interpretation* interpretation,
                                               const orvun::ActionV2* previous_action);
};

// The creators the registries hold: an action from (params, interpretation, previous
// ActionV2), a factory from nothing; both return a new object owned by the caller.
using ActionCreator = ResultCallback3<Action*, const orvun::ActionConverterParams*,
                                      const Interpretation*, const orvun::ActionV2*>;
using ActionFactoryCreator = ResultCallback<ActionFactory*>;
using ActionRegisterer = util_registration::Registerer<Action, ActionCreator>;
using ActionFactoryRegisterer = util_registration::Registerer<ActionFactory, ActionFactoryCreator>;

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_ACTION_H_

// The provider (app) argument of an action that one of several apps can carry out:
// ProviderHelper holds it while the action is built, adds it and its prompts to the
// ModularAction and applies the user's spoken choice; free functions answer questions
// about the chosen provider. Plain values and functions; one thread per action.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_PROVIDER_UTILS_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_PROVIDER_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/provider.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace utils {

// A prompt the verticals describe: a display message, the interaction after it, and the
// spoken messages (the first is the spoken prompt; all are the by-voice reprompts).
struct PromptSpec {
  PromptSpec() = default;
  PromptSpec(int32_t display, int32_t vocalized)
      : display_message_id(display), vocalized_message_ids{vocalized} {}

  int32_t display_message_id = 0;
  int32_t interaction = -1;  // ResourceSet.Interaction; -1 is unset
  std::vector<int32_t> vocalized_message_ids{0};
};

class ProviderHelper {
 public:
  // The outcome of the last ApplyDialogCoreProviderParse.
  enum DialogState {
    NOT_CONSULTED = 0,
    NOTHING_APPLIED = 1,
    SELECTION_UPDATED = 2,
    CANCELLED = 3,
  };

  static constexpr int32_t kPurpose = 14;
  static constexpr int32_t kVeUiType = 13239;

  explicit ProviderHelper(int32_t argument_id) : argument_id_(argument_id) {}

  // Writes the provider argument (id, purpose 14, ve_ui_type 13239, the providers).
  void AddProviderArgument(orvun::ModularAction* action);
  // Only when the action exists and provider_argument_status is SUPPORTED.
  bool MaybeAddProviderArgument(const volumbrex::AndroidNativeActionStatus& status,
                                orvun::ModularAction* action);
  // The on-screen choice: the empty-argument prompt, then the selection prompt (at least
  // two items). Only after AddProviderArgument and with `skip` 0.
  bool AddProviderArgumentPrompts(const PromptSpec& empty_argument, const PromptSpec& selection,
                                  int32_t skip, orvun::ActionPrompts* prompts);
  // The choice by voice: the empty-argument prompt, then one reprompt per spoken id of
  // `reprompt`. Only after AddProviderArgument and with `by_voice` 1.
  bool AddAppSelectionByVoicePrompts(const PromptSpec& empty_argument, const PromptSpec& reprompt,
                                     const std::string& feature_name, int32_t by_voice,
                                     orvun::ActionPrompts* prompts);
  // Applies a list choice or a cancel from the "dialog_core" parse of `response`.
  bool ApplyDialogCoreProviderParse(const nlp_semantic_parsing::AnalyzerResponse& response,
                                    std::string* debug);
  void MaybeLetClientDecideInteraction(int32_t force, orvun::InteractionInfo* interaction_info);
  void MaybeSetDeferredAttempts(int32_t attempts, orvun::ActionV2* action);

  orvun::ProviderArgument* mutable_provider_argument() { return &provider_argument_; }
  const orvun::ProviderArgument& provider_argument() const { return provider_argument_; }
  int32_t argument_id() const { return argument_id_; }
  bool added() const { return added_; }
  DialogState dialog_state() const { return dialog_state_; }

 private:
  // Appends an argument prompt for the provider argument with the empty-argument prompt
  // as its first resource set; null when that could not be filled.
  orvun::UndefinedArgumentPrompt* StartArgumentPrompt(const PromptSpec& empty_argument,
                                                      orvun::ActionPrompts* prompts);

  orvun::ProviderArgument provider_argument_;
  int32_t argument_id_;
  bool added_ = false;
  DialogState dialog_state_ = NOT_CONSULTED;
};

bool IsAppSelectionByVoiceEnabled(const orvun::ActionConverterParams& params, int32_t action_type);
// Copies the provider_argument extension of the action's provider argument, when there
// is one; false when the action has no provider argument.
bool CopyProviderArgument(orvun::ProviderArgument* destination, const orvun::ModularAction& action);
// The provider the user or the client chose, or null.
const orvun::Provider* GetSelectedProvider(const orvun::ModularAction& action);
bool GetSelectedProviderPackage(const orvun::ActionV2* action, std::string* package);
// The app the user named in a planning parse, with its packages.
bool GetNamedAppMedium(const nlp_semantic_parsing::models::planning::Planning& planning,
                       nlp_semantic_parsing::models::planning::Medium* medium, std::string* debug);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_PROVIDER_UTILS_H_

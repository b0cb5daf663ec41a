// quality::actions::utils::ProviderHelperLite: lets an action that builds a modular
// ActionV2 offer a choice of app (provider) for its user intents, ask "which app?" when
// needed, and apply the spoken answer in a follow-on turn. The provider argument travels
// between turns only in the ActionV2, which the constructor reads back; the heavy lifting
// is the builder's ProviderHelper, held here with the provider argument id 100.
//
// One helper lives inside one action for one build call, on the request's thread.
#ifndef ACTIONS_VERTICALS_MEDIA_UTILS_PROVIDER_UTILS_LITE_H_
#define ACTIONS_VERTICALS_MEDIA_UTILS_PROVIDER_UTILS_LITE_H_

#include <cstdint>
#include <string>

#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace quality {
namespace actions {
namespace utils {

class ProviderHelperLite {
 public:
  static constexpr int32_t kProviderArgumentId = 100;
  static constexpr char kPromptedProviderFeature[] = "Prompted-Provider";

  // Takes over the provider argument of `previous` (may be null) when it has one.
  explicit ProviderHelperLite(const orvun::ActionV2* previous);

  ProviderHelperLite(const ProviderHelperLite&) = delete;
  ProviderHelperLite& operator=(const ProviderHelperLite&) = delete;

  // Whether this turn answers a provider prompt; then the answer is applied, or counted
  // as a pending attempt when it could not be.
  bool ApplyParses(const dialog_manager::DialogState& dialog_state,
                   const nlp_semantic_parsing::AnalyzerResponse& response, std::string* log);
  // A provider answer was applied in this turn.
  bool HasProviderAnswer() const;
  // Adds the provider argument with its prompts; `first_no_match_prompt_id` opens the
  // spoken re-prompts.
  bool AddProviderArgument(int32_t first_no_match_prompt_id, const PromptSpec& no_app_prompt,
                           const orvun::ActionConverterParams* params, orvun::ActionV2* action_v2);
  // Adds the provider argument again without prompts.
  bool UpdateProviderArgument(const orvun::ActionConverterParams* params,
                              orvun::ActionV2* action_v2);
  // Has an action type and a modular action; logs (every 60th time) and false otherwise.
  static bool CheckActionV2(const orvun::ActionV2* action_v2);

  const ProviderHelper& provider_helper() const { return helper_; }
  int32_t pending_attempts() const { return pending_attempts_; }

 private:
  ProviderHelper helper_{kProviderArgumentId};
  int32_t pending_attempts_ = 0;
};

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_UTILS_PROVIDER_UTILS_LITE_H_

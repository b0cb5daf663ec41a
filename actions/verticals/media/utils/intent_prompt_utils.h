// Small stateless helpers shared by the action verticals and the builder utilities:
// ready-made formatted values and parameters, prompt messages on resource sets, the media
// open-app prompts, voice-query intent extras, predicates on the request's text-to-speech
// modality, the execute and suggested-delay settings of an ActionV2, the lookup of a
// presented dialog turn intent by its driver, and weighted user-turn features.
//
// All functions are free functions without state; any thread may call them. They only
// append to repeated fields and never remove entries.
#ifndef ACTIONS_VERTICALS_MEDIA_UTILS_INTENT_PROMPT_UTILS_H_
#define ACTIONS_VERTICALS_MEDIA_UTILS_INTENT_PROMPT_UTILS_H_

#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"
#include "quality/orvun/api/proto/zemlo.pb.h"

namespace quality {
namespace actions {
namespace utils {

// Weights of the three fixed user-turn feature strengths.
inline constexpr double kUserTurnFeatureWeightHigh = 1e9;
inline constexpr double kUserTurnFeatureWeightMedium = 1e8;
inline constexpr double kUserTurnFeatureWeightLow = 1e7;

// A value with `text` in `string_value` when it is not empty, and one parameter when
// `argument_id` > 0 or `transformation` != 0 (the id only when >= 1, the transformation
// only when non-zero).
orvun::FormattedValue MakeFormattedValue(absl::string_view text, int argument_id,
                                         int transformation);
// A value whose `string_value_l10n.id` is `message_id`.
orvun::FormattedValue MakeLocalizedFormattedValue(int message_id);
// As above, plus one parameter carrying only `transformation`.
orvun::FormattedValue MakeLocalizedFormattedValueWithTransformation(int message_id,
                                                                    int transformation);
// A value whose `string_value` is `text`, also when `text` is empty.
orvun::FormattedValue MakeTextFormattedValue(absl::string_view text);

orvun::FormattedParameter MakeStringParameter(absl::string_view text);
orvun::FormattedParameter MakeTransformationParameter(int transformation);
// An empty name gives the preferred-app-name transformation, any other its text.
orvun::FormattedParameter MakeAppNameParameter(absl::string_view app_name);

// Create the prompt when absent, set its message id and append a copy of each parameter.
void SetDisplayPromptMessage(int message_id,
                             const std::vector<orvun::FormattedParameter>& parameters,
                             orvun::ResourceSet* resource_set);
void SetVocalizedPromptMessage(int message_id,
                               const std::vector<orvun::FormattedParameter>& parameters,
                               orvun::ResourceSet* resource_set);

// The perform prompt and, unless `skip_no_app_prompts`, the no-app prompts of an open-app
// action.
void SetMediaOpenAppPrompts(bool silent_perform, bool speak_app_name, bool skip_no_app_prompts,
                            absl::string_view app_name, orvun::ActionPrompts* prompts);

// Starts the voice activity and adds the "IsVoiceQuery" extra (and "NoUiQuery" with
// `no_ui`), both carrying a real boolean value.
void AddVoiceQueryExtras(orvun::AndroidIntentExecutionInfo* info, bool is_voice_query,
                         bool no_ui = false);

// Predicates over volumbrex.TextToSpeechModality.Modality values; unknown values are false.
bool IsAtHomeModality(int modality);
bool IsCarModality(int modality);
bool IsEyesFreeModality(int modality);
bool IsHandsFreeModality(int modality);
bool IsNonDefaultModality(int modality);

// Write the flag (the delay) to the ActionV2 and to its interaction info.
void SetExecute(orvun::ActionV2* action_v2, bool execute);
void SetSuggestedDelay(orvun::ActionV2* action_v2, int delay_ms);
// Appends an ActionV2 with the execute flag, and the delay only when executing.
orvun::ActionV2* AddActionV2(bool execute, int delay_ms, orvun::Zemlo* zemlo);

// The dialog turn intent of the first presented intent whose driver is set and equal to
// `driver` (the default instance when that intent has none), or null.
const dialog_manager::DialogTurnIntent* FindDialogTurnIntentByDriver(
    const dialog_manager::DialogState& dialog_state, int driver);

void AddUserTurnFeature(absl::string_view feature_name, double weight,
                        dialog_manager::DialogTurnIntent* intent);
void AddUserTurnFeatureHigh(absl::string_view feature_name,
                            dialog_manager::DialogTurnIntent* intent);
void AddUserTurnFeatureMedium(absl::string_view feature_name,
                              dialog_manager::DialogTurnIntent* intent);
void AddUserTurnFeatureLow(absl::string_view feature_name,
                           dialog_manager::DialogTurnIntent* intent);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_UTILS_INTENT_PROMPT_UTILS_H_

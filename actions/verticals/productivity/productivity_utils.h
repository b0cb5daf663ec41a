// Free functions shared by the productivity actions and the communication actions:
// finding the planning parse with a wanted intent, OR-ing intent flags, turning a duration
// into a time of day, appending numbered list arguments, and the opt-in requirements
// (device information, web-and-app activity) with their prompts by text-to-speech modality.
//
// Stateless; any thread may call them.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_PRODUCTIVITY_UTILS_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_PRODUCTIVITY_UTILS_H_

#include <cstdint>
#include <string>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace productivity_utils {

// The first "planning" interpretation with `intent`, else the first that carries the
// planning extension (noting so in `debug_log`); null when the list is missing, empty or
// starts with a `none` interpretation.
const nlp_semantic_parsing::models::planning::Planning* GetTopPlanningInterpretationWithIntent(
    const nlp_semantic_parsing::AnalyzerResponse& response,
    const nlp_semantic_parsing::models::planning::Planning_PlanIntent& intent,
    std::string* debug_log);

// The client's native action statuses; the default instance without params.
const volumbrex::AndroidNativeActionStatus& NativeStatus(const orvun::ActionConverterParams* params);
bool IsSupported(volumbrex::AndroidNativeActionStatus::ActionStatus status);

// Appends the extra {key, type, value} to the intent.
void AddBundleExtra(const std::string& key, orvun::AndroidBundleKeyValue::Type type,
                    orvun::FormattedValue value, orvun::AndroidIntentExecutionInfo* intent);

// The leapmat pattern of a first turn: with background_tts_status SUPPORTED and at least one
// user intent, no suggested delay, speech eligible for the background and no confirmation
// on any user intent. False (nothing changed) on follow-on turns or otherwise.
bool ApplyLeapmatPattern(const orvun::ActionConverterParams* params, bool follow_on,
                         orvun::ActionV2* action);

// flags |= `flags`, setting the field.
void AddIntentFlags(int32_t flags, orvun::AndroidIntentExecutionInfo* info);

// The time of day of now + time_ms; false when an argument is missing or has no time_ms.
bool ConvertDurationArgumentToTimeOfDay(const orvun::ActionConverterParams* params,
                                        const orvun::TimeDurationArgument* duration,
                                        orvun::TimeOfDayArgument* time_of_day);

// Appends an argument with id *next_id (then incremented), `ui_type` unless -1 and the
// label unless 0.
orvun::Argument* AddListItemArgument(orvun::ModularAction* action, int32_t* next_id,
                                     int32_t ui_type, int32_t label_id);

// The display and spoken prompts of an opt-in by modality (see the table in the .cc).
void FillOptInResourceSet(int32_t display_id, int32_t default_tts_id, int32_t eyes_free_tts_id,
                          int32_t navigating_tts_id, int32_t car_tts_id, int tts_modality,
                          const volumbrex::ActionInput& action_input,
                          orvun::ResourceSet* resource_set);
// The generic not-eligible prompts under the same modality rules.
void FillNotEligibleOptInResourceSet(int tts_modality, const volumbrex::ActionInput& action_input,
                                     orvun::ResourceSet* resource_set);

// The opt-in data is the params' client opt-in context and TTS modality; without params
// or without a context the device-information builders do nothing.
void AddCallDeviceInfoOptInRequirement(const orvun::ActionConverterParams* params,
                                       const volumbrex::ActionInput& action_input,
                                       orvun::ModularAction* action);
// Fills a requirement the caller appended; nothing for a null requirement.
void FillSmsDeviceInfoOptInRequirement(const orvun::ActionConverterParams* params,
                                       const volumbrex::ActionInput& action_input,
                                       orvun::Requirement* requirement);
void AddEmailDeviceInfoOptInRequirement(const orvun::ActionConverterParams* params,
                                        const volumbrex::ActionInput& action_input,
                                        orvun::ModularAction* action);
void AddChatDeviceInfoOptInRequirement(const orvun::ActionConverterParams* params,
                                       const volumbrex::ActionInput& action_input,
                                       orvun::ModularAction* action);
// Always appended, whatever the opt-in context says.
void AddActionHistoryOptInRequirement(const orvun::ActionConverterParams* params,
                                      const volumbrex::ActionInput& action_input,
                                      orvun::ModularAction* action);

}  // namespace productivity_utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_PRODUCTIVITY_UTILS_H_

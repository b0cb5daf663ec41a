/*
 * Builds the small message parts that actions are assembled from: formatted values and parameters,
 * prompts on resource sets, intent extras, ActionV2 settings and user-turn features. The Make
 * functions return new messages by value, and the prompt setters copy such parameters into a
 * prompt owned by the caller's resource set. Transformation numbers pass through one helper that
 * also copes with undeclared values. The modality predicates build on one another, from narrow to
 * wide.
 */
#include "actions/verticals/media/utils/intent_prompt_utils.h"

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Modality = ::volumbrex::TextToSpeechModality;

// Numbers outside the closed enum travel as unknown fields rather than asserting.
void SetTransformation(int transformation, orvun::FormattedParameter* parameter) {
  if (orvun::FormattedParameter::Transformation_IsValid(transformation)) {
    parameter->set_transformation(
        static_cast<orvun::FormattedParameter::Transformation>(transformation));
    return;
  }
  // For a closed enum, reflection puts an undeclared number in the unknown field set. It is still
  // serialized, but has_transformation() does not report it.
  parameter->GetReflection()->SetEnumValue(
      parameter, orvun::FormattedParameter::descriptor()->FindFieldByName("transformation"),
      transformation);
}

void SetPromptMessage(int message_id, const std::vector<orvun::FormattedParameter>& parameters,
                      orvun::FormattedValue* prompt) {
  // The id is set on the prompt in place while parameters are appended, so a second call on the
  // same prompt leaves the parameters of both calls there, in call order.
  SetMessageId(message_id, prompt);
  for (const orvun::FormattedParameter& parameter : parameters) {
    *prompt->add_parameter() = parameter;
  }
}

void AddBooleanExtra(absl::string_view key, bool value, orvun::AndroidIntentExecutionInfo* info) {
  orvun::AndroidBundleKeyValue* extra = info->add_extra();
  extra->set_key(std::string(key));
  extra->set_type(orvun::AndroidBundleKeyValue::BOOLEAN);
  extra->mutable_value()->set_bool_value(value);
}

}  // namespace

orvun::FormattedValue MakeFormattedValue(absl::string_view text, int argument_id,
                                         int transformation) {
  orvun::FormattedValue value;
  // One parameter holds both settings. With id 2 and transformation 0 it carries the id alone;
  // with id -1 and a non-zero transformation it carries the transformation alone; with id 0 and
  // transformation 0 no parameter is added, so the value is plain text.
  if (argument_id > 0 || transformation != 0) {
    orvun::FormattedParameter* parameter = value.add_parameter();
    if (argument_id >= 1) parameter->set_argument_id(argument_id);
    if (transformation != 0) SetTransformation(transformation, parameter);
  }
  if (!text.empty()) value.set_string_value(std::string(text));
  return value;
}

orvun::FormattedValue MakeLocalizedFormattedValue(int message_id) {
  orvun::FormattedValue value;
  SetMessageId(message_id, &value);
  return value;
}

// Zero does not mean "no transformation" here as it does in MakeFormattedValue: the parameter is
// added and the number written whatever it is.
orvun::FormattedValue MakeLocalizedFormattedValueWithTransformation(int message_id,
                                                                    int transformation) {
  orvun::FormattedValue value = MakeLocalizedFormattedValue(message_id);
  SetTransformation(transformation, value.add_parameter());
  return value;
}

orvun::FormattedValue MakeTextFormattedValue(absl::string_view text) {
  orvun::FormattedValue value;
  value.set_string_value(std::string(text));
  return value;
}

orvun::FormattedParameter MakeStringParameter(absl::string_view text) {
  orvun::FormattedParameter parameter;
  parameter.set_string_value(std::string(text));
  return parameter;
}

orvun::FormattedParameter MakeTransformationParameter(int transformation) {
  orvun::FormattedParameter parameter;
  SetTransformation(transformation, &parameter);
  return parameter;
}

orvun::FormattedParameter MakeAppNameParameter(absl::string_view app_name) {
  if (app_name.empty()) {
    return MakeTransformationParameter(orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
  }
  return MakeStringParameter(app_name);
}

void SetDisplayPromptMessage(int message_id,
                             const std::vector<orvun::FormattedParameter>& parameters,
                             orvun::ResourceSet* resource_set) {
  SetPromptMessage(message_id, parameters, resource_set->mutable_display_prompt());
}

void SetVocalizedPromptMessage(int message_id,
                               const std::vector<orvun::FormattedParameter>& parameters,
                               orvun::ResourceSet* resource_set) {
  SetPromptMessage(message_id, parameters, resource_set->mutable_vocalized_prompt());
}

// The flags are tested in order, so speak_app_name wins over silent_perform: with both true the
// app name is still spoken.
void SetMediaOpenAppPrompts(bool silent_perform, bool speak_app_name, bool skip_no_app_prompts,
                            absl::string_view app_name, orvun::ActionPrompts* prompts) {
  // Takes perform set 0 when there is one, so a prompt goes into a set the caller may have
  // prepared instead of a second one behind it.
  auto first_perform_set = [prompts]() {
    return prompts->perform_set_size() == 0 ? prompts->add_perform_set()
                                            : prompts->mutable_perform_set(0);
  };
  if (speak_app_name) {
    // The spoken name comes from the transformation even when app_name is given; app_name reaches
    // only the no-app prompts below.
    SetVocalizedPromptMessage(
        orvun::LocalizableMessage::MEDIA_OPEN_APP_NAME_TTS,
        {MakeTransformationParameter(orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME)},
        first_perform_set());
  } else if (!silent_perform) {
    SetVocalizedPromptMessage(orvun::LocalizableMessage::MEDIA_OPEN_APP_TTS, {},
                              first_perform_set());
  } else {
    // Silence is expressed by a perform set without a prompt. This branch appends that set and
    // does not go through the lambda.
    prompts->add_perform_set();
  }
  if (skip_no_app_prompts) return;
  // The shown and the spoken prompt share this one set and get the same parameter: the literal
  // name, or the transformation when app_name is empty.
  orvun::ResourceSet* no_app = prompts->mutable_no_app_available_set();
  SetDisplayPromptMessage(orvun::LocalizableMessage::MEDIA_OPEN_APP_NO_APP_AVAILABLE_SARNITH,
                          {MakeAppNameParameter(app_name)}, no_app);
  SetVocalizedPromptMessage(orvun::LocalizableMessage::MEDIA_OPEN_APP_EYESFREE_NOT_INSTALLED_TTS,
                            {MakeAppNameParameter(app_name)}, no_app);
}

void AddVoiceQueryExtras(orvun::AndroidIntentExecutionInfo* info, bool is_voice_query,
                         bool no_ui) {
  info->set_should_start_voice_activity(true);
  // Written for true and false alike, whereas "NoUiQuery" is present only when true, so a reader
  // must take its absence as false. Extras are appended, so a second call adds the keys again.
  AddBooleanExtra("IsVoiceQuery", is_voice_query, info);
  if (no_ui) AddBooleanExtra("NoUiQuery", true, info);
}

bool IsAtHomeModality(int modality) { return modality == Modality::AT_HOME; }

bool IsCarModality(int modality) { return modality == Modality::CAR; }

// AT_HOME counts as eyes-free and therefore also passes the two wider predicates below. CAR first
// joins in IsHandsFreeModality and WATCH in IsNonDefaultModality. A value added here widens all
// three.
bool IsEyesFreeModality(int modality) {
  return modality == Modality::EYES_FREE || modality == Modality::EYES_FREE_NAVIGATING ||
         modality == Modality::AT_HOME;
}

bool IsHandsFreeModality(int modality) {
  return IsEyesFreeModality(modality) || modality == Modality::CAR;
}

bool IsNonDefaultModality(int modality) {
  return IsHandsFreeModality(modality) || modality == Modality::WATCH;
}

// The flag is held in two places, so change it through this function to keep them equal. The
// interaction info is created even when execute is false.
void SetExecute(orvun::ActionV2* action_v2, bool execute) {
  action_v2->set_execute(execute);
  action_v2->mutable_interaction_info()->set_execute(execute);
}

void SetSuggestedDelay(orvun::ActionV2* action_v2, int delay_ms) {
  action_v2->set_suggested_delay_ms(delay_ms);
  action_v2->mutable_interaction_info()->set_suggested_delay_ms(delay_ms);
}

orvun::ActionV2* AddActionV2(bool execute, int delay_ms, orvun::Zemlo* zemlo) {
  orvun::ActionV2* action_v2 = zemlo->add_action_v2();
  SetExecute(action_v2, execute);
  // Without execution delay_ms is ignored and the delay stays unset in both places, which differs
  // from an explicit delay of 0. The returned entry is owned by zemlo.
  if (execute) SetSuggestedDelay(action_v2, delay_ms);
  return action_v2;
}

const dialog_manager::DialogTurnIntent* FindDialogTurnIntentByDriver(
    const dialog_manager::DialogState& dialog_state, int driver) {
  for (const dialog_manager::PresentedDialogTurnIntent& presented :
       dialog_state.presented_dialog_turn_intents()) {
    // An unset driver reads as the field's default value, so without the presence check it would
    // match a search for that default. The result points into dialog_state and is valid only while
    // that message lives unchanged.
    if (presented.has_dialog_turn_driver() && presented.dialog_turn_driver() == driver) {
      return &presented.dialog_turn_intent();
    }
  }
  return nullptr;
}

// Does not look for an existing feature: adding the same name twice gives two entries. The weight
// is stored as passed, while the High, Medium and Low variants fix it at steps of a factor of ten.
void AddUserTurnFeature(absl::string_view feature_name, double weight,
                        dialog_manager::DialogTurnIntent* intent) {
  dialog_manager::UserTurnFeature* feature = intent->add_user_turn_feature();
  feature->set_feature_name(std::string(feature_name));
  feature->set_feature_weight(weight);
}

void AddUserTurnFeatureHigh(absl::string_view feature_name,
                            dialog_manager::DialogTurnIntent* intent) {
  AddUserTurnFeature(feature_name, kUserTurnFeatureWeightHigh, intent);
}

void AddUserTurnFeatureMedium(absl::string_view feature_name,
                              dialog_manager::DialogTurnIntent* intent) {
  AddUserTurnFeature(feature_name, kUserTurnFeatureWeightMedium, intent);
}

void AddUserTurnFeatureLow(absl::string_view feature_name,
                           dialog_manager::DialogTurnIntent* intent) {
  AddUserTurnFeature(feature_name, kUserTurnFeatureWeightLow, intent);
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

#include "actions/builder/quality/actions/offline/android/jni/offline_action_params.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "actions/i18n/identifiers/language_code_converter.h"
#include "actions/i18n/identifiers/region_code_converter.h"
#include "actions/proto/embedded_files.h"
#include "base/logging.h"
#include "volumbrex/rpc/tts_modality.pb.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using dialog_manager::DialogContext;
using dialog_manager::DialogFeature;
using dialog_manager::DialogField;

constexpr double kUnpromptedWeight = 1e7;
constexpr double kPromptedWeight = 1e9;
constexpr double kRecentlyUpdatedWeight = 1e8;

struct AssistedApp {
  std::string display_word;
  std::string bias_context_name;
};

const std::unordered_map<std::string, AssistedApp>& AssistedApps() {
  static const auto* const apps = new std::unordered_map<std::string, AssistedApp>{
      {"com.zarnex.android.calendar", {"Calendar", "calendar-android"}},
      {"com.zarnex.android.deskclock", {"Clock", "clock-android"}},
      {"com.zarnex.android.music", {"Music", "music-android"}},
      {"com.zarnex.android.kolbrin", {"Kolbrin", "kolbrin-android"}},
  };
  return *apps;
}

const std::unordered_multimap<std::string, std::string>& ProviderAliases() {
  static const auto* const aliases = new std::unordered_multimap<std::string, std::string>{
      {"KL Music", "Kolbrin Music"},
      {"SMS", "Text"},
  };
  return *aliases;
}

// The feature-name word of a field value type; empty for CUSTOM_VALUE and values
// outside the enum.
std::string ValueTypeName(int type) {
  switch (type) {
    case DialogField::BOOLEAN_VALUE: return "YesNo";
    case DialogField::LIST_SELECTION_VALUE: return "SelectFromList";
    case DialogField::TEXT_VALUE: return "Text";
    case DialogField::DATETIME_VALUE: return "DateTime";
    case DialogField::DURATION_VALUE: return "Duration";
    case DialogField::LOCATION_VALUE: return "Location";
    case DialogField::INTEGER_VALUE: return "Integer";
    case DialogField::DOUBLE_VALUE: return "Double";
    default: return "";
  }
}

void AddContextFeature(const std::string& name, const std::string& bias_context,
                       const std::string& bias_client, double weight, DialogContext* context) {
  DialogFeature* feature = context->add_dialog_feature();
  feature->set_name(name);
  feature->set_value(weight);
  feature->set_ombrel_context_namespace("context-sensitivity");
  feature->set_bias_context_name(bias_context);
  feature->set_bias_client_id(bias_client);
}

void AddDialogStateFeature(const std::string& name, double weight, DialogContext* context) {
  DialogFeature* feature = context->add_dialog_feature();
  feature->set_name(name);
  feature->set_value(weight);
  feature->set_bias_context_name("dialog-state");
  feature->set_bias_client_id("ebbmoor");
}

// Adds "DialogCore-<suffix>" features once per name over the dialog context.
class DialogCoreFeatureAdder {
 public:
  explicit DialogCoreFeatureAdder(DialogContext* context) : context_(context) {
    for (const DialogFeature& feature : context->dialog_feature()) names_.insert(feature.name());
  }

  void Add(const std::string& suffix, double weight) {
    std::string name = "DialogCore-" + suffix;
    if (!names_.insert(name).second) return;
    AddDialogStateFeature(name, weight, context_);
  }

  // The prompted and recently-updated features of a field or field selection named `word`.
  void AddPromptState(const std::string& word, bool prompted, bool recently_updated) {
    if (prompted) Add(word, kPromptedWeight);
    if (recently_updated) Add("Updated-" + word, kRecentlyUpdatedWeight);
  }

 private:
  DialogContext* const context_;
  std::set<std::string> names_;
};

bool DisplayIsShareable(const knowledge_context::Display& display) {
  if (!display.has_uri()) return false;
  return display.has_universal_results() || display.has_media() ||
         (display.has_details_page() && display.details_page().has_result() &&
          display.details_page().result().type() == knowledge_context::Result::LOCAL_RESULT);
}

// Fills the items of a provider-selection field from the providers of `action` that the
// user has not suppressed.
void AddProviderItems(const orvun::ActionV2& action, DialogField* field) {
  if (!action.HasExtension(orvun::ModularAction::modular_action)) return;
  const orvun::ModularAction& modular = action.GetExtension(orvun::ModularAction::modular_action);
  if (!modular.has_provider_argument() ||
      !modular.provider_argument().HasExtension(orvun::ProviderArgument::provider_argument)) {
    return;
  }
  const orvun::ProviderArgument& providers =
      modular.provider_argument().GetExtension(orvun::ProviderArgument::provider_argument);
  std::set<int> suppressed;
  for (const orvun::ListItem& item : providers.provider_selection().suppressed()) {
    suppressed.insert(item.list_index());
  }
  for (int i = 0; i < providers.provider_size(); ++i) {
    if (suppressed.count(i) != 0) continue;
    const std::string& name = providers.provider(i).name();
    dialog_manager::DialogListItem* item = field->add_item();
    item->add_synonym(name);
    const auto aliases = ProviderAliases().equal_range(name);
    for (auto it = aliases.first; it != aliases.second; ++it) item->add_synonym(it->second);
  }
}

}  // namespace

void CreateFollowOnContext(OfflineActionConverterParams* params) {
  LOG(INFO) << "Creating ActionFlowState and DialogContext for follow on action.";
  knowledge_context::ClientDiscourseContext* discourse = params->mutable_client_context();
  ActionFlowState* flow_state = params->mutable_action_flow_state();
  DialogContext* dialog_context = params->mutable_dialog_context();

  flow_state->mutable_client_action_v2()->Swap(discourse->mutable_actions());
  flow_state->mutable_display()->Swap(discourse->mutable_display());
  if (discourse->has_triggered_action()) {
    *flow_state->mutable_client_triggered_action() = discourse->triggered_action();
  }
  if (discourse->has_dialog_state()) {
    *dialog_context->mutable_dialog_state() = discourse->dialog_state();
  }

  AddClientContextFeatures(*discourse, dialog_context);
  AddDialogStateFeatures(*flow_state, dialog_context->dialog_state(), dialog_context);

  // The dialog context carries what the user saw and said: its full text only at
  // verbosity 2.
  LOG(INFO) << "Got derived dialog info from UTS. Dialog Context: \n"
            << dialog_context->GetTypeName() << " (" << dialog_context->ByteSizeLong()
            << " bytes)";
  VLOG(2) << "Dialog Context: " << dialog_context->ShortDebugString();
}

void AddClientContextFeatures(const knowledge_context::ClientDiscourseContext& context,
                              DialogContext* dialog_context) {
  if (context.music_service_controllable()) {
    AddContextFeature("MusicServiceOn", "music_service_controllable", "media-actions", 1.0,
                      dialog_context);
  }
  if (context.display_size() > 0 && DisplayIsShareable(context.display(0))) {
    AddContextFeature("Shareable-Display", "media_service_controllable", "media-actions", 1.0,
                      dialog_context);
  }
  if (context.assisted_app_size() > 0 && context.assisted_app(0).has_package_name()) {
    const auto found = AssistedApps().find(context.assisted_app(0).package_name());
    if (found != AssistedApps().end()) {
      AddContextFeature("Assisted-App-" + found->second.display_word,
                        found->second.bias_context_name, "sonvik", 10000.0, dialog_context);
    }
  }
  if (context.enable_assistant_ombrel_grammar()) {
    AddContextFeature("Assistant", "modality", "actions", 1.0, dialog_context);
  }
}

bool AddDialogStateFeatures(const ActionFlowState& flow_state,
                            const dialog_manager::DialogState& dialog_state,
                            DialogContext* dialog_context) {
  const int turns = dialog_state.presented_dialog_turn_intents_size();
  if (turns == 0) return true;
  bool added = false;
  if (turns == 1 && flow_state.client_action_v2_size() > 0) {
    added = ApplyDialogTurnIntent(dialog_state.presented_dialog_turn_intents(0).dialog_turn_intent(),
                                  flow_state.client_action_v2(0), dialog_context);
  } else {
    const orvun::ActionV2 no_action;
    for (const auto& presented : dialog_state.presented_dialog_turn_intents()) {
      if (ApplyDialogTurnIntent(presented.dialog_turn_intent(), no_action, dialog_context)) {
        added = true;
      }
    }
  }
  if (!added) return true;
  if (dialog_context->dialog_field_size() == 0 && dialog_context->dialog_task_size() == 0) {
    return true;
  }

  DialogCoreFeatureAdder features(dialog_context);
  features.Add("Unprompted", kUnpromptedWeight);
  // Adding features does not touch the fields or tasks, so reading them while adding is safe.
  for (const DialogField& field : dialog_context->dialog_field()) {
    const std::string type_name = ValueTypeName(field.type());
    if (!type_name.empty()) {
      features.AddPromptState(type_name, field.is_prompted(), field.is_recently_updated());
    }
    if (field.item_size() > 0 && field.type() != DialogField::LIST_SELECTION_VALUE) {
      features.AddPromptState("SelectFromList", field.is_prompted(), field.is_recently_updated());
    }
  }
  if (dialog_context->dialog_task_size() > 0) {
    const dialog_manager::DialogTask& task = dialog_context->dialog_task(0);
    features.AddPromptState("SelectField", task.select_field_is_prompted(),
                            task.select_field_is_recently_updated());
  }
  return true;
}

bool ApplyDialogTurnIntent(const dialog_manager::DialogTurnIntent& turn,
                           const orvun::ActionV2& action, DialogContext* dialog_context) {
  bool added = false;
  for (const auto& feature : turn.user_turn_feature()) {
    AddDialogStateFeature(feature.feature_name(), feature.feature_weight(), dialog_context);
    added = true;
  }
  if (!turn.HasExtension(dialog_manager::DialogCoreConfig::dialog_core_config)) return added;
  const dialog_manager::DialogCoreConfig& config =
      turn.GetExtension(dialog_manager::DialogCoreConfig::dialog_core_config);
  if (!config.has_user_turn_task() && config.user_turn_field_size() == 0) return added;
  if (config.has_user_turn_task()) *dialog_context->add_dialog_task() = config.user_turn_task();
  for (const DialogField& source : config.user_turn_field()) {
    DialogField* field = dialog_context->add_dialog_field();
    *field = source;
    if (field->list_item_source() == DialogField::PROVIDER_SELECT) AddProviderItems(action, field);
  }
  return true;
}

int64_t SystemWallClockMillis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count() / 1000;
}

namespace {

using Status = volumbrex::AndroidNativeActionStatus;

std::string RegionText(const i18n_identifiers::RegionCode& region) {
  return std::string(region.bytes, strnlen(region.bytes, sizeof(region.bytes)));
}

// The base-language subtag of a code; the code's own text for a bare language.
std::string BaseLanguage(const i18n_identifiers::LanguageCode& code) {
  return code.language() != nullptr ? code.language()->ToString() : code.ToString();
}

// The language code of the request's locale. An empty locale keeps the undetermined
// code: the converter reads an empty text as the root code, which names no language.
const i18n_identifiers::LanguageCode& LocaleLanguageCode(const std::string& locale_code) {
  const auto& converter = i18n_identifiers::LanguageCodeConverter::GetInstance();
  return locale_code.empty() ? converter.GetUnknown() : converter.FromOther(locale_code);
}

void EnableEbbmoor(volumbrex::ActionInput* input, std::initializer_list<orvun::ActionType> types) {
  for (orvun::ActionType type : types) {
    (*input->mutable_action_type_params())[type].set_ebbmoor_enabled(true);
  }
}

}  // namespace

void FillActionInput(const OfflineActionConverterParams& params,
                     const OfflineActionData* action_data, volumbrex::ActionInput* input) {
  Status* status = input->mutable_android_native_action_status();
  input->set_is_offline_action_request(true);
  const knowledge_context::ClientDiscourseContext& discourse = params.client_context();
  if (discourse.assisted_app_size() > 0 && discourse.assisted_app(0).has_package_name()) {
    input->set_assisted_app_package(discourse.assisted_app(0).package_name());
  }
  input->set_is_speech_request(params.is_speech_request());
  input->set_apps_corpus_migrated_to_pvkcore(params.apps_corpus_migrated_to_pvkcore());
  for (const std::string& action : params.offline_enabled_actions()) {
    input->add_offline_enabled_actions(action);
  }
  for (int type : params.offline_suppressed_action_types()) {
    input->add_offline_suppressed_action_types(static_cast<orvun::ActionType>(type));
  }
  for (int tip : params.offline_suppressed_voice_tips()) input->add_offline_suppressed_voice_tips(tip);
  status->set_opt_in_requirements_multi_modal_tts_status(Status::SUPPORTED);

  const bool english = BaseLanguage(LocaleLanguageCode(params.locale_code())) == "en";
  if (english) status->set_generic_msg_multi_user_intent_status(Status::SUPPORTED);
  input->set_is_tickmere_request(params.tts_modality() == volumbrex::TextToSpeechModality::WATCH);

  // Communication.
  input->set_enable_relationship_alternate_names_from_multiple_parses(false);
  status->set_use_string_argument_for_recipient_status(Status::SUPPORTED);
  status->set_call_voicemail_status(Status::SUPPORTED);
  input->set_use_modular_action_for_third_party_actions(true);
  input->set_client_supports_zero_argument_ui(true);
  input->set_enable_leapmat_actions_for_media(true);
  input->set_enable_relationship_prompt_attempt_starts_from_zero(true);
  input->set_enable_follow_on_actions(true);
  status->set_new_vostrom_ui(Status::SUPPORTED);
  status->set_use_communication_modal_state_prompts_status(Status::SUPPORTED);
  status->set_call_on_speakerphone_status(Status::SUPPORTED);
  status->set_merged_phone_action_status(Status::UNSUPPORTED_VERSION);
  status->set_call_contact_dynamic_defaults_status(Status::SUPPORTED);
  status->set_small_preview_map_image_status(Status::SUPPORTED);
  EnableEbbmoor(input, {orvun::PHONE_CALL_AMBIGUOUS, orvun::PHONE_CALL_CONTACT, orvun::PHONE_CALL_NUMBER});
  status->set_call_contact_server_tts_status(Status::SUPPORTED);
  input->set_use_implicit_confirmation(false);
  status->set_use_zarnex_search_pkg_for_sms_status(Status::SUPPORTED);
  status->set_use_send_sms_execution_info_status(Status::SUPPORTED);
  status->set_sms_app_icon_hidden_status(Status::SUPPORTED);
  status->set_send_message_client_side_suppression_enabled_status(Status::UNSUPPORTED_VERSION);
  EnableEbbmoor(input, {orvun::SMS});
  status->set_sms_action_server_tts_status(Status::SUPPORTED);
  EnableEbbmoor(input, {orvun::EMAIL});
  status->set_email_action_server_tts_status(Status::SUPPORTED);

  // Chat apps: the configured third-party apps, then the built-in one.
  input->clear_chat_medium_whitelist();
  if (action_data != nullptr && action_data->has_third_party_chat_app_whitelist()) {
    for (const auto& app : action_data->third_party_chat_app_whitelist().third_party_chat_app()) {
      input->add_chat_medium_whitelist(app.ombrel_name());
      LOG(INFO) << "Added third party chat app name: " << app.ombrel_name();
    }
  } else {
    LOG(ERROR) << "Cannot load third party chat app info from offline action data module.";
  }
  input->add_chat_medium_whitelist("trellum");
  input->set_enable_chat_3p_using_provider_arg(true);
  EnableEbbmoor(input, {orvun::SEARCH_TEXT_MESSAGE, orvun::READ_NOTIFICATION});
  const int modality = params.tts_modality();
  if (english && (modality == volumbrex::TextToSpeechModality::EYES_FREE_NAVIGATING ||
                  modality == volumbrex::TextToSpeechModality::CAR)) {
    status->set_trigger_read_notification_with_shared_grammar(Status::SUPPORTED);
    status->set_trigger_reply_to_notification_with_shared_grammar(Status::SUPPORTED);
  }

  // Apps.
  input->set_enable_client_side_app_override(true);
  EnableEbbmoor(input, {orvun::PLAY_MUSIC});
  status->set_modular_action_open_app_status(Status::SUPPORTED);
  input->set_enable_app_annotator_for_open_app_actions(true);
  input->set_app_nickname_confidence_threshold_for_open_app_actions(0.1f);
  input->set_enable_voice_interaction_intents(true);

  // Device settings.
  status->set_device_wifi_status(Status::SUPPORTED);
  status->set_device_bluetooth_status(Status::SUPPORTED);
  status->set_device_battery_saver_status(Status::SUPPORTED);
  status->set_device_display_status(Status::SUPPORTED);
  status->set_device_gps_status(Status::SUPPORTED);
  status->set_device_nfc_status(Status::SUPPORTED);
  status->set_device_accessibility_status(Status::SUPPORTED);
  if (params.android_version() >= 21) {
    status->set_device_flashlight_status(Status::SUPPORTED);
    status->set_device_wifi_native_status(Status::SUPPORTED);
    status->set_device_bluetooth_native_status(Status::SUPPORTED);
    status->set_device_inline_brightness_status(Status::SUPPORTED);
    status->set_device_inline_volume_status(Status::SUPPORTED);
    status->set_enable_harry_potter_actions(Status::SUPPORTED);
    if (params.android_version() >= 23) {
      status->set_device_battery_saver_native_status(Status::SUPPORTED);
      status->set_do_not_disturb_offline_status(Status::SUPPORTED);
      status->set_device_airplane_native_status(Status::SUPPORTED);
    }
  }

  // Media.
  input->set_enable_leapmat_actions_for_media(true);
  input->set_enable_client_side_music_override(true);
  input->set_enable_unannotated_music_triggering(true);
  status->set_play_some_music_status(Status::SUPPORTED);
  status->set_play_genre_music_status(Status::SUPPORTED);
  status->set_play_music_on_app_status(Status::SUPPORTED);
  status->set_modular_action_play_media_status(Status::SUPPORTED);
  status->set_background_tts_status(Status::SUPPORTED);
  input->set_hide_action_ui_for_media_control(true);

  // Productivity.
  EnableEbbmoor(input, {orvun::SET_ALARM, orvun::SET_TIMER, orvun::SELF_NOTE,
                        orvun::ADD_CALENDAR_EVENT, orvun::ADD_REMINDER, orvun::CREATE_LIST,
                        orvun::SHOW_LIST, orvun::NAVIGATE_TO_CONTACT});
  status->set_provider_argument_status(Status::SUPPORTED);
  for (orvun::ActionType type : {orvun::SET_ALARM, orvun::SET_TIMER, orvun::SELF_NOTE}) {
    (*input->mutable_action_type_params())[type].set_app_selection_by_voice_enabled(true);
  }
  status->set_set_timer_status(Status::SUPPORTED);
  status->set_enable_reminders_creation_with_arp(Status::SUPPORTED);
  // The reminders-list button status is field 160, which the schema names after kelvast;
  // no field of the status record is called view_reminders_quorlin_button_status.
  status->set_view_reminders_kelvast_button_status(Status::SUPPORTED);
  status->set_add_reminder_smartlists_category_status(Status::SUPPORTED);
  status->set_add_reminder_smartlists_category_extension_status(Status::SUPPORTED);
  status->set_viapi_alarm_status(Status::SUPPORTED);
  input->set_enable_recurring_alarm(true);
  input->set_enable_appreciation_help_action(true);
  input->set_enable_implicit_help_action(true);
  input->set_reopen_mic_after_hotword_help(true);
  status->set_photo_capture_status(Status::SUPPORTED);
  status->set_video_capture_status(Status::SUPPORTED);

  if (params.has_android_version_string()) input->set_android_version(params.android_version_string());
  if (params.has_akvo_version()) input->set_akvo_version(params.akvo_version());
  if (params.has_device_type()) input->set_device_type(params.device_type());
}

std::unique_ptr<FeatureSetMap> ParseFeatureSetMap(std::string_view bytes) {
  auto map = std::make_unique<FeatureSetMap>();
  if (!map->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    LOG(ERROR) << "Failed to load the FeatureSetMap.";
    return nullptr;
  }
  return map;
}

const FeatureSetMap* LoadFeatureSetMap() {
  static const FeatureSetMap* const map = [] {
    const actions_proto::EmbeddedFile* file =
        actions_proto::FindEmbeddedFile(actions_proto::kFeatureSetMapFileName);
    if (file == nullptr) {
      LOG(ERROR) << "Failed to load the FeatureSetMap.";
      return static_cast<const FeatureSetMap*>(nullptr);
    }
    return static_cast<const FeatureSetMap*>(ParseFeatureSetMap(file->contents()).release());
  }();
  return map;
}

void BuildActionConverterParams(const OfflineActionConverterParams& params,
                                const OfflineActionData* action_data,
                                const WallClockMillis& clock, volumbrex::ActionInput* action_input,
                                knowledge_context::ClientOptInContext* opt_in,
                                orvun::ActionConverterParams* converter_params) {
  FillActionInput(params, action_data, action_input);
  converter_params->set_action_input(action_input);
  knowledge_context::OptInStatus* device_state = opt_in->mutable_device_state_and_content_status();
  device_state->set_opted_in(true);
  device_state->set_eligibility(knowledge_context::OptInStatus::ELIGIBLE);
  converter_params->client_opt_in_context = opt_in;
  converter_params->current_time_ms = clock();
  converter_params->raw_query = params.raw_search_query();
  converter_params->offline = true;
  converter_params->language = params.language();
  const i18n_identifiers::LanguageCode& code = LocaleLanguageCode(params.locale_code());
  converter_params->language_code = &code;
  converter_params->base_language = BaseLanguage(code);
  converter_params->region = RegionText(code.region());
  converter_params->time_zone = params.time_zone();
  converter_params->display_email = params.display_email();
  converter_params->tts_modality = params.tts_modality();
  if (params.has_action_flow_state()) converter_params->set_action_flow_state(&params.action_flow_state());
  if (params.has_dialog_context()) converter_params->set_dialog_context(&params.dialog_context());
  converter_params->feature_set_map = LoadFeatureSetMap();
  converter_params->action_data = action_data;
}

}  // namespace offline
}  // namespace actions
}  // namespace quality

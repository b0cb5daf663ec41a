#include "actions/builder/quality/actions/common/configuration/config_derivation.h"

#include <set>
#include <unordered_map>
#include <utility>

#include "actions/builder/quality/actions/common/configuration/version_utils.h"
#include "assistant/api/core_types/device_type.pb.h"
#include "base/logging.h"
#include "quality/actions/common/configuration/feature_set_map.pb.h"

namespace quality {
namespace actions {
namespace {

using volumbrex::ActionInput;
using Status = volumbrex::AndroidNativeActionStatus;
using SurfaceType = assistant::api::core_types::SurfaceType;

const std::set<int>& T1Languages() {
  static const auto* const languages = new std::set<int>{
      i18n::languages::PORTUGUESE_B, i18n::languages::ENGLISH, i18n::languages::FRENCH,
      i18n::languages::GERMAN,       i18n::languages::ITALIAN, i18n::languages::JAPANESE,
      i18n::languages::KOREAN,       i18n::languages::RUSSIAN, i18n::languages::SPANISH};
  return *languages;
}

const std::set<int>& Alpha14Languages() {
  static const auto* const languages = new std::set<int>{
      i18n::languages::CHINESE,    i18n::languages::CHINESE_T, i18n::languages::CZECH,
      i18n::languages::DANISH,     i18n::languages::DUTCH,     i18n::languages::FINNISH,
      i18n::languages::INDONESIAN, i18n::languages::NORWEGIAN, i18n::languages::POLISH,
      i18n::languages::SWEDISH,    i18n::languages::THAI,      i18n::languages::TURKISH,
      i18n::languages::UKRAINIAN,  i18n::languages::VIETNAMESE};
  return *languages;
}

FlagAccessors BoolField(bool (ActionInput::*get)() const, void (ActionInput::*set)(bool)) {
  return {[get](const ActionInput& input) { return (input.*get)(); },
          [set](ActionInput* input, bool value) { (input->*set)(value); }};
}

FlagAccessors StatusField(Status::ActionStatus (Status::*get)() const,
                          void (Status::*set)(Status::ActionStatus)) {
  return {ConvertStatusGetterToFlagGetter([get](const Status& status) { return (status.*get)(); }),
          ConvertStatusSetterToFlagSetter(
              [set](Status* status, Status::ActionStatus value) { (status->*set)(value); })};
}

const std::unordered_map<std::string, FlagAccessors>& BuiltInFlags() {
  static const auto* const flags = new std::unordered_map<std::string, FlagAccessors>{
      {"MEDIA_enable_action_sor_lite_backend",
       BoolField(&ActionInput::enable_action_sor_lite_for_media,
                 &ActionInput::set_enable_action_sor_lite_for_media)},
      {"MEDIA_enable_client_side_app_from_parse",
       BoolField(&ActionInput::enable_client_side_app_from_parse,
                 &ActionInput::set_enable_client_side_app_from_parse)},
      {"MEDIA_enable_client_side_app_override",
       BoolField(&ActionInput::enable_client_side_app_override,
                 &ActionInput::set_enable_client_side_app_override)},
      {"MEDIA_enable_client_side_music_override",
       BoolField(&ActionInput::enable_client_side_music_override,
                 &ActionInput::set_enable_client_side_music_override)},
      {"MEDIA_enable_pobrel_backend",
       StatusField(&Status::vendra_store_action_status, &Status::set_vendra_store_action_status)},
      {"MEDIA_enable_leapmat_actions_for_media",
       BoolField(&ActionInput::enable_leapmat_actions_for_media,
                 &ActionInput::set_enable_leapmat_actions_for_media)},
      {"MEDIA_modular_action_open_app_enabled_version",
       StatusField(&Status::modular_action_open_app_status,
                   &Status::set_modular_action_open_app_status)},
      {"MEDIA_modular_action_play_media_enabled",
       StatusField(&Status::modular_action_play_media_status,
                   &Status::set_modular_action_play_media_status)},
      {"MEDIA_open_app_no_delay_enabled",
       StatusField(&Status::open_app_no_delay_status, &Status::set_open_app_no_delay_status)},
  };
  return *flags;
}

bool CountryMatches(const Restrictions& restrictions, const std::string& region) {
  for (const std::string& country : restrictions.country()) {
    if (country == "all" || country == region) return true;
  }
  return false;
}

bool LanguageMatches(const Restrictions& restrictions, i18n::languages::Language language) {
  const std::string& language_name = i18n::languages::Language_Name(language);
  for (const std::string& entry : restrictions.language()) {
    if (entry == "all" || entry == language_name) return true;
    if (entry == "T1Language" && T1Languages().count(language) != 0) return true;
    if (entry == "Alpha14Language" && Alpha14Languages().count(language) != 0) return true;
  }
  return false;
}

bool ClientConditionMatches(const Config& config, const orvun::ActionConverterParams& params) {
  switch (config.client_conditions_case()) {
    case Config::CLIENT_CONDITIONS_NOT_SET:
      return true;
    case Config::kDeviceCapabilities:
      return false;
    case Config::kClientVersions:
      break;
  }
  const ClientVersions& versions = config.client_versions();
  switch (params.action_input().device_type()) {
    case SurfaceType::WEKU_AKVO:
    case SurfaceType::WEKU_AKVO_TOLMAR_OS:
    case SurfaceType::WEKU_ANDROID_LITE:
    case SurfaceType::WEKU_ANDROID_TABLET:
      if (versions.has_weku_and_search_akvo_version()) {
        return AndroidClientVersionMatches(versions.weku_and_search_akvo_version(), params);
      }
      return versions.has_weku_akvo_version() &&
             AndroidClientVersionMatches(versions.weku_akvo_version(), params);
    case SurfaceType::MULTIMODAL_AKVO:
      return versions.has_weku_and_search_akvo_version() &&
             AndroidClientVersionMatches(versions.weku_and_search_akvo_version(), params);
    default:
      return false;
  }
}

bool ConfigMatches(const Config& config, const orvun::ActionConverterParams& params) {
  return config.omit_rollout() && CountryMatches(config.restrictions(), params.region) &&
         LanguageMatches(config.restrictions(), params.language) &&
         ClientConditionMatches(config, params);
}

bool FeatureSetMapEnables(const FeatureSetMap& map, int32_t vertical, const std::string& name,
                          const orvun::ActionConverterParams& params) {
  const auto found = map.feature_set_map().find(vertical);
  if (found == map.feature_set_map().end()) return false;
  for (const FeatureSpec& spec : found->second.feature_spec()) {
    if (spec.name() != name) continue;
    if (spec.enable_unconditionally()) return true;
    for (const Config& config : spec.config()) {
      if (ConfigMatches(config, params)) return true;
    }
  }
  return false;
}

}  // namespace

FlagGetter ConvertStatusGetterToFlagGetter(StatusGetter getter) {
  return [getter = std::move(getter)](const ActionInput& input) {
    return getter(input.android_native_action_status()) == Status::SUPPORTED;
  };
}

FlagSetter ConvertStatusSetterToFlagSetter(StatusSetter setter) {
  return [setter = std::move(setter)](ActionInput* input, bool value) {
    setter(input->mutable_android_native_action_status(),
           value ? Status::SUPPORTED : Status::UNSUPPORTED_VERSION);
  };
}

const FlagAccessors* FindBuiltInFlag(const std::string& key) {
  const auto found = BuiltInFlags().find(key);
  return found == BuiltInFlags().end() ? nullptr : &found->second;
}

bool GetConfigValue(const orvun::ActionConverterParams* params, int32_t vertical,
                    const std::string& name) {
  if (params == nullptr) {
    LOG_EVERY_N_SEC(WARNING, 60) << "Null ActionConverterParams, returning false for all config values.";
    return false;
  }
  if (params->feature_set_map != nullptr) {
    if (FeatureSetMapEnables(*params->feature_set_map, vertical, name, *params)) return true;
  } else {
    LOG_EVERY_N_SEC(WARNING, 60) << "Uninitialized FeatureSetMap in ActionConverterParams.";
  }
  const std::string vertical_name =
      FeatureSetMap::VerticalName_IsValid(vertical)
          ? FeatureSetMap::VerticalName_Name(static_cast<FeatureSetMap::VerticalName>(vertical))
          : std::string();
  const FlagAccessors* flag = FindBuiltInFlag(vertical_name + "_" + name);
  return flag != nullptr && flag->get(params->action_input());
}

}  // namespace actions
}  // namespace quality

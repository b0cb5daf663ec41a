/*
 * Turns a parsed request to change a device setting into an ActionV2 proto. The constructor does
 * the deciding: InitFromParse sends the setting to a Configure method, which copies a table row
 * into member fields, checks the client's status flags and chooses between changing the setting in
 * place and opening a settings screen. GetActionV2Impl later reads those fields back through
 * GetUserIntents, GetArguments and GetPrompts, so configuration has to be complete before it runs.
 * Driving mode shares the first phase but builds its output from a navigation URI instead.
 */
#include "actions/verticals/device/device.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/verticals/local/maps_intents.h"
#include "actions/verticals/media/utils/hosts.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "base/callback.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using Parse = nlp_semantic_parsing::models::device::ChangeDeviceSetting;
using Modification = nlp_semantic_parsing::models::device::ValueModification;
using Status = volumbrex::AndroidNativeActionStatus;
using Kind = orvun::DeviceSettingsArgument;

constexpr char kDeviceFile[] = "quality/actions/verticals/device/device";
constexpr char kFallbackSettings[] = "android.settings.SETTINGS";
constexpr int32_t kFallbackUiType = 7193;
constexpr int32_t kInPlaceExecutionUiType = 9865;
constexpr int32_t kInPlaceSpokenId = 1162;
constexpr int32_t kCanceledDisplayId = 704;
// The one argument an action carries. The user intent, the execute-argument info and the in-place
// intent extra all refer to the argument by this id, so they must agree with the id set in
// GetArguments.
constexpr int kArgumentId = 1;
constexpr char kDrivingModeUri[] = "zarnex.navigation:/?free=1&mode=d&entry=fnbv";
constexpr int32_t kDrivingModeUiType = 18458;
constexpr int32_t kDrivingModeSettingsUiType = 20342;

// One row of the settings table: the setting's own settings screen and its messages.
struct SettingRow {
  int setting;
  int32_t action_type;
  // A null here also drops the generic settings fallback, because ApplySettingRow sets the two
  // intents together.
  const char* settings_action;  // null: none
  int32_t action_ui_type;
  // A negative value leaves the UI type unset on the execution info.
  int32_t settings_ui_type;
  int32_t title_id;
  // Zero means that neither the execution infos nor the user intent's title get this message.
  int32_t label_id;
  int32_t display_id;
  int32_t spoken_id;
  const char* description;
  const char* icon_path;  // under the static-content host; null: none
};

// Rows are positional, so a new column must be added to every row. Lookup stops at the first
// match, which means a second row for the same setting would be ignored.
constexpr SettingRow kSettingRows[] = {
    {Parse::WIFI, 50, "android.settings.WIFI_SETTINGS", 7021, 7049, 468, 725, 539, 532,
     "Open wifi settings", "/images/device/wifi.png"},
    {Parse::BLUETOOTH, 51, "android.settings.BLUETOOTH_SETTINGS", 7017, 7045, 461, 729, 534, 527,
     "Open bluetooth setting", "/images/device/bluetooth.png"},
    {Parse::AIRPLANE_MODE, 52, "android.settings.AIRPLANE_MODE_SETTINGS", 7016, 7044, 460, 730,
     533, 526, "Open airplane mode settings", "/images/device/airplane.png"},
    {Parse::BRIGHTNESS, 53, "android.settings.DISPLAY_SETTINGS", 7018, 7046, 462, 728, 535, 528,
     "Open display settings", "/images/device/brightness.png"},
    {Parse::VOLUME, 54, "android.settings.SOUND_SETTINGS", 7020, 7048, 467, 726, 538, 531,
     "Open volume settings", "/images/device/volume.png"},
    {Parse::FLASHLIGHT, 97, nullptr, 9343, -1, 0, 0, 0, 0, "", nullptr},
    {Parse::LOCATION, 64, "android.settings.LOCATION_SOURCE_SETTINGS", 7019, 7047, 465, 727, 537,
     530, "Open location settings", "/images/device/location.png"},
    {Parse::BATTERY_SAVER_MODE, 114, "android.settings.BATTERY_SAVER_SETTINGS", 16780, 16799,
     1232, 1229, 1234, 1233, "Open battery saver mode settings", "/images/device/battery_saver.png"},
    {Parse::ACCESSIBILITY, 137, "android.settings.ACCESSIBILITY_SETTINGS", 15068, 15067, 1206,
     1205, 1204, 1207, "Open accessibility settings", "/icons/material/system/accessibility.png"},
    {Parse::NFC, 138, "android.settings.NFC_SETTINGS", 15070, 15069, 1210, 1209, 1208, 1211,
     "Open NFC settings", "/icons/material/system/nfc.png"},
    {Parse::DRIVING_MODE, 146, nullptr, kDrivingModeUiType, kDrivingModeSettingsUiType, 0, 0, 0,
     0, "", nullptr},
};

// The in-place form of an on/off switch.
struct SwitchRow {
  // Must also have a row in kSettingRows, which supplies the settings-screen form used when the
  // in-place form is not available.
  int setting;
  int32_t kind;
  int32_t ui_type;
  const char* on;
  const char* off;
  int32_t spoken_on;
  int32_t spoken_off;
  // When null, the switch is carried out only through the device settings argument, with no
  // Android intent attached to the in-place entry.
  const char* intent_action;  // null: none
  // Name of the boolean extra that carries the new state. FillIntentExecutionInfo refuses to build
  // an in-place intent without it, so a row with an intent action needs a key too.
  const char* extra_key;
};

// Needs a row for each setting that InitFromParse passes to ConfigureNativeSwitch, since that
// method dereferences the lookup result directly.
constexpr SwitchRow kSwitchRows[] = {
    {Parse::AIRPLANE_MODE, Kind::AIRPLANE_MODE, 14321, "Turn on airplane mode",
     "Turn off airplane mode", 1187, 1186, "android.settings.VOICE_CONTROL_AIRPLANE_MODE",
     "airplane_mode_enabled"},
    {Parse::BATTERY_SAVER_MODE, Kind::BATTERY_SAVER, 16801, "Turn on battery saver",
     "Turn off battery saver", 1231, 1230, "android.settings.VOICE_CONTROL_BATTERY_SAVER_MODE",
     "android.settings.extra.battery_saver_mode_enabled"},
    {Parse::LOCATION, Kind::GPS, 45061, "Turn on location", "Turn off location", 1321, 1320,
     nullptr, ""},
};

// The result points into the constant table, so it stays valid for the life of the program and
// must not be freed. Null means the setting has no row.
const SettingRow* FindSettingRow(int setting) {
  for (const SettingRow& row : kSettingRows) {
    if (row.setting == setting) return &row;
  }
  return nullptr;
}

const SwitchRow* FindSwitchRow(int setting) {
  for (const SwitchRow& row : kSwitchRows) {
    if (row.setting == setting) return &row;
  }
  return nullptr;
}

// Other states, such as QUICK_CHANGE, are not a plain switch and so never qualify for the native
// on/off form.
bool IsOnOffRequest(const Parse& parse) {
  return parse.state() == Parse::ON || parse.state() == Parse::OFF;
}

int32_t SaturatingInt32(double number) {
  if (std::isnan(number)) return 0;
  // 2147483648.0 is 2^31, one more than the largest int32_t, and a double holds it exactly, so the
  // comparison has no rounding error.
  if (number >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (number <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(number);
}

// Maps a named level to a percentage, for example HIGH to 65. A level not listed gets 20, the same
// as LOW.
int32_t FixedValuePercentage(int fixed_value) {
  switch (fixed_value) {
    case Modification::VERY_LOW:
      return 10;
    case Modification::LOW:
      return 20;
    case Modification::MEDIUM:
      return 50;
    case Modification::HIGH:
      return 65;
    case Modification::VERY_HIGH:
      return 90;
    case Modification::DEFAULT:
      return 40;
    default:
      return 20;
  }
}

// The largest fallback group of a list of execution infos, plus one.
template <typename List>
int32_t NextFallbackGroup(const List& infos) {
  // Starting from zero makes the first group of an empty list 1. A list whose groups are 1 and 2
  // gives 3.
  int32_t largest = 0;
  for (const orvun::ExecutionInfo& info : infos) largest = std::max(largest, info.fallback_group());
  return largest + 1;
}

void AddBoolValueExtra(const char* key, orvun::AndroidIntentExecutionInfo* intent) {
  orvun::AndroidBundleKeyValue* extra = intent->add_extra();
  extra->set_key(key);
  // The type tag has to match the value field that is filled in below.
  extra->set_type(orvun::AndroidBundleKeyValue::BOOLEAN);
  extra->mutable_value()->set_bool_value(true);
}

// Creates the object on the heap and hands ownership to the caller.
Action* NewDeviceAction(const orvun::ActionConverterParams* params,
                        const Interpretation* interpretation, const orvun::ActionV2* previous) {
  return new DeviceAction(params, interpretation, previous);
}

using Registration = util_registration::ObjectRegistration<Action, ActionCreator>;
using Alias = util_registration::AliasRegistration<Action, ActionCreator>;
// Registration happens as a side effect of constructing these namespace-scope objects during
// static initialization; nothing else in the code refers to them.
const Registration kDeviceRegistration(
    "DeviceAction", kDeviceFile,
    std::unique_ptr<ActionCreator>(NewPermanentResultCallback(&NewDeviceAction)));
// The second string must match the name registered above, or the alias would point at nothing.
const Alias kDeviceAlias("change_device_setting", "DeviceAction", kDeviceFile);

}  // namespace

// Keeps a pointer into the interpretation rather than a copy, so the interpretation must outlive
// this action.
DeviceAction::DeviceAction(const orvun::ActionConverterParams* params,
                           const Interpretation* interpretation,
                           const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  if (interpretation != nullptr && interpretation->HasExtension(Parse::change_device_setting)) {
    parse_ = &interpretation->GetExtension(Parse::change_device_setting);
  }
  // Must come last, because InitFromParse reads parse_. The result is stored rather than reported,
  // and GetActionV2Impl acts on it.
  enabled_ = InitFromParse();
}

DeviceAction::~DeviceAction() = default;

// Falls back to the default proto instance when there are no params, so callers can read flags
// without a null check.
const volumbrex::AndroidNativeActionStatus& DeviceAction::status() const {
  if (action_converter_params() == nullptr) return Status::default_instance();
  return action_converter_params()->action_input().android_native_action_status();
}

// SUPPORTED is the only value that turns a feature on; any other status counts as off.
bool DeviceAction::IsOn(Status::ActionStatus value) const { return value == Status::SUPPORTED; }

// Returns whether the action may be offered. A false result does not undo fields already set,
// since several settings apply their table row before the status check.
bool DeviceAction::InitFromParse() {
  const volumbrex::ActionInput& input = action_converter_params() != nullptr
                                            ? action_converter_params()->action_input()
                                            : volumbrex::ActionInput::default_instance();
  zero_argument_ui_ = input.client_supports_zero_argument_ui();
  if (parse_ == nullptr || !parse_->has_setting()) return false;
  const int setting = parse_->setting();
  // A request that names a setting but no state, such as a bare "bluetooth", is accepted only for
  // these three settings and only if the client supports verbless actions. A bare airplane mode
  // request stops here.
  if (!parse_->has_state()) {
    const bool verbless_setting =
        setting == Parse::WIFI || setting == Parse::BLUETOOTH || setting == Parse::FLASHLIGHT;
    if (!verbless_setting || !IsOn(status().verbless_inline_device_actions_status())) return false;
  }
  set_execute(parse_->has_state());
  switch (setting) {
    case Parse::WIFI:
      return ConfigureWifiOrBluetooth(/*bluetooth=*/false);
    case Parse::BLUETOOTH:
      return ConfigureWifiOrBluetooth(/*bluetooth=*/true);
    case Parse::AIRPLANE_MODE:
    case Parse::BATTERY_SAVER_MODE:
    case Parse::LOCATION:
      return ConfigureNativeSwitch(setting);
    // Accessibility and NFC have no in-place form, so they can only open their settings screens.
    case Parse::ACCESSIBILITY:
      ApplySettingRow(setting);
      return IsOn(status().device_accessibility_status());
    case Parse::NFC:
      ApplySettingRow(setting);
      return IsOn(status().device_nfc_status());
    case Parse::FLASHLIGHT:
      return ConfigureFlashlight();
    case Parse::BRIGHTNESS:
      return ConfigureBrightness();
    case Parse::VOLUME:
      return ConfigureVolume();
    case Parse::DRIVING_MODE:
      ApplySettingRow(setting);
      // Only switching driving mode on is offered; any other state leaves the action disabled.
      return parse_->state() == Parse::ON;
    default:
      return false;
  }
}

// Overwrites the UI types, message ids and description with the row's defaults. Callers therefore
// apply the row first and make their own changes afterwards. With no matching row it returns false
// and changes nothing.
bool DeviceAction::ApplySettingRow(int setting) {
  const SettingRow* row = FindSettingRow(setting);
  if (row == nullptr) return false;
  set_action_type(row->action_type);
  // A setting with its own screen also gets the general settings screen, which GetUserIntents adds
  // after it as a later fallback.
  if (row->settings_action != nullptr) {
    settings_intent_action_ = row->settings_action;
    fallback_intent_action_ = kFallbackSettings;
    fallback_ui_type_ = kFallbackUiType;
  }
  action_ui_type_ = row->action_ui_type;
  settings_ui_type_ = row->settings_ui_type;
  title_id_ = row->title_id;
  label_id_ = row->label_id;
  display_prompt_id_ = row->display_id;
  spoken_prompt_id_ = row->spoken_id;
  description_ = row->description;
  if (row->icon_path != nullptr) {
    icon_url_ = utils::HttpsUrl(utils::StaticContentHost(), row->icon_path);
  }
  return true;
}

// Setting in_place_ changes two outputs: GetArguments emits a device settings argument instead of
// a title and icon, and GetUserIntents puts an execution info for that argument ahead of the
// settings screens.
void DeviceAction::SetInPlace(int32_t kind, int32_t ui_type) {
  in_place_ = true;
  setting_kind_ = kind;
  in_place_ui_type_ = ui_type;
}

// Chooses among three forms: an on/off toggle for a request without a state, a direct switch for
// on or off when the client has native support, and otherwise the settings screen.
bool DeviceAction::ConfigureWifiOrBluetooth(bool bluetooth) {
  ApplySettingRow(bluetooth ? Parse::BLUETOOTH : Parse::WIFI);
  const bool native = IsOnOffRequest(*parse_) &&
                      IsOn(bluetooth ? status().device_bluetooth_native_status()
                                     : status().device_wifi_native_status());
  const bool toggle =
      !parse_->has_state() && IsOn(status().non_auto_executing_inline_device_actions_ui_status());
  const bool available =
      IsOn(bluetooth ? status().device_bluetooth_status() : status().device_wifi_status());
  // Either status is enough. Support for the toggle UI alone is not, so a bare "wifi" also needs
  // the wifi status to be on.
  if (!available && !native) return false;
  const char* name = bluetooth ? "bluetooth" : "wifi";
  const int32_t kind = bluetooth ? Kind::BLUETOOTH : Kind::WIFI;
  const int32_t ui_type = bluetooth ? 9347 : 9345;
  // FillIntentExecutionInfo copies this flag to each intent it builds, including the general
  // settings fallback.
  if (bluetooth && !native) check_permission_ = true;
  if (toggle) {
    SetInPlace(kind, ui_type);
    description_ = std::string("Turn on/off ") + name;
  } else if (native) {
    // Example: "turn off wifi" with native support sets turn_on_ to false, the description to
    // "Turn off wifi" and the spoken message to 557. The display message stays at the row's 539.
    SetInPlace(kind, ui_type);
    turn_on_ = parse_->state() == Parse::ON;
    description_ = std::string(turn_on_ ? "Turn on " : "Turn off ") + name;
    spoken_prompt_id_ = bluetooth ? (turn_on_ ? 556 : 555) : (turn_on_ ? 558 : 557);
  }
  return true;
}

// Handles the settings listed in kSwitchRows. Without native support, or for a request that is
// neither on nor off, the values from ApplySettingRow stand and the action opens the settings
// screen.
bool DeviceAction::ConfigureNativeSwitch(int setting) {
  ApplySettingRow(setting);
  const SwitchRow& row = *FindSwitchRow(setting);
  Status::ActionStatus available;
  Status::ActionStatus native_status;
  if (setting == Parse::AIRPLANE_MODE) {
    available = status().device_airplane_status();
    native_status = status().device_airplane_native_status();
  } else if (setting == Parse::BATTERY_SAVER_MODE) {
    available = status().device_battery_saver_status();
    native_status = status().device_battery_saver_native_status();
    // Set before the native check, so these messages apply to the settings-screen form as well.
    unavailable_spoken_id_ = 1318;
    unavailable_display_id_ = 1319;
  } else {
    available = status().device_gps_status();
    native_status = status().device_gps_native_status();
  }
  const bool native = IsOnOffRequest(*parse_) && IsOn(native_status);
  // Native support is sufficient by itself, even when the general status for the setting is off.
  if (!IsOn(available) && !native) return false;
  if (native) {
    SetInPlace(row.kind, row.ui_type);
    if (row.intent_action != nullptr) in_place_intent_action_ = row.intent_action;
    in_place_extra_key_ = row.extra_key;
    turn_on_ = parse_->state() == Parse::ON;
    spoken_prompt_id_ = turn_on_ ? row.spoken_on : row.spoken_off;
    description_ = turn_on_ ? row.on : row.off;
  }
  return true;
}

bool DeviceAction::ConfigureFlashlight() {
  // Applied before the status checks because GetPuntInfo can let a disabled flashlight action be
  // built, and that action still needs its action type.
  ApplySettingRow(Parse::FLASHLIGHT);
  if (!IsOn(status().device_flashlight_status())) return false;
  if (is_spell() && !IsOn(status().enable_harry_potter_actions())) return false;
  // Must follow ApplySettingRow, which would otherwise put the row's 9343 back.
  if (is_spell()) action_ui_type_ = 27768;
  // Flashlight has no settings screen in the table, so the in-place form is used whether or not a
  // state was given.
  SetInPlace(Kind::FLASHLIGHT, 9340);
  if (parse_->has_state()) {
    turn_on_ = parse_->state() == Parse::ON;
    title_id_ = turn_on_ ? 1196 : 1197;
    // Spells keep the row's zero prompt ids instead of the usual on/off messages.
    if (!is_spell()) {
      spoken_prompt_id_ = turn_on_ ? 702 : 701;
      display_prompt_id_ = spoken_prompt_id_;
    }
    description_ = turn_on_ ? "Turn on flashlight" : "Turn off flashlight";
  } else {
    description_ = "Turn on/off flashlight";
  }
  unavailable_spoken_id_ = 919;
  unavailable_display_id_ = 920;
  return true;
}

bool DeviceAction::ConfigureBrightness() {
  ApplySettingRow(Parse::BRIGHTNESS);
  if (!IsOn(status().device_display_status())) return false;
  // The range test relies on the enum order, with UP_BRIGHTNESS lowest and MIN_BRIGHTNESS highest
  // of the adjustment states. A value modification counts as an adjustment even without a
  // brightness state.
  const bool adjustment =
      (parse_->has_brightness_state() && parse_->brightness_state() >= Parse::UP_BRIGHTNESS &&
       parse_->brightness_state() <= Parse::MIN_BRIGHTNESS) ||
      parse_->has_value_modification();
  // Anything but a supported quick change still succeeds, but as a link to display settings with
  // the row's prompts.
  if (parse_->state() != Parse::QUICK_CHANGE || !adjustment ||
      !IsOn(status().device_inline_brightness_status())) {
    return true;
  }
  SetInPlace(Kind::BRIGHTNESS, 16379);
  // Replaces the prompts that go with opening the settings screen (535 and 528). The cases below
  // may set a more specific spoken message.
  display_prompt_id_ = 0;
  spoken_prompt_id_ = kInPlaceSpokenId;
  // With no brightness state, the adjustment can only have come from a value modification, so
  // reading it here is valid.
  if (!parse_->has_brightness_state()) {
    SetValueFromModification();
    return true;
  }
  // Separates a target from a direction. UP_BRIGHTNESS with an absolute numeric 70 percent becomes
  // PERCENTAGE_VALUE with value 70; with a relative modification it becomes a plain INCREASE and
  // the amount is not passed on.
  const bool absolute = parse_->has_value_modification() &&
                        parse_->value_modification().modification_type() == Modification::ABSOLUTE;
  switch (parse_->brightness_state()) {
    case Parse::UP_BRIGHTNESS:
    case Parse::DOWN_BRIGHTNESS: {
      if (absolute) {
        SetValueFromModification();
        break;
      }
      const bool up = parse_->brightness_state() == Parse::UP_BRIGHTNESS;
      value_change_ = up ? Kind::INCREASE : Kind::DECREASE;
      description_ = up ? "Increase brightness" : "Decrease brightness";
      spoken_prompt_id_ = up ? 1218 : 1215;
      break;
    }
    case Parse::MAX_BRIGHTNESS:
      value_change_ = Kind::MAXIMUM_VALUE;
      description_ = "Set brightness to maximum";
      spoken_prompt_id_ = 1216;
      break;
    case Parse::MIN_BRIGHTNESS:
      value_change_ = Kind::MINIMUM_VALUE;
      description_ = "Set brightness to minimum";
      spoken_prompt_id_ = 1217;
      break;
    default:
      break;
  }
  return true;
}

bool DeviceAction::ConfigureVolume() {
  ApplySettingRow(Parse::VOLUME);
  // Either status enables the action, but the in-place form below specifically needs the inline
  // volume status. With only the sound status on, a volume change opens sound settings.
  if (!IsOn(status().device_sound_status()) && !IsOn(status().device_inline_volume_status())) {
    return false;
  }
  if (is_spell() && !IsOn(status().enable_harry_potter_actions())) return false;
  if (is_spell()) action_ui_type_ = 27770;
  const int volume_state = parse_->volume_state();
  // Volume states are listed one by one rather than tested as a range, so a state missing from
  // this list does not count as an adjustment by itself.
  const bool adjustment = parse_->has_value_modification() ||
                          (parse_->has_volume_state() &&
                           (volume_state == Parse::UP_VOLUME || volume_state == Parse::DOWN_VOLUME ||
                            volume_state == Parse::MAX_VOLUME || volume_state == Parse::MUTE_PHONE ||
                            volume_state == Parse::UNMUTE_PHONE));
  if (parse_->state() != Parse::QUICK_CHANGE || !adjustment ||
      !IsOn(status().device_inline_volume_status())) {
    return true;
  }
  SetInPlace(Kind::VOLUME, 16380);
  display_prompt_id_ = 0;
  // Unlike brightness, none of the volume cases below replaces this spoken message.
  spoken_prompt_id_ = kInPlaceSpokenId;
  if (!parse_->has_volume_state()) {
    SetValueFromModification();
    return true;
  }
  const bool absolute = parse_->has_value_modification() &&
                        parse_->value_modification().modification_type() == Modification::ABSOLUTE;
  switch (volume_state) {
    case Parse::UP_VOLUME:
    case Parse::UNMUTE_PHONE:
    case Parse::DOWN_VOLUME: {
      if (absolute) {
        SetValueFromModification();
        break;
      }
      // Unmuting is treated as turning the volume up, so it shares the INCREASE result and
      // description.
      const bool up = volume_state != Parse::DOWN_VOLUME;
      value_change_ = up ? Kind::INCREASE : Kind::DECREASE;
      description_ = up ? "Turn up volume" : "Turn down volume";
      break;
    }
    case Parse::MAX_VOLUME:
      value_change_ = Kind::MAXIMUM_VALUE;
      description_ = "Set volume to maximum";
      break;
    case Parse::MUTE_PHONE:
      // Muting is expressed as the minimum value; there is no separate mute change.
      value_change_ = Kind::MINIMUM_VALUE;
      description_ = "Mute volume";
      break;
    default:
      break;
  }
  return true;
}

// Produces a change type and a number. A numeric 70.9 marked as a percentage gives
// PERCENTAGE_VALUE and 70; without that mark it gives EXACT_VALUE and 70. A named level such as
// MEDIUM ignores the number and gives 50 percent.
void DeviceAction::ValueFromModification(const Modification& modification, int32_t* value_change,
                                         int32_t* value) {
  *value = SaturatingInt32(modification.value());
  if (modification.fixed_value() == Modification::USE_NUMERIC_VALUE) {
    *value_change = modification.is_percentage() ? Kind::PERCENTAGE_VALUE : Kind::EXACT_VALUE;
    return;
  }
  *value_change = Kind::PERCENTAGE_VALUE;
  *value = FixedValuePercentage(modification.fixed_value());
}

// Callers must first establish that a value modification is present, as this does not check.
void DeviceAction::SetValueFromModification() {
  ValueFromModification(parse_->value_modification(), &value_change_, &value_);
}

// Fills an info that the caller has already added to a list. An empty action returns false with
// the info untouched, whereas an in-place request that lacks a parse or an extra key clears it,
// including anything the caller had set.
bool DeviceAction::FillIntentExecutionInfo(const std::string& action, int32_t ui_type,
                                           bool in_place, int32_t fallback_group,
                                           orvun::ExecutionInfo* info) {
  if (action.empty()) return false;
  info->set_fallback_group(fallback_group);
  orvun::AndroidIntentExecutionInfo* intent =
      info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  if (in_place) {
    if (parse_ == nullptr || in_place_extra_key_.empty()) {
      info->Clear();
      return false;
    }
    const bool speech = action_converter_params() != nullptr &&
                        action_converter_params()->action_input().is_speech_request();
    utils::AddVoiceQueryExtras(intent, speech, /*no_ui=*/true);
    orvun::AndroidBundleKeyValue* extra = intent->add_extra();
    // The extra's value is built from the argument id and SETTING_ENABLED instead of turn_on_,
    // which ties the intent to the argument's state.
    extra->set_key(in_place_extra_key_);
    extra->set_type(orvun::AndroidBundleKeyValue::BOOLEAN);
    *extra->mutable_value() =
        utils::MakeFormattedValue("", kArgumentId, orvun::FormattedParameter::SETTING_ENABLED);
  }
  intent->set_action(action);
  if (label_id_ != 0) utils::SetMessageId(label_id_, info->mutable_label());
  intent->set_check_permission(check_permission_);
  // A UI type of zero or more replaces one already on the info. For in-place airplane mode, 7044
  // takes the place of the 9865 set in GetUserIntents.
  if (ui_type >= 0) info->set_ve_ui_type(ui_type);
  return true;
}

// Adds the same intent to the execute, edit, done, uncertain and canceled lists, so the settings
// screen can be reached from each of those outcomes.
void DeviceAction::AddIntentToUserIntent(const std::string& action, int32_t ui_type,
                                         orvun::UserIntent* user_intent) {
  if (action.empty()) return;
  auto fill = [&](auto* list) {
    // Each list is numbered separately, and the group is computed before Add() appends the new
    // entry. For native airplane mode the in-place intent is group 1 in the execute list, so the
    // settings screen gets 2 and general settings 3; in the edit list those two get 1 and 2.
    const int32_t group = NextFallbackGroup(*list);
    FillIntentExecutionInfo(action, ui_type, /*in_place=*/false, group, list->Add());
  };
  fill(user_intent->mutable_execute_info());
  // Editing only makes sense when the argument is shown.
  if (!hides_arguments()) fill(user_intent->mutable_edit_info());
  fill(user_intent->mutable_done()->mutable_primary_execution_info());
  fill(user_intent->mutable_uncertain_result()->mutable_primary_execution_info());
  fill(user_intent->mutable_canceled()->mutable_primary_execution_info());
}

// Builds a single user intent. The order of the calls sets the fallback order: in-place change,
// then the setting's own screen, then general settings.
std::vector<orvun::UserIntent> DeviceAction::GetUserIntents() {
  orvun::UserIntent user_intent;
  user_intent.set_required_confirmation(orvun::UserIntent::NONE);
  if (!hides_arguments()) user_intent.add_shown_argument_id(kArgumentId);
  if (label_id_ != 0) utils::SetMessageId(label_id_, user_intent.mutable_title());
  if (in_place_) {
    orvun::ExecutionInfo* info = user_intent.add_execute_info();
    info->set_ve_ui_type(kInPlaceExecutionUiType);
    info->MutableExtension(orvun::ExecuteArgumentExecutionInfo::execute_argument_info)
        ->set_argument_id(kArgumentId);
    // The Android intent goes on the same info as the argument execution, not on a new one, so
    // both belong to one fallback step.
    if (!in_place_intent_action_.empty()) {
      FillIntentExecutionInfo(in_place_intent_action_, settings_ui_type_, /*in_place=*/true, 1,
                              info);
    }
  }
  AddIntentToUserIntent(settings_intent_action_, settings_ui_type_, &user_intent);
  AddIntentToUserIntent(fallback_intent_action_, fallback_ui_type_, &user_intent);
  utils::SetMessageId(kCanceledDisplayId,
                      user_intent.mutable_canceled()->add_prompt()->mutable_display_prompt());
  return utils::OnlyUserIntent(std::move(user_intent));
}

std::vector<orvun::Argument> DeviceAction::GetArguments() {
  if (hides_arguments()) return {};
  orvun::Argument argument;
  argument.set_id(kArgumentId);
  if (in_place_) {
    orvun::DeviceSettingsArgument* settings =
        argument.MutableExtension(orvun::DeviceSettingsArgument::device_settings_argument);
    switch (value_change_) {
      case Kind::NONE:
        // Without a state, as in the verbless toggle, enable is left unset instead of being sent
        // as false.
        if (has_state()) settings->set_enable(turn_on_);
        break;
      case Kind::PERCENTAGE_VALUE:
        settings->set_value_change(Kind::PERCENTAGE_VALUE);
        settings->set_percentage_value(value_);
        break;
      case Kind::EXACT_VALUE:
        settings->set_value_change(Kind::EXACT_VALUE);
        settings->set_exact_value(value_);
        break;
      // INCREASE, DECREASE and the maximum and minimum changes carry no number.
      default:
        settings->set_value_change(static_cast<Kind::ValueChange>(value_change_));
        break;
    }
    if (parse_ != nullptr && parse_->volume_stream_size() > 0) {
      orvun::VolumeSetting* volume = settings->MutableExtension(orvun::VolumeSetting::volume_setting);
      for (const int stream : parse_->volume_stream()) {
        // Keeps out values outside 0 to 7 before the cast to the enum. A stream of 9 is dropped
        // while the others in the request are kept.
        if (stream >= 0 && stream <= 7) {
          volume->add_volume_stream(static_cast<orvun::VolumeSetting::VolumeStream>(stream));
        }
      }
    }
    settings->set_setting(static_cast<Kind::Setting>(setting_kind_));
    // -1 stands for no UI type.
    if (in_place_ui_type_ != -1) argument.set_ve_ui_type(in_place_ui_type_);
    if (is_spell()) settings->mutable_render_info()->set_is_harry_potter_spell(true);
  } else {
    // The settings-screen form shows an entity with the setting's title and icon.
    orvun::GenericEntity* entity =
        argument.MutableExtension(orvun::EntityArgument::entity_argument)->add_value();
    utils::SetMessageId(title_id_, entity->mutable_title_l10n());
    entity->set_image_url(icon_url_);
  }
  return {argument};
}

orvun::ActionPrompts DeviceAction::GetPrompts() {
  orvun::ActionPrompts prompts;
  orvun::ResourceSet* perform = prompts.add_perform_set();
  utils::SetMessageId(display_prompt_id_, perform->mutable_display_prompt());
  utils::SetMessageId(spoken_prompt_id_, perform->mutable_vocalized_prompt());
  // Calling the mutable accessor creates this set even when neither unavailable message is
  // present, so it can be sent empty.
  orvun::ResourceSet* unavailable = prompts.mutable_no_app_available_set();
  if (unavailable_spoken_id_ != 0) {
    utils::SetMessageId(unavailable_spoken_id_, unavailable->mutable_vocalized_prompt());
  }
  if (unavailable_display_id_ != 0) {
    utils::SetMessageId(unavailable_display_id_, unavailable->mutable_display_prompt());
  }
  return prompts;
}

// Returns a newly built message for flashlight requests when the punt card is supported, and null
// otherwise. It does not look at enabled_, and GetActionV2Impl also uses it as a condition.
std::unique_ptr<quality::actions::PuntInfo> DeviceAction::GetPuntInfo() {
  if (parse_ == nullptr || parse_->setting() != Parse::FLASHLIGHT ||
      !IsOn(status().flashlight_punt_card_status())) {
    return nullptr;
  }
  auto punt = std::make_unique<quality::actions::PuntInfo>();
  punt->set_punt_reason(volumbrex::ActionTypeParams::ANDROID_VERSION);
  utils::SetMessageId(1267, punt->mutable_error_message_l10n());
  punt->set_action_type(orvun::CHANGE_FLASHLIGHT_SETTING);
  punt->set_ve_ui_type(17825);
  return punt;
}

std::unique_ptr<orvun::ActionV2> DeviceAction::GetActionV2Impl(std::string* debug) {
  // A disabled action is still built if it has punt info, which only flashlight can have.
  if (!enabled_ && GetPuntInfo() == nullptr) {
    if (debug != nullptr) debug->append("Device action is built but not enabled.\n");
    return nullptr;
  }
  // Device actions always build the modular form (nothing switches it off for them), so
  // there is no refusal for a client without modular actions here.
  auto action = std::make_unique<orvun::ActionV2>();
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  const volumbrex::ActionInput& input = action_converter_params() != nullptr
                                            ? action_converter_params()->action_input()
                                            : volumbrex::ActionInput::default_instance();
  // Each setting other than driving mode is assembled from the fields filled in during
  // construction.
  if (parse_ == nullptr || parse_->setting() != Parse::DRIVING_MODE) {
    const auto type = static_cast<orvun::ActionType>(action_type());
    action->mutable_metadata()->set_action_type(type);
    action->mutable_metadata()->set_parsed_action_type(type);
    action->mutable_interaction_info()->set_execute(has_state());
    action->mutable_interaction_info()->set_suggested_delay_ms(0);
    for (const orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = intent;
    *modular->mutable_prompts() = GetPrompts();
    for (const orvun::Argument& argument : GetArguments()) *modular->add_argument() = argument;
    if (GetVeUiType() >= 0) modular->set_ve_ui_type(GetVeUiType());
    // Spells are left out of the condition, the post-execution UI and background speech. For other
    // in-place actions the condition name follows the request: "turn off wifi" gives
    // DEVICE_TURN_OFF, and a bare "wifi" gives DEVICE_VERBLESS.
    if (in_place_ && !is_spell()) {
      GetOrCreateActionState()->AddCondition(
          !has_state() ? "DEVICE_VERBLESS" : (turn_on_ ? "DEVICE_TURN_ON" : "DEVICE_TURN_OFF"));
      modular->mutable_render_info()->set_post_execution_ui_type(
          orvun::ActionRenderInfo::INTERACTIVE_ARGUMENTS);
      action->mutable_interaction_info()->set_tts_is_eligible_for_background(true);
    }
    return action;
  }
  BuildQvtActionV2(input, kDrivingModeUri, action_type(), kDrivingModeSettingsUiType,
                   action.get());
  // Relies on BuildQvtActionV2 having added at least one user intent, as index 0 must exist. The
  // pointer is then used for all the changes that follow.
  orvun::UserIntent* first = modular->mutable_user_intent(0);
  AddMapsAppExecutionInfos(input, kDrivingModeUri, kDrivingModeUiType, first);
  const int modality = action_converter_params() != nullptr
                           ? action_converter_params()->tts_modality
                           : volumbrex::TextToSpeechModality::DEFAULT;
  // Outside the eyes-free modes, driving mode waits 4000 ms with implicit confirmation. In the
  // eyes-free modes it needs no confirmation and gets the extra intent flags instead.
  if (modality != volumbrex::TextToSpeechModality::EYES_FREE &&
      modality != volumbrex::TextToSpeechModality::EYES_FREE_NAVIGATING) {
    action->set_suggested_delay_ms(4000);
    action->mutable_interaction_info()->set_suggested_delay_ms(4000);
    first->set_required_confirmation(orvun::UserIntent::IMPLICIT);
  } else {
    first->set_required_confirmation(orvun::UserIntent::NONE);
    // Runs after AddMapsAppExecutionInfos so that execution infos added by that call receive the
    // extras too.
    for (orvun::ExecutionInfo& info : *first->mutable_execute_info()) {
      orvun::AndroidIntentExecutionInfo* intent =
          info.MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
      intent->set_qvt_pending_intent_extra("sender");
      AddBoolValueExtra("forcescreenon", intent);
      AddBoolValueExtra("noconfirm", intent);
    }
  }
  modular->set_ve_ui_type(GetVeUiType());
  return action;
}

}  // namespace actions
}  // namespace quality

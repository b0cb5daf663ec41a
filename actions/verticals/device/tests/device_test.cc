/*
 * Builds DeviceAction objects from text-format client statuses and parses, then checks both the
 * decisions taken at construction and the ActionV2 assembled from them. DeviceRequest owns the
 * messages that an action refers to, so a test keeps its request alive while it uses the action.
 * The tables tie a status field and a parse body to exact ids and descriptions. The remaining
 * tests cover refusals, the order of fallback intents, permission checks, number conversion,
 * spells, punt cards and driving mode. Conditions in string_factory_input() are read after
 * GetActionV2Impl() has run.
 */
#include "actions/verticals/device/device.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using Kind = orvun::DeviceSettingsArgument;

// The bracketed name is protobuf text-format syntax for an extension field; DeviceRequest puts the
// parse body in braces after it.
constexpr char kSetting[] =
    "[nlp_semantic_parsing.models.device.ChangeDeviceSetting.change_device_setting]";

// One request: the client's statuses and inputs as text, the parse's body as text.
struct DeviceRequest {
  // An empty input_text gives an ActionInput with nothing set, and an empty parse_body still gives
  // a present but empty parse. That differs from a null interpretation, which a test has to pass
  // to DeviceAction itself.
  DeviceRequest(const std::string& input_text, const std::string& parse_body)
      : input(ParseTextProto<volumbrex::ActionInput>(input_text)),
        interpretation(
            ParseTextProto<Interpretation>(std::string(kSetting) + " { " + parse_body + " }")) {
    // Passes the address of a member, so a request is built in place and kept for as long as its
    // action is used.
    params.set_action_input(&input);
  }
  // Constructs a new action on each call. Since the decisions are made in the constructor, a test
  // that changes params has to do so before calling this, as the driving mode test does with
  // tts_modality.
  DeviceAction Action() { return DeviceAction(&params, &interpretation, nullptr); }

  volumbrex::ActionInput input;
  Interpretation interpretation;
  orvun::ActionConverterParams params;
};

// GetExtension() returns the default instance when the extension is not set, so an info without an
// Android intent reads as an empty action instead of failing.
const orvun::AndroidIntentExecutionInfo& IntentOf(const orvun::ExecutionInfo& info) {
  return info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

// The reference points into the action passed in, so the caller must keep the built ActionV2 alive
// while reading it.
const orvun::ModularAction& ModularOf(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::ModularAction::modular_action);
}

TEST(DeviceActionTest, RegisteredUnderItsAlias) {
  auto& registry = ActionRegisterer::Get();
  // Nothing is constructed here: the entries come from static registration, which runs before the
  // tests start.
  ASSERT_TRUE(registry.HasAlias("change_device_setting"));
  EXPECT_EQ(registry.GetAliasTarget("change_device_setting"), "DeviceAction");
  EXPECT_EQ(registry.ObjectFilename("DeviceAction"), "quality/actions/verticals/device/device");
}

// The settings table, transcribed: each setting opened on its settings screen.
TEST(DeviceActionTest, SettingsScreenOfEverySetting) {
  // The status member holds a field name, not a value; the loop below writes it into the input as
  // SUPPORTED.
  struct Row {
    const char* setting;
    const char* status;
    int32_t action_type;
    const char* settings_action;
    int32_t action_ui;
    int32_t settings_ui;
    int32_t title, label, display, spoken;
    const char* description;
  };
  // Each row turns on one status, so it also pins which status governs which setting: LOCATION
  // depends on device_gps_status and VOLUME on device_sound_status. Descriptions are compared
  // verbatim, including the singular "setting" in the Bluetooth one.
  const Row kRows[] = {
      {"WIFI", "device_wifi_status", 50, "android.settings.WIFI_SETTINGS", 7021, 7049, 468, 725,
       539, 532, "Open wifi settings"},
      {"BLUETOOTH", "device_bluetooth_status", 51, "android.settings.BLUETOOTH_SETTINGS", 7017,
       7045, 461, 729, 534, 527, "Open bluetooth setting"},
      {"AIRPLANE_MODE", "device_airplane_status", 52, "android.settings.AIRPLANE_MODE_SETTINGS",
       7016, 7044, 460, 730, 533, 526, "Open airplane mode settings"},
      {"BRIGHTNESS", "device_display_status", 53, "android.settings.DISPLAY_SETTINGS", 7018, 7046,
       462, 728, 535, 528, "Open display settings"},
      {"VOLUME", "device_sound_status", 54, "android.settings.SOUND_SETTINGS", 7020, 7048, 467,
       726, 538, 531, "Open volume settings"},
      {"LOCATION", "device_gps_status", 64, "android.settings.LOCATION_SOURCE_SETTINGS", 7019,
       7047, 465, 727, 537, 530, "Open location settings"},
      {"BATTERY_SAVER_MODE", "device_battery_saver_status", 114,
       "android.settings.BATTERY_SAVER_SETTINGS", 16780, 16799, 1232, 1229, 1234, 1233,
       "Open battery saver mode settings"},
      {"ACCESSIBILITY", "device_accessibility_status", 137,
       "android.settings.ACCESSIBILITY_SETTINGS", 15068, 15067, 1206, 1205, 1204, 1207,
       "Open accessibility settings"},
      {"NFC", "device_nfc_status", 138, "android.settings.NFC_SETTINGS", 15070, 15069, 1210, 1209,
       1208, 1211, "Open NFC settings"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.setting);
    // With the WIFI row this gives the input "android_native_action_status { device_wifi_status:
    // SUPPORTED }" and the parse "setting: WIFI state: SETTING_MENU". The native and inline
    // statuses stay off, so the change cannot be made in place.
    DeviceRequest request(
        std::string("android_native_action_status { ") + row.status + ": SUPPORTED }",
        std::string("setting: ") + row.setting + " state: SETTING_MENU");
    DeviceAction action = request.Action();
    ASSERT_TRUE(action.enabled());
    EXPECT_FALSE(action.in_place());
    EXPECT_EQ(action.action_type(), row.action_type);
    EXPECT_EQ(action.GetVeUiType(), row.action_ui);
    EXPECT_EQ(action.description(), row.description);
    EXPECT_EQ(action.title_id(), row.title);
    EXPECT_EQ(action.display_prompt_id(), row.display);
    EXPECT_EQ(action.spoken_prompt_id(), row.spoken);
    // Matches just a fragment of the icon address, so a different image name does not break the
    // row.
    EXPECT_NE(action.icon_url().find(".example/"), std::string::npos);

    // The debug pointer may be null for an enabled action; the refusal text is tested separately
    // with a real string.
    const std::unique_ptr<orvun::ActionV2> built = action.GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->metadata().action_type(), row.action_type);
    EXPECT_TRUE(built->interaction_info().execute());
    const orvun::ModularAction& modular = ModularOf(*built);
    EXPECT_EQ(modular.ve_ui_type(), row.action_ui);
    ASSERT_EQ(modular.user_intent_size(), 1);
    const orvun::UserIntent& intent = modular.user_intent(0);
    EXPECT_EQ(intent.title().string_value_l10n().id(), row.label);
    // The setting's own screen comes first in group 1, and the general settings screen follows in
    // group 2. The second is the same for all rows, so a change to it affects each setting in the
    // table.
    ASSERT_EQ(intent.execute_info_size(), 2);
    EXPECT_EQ(IntentOf(intent.execute_info(0)).action(), row.settings_action);
    EXPECT_EQ(intent.execute_info(0).ve_ui_type(), row.settings_ui);
    EXPECT_EQ(intent.execute_info(0).fallback_group(), 1);
    EXPECT_EQ(intent.execute_info(0).label().string_value_l10n().id(), row.label);
    EXPECT_EQ(IntentOf(intent.execute_info(1)).action(), "android.settings.SETTINGS");
    EXPECT_EQ(intent.execute_info(1).ve_ui_type(), 7193);
    EXPECT_EQ(intent.execute_info(1).fallback_group(), 2);
    // Both intents in every list; no condition without an in-place change.
    for (const auto* list : {&intent.edit_info(), &intent.done().primary_execution_info(),
                             &intent.uncertain_result().primary_execution_info(),
                             &intent.canceled().primary_execution_info()}) {
      EXPECT_EQ(list->size(), 2);
    }
    // The canceled prompt does not depend on the setting: one id serves all nine rows.
    EXPECT_EQ(intent.canceled().prompt(0).display_prompt().string_value_l10n().id(), 704);
    ASSERT_EQ(modular.argument_size(), 1);
    // When a screen is opened the argument is an entity that carries the title. A change made in
    // place uses a device_settings_argument instead, so reading the wrong extension would give
    // defaults.
    const auto& entity =
        modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument).value(0);
    EXPECT_EQ(entity.title_l10n().id(), row.title);
    EXPECT_EQ(modular.prompts().perform_set(0).display_prompt().string_value_l10n().id(),
              row.display);
    EXPECT_EQ(modular.prompts().perform_set(0).vocalized_prompt().string_value_l10n().id(),
              row.spoken);
    EXPECT_EQ(action.string_factory_input().condition_size(), 0);
  }
}

// A refused request still constructs an action. The refusal shows as enabled() being false, a null
// ActionV2 and one line of debug text.
TEST(DeviceActionTest, StatusOffIsNotEnabled) {
  // Each status defaults to DISABLED.
  for (const char* setting : {"WIFI", "BLUETOOTH", "AIRPLANE_MODE", "BRIGHTNESS", "VOLUME",
                              "LOCATION", "BATTERY_SAVER_MODE", "ACCESSIBILITY", "NFC",
                              "FLASHLIGHT", "HOTSPOT", "ORIENTATION", "WALLPAPER"}) {
    SCOPED_TRACE(setting);
    // The requested state is ON throughout, so the refusal comes from the empty input and not from
    // a verbless request.
    DeviceRequest request("", std::string("setting: ") + setting + " state: ON");
    DeviceAction action = request.Action();
    EXPECT_FALSE(action.enabled());
    std::string debug;
    EXPECT_EQ(action.GetActionV2Impl(&debug), nullptr);
    // The text ends with a newline, and the comparison is exact.
    EXPECT_EQ(debug, "Device action is built but not enabled.\n");
  }
}

TEST(DeviceActionTest, HotspotAndNoSettingAreNeverEnabled) {
  // Sets two statuses, Wi-Fi and verbless. The verbless one matters for the empty body, which
  // would otherwise also lack permission to omit its state.
  const std::string all_on =
      "android_native_action_status { device_wifi_status: SUPPORTED "
      "verbless_inline_device_actions_status: SUPPORTED }";
  // The last two bodies name no setting: one has a state and the other is empty. Both must be
  // refused although Wi-Fi is supported, so an absent setting must not be taken for WIFI.
  for (const char* body : {"setting: HOTSPOT state: ON", "setting: ORIENTATION state: ON",
                           "setting: HANDSFREE_MODE state: ON", "state: ON", ""}) {
    SCOPED_TRACE(body);
    DeviceRequest request(all_on, body);
    EXPECT_FALSE(request.Action().enabled());
  }
  orvun::ActionConverterParams params;
  // Covers a null interpretation, where there is no parse to point to; construction must still
  // succeed and leave the action not enabled.
  DeviceAction without(&params, nullptr, nullptr);
  EXPECT_FALSE(without.enabled());
}

TEST(DeviceActionTest, NativeWifiOnIsInPlace) {
  // The native status stands alone here, which proves that it enables the action without
  // device_wifi_status.
  DeviceRequest request("android_native_action_status { device_wifi_native_status: SUPPORTED }",
                        "setting: WIFI state: ON");
  DeviceAction action = request.Action();
  ASSERT_TRUE(action.enabled());
  EXPECT_TRUE(action.in_place());
  EXPECT_EQ(action.setting_kind(), Kind::WIFI);
  EXPECT_EQ(action.description(), "Turn on wifi");
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->interaction_info().execute());
  EXPECT_TRUE(built->interaction_info().tts_is_eligible_for_background());
  const orvun::ModularAction& modular = ModularOf(*built);
  // An in-place change keeps its argument interactive after execution, so the user can switch the
  // setting back from the card.
  EXPECT_EQ(modular.render_info().post_execution_ui_type(),
            orvun::ActionRenderInfo::INTERACTIVE_ARGUMENTS);
  EXPECT_EQ(modular.prompts().perform_set(0).vocalized_prompt().string_value_l10n().id(), 558);
  const auto& settings =
      modular.argument(0).GetExtension(Kind::device_settings_argument);
  EXPECT_TRUE(settings.enable());
  EXPECT_EQ(settings.setting(), Kind::WIFI);
  EXPECT_EQ(modular.argument(0).ve_ui_type(), 9345);
  const orvun::UserIntent& intent = modular.user_intent(0);
  // The in-place change comes first, then the Wi-Fi screen and the general settings screen.
  ASSERT_EQ(intent.execute_info_size(), 3);
  EXPECT_EQ(intent.execute_info(0).ve_ui_type(), 9865);
  // The in-place step names the argument to execute by id and does not rely on an Android settings
  // action.
  EXPECT_EQ(intent.execute_info(0)
                .GetExtension(orvun::ExecuteArgumentExecutionInfo::execute_argument_info)
                .argument_id(),
            1);
  // Without a group of its own, the in-place step leaves groups 1 and 2 to the two screens, as
  // when no change is made in place. Airplane mode differs: its first step takes group 1 and moves
  // the screens to 2 and 3.
  EXPECT_FALSE(intent.execute_info(0).has_fallback_group());
  EXPECT_EQ(IntentOf(intent.execute_info(1)).action(), "android.settings.WIFI_SETTINGS");
  EXPECT_EQ(intent.execute_info(1).fallback_group(), 1);
  EXPECT_EQ(IntentOf(intent.execute_info(2)).action(), "android.settings.SETTINGS");
  EXPECT_EQ(intent.execute_info(2).fallback_group(), 2);
  ASSERT_EQ(action.string_factory_input().condition_size(), 1);
  EXPECT_EQ(action.string_factory_input().condition(0), "DEVICE_TURN_ON");
}

TEST(DeviceActionTest, InPlaceSwitchesByStateTable) {
  struct Row {
    const char* name;
    const char* statuses;
    const char* body;
    int32_t kind;
    int32_t in_place_ui;
    const char* description;
    int32_t spoken;
    const char* condition;
  };
  // Turning a setting on or off keeps the same argument ui type and changes the spoken prompt, as
  // with 556 and 555 for Bluetooth. Flashlight goes in place on its ordinary status, while most
  // other rows use a native one. The Wi-Fi toggle reuses the settings screen's spoken id 532, and
  // the verbless flashlight has none, hence 0. LOCATION maps to the kind GPS.
  const Row kRows[] = {
      {"wifi off", "device_wifi_native_status: SUPPORTED", "setting: WIFI state: OFF", Kind::WIFI,
       9345, "Turn off wifi", 557, "DEVICE_TURN_OFF"},
      {"bluetooth on", "device_bluetooth_native_status: SUPPORTED", "setting: BLUETOOTH state: ON",
       Kind::BLUETOOTH, 9347, "Turn on bluetooth", 556, "DEVICE_TURN_ON"},
      {"bluetooth off", "device_bluetooth_native_status: SUPPORTED",
       "setting: BLUETOOTH state: OFF", Kind::BLUETOOTH, 9347, "Turn off bluetooth", 555,
       "DEVICE_TURN_OFF"},
      {"airplane on", "device_airplane_native_status: SUPPORTED", "setting: AIRPLANE_MODE state: ON",
       Kind::AIRPLANE_MODE, 14321, "Turn on airplane mode", 1187, "DEVICE_TURN_ON"},
      {"battery saver off", "device_battery_saver_native_status: SUPPORTED",
       "setting: BATTERY_SAVER_MODE state: OFF", Kind::BATTERY_SAVER, 16801,
       "Turn off battery saver", 1230, "DEVICE_TURN_OFF"},
      {"location on", "device_gps_native_status: SUPPORTED", "setting: LOCATION state: ON",
       Kind::GPS, 45061, "Turn on location", 1321, "DEVICE_TURN_ON"},
      {"location off", "device_gps_native_status: SUPPORTED", "setting: LOCATION state: OFF",
       Kind::GPS, 45061, "Turn off location", 1320, "DEVICE_TURN_OFF"},
      {"flashlight on", "device_flashlight_status: SUPPORTED", "setting: FLASHLIGHT state: ON",
       Kind::FLASHLIGHT, 9340, "Turn on flashlight", 702, "DEVICE_TURN_ON"},
      {"flashlight off", "device_flashlight_status: SUPPORTED", "setting: FLASHLIGHT state: OFF",
       Kind::FLASHLIGHT, 9340, "Turn off flashlight", 701, "DEVICE_TURN_OFF"},
      {"wifi toggle", "device_wifi_status: SUPPORTED verbless_inline_device_actions_status: "
                      "SUPPORTED non_auto_executing_inline_device_actions_ui_status: SUPPORTED",
       "setting: WIFI", Kind::WIFI, 9345, "Turn on/off wifi", 532, "DEVICE_VERBLESS"},
      {"flashlight verbless", "device_flashlight_status: SUPPORTED "
                              "verbless_inline_device_actions_status: SUPPORTED",
       "setting: FLASHLIGHT", Kind::FLASHLIGHT, 9340, "Turn on/off flashlight", 0,
       "DEVICE_VERBLESS"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // The row holds just the inner fields, so one row can turn on several statuses; the Wi-Fi
    // toggle turns on three.
    DeviceRequest request(std::string("android_native_action_status { ") + row.statuses + " }",
                          row.body);
    DeviceAction action = request.Action();
    ASSERT_TRUE(action.enabled());
    EXPECT_TRUE(action.in_place());
    EXPECT_EQ(action.setting_kind(), row.kind);
    EXPECT_EQ(action.description(), row.description);
    EXPECT_EQ(action.spoken_prompt_id(), row.spoken);
    const auto built = action.GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(ModularOf(*built).argument(0).ve_ui_type(), row.in_place_ui);
    // Exactly one condition is expected: on, off or verbless. A duplicate entry would fail the
    // row.
    ASSERT_EQ(action.string_factory_input().condition_size(), 1);
    EXPECT_EQ(action.string_factory_input().condition(0), row.condition);
  }
}

TEST(DeviceActionTest, VerblessWifiWithoutToggleIsAnEntity) {
  // Same as the Wi-Fi toggle row but without non_auto_executing_inline_device_actions_ui_status.
  // That one status decides between a toggle in place and an entity that leads to the settings
  // screen.
  DeviceRequest request(
      "android_native_action_status { device_wifi_status: SUPPORTED "
      "verbless_inline_device_actions_status: SUPPORTED }",
      "setting: WIFI");
  DeviceAction action = request.Action();
  ASSERT_TRUE(action.enabled());
  EXPECT_FALSE(action.in_place());
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  // The request names no state, so the action is offered but not executed by itself. Asking for
  // SETTING_MENU does execute.
  EXPECT_FALSE(built->interaction_info().execute());
  const auto& entity = ModularOf(*built)
                           .argument(0)
                           .GetExtension(orvun::EntityArgument::entity_argument)
                           .value(0);
  EXPECT_EQ(entity.title_l10n().id(), 468);
  // Without the verbless status a verbless request is refused; a verbless volume always is.
  DeviceRequest no_verbless("android_native_action_status { device_wifi_status: SUPPORTED }",
                            "setting: WIFI");
  EXPECT_FALSE(no_verbless.Action().enabled());
  // Both the sound status and the verbless status are on, so the refusal comes from the setting
  // itself and not from a status that is off.
  DeviceRequest verbless_volume(
      "android_native_action_status { device_sound_status: SUPPORTED "
      "verbless_inline_device_actions_status: SUPPORTED }",
      "setting: VOLUME");
  EXPECT_FALSE(verbless_volume.Action().enabled());
}

TEST(DeviceActionTest, BluetoothWithoutNativeChecksPermission) {
  DeviceRequest request("android_native_action_status { device_bluetooth_status: SUPPORTED }",
                        "setting: BLUETOOTH state: ON");
  DeviceAction action = request.Action();
  ASSERT_TRUE(action.enabled());
  EXPECT_FALSE(action.in_place());
  const auto built = action.GetActionV2Impl(nullptr);
  const orvun::UserIntent& intent = ModularOf(*built).user_intent(0);
  // The permission check applies to the general settings screen as well as the Bluetooth one.
  // Presence is tested along with the value, so the field has to be set explicitly.
  for (const orvun::ExecutionInfo& info : intent.execute_info()) {
    EXPECT_TRUE(IntentOf(info).has_check_permission());
    EXPECT_TRUE(IntentOf(info).check_permission());
  }
  // Wi-Fi never asks for the permission check.
  DeviceRequest wifi("android_native_action_status { device_wifi_status: SUPPORTED }",
                     "setting: WIFI state: ON");
  DeviceAction wifi_action = wifi.Action();
  const auto wifi_built = wifi_action.GetActionV2Impl(nullptr);
  // This reads false both for an unset field and for an explicit false, so it does not pin which
  // of the two Wi-Fi uses.
  EXPECT_FALSE(IntentOf(ModularOf(*wifi_built).user_intent(0).execute_info(0)).check_permission());
}

TEST(DeviceActionTest, AirplaneOffInPlaceCarriesTheVoiceControlIntent) {
  // The request is marked as speech, and the expected intent below carries the matching voice
  // flags.
  DeviceRequest request(
      "is_speech_request: true android_native_action_status { device_airplane_native_status: "
      "SUPPORTED }",
      "setting: AIRPLANE_MODE state: OFF");
  DeviceAction action = request.Action();
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const orvun::UserIntent& intent = ModularOf(*built).user_intent(0);
  ASSERT_EQ(intent.execute_info_size(), 3);
  // One info carries two extensions, the voice control intent and the argument to execute. The
  // airplane_mode_enabled extra holds no literal: it takes its value from argument 1 through
  // SETTING_ENABLED. The argument's enable is false for this OFF request, so the extra follows it.
  // The label and ui type are those of the airplane settings screen, 730 and 7044.
  const auto expected = ParseTextProto<orvun::ExecutionInfo>(R"pb(
    label { string_value_l10n { id: 730 } }
    fallback_group: 1
    ve_ui_type: 7044
    [orvun.AndroidIntentExecutionInfo.android_intent_info] {
      action: "android.settings.VOICE_CONTROL_AIRPLANE_MODE"
      should_start_voice_activity: true
      check_permission: false
      extra { key: "IsVoiceQuery" type: BOOLEAN value { bool_value: true } }
      extra { key: "NoUiQuery" type: BOOLEAN value { bool_value: true } }
      extra {
        key: "airplane_mode_enabled"
        type: BOOLEAN
        value { parameter { argument_id: 1 transformation: SETTING_ENABLED } }
      }
    }
    [orvun.ExecuteArgumentExecutionInfo.execute_argument_info] { argument_id: 1 }
  )pb");
  // Comparing printed text covers each set field, the order of the extras and explicit defaults
  // such as check_permission: false. Both sides are printed by the same library, so its formatting
  // cannot cause a difference.
  EXPECT_EQ(intent.execute_info(0).DebugString(), expected.DebugString());
  // The settings screens follow the in-place entry's group.
  EXPECT_EQ(intent.execute_info(1).fallback_group(), 2);
  EXPECT_EQ(intent.execute_info(2).fallback_group(), 3);
  EXPECT_FALSE(
      ModularOf(*built).argument(0).GetExtension(Kind::device_settings_argument).enable());
  // OFF must be an explicit false. The value check above would also pass for an unset field, so
  // presence is tested too.
  EXPECT_TRUE(
      ModularOf(*built).argument(0).GetExtension(Kind::device_settings_argument).has_enable());
}

TEST(DeviceActionTest, BatterySaverAlwaysHasItsUnavailablePrompt) {
  // Uses the ordinary status, not the native one, so the prompt is proved for the route that opens
  // the settings screen.
  DeviceRequest request("android_native_action_status { device_battery_saver_status: SUPPORTED }",
                        "setting: BATTERY_SAVER_MODE state: ON");
  DeviceAction action = request.Action();
  const auto built = action.GetActionV2Impl(nullptr);
  // The spoken id 1318 and the display id 1319 are separate messages and must not be swapped.
  const auto& unavailable = ModularOf(*built).prompts().no_app_available_set();
  EXPECT_EQ(unavailable.vocalized_prompt().string_value_l10n().id(), 1318);
  EXPECT_EQ(unavailable.display_prompt().string_value_l10n().id(), 1319);
  // Wi-Fi has none.
  DeviceRequest wifi("android_native_action_status { device_wifi_status: SUPPORTED }",
                     "setting: WIFI state: ON");
  DeviceAction wifi_action = wifi.Action();
  const auto wifi_built = wifi_action.GetActionV2Impl(nullptr);
  // Checks presence instead of an id, so even an empty prompt message would fail.
  EXPECT_FALSE(ModularOf(*wifi_built).prompts().no_app_available_set().has_vocalized_prompt());
  EXPECT_FALSE(ModularOf(*wifi_built).prompts().no_app_available_set().has_display_prompt());
}

TEST(DeviceActionTest, ValueFromModificationSaturatesAndMapsFixedLevels) {
  struct Row {
    const char* modification;
    int32_t value_change;
    int32_t value;
  };
  // Fractions are cut toward zero: -2.9 becomes -2 and 2.9 becomes 2. Numbers outside the int32
  // range stop at its ends, so 1e12 gives 2147483647. A fixed level wins over a number, as
  // VERY_LOW with 99 gives 10, and is a percentage without is_percentage. PREVIOUS_SETTING and
  // UNKNOWN share 20 with LOW. The minimum is written as -2147483647 - 1 because 2147483648 does
  // not fit in an int.
  const Row kRows[] = {
      {"value: 50 is_percentage: true", Kind::PERCENTAGE_VALUE, 50},
      {"value: 7", Kind::EXACT_VALUE, 7},
      {"value: -2.9", Kind::EXACT_VALUE, -2},
      {"value: 2.9 is_percentage: true", Kind::PERCENTAGE_VALUE, 2},
      {"value: 1e12", Kind::EXACT_VALUE, 2147483647},
      {"value: -1e12", Kind::EXACT_VALUE, -2147483647 - 1},
      {"value: 2147483647.5", Kind::EXACT_VALUE, 2147483647},
      {"value: nan", Kind::EXACT_VALUE, 0},
      {"value: -inf", Kind::EXACT_VALUE, -2147483647 - 1},
      {"value: inf is_percentage: true", Kind::PERCENTAGE_VALUE, 2147483647},
      {"fixed_value: VERY_LOW value: 99", Kind::PERCENTAGE_VALUE, 10},
      {"fixed_value: LOW", Kind::PERCENTAGE_VALUE, 20},
      {"fixed_value: MEDIUM", Kind::PERCENTAGE_VALUE, 50},
      {"fixed_value: HIGH", Kind::PERCENTAGE_VALUE, 65},
      {"fixed_value: VERY_HIGH", Kind::PERCENTAGE_VALUE, 90},
      {"fixed_value: DEFAULT", Kind::PERCENTAGE_VALUE, 40},
      {"fixed_value: PREVIOUS_SETTING", Kind::PERCENTAGE_VALUE, 20},
      {"fixed_value: UNKNOWN", Kind::PERCENTAGE_VALUE, 20},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.modification);
    const auto modification =
        ParseTextProto<nlp_semantic_parsing::models::device::ValueModification>(row.modification);
    // Starts both outputs at -1. No row expects the value -1, so a call that left the output
    // untouched would fail.
    int32_t value_change = -1;
    int32_t value = -1;
    // The conversion is static and needs no request, which lets extreme numbers be tested without
    // the brightness or volume rules.
    DeviceAction::ValueFromModification(modification, &value_change, &value);
    EXPECT_EQ(value_change, row.value_change);
    EXPECT_EQ(value, row.value);
  }
}

TEST(DeviceActionTest, BrightnessAndVolumeAdjustments) {
  struct Row {
    const char* name;
    const char* body;
    int32_t value_change;
    int32_t value;
    const char* description;
    int32_t spoken;
  };
  // The modification type decides whether a number counts next to a direction. UP_BRIGHTNESS with
  // a RELATIVE 10 becomes INCREASE and drops the 10, but with an ABSOLUTE 80 percent it becomes
  // PERCENTAGE_VALUE 80. AUTO_BRIGHTNESS ignores its 30 and gives NONE. Muting maps to
  // MINIMUM_VALUE and unmuting to INCREASE, so the latter does not restore an earlier level.
  // Changes to a given number keep the settings screen's description. Brightness has separate
  // spoken ids for its directions, while all volume rows use 1162.
  const Row kRows[] = {
      {"brightness up relative",
       "setting: BRIGHTNESS state: QUICK_CHANGE brightness_state: UP_BRIGHTNESS "
       "value_modification { value: 10 modification_type: RELATIVE }",
       Kind::INCREASE, 0, "Increase brightness", 1218},
      {"brightness up absolute",
       "setting: BRIGHTNESS state: QUICK_CHANGE brightness_state: UP_BRIGHTNESS "
       "value_modification { value: 80 is_percentage: true modification_type: ABSOLUTE }",
       Kind::PERCENTAGE_VALUE, 80, "Open display settings", 1162},
      {"brightness down", "setting: BRIGHTNESS state: QUICK_CHANGE brightness_state: DOWN_BRIGHTNESS",
       Kind::DECREASE, 0, "Decrease brightness", 1215},
      {"brightness max", "setting: BRIGHTNESS state: QUICK_CHANGE brightness_state: MAX_BRIGHTNESS",
       Kind::MAXIMUM_VALUE, 0, "Set brightness to maximum", 1216},
      {"brightness min", "setting: BRIGHTNESS state: QUICK_CHANGE brightness_state: MIN_BRIGHTNESS",
       Kind::MINIMUM_VALUE, 0, "Set brightness to minimum", 1217},
      {"brightness percentage",
       "setting: BRIGHTNESS state: QUICK_CHANGE value_modification { value: 30 is_percentage: true }",
       Kind::PERCENTAGE_VALUE, 30, "Open display settings", 1162},
      {"brightness auto with a value",
       "setting: BRIGHTNESS state: QUICK_CHANGE brightness_state: AUTO_BRIGHTNESS "
       "value_modification { value: 30 }",
       Kind::NONE, 0, "Open display settings", 1162},
      {"volume 50 percent",
       "setting: VOLUME state: QUICK_CHANGE value_modification { value: 50 is_percentage: true }",
       Kind::PERCENTAGE_VALUE, 50, "Open volume settings", 1162},
      {"volume medium",
       "setting: VOLUME state: QUICK_CHANGE value_modification { fixed_value: MEDIUM }",
       Kind::PERCENTAGE_VALUE, 50, "Open volume settings", 1162},
      {"volume up", "setting: VOLUME state: QUICK_CHANGE volume_state: UP_VOLUME", Kind::INCREASE,
       0, "Turn up volume", 1162},
      {"volume unmute", "setting: VOLUME state: QUICK_CHANGE volume_state: UNMUTE_PHONE",
       Kind::INCREASE, 0, "Turn up volume", 1162},
      {"volume down", "setting: VOLUME state: QUICK_CHANGE volume_state: DOWN_VOLUME",
       Kind::DECREASE, 0, "Turn down volume", 1162},
      {"volume max", "setting: VOLUME state: QUICK_CHANGE volume_state: MAX_VOLUME",
       Kind::MAXIMUM_VALUE, 0, "Set volume to maximum", 1162},
      {"volume mute", "setting: VOLUME state: QUICK_CHANGE volume_state: MUTE_PHONE",
       Kind::MINIMUM_VALUE, 0, "Mute volume", 1162},
      {"volume down to 3 absolute",
       "setting: VOLUME state: QUICK_CHANGE volume_state: DOWN_VOLUME "
       "value_modification { value: 3 modification_type: ABSOLUTE }",
       Kind::EXACT_VALUE, 3, "Open volume settings", 1162},
  };
  // Turns on both the screen and the inline statuses, so each row can go in place and the rows
  // differ in the parse alone.
  const std::string statuses =
      "android_native_action_status { device_display_status: SUPPORTED device_sound_status: "
      "SUPPORTED device_inline_brightness_status: SUPPORTED device_inline_volume_status: "
      "SUPPORTED }";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    DeviceRequest request(statuses, row.body);
    DeviceAction action = request.Action();
    ASSERT_TRUE(action.enabled());
    EXPECT_TRUE(action.in_place());
    EXPECT_EQ(action.value_change(), row.value_change);
    EXPECT_EQ(action.value(), row.value);
    EXPECT_EQ(action.description(), row.description);
    EXPECT_EQ(action.spoken_prompt_id(), row.spoken);
    // Adjustments show no display prompt, unlike the same settings opened on their screens, which
    // use 535 and 538.
    EXPECT_EQ(action.display_prompt_id(), 0);
    const auto built = action.GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    const auto& settings = ModularOf(*built).argument(0).GetExtension(Kind::device_settings_argument);
    EXPECT_EQ(settings.value_change(), row.value_change);
    // A percentage and an exact value go into separate fields. The volume row with 50 percent
    // fills percentage_value, and the one with an absolute 3 fills exact_value.
    if (row.value_change == Kind::PERCENTAGE_VALUE) {
      EXPECT_EQ(settings.percentage_value(), row.value);
    }
    if (row.value_change == Kind::EXACT_VALUE) {
      EXPECT_EQ(settings.exact_value(), row.value);
    }
    // Only a change without a value change carries the requested state (off here).
    EXPECT_EQ(settings.has_enable(), row.value_change == Kind::NONE);
    // Holds for all rows: an unset enable reads as false, and the AUTO_BRIGHTNESS row sets it to
    // false.
    EXPECT_FALSE(settings.enable());
  }
}

TEST(DeviceActionTest, AdjustmentsNeedTheirInlineStatus) {
  DeviceRequest brightness("android_native_action_status { device_display_status: SUPPORTED }",
                           "setting: BRIGHTNESS state: QUICK_CHANGE brightness_state: UP_BRIGHTNESS");
  // The display status is enough to enable the action, but without the inline status the request
  // to brighten falls back to opening the display settings.
  EXPECT_TRUE(brightness.Action().enabled());
  EXPECT_FALSE(brightness.Action().in_place());
  // The inline volume status alone enables the volume action.
  DeviceRequest volume("android_native_action_status { device_inline_volume_status: SUPPORTED }",
                       "setting: VOLUME state: QUICK_CHANGE volume_state: VIBRATE_PHONE");
  EXPECT_TRUE(volume.Action().enabled());
  // The inline status is on, yet VIBRATE_PHONE is not made in place, unlike the volume states in
  // the adjustment table. Being enabled therefore does not imply being in place.
  EXPECT_FALSE(volume.Action().in_place());
}

TEST(DeviceActionTest, VolumeStreamsZeroToSevenOnly) {
  // Five streams go in and three come out. BASS and TREBLE are dropped, while UNSPECIFIED is kept
  // as a real entry.
  DeviceRequest request(
      "android_native_action_status { device_inline_volume_status: SUPPORTED }",
      "setting: VOLUME state: QUICK_CHANGE volume_state: UP_VOLUME volume_stream: MEDIA "
      "volume_stream: BASS volume_stream: UNSPECIFIED volume_stream: TTS volume_stream: TREBLE");
  DeviceAction action = request.Action();
  const auto built = action.GetActionV2Impl(nullptr);
  // The streams sit in an extension of the settings argument, which is itself an extension of the
  // argument, hence the two nested lookups.
  const auto& volume = ModularOf(*built)
                           .argument(0)
                           .GetExtension(Kind::device_settings_argument)
                           .GetExtension(orvun::VolumeSetting::volume_setting);
  ASSERT_EQ(volume.volume_stream_size(), 3);
  // The kept streams stay in request order and close up over the dropped ones, so UNSPECIFIED
  // moves from the third place to the second.
  EXPECT_EQ(volume.volume_stream(0), orvun::VolumeSetting::MEDIA);
  EXPECT_EQ(volume.volume_stream(1), orvun::VolumeSetting::UNSPECIFIED);
  EXPECT_EQ(volume.volume_stream(2), orvun::VolumeSetting::TTS);
}

TEST(DeviceActionTest, FlashlightPuntBuildsEvenWhenNotEnabled) {
  // The flashlight's own status stays off while the punt card's status is on, so the request is
  // refused as a switch but can still be answered with a card.
  DeviceRequest request("android_native_action_status { flashlight_punt_card_status: SUPPORTED }",
                        "setting: FLASHLIGHT state: ON");
  DeviceAction action = request.Action();
  EXPECT_FALSE(action.enabled());
  const auto punt = action.GetPuntInfo();
  // Must stop the test on null, since the checks below dereference the card.
  ASSERT_NE(punt, nullptr);
  EXPECT_EQ(punt->punt_reason(), volumbrex::ActionTypeParams::ANDROID_VERSION);
  EXPECT_EQ(punt->error_message_l10n().id(), 1267);
  EXPECT_EQ(punt->action_type(), orvun::CHANGE_FLASHLIGHT_SETTING);
  EXPECT_EQ(punt->ve_ui_type(), 17825);
  std::string debug;
  // The exception to the rule that an action which is not enabled builds nothing: with a punt card
  // the result is non-null and no refusal text is written.
  EXPECT_NE(action.GetActionV2Impl(&debug), nullptr);
  EXPECT_EQ(debug, "");
  // Another setting never has a punt card.
  DeviceRequest wifi("android_native_action_status { flashlight_punt_card_status: SUPPORTED }",
                     "setting: WIFI state: ON");
  EXPECT_EQ(wifi.Action().GetPuntInfo(), nullptr);
}

TEST(DeviceActionTest, SpellsNeedTheirStatusAndSkipTheCondition) {
  // The flashlight status is on, so a plain request would be enabled. The spell needs
  // enable_harry_potter_actions as well and is refused without it.
  DeviceRequest off("android_native_action_status { device_flashlight_status: SUPPORTED }",
                    "setting: FLASHLIGHT state: ON is_harry_potter_spell: true");
  EXPECT_FALSE(off.Action().enabled());
  DeviceRequest on(
      "android_native_action_status { device_flashlight_status: SUPPORTED "
      "enable_harry_potter_actions: SUPPORTED }",
      "setting: FLASHLIGHT state: ON is_harry_potter_spell: true");
  DeviceAction action = on.Action();
  ASSERT_TRUE(action.enabled());
  // A spell replaces the action's ui type, and the type depends on the setting: 27768 for this
  // flashlight request and 27770 for the volume request below.
  EXPECT_EQ(action.GetVeUiType(), 27768);
  // Spells have no spoken prompt, whereas a plain request to turn on the flashlight speaks 702.
  EXPECT_EQ(action.spoken_prompt_id(), 0);
  EXPECT_EQ(action.title_id(), 1196);
  const auto built = action.GetActionV2Impl(nullptr);
  // A plain request to turn on the flashlight adds DEVICE_TURN_ON here; a spell adds nothing.
  EXPECT_EQ(action.string_factory_input().condition_size(), 0);
  // The argument is still a device settings argument, so the spell is marked in its render info
  // and not by a different argument type.
  EXPECT_TRUE(ModularOf(*built)
                  .argument(0)
                  .GetExtension(Kind::device_settings_argument)
                  .render_info()
                  .is_harry_potter_spell());
  DeviceRequest volume(
      "android_native_action_status { device_sound_status: SUPPORTED "
      "enable_harry_potter_actions: SUPPORTED }",
      "setting: VOLUME state: ON is_harry_potter_spell: true");
  EXPECT_EQ(volume.Action().GetVeUiType(), 27770);
}

TEST(DeviceActionTest, ZeroArgumentUiHidesTheArgumentUnlessInPlace) {
  // NFC with state ON is opened on its settings screen, which is the case where the argument may
  // be hidden.
  DeviceRequest request(
      "client_supports_zero_argument_ui: true android_native_action_status { device_nfc_status: "
      "SUPPORTED }",
      "setting: NFC state: ON");
  DeviceAction action = request.Action();
  const auto built = action.GetActionV2Impl(nullptr);
  const orvun::ModularAction& modular = ModularOf(*built);
  // Hiding the argument also empties the shown ids and the edit list, since there is nothing left
  // to edit. The done list keeps both settings intents, so the request can still be carried out.
  EXPECT_EQ(modular.argument_size(), 0);
  EXPECT_EQ(modular.user_intent(0).shown_argument_id_size(), 0);
  EXPECT_EQ(modular.user_intent(0).edit_info_size(), 0);
  EXPECT_EQ(modular.user_intent(0).done().primary_execution_info_size(), 2);
  DeviceRequest in_place(
      "client_supports_zero_argument_ui: true android_native_action_status { "
      "device_wifi_native_status: SUPPORTED }",
      "setting: WIFI state: ON");
  DeviceAction in_place_action = in_place.Action();
  const auto in_place_built = in_place_action.GetActionV2Impl(nullptr);
  // The in-place step refers to argument 1 by id, so the argument has to stay even when the client
  // supports the zero-argument ui.
  EXPECT_EQ(ModularOf(*in_place_built).argument_size(), 1);
  EXPECT_EQ(ModularOf(*in_place_built).user_intent(0).shown_argument_id(0), 1);
}

TEST(DeviceActionTest, DrivingModeOpensNavigationByModality) {
  struct Row {
    int modality;
    bool eyes_free;
  };
  // CAR behaves like DEFAULT here; the two eyes-free modalities are the ones that change the
  // result.
  const Row kRows[] = {{volumbrex::TextToSpeechModality::DEFAULT, false},
                       {volumbrex::TextToSpeechModality::CAR, false},
                       {volumbrex::TextToSpeechModality::EYES_FREE, true},
                       {volumbrex::TextToSpeechModality::EYES_FREE_NAVIGATING, true}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.modality);
    // No device status is set: the navigation package in the input is what accompanies an enabled
    // driving mode request.
    DeviceRequest request("assisted_app_package: \"com.zarnex.android.apps.maps\"",
                          "setting: DRIVING_MODE state: ON");
    // Set before Action() is called, because the constructor reads its params.
    request.params.tts_modality = row.modality;
    DeviceAction action = request.Action();
    ASSERT_TRUE(action.enabled());
    EXPECT_EQ(action.action_type(), orvun::CHANGE_DRIVING_MODE);
    const auto built = action.GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->metadata().action_type(), orvun::CHANGE_DRIVING_MODE);
    const orvun::ModularAction& modular = ModularOf(*built);
    EXPECT_EQ(modular.ve_ui_type(), 18458);
    ASSERT_EQ(modular.user_intent_size(), 1);
    const orvun::UserIntent& intent = modular.user_intent(0);
    // The navigation user intent's own infos, then the maps-app infos.
    ASSERT_EQ(intent.execute_info_size(), 2);
    EXPECT_EQ(intent.execute_info(0).ve_ui_type(), 20342);
    EXPECT_EQ(intent.execute_info(1).ve_ui_type(), 18458);
    for (const orvun::ExecutionInfo& info : intent.execute_info()) {
      // Both infos must carry the same navigation address and package, so whichever one runs leads
      // to the same place.
      EXPECT_EQ(IntentOf(info).data().string_value(),
                "zarnex.navigation:/?free=1&mode=d&entry=fnbv");
      EXPECT_EQ(IntentOf(info).pkg().string_value(), "com.zarnex.android.apps.maps");
      // The pending intent extra goes with the eyes-free modalities and must be absent otherwise.
      EXPECT_EQ(IntentOf(info).has_qvt_pending_intent_extra(), row.eyes_free);
      // The assisted mark, then forcescreenon and noconfirm when eyes-free.
      ASSERT_EQ(IntentOf(info).extra_size(), row.eyes_free ? 3 : 1);
      if (row.eyes_free) {
        EXPECT_EQ(IntentOf(info).extra(1).key(), "forcescreenon");
        EXPECT_TRUE(IntentOf(info).extra(1).value().bool_value());
        EXPECT_EQ(IntentOf(info).extra(2).key(), "noconfirm");
      }
    }
    // Eyes-free launches at once, with no confirmation and a delay of 0. The other modalities ask
    // for implicit confirmation and wait 4000 ms.
    EXPECT_EQ(intent.required_confirmation(),
              row.eyes_free ? orvun::UserIntent::NONE : orvun::UserIntent::IMPLICIT);
    // The delay is stored both on the action and in its interaction info, and the two must agree.
    EXPECT_EQ(built->suggested_delay_ms(), row.eyes_free ? 0 : 4000);
    EXPECT_EQ(built->interaction_info().suggested_delay_ms(), row.eyes_free ? 0 : 4000);
  }
  DeviceRequest off("", "setting: DRIVING_MODE state: OFF");
  EXPECT_FALSE(off.Action().enabled());
  // The verbless status is on, yet a driving mode request without a state is refused, unlike the
  // verbless Wi-Fi and flashlight requests above.
  DeviceRequest missing(
      "android_native_action_status { verbless_inline_device_actions_status: SUPPORTED }",
      "setting: DRIVING_MODE");
  EXPECT_FALSE(missing.Action().enabled());
}

}  // namespace
}  // namespace actions
}  // namespace quality

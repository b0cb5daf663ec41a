// quality::actions::DeviceAction: a change of a device setting. It opens the setting's
// Android settings screen, or, where the client can do it in place, switches Wi-Fi,
// Bluetooth, airplane mode, battery saver, location or the flashlight, or changes the
// brightness or the volume. Registered at load as "DeviceAction" (alias
// "change_device_setting"). Everything is decided at construction from the request's
// change_device_setting parse; one object per build request, on the request's thread.
#ifndef ACTIONS_VERTICALS_DEVICE_DEVICE_H_
#define ACTIONS_VERTICALS_DEVICE_DEVICE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "nlp/semantic_parsing/proto/device.pb.h"

namespace quality {
namespace actions {

class DeviceAction : public Action {
 public:
  DeviceAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
               const orvun::ActionV2* previous_action);
  ~DeviceAction() override;

  std::vector<orvun::UserIntent> GetUserIntents() override;
  orvun::ActionPrompts GetPrompts() override;
  std::vector<orvun::Argument> GetArguments() override;
  int32_t GetVeUiType() override { return action_ui_type_; }
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
  // The flashlight punt card when its status is on; otherwise null.
  std::unique_ptr<quality::actions::PuntInfo> GetPuntInfo() override;

  // The value of a numeric or fixed-level modification: a saturating conversion of the
  // number (NaN is 0), a percentage or exact value change, or the fixed level's percentage.
  static void ValueFromModification(const nlp_semantic_parsing::models::device::ValueModification&
                                        modification,
                                    int32_t* value_change, int32_t* value);

  bool enabled() const { return enabled_; }
  bool in_place() const { return in_place_; }
  const std::string& description() const { return description_; }
  int32_t setting_kind() const { return setting_kind_; }
  int32_t value_change() const { return value_change_; }
  int32_t value() const { return value_; }
  int32_t spoken_prompt_id() const { return spoken_prompt_id_; }
  int32_t display_prompt_id() const { return display_prompt_id_; }
  int32_t title_id() const { return title_id_; }
  const std::string& icon_url() const { return icon_url_; }

 private:
  using Parse = nlp_semantic_parsing::models::device::ChangeDeviceSetting;

  bool InitFromParse();
  // Fills the members of the setting's table row; false for a setting without one.
  bool ApplySettingRow(int setting);
  bool ConfigureWifiOrBluetooth(bool bluetooth);
  bool ConfigureNativeSwitch(int setting);
  bool ConfigureFlashlight();
  bool ConfigureBrightness();
  bool ConfigureVolume();
  void SetInPlace(int32_t kind, int32_t ui_type);
  void SetValueFromModification();
  void AddIntentToUserIntent(const std::string& action, int32_t ui_type,
                             orvun::UserIntent* user_intent);
  bool FillIntentExecutionInfo(const std::string& action, int32_t ui_type, bool in_place,
                               int32_t fallback_group, orvun::ExecutionInfo* info);
  const volumbrex::AndroidNativeActionStatus& status() const;
  bool IsOn(volumbrex::AndroidNativeActionStatus::ActionStatus status) const;
  bool has_state() const { return parse_ != nullptr && parse_->has_state(); }
  bool is_spell() const { return parse_ != nullptr && parse_->is_harry_potter_spell(); }
  bool hides_arguments() const { return !in_place_ && zero_argument_ui_; }

  const Parse* parse_ = nullptr;
  std::string icon_url_;
  std::string settings_intent_action_;
  std::string in_place_intent_action_;
  std::string in_place_extra_key_;
  std::string fallback_intent_action_;
  int32_t title_id_ = 0;
  int32_t label_id_ = 0;
  int32_t spoken_prompt_id_ = 0;
  int32_t display_prompt_id_ = 0;
  int32_t unavailable_spoken_id_ = 0;
  int32_t unavailable_display_id_ = 0;
  int32_t fallback_ui_type_ = -1;
  int32_t action_ui_type_ = -1;
  int32_t settings_ui_type_ = -1;
  bool in_place_ = false;
  bool zero_argument_ui_ = false;
  int32_t setting_kind_ = 0;
  bool turn_on_ = false;
  int32_t value_change_ = 0;
  int32_t in_place_ui_type_ = -1;
  bool check_permission_ = false;
  bool enabled_ = false;
  std::string description_;
  int32_t value_ = 0;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_DEVICE_DEVICE_H_

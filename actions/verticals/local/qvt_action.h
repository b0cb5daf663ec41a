// quality::actions::QvtAction: a map-settings or in-navigation travel request encoded as a
// numbered maps command ("zarnex.maps:?act=N") for the maps app. Created by the local
// action factory; one object per build request, on the request's thread.
#ifndef ACTIONS_VERTICALS_LOCAL_QVT_ACTION_H_
#define ACTIONS_VERTICALS_LOCAL_QVT_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "actions/builder/quality/actions/builder/action.h"

namespace quality {
namespace actions {

class QvtAction : public Action {
 public:
  // The command is read from the interpretation's map_settings_action, else its
  // travel_action_needing_context; the action type is the command's.
  QvtAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
            const orvun::ActionV2* previous_action = nullptr);

  // Slot 14: null without a command; otherwise an ActionV2 that runs the command at once.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // The maps command of an interpretation, 1..40, or -1 when it asks for none.
  static int CommandNumber(const Interpretation& interpretation);
  // The orvun.ActionType of a command number; 0 for numbers without one.
  static int32_t ActionTypeOfCommand(int command);
  // 18455 for QVT_MAP_UI_ACTION, 18454 for QVT_NAV_UI_ACTION, else 0.
  static int32_t VeUiTypeOfActionType(int32_t action_type);

  int act() const { return act_; }
  int32_t qvt_action_type() const { return qvt_action_type_; }
  int32_t ve_ui_type() const { return ve_ui_type_; }

 private:
  int act_ = -1;
  int32_t qvt_action_type_ = 0;
  int32_t ve_ui_type_ = 0;
  bool navigating_ = false;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_LOCAL_QVT_ACTION_H_

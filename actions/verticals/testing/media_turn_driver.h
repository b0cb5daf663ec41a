// Test support of the action verticals: drives the media action through a media dialog
// over several turns as the client app does. Each turn builds a media action from the
// turn's interpretation (or none), applies the user's follow-on parse, finalizes it and
// writes its follow-on interaction info; before the next turn the driver presents the
// turn's first dialog response bid, as the client sends it back, in the next request's
// dialog state. The action input enables the media dialog, which offline requests never do.
//
// Test code only; one driver per dialog, on the test's thread.
#ifndef ACTIONS_VERTICALS_TESTING_MEDIA_TURN_DRIVER_H_
#define ACTIONS_VERTICALS_TESTING_MEDIA_TURN_DRIVER_H_

#include <memory>
#include <string>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace actions_verticals_testing {

class MediaTurnDriver {
 public:
  MediaTurnDriver();
  MediaTurnDriver(const MediaTurnDriver&) = delete;
  MediaTurnDriver& operator=(const MediaTurnDriver&) = delete;

  // One turn. `interpretation` is the text form of the turn's media interpretation, empty
  // for none; `domain` and `answer` are the follow-on parse (its domain and the text form of
  // its interpretation), both empty for none. Returns the built action, or null when the
  // action does not finalize.
  std::unique_ptr<orvun::ActionV2> Turn(const std::string& interpretation, const std::string& domain,
                                        const std::string& answer);

  // Whether the last finalized turn's dialog bailed out.
  bool bail_out() const { return bail_out_; }
  // Whether the last turn's action was valid.
  bool last_valid() const { return last_valid_; }

 private:
  volumbrex::ActionInput input_;
  quality::dialog_manager::DialogContext context_;
  orvun::ActionConverterParams params_;
  bool bail_out_ = false;
  bool last_valid_ = false;
};

}  // namespace actions_verticals_testing

#endif  // ACTIONS_VERTICALS_TESTING_MEDIA_TURN_DRIVER_H_

// quality::actions::MediaControlAction: a spoken transport command (next, previous, pause,
// resume, stop, rate, seek) for the media already playing. It builds a modular ActionV2 of
// type MEDIA_CONTROL: one entity argument carrying the command, one user intent that
// broadcasts it to the device's media-control worker, the command's prompts and, for a
// rating, the rating extra.
//
// Created by the media factory for one build request and used on that request's thread.
#ifndef ACTIONS_VERTICALS_MEDIA_MEDIA_CONTROL_ACTION_H_
#define ACTIONS_VERTICALS_MEDIA_MEDIA_CONTROL_ACTION_H_

#include <memory>
#include <string>

#include "actions/builder/quality/actions/builder/action.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/media_control.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

class MediaControlAction : public Action {
 public:
  // The command the parse asks for; the first of pause, resume, next, previous, stop,
  // rating and seek that is set wins, INVALID_COMMAND when none is.
  static orvun::MediaControlParams::Command GetMediaControlCommand(
      const nlp_semantic_parsing::models::media::MediaAction& parse);
  static bool HasMediaControlCommand(const Interpretation& interpretation);

  MediaControlAction(const orvun::ActionConverterParams* params,
                     const Interpretation* interpretation, const orvun::ActionV2* previous_action);
  ~MediaControlAction() override;

  // False (with the reason in `debug`) without a command and a media type.
  bool FinalizeAction(std::string* debug) override;
  // Never null.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
  // "(Action=MediaControl (MediaType=(AUDIO)Command=(PAUSE)))".
  std::string DebugString() override;

  int command() const { return command_; }
  int media_type() const { return media_type_; }
  int rating_type() const { return rating_type_; }

 private:
  static void AddRatingExtra(orvun::UserIntent* user_intent, int rating_type);
  static void AddSeekExtra(orvun::UserIntent* user_intent, int seek_destination);
  static void AddMediaControlPrompts(int command, bool punt, orvun::ModularAction* modular,
                                     orvun::ActionV2* action);

  int command_ = orvun::MediaControlParams::INVALID_COMMAND;
  int media_type_ = orvun::MediaControlParams::INVALID_MEDIATYPE;
  int rating_type_ = 0;
  // Nothing sets a seek destination yet, so the seek extra is never written.
  int seek_destination_ = -1;
  bool modular_action_enabled_ = true;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_MEDIA_CONTROL_ACTION_H_

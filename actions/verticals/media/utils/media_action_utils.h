// Small utilities of the media action: choosing the media interpretation of a list,
// turning its single audio request into the play-media action's music item, recording
// parse arguments, listing the apps that may open the media and testing the whitelist.
//
// Free functions without state; any thread may call them on messages it owns.
#ifndef ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_ACTION_UTILS_H_
#define ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_ACTION_UTILS_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "nlp/semantic_parsing/interpretation.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace utils {

using MediaParse = ::nlp_semantic_parsing::models::media::MediaAction;

// The interpretation's media parse when it holds exactly one audio, else null.
const MediaParse* GetSingleAudioMediaAction(
    const nlp_semantic_parsing::InterpretationList::Interpretation& interpretation);
// The first interpretation's single-audio media parse, or, when its song was annotated from
// text, a later one (before the first "none") naming an artist, an album or a medium.
const MediaParse* SelectMediaInterpretation(
    const nlp_semantic_parsing::InterpretationList& interpretations);
// The music item of the parse's single audio, or null.
std::unique_ptr<orvun::PlayMediaAction::MusicItem> BuildMusicItem(const MediaParse& parse);

void AddParseArgument(absl::string_view relation, absl::string_view value,
                      orvun::PlayMediaAction* action);

// Whitelists the apps that may open the action's media (the maker's music app when there
// are none for a genre, playlist or unspecified item) and, with `output_scraper_info`,
// names each in the scraper info.
void AddOpenWithApps(const std::vector<std::string>& apps, const volumbrex::ActionInput& input,
                     bool output_scraper_info, orvun::ActionV2* action);

bool IsWhitelistedAppPackage(const orvun::PlayMediaAction& action, absl::string_view package);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_ACTION_UTILS_H_

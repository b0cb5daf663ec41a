// Judgements of the media vertical over its candidates and its parse: which candidate
// play-media action matches what the user said (token equality first, then parameter
// coverage), whether a media request kind is supported, where an app-store intent goes,
// whether an open-app candidate is shown in the apps universal UI, and small accessors.
//
// Free functions without state; any thread may call them on messages it owns. They read
// absent sub-messages as their defaults and never fail.
#ifndef ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_UTILS_H_
#define ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_UTILS_H_

#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "google/protobuf/repeated_field.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/orvun/api/internal/proto/play_media_action_extensions.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace utils {

// Where an app-store intent goes among a media action's intents. The values are fixed.
enum StoreIntentPlacement {
  PRIMARY = 0,    // before the other intents
  SECONDARY = 1,  // after them
  NONE = 2,       // no app-store intent
};

using MusicItem = orvun::PlayMediaAction::MusicItem;
using MediaParse = ::nlp_semantic_parsing::models::media::MediaAction;

// The candidate whose name or playlist matches the query of the first candidate's parse
// arguments, else the first covering one (preferring one with a song); null when none
// fits. The candidates are not modified.
const orvun::ActionV2* FindBestMatchingMediaAction(
    const google::protobuf::RepeatedPtrField<orvun::ActionV2>& candidates);

// The "App" argument's value, or the song, album and artist values joined with spaces.
std::string BuildMediaQueryFromArguments(const orvun::PlayMediaAction& action);

// Lowers 'A' to 'Z', splits on spaces and hyphens, drops parenthesised words after the
// first word and every "by", cuts one trailing "'s" and deletes every byte that is not an
// ASCII letter or white space. Tokens may be empty.
std::vector<std::string> TokenizeMediaName(absl::string_view name);

bool IsExactNameMatch(absl::string_view query, absl::string_view name);
// True when the song, artist and album tokens, each at its first occurrence as a run in
// the query, together cover every query token.
bool CoversAllQueryTokens(const MusicItem& item, absl::string_view query);

bool IsSupportedMediaQuery(const MediaParse& parse);
bool IsAnnotatedFromText(const MediaParse& parse);

bool HasPurchaseOrRentIntent(const orvun::PlayMediaAction& action);
bool IsOwnedOrRented(const orvun::PlayMediaAction& action);
bool HasMediaSource(const orvun::PlayMediaAction& action,
                    orvun::MediaDataSourceInfo::MediaSource source);
bool IsOnlyFromMediaSource(const orvun::PlayMediaAction& action,
                           orvun::MediaDataSourceInfo::MediaSource source);

// True when an open-app or download-app candidate from the app store is shown in the apps
// universal UI; then `owned` (when given) tells whether the app is owned or rented.
bool ShouldRenderInAppsUniversalUi(const volumbrex::ActionInput& input,
                                   const orvun::ActionV2& candidate, bool* owned = nullptr);

StoreIntentPlacement GetStoreIntentPlacement(const volumbrex::ActionInput& input,
                                             bool non_default_modality,
                                             const orvun::PlayMediaAction& action);

// No delay, TTS in the background and no confirmation on any user intent.
void MakeAutoExecutable(orvun::ActionV2* action);

std::string GetLastUsedAppPackage(const orvun::PlayMediaAction& action);
// The song with its first set artist, genre, album or playlist, else the podcast, else the
// radio channel; false with both outputs untouched when none is set.
bool GetMusicItemTitleAndSubtitle(const MusicItem& item, std::string* title,
                                  std::string* subtitle);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_UTILS_H_

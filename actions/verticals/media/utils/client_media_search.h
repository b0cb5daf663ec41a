// Search requests that a media action leaves to the device: music searches in the music
// app's on-device index, app searches in the apps corpus and package-manager lookups,
// written as client queries into the modular action's entity argument, with the entity
// argument that carries them and the localized "song by" and "album by" descriptions.
//
// Free functions without state; any thread may call them on messages it owns. They only
// append; a null message adds nothing.
#ifndef ACTIONS_VERTICALS_MEDIA_UTILS_CLIENT_MEDIA_SEARCH_H_
#define ACTIONS_VERTICALS_MEDIA_UTILS_CLIENT_MEDIA_SEARCH_H_

#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "i18n/languages/proto/languages.pb.h"
#include "nlp/semantic_parsing/interpretation.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace utils {

using Language = ::i18n::languages::Language;

// Fills the entity argument (id 1) with one entity; `icon` and `ve_ui_type` -1 write
// nothing. Description lines are joined with "<br>", empty lines skipped.
bool FillMediaEntityArgument(bool with_type_and_style, absl::string_view query,
                             int type_message_id, absl::string_view title, int title_message_id,
                             const std::vector<std::string>& description_lines, int icon,
                             absl::string_view image_url, int play_media_layout, int style,
                             int ve_ui_type, orvun::Argument* argument);
// The media-control argument: id 1, purpose 29, the large portrait style and the non-zero
// media type and command.
bool FillMediaControlArgument(int media_type, int command, orvun::Argument* argument);

// "song by <artist>" and "album by <artist>" in the language; empty for an empty artist.
std::string LocalizedSongByArtist(absl::string_view artist, Language language);
std::string LocalizedAlbumByArtist(absl::string_view artist, Language language);

// Appends a search of the music app's index for `query`; returns its query message.
orvun::ArdelQuery* NewMusicArdelQuery(absl::string_view query, orvun::EntityArgument* argument);
// `entity_index` -1 writes no index.
void AddArdelClientEntity(absl::string_view title, absl::string_view description,
                          absl::string_view corpus, int type_message_id, int corpus_ve_ui_type,
                          int entity_index, absl::string_view tag, orvun::ArdelQuery* query);

// At most one music search for the item's song, album or artist.
void AddMusicItemClientSearch(const orvun::PlayMediaAction::MusicItem& item, Language language,
                              int entity_index, orvun::EntityArgument* argument);
// At most one music search whose kinds come from `mode` 1 or from the interpretations.
void AddMusicClientSearches(const orvun::PlayMediaAction::MusicItem& item,
                            const nlp_semantic_parsing::InterpretationList& interpretations,
                            Language language, int mode, orvun::EntityArgument* argument);

void AddAppsArdelQuery(absl::string_view app_name, bool is_watch, bool apps_migrated,
                       orvun::EntityArgument* argument);
void AddPackageManagerQuery(absl::string_view app_name, orvun::EntityArgument* argument);
// The package-manager query alone on a TV; else the apps search, and on a watch the
// package-manager query after it.
void AddAppSearchQueries(absl::string_view app_name, bool is_watch, bool is_tv,
                         bool apps_migrated, orvun::EntityArgument* argument);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_UTILS_CLIENT_MEDIA_SEARCH_H_

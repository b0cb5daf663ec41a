/*
 * Supplies the steps from music interpretations to a play-media action: choosing one parse,
 * copying its audio texts into a music item, and adding arguments and app packages to the action.
 * Selection returns only parses with exactly one audio entry, which is also what BuildMusicItem
 * requires. AddOpenWithApps decides by the kind of the action's music item, so that item must be
 * filled in first.
 */
#include "actions/verticals/media/utils/media_action_utils.h"

#include <algorithm>

#include "actions/verticals/media/utils/media_intent_builder.h"
#include "quality/orvun/api/proto/scraper_info.pb.h"

namespace quality {
namespace actions {
namespace utils {

using ::nlp_semantic_parsing::InterpretationList;

// The result points into the interpretation, so the list must outlive it.
const MediaParse* GetSingleAudioMediaAction(const InterpretationList::Interpretation& interpretation) {
  if (!interpretation.HasExtension(MediaParse::media_action)) return nullptr;
  const MediaParse& parse = interpretation.GetExtension(MediaParse::media_action);
  return parse.audio_size() == 1 ? &parse : nullptr;
}

const MediaParse* SelectMediaInterpretation(const InterpretationList& interpretations) {
  if (interpretations.interpretation_size() == 0) return nullptr;
  const MediaParse* first = GetSingleAudioMediaAction(interpretations.interpretation(0));
  // Later interpretations are consulted only when the first is usable and its song is annotated
  // from text; an unusable first one gives null without trying the rest.
  if (first == nullptr || !first->audio(0).song().is_annotated_from_text()) return first;
  for (const auto& interpretation : interpretations.interpretation()) {
    // A "none" interpretation ends the search, so candidates behind it are not considered. The
    // loop starts again at index 0, so the first parse can itself win by its artist, album or
    // medium. With a song alone first and an artist second, the second is returned.
    if (interpretation.none()) return first;
    const MediaParse* parse = GetSingleAudioMediaAction(interpretation);
    if (parse == nullptr) continue;
    const auto& audio = parse->audio(0);
    if (audio.has_artist() || audio.has_album() || parse->medium_size() > 0) return parse;
  }
  return first;
}

std::unique_ptr<orvun::PlayMediaAction::MusicItem> BuildMusicItem(const MediaParse& parse) {
  if (parse.audio_size() != 1) return nullptr;
  const auto& audio = parse.audio(0);
  auto item = std::make_unique<orvun::PlayMediaAction::MusicItem>();
  if (audio.has_album()) item->set_album(audio.album().raw_text());
  if (audio.has_artist()) item->set_artist(audio.artist().raw_text());
  if (audio.has_playlist()) item->set_playlist(audio.playlist().raw_text());
  if (audio.has_song()) item->set_song(audio.song().raw_text());
  if (audio.has_podcast()) {
    // Only the podcast prefers its normalized text, falling back to the raw text when that is
    // empty; the other fields take the raw text.
    item->set_podcast(audio.podcast().normalized_text().empty() ? audio.podcast().raw_text()
                                                                : audio.podcast().normalized_text());
  }
  if (audio.has_radio()) item->set_radio_channel(audio.radio().raw_text());
  return item;
}

void AddParseArgument(absl::string_view relation, absl::string_view value,
                      orvun::PlayMediaAction* action) {
  orvun::ParseArgument* argument = action->add_argument();
  argument->set_relation(std::string(relation));
  argument->set_value(std::string(value));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void AddOpenWithApps(const std::vector<std::string>& apps, const volumbrex::ActionInput& input,
                     bool output_scraper_info, orvun::ActionV2* action) {
  orvun::PlayMediaAction* play = action->MutableExtension(orvun::PlayMediaAction::play_media_action);
  const MusicEntityKind kind = GetMusicEntityKind(play->music_item());
  // A playlist without apps gets the one default package; a playlist with two apps gets those two
  // and no default. Any other kind without apps enters the else branch, where the loops add
  // nothing.
  if ((kind == GENRE || kind == PLAYLIST || kind == UNSPECIFIED) && apps.empty()) {
    play->add_whitelisted_app_package("com.zarnex.android.music");
  } else {
    if (!apps.empty() && output_scraper_info) {
      orvun::ScraperInfo* scraper = action->MutableExtension(orvun::ScraperInfo::scraper_info);
      for (const std::string& app : apps) {
        orvun::ScraperInfo::KeyValueLine* line = scraper->add_key_value_line();
        line->set_key("App to open with");
        line->set_value(app);
      }
    }
    for (const std::string& app : apps) {
      play->add_whitelisted_app_package(app);
      // Only packages passed in by the caller are recorded here, so this list tells them apart
      // from the defaults.
      play->add_user_whitelisted_app_package(app);
    }
  }
  // Runs after either branch: an UNSPECIFIED item with one app and this input flag ends with two
  // whitelisted packages but one user entry.
  if (kind == UNSPECIFIED && input.enable_generic_music_for_lg_mobile()) {
    play->add_whitelisted_app_package("com.lge.music");
  }
}

bool IsWhitelistedAppPackage(const orvun::PlayMediaAction& action, absl::string_view package) {
  const auto& list = action.whitelisted_app_package();
  return std::find(list.begin(), list.end(), package) != list.end();
}
#pragma GCC diagnostic pop

}  // namespace utils
}  // namespace actions
}  // namespace quality

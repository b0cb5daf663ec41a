/*
 * Decides which media action fits what the user asked for and how it may be offered.
 * FindBestMatchingMediaAction builds a query from the first candidate's arguments and compares it
 * with the candidates' names through TokenizeMediaName, which reduces both sides to the same plain
 * word lists. The other functions are independent tests on a parse or on a play-media action:
 * whether the query is supported, whether the item is owned, and where a store intent belongs.
 * Nothing is kept between calls, and apart from MakeAutoExecutable and the output parameters the
 * inputs are only read.
 */
#include "actions/verticals/media/utils/media_utils.h"

#include <algorithm>
#include <cstddef>

#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "base/logging.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using MediaSource = orvun::MediaDataSourceInfo::MediaSource;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only these two characters split a name. A tab or line break does not, and stays inside its
// token.
bool IsSeparator(char c) { return c == ' ' || c == '-'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

const MusicItem& MusicItemOf(const orvun::PlayMediaAction& action) { return action.music_item(); }

bool HasPlayMediaAction(const orvun::ActionV2& candidate) {
  return candidate.HasExtension(orvun::PlayMediaAction::play_media_action);
}

const orvun::PlayMediaAction& PlayMediaOf(const orvun::ActionV2& candidate) {
  return candidate.GetExtension(orvun::PlayMediaAction::play_media_action);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The reference points into the action, or into a default instance when the extension is absent,
// so the list is then empty. It must not outlive the action.
const google::protobuf::RepeatedField<int>& MediaSources(const orvun::PlayMediaAction& action) {
  return action.GetExtension(orvun::MediaDataSourceInfo::data_source_info).media_source();
}
#pragma GCC diagnostic pop

// The first position where `run` occurs in `tokens` as a contiguous run, or npos.
size_t FindRun(const std::vector<std::string>& tokens, const std::vector<std::string>& run) {
  // std::search reports an empty run as found at the start. Returning npos instead makes an empty
  // field count as no match.
  if (run.empty() || run.size() > tokens.size()) return std::string::npos;
  const auto it = std::search(tokens.begin(), tokens.end(), run.begin(), run.end());
  return it == tokens.end() ? std::string::npos : static_cast<size_t>(it - tokens.begin());
}

}  // namespace

// Joins song, album and artist in that fixed order, whatever the order of the arguments: artist
// "Sam" followed by song "Hello" gives "Hello Sam". If a relation occurs twice the later value
// wins, and no known relation gives an empty query.
std::string BuildMediaQueryFromArguments(const orvun::PlayMediaAction& action) {
  const std::string* song = nullptr;
  const std::string* album = nullptr;
  const std::string* artist = nullptr;
  for (const orvun::ParseArgument& argument : action.argument()) {
    const std::string& relation = argument.relation();
    // An app name replaces the whole query, even if song or artist values were already collected.
    if (relation == "App") return argument.value();
    if (relation == "SongTitle") {
      song = &argument.value();
    } else if (relation == "MusicAlbum") {
      album = &argument.value();
    } else if (relation == "MusicArtist") {
      artist = &argument.value();
    }
  }
  std::string query;
  for (const std::string* slot : {song, album, artist}) {
    if (slot == nullptr || slot->empty()) continue;
    if (!query.empty()) query.push_back(' ');
    query.append(*slot);
  }
  return query;
}

// Turns a name into lower-case words for comparison: "Hello World (Live)" and "hello-world" both
// become {hello, world}. Only ASCII letters survive within a word, so punctuation, digits and the
// bytes of accented letters drop out. A part without letters, such as "22", becomes an empty token
// and keeps its place in the list.
std::vector<std::string> TokenizeMediaName(absl::string_view name) {
  std::vector<std::string> tokens;
  int depth = 0;
  size_t begin = 0;
  const size_t size = name.size();
  while (begin < size) {
    if (IsSeparator(name[begin])) {
      ++begin;
      continue;
    }
    size_t end = begin;
    while (end < size && !IsSeparator(name[end])) ++end;
    // One part of the split: [begin, end), not empty.
    const bool opens = name[begin] == '(';
    // The part has at least one character, since begin is not on a separator, so reading the
    // character before end stays in range.
    const bool closes = name[end - 1] == ')';
    size_t kept_end = end;
    // Drops a possessive ending, so that "Sam's" equals "Sam". The ending has to be the last two
    // characters of the part; in "Sam's)" it is not, and the result is "sams".
    if (kept_end - begin >= 2 && name[kept_end - 2] == '\'' && AsciiLower(name[kept_end - 1]) == 's') {
      kept_end -= 2;
    }
    std::string token;
    token.reserve(kept_end - begin);
    for (size_t i = begin; i < kept_end; ++i) {
      const char c = name[i];
      if (IsAsciiLetter(c)) {
        token.push_back(AsciiLower(c));
      } else if (IsAsciiWhitespace(c)) {
        token.push_back(c);
      }
    }
    // The depth goes up before the removal test and down after it, so the parts holding the
    // opening and the closing parenthesis are both judged as inside. Text in parentheses is
    // dropped only once a token has been kept: "Hello (Live)" gives {hello}, but "(Live) Hello"
    // gives {live, hello}. The word "by" is dropped anywhere.
    if (opens) ++depth;
    // The token's position in the list as it stands is the number of tokens kept so far.
    const bool removed = (depth >= 1 && !tokens.empty()) || token == "by";
    if (!removed) tokens.push_back(std::move(token));
    if (closes) --depth;
    begin = end;
  }
  return tokens;
}

// Word order and count must agree. Two names that both leave no tokens are equal as well.
bool IsExactNameMatch(absl::string_view query, absl::string_view name) {
  return TokenizeMediaName(query) == TokenizeMediaName(name);
}

// True when song, artist and album together explain every word of the query. For "hello world
// sam", the song "Hello World" marks words 0 and 1 and the artist "Sam" marks word 2, so the item
// covers it. A field counts only if all its words occur side by side: the song "Hello World Again"
// would mark nothing. A query without tokens is covered by any item.
bool CoversAllQueryTokens(const MusicItem& item, absl::string_view query) {
  const std::vector<std::string> query_tokens = TokenizeMediaName(query);
  // One covered flag per query token, however many there are.
  std::vector<bool> covered(query_tokens.size(), false);
  for (const std::string* field : {&item.song(), &item.artist(), &item.album()}) {
    const std::vector<std::string> field_tokens = TokenizeMediaName(*field);
    const size_t at = FindRun(query_tokens, field_tokens);
    if (at == std::string::npos) continue;
    std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
              covered.begin() + static_cast<std::ptrdiff_t>(at + field_tokens.size()), true);
  }
  return std::all_of(covered.begin(), covered.end(), [](bool flag) { return flag; });
}

// Returns a pointer into the given list, valid only as long as the list is unchanged, or null when
// nothing fits. The query comes from the first candidate alone, so that one must be a play-media
// action; later ones without the extension are skipped.
const orvun::ActionV2* FindBestMatchingMediaAction(
    const google::protobuf::RepeatedPtrField<orvun::ActionV2>& candidates) {
  if (candidates.empty() || !HasPlayMediaAction(candidates.Get(0))) return nullptr;
  const orvun::PlayMediaAction& first = PlayMediaOf(candidates.Get(0));
  const orvun::ActionV2* best = nullptr;
  // Without a music item there is nothing to match by name, so the first candidate is taken as it
  // is.
  if (!first.has_music_item()) {
    best = &candidates.Get(0);
  } else {
    const std::string query = BuildMediaQueryFromArguments(first);
    // Playlists get a pass of their own, so an exactly named playlist wins even when a matching
    // song stands earlier in the list.
    for (const orvun::ActionV2& candidate : candidates) {
      if (!HasPlayMediaAction(candidate)) continue;
      const MusicItem& item = MusicItemOf(PlayMediaOf(candidate));
      if (item.is_playlist() && IsExactNameMatch(query, item.playlist())) return &candidate;
    }
    for (const orvun::ActionV2& candidate : candidates) {
      if (!HasPlayMediaAction(candidate)) continue;
      const orvun::PlayMediaAction& play = PlayMediaOf(candidate);
      // An exact name ends the search and replaces any candidate chosen by coverage before it.
      if (IsExactNameMatch(query, play.name())) {
        best = &candidate;
        VLOG(1) << "Exact name match found.";
        break;
      }
      const MusicItem& item = MusicItemOf(play);
      // Playlists can still win by action name above, but never by coverage, which looks at song,
      // artist and album only.
      if (item.is_playlist() || !CoversAllQueryTokens(item, query)) continue;
      if (best == nullptr) {
        // The first covering candidate is held, and gives way only to a later one that has a song
        // when it has none itself. Between two songs the earlier stays.
        best = &candidate;
      } else if (!MusicItemOf(PlayMediaOf(*best)).has_song() && item.has_song()) {
        best = &candidate;
      }
    }
  }
  if (best == nullptr) return nullptr;
  // The action holds what the user asked for: its full text only at verbosity 2.
  VLOG(1) << "Found a good match using parameter coverage matching: " << best->GetTypeName()
          << " (" << best->ByteSizeLong() << " bytes)";
  VLOG(2) << "Matching action: " << best->ShortDebugString();
  return best;
}

bool IsSupportedMediaQuery(const MediaParse& parse) {
  // This tests whether an intent field is present, not whether it is true; the checks further down
  // read the values.
  if (!parse.has_open_intent() && !parse.has_buy_intent() && !parse.has_rent_intent() &&
      !parse.has_search_with_mic_intent()) {
    return false;
  }
  if (parse.free_intent()) {
    VLOG(1) << "action queries for 'free' material is not supported for action "
            << parse.ShortDebugString();
    return false;
  }
  // Buying or renting is refused only when the parse also holds an audio, literature or video
  // entry.
  if ((parse.buy_intent() || parse.rent_intent()) &&
      (parse.audio_size() > 0 || parse.literature_size() > 0 || parse.video_size() > 0)) {
    VLOG(1) << "action queries for 'buy/download' material is not supported "
               "for action "
            << parse.ShortDebugString();
    return false;
  }
  // Only the first medium is looked at, and a parse with audio alone passes this check.
  if (parse.medium_size() > 0 && !parse.medium(0).is_brindle() &&
      parse.video_size() + parse.literature_size() > 0) {
    VLOG(1) << "3rd party action actions are not supported for action "
            << parse.ShortDebugString();
    return false;
  }
  if (parse.has_channel()) {
    VLOG(1) << "TV actions are not supported yet: " << parse.ShortDebugString();
    return false;
  }
  return true;
}

// Looks at the first entry of each list only. A song, movie or book that is not set reads as its
// default message and so counts as not annotated.
bool IsAnnotatedFromText(const MediaParse& parse) {
  if (parse.medium_size() > 0 && parse.medium(0).is_annotated_from_text()) return true;
  if (parse.audio_size() > 0) {
    const auto& audio = parse.audio(0);
    if (audio.song().is_annotated_from_text() || audio.playlist().is_annotated_from_text()) {
      return true;
    }
  }
  if (parse.video_size() > 0 && parse.video(0).movie().is_annotated_from_text()) return true;
  return parse.literature_size() > 0 && parse.literature(0).book().is_annotated_from_text();
}

bool HasPurchaseOrRentIntent(const orvun::PlayMediaAction& action) {
  for (int flag : action.intent_flag()) {
    if (flag == orvun::PlayMediaAction::INTENT_PURCHASE ||
        flag == orvun::PlayMediaAction::INTENT_RENT) {
      return true;
    }
  }
  return false;
}

bool IsOwnedOrRented(const orvun::PlayMediaAction& action) {
  return action.ownership_status() == orvun::PlayMediaAction::OWNED ||
         action.ownership_status() == orvun::PlayMediaAction::RENTED;
}

bool HasMediaSource(const orvun::PlayMediaAction& action, MediaSource source) {
  const auto& sources = MediaSources(action);
  return std::find(sources.begin(), sources.end(), static_cast<int>(source)) != sources.end();
}

bool IsOnlyFromMediaSource(const orvun::PlayMediaAction& action, MediaSource source) {
  const auto& sources = MediaSources(action);
  // Exactly one entry is required, so a list that names the same source twice does not qualify.
  return sources.size() == 1 && sources.Get(0) == static_cast<int>(source);
}

// The output owned may be null and is written only when the result is true; on false the caller's
// value stays as it was.
bool ShouldRenderInAppsUniversalUi(const volumbrex::ActionInput& input,
                                   const orvun::ActionV2& candidate, bool* owned) {
  const orvun::PlayMediaAction& action = PlayMediaOf(candidate);
  const orvun::ActionType type = candidate.metadata().action_type();
  if (type != orvun::OPEN_APP && type != orvun::DOWNLOAD_APP) return false;
  if (!action.has_app_item() || action.app_item().package_name().empty()) return false;
  if (!HasMediaSource(action, orvun::MediaDataSourceInfo::VENDRA_STORE)) return false;
  // With both switches on, this one decides, and an owned app is then accepted without a purchase
  // or rent flag.
  if (input.use_apps_universal_ui_for_open_app()) {
    if (owned != nullptr) *owned = IsOwnedOrRented(action);
    return true;
  }
  if (input.use_apps_universal_ui_for_install_app()) {
    // An app the user already has is left out here unless the request explicitly asks to buy or
    // rent.
    if (!HasPurchaseOrRentIntent(action) && IsOwnedOrRented(action)) return false;
    if (owned != nullptr) *owned = IsOwnedOrRented(action);
    return true;
  }
  return false;
}

// The rules run from strongest to weakest, and the first that applies decides. An owned song
// without a purchase flag gives SECONDARY and an app without one gives NONE. A book that is not
// owned gives PRIMARY. With a purchase or rent flag, ownership no longer matters.
StoreIntentPlacement GetStoreIntentPlacement(const volumbrex::ActionInput& input,
                                             bool non_default_modality,
                                             const orvun::PlayMediaAction& action) {
  if (non_default_modality) return NONE;
  if (!HasPurchaseOrRentIntent(action) && (IsOwnedOrRented(action) || action.has_app_item())) {
    return action.has_app_item() ? NONE : SECONDARY;
  }
  if (!action.has_music_item()) return PRIMARY;
  if (input.android_native_action_status().new_vostrom_ui() !=
      volumbrex::AndroidNativeActionStatus::SUPPORTED) {
    return PRIMARY;
  }
  // Reached only for music items on the new UI, where the store steps back to second place unless
  // the image switch is on.
  return input.use_pobrel_image_for_media_actions() ? PRIMARY : SECONDARY;
}

// Removes what would hold the action back: the delay becomes 0 and every user intent loses its
// confirmation. A null action is ignored. An action without the modular extension gains an empty
// one, because MutableExtension creates it.
void MakeAutoExecutable(orvun::ActionV2* action) {
  if (action == nullptr) return;
  SetSuggestedDelay(action, 0);
  action->mutable_interaction_info()->set_tts_is_eligible_for_background(true);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  for (orvun::UserIntent& intent : *modular->mutable_user_intent()) {
    intent.set_required_confirmation(orvun::UserIntent::NONE);
  }
}

// Gives an empty string when the selection info or the package is not set.
std::string GetLastUsedAppPackage(const orvun::PlayMediaAction& action) {
  return action.GetExtension(orvun::ProviderSelectionInfo::provider_selection_info)
      .last_used_app_package();
}

// A song takes its subtitle from the first of artist, genre, album and playlist that is present.
// For a podcast, a radio channel or a song with none of these, the subtitle is not touched, so the
// caller should pass in an empty string. An item with only an artist or album gives false and
// leaves both outputs unchanged.
bool GetMusicItemTitleAndSubtitle(const MusicItem& item, std::string* title,
                                  std::string* subtitle) {
  if (title == nullptr || subtitle == nullptr) return false;
  if (item.has_song()) {
    *title = item.song();
    if (item.has_artist()) {
      *subtitle = item.artist();
    } else if (item.has_genre()) {
      *subtitle = item.genre();
    } else if (item.has_album()) {
      *subtitle = item.album();
    } else if (item.has_playlist()) {
      *subtitle = item.playlist();
    }
    return true;
  }
  if (item.has_podcast()) {
    *title = item.podcast();
    return true;
  }
  if (item.has_radio_channel()) {
    *title = item.radio_channel();
    return true;
  }
  return false;
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

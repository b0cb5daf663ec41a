/*
 * Fills entity arguments with what a card shows and with the searches that the client is to run
 * for music items and installed apps. Music searches go through NewMusicArdelQuery, which opens a
 * query on the argument, and then through AddArdelClientEntity, which adds one entity per kind of
 * result. App searches choose between an Ardel query and a package manager query by device. No
 * state is kept here: everything is written into protos that the caller owns, and repeated entries
 * are appended, so calling a function twice adds its searches twice.
 */
#include "actions/verticals/media/utils/client_media_search.h"

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_data_action.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/orvun/api/proto/execution_client.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/media_control.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::nlp_semantic_parsing::InterpretationList;
using ::nlp_semantic_parsing::models::media::Audio;
using ::nlp_semantic_parsing::models::media::MediaAction;
using MusicItem = orvun::PlayMediaAction::MusicItem;

constexpr char kMusicPackage[] = "com.zarnex.android.music";
constexpr int kMediaControlPurpose = 29;
constexpr int kMediaControlVeUiType = 11047;
constexpr int kAppsCorpusVeUiType = 7353;

// One search kind of the music index.
struct MusicSearchKind {
  const char* corpus;
  int type_message_id;
  int corpus_ve_ui_type;
  const char* tag;
};

const MusicSearchKind kSongSearch = {"songs", orvun::LocalizableMessage::MEDIA_PLAY_SONG_CARD_TITLE,
                                     7345, "tag:client_entity_song_or_artist"};
const MusicSearchKind kAlbumSearch = {"albums",
                                      orvun::LocalizableMessage::MEDIA_PLAY_ALBUM_CARD_TITLE, 7344,
                                      "tag:client_entity_album"};
const MusicSearchKind kArtistSearch = {"artists",
                                       orvun::LocalizableMessage::MEDIA_PLAY_ARTIST_CARD_TITLE,
                                       7343, "tag:client_entity_song_or_artist"};
const MusicSearchKind kPlaylistSearch = {
    "playlists", orvun::LocalizableMessage::MEDIA_PLAY_PLAYLIST_CARD_TITLE, 7849,
    "tag:client_entity_playlist"};

// Spreads one row of the search kinds over the long parameter list, so that corpus, message id,
// element type and tag cannot be mixed between kinds.
void AddEntity(const MusicSearchKind& kind, absl::string_view title, absl::string_view description,
               int entity_index, orvun::ArdelQuery* query) {
  AddArdelClientEntity(title, description, kind.corpus, kind.type_message_id,
                       kind.corpus_ve_ui_type, entity_index, kind.tag, query);
}

// Writes a number into a closed enum field; a number the schema does not name travels as
// written.
void SetEnumField(google::protobuf::Message* message, const char* field, int value) {
  // The field is looked up by name at run time, so the compiler does not notice when a schema
  // field is renamed. The name must belong to an enum field of the message, because the descriptor
  // is passed on without a null check.
  message->GetReflection()->SetEnumValue(message, message->GetDescriptor()->FindFieldByName(field),
                                         value);
}

// When suffix is true the artist comes before the text, otherwise after it.
struct LocalizedBy {
  Language language;
  bool suffix;
  const char* song;
  const char* album;
};

// Nothing is inserted between the artist and the text, so each text has to bring any space or
// colon it needs. Bytes outside ASCII are written as UTF-8 escapes.
constexpr LocalizedBy kLocalizedBy[] = {
    {i18n::languages::FRENCH, false, "titre de ", "album de "},
    {i18n::languages::GERMAN, false, "titel von ", "album von "},
    {i18n::languages::ITALIAN, false, "brano di ", "album di "},
    {i18n::languages::JAPANESE, true, "\xe3\x81\xae\xe6\x9b\xb2",
     "\xe3\x81\xae\xe3\x82\xa2\xe3\x83\xab\xe3\x83\x90\xe3\x83\xa0"},
    {i18n::languages::KOREAN, true, "\xec\x9d\x98 \xeb\x85\xb8\xeb\x9e\x98",
     "\xec\x9d\x98 \xec\x95\xa8\xeb\xb2\x94"},
    {i18n::languages::PORTUGUESE, false, "m\xc3\xbasica de ", "\xc3\xa1lbum de "},
    {i18n::languages::RUSSIAN, true, ": \xd1\x82\xd1\x80\xd0\xb5\xd0\xba\xd0\xb8",
     ": \xd0\xb0\xd0\xbb\xd1\x8c\xd0\xb1\xd0\xbe\xd0\xbc\xd1\x8b"},
    {i18n::languages::SPANISH, false, "canci\xc3\xb3n de ", "\xc3\xa1lbum de "},
};
// Serves every language that has no row in the table, not just English.
constexpr LocalizedBy kDefaultBy = {i18n::languages::ENGLISH, false, "song by ", "album by "};

// For artist "X", French gives "titre de X" for a song, and a language without a row gives "song
// by X". An empty artist gives an empty string, which later leaves the description unset instead
// of showing a dangling "song by ".
std::string LocalizedByArtist(absl::string_view artist, Language language, bool album) {
  if (artist.empty()) return std::string();
  const LocalizedBy* form = &kDefaultBy;
  for (const LocalizedBy& candidate : kLocalizedBy) {
    if (candidate.language == language) form = &candidate;
  }
  const std::string text = album ? form->album : form->song;
  return form->suffix ? std::string(artist) + text : text + std::string(artist);
}

// The media parse of an interpretation with exactly one audio, or null.
const Audio* SingleAudio(const InterpretationList::Interpretation& interpretation) {
  if (!interpretation.HasExtension(MediaAction::media_action)) return nullptr;
  const MediaAction& media = interpretation.GetExtension(MediaAction::media_action);
  // The pointer leads into the interpretation and is valid while that lives. With two audios no
  // guess is made between them.
  return media.audio_size() == 1 ? &media.audio(0) : nullptr;
}

}  // namespace

// Writes one display entity into the argument and returns false just for a null argument. Several
// values mean "leave the field unset": empty strings, message id 0, a negative icon and ve_ui_type
// -1.
bool FillMediaEntityArgument(bool with_type_and_style, absl::string_view query,
                             int type_message_id, absl::string_view title, int title_message_id,
                             const std::vector<std::string>& description_lines, int icon,
                             absl::string_view image_url, int play_media_layout, int style,
                             int ve_ui_type, orvun::Argument* argument) {
  if (argument == nullptr) return false;
  argument->set_id(1);
  orvun::EntityArgument* entity_argument =
      argument->MutableExtension(orvun::EntityArgument::entity_argument);
  // Appends a value, whereas the id and the query are overwritten, so a second call on the same
  // argument leaves two entities under one query.
  orvun::GenericEntity* entity = entity_argument->add_value();
  if (!query.empty()) entity_argument->set_query(std::string(query));
  if (with_type_and_style && type_message_id != 0) {
    SetMessageId(type_message_id, entity->mutable_type_l10n());
  }
  // A localized title wins over the literal one; the two are not set together.
  if (title_message_id != 0) {
    SetMessageId(title_message_id, entity->mutable_title_l10n());
  } else if (!title.empty()) {
    entity->set_title(std::string(title));
  }
  // Icon 0 is a usable value, which is why the test is for negative numbers and not for zero.
  if (icon >= 0) SetEnumField(entity, "built_in_icon", icon);
  // Lines "a", "" and "b" become "a<br>b". The field is touched after the empty check, so a list
  // with nothing but empty lines leaves the description unset.
  for (const std::string& line : description_lines) {
    if (line.empty()) continue;
    std::string* description = entity->mutable_description();
    if (!description->empty()) description->append("<br>");
    description->append(line);
  }
  if (ve_ui_type != -1) argument->set_ve_ui_type(ve_ui_type);
  if (!image_url.empty()) entity->set_image_url(std::string(image_url));
  orvun::EntityRenderInfo* render_info = entity_argument->mutable_render_info();
  // Written even when it is 0, unlike the style below, which needs a nonzero value and
  // with_type_and_style.
  SetEnumField(render_info, "play_media_layout", play_media_layout);
  if (with_type_and_style && style != 0) SetEnumField(render_info, "style", style);
  return true;
}

// Type and command are left unset when 0, but the MediaControlParams extension itself is created
// in either case, so a reader can find it without either field.
bool FillMediaControlArgument(int media_type, int command, orvun::Argument* argument) {
  if (argument == nullptr) return false;
  argument->set_id(1);
  argument->set_purpose(kMediaControlPurpose);
  argument->set_ve_ui_type(kMediaControlVeUiType);
  orvun::EntityArgument* entity_argument =
      argument->MutableExtension(orvun::EntityArgument::entity_argument);
  entity_argument->mutable_render_info()->set_style(orvun::LARGE_PORTRAIT_IMAGE);
  orvun::MediaControlParams* params =
      entity_argument->MutableExtension(orvun::MediaControlParams::media_control_params);
  if (media_type != 0) SetEnumField(params, "media_type", media_type);
  if (command != 0) SetEnumField(params, "pending_command", command);
  return true;
}

std::string LocalizedSongByArtist(absl::string_view artist, Language language) {
  return LocalizedByArtist(artist, language, false);
}

std::string LocalizedAlbumByArtist(absl::string_view artist, Language language) {
  return LocalizedByArtist(artist, language, true);
}

// Adds a client query to the argument on every call and returns a pointer into it, which the
// argument owns. The argument must not be null; the callers in this file check that first.
orvun::ArdelQuery* NewMusicArdelQuery(absl::string_view query, orvun::EntityArgument* argument) {
  orvun::ArdelQuery* ardel =
      argument->add_client_query()->MutableExtension(orvun::ArdelQuery::ardel_query);
  ardel->set_query(std::string(query));
  ardel->set_app_package(kMusicPackage);
  ardel->set_matching_algorithm(orvun::ArdelQuery::SPLIT_BY_PUNCTUATION);
  return ardel;
}

void AddArdelClientEntity(absl::string_view title, absl::string_view description,
                          absl::string_view corpus, int type_message_id, int corpus_ve_ui_type,
                          int entity_index, absl::string_view tag, orvun::ArdelQuery* query) {
  orvun::ArdelQuery::ArdelClientEntity* entity = query->add_client_entity();
  if (!title.empty()) entity->set_title(std::string(title));
  if (!description.empty()) entity->set_description(std::string(description));
  entity->set_corpus(std::string(corpus));
  SetMessageId(type_message_id, entity->mutable_type_l10n());
  entity->set_corpus_ve_ui_type(corpus_ve_ui_type);
  // Index 0 is a real position, so -1 is the mark for an entity that is not tied to one.
  if (entity_index != -1) entity->set_generic_entity_index(entity_index);
  entity->SetExtension(orvun::StringFactoryTag::client_entity, std::string(tag));
}

// Adds one query with one entity for the most specific field: song, then album, then artist. For
// song "S" by "X" in French, the query is "S" and the description "titre de X". A song with an
// album but no artist adds nothing, and neither does an item that has none of the three fields.
void AddMusicItemClientSearch(const MusicItem& item, Language language, int entity_index,
                              orvun::EntityArgument* argument) {
  if (argument == nullptr) return;
  if (item.has_album() && item.has_song() && !item.has_artist()) return;
  const std::string artist = item.has_artist() ? item.artist() : std::string();
  if (item.has_song()) {
    AddEntity(kSongSearch, item.song(), LocalizedSongByArtist(artist, language), entity_index,
              NewMusicArdelQuery(item.song(), argument));
  } else if (item.has_album()) {
    AddEntity(kAlbumSearch, item.album(), LocalizedAlbumByArtist(artist, language), entity_index,
              NewMusicArdelQuery(item.album(), argument));
  } else if (item.has_artist()) {
    AddEntity(kArtistSearch, item.artist(), "", entity_index,
              NewMusicArdelQuery(item.artist(), argument));
  }
}

// Adds at most one query, with an entity for each kind of music the text may stand for. The kinds
// come from the item itself in mode 1, and otherwise from the parses that contain the same text.
void AddMusicClientSearches(const MusicItem& item, const InterpretationList& interpretations,
                            Language language, int mode, orvun::EntityArgument* argument) {
  if (argument == nullptr) return;
  // Unlike the function above, this one tests for empty text and not for presence, so a field that
  // is set but empty counts as missing.
  if (!item.song().empty() && !item.album().empty() && item.artist().empty()) return;
  if (!item.song().empty() && !item.playlist().empty() && item.album().empty() &&
      item.artist().empty()) {
    return;
  }
  std::string text;
  std::string artist;
  // The artist is kept just beside a song or an album, where it narrows the match. For an item
  // with an artist alone, the artist is the search text and the variable stays empty.
  if (!item.song().empty()) {
    text = item.song();
    artist = item.artist();
  } else if (!item.album().empty()) {
    text = item.album();
    artist = item.artist();
  } else if (!item.playlist().empty()) {
    text = item.playlist();
  } else {
    text = item.artist();
  }
  if (text.empty()) return;

  bool songs = false;
  bool albums = false;
  bool artists = false;
  bool playlists = false;
  // Decides by the fields the item lacks, without looking at the parses. An item with just a song
  // searches all four kinds; a song with an artist searches songs and albums.
  if (mode == 1) {
    songs = true;
    albums = !item.has_album();
    artists = playlists = !item.has_artist();
  } else {
    for (const auto& interpretation : interpretations.interpretation()) {
      // Ends the scan, so interpretations after a "none" entry do not count even if they would
      // match.
      if (interpretation.none()) break;
      const Audio* audio = SingleAudio(interpretation);
      // Asks whether open_intent is present, not whether it is true.
      if (audio == nullptr ||
          !interpretation.GetExtension(MediaAction::media_action).has_open_intent()) {
        continue;
      }
      const std::string& artist_text = audio->artist().raw_text();
      const bool artist_fits = artist.empty() || artist == artist_text;
      // One interpretation takes at most one branch. Once a kind is found, a later parse with the
      // same match falls through to the next test, so the order of the branches matters. An artist
      // match also switches playlists on.
      if (!songs && text == audio->song().raw_text() && artist_fits) {
        songs = true;
      } else if (!albums && text == audio->album().raw_text() && artist_fits) {
        albums = true;
      } else if (!playlists && text == audio->playlist().raw_text()) {
        playlists = true;
      } else if (!artists && text == artist_text) {
        artists = playlists = true;
      }
    }
  }
  // Must come before the query is created, or the argument would be left with a query that has no
  // entities.
  if (!songs && !albums && !artists && !playlists) return;

  orvun::ArdelQuery* query = NewMusicArdelQuery(text, argument);
  if (songs) AddEntity(kSongSearch, text, LocalizedSongByArtist(artist, language), -1, query);
  if (albums) {
    AddEntity(kAlbumSearch, text, LocalizedAlbumByArtist(artist, language), -1, query);
    // An album match also offers the text as a song, placed after the album. If songs was already
    // found, its entity was added first and is not repeated.
    if (!songs) AddEntity(kSongSearch, text, LocalizedSongByArtist(artist, language), -1, query);
  }
  if (artists) AddEntity(kArtistSearch, text, "", -1, query);
  if (playlists) {
    AddEntity(kPlaylistSearch, text, "", -1, query);
    // Looks for one further playlist name that differs from the text, and stops at the first. The
    // name becomes the title of another entity, while the query keeps the original text. A parse
    // with both a song and a playlist is skipped.
    for (const auto& interpretation : interpretations.interpretation()) {
      if (interpretation.none()) break;
      const Audio* audio = SingleAudio(interpretation);
      if (audio == nullptr || (audio->has_song() && audio->has_playlist())) continue;
      const std::string& other = audio->song().is_annotated_from_text()
                                     ? audio->song().raw_text()
                                     : audio->playlist().raw_text();
      if (!other.empty() && other != text) {
        AddEntity(kPlaylistSearch, other, "", -1, query);
        break;
      }
    }
  }
}

// Package and corpus name depend on the same switch and must change together: the migrated package
// goes with "apps", the other with "applications_uri". The execution client is set for a watch
// alone and otherwise left unset.
void AddAppsArdelQuery(absl::string_view app_name, bool is_watch, bool apps_migrated,
                       orvun::EntityArgument* argument) {
  if (argument == nullptr) return;
  orvun::ClientQuery* client_query = argument->add_client_query();
  orvun::ArdelQuery* ardel = client_query->MutableExtension(orvun::ArdelQuery::ardel_query);
  ardel->set_query(std::string(app_name));
  ardel->set_app_package(apps_migrated ? "com.zarnex.android.pvk"
                                       : "com.zarnex.android.zarnexquicksearchbox");
  if (is_watch) {
    client_query->mutable_execution_client()->add_device(orvun::ExecutionClient::COMPANION);
  }
  orvun::ArdelQuery::ArdelClientEntity* entity = ardel->add_client_entity();
  entity->set_title(std::string(app_name));
  entity->set_corpus_ve_ui_type(kAppsCorpusVeUiType);
  entity->set_corpus(apps_migrated ? "apps" : "applications_uri");
}

// Unlike the Ardel query above, this one names its device in every case, and it is PRIMARY.
void AddPackageManagerQuery(absl::string_view app_name, orvun::EntityArgument* argument) {
  if (argument == nullptr) return;
  orvun::ClientQuery* client_query = argument->add_client_query();
  client_query->MutableExtension(orvun::PackageManagerQuery::package_manager_query)
      ->set_query(std::string(app_name));
  client_query->mutable_execution_client()->add_device(orvun::ExecutionClient::PRIMARY);
}

// A TV gets the package manager query alone, even if is_watch is also set. A watch gets both, the
// Ardel query for COMPANION and the package manager query for PRIMARY; other devices get just the
// Ardel query. A null argument is handled in the two functions called.
void AddAppSearchQueries(absl::string_view app_name, bool is_watch, bool is_tv,
                         bool apps_migrated, orvun::EntityArgument* argument) {
  if (is_tv) {
    AddPackageManagerQuery(app_name, argument);
    return;
  }
  AddAppsArdelQuery(app_name, is_watch, apps_migrated, argument);
  if (is_watch) AddPackageManagerQuery(app_name, argument);
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

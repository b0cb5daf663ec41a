#include "actions/verticals/media/utils/client_media_search.h"

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "actions/builder/testing/text_proto.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_data_action.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/orvun/api/proto/media_control.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::actions_testing::ParseTextProto;
using ::google::protobuf::util::MessageDifferencer;
using MusicItem = orvun::PlayMediaAction::MusicItem;

// Per client query: "query: corpus/title/description, ..." with the entity tags checked
// against their corpus.
std::string Searches(const orvun::EntityArgument& argument) {
  std::vector<std::string> searches;
  for (const auto& client_query : argument.client_query()) {
    const auto& ardel = client_query.GetExtension(orvun::ArdelQuery::ardel_query);
    std::vector<std::string> entities;
    for (const auto& entity : ardel.client_entity()) {
      entities.push_back(entity.corpus() + "/" + entity.title() + "/" + entity.description());
      const std::string tag = entity.GetExtension(orvun::StringFactoryTag::client_entity);
      const std::string expected_tag = entity.corpus() == "albums"      ? "tag:client_entity_album"
                                       : entity.corpus() == "playlists" ? "tag:client_entity_playlist"
                                                                        : "tag:client_entity_song_or_artist";
      EXPECT_EQ(tag, expected_tag) << entity.corpus();
    }
    searches.push_back(ardel.query() + ": " + absl::StrJoin(entities, ", "));
  }
  return absl::StrJoin(searches, " | ");
}

TEST(LocalizedByArtistTest, Table) {
  struct Case {
    i18n::languages::Language language;
    const char* song;
    const char* album;
  };
  const Case kCases[] = {
      {i18n::languages::FRENCH, "titre de World", "album de World"},
      {i18n::languages::GERMAN, "titel von World", "album von World"},
      {i18n::languages::ITALIAN, "brano di World", "album di World"},
      {i18n::languages::JAPANESE, "World\u306e\u66f2", "World\u306e\u30a2\u30eb\u30d0\u30e0"},
      {i18n::languages::KOREAN, "World\uc758 \ub178\ub798", "World\uc758 \uc568\ubc94"},
      {i18n::languages::PORTUGUESE, "m\u00fasica de World", "\u00e1lbum de World"},
      {i18n::languages::RUSSIAN, "World: \u0442\u0440\u0435\u043a\u0438",
       "World: \u0430\u043b\u044c\u0431\u043e\u043c\u044b"},
      {i18n::languages::SPANISH, "canci\u00f3n de World", "\u00e1lbum de World"},
      {i18n::languages::ENGLISH, "song by World", "album by World"},
      {i18n::languages::PORTUGUESE_B, "song by World", "album by World"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(i18n::languages::Language_Name(c.language));
    EXPECT_EQ(LocalizedSongByArtist("World", c.language), c.song);
    EXPECT_EQ(LocalizedAlbumByArtist("World", c.language), c.album);
    EXPECT_EQ(LocalizedSongByArtist("", c.language), "");
  }
}

TEST(FillMediaEntityArgumentTest, AllFields) {
  orvun::Argument argument;
  EXPECT_TRUE(FillMediaEntityArgument(true, "q", 604, "ignored", 601, {"a", "", "b"}, 7, "img",
                                      2, 1, 500, &argument));
  const auto expected = ParseTextProto<orvun::Argument>(R"pb(
    id: 1 ve_ui_type: 500
    [orvun.EntityArgument.entity_argument] {
      query: "q"
      value { type_l10n { id: MEDIA_PLAY_SONG_CARD_TITLE } title_l10n { id: MEDIA_PLAY_PLAYLIST_CARD_TITLE }
              built_in_icon: OPEN description: "a<br>b" image_url: "img" }
      render_info { play_media_layout: 2 style: LARGE_PORTRAIT_IMAGE }
    })pb");
  EXPECT_TRUE(MessageDifferencer::Equals(argument, expected)) << argument.DebugString();
}

TEST(FillMediaEntityArgumentTest, NothingOptional) {
  orvun::Argument argument;
  EXPECT_TRUE(FillMediaEntityArgument(false, "", 604, "t", 0, {"", ""}, -1, "", 0, 1, -1, &argument));
  const auto expected = ParseTextProto<orvun::Argument>(R"pb(
    id: 1
    [orvun.EntityArgument.entity_argument] { value { title: "t" } render_info { play_media_layout: 0 } })pb");
  EXPECT_TRUE(MessageDifferencer::Equals(argument, expected)) << argument.DebugString();
  EXPECT_FALSE(FillMediaEntityArgument(false, "", 0, "", 0, {}, -1, "", 0, 0, -1, nullptr));
}

TEST(FillMediaControlArgumentTest, Fields) {
  orvun::Argument argument;
  EXPECT_TRUE(FillMediaControlArgument(0, orvun::MediaControlParams::PAUSE, &argument));
  const auto expected = ParseTextProto<orvun::Argument>(R"pb(
    id: 1 purpose: 29 ve_ui_type: 11047
    [orvun.EntityArgument.entity_argument] {
      render_info { style: LARGE_PORTRAIT_IMAGE }
      [orvun.MediaControlParams.media_control_params] { pending_command: PAUSE }
    })pb");
  EXPECT_TRUE(MessageDifferencer::Equals(argument, expected)) << argument.DebugString();
}

TEST(AddMusicItemClientSearchTest, Table) {
  struct Case {
    const char* item;
    i18n::languages::Language language;
    const char* searches;
  };
  const Case kCases[] = {
      {"song: 'Hello' artist: 'World'", i18n::languages::GERMAN, "Hello: songs/Hello/titel von World"},
      {"song: 'Hello' artist: 'World'", i18n::languages::JAPANESE,
       "Hello: songs/Hello/World\u306e\u66f2"},
      {"song: 'Hello' album: 'X'", i18n::languages::ENGLISH, ""},
      {"song: 'Hello'", i18n::languages::ENGLISH, "Hello: songs/Hello/"},
      {"album: 'X' artist: 'Y'", i18n::languages::ENGLISH, "X: albums/X/album by Y"},
      {"artist: 'Y'", i18n::languages::ENGLISH, "Y: artists/Y/"},
      {"playlist: 'P'", i18n::languages::ENGLISH, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    orvun::EntityArgument argument;
    AddMusicItemClientSearch(ParseTextProto<MusicItem>(c.item), c.language, 3, &argument);
    EXPECT_EQ(Searches(argument), c.searches);
    for (const auto& query : argument.client_query()) {
      const auto& ardel = query.GetExtension(orvun::ArdelQuery::ardel_query);
      EXPECT_EQ(ardel.app_package(), "com.zarnex.android.music");
      EXPECT_EQ(ardel.matching_algorithm(), orvun::ArdelQuery::SPLIT_BY_PUNCTUATION);
      EXPECT_EQ(ardel.client_entity(0).generic_entity_index(), 3);
    }
  }
}

// An interpretation with one audio of the given parts, for the scanning mode.
std::string Interpretation(const std::string& audio, bool open = true) {
  return std::string("interpretation { [nlp_semantic_parsing.models.media.MediaAction.media_action] { ") +
         (open ? "open_intent: false " : "") + "audio { " + audio + " } } }";
}

TEST(AddMusicClientSearchesTest, Table) {
  struct Case {
    const char* label;
    const char* item;
    std::string interpretations;
    int mode;
    const char* searches;
  };
  const Case kCases[] = {
      {"song and album without artist", "song: 'Hello' album: 'X'", "", 1, ""},
      {"song and playlist alone", "song: 'Hello' playlist: 'P'", "", 1, ""},
      {"mode 1 with album and artist", "song: 'Hello' album: 'X' artist: 'W'", "", 1,
       "Hello: songs/Hello/song by W"},
      {"mode 1 with a song only", "song: 'Hello'", "", 1,
       "Hello: songs/Hello/, albums/Hello/, artists/Hello/, playlists/Hello/"},
      {"mode 1 with an album and artist", "album: 'X' artist: 'W'", "", 1, "X: songs/X/song by W"},
      {"scan: first interpretation none", "song: 'Hello'",
       "interpretation { none: true } " + Interpretation("song { raw_text: 'Hello' }"), 0, ""},
      {"scan: song match", "song: 'Hello' artist: 'W'",
       Interpretation("song { raw_text: 'Hello' } artist { raw_text: 'W' }"), 0,
       "Hello: songs/Hello/song by W"},
      {"scan: artist differs", "song: 'Hello' artist: 'W'",
       Interpretation("song { raw_text: 'Hello' } artist { raw_text: 'V' }"), 0, ""},
      {"scan: needs open intent", "song: 'Hello'",
       Interpretation("song { raw_text: 'Hello' }", false), 0, ""},
      {"scan: album then song follows", "album: 'X'", Interpretation("album { raw_text: 'X' }"), 0,
       "X: albums/X/, songs/X/"},
      {"scan: artist also selects playlists", "artist: 'A'",
       Interpretation("artist { raw_text: 'A' }") +
           Interpretation("playlist { raw_text: 'Other' }"),
       0, "A: artists/A/, playlists/A/, playlists/Other/"},
      {"scan: a later song match adds songs", "artist: 'A'",
       Interpretation("artist { raw_text: 'A' }") + Interpretation("song { raw_text: 'A' }"), 0,
       "A: songs/A/, artists/A/, playlists/A/"},
      {"scan: second playlist text from an annotated song", "playlist: 'P'",
       Interpretation("playlist { raw_text: 'P' }") +
           Interpretation("song { raw_text: 'Mix' is_annotated_from_text: true }") +
           Interpretation("playlist { raw_text: 'Later' }"),
       0, "P: playlists/P/, playlists/Mix/"},
      {"scan: nothing matches", "song: 'Hello'", Interpretation("song { raw_text: 'hello' }"), 0,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    orvun::EntityArgument argument;
    AddMusicClientSearches(ParseTextProto<MusicItem>(c.item),
                           ParseTextProto<nlp_semantic_parsing::InterpretationList>(c.interpretations),
                           i18n::languages::ENGLISH, c.mode, &argument);
    EXPECT_EQ(Searches(argument), c.searches);
  }
}

TEST(AddAppSearchQueriesTest, Table) {
  struct Case {
    bool watch;
    bool tv;
    bool migrated;
    const char* expected;
  };
  const Case kCases[] = {
      {false, true, true,
       "client_query { execution_client { device: PRIMARY } "
       "[orvun.PackageManagerQuery.package_manager_query] { query: 'Maps' } }"},
      {true, false, false,
       "client_query { execution_client { device: COMPANION } [orvun.ArdelQuery.ardel_query] { "
       "query: 'Maps' app_package: 'com.zarnex.android.zarnexquicksearchbox' client_entity { "
       "title: 'Maps' corpus: 'applications_uri' corpus_ve_ui_type: 7353 } } } "
       "client_query { execution_client { device: PRIMARY } "
       "[orvun.PackageManagerQuery.package_manager_query] { query: 'Maps' } }"},
      {false, false, true,
       "client_query { [orvun.ArdelQuery.ardel_query] { query: 'Maps' app_package: "
       "'com.zarnex.android.pvk' client_entity { title: 'Maps' corpus: 'apps' corpus_ve_ui_type: "
       "7353 } } }"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.watch << c.tv << c.migrated);
    orvun::EntityArgument argument;
    AddAppSearchQueries("Maps", c.watch, c.tv, c.migrated, &argument);
    const auto expected = ParseTextProto<orvun::EntityArgument>(c.expected);
    EXPECT_TRUE(MessageDifferencer::Equals(argument, expected)) << argument.DebugString();
  }
  // A null entity argument adds no query and does not crash.
  AddPackageManagerQuery("Maps", nullptr);
  AddAppSearchQueries("Maps", true, false, false, nullptr);
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

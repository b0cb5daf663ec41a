#include "actions/verticals/media/utils/media_utils.h"

#include <android/log_testing.h>

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "actions/builder/testing/text_proto.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::actions_testing::ParseTextProto;

// Tokens joined with '|' so that empty tokens stay visible.
std::string Tokens(absl::string_view name) { return absl::StrJoin(TokenizeMediaName(name), "|"); }

TEST(TokenizeMediaNameTest, Table) {
  struct Case {
    const char* name;
    const char* tokens;
    size_t count;
  };
  const Case kCases[] = {
      {"Song Title (Live Version) by The Band's Group", "song|title|the|band|group", 5},
      {"(intro) song", "intro|song", 2},
      {"(Live) Sunrise", "live|sunrise", 2},
      {"Sunrise (Live)", "sunrise", 1},
      {"Song by Artist", "song|artist", 2},
      {"by", "", 0},
      {"BY the way", "the|way", 2},
      {"Track 2", "track|", 2},
      {"the-song", "the|song", 2},
      {"  a -- b  ", "a|b", 2},
      {"", "", 0},
      {"THE BAND'S", "the|band", 2},
      {"it's's", "its", 1},
      {"'s", "", 1},
      // Every byte of a multi-byte character goes; each word stays as an empty token.
      {"\xe6\x9d\xb1\xe4\xba\xac \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "|", 2},
      {"Caf\xc3\xa9 del Mar", "caf|del|mar", 3},
      // A stray ")" lowers the depth below zero without harm; the group after it stays.
      {") a (b c) d", "|a|b|c|d", 5},
      {"a) (b) c", "a|b|c", 3},
      {"x (a (b) c) d", "x|d", 2},
      {"x\ty", "x\ty", 1},
      {"a,b.c!", "abc", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tokens(c.name), c.tokens);
    EXPECT_EQ(TokenizeMediaName(c.name).size(), c.count);
  }
}

TEST(IsExactNameMatchTest, Table) {
  struct Case {
    const char* query;
    const char* name;
    bool match;
  };
  const Case kCases[] = {
      {"The Song", "the-song", true},
      {"Track 2", "Track 7", true},
      {"Track 2", "Track", false},
      {"Sunrise (Live)", "Sunrise", true},
      {"(Live) Sunrise", "Sunrise", false},
      {"\xe6\x9d\xb1 \xe4\xba\xac", "\xd0\x9c \xd0\xbe", true},
      {"\xe6\x9d\xb1 \xe4\xba\xac", "\xd0\x9c", false},
      {"", "", true},
      {"", "by", true},
      {"Hello", "hello world", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.query) + " ~ " + c.name);
    EXPECT_EQ(IsExactNameMatch(c.query, c.name), c.match);
  }
}

TEST(CoversAllQueryTokensTest, Table) {
  struct Case {
    const char* item;
    const char* query;
    bool covered;
  };
  const Case kCases[] = {
      {"song: 'Hello' artist: 'World'", "hello world", true},
      {"song: 'Hello'", "hello world", false},
      {"song: 'Hello big World'", "hello world", false},
      {"artist: 'World' album: 'Hello'", "hello world", true},
      {"song: 'a b' artist: 'b c'", "a b c", true},
      {"song: 'b'", "a b a", false},
      // Only the first occurrence of a field is marked.
      {"song: 'a' artist: 'b'", "a b a", false},
      {"", "", true},
      {"song: 'x'", "by", true},
      {"song: 'Track 9'", "track 2", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.item) + " / " + c.query);
    EXPECT_EQ(CoversAllQueryTokens(ParseTextProto<MusicItem>(c.item), c.query), c.covered);
  }
}

TEST(CoversAllQueryTokensTest, QueryLongerThanAMachineWord) {
  std::string query;
  std::string first_half;
  std::string second_half;
  for (int i = 0; i < 150; ++i) {
    // Distinct letter-only words: a, b, ..., z, ba, bb, ...
    std::string word;
    for (int n = i; ; n /= 26) {
      word.insert(word.begin(), static_cast<char>('a' + n % 26));
      if (n < 26) break;
    }
    query += word + " ";
    (i < 100 ? first_half : second_half) += word + " ";
  }
  MusicItem item;
  item.set_song(first_half);
  EXPECT_FALSE(CoversAllQueryTokens(item, query));
  item.set_album(second_half);
  EXPECT_TRUE(CoversAllQueryTokens(item, query));
}

TEST(BuildMediaQueryFromArgumentsTest, Table) {
  struct Case {
    const char* action;
    const char* query;
  };
  const Case kCases[] = {
      {"", ""},
      {"argument { relation: 'MusicArtist' value: 'c' } argument { relation: 'SongTitle' value: 'a' }"
       " argument { relation: 'MusicAlbum' value: 'b' }",
       "a b c"},
      {"argument { relation: 'SongTitle' value: 'a' } argument { relation: 'App' value: 'App X' }"
       " argument { relation: 'MusicArtist' value: 'c' }",
       "App X"},
      {"argument { relation: 'SongTitle' value: 'a' } argument { relation: 'SongTitle' value: 'z' }",
       "z"},
      {"argument { relation: 'songtitle' value: 'a' } argument { relation: 'MusicArtist' value: '' }",
       ""},
      {"argument { relation: 'MusicAlbum' value: 'b' } argument { relation: 'Genre' value: 'g' }",
       "b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(BuildMediaQueryFromArguments(ParseTextProto<orvun::PlayMediaAction>(c.action)),
              c.query);
  }
}

// Candidates from a text list of PlayMediaActions; "-" stands for a candidate without one.
google::protobuf::RepeatedPtrField<orvun::ActionV2> Candidates(
    const std::vector<std::string>& actions) {
  google::protobuf::RepeatedPtrField<orvun::ActionV2> candidates;
  for (const std::string& text : actions) {
    orvun::ActionV2* candidate = candidates.Add();
    if (text == "-") continue;
    *candidate->MutableExtension(orvun::PlayMediaAction::play_media_action) =
        ParseTextProto<orvun::PlayMediaAction>(text);
  }
  return candidates;
}

TEST(FindBestMatchingMediaActionTest, Table) {
  const std::string kQuery =
      "argument { relation: 'SongTitle' value: 'Hello' } argument { relation: 'MusicArtist' "
      "value: 'World' } ";
  struct Case {
    const char* label;
    std::vector<std::string> candidates;
    int expected;  // index, or -1 for null
  };
  const Case kCases[] = {
      {"empty list", {}, -1},
      {"first without extension", {"-", "name: 'x'"}, -1},
      {"first without music item", {"name: 'zzz'", kQuery + "name: 'hello world' music_item {}"}, 0},
      {"no match", {kQuery + "music_item { song: 'Other' }", "music_item { song: 'Nope' }"}, -1},
      {"coverage, only second has song",
       {kQuery + "music_item { artist: 'hello world' }", "music_item { song: 'hello' artist: 'world' }"},
       1},
      {"coverage, both have song",
       {kQuery + "music_item { song: 'hello world' }", "music_item { song: 'hello' artist: 'world' }"},
       0},
      {"coverage, neither has song",
       {kQuery + "music_item { artist: 'hello world' }", "music_item { album: 'hello world' }"},
       0},
      {"exact name later wins over coverage",
       {kQuery + "music_item { song: 'hello' artist: 'world' }", "-",
        "name: 'Hello-World' music_item { }"},
       2},
      {"playlist wins over an earlier exact name",
       {kQuery + "name: 'hello world' music_item { }",
        "music_item { is_playlist: true playlist: 'HELLO WORLD' }"},
       1},
      {"playlist candidate does not cover",
       {kQuery + "music_item { is_playlist: true song: 'hello' artist: 'world' }"},
       -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const auto candidates = Candidates(c.candidates);
    const orvun::ActionV2* best = FindBestMatchingMediaAction(candidates);
    if (c.expected < 0) {
      EXPECT_EQ(best, nullptr);
    } else {
      EXPECT_EQ(best, &candidates.Get(c.expected));
    }
  }
}

TEST(FindBestMatchingMediaActionTest, VerboseLinesNameTheActionWithoutItsText) {
  const auto candidates = Candidates(
      {"argument { relation: 'SongTitle' value: 'Secret Song' } name: 'secret song' music_item {}"});
  base_logging::SetVLOGLevel("media_utils", 1);
  platform_testing::ClearLogRecords();
  ASSERT_EQ(FindBestMatchingMediaAction(candidates), &candidates.Get(0));
  base_logging::SetVLOGLevel("media_utils", 0);
  std::vector<std::string> lines;
  for (const auto& record : platform_testing::LogRecords()) lines.push_back(record.text);
  const std::string expected_size = std::to_string(candidates.Get(0).ByteSizeLong());
  ASSERT_EQ(lines.size(), 2u) << absl::StrJoin(lines, "\n");
  EXPECT_NE(lines[0].find("Exact name match found."), std::string::npos);
  EXPECT_NE(lines[1].find("Found a good match using parameter coverage matching: orvun.ActionV2 (" +
                          expected_size + " bytes)"),
            std::string::npos);
  EXPECT_EQ(lines[1].find("Secret"), std::string::npos);
}

TEST(IsSupportedMediaQueryTest, Table) {
  struct Case {
    const char* parse;
    bool supported;
  };
  const Case kCases[] = {
      {"", false},
      {"free_intent: true", false},
      {"open_intent: false", true},
      {"open_intent: true free_intent: true", false},
      {"buy_intent: true audio {}", false},
      {"rent_intent: true", true},
      {"search_with_mic_intent: true medium {} video {}", false},
      {"open_intent: true medium { is_brindle: true } video {}", true},
      {"open_intent: true medium {} audio {}", true},
      {"open_intent: true channel {}", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.parse);
    EXPECT_EQ(IsSupportedMediaQuery(ParseTextProto<MediaParse>(c.parse)), c.supported);
  }
}

TEST(IsAnnotatedFromTextTest, Table) {
  struct Case {
    const char* parse;
    bool annotated;
  };
  const Case kCases[] = {
      {"", false},
      {"medium { is_annotated_from_text: true }", true},
      {"medium {} medium { is_annotated_from_text: true }", false},
      {"audio { song { is_annotated_from_text: true } }", true},
      {"audio { playlist { is_annotated_from_text: true } }", true},
      {"video { movie { is_annotated_from_text: true } }", true},
      {"literature { book { is_annotated_from_text: true } }", true},
      {"audio {} audio { song { is_annotated_from_text: true } }", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.parse);
    EXPECT_EQ(IsAnnotatedFromText(ParseTextProto<MediaParse>(c.parse)), c.annotated);
  }
}

TEST(MediaSourceTest, HasAndOnly) {
  orvun::PlayMediaAction action;
  EXPECT_FALSE(HasMediaSource(action, orvun::MediaDataSourceInfo::VENDRA_STORE));
  EXPECT_FALSE(IsOnlyFromMediaSource(action, orvun::MediaDataSourceInfo::VENDRA_STORE));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  auto* info = action.MutableExtension(orvun::MediaDataSourceInfo::data_source_info);
  info->add_media_source(orvun::MediaDataSourceInfo::VENDRA_STORE);
  EXPECT_TRUE(IsOnlyFromMediaSource(action, orvun::MediaDataSourceInfo::VENDRA_STORE));
  info->add_media_source(orvun::MediaDataSourceInfo::KOLBRIN_SEARCH);
#pragma GCC diagnostic pop
  EXPECT_TRUE(HasMediaSource(action, orvun::MediaDataSourceInfo::VENDRA_STORE));
  EXPECT_TRUE(HasMediaSource(action, orvun::MediaDataSourceInfo::KOLBRIN_SEARCH));
  EXPECT_FALSE(IsOnlyFromMediaSource(action, orvun::MediaDataSourceInfo::VENDRA_STORE));
}

TEST(PurchaseAndOwnershipTest, Table) {
  EXPECT_FALSE(HasPurchaseOrRentIntent(orvun::PlayMediaAction()));
  EXPECT_TRUE(HasPurchaseOrRentIntent(ParseTextProto<orvun::PlayMediaAction>("intent_flag: INTENT_RENT")));
  EXPECT_FALSE(IsOwnedOrRented(orvun::PlayMediaAction()));
  EXPECT_FALSE(IsOwnedOrRented(ParseTextProto<orvun::PlayMediaAction>("ownership_status: NOT_OWNED")));
  EXPECT_TRUE(IsOwnedOrRented(ParseTextProto<orvun::PlayMediaAction>("ownership_status: OWNED")));
  EXPECT_TRUE(IsOwnedOrRented(ParseTextProto<orvun::PlayMediaAction>("ownership_status: RENTED")));
}

TEST(ShouldRenderInAppsUniversalUiTest, Table) {
  struct Case {
    const char* label;
    int action_type;
    const char* play;
    const char* input;
    bool render;
    int owned;  // -1: untouched
  };
  const char kStore[] = "app_item { package_name: 'p' } ";
  const Case kCases[] = {
      {"not open app", 0, kStore, "use_apps_universal_ui_for_open_app: true", false, -1},
      {"no package", orvun::OPEN_APP, "app_item { }", "use_apps_universal_ui_for_open_app: true", false, -1},
      {"open app", orvun::OPEN_APP, kStore, "use_apps_universal_ui_for_open_app: true", true, 0},
      {"open app owned", orvun::DOWNLOAD_APP, "app_item { package_name: 'p' } ownership_status: OWNED",
       "use_apps_universal_ui_for_open_app: true", true, 1},
      {"install, owned, no purchase", orvun::OPEN_APP,
       "app_item { package_name: 'p' } ownership_status: OWNED",
       "use_apps_universal_ui_for_install_app: true", false, -1},
      {"install, owned, purchase", orvun::OPEN_APP,
       "app_item { package_name: 'p' } ownership_status: OWNED intent_flag: INTENT_PURCHASE",
       "use_apps_universal_ui_for_install_app: true", true, 1},
      {"install, not owned", orvun::OPEN_APP, kStore, "use_apps_universal_ui_for_install_app: true",
       true, 0},
      {"neither switch", orvun::OPEN_APP, kStore, "", false, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    orvun::ActionV2 candidate;
    candidate.mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(c.action_type));
    auto* play = candidate.MutableExtension(orvun::PlayMediaAction::play_media_action);
    *play = ParseTextProto<orvun::PlayMediaAction>(c.play);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    play->MutableExtension(orvun::MediaDataSourceInfo::data_source_info)
        ->add_media_source(orvun::MediaDataSourceInfo::VENDRA_STORE);
#pragma GCC diagnostic pop
    // 7 marks an untouched output.
    int owned_seen = 7;
    bool owned = false;
    const bool render =
        ShouldRenderInAppsUniversalUi(ParseTextProto<volumbrex::ActionInput>(c.input), candidate, &owned);
    if (render) owned_seen = owned ? 1 : 0;
    EXPECT_EQ(render, c.render);
    EXPECT_EQ(owned_seen, c.owned < 0 ? 7 : c.owned);
  }
  // Without the app-store source nothing renders there.
  orvun::ActionV2 candidate;
  candidate.mutable_metadata()->set_action_type(orvun::OPEN_APP);
  candidate.MutableExtension(orvun::PlayMediaAction::play_media_action)
      ->mutable_app_item()->set_package_name("p");
  EXPECT_FALSE(ShouldRenderInAppsUniversalUi(
      ParseTextProto<volumbrex::ActionInput>("use_apps_universal_ui_for_open_app: true"), candidate));
}

TEST(GetStoreIntentPlacementTest, Table) {
  struct Case {
    const char* label;
    const char* input;
    bool non_default;
    const char* play;
    StoreIntentPlacement placement;
  };
  const char kNewUi[] = "android_native_action_status { new_vostrom_ui: SUPPORTED } ";
  const Case kCases[] = {
      {"non-default modality", "", true, "", NONE},
      {"app item", "", false, "app_item {}", NONE},
      {"owned", "", false, "ownership_status: OWNED music_item {}", SECONDARY},
      {"purchase of an owned app", "", false, "ownership_status: OWNED intent_flag: INTENT_PURCHASE",
       PRIMARY},
      {"no music item", kNewUi, false, "", PRIMARY},
      {"absent status reads the schema default", "", false, "music_item {}", PRIMARY},
      {"new UI without image", kNewUi, false, "music_item {}", SECONDARY},
      {"new UI with image", "android_native_action_status { new_vostrom_ui: SUPPORTED } "
                            "use_pobrel_image_for_media_actions: true",
       false, "music_item {}", PRIMARY},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(GetStoreIntentPlacement(ParseTextProto<volumbrex::ActionInput>(c.input), c.non_default,
                                      ParseTextProto<orvun::PlayMediaAction>(c.play)),
              c.placement);
  }
}

TEST(MakeAutoExecutableTest, ClearsDelayAndConfirmation) {
  orvun::ActionV2 action;
  action.set_suggested_delay_ms(500);
  auto* modular = action.MutableExtension(orvun::ModularAction::modular_action);
  modular->add_user_intent()->set_required_confirmation(orvun::UserIntent::EXPLICIT);
  modular->add_user_intent();
  MakeAutoExecutable(&action);
  EXPECT_EQ(action.suggested_delay_ms(), 0);
  EXPECT_TRUE(action.interaction_info().has_suggested_delay_ms());
  EXPECT_EQ(action.interaction_info().suggested_delay_ms(), 0);
  EXPECT_TRUE(action.interaction_info().tts_is_eligible_for_background());
  for (const auto& intent : modular->user_intent()) {
    EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::NONE);
  }
  orvun::ActionV2 bare;
  MakeAutoExecutable(&bare);
  EXPECT_TRUE(bare.HasExtension(orvun::ModularAction::modular_action));
}

TEST(AccessorsTest, LastUsedAppAndTitles) {
  EXPECT_EQ(GetLastUsedAppPackage(orvun::PlayMediaAction()), "");
  orvun::PlayMediaAction action;
  action.MutableExtension(orvun::ProviderSelectionInfo::provider_selection_info)
      ->set_last_used_app_package("com.x");
  EXPECT_EQ(GetLastUsedAppPackage(action), "com.x");

  struct Case {
    const char* item;
    bool found;
    const char* title;
    const char* subtitle;
  };
  const Case kCases[] = {
      {"song: 's' album: 'al' genre: 'g' playlist: 'p'", true, "s", "g"},
      {"song: 's' artist: '' album: 'al'", true, "s", ""},
      {"song: 's'", true, "s", "old"},
      {"song: 's' playlist: 'p'", true, "s", "p"},
      {"podcast: 'pc' radio_channel: 'r'", true, "pc", "old"},
      {"radio_channel: 'r'", true, "r", "old"},
      {"artist: 'a'", false, "old", "old"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    std::string title = "old";
    std::string subtitle = "old";
    EXPECT_EQ(GetMusicItemTitleAndSubtitle(ParseTextProto<MusicItem>(c.item), &title, &subtitle),
              c.found);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(subtitle, c.subtitle);
  }
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

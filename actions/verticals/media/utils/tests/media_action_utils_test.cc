#include "actions/verticals/media/utils/media_action_utils.h"

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "actions/builder/testing/text_proto.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/scraper_info.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::actions_testing::ParseTextProto;
using ::google::protobuf::util::MessageDifferencer;
using ::nlp_semantic_parsing::InterpretationList;

std::string Media(const std::string& parse) {
  return "interpretation { [nlp_semantic_parsing.models.media.MediaAction.media_action] { " + parse +
         " } } ";
}

TEST(SelectMediaInterpretationTest, Table) {
  struct Case {
    const char* label;
    std::string list;
    int expected;  // index of the interpretation, -1 for null
  };
  const std::string kAnnotated = Media("audio { song { is_annotated_from_text: true } }");
  const Case kCases[] = {
      {"empty", "", -1},
      {"first without media", "interpretation {} " + Media("audio {}"), -1},
      {"first with two audios", Media("audio {} audio {}"), -1},
      {"first not annotated", Media("audio { song {} }") + Media("audio { artist {} }"), 0},
      {"single annotated", kAnnotated, 0},
      {"later artist", kAnnotated + Media("audio {} audio { artist {} }") + Media("audio { album {} }"), 2},
      {"medium counts", kAnnotated + Media("audio {} medium {}"), 1},
      {"none ends the walk", kAnnotated + "interpretation { none: true } " + Media("audio { artist {} }"),
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const auto list = ParseTextProto<InterpretationList>(c.list);
    const MediaParse* selected = SelectMediaInterpretation(list);
    if (c.expected < 0) {
      EXPECT_EQ(selected, nullptr);
    } else {
      EXPECT_EQ(selected, &list.interpretation(c.expected).GetExtension(MediaParse::media_action));
    }
  }
}

TEST(BuildMusicItemTest, Table) {
  struct Case {
    const char* parse;
    const char* item;  // null: no item
  };
  const Case kCases[] = {
      {"", nullptr},
      {"audio {} audio {}", nullptr},
      {"audio {}", ""},
      {"audio { song { raw_text: 's' } artist { raw_text: 'a' } album { raw_text: 'b' } "
       "playlist { raw_text: '' } radio { raw_text: 'r' } }",
       "song: 's' artist: 'a' album: 'b' playlist: '' radio_channel: 'r'"},
      {"audio { podcast { raw_text: 'raw' normalized_text: '' } }", "podcast: 'raw'"},
      {"audio { podcast { raw_text: 'raw' normalized_text: 'norm' } }", "podcast: 'norm'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.parse);
    const auto item = BuildMusicItem(ParseTextProto<MediaParse>(c.parse));
    if (c.item == nullptr) {
      EXPECT_EQ(item, nullptr);
      continue;
    }
    ASSERT_NE(item, nullptr);
    const auto expected = ParseTextProto<orvun::PlayMediaAction::MusicItem>(c.item);
    EXPECT_TRUE(MessageDifferencer::Equals(*item, expected)) << item->DebugString();
  }
}

TEST(AddOpenWithAppsTest, Table) {
  struct Case {
    const char* label;
    const char* item;
    std::vector<std::string> apps;
    bool generic_music;
    bool scraper;
    const char* whitelist;
    const char* user_whitelist;
    int lines;
  };
  const Case kCases[] = {
      {"playlist without apps", "is_playlist: true", {}, false, true, "com.zarnex.android.music", "", 0},
      {"unspecified with generic music", "is_unspecified: true", {}, true, true,
       "com.zarnex.android.music,com.lge.music", "", 0},
      {"unspecified with apps", "is_unspecified: true", {"a"}, true, false, "a,com.lge.music", "a", 0},
      {"song with apps and scraper lines", "song: 's'", {"a", "b"}, true, true, "a,b", "a,b", 2},
      {"song without apps", "song: 's'", {}, false, true, "", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    orvun::ActionV2 action;
    *action.MutableExtension(orvun::PlayMediaAction::play_media_action)->mutable_music_item() =
        ParseTextProto<orvun::PlayMediaAction::MusicItem>(c.item);
    volumbrex::ActionInput input;
    input.set_enable_generic_music_for_lg_mobile(c.generic_music);
    AddOpenWithApps(c.apps, input, c.scraper, &action);
    const auto& play = action.GetExtension(orvun::PlayMediaAction::play_media_action);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(absl::StrJoin(play.whitelisted_app_package(), ","), c.whitelist);
    EXPECT_EQ(absl::StrJoin(play.user_whitelisted_app_package(), ","), c.user_whitelist);
#pragma GCC diagnostic pop
    const auto& scraper = action.GetExtension(orvun::ScraperInfo::scraper_info);
    ASSERT_EQ(scraper.key_value_line_size(), c.lines);
    for (const auto& line : scraper.key_value_line()) EXPECT_EQ(line.key(), "App to open with");
    if (c.lines > 0) {
      EXPECT_EQ(scraper.key_value_line(1).value(), "b");
      EXPECT_TRUE(IsWhitelistedAppPackage(play, "b"));
      EXPECT_FALSE(IsWhitelistedAppPackage(play, "B"));
    }
  }
}

TEST(AddParseArgumentTest, Appends) {
  orvun::PlayMediaAction action;
  AddParseArgument("SongTitle", "a", &action);
  AddParseArgument("MusicArtist", "", &action);
  ASSERT_EQ(action.argument_size(), 2);
  EXPECT_EQ(action.argument(1).relation(), "MusicArtist");
  EXPECT_TRUE(action.argument(1).has_value());
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

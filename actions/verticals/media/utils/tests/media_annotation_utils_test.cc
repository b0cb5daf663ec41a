#include "actions/verticals/media/utils/media_annotation_utils.h"

#include <android/log_testing.h>

#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "actions/builder/testing/text_proto.h"
#include "assistant/verticals/media/proto/media_content_type.pb.h"
#include "base/logging.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::actions_testing::ParseTextProto;
using ::assistant::verticals::media::MediaContentType;

constexpr char kEmptyDeeplink[] = "Deeplink is empty, will not add the deeplink to the action.";
constexpr char kEmptyId[] = "Trobalin/playlist id is empty.";

// The log clock of the rate-limited lines, moved far ahead of every earlier test's so that
// each test starts with every call site able to write.
class FakeLogClock {
 public:
  FakeLogClock() {
    now_ += 1'000'000'000'000'000;
    base_logging::SetLogClockForTesting(&Now);
  }
  ~FakeLogClock() { base_logging::SetLogClockForTesting(nullptr); }
  void AdvanceSeconds(int64_t seconds) { now_ += seconds * 1'000'000'000; }

 private:
  static int64_t Now() { return now_; }
  static inline int64_t now_ = 0;
};

int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

// The seed a deeplink encodes; fails the test when it is not Base64 of a seed.
CloudQueueSeed DecodeSeed(const std::string& deeplink) {
  std::string bytes;
  CloudQueueSeed seed;
  EXPECT_TRUE(absl::Base64Unescape(deeplink, &bytes)) << deeplink;
  EXPECT_TRUE(seed.ParseFromString(bytes)) << deeplink;
  return seed;
}

// The name of the oneof member a seed selects, or "" when none.
std::string SelectedMember(const CloudQueueSeed& seed) {
  const auto* oneof = CloudQueueSeed::descriptor()->FindOneofByName("type");
  const auto* field = seed.GetReflection()->GetOneofFieldDescriptor(seed, oneof);
  return field == nullptr ? "" : field->name();
}

TEST(GetDeeplinkForProviderTest, FirstNonEmptyDeeplinkOfThePlatformAcrossEntries) {
  const auto action = ParseTextProto<orvun::PlayMediaAction>(R"pb(
    provider_info { provider_mid: "/m/other" deeplink_info { deeplink: "o" } }
    provider_info {
      provider_mid: "/m/09jcvs"
      deeplink_info { deeplink: "" }
      deeplink_info { deeplink: "x" platform: CAST_VIDEO }
      deeplink_info { deeplink: "y" }
    }
    provider_info { provider_mid: "/m/0ztj513" deeplink_info { deeplink: "c" platform: CAST_AUDIO } }
    provider_info { provider_mid: "/m/0ztj513" deeplink_info { deeplink: "d" platform: ANDROID_PLATFORM } }
  )pb");
  EXPECT_EQ(GetKolbrinDeeplink(action), "y");
  EXPECT_EQ(GetDeeplinkForProvider(action, "/m/09jcvs", DeeplinkInfo::CAST_VIDEO), "x");
  // A provider without a fitting entry does not end the search.
  EXPECT_EQ(GetMusicCatalogueDeeplink(action), "d");
  EXPECT_EQ(GetDeeplinkForProvider(action, "/m/0ztj51", DeeplinkInfo::ANDROID_PLATFORM), "");
  EXPECT_EQ(GetDeeplinkForProvider(orvun::PlayMediaAction(), "/m/09jcvs",
                                   DeeplinkInfo::ANDROID_PLATFORM),
            "");
}

TEST(AddDeeplinkTest, AppendsToTheFirstEntryOfTheMid) {
  orvun::PlayMediaAction action;
  ASSERT_NE(AddDeeplink("/m/a", "1", {DeeplinkInfo::CAST_AUDIO}, {DeeplinkInfo::FREE},
                        {DeeplinkInfo::SEED_RADIO}, &action),
            nullptr);
  ASSERT_NE(AddDeeplink("/m/a", "2", {}, {}, {}, &action), nullptr);
  ASSERT_NE(AddDeeplink("/m/b", "3", {}, {}, {}, &action), nullptr);
  EXPECT_EQ(action.SerializeAsString(), ParseTextProto<orvun::PlayMediaAction>(R"pb(
              provider_info {
                provider_mid: "/m/a"
                deeplink_info { deeplink: "1" platform: CAST_AUDIO offer: FREE tag: SEED_RADIO }
                deeplink_info { deeplink: "2" }
              }
              provider_info { provider_mid: "/m/b" deeplink_info { deeplink: "3" } }
            )pb").SerializeAsString());
}

TEST(AddDeeplinkTest, EmptyDeeplinkWritesNothingAndWarnsOncePerMinute) {
  FakeLogClock clock;
  platform_testing::ClearLogRecords();
  orvun::PlayMediaAction action;
  EXPECT_EQ(AddDeeplink("/m/a", "", {DeeplinkInfo::CAST_AUDIO}, {}, {}, &action), nullptr);
  EXPECT_EQ(AddDeeplink("/m/a", "", {}, {}, {}, &action), nullptr);
  EXPECT_EQ(action.ByteSizeLong(), 0u);
  EXPECT_EQ(LinesContaining(kEmptyDeeplink), 1);
  clock.AdvanceSeconds(61);
  AddDeeplink("/m/a", "", {}, {}, {}, &action);
  EXPECT_EQ(LinesContaining(kEmptyDeeplink), 2);
}

TEST(AddDeeplinkTest, NullMessagesWriteNothing) {
  EXPECT_EQ(AddDeeplink("/m/a", "d", {}, {}, {}, nullptr), nullptr);
  EXPECT_EQ(BuildCloudQueueDeeplink(nullptr, "", nullptr), "");
  AddMusicDeeplinks("abc", nullptr, true);
  AddCloudQueueDeeplinks("abc", nullptr, true);
  // A member that is not a string of the seed gives nothing.
  CloudQueueSeed seed;
  EXPECT_EQ(BuildCloudQueueDeeplink(&seed, "x", CloudQueueSeed::descriptor()->FindFieldByName("ifl_radio")), "");
  EXPECT_EQ(BuildCloudQueueDeeplink(&seed, "x", orvun::PlayMediaAction::descriptor()->FindFieldByName("name")), "");
  EXPECT_EQ(seed.ByteSizeLong(), 0u);
}

TEST(BuildCloudQueueDeeplinkTest, FeelingLuckyHasFixedBytes) {
  CloudQueueSeed seed;
  // Field 12, length-delimited, length 0.
  EXPECT_EQ(BuildCloudQueueDeeplink(&seed, "", nullptr), "YgA=");
}

TEST(BuildCloudQueueDeeplinkTest, SelectingAMemberClearsThePreviousOne) {
  CloudQueueSeed seed;
  const auto* album = CloudQueueSeed::descriptor()->FindFieldByName("album_radio_trobalin_compact_key");
  const auto* token = CloudQueueSeed::descriptor()->FindFieldByName("playlist_share_token");
  // Field 2 "ab": 0x12 0x02 'a' 'b'.
  EXPECT_EQ(BuildCloudQueueDeeplink(&seed, "ab", album), absl::Base64Escape("\x12\x02" "ab"));
  const CloudQueueSeed second = DecodeSeed(BuildCloudQueueDeeplink(&seed, "t", token));
  EXPECT_EQ(SelectedMember(second), "playlist_share_token");
  EXPECT_EQ(second.playlist_share_token(), "t");
  EXPECT_FALSE(second.has_album_radio_trobalin_compact_key());
  // An empty id leaves the seed as it was.
  EXPECT_EQ(BuildCloudQueueDeeplink(&seed, "", album), "");
  EXPECT_EQ(seed.playlist_share_token(), "t");
}

struct CloudQueueCase {
  MediaContentType type;
  bool with_items;
  // Per written deeplink: the seed member and the offer and tag counts.
  std::vector<std::string> members;
  std::vector<int> offers;
  std::vector<int> tags;
};

TEST(AddMusicDeeplinksTest, ContentTypeTable) {
  const CloudQueueCase kCases[] = {
      {MediaContentType::MUSIC_TRACK, true,
       {"track_radio_trobalin_compact_key", "track_radio_trobalin_compact_key"}, {2, 3}, {0, 1}},
      {MediaContentType::MUSIC_TRACK, false, {"track_radio_trobalin_compact_key"}, {3}, {1}},
      {MediaContentType::MUSIC_ARTIST, true,
       {"artist_shuffle_trobalin_compact_key", "artist_radio_trobalin_compact_key"}, {2, 3}, {0, 1}},
      {MediaContentType::MUSIC_ALBUM, true,
       {"album_release_trobalin_compact_key", "album_radio_trobalin_compact_key"}, {2, 3}, {0, 1}},
      {MediaContentType::PERSONAL_PLAYLIST, true, {"playlist_share_token"}, {3}, {0}},
      {MediaContentType::MUSIC_PERSONALIZED_MIX, true, {"ifl_radio"}, {3}, {0}},
      {MediaContentType::MUSIC_STATION, false, {"curated_radio_trobalin_compact_key"}, {3}, {0}},
      {MediaContentType::MUSIC_GENRE_MIX, true, {}, {}, {}},
      {MediaContentType::PUBLIC_PLAYLIST, true, {}, {}, {}},
  };
  for (const CloudQueueCase& c : kCases) {
    SCOPED_TRACE(MediaContentType_Name(c.type) + (c.with_items ? " with items" : ""));
    orvun::PlayMediaAction action;
    action.set_content_type(c.type);
    AddMusicDeeplinks("abc", &action, c.with_items);
    ASSERT_EQ(action.provider_info_size(), 1);
    const auto& provider = action.provider_info(0);
    EXPECT_EQ(provider.provider_mid(), "/m/0ztj513");
    ASSERT_EQ(provider.deeplink_info_size(), 1 + static_cast<int>(c.members.size()));
    EXPECT_EQ(provider.deeplink_info(0).deeplink(), "abc");
    ASSERT_EQ(provider.deeplink_info(0).platform_size(), 1);
    EXPECT_EQ(provider.deeplink_info(0).platform(0), DeeplinkInfo::ANDROID_PLATFORM);
    EXPECT_EQ(provider.deeplink_info(0).offer_size(), 0);
    for (size_t i = 0; i < c.members.size(); ++i) {
      const DeeplinkInfo& info = provider.deeplink_info(static_cast<int>(i) + 1);
      const CloudQueueSeed seed = DecodeSeed(info.deeplink());
      EXPECT_EQ(SelectedMember(seed), c.members[i]);
      if (c.members[i] != "ifl_radio") {
        EXPECT_EQ(seed.GetReflection()->GetString(
                      seed, CloudQueueSeed::descriptor()->FindFieldByName(c.members[i])),
                  "abc");
      }
      EXPECT_EQ(info.platform_size(), 2);
      EXPECT_EQ(info.platform(0), DeeplinkInfo::CAST_AUDIO);
      EXPECT_EQ(info.platform(1), DeeplinkInfo::CAST_VIDEO);
      EXPECT_EQ(info.offer_size(), c.offers[i]);
      EXPECT_EQ(info.offer(info.offer_size() - 1), DeeplinkInfo::PREMIUM_SUBSCRIPTION);
      EXPECT_EQ(info.tag_size(), c.tags[i]);
      if (c.tags[i] == 1) {
        EXPECT_EQ(info.tag(0), DeeplinkInfo::SEED_RADIO);
      }
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(action.pobrel_docid(), "abc");
#pragma GCC diagnostic pop
  }
}

TEST(AddMusicDeeplinksTest, TrackItemAndRadioShareTheSeedText) {
  orvun::PlayMediaAction action;
  action.set_content_type(MediaContentType::MUSIC_TRACK);
  AddCloudQueueDeeplinks("k", &action, true);
  ASSERT_EQ(action.provider_info(0).deeplink_info_size(), 2);
  EXPECT_EQ(action.provider_info(0).deeplink_info(0).deeplink(),
            action.provider_info(0).deeplink_info(1).deeplink());
}

TEST(AddMusicDeeplinksTest, EmptyIdWritesOnlyThePersonalizedMixStation) {
  FakeLogClock clock;
  platform_testing::ClearLogRecords();
  orvun::PlayMediaAction mix;
  mix.set_content_type(MediaContentType::MUSIC_PERSONALIZED_MIX);
  AddMusicDeeplinks("", &mix, true);
  EXPECT_EQ(mix.SerializeAsString(), ParseTextProto<orvun::PlayMediaAction>(R"pb(
              content_type: MUSIC_PERSONALIZED_MIX
              provider_info {
                provider_mid: "/m/0ztj513"
                deeplink_info {
                  deeplink: "YgA="
                  platform: [ CAST_AUDIO, CAST_VIDEO ]
                  offer: [ FREE, BASIC_SUBSCRIPTION, PREMIUM_SUBSCRIPTION ]
                }
              }
            )pb").SerializeAsString());
  EXPECT_EQ(LinesContaining(kEmptyId), 0);

  orvun::PlayMediaAction album;
  album.set_content_type(MediaContentType::MUSIC_ALBUM);
  AddMusicDeeplinks("", &album, true);
  AddMusicDeeplinks("", &album, true);
  EXPECT_EQ(album.provider_info_size(), 0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  EXPECT_FALSE(album.has_pobrel_docid());
#pragma GCC diagnostic pop
  // Four refusals of each kind, one line each within the minute.
  EXPECT_EQ(LinesContaining(kEmptyId), 1);
  EXPECT_EQ(LinesContaining(kEmptyDeeplink), 1);
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

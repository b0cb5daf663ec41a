#include "actions/verticals/media/utils/media_intent_builder.h"

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::actions_testing::ParseTextProto;
using ::google::protobuf::util::MessageDifferencer;
using Modality = volumbrex::TextToSpeechModality;

template <typename M>
void ExpectProto(const M& actual, const std::string& expected_text) {
  const M expected = ParseTextProto<M>(expected_text);
  EXPECT_TRUE(MessageDifferencer::Equals(actual, expected))
      << "actual:\n" << actual.DebugString() << "expected:\n" << expected.DebugString();
}

PackageList Packages(const std::vector<std::string>& names) {
  PackageList list;
  for (const std::string& name : names) *list.Add() = name;
  return list;
}

// "key=value" per extra; a value parameter shows as "#id/transformation".
std::string Extras(const ExtraList& extras) {
  std::vector<std::string> texts;
  for (const auto& extra : extras) {
    std::string value = extra.value().string_value();
    if (extra.value().array_value_size() > 0) {
      value = "[" + absl::StrJoin(extra.value().array_value(), ",") + "]";
    }
    for (const auto& parameter : extra.value().parameter()) {
      value += "#" + std::to_string(parameter.argument_id()) + "/" +
               std::to_string(parameter.transformation());
    }
    texts.push_back(extra.key() + "=" + value);
  }
  return absl::StrJoin(texts, " ");
}

std::string Packages(const std::vector<orvun::ExecutionInfo>& infos) {
  std::vector<std::string> texts;
  for (const auto& info : infos) {
    texts.push_back(std::to_string(info.id()) + ":" +
                    info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                        .pkg()
                        .string_value());
  }
  return absl::StrJoin(texts, " ");
}

TEST(MakeIntentsForPermittedPackagesTest, FanOutTable) {
  struct Case {
    std::vector<std::string> whitelist;
    const char* package;
    const char* intents;
    bool permitted;
  };
  const Case kCases[] = {
      {{"a", "b"}, "", "1:a 2:b", false},
      {{"a", "b"}, "b", "1:b", true},
      {{"a", "b"}, "c", "", false},
      {{}, "c", "1:c", true},
      {{}, "", "1:", true},
      {{"a", "b", "a"}, "a", "1:a 2:a", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrJoin(c.whitelist, ",") + " / " + c.package);
    const PackageList whitelist = Packages(c.whitelist);
    orvun::UserIntent intent;
    MediaIntentBuilder builder(false, &whitelist, nullptr, nullptr, 0, &intent);
    const auto infos = MakeIntentsForPermittedPackages(&builder, 0, {}, 0, true, 1, "act", c.package,
                                                       "", kNoVeUiType);
    EXPECT_EQ(Packages(infos), c.intents);
    EXPECT_EQ(IsPackagePermitted(builder, c.package), c.permitted);
  }
}

TEST(MakeIntentsForPermittedPackagesTest, IdsIncreaseAcrossCalls) {
  orvun::UserIntent intent;
  MediaIntentBuilder builder(false, nullptr, nullptr, nullptr, 0, &intent);
  EXPECT_EQ(builder.next_execution_id, 1);
  const auto first = MakeIntentsForPermittedPackages(&builder, 0, {}, 0, true, 1, "", "x", "", 1);
  const auto second = MakeIntentsForPermittedPackages(&builder, 0, {}, 0, true, 1, "", "y", "", 1);
  EXPECT_EQ(Packages(first) + " " + Packages(second), "1:x 2:y");
}

TEST(MakeAppIntentExecutionInfoTest, FieldsAndAbsentValues) {
  ExpectProto(MakeAppIntentExecutionInfo(4, orvun::LocalizableMessage::OPEN_APP_BUTTON_LABEL,
                                         {MakeAppNameParameter("")}, orvun::OPEN, false, 1,
                                         "android.intent.action.VIEW", "p", "d", 7357),
              R"pb(id: 4 fallback_group: 1
                   label { string_value_l10n { id: OPEN_APP_BUTTON_LABEL }
                           parameter { transformation: CONSTANT_PREFERRED_APP_NAME } }
                   built_in_icon: OPEN ve_ui_type: 7357 eligible_for_auto_execution: false
                   [orvun.AndroidIntentExecutionInfo.android_intent_info] {
                     action: "android.intent.action.VIEW" pkg { string_value: "p" }
                     data { string_value: "d" } flags: 268435456 })pb");
  // No label id keeps the parameters; DEFAULT writes no icon; -1 writes no ve_ui_type.
  ExpectProto(MakeAppIntentExecutionInfo(1, 0, {MakeStringParameter("s")}, orvun::DEFAULT, true, 2,
                                         "", "", "", kNoVeUiType),
              R"pb(id: 1 fallback_group: 2 label { parameter { string_value: "s" } }
                   [orvun.AndroidIntentExecutionInfo.android_intent_info] { flags: 268435456 })pb");
}

TEST(GetIntentIconTest, Table) {
  struct Case {
    const char* input;
    int play;
    int open;
  };
  const Case kCases[] = {
      {"", orvun::PREFERRED_APP, orvun::OPEN},
      {"android_native_action_status { new_vostrom_ui: SUPPORTED }", orvun::DEFAULT, orvun::DEFAULT},
      {"use_play_icon_for_play_media_actions: true", orvun::PLAY_MEDIA_ICON, orvun::OPEN},
      {"use_play_icon_for_play_media_actions: true android_native_action_status { new_vostrom_ui: "
       "SUPPORTED }",
       orvun::PLAY_MEDIA_ICON, orvun::DEFAULT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const auto input = ParseTextProto<volumbrex::ActionInput>(c.input);
    orvun::UserIntent intent;
    MediaIntentBuilder builder(false, nullptr, nullptr, &input, 0, &intent);
    EXPECT_EQ(GetIntentIcon(builder, IntentIconKind::kPlay), c.play);
    EXPECT_EQ(GetIntentIcon(builder, IntentIconKind::kOpen), c.open);
  }
}

TEST(GetMusicEntityKindTest, Table) {
  struct Case {
    const char* item;
    MusicEntityKind kind;
    const char* focus;
  };
  const Case kCases[] = {
      {"", ANY, "vnd.android.cursor.item/*"},
      {"is_unspecified: true is_playlist: true", UNSPECIFIED, "vnd.android.cursor.item/*"},
      {"song: 'x' is_playlist: true", PLAYLIST, "vnd.android.cursor.item/playlist"},
      {"song: '' album: 'a'", SONG, "vnd.android.cursor.item/audio"},
      {"album: 'a' artist: 'b'", ALBUM, "vnd.android.cursor.item/album"},
      {"artist: 'b' genre: 'g'", ARTIST, "vnd.android.cursor.item/artist"},
      {"genre_enum_name: 'ROCK'", GENRE, "vnd.android.cursor.item/genre"},
      {"genre: 'rock'", GENRE, "vnd.android.cursor.item/genre"},
      {"playlist: 'p'", ANY, "vnd.android.cursor.item/*"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    const MusicEntityKind kind = GetMusicEntityKind(ParseTextProto<orvun::PlayMediaAction::MusicItem>(c.item));
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(GetMusicFocusMimeTypes().at(kind), c.focus);
  }
  EXPECT_EQ(GetMusicFocusMimeTypes().size(), 7u);
}

TEST(GetSpecialPlaylistTypeNameTest, Table) {
  EXPECT_EQ(GetSpecialPlaylistTypeName(1), "THUMBS_UP");
  EXPECT_EQ(GetSpecialPlaylistTypeName(2), "RECENTLY_ADDED");
  EXPECT_EQ(GetSpecialPlaylistTypeName(3), "FREE_AND_PURCHASED");
  EXPECT_EQ(GetSpecialPlaylistTypeName(0), "");
  EXPECT_EQ(GetSpecialPlaylistTypeName(99), "");
}

// The extras of AddMusicExtras then AddPlayFromSearchQueryExtras for one request.
struct PlayExtrasCase {
  const char* label;
  const char* play;
  MusicEntityKind kind;
  int modality;
  bool cast;
  const char* input;
  const char* query;
  const char* extras;
};

TEST(PlayExtrasTest, Table) {
  const char kAlbum[] =
      "music_item { album: 'Al' artist: 'Ar' } provider_info { provider_mid: '/m/0ztj513' "
      "deeplink_info { deeplink: 'cat' } }";
  const char kPlaylist[] =
      "music_item { is_playlist: true playlist: 'P' special_playlist_type: 'THUMBS_UP' "
      "library_only_intent: true downloaded_intent: true } "
      "provider_info { provider_mid: '/m/0ztj513' deeplink_info { deeplink: 'cat' } }";
  const PlayExtrasCase kCases[] = {
      {"kind ANY: only the focus and the query extras", "music_item { song: 'S' }", ANY,
       Modality::DEFAULT, false, "", "",
       "android.intent.extra.focus=vnd.android.cursor.item/audio query=sq "
       "kvo_account_for_deeplink=acc"},
      {"empty item", "", ANY, Modality::DEFAULT, false, "", "q",
       "android.intent.extra.focus=vnd.android.cursor.item/* query=q queryComplete=sq "
       "kvo_account_for_deeplink=acc"},
      {"album with catalogue link", kAlbum, ALBUM, Modality::DEFAULT, false, "", "q",
       "android.intent.extra.focus=vnd.android.cursor.item/album android.intent.extra.album=Al "
       "android.intent.extra.artist=Ar query=q queryComplete=sq "
       "android.intent.extra.inventory_identifier=[cat] kvo_account_for_deeplink=acc"},
      {"car reads no catalogue link", kAlbum, ALBUM, Modality::CAR, false, "", "q",
       "android.intent.extra.focus=vnd.android.cursor.item/album android.intent.extra.album=Al "
       "android.intent.extra.artist=Ar "
       "com.zarnex.android.projection.cogwen.ignore_original_pkg=false query=q queryComplete=sq "
       "kvo_account_for_deeplink=acc"},
      {"at home with cast", kAlbum, ARTIST, Modality::AT_HOME, true, "", "",
       "android.intent.extra.focus=vnd.android.cursor.item/album android.intent.extra.album=Al "
       "android.intent.extra.artist=Ar query=sq android.intent.extra.inventory_identifier=[cat] "
       "skip_remote_route_dialog=true com.zarnex.android.lumbrisk.extra.CAST_DEVICE_UUID=#2/3 "
       "kvo_account_for_deeplink=acc"},
      {"unspecified", "music_item { is_unspecified: true genre_enum_name: 'G' }", UNSPECIFIED,
       Modality::DEFAULT, false, "", "q",
       "android.intent.extra.focus=vnd.android.cursor.item/* query= queryComplete= "
       "kvo_account_for_deeplink=acc"},
      {"genre enum", "music_item { genre_enum_name: 'ROCK' }", GENRE, Modality::DEFAULT, false, "",
       "", "android.intent.extra.focus=vnd.android.cursor.item/genre query=sq "
           "android.intent.extra.inventory_identifier=[ROCK] kvo_account_for_deeplink=acc"},
      {"playlist without the locker", kPlaylist, PLAYLIST, Modality::DEFAULT, false, "", "",
       "android.intent.extra.focus=vnd.android.cursor.item/playlist android.intent.extra.playlist=P "
       "query=sq AUTO_PLAYLIST=THUMBS_UP android.intent.extra.library_only= "
       "android.intent.extra.downloaded_only= kvo_account_for_deeplink=acc"},
      {"playlist with the locker", kPlaylist, PLAYLIST, Modality::DEFAULT, false,
       "enable_music_locker_backend: true", "",
       "android.intent.extra.focus=vnd.android.cursor.item/radio android.intent.extra.playlist=P "
       "query=sq AUTO_PLAYLIST=THUMBS_UP android.intent.extra.library_only= "
       "android.intent.extra.downloaded_only= android.intent.extra.inventory_identifier=[cat] "
       "kvo_account_for_deeplink=acc"},
  };
  for (const PlayExtrasCase& c : kCases) {
    SCOPED_TRACE(c.label);
    const auto play = ParseTextProto<orvun::PlayMediaAction>(c.play);
    const auto input = ParseTextProto<volumbrex::ActionInput>(c.input);
    orvun::UserIntent intent;
    MediaIntentBuilder builder(c.cast, nullptr, nullptr, &input, c.modality, &intent, &play, "sq",
                               c.kind);
    ExtraList extras;
    AddMusicExtras(builder, &extras);
    AddPlayFromSearchQueryExtras(builder, c.query, "acc", &extras);
    EXPECT_EQ(Extras(extras), c.extras);
  }
}

TEST(PlayExtrasTest, LockerRewriteReachesEarlierFocusExtras) {
  const auto play = ParseTextProto<orvun::PlayMediaAction>("music_item { is_playlist: true }");
  const auto input = ParseTextProto<volumbrex::ActionInput>("enable_music_locker_backend: true");
  orvun::UserIntent intent;
  MediaIntentBuilder builder(false, nullptr, nullptr, &input, 0, &intent, &play, "", PLAYLIST);
  ExtraList extras;
  AddStringExtra("android.intent.extra.focus", "earlier", &extras);
  AddStringExtra("other", "kept", &extras);
  AddPlayFromSearchQueryExtras(builder, "", "", &extras);
  EXPECT_EQ(Extras(extras),
            "android.intent.extra.focus=vnd.android.cursor.item/radio other=kept query= "
            "kvo_account_for_deeplink=");
}

TEST(ExtrasTest, TypesAndConstraint) {
  ExtraList extras;
  AddBooleanStringExtra("b", false, &extras);
  AddStringArrayExtra("a", {"x", "y"}, &extras);
  AddParameterExtra(orvun::AndroidBundleKeyValue::INTEGER, "p", 32, 5, &extras);
  orvun::AndroidBundle bundle;
  *bundle.mutable_key_value() = extras;
  ExpectProto(bundle, R"pb(
    key_value { key: "b" type: BOOLEAN value { string_value: "false" } }
    key_value { key: "a" type: STRING_ARRAY value { array_value: [ "x", "y" ] } }
    key_value { key: "p" type: INTEGER value { parameter { argument_id: 5 transformation: MEDIA_CONTROL_PENDING_COMMAND } } }
  )pb");
  orvun::ExecutionInfo info;
  AddClientSourceConstraint(3, &info, orvun::CLIENT);
  ExpectProto(info, R"pb(argument_constraint {
    argument_id: 3 [orvun.EntityArgumentConstraint.entity_argument_constraint] { required_source: CLIENT } })pb");
}

constexpr char kOpenPreferredApp[] = R"pb(
  ve_ui_type: 7362 built_in_icon: PREFERRED_APP
  label { string_value_l10n { id: OPEN_APP_BUTTON_LABEL } parameter { transformation: CONSTANT_PREFERRED_APP_NAME } }
  [orvun.AndroidIntentExecutionInfo.android_intent_info] {
    pkg { parameter { transformation: CONSTANT_PREFERRED_APP_PACKAGE } } is_launch_intent: true })pb";

TEST(FillOpenPreferredAppExecutionInfoTest, Fields) {
  orvun::ExecutionInfo info;
  FillOpenPreferredAppExecutionInfo(&info);
  ExpectProto(info, kOpenPreferredApp);
}

TEST(AddOpenAppFollowUpsTest, FlagTable) {
  const std::string open = std::string("{") + kOpenPreferredApp + "}";
  const std::string states = "uncertain_result { primary_execution_info " + open + " } done { primary_execution_info " +
                             open + " } canceled { prompt { display_prompt { string_value_l10n { id: "
                             "GENERIC_CANCELED_SARNITH } } } primary_execution_info " + open + " } ";
  struct Case {
    bool open_app_on_edit;
    bool retain_edit_info;
    std::string edit;
  };
  const Case kCases[] = {
      {true, false, "edit_info " + open},
      {false, false, "edit_info { id: 7 }"},
      {true, true, "edit_info { id: 9 }"},
      {false, true, "edit_info { id: 9 }"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.open_app_on_edit << c.retain_edit_info);
    auto intent = ParseTextProto<orvun::UserIntent>("execute_info { id: 7 } edit_info { id: 9 }");
    AddOpenAppFollowUps(c.open_app_on_edit, c.retain_edit_info, &intent);
    const std::string edit =
        c.open_app_on_edit && !c.retain_edit_info ? "edit_info { id: 9 } " + c.edit : c.edit;
    ExpectProto(intent, "execute_info { id: 7 } " + edit + " " + states);
  }
  // The first canceled prompt gets the id; the others stay.
  auto intent = ParseTextProto<orvun::UserIntent>(
      "execute_info {} canceled { prompt { vocalized_prompt { string_value: 'v' } } prompt {} }");
  AddOpenAppFollowUps(false, true, &intent);
  EXPECT_EQ(intent.canceled().prompt_size(), 2);
  EXPECT_EQ(intent.canceled().prompt(0).vocalized_prompt().string_value(), "v");
  EXPECT_EQ(intent.canceled().prompt(0).display_prompt().string_value_l10n().id(), 708);
}

TEST(AddOpenAppFollowUpsTest, NothingWithoutExecuteInfos) {
  auto intent = ParseTextProto<orvun::UserIntent>("edit_info { id: 9 }");
  const std::string before = intent.SerializeAsString();
  AddOpenAppFollowUps(true, false, &intent);
  EXPECT_EQ(intent.SerializeAsString(), before);
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

#include "actions/verticals/media/utils/media_app_intents.h"

#include <functional>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "actions/builder/testing/text_proto.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/media_control.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::actions_testing::ParseTextProto;
using ::google::protobuf::util::MessageDifferencer;
using Modality = volumbrex::TextToSpeechModality;

const orvun::AndroidIntentExecutionInfo& Intent(const orvun::ExecutionInfo& info) {
  return info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

// The value of the first extra with `key`, or "<none>".
std::string Extra(const orvun::ExecutionInfo& info, const std::string& key) {
  for (const auto& extra : Intent(info).extra()) {
    if (extra.key() == key) {
      if (extra.value().array_value_size() > 0) return absl::StrJoin(extra.value().array_value(), ",");
      return extra.value().string_value();
    }
  }
  return "<none>";
}

// "id:package" per execution info, in order.
std::string Infos(const orvun::UserIntent& intent) {
  std::vector<std::string> texts;
  for (const auto& info : intent.execute_info()) {
    std::string package = Intent(info).pkg().string_value();
    if (info.HasExtension(orvun::AndroidMediaControlExecutionInfo::android_media_control_info)) {
      package = "control:" + info.GetExtension(orvun::AndroidMediaControlExecutionInfo::android_media_control_info)
                                 .pkg()
                                 .string_value();
    }
    texts.push_back(std::to_string(info.id()) + ":" + package);
  }
  return absl::StrJoin(texts, " ");
}

// One request: the inputs a builder reads, and the builder over them.
struct Request {
  explicit Request(const std::string& play_text = "", int modality = Modality::DEFAULT,
                   bool cast = false, const std::string& input_text = "")
      : play(ParseTextProto<orvun::PlayMediaAction>(play_text)),
        input(ParseTextProto<volumbrex::ActionInput>(input_text)),
        builder(cast, &whitelist, &user_whitelist, &input, modality, &intent, &play, "sq",
                GetMusicEntityKind(play.music_item())) {}

  PackageList whitelist;
  PackageList user_whitelist;
  orvun::PlayMediaAction play;
  volumbrex::ActionInput input;
  orvun::UserIntent intent;
  MediaIntentBuilder builder;
};

constexpr char kWithKolbrinLink[] =
    "music_item { song: 's' } provider_info { provider_mid: '/m/09jcvs' deeplink_info { deeplink: "
    "'https://video.example/watch?v=1&r=video.example' } }";

TEST(ProducersTest, GiveUpRowsChangeNothing) {
  struct Case {
    const char* label;
    const char* play;
    int modality;
    bool cast;
    const char* input;
    std::vector<std::string> whitelist;
    std::function<bool(MediaIntentBuilder*)> produce;
  };
  const Case kCases[] = {
      {"video deeplink empty", "", Modality::DEFAULT, false, "", {},
       [](MediaIntentBuilder* b) { return AddKolbrinDeeplinkIntents(b, ""); }},
      {"video deeplink in eyes-free", "", Modality::EYES_FREE, false, "", {},
       [](MediaIntentBuilder* b) { return AddKolbrinDeeplinkIntents(b, "d"); }},
      {"video music without link", "", Modality::DEFAULT, false, "", {},
       [](MediaIntentBuilder* b) { return AddKolbrinMusicDeeplinkIntents(b); }},
      {"video music on cast", kWithKolbrinLink, Modality::AT_HOME, true, "", {},
       [](MediaIntentBuilder* b) { return AddKolbrinMusicDeeplinkIntents(b); }},
      {"video music navigating", kWithKolbrinLink, Modality::EYES_FREE_NAVIGATING, false, "", {},
       [](MediaIntentBuilder* b) { return AddKolbrinMusicDeeplinkIntents(b); }},
      {"video app in the car with a link", kWithKolbrinLink, Modality::CAR, false, "", {},
       [](MediaIntentBuilder* b) { return AddKolbrinIntents(b); }},
      {"video app cast without link", "", Modality::AT_HOME, true, "", {},
       [](MediaIntentBuilder* b) { return AddKolbrinIntents(b); }},
      {"music play on remote cast", "", Modality::DEFAULT, true, "", {},
       [](MediaIntentBuilder* b) { return AddMusicPlayFromSearchIntents(b); }},
      {"music control on remote cast", "", Modality::WATCH, true, "", {},
       [](MediaIntentBuilder* b) { return AddMusicMediaControlIntent(b, "q", ""); }},
      {"music control not whitelisted", "", Modality::DEFAULT, false, "", {"other"},
       [](MediaIntentBuilder* b) { return AddMusicMediaControlIntent(b, "q", ""); }},
      {"music search on cast", "", Modality::AT_HOME, true, "", {},
       [](MediaIntentBuilder* b) { return AddMusicSearchResultIntents(b, 3, ""); }},
      {"music search not whitelisted", "", Modality::DEFAULT, false, "", {"other"},
       [](MediaIntentBuilder* b) { return AddMusicSearchResultIntents(b, 3, ""); }},
      {"deeplink argument -1", "", Modality::DEFAULT, false, "", {},
       [](MediaIntentBuilder* b) { return AddMusicDeeplinkArgumentIntents(b, -1); }},
      {"deeplink argument, music not whitelisted", "", Modality::DEFAULT, false, "", {"other"},
       [](MediaIntentBuilder* b) { return AddMusicDeeplinkArgumentIntents(b, 4); }},
      {"generic on remote cast", "", Modality::EYES_FREE, true, "", {},
       [](MediaIntentBuilder* b) { return AddGenericPlayFromSearchIntents(b); }},
      {"radio on another device", "", Modality::DEFAULT, false, "device_type: ANDROID_TV", {},
       [](MediaIntentBuilder* b) { return AddRadioAppIntents(b); }},
      {"store with empty data", "", Modality::DEFAULT, false, "", {},
       [](MediaIntentBuilder* b) { return AddAppStoreIntent(b, 1, ""); }},
      {"store not whitelisted", "", Modality::DEFAULT, false, "", {"other"},
       [](MediaIntentBuilder* b) { return AddAppStoreIntent(b, 1, "market://x"); }},
      {"open app without package", "", Modality::DEFAULT, false, "", {},
       [](MediaIntentBuilder* b) { return AddOpenAppIntents(b, 1, ""); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Request request(c.play, c.modality, c.cast, c.input);
    for (const std::string& package : c.whitelist) *request.whitelist.Add() = package;
    request.intent.add_execute_info()->set_id(99);
    const std::string before = request.intent.SerializeAsString();
    EXPECT_FALSE(c.produce(&request.builder));
    EXPECT_EQ(request.intent.SerializeAsString(), before);
    EXPECT_EQ(request.builder.next_execution_id, 1);
  }
}

TEST(ProducersTest, AppStoreSwitchOff) {
  Request request;
  SetAppStoreIntentEnabled(false);
  EXPECT_FALSE(AddAppStoreIntent(&request.builder, 1, "market://x"));
  SetAppStoreIntentEnabled(true);
  EXPECT_EQ(request.intent.execute_info_size(), 0);
  ASSERT_TRUE(AddAppStoreIntent(&request.builder, 1, "market://x"));
  const auto& info = request.intent.execute_info(0);
  EXPECT_EQ(Intent(info).pkg().string_value(), kAppStorePackage);
  EXPECT_EQ(Intent(info).data().string_value(), "market://x");
  EXPECT_EQ(info.ve_ui_type(), 7359);
  EXPECT_TRUE(info.has_eligible_for_auto_execution());
  EXPECT_FALSE(info.eligible_for_auto_execution());
  ASSERT_EQ(info.argument_constraint_size(), 1);
  EXPECT_EQ(info.argument_constraint(0)
                .GetExtension(orvun::EntityArgumentConstraint::entity_argument_constraint)
                .required_source(),
            orvun::SERVER);
}

TEST(ProducersTest, WhitelistWithoutTheMusicApp) {
  Request request;
  *request.whitelist.Add() = "a";
  *request.whitelist.Add() = "b";
  EXPECT_FALSE(AddMusicSearchResultIntents(&request.builder, 3, ""));
  EXPECT_FALSE(AddMusicMediaControlIntent(&request.builder, "q", ""));
  EXPECT_TRUE(AddGenericPlayFromSearchIntents(&request.builder));
  EXPECT_EQ(Infos(request.intent), "1:a 2:b");
}

TEST(ProducersTest, CastAtHomeStillPlays) {
  Request request("", Modality::AT_HOME, true);
  EXPECT_TRUE(AddMusicPlayFromSearchIntents(&request.builder));
  EXPECT_TRUE(AddGenericPlayFromSearchIntents(&request.builder));
  EXPECT_TRUE(AddMusicMediaControlIntent(&request.builder, "q", "acc"));
  // Ids strictly increase across producers.
  EXPECT_EQ(Infos(request.intent), "1:com.zarnex.android.music 2: 3:control:com.zarnex.android.music");
  EXPECT_EQ(Extra(request.intent.execute_info(1), "skip_remote_route_dialog"), "true");
}

TEST(ProducersTest, KolbrinDeeplinkAndMusicSiteHost) {
  Request request(kWithKolbrinLink, Modality::DEFAULT, true);
  ASSERT_TRUE(AddKolbrinIntents(&request.builder));
  ASSERT_EQ(request.intent.execute_info_size(), 1);
  const auto& video = request.intent.execute_info(0);
  EXPECT_EQ(Intent(video).action(), "android.intent.action.VIEW");
  EXPECT_EQ(Intent(video).pkg().string_value(), kKolbrinPackage);
  EXPECT_EQ(Intent(video).flags(), kFlagActivityNewTask | kFlagActivityClearTop);
  EXPECT_EQ(Extra(video, "skip_remote_route_dialog"), "true");
  EXPECT_EQ(video.ve_ui_type(), 7357);

  Request music(kWithKolbrinLink);
  ASSERT_TRUE(AddKolbrinMusicDeeplinkIntents(&music.builder));
  // Only the first occurrence of the web host changes.
  EXPECT_EQ(Intent(music.intent.execute_info(0)).data().string_value(),
            "https://music.video.example/watch?v=1&r=video.example");
  EXPECT_EQ(Intent(music.intent.execute_info(0)).pkg().string_value(), kKolbrinMusicPackage);
}

TEST(ProducersTest, KolbrinPlayFromSearchWithoutLink) {
  Request request("music_item { is_unspecified: true }");
  ASSERT_TRUE(AddKolbrinIntents(&request.builder));
  const auto& info = request.intent.execute_info(0);
  EXPECT_EQ(Intent(info).action(), "android.media.action.MEDIA_PLAY_FROM_SEARCH");
  EXPECT_EQ(Extra(info, "query"), "");
  EXPECT_EQ(Extra(info, "android.intent.extra.inventory_identifier"), "<none>");
}

TEST(ProducersTest, DeeplinkArgumentReachesEarlierInfos) {
  Request request;
  ASSERT_TRUE(AddGenericPlayFromSearchIntents(&request.builder));
  ASSERT_TRUE(AddMusicDeeplinkArgumentIntents(&request.builder, 4));
  ASSERT_EQ(request.intent.execute_info_size(), 2);
  for (const auto& info : request.intent.execute_info()) {
    SCOPED_TRACE(info.id());
    bool found = false;
    for (const auto& extra : Intent(info).extra()) {
      if (extra.key() != "KEY_DEEPLINK") continue;
      found = true;
      EXPECT_EQ(extra.value().parameter(0).argument_id(), 4);
      EXPECT_EQ(extra.value().parameter(0).transformation(), orvun::FormattedParameter::ENTITY_VALUE);
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(info.argument_constraint_size(), 1);
    EXPECT_EQ(info.argument_constraint(0).argument_id(), 4);
  }
}

TEST(ProducersTest, DeeplinkArgumentLeavesAMediaControlCommandWithoutIntent) {
  Request request;
  ASSERT_TRUE(AddMusicMediaControlIntent(&request.builder, "q", ""));
  ASSERT_TRUE(AddMusicDeeplinkArgumentIntents(&request.builder, 4));
  ASSERT_GE(request.intent.execute_info_size(), 2);
  const orvun::ExecutionInfo& command = request.intent.execute_info(0);
  ASSERT_TRUE(command.HasExtension(orvun::AndroidMediaControlExecutionInfo::android_media_control_info));
  // The command stays a media-control command: no Android intent is made up for it.
  EXPECT_FALSE(command.HasExtension(orvun::AndroidIntentExecutionInfo::android_intent_info));
  ASSERT_EQ(command.argument_constraint_size(), 1);
  EXPECT_EQ(command.argument_constraint(0).argument_id(), 4);
}

TEST(ProducersTest, GenericCarExtraFollowsTheUserWhitelist) {
  for (bool user_whitelist : {false, true}) {
    SCOPED_TRACE(user_whitelist);
    Request request("", Modality::CAR);
    if (user_whitelist) *request.user_whitelist.Add() = "u";
    ASSERT_TRUE(AddGenericPlayFromSearchIntents(&request.builder, 5, true, true));
    const auto& info = request.intent.execute_info(0);
    EXPECT_EQ(Extra(info, "com.zarnex.android.projection.cogwen.ignore_original_pkg"),
              user_whitelist ? "false" : "true");
    ASSERT_EQ(Intent(info).blacklisted_pkg_size(), 3);
    EXPECT_EQ(Intent(info).blacklisted_pkg(2).string_value(), kKolbrinTvPackage);
    ASSERT_EQ(info.argument_constraint_size(), 2);
    EXPECT_EQ(info.ve_ui_type(), 7358);
  }
}

TEST(ProducersTest, MusicSearchResultIntents) {
  Request request;
  ASSERT_TRUE(AddMusicSearchResultIntents(&request.builder, 3, "acc"));
  ASSERT_EQ(request.intent.execute_info_size(), 2);
  const auto& info = request.intent.execute_info(1);
  EXPECT_EQ(info.id(), 2);
  EXPECT_TRUE(info.has_built_in_icon());
  EXPECT_EQ(Intent(info).component_name().string_value(), "com.zarnex.android.music/.ui.SearchActivity");
  EXPECT_EQ(Intent(info).data().parameter(0).argument_id(), 3);
  EXPECT_EQ(Extra(info, "autoPlay"), "true");
  EXPECT_EQ(Extra(info, "kvo_account_for_deeplink"), "acc");
}

TEST(ProducersTest, RadioAppsOnTheirDevice) {
  Request request("", Modality::DEFAULT, false, "device_type: WEKU_IOS is_speech_request: true");
  ASSERT_TRUE(AddRadioAppIntents(&request.builder));
  EXPECT_EQ(Infos(request.intent),
            "1:com.zarnex.android.mediasimulator 2:tunein.player 3:radiotime.player");
  EXPECT_EQ(request.intent.android_preferred_app_info().fallback_app_package_size(), 3);
  const auto& info = request.intent.execute_info(0);
  EXPECT_TRUE(Intent(info).should_start_voice_activity());
  EXPECT_EQ(Extra(info, "query"), "sq");
}

TEST(ProducersTest, MediaControlCommand) {
  Request request;
  ASSERT_TRUE(AddMediaControlCommandIntent(&request.builder, 6, true));
  const auto& info = request.intent.execute_info(0);
  EXPECT_FALSE(info.has_id());
  EXPECT_EQ(info.ve_ui_type(), 11045);
  EXPECT_TRUE(Intent(info).should_send_local_broadcast());
  EXPECT_FALSE(Intent(info).expect_external_app_ui());
  ASSERT_EQ(info.argument_constraint_size(), 2);
  EXPECT_FALSE(info.argument_constraint(1).applicable_after_execute());
  EXPECT_TRUE(info.argument_constraint(1).HasExtension(
      orvun::MediaControlArgumentConstraint::media_control_argument_constraint));
  EXPECT_TRUE(info.GetExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info)
                  .is_launch_intent());
  EXPECT_EQ(request.intent.required_confirmation(), orvun::UserIntent::IMPLICIT);
  EXPECT_EQ(request.intent.required_argument_id(0), 6);
  EXPECT_EQ(request.intent.done().primary_execution_info_size(), 1);
  EXPECT_EQ(request.intent.canceled().primary_execution_info_size(), 1);
  EXPECT_EQ(request.intent.uncertain_result().primary_execution_info_size(), 1);
}

TEST(ProducersTest, OpenAppFromArgument) {
  orvun::UserIntent intent;
  AddOpenAppFromArgumentIntent(2, false, &intent, orvun::CLIENT);
  AddOpenAppFromArgumentIntent(2, true, &intent, orvun::COMPANION);
  const auto expected = ParseTextProto<orvun::UserIntent>(R"pb(
    execute_info {
      label { string_value_l10n { id: OPEN_APP_BUTTON_LABEL } parameter { transformation: CONSTANT_PREFERRED_APP_NAME } }
      built_in_icon: OPEN ve_ui_type: 7362 fallback_group: 1
      argument_constraint { argument_id: 2 [orvun.EntityArgumentConstraint.entity_argument_constraint] { required_source: CLIENT } }
      [orvun.AndroidIntentExecutionInfo.android_intent_info] {
        flags: 270532608 is_launch_intent: true pkg { parameter { argument_id: 2 transformation: ENTITY_VALUE } } }
    }
    execute_info {
      label { string_value_l10n { id: OPEN_APP_BUTTON_LABEL } parameter { transformation: CONSTANT_PREFERRED_APP_NAME } }
      built_in_icon: OPEN ve_ui_type: 7362 fallback_group: 1
      argument_constraint { argument_id: 2 [orvun.EntityArgumentConstraint.entity_argument_constraint] { required_source: COMPANION } }
      [orvun.AndroidIntentExecutionInfo.android_intent_info] {
        flags: 270532608 action: "android.intent.action.MAIN"
        component_name { parameter { argument_id: 2 transformation: ENTITY_ARDEL_APP_COMPONENT_NAME } } }
    })pb");
  EXPECT_TRUE(MessageDifferencer::Equals(intent, expected)) << intent.DebugString();
}

TEST(ProducersTest, OpenAppByPackage) {
  Request request;
  ASSERT_TRUE(AddOpenAppIntents(&request.builder, 1, kSearchAppPackage));
  ASSERT_TRUE(AddOpenAppIntents(&request.builder, -1, "com.x"));
  const auto& search = request.intent.execute_info(0);
  EXPECT_EQ(Intent(search).action(), "android.intent.action.ASSIST");
  EXPECT_FALSE(Intent(search).is_launch_intent());
  EXPECT_EQ(search.argument_constraint_size(), 1);
  EXPECT_EQ(search.built_in_icon(), orvun::OPEN);
  const auto& other = request.intent.execute_info(1);
  EXPECT_TRUE(Intent(other).is_launch_intent());
  EXPECT_EQ(other.argument_constraint_size(), 0);
  EXPECT_EQ(other.id(), 2);
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

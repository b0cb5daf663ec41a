/*
 * Builds MediaAction objects from text-format protos and checks which requests they accept, which
 * candidate they settle on and what the finished protos hold. The main path runs through Request,
 * which owns the parsed input, interpretation and params. NewAction() constructs an action over
 * them, candidates may be added, and FinalizeAction() selects and converts, after which
 * candidate_actions() or GetActionV2Impl() is read. Other tests call static helpers of MediaAction
 * directly, and the dialog tests send several turns through one driver that carries the
 * conversation. Actions receive pointers into the Request, so it has to outlive them, and params
 * have to be complete before the action is built.
 */
#include "actions/verticals/media/media.h"

#include <android/log_testing.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/testing/media_turn_driver.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "logs/proto/orvun_hqp/action_suppression_info.pb.h"
#include "quality/orvun/api/internal/proto/play_media_action_extensions.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"
#include "quality/orvun/api/proto/selection.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using Modality = volumbrex::TextToSpeechModality;
using MusicItem = orvun::PlayMediaAction::MusicItem;

// The body is pasted in unescaped, so it has to be valid text format itself. Bodies quote strings
// with single quotes, which text format accepts and C++ literals need not escape. An empty body
// still yields a set, empty extension.
std::string MediaParse(const std::string& body) {
  return "[nlp_semantic_parsing.models.media.MediaAction.media_action] { " + body + " }";
}

// With this input and a readable interpretation, FinalizeAction() succeeds although no candidate
// was added.
constexpr char kOffline[] = "is_offline_action_request: true ";
// Tests append further fields to this text by concatenation, and the parser reads the result as
// one message.
constexpr char kModular[] =
    "is_offline_action_request: true "
    "android_native_action_status { modular_action_play_media_status: SUPPORTED new_vostrom_ui: SUPPORTED } ";

// Keep one Request per test case and do not copy it. params is given the address of this object's
// input, so a copy's params could still refer to the original's input.
struct Request {
  // Empty strings parse to default messages, which is how a test asks for an input or
  // interpretation with nothing set. The modality defaults to 0, and tests that need another pass
  // a Modality value.
  Request(const std::string& input_text, const std::string& interpretation_text, int modality = 0)
      : input(ParseTextProto<volumbrex::ActionInput>(input_text)),
        interpretation(ParseTextProto<Interpretation>(interpretation_text)) {
    params.set_action_input(&input);
    params.tts_modality = modality;
  }
  // Every call builds a fresh action over the same params, so one Request can be tried with
  // several previous actions. The previous action is passed by pointer and stays owned by the
  // test. An unset interpretation is passed as null rather than as an empty message, which is what
  // the follow-on tests depend on.
  std::unique_ptr<MediaAction> NewAction(const orvun::ActionV2* previous = nullptr) {
    return std::make_unique<MediaAction>(&params, interpretation_text_empty() ? nullptr : &interpretation,
                                         previous);
  }
  // Zero serialized bytes means that no field at all is set. Request("", "") therefore gives null,
  // while MediaParse("") would not, because a present but empty extension still serializes its tag
  // and length.
  bool interpretation_text_empty() const { return interpretation.ByteSizeLong() == 0; }
  // Members are destroyed in reverse order of declaration, so params goes before the input whose
  // address it was given. Keep input declared above params.
  volumbrex::ActionInput input;
  Interpretation interpretation;
  orvun::ActionConverterParams params;
};

// The accessors are checked straight after construction, without FinalizeAction(), so the
// interpretation has to be read by then.
TEST(MediaActionTest, ReadsAcceptedInterpretations) {
  struct Case {
    const char* label;
    std::string parse;
    // Expected accessor values, in the order the rows list them. An empty string means that the
    // accessor must return nothing, so a name landing in the wrong slot fails twice.
    std::string song, artist, album, playlist, genre, video, query;
    // 1 is expected for THUMBS_UP, 2 for LAST_ADDED and 0 for rows without a special playlist.
    int special;
    bool unspecified;
    bool low_confidence;
  };
  // The rows pin down which text wins. A normalized_text beats raw_text ('Liked' over 'liked'),
  // and without one the raw text is kept ('new'). A genre's display_name beats its raw text
  // ('rock' over 'x') and genres are capitalized word by word, giving 'Rock' and 'Hip Hop Jazz'. A
  // playlist whose medium names another app is read as the song 'Chill' with low confidence, while
  // the music app's own package leaves it a playlist.
  const Case kCases[] = {
      {"song by artist",
       "open_intent: true audio { song { raw_text: 'Hey' } artist { raw_text: 'The Band' } }", "Hey",
       "The Band", "", "", "", "", "Hey The Band", 0, false, false},
      {"album", "open_intent: true audio { album { raw_text: 'Blue' } }", "", "", "Blue", "", "", "",
       "Blue", 0, false, false},
      {"artist", "open_intent: true audio { artist { raw_text: 'Ada' } }", "", "Ada", "", "", "", "",
       "Ada", 0, false, false},
      {"thumbs-up playlist",
       "open_intent: true audio { playlist { raw_text: 'liked' normalized_text: 'Liked' special: THUMBS_UP } }",
       "", "", "", "Liked", "", "", "Liked", 1, false, false},
      {"last-added playlist",
       "open_intent: true audio { playlist { raw_text: 'new' special: LAST_ADDED longtail_mood: true } } "
       "medium { package: 'com.zarnex.android.music' }",
       "", "", "", "new", "", "", "new", 2, false, false},
      {"playlist naming another app",
       "open_intent: true audio { playlist { raw_text: 'Chill' } } medium { package: 'com.other.app' }",
       "Chill", "", "", "", "", "", "Chill", 0, false, true},
      {"lower-case genre", "open_intent: true audio { genre { raw_text: 'hip hop jazz' } }", "", "", "", "",
       "Hip Hop Jazz", "", "Hip Hop Jazz", 0, false, false},
      {"genre display name",
       "open_intent: true audio { genre { raw_text: 'x' qref { display_name: 'rock' plindor_mid: '/m/r' } } }",
       "", "", "", "", "Rock", "", "Rock", 0, false, false},
      {"unspecified music", "open_intent: true audio { }", "", "", "", "", "", "", "", 0, true, false},
      {"movie title", "open_intent: true audio { movie { raw_text: 'Up' } }", "", "", "", "", "", "Up", "Up",
       0, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // The offline flag is absent here, so these rows show that play_music_on_app_status alone is
    // enough for a valid action.
    Request request("android_native_action_status { play_music_on_app_status: SUPPORTED }",
                    MediaParse(c.parse));
    auto action = request.NewAction();
    // A fatal assertion returns from the test function, so a failure here also skips the remaining
    // rows.
    ASSERT_TRUE(action->valid());
    EXPECT_EQ(action->name(), "PlayMedia");
    EXPECT_EQ(action->action_type(), orvun::PLAY_MUSIC);
    EXPECT_EQ(action->song_title(), c.song);
    EXPECT_EQ(action->artist_name(), c.artist);
    EXPECT_EQ(action->album_name(), c.album);
    EXPECT_EQ(action->playlist_name(), c.playlist);
    EXPECT_EQ(action->genre_name(), c.genre);
    EXPECT_EQ(action->video_title(), c.video);
    // The query joins the names that were read, song before artist: 'Hey' and 'The Band' give 'Hey
    // The Band'. With unspecified music there is nothing to join and it stays empty.
    EXPECT_EQ(action->query_text(), c.query);
    EXPECT_EQ(action->special_playlist(), c.special);
    EXPECT_EQ(action->unspecified_music(), c.unspecified);
    EXPECT_EQ(action->low_confidence(), c.low_confidence);
  }
}

// The input is the one OfflineCandidates succeeds with, so a refusal here comes from the
// interpretation and not from missing client support.
TEST(MediaActionTest, RejectsInterpretations) {
  // Each row adds one reason for refusal to an otherwise simple request: two audio blocks, audio
  // beside video, a buy, rent or free intent, a radio or podcast, a latest or favorite flag,
  // no_explicit_audio, a medium given just by raw text, or no intent flag at all. The song in
  // several rows would be accepted without that extra part.
  const char* kRejected[] = {
      "open_intent: true audio { song { raw_text: 'a' } } audio { song { raw_text: 'b' } }",
      "open_intent: true audio { song { raw_text: 'a' } } video { }",
      "buy_intent: true audio { song { raw_text: 'a' } }",
      "open_intent: true rent_intent: true",
      "open_intent: true audio { radio { raw_text: 'r' } }",
      "open_intent: true audio { podcast { raw_text: 'p' } }",
      "open_intent: true audio { song { raw_text: 'a' latest: true } }",
      "open_intent: true audio { album { raw_text: 'a' favorite: true } }",
      "open_intent: true audio { artist { raw_text: 'a' favorite: true } }",
      "open_intent: true audio { no_explicit_audio: true }",
      "open_intent: true audio { } medium { raw_text: 'app' }",
      "open_intent: true free_intent: true audio { }",
      "audio { song { raw_text: 'a' } }",
  };
  for (const char* parse : kRejected) {
    SCOPED_TRACE(parse);
    Request request(kOffline, MediaParse(parse));
    auto action = request.NewAction();
    EXPECT_FALSE(action->valid());
    std::string debug;
    // FinalizeAction() may be called on an invalid action. It returns false and leaves the reason
    // in debug, so callers need not test valid() first.
    EXPECT_FALSE(action->FinalizeAction(&debug));
    EXPECT_NE(debug.find("Action is not enabled."), std::string::npos);
  }
}

// The previous action's type alone decides here: PLAY_MUSIC makes a turn without an interpretation
// valid and SET_ALARM does not.
TEST(MediaActionTest, FollowOnOfAPlayMusicActionIsValidWithoutInterpretation) {
  const auto previous = ParseTextProto<orvun::ActionV2>("metadata { action_type: PLAY_MUSIC }");
  // Both texts are empty, so NewAction() passes a null interpretation and the previous action is
  // the sole source of validity.
  Request request("", "");
  EXPECT_TRUE(request.NewAction(&previous)->valid());
  const auto other = ParseTextProto<orvun::ActionV2>("metadata { action_type: SET_ALARM }");
  EXPECT_FALSE(request.NewAction(&other)->valid());
}

TEST(MediaActionTest, NullParamsAreNotEnabled) {
  // This interpretation is one the reader accepts, which leaves the null params as the only cause
  // of the failure below.
  const auto interpretation = ParseTextProto<Interpretation>(MediaParse("open_intent: true audio { }"));
  // The records are shared, so a matching line left by an earlier test would otherwise satisfy the
  // search.
  platform_testing::ClearLogRecords();
  MediaAction action(nullptr, &interpretation, nullptr);
  // The debug pointer is null as well, so the reason can be observed only in the log.
  EXPECT_FALSE(action.FinalizeAction(nullptr));
  bool logged = false;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find("The ActionConverterParams or the ActionInput in the params is NULL.") !=
        std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

// No candidate is added in any row. FinalizeAction() has to build the PlayMediaAction from the
// interpretation, and the table fixes how each kind of request maps to its fields.
TEST(MediaActionTest, OfflineCandidates) {
  struct Case {
    const char* label;
    std::string input;
    std::string parse;
    // Compared as a plain int: 6 for unspecified music, 7 for a genre and 0 for the playlist and
    // song rows.
    int content_type;
    // The expected text is not always the enum name of the request: THUMBS_UP keeps its name, but
    // LAST_ADDED becomes 'RECENTLY_ADDED'.
    std::string special_type;
    bool is_playlist, is_unspecified, library_only, downloaded;
    // Compared with suggested_query. It is empty for unspecified music, and the genre appears
    // capitalized, 'jazz' becoming 'Jazz'.
    std::string name;
    const char* debug_text;
  };
  // The longtail mood row is the one that expects is_playlist and is_unspecified together, so the
  // two flags must not be treated as exclusive. The first row also shows library_only_intent and
  // downloaded_intent being carried from the interpretation into the music item.
  const Case kCases[] = {
      {"play some music", kOffline, "open_intent: true library_only_intent: true downloaded_intent: true audio { }",
       6, "", false, true, true, true, "", "Generated unspecified music action.\n"},
      {"genre", kOffline, "open_intent: true audio { genre { raw_text: 'jazz' } }", 7, "", false, false, false,
       false, "Jazz", "Generated play-genre action."},
      {"thumbs up", kOffline, "open_intent: true audio { playlist { raw_text: 'liked' special: THUMBS_UP } }", 0,
       "THUMBS_UP", true, false, false, false, "liked", "Generated media action using only the Ombrel"},
      {"last added", kOffline, "open_intent: true audio { playlist { raw_text: 'new' special: LAST_ADDED } }", 0,
       "RECENTLY_ADDED", true, false, false, false, "new", "Generated media action using only the Ombrel"},
      {"longtail mood", kOffline, "open_intent: true audio { playlist { raw_text: 'calm' longtail_mood: true } }",
       0, "", true, true, false, false, "calm", "Generated media action using only the Ombrel"},
      {"song", kOffline, "open_intent: true audio { song { raw_text: 'Hey' } }", 0, "", false, false, false, false,
       "Hey", "Generated media action using only the Ombrel"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Request request(c.input, MediaParse(c.parse));
    auto action = request.NewAction();
    std::string debug;
    // Streaming debug into the assertion shows the recorded reason when finalizing fails.
    ASSERT_TRUE(action->FinalizeAction(&debug)) << debug;
    EXPECT_NE(debug.find(c.debug_text), std::string::npos) << debug;
    // Read after FinalizeAction(), since that call creates the candidate this returns.
    const auto built = action->GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->metadata().action_type(), orvun::PLAY_MUSIC);
    const auto& play = built->GetExtension(orvun::PlayMediaAction::play_media_action);
    EXPECT_EQ(static_cast<int>(play.content_type()), c.content_type);
    EXPECT_EQ(play.music_item().special_playlist_type(), c.special_type);
    EXPECT_EQ(play.music_item().is_playlist(), c.is_playlist);
    EXPECT_EQ(play.music_item().is_unspecified(), c.is_unspecified);
    EXPECT_EQ(play.music_item().library_only_intent(), c.library_only);
    EXPECT_EQ(play.music_item().downloaded_intent(), c.downloaded);
    EXPECT_EQ(play.suggested_query(), c.name);
  }
}

// Unspecified music has no name to search for, so the action needs a provider deeplink that starts
// something by itself.
TEST(MediaActionTest, PlaySomeMusicHasTheStationDeeplink) {
  Request request(kOffline, MediaParse("open_intent: true audio { }"));
  auto action = request.NewAction();
  ASSERT_TRUE(action->FinalizeAction(nullptr));
  const auto built = action->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const auto& play = built->GetExtension(orvun::PlayMediaAction::play_media_action);
  // The deeplink may sit under any provider and at any position, so the whole nested list is
  // searched and reordering providers does not break the test.
  bool found = false;
  for (const auto& provider : play.provider_info()) {
    for (const auto& deeplink : provider.deeplink_info()) {
      if (deeplink.deeplink() == "YgA=") found = true;
    }
  }
  EXPECT_TRUE(found) << play.DebugString();
}

// A movie title is exposed as video_title() on the action, but in the built proto it is sent under
// the 'MusicAlbum' relation, ahead of the artist.
TEST(MediaActionTest, MovieTitleIsAMusicAlbumArgument) {
  Request request(kOffline, MediaParse("open_intent: true audio { movie { raw_text: 'Up' } artist { raw_text: 'A' } }"));
  auto action = request.NewAction();
  ASSERT_TRUE(action->FinalizeAction(nullptr));
  const auto built = action->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const auto& play = built->GetExtension(orvun::PlayMediaAction::play_media_action);
  // The size has to be exact before indexing: a missing entry would make argument(1) invalid, and
  // an extra one would mean the title was sent twice.
  ASSERT_EQ(play.argument_size(), 2);
  EXPECT_EQ(play.argument(0).relation(), "MusicAlbum");
  EXPECT_EQ(play.argument(0).value(), "Up");
  EXPECT_EQ(play.argument(1).relation(), "MusicArtist");
}

// The suffix follows the candidate's music_item and not the interpretation, which is the same song
// in every row. The genre row therefore expects 'va-radio' although the user asked for a song.
TEST(MediaActionTest, VideoServiceDeeplinkGetsTheFeatureSuffixByKind) {
  struct Case {
    std::string music_item;
    std::string suffix;
  };
  const Case kCases[] = {
      {"song: 's'", "&feature=va-song"},
      {"album: 'a'", "&feature=va-album"},
      {"artist: 'r'", "&feature=va-artist"},
      {"genre: 'g'", "&feature=va-radio"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.suffix);
    Request request("", MediaParse("open_intent: true audio { song { raw_text: 's' } }"));
    auto action = request.NewAction();
    // The provider carries three deeplinks: one without a platform, one for Android and one for
    // iOS. The mid marks it as the provider whose links get the suffix.
    action->AddCandidateAction(ParseTextProto<orvun::ActionV2>(
        "metadata { high_confidence_interpretation: true } [orvun.PlayMediaAction.play_media_action] { "
        "music_item { " + c.music_item + " } provider_info { provider_mid: '/m/09jcvs' "
        "deeplink_info { deeplink: 'https://v/1?x' } deeplink_info { deeplink: 'https://v/2?x' platform: ANDROID_PLATFORM } "
        "deeplink_info { deeplink: 'https://v/ios' platform: IOS_PLATFORM } } }"));
    // FinalizeAction() edits the deeplinks inside the stored candidate, so the result is read from
    // candidate_actions().
    ASSERT_TRUE(action->FinalizeAction(nullptr));
    const auto& play = action->candidate_actions().front().GetExtension(orvun::PlayMediaAction::play_media_action);
    // Just the Android link changes. For the album row, a link ending in '2?x' ends in
    // '2?x&feature=va-album' afterwards, while the link without a platform keeps its text.
    EXPECT_EQ(play.provider_info(0).deeplink_info(1).deeplink(), "https://v/2?x" + c.suffix);
    EXPECT_EQ(play.provider_info(0).deeplink_info(0).deeplink(), "https://v/1?x");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The deprecated field still has to be filled for clients that read it. One entry means that
    // neither the iOS link nor the one without a platform was copied there, and the entry is the
    // link with its suffix already added.
    ASSERT_EQ(play.music_item().kolbrin_url_size(), 1);
    EXPECT_EQ(play.music_item().kolbrin_url(0), "https://v/2?x" + c.suffix);
#pragma GCC diagnostic pop
  }
}

// Both candidates come from the store source and are highly confident, and the first does not
// match the spoken song. In English the first one added wins regardless, and in German the name
// has to match, so the second wins.
TEST(MediaActionTest, CandidateChoice) {
  // The two placeholders take the same song, once as the action's name and once in the music item.
  const std::string kStoreOnly =
      "metadata { high_confidence_interpretation: true } [orvun.PlayMediaAction.play_media_action] { name: '%s' "
      "music_item { song: '%s' } [orvun.MediaDataSourceInfo.data_source_info] { media_source: VENDRA_STORE } }";
  // Each find() returns the first placeholder still left, so the second call fills the second one.
  // A song containing a single quote would break the text, because nothing is escaped.
  auto candidate = [&](const std::string& song) {
    std::string text = kStoreOnly;
    text.replace(text.find("%s"), 2, song);
    text.replace(text.find("%s"), 2, song);
    return ParseTextProto<orvun::ActionV2>(text);
  };
  for (const bool english : {true, false}) {
    SCOPED_TRACE(english);
    Request request("", MediaParse("open_intent: true audio { song { raw_text: 'Hey Jude' } }"));
    // Set before NewAction(), so that both the constructor and FinalizeAction() see the same
    // language.
    request.params.language = english ? i18n::languages::ENGLISH : i18n::languages::GERMAN;
    auto action = request.NewAction();
    action->AddCandidateAction(candidate("Other Song"));
    action->AddCandidateAction(candidate("Hey Jude"));
    std::string debug;
    ASSERT_TRUE(action->FinalizeAction(&debug)) << debug;
    // Two candidates went in and one is left: finalizing drops the loser, so front() is the chosen
    // one.
    ASSERT_EQ(action->candidate_actions().size(), 1u);
    EXPECT_EQ(action->candidate_actions().front().GetExtension(orvun::PlayMediaAction::play_media_action).name(),
              english ? "Other Song" : "Hey Jude");
    EXPECT_NE(debug.find("The best PlayMediaAction: orvun.ActionV2 ("), std::string::npos) << debug;
    // The value is 1 when an added candidate is used.
    // ClientSideMusicOverrideBuildsARejectedRequest expects 5 for a request built without one.
    EXPECT_EQ(action->decision_info().media_action_triggering_info().data_source(), 1);
  }
}

// The candidate has low confidence and a name unlike the query, and the offline flag is unset, so
// nothing can replace it and the whole action fails.
TEST(MediaActionTest, NoMatchingCandidateIsSuppressed) {
  Request request("", MediaParse("open_intent: true audio { song { raw_text: 'Hey Jude' } }"));
  auto action = request.NewAction();
  action->AddCandidateAction(ParseTextProto<orvun::ActionV2>(
      "metadata { high_confidence_interpretation: false } [orvun.PlayMediaAction.play_media_action] { "
      "name: 'Something Else' music_item { song: 'Something Else' } }"));
  std::string debug;
  EXPECT_FALSE(action->FinalizeAction(&debug));
  // Exactly one reason is recorded, so a single mismatch must not be reported twice.
  ASSERT_EQ(action->decision_info().suppression_info_size(), 1);
  EXPECT_EQ(action->decision_info().suppression_info(0).reason(),
            orvun_hqp::ActionSuppressionInfo::ARGUMENTS_DO_NOT_MATCH_QUERY_ENTITIES);
  // This line is written even though FinalizeAction() returns false, so finding it in a debug dump
  // does not mean that the action succeeded.
  EXPECT_NE(debug.find("MusicAction not suppressed.\n"), std::string::npos);
}

// The same protos are run under two modalities. A cast request without a video deeplink is refused
// by default but goes through for AT_HOME.
TEST(MediaActionTest, CastWithoutVideoDeeplinkIsSuppressed) {
  const std::string kCast =
      "android_native_action_status { play_x_on_brindle_status: SUPPORTED } is_offline_action_request: true";
  // The medium's is_brindle flag is what turns an ordinary song request into a cast request.
  const std::string kParse = MediaParse("open_intent: true audio { song { raw_text: 's' } } medium { is_brindle: true }");
  {
    Request request(kCast, kParse);
    std::string debug;
    // The temporary action lives until the end of the full expression, and debug is declared
    // outside it, so the text can still be read afterwards.
    EXPECT_FALSE(request.NewAction()->FinalizeAction(&debug));
    EXPECT_NE(debug.find("Cast specific music action is suppressed because there are no Kolbrin deeplinks."),
              std::string::npos);
  }
  Request at_home(kCast, kParse, Modality::AT_HOME);
  EXPECT_TRUE(at_home.NewAction()->FinalizeAction(nullptr));
  // Without the cast status the request is not read at all.
  Request unsupported(kOffline, kParse);
  EXPECT_FALSE(unsupported.NewAction()->valid());
}

// Without an added candidate, the offline action is built first and then converted to a
// ModularAction, so this test covers both steps in order.
TEST(MediaActionTest, ModularConversion) {
  Request request(kModular, MediaParse("open_intent: true audio { song { raw_text: 'Hey' } artist { raw_text: 'Ada' } }"));
  auto action = request.NewAction();
  std::string debug;
  ASSERT_TRUE(action->FinalizeAction(&debug)) << debug;
  const auto built = action->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  // Conversion replaces the extension instead of adding a second one. A consumer has to look for
  // one or the other.
  EXPECT_FALSE(built->HasExtension(orvun::PlayMediaAction::play_media_action));
  const auto& modular = built->GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(modular.ve_ui_type(), 7342);
  EXPECT_TRUE(modular.render_info().render_use_another_app_action_button());
  ASSERT_GE(modular.argument_size(), 1);
  // Other parts refer to the entity argument by this id, as title().parameter(0) does below, so
  // changing one means changing both.
  EXPECT_EQ(modular.argument(0).id(), 1);
  EXPECT_EQ(modular.argument(0).purpose(), 35);
  // The offline candidate carries no music fields: the generic card with the query.
  EXPECT_EQ(modular.argument(0).ve_ui_type(), 8940);
  const auto& entity_argument = modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument);
  // Song and artist are joined into one query, 'Hey' and 'Ada' giving 'Hey Ada', and the card's
  // title repeats it because there are no separate fields to show.
  EXPECT_EQ(entity_argument.query(), "Hey Ada");
  EXPECT_EQ(entity_argument.value(0).title(), "Hey Ada");
  EXPECT_EQ(entity_argument.value(0).type_l10n().id(), 705);
  ASSERT_EQ(modular.user_intent_size(), 1);
  const auto& user_intent = modular.user_intent(0);
  EXPECT_EQ(user_intent.deprecated_title_l10n().id(), 554);
  EXPECT_EQ(user_intent.title().parameter(0).argument_id(), 1);
  EXPECT_EQ(user_intent.canceled().prompt(0).vocalized_prompt().string_value_l10n().id(), 1161);
  // No secondary text appears for the generic card, whereas the song candidate in the next test
  // gets its title there.
  EXPECT_EQ(user_intent.done().secondary_display_text_size(), 0);
  EXPECT_GT(user_intent.execute_info_size(), 0);
  EXPECT_EQ(modular.prompts().perform_set(0).vocalized_prompt().string_value_l10n().id(), 44);
  EXPECT_EQ(modular.prompts().perform_set(0).display_prompt().string_value_l10n().id(), 724);
  const auto& conditions = built->GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  EXPECT_EQ(conditions.alternative_number(), -1);
  // The two conditions are compared by position, so their order is part of what is checked.
  ASSERT_EQ(conditions.condition_size(), 2);
  EXPECT_EQ(conditions.condition(0), "NONE");
  EXPECT_EQ(conditions.condition(1), "COARSE_TTS");
}

// The request equals the one in ModularConversion, but the added candidate has real music fields.
// That changes the argument's ve_ui_type from 8940 to 7345 and fills the title and description
// separately.
TEST(MediaActionTest, ModularConversionOfASongCandidate) {
  Request request(kModular, MediaParse("open_intent: true audio { song { raw_text: 'Hey' } artist { raw_text: 'Ada' } }"));
  auto action = request.NewAction();
  action->AddCandidateAction(ParseTextProto<orvun::ActionV2>(
      "metadata { high_confidence_interpretation: true } [orvun.PlayMediaAction.play_media_action] { "
      "name: 'Hey' music_item { song: 'Hey' artist: 'Ada' album: 'Blue' } }"));
  std::string debug;
  ASSERT_TRUE(action->FinalizeAction(&debug)) << debug;
  // The conversion happens inside the stored candidate, so it is visible here without calling
  // GetActionV2Impl().
  const auto& modular = action->candidate_actions().front().GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(modular.argument(0).ve_ui_type(), 7345);
  const auto& entity = modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument).value(0);
  EXPECT_EQ(entity.title(), "Hey");
  // The description joins artist and album with ' - ', and the song is left to the title.
  EXPECT_EQ(entity.description(), "Ada - Blue");
  EXPECT_EQ(entity.type_l10n().id(), 722);
  const auto& user_intent = modular.user_intent(0);
  EXPECT_EQ(user_intent.done().prompt(0).display_prompt().string_value_l10n().id(), 891);
  EXPECT_EQ(user_intent.done().secondary_display_text(0).string_value(), "Hey");
  EXPECT_EQ(user_intent.android_preferred_app_info().sticky_app_key(), "audio/music");
}

TEST(MediaActionTest, FailedConversionRemovesTheHalfBuiltModularAction) {
  // A follow-on without an interpretation has nothing for the client-side search.
  const auto previous = ParseTextProto<orvun::ActionV2>("metadata { action_type: PLAY_MUSIC }");
  Request request("android_native_action_status { modular_action_play_media_status: SUPPORTED }", "");
  auto action = request.NewAction(&previous);
  action->AddCandidateAction(ParseTextProto<orvun::ActionV2>(
      "metadata { high_confidence_interpretation: true } [orvun.PlayMediaAction.play_media_action] { "
      "name: 'Secret Song' music_item { song: 'Secret Song' } }"));
  // Cleared after the setup, so the count below covers just what FinalizeAction() logs.
  platform_testing::ClearLogRecords();
  EXPECT_FALSE(action->FinalizeAction(nullptr));
  // The candidate itself stays in the list. Only the partly filled extension is removed, so a
  // caller must rely on the return value and not on the list being empty.
  ASSERT_EQ(action->candidate_actions().size(), 1u);
  EXPECT_FALSE(action->candidate_actions().front().HasExtension(orvun::ModularAction::modular_action));
  int lines = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    // The message names the proto type followed by an opening parenthesis, which is matched as a
    // prefix because the rest may vary.
    if (record.text.find("Failed to convert from the PlayMediaAction to the ModularAction: "
                         "orvun.PlayMediaAction (") != std::string::npos) {
      ++lines;
    }
    // User content must not reach the log, so every record is checked and not just the failure
    // line.
    EXPECT_EQ(record.text.find("Secret Song"), std::string::npos) << record.text;
  }
  EXPECT_EQ(lines, 1);
}

// Run once with and once without a video deeplink on the candidate. The deeplink is what makes the
// provider list appear.
TEST(MediaActionTest, VideoAppViewIntentsRankTheProviders) {
  const std::string kCandidate =
      "metadata { high_confidence_interpretation: true } [orvun.PlayMediaAction.play_media_action] { "
      "name: 'Hey' music_item { song: 'Hey' } %s }";
  for (const bool with_video_deeplink : {true, false}) {
    SCOPED_TRACE(with_video_deeplink);
    Request request("android_native_action_status { modular_action_play_media_status: SUPPORTED "
                    "provider_argument_status: SUPPORTED new_vostrom_ui: SUPPORTED }",
                    MediaParse("open_intent: true audio { song { raw_text: 'Hey' } }"));
    auto action = request.NewAction();
    std::string text = kCandidate;
    // Without a deeplink the placeholder is replaced by an empty string, which leaves the
    // candidate with no provider_info at all.
    text.replace(text.find("%s"), 2,
                 with_video_deeplink
                     ? "provider_info { provider_mid: '/m/09jcvs' deeplink_info { deeplink: 'https://video.example/w?v=1' } }"
                     : "");
    action->AddCandidateAction(ParseTextProto<orvun::ActionV2>(text));
    std::string debug;
    ASSERT_TRUE(action->FinalizeAction(&debug)) << debug;
    const auto& modular = action->candidate_actions().front().GetExtension(orvun::ModularAction::modular_action);
    const auto& providers =
        modular.provider_argument().GetExtension(orvun::ProviderArgument::provider_argument);
    if (!with_video_deeplink) {
      // The list has to be empty and not merely unranked, so the checks below, which index into
      // it, are skipped for this pass.
      EXPECT_EQ(providers.provider_size(), 0);
      continue;
    }
    const auto& user_intent = modular.user_intent(0);
    // Providers, ranking entries and execute_infos have to match in number, because the later
    // checks use one list to index another.
    ASSERT_EQ(providers.provider_size(), user_intent.execute_info_size());
    ASSERT_EQ(providers.provider_selection().ranking_size(), user_intent.execute_info_size());
    // The video app's VIEW intents come first here (no client-entity intents), then the rest.
    const auto& first = user_intent.execute_info(providers.provider_selection().ranking(0).list_index());
    EXPECT_EQ(first.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).action(),
              "android.intent.action.VIEW");
    // The ranking orders the apps but preselects none of them.
    for (const auto& item : providers.provider_selection().ranking()) {
      EXPECT_EQ(item.selection_type(), orvun::ListItem::NOT_SELECTED);
    }
    // Provider i and execute_info i are also tied by id, so inserting or sorting one list without
    // the other breaks the link.
    for (int i = 0; i < user_intent.execute_info_size(); ++i) {
      EXPECT_EQ(providers.provider(i).execution_info_id(), user_intent.execute_info(i).id());
    }
  }
}

// Two sources contribute intents to one user_intent. The client-side ones take ids from 100
// upwards so that they cannot collide with the others.
TEST(MediaActionTest, ClientEntityIntentsCountFromOneHundred) {
  Request request("enable_client_side_music_override: true android_native_action_status { "
                  "modular_action_play_media_status: SUPPORTED new_vostrom_ui: SUPPORTED }",
                  MediaParse("open_intent: true audio { song { raw_text: 'Hey' } }"));
  auto action = request.NewAction();
  action->AddCandidateAction(ParseTextProto<orvun::ActionV2>(
      "metadata { high_confidence_interpretation: true } [orvun.PlayMediaAction.play_media_action] { "
      "name: 'Hey' music_item { song: 'Hey' } }"));
  std::string debug;
  ASSERT_TRUE(action->FinalizeAction(&debug)) << debug;
  const auto& modular = action->candidate_actions().front().GetExtension(orvun::ModularAction::modular_action);
  const auto& user_intent = modular.user_intent(0);
  std::set<int> ids;
  int from_client_builder = 0;
  for (const auto& info : user_intent.execute_info()) {
    // Intents without an id are left out, since reading an unset id gives the default and several
    // of them would look like duplicates.
    if (!info.has_id()) continue;
    // insert() reports false in second when the id is already present, which is how a duplicate is
    // caught.
    EXPECT_TRUE(ids.insert(info.id()).second) << "duplicate id " << info.id();
    if (info.id() >= 100) ++from_client_builder;
  }
  EXPECT_GT(from_client_builder, 0);
  // Some ids also have to lie below 100. With ids 1, 2 and 100, for example, the count is 1 and
  // the set size 3, which passes.
  EXPECT_LT(from_client_builder, static_cast<int>(ids.size()));
  // The on-device search of the client entity, and the device app preferred for it.
  EXPECT_GT(modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument).client_query_size(), 0);
  // The 1 is the id of the entity argument, so the preferred app is looked up through the same
  // argument that carries the on-device search.
  EXPECT_EQ(user_intent.android_preferred_app_info().prefer_on_device_app_from_argument_id(), 1);
}

// When the client can show a card without arguments, unspecified music must not get the entity
// argument with id 1. Other arguments are still allowed, and an empty list passes too.
TEST(MediaActionTest, UnspecifiedWithZeroArgumentUiHasNoEntityArgument) {
  Request request(std::string(kModular) + "client_supports_zero_argument_ui: true",
                  MediaParse("open_intent: true audio { }"));
  auto action = request.NewAction();
  ASSERT_TRUE(action->FinalizeAction(nullptr));
  const auto& modular = action->candidate_actions().front().GetExtension(orvun::ModularAction::modular_action);
  for (const auto& argument : modular.argument()) EXPECT_NE(argument.id(), 1);
}

TEST(MediaActionTest, CastDeviceArgument) {
  // The first intent starts with a sticky key and a fallback app and the second is empty, so the
  // checks below cover both overwriting and creating the app info.
  orvun::ModularAction modular = ParseTextProto<orvun::ModularAction>(
      "user_intent { android_preferred_app_info { sticky_app_key: 'k' fallback_app_package: 'a' } } user_intent { }");
  // With false the call must leave the proto untouched, so the same object can be reused for the
  // true case.
  MediaAction::AddCastDeviceArgument(false, &modular);
  EXPECT_EQ(modular.argument_size(), 0);
  MediaAction::AddCastDeviceArgument(true, &modular);
  ASSERT_EQ(modular.argument_size(), 1);
  // Id 2 keeps clear of the entity argument's id 1 and is the number each user intent has to
  // require.
  EXPECT_EQ(modular.argument(0).id(), 2);
  EXPECT_EQ(modular.argument(0).ve_ui_type(), 11756);
  const auto& query = modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument).client_query(0);
  EXPECT_TRUE(query.HasExtension(orvun::CastDeviceQuery::cast_device_query));
  ASSERT_EQ(modular.prompts().prompt_size(), 1);
  const auto& sets =
      modular.prompts().prompt(0).GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt).resource_set();
  // The first set is for a device that was not found and offers a retry. The second applies from
  // two items upwards, when the user has to choose.
  ASSERT_EQ(sets.size(), 2);
  EXPECT_EQ(sets[0].display_prompt().string_value(), "That device couldn't be found");
  EXPECT_EQ(sets[0].GetExtension(orvun::ModalState::modal_state).pick_label().string_value(), "Try again");
  EXPECT_EQ(sets[1].minimum_number_of_items(), 2);
  for (const auto& user_intent : modular.user_intent()) {
    ASSERT_EQ(user_intent.required_argument_id_size(), 1);
    EXPECT_EQ(user_intent.required_argument_id(0), 2);
    // A size of one shows that the old fallback 'a' was replaced and not appended to. The sticky
    // key has to go as well.
    ASSERT_EQ(user_intent.android_preferred_app_info().fallback_app_package_size(), 1);
    EXPECT_EQ(user_intent.android_preferred_app_info().fallback_app_package(0), "com.zarnex.android.kolbrin");
    EXPECT_FALSE(user_intent.android_preferred_app_info().has_sticky_app_key());
  }
}

// The vocalized prompt depends on the modality first and then on which music field is set, so a
// new music kind needs thought for each modality.
TEST(MediaActionTest, MusicPromptsTable) {
  struct Case {
    int modality;
    std::string item;
    bool unspecified;
    int vocalized;
    // The number of parameters has to suit the chosen string. A song prompt with id 1238 takes
    // two, for example, while 1240 takes none.
    int parameters;
  };
  // Rows differing in one column show the choices. A podcast gets 1240 on WATCH but 1238 on
  // AT_HOME, and under DEFAULT a song gets 44 while an artist or unspecified music gets 1163. An
  // empty item gets 1240 in CAR when unspecified is false, and 1241 in EYES_FREE when it is true,
  // so the flag matters and not just the empty item.
  const Case kCases[] = {
      {Modality::CAR, "special_playlist_type: 'THUMBS_UP'", false, 1243, 0},
      {Modality::CAR, "playlist: 'p'", false, 1239, 1},
      {Modality::CAR, "", false, 1240, 0},
      {Modality::EYES_FREE, "song: 's'", false, 1238, 2},
      {Modality::EYES_FREE, "genre: 'g'", false, 1242, 1},
      {Modality::WATCH, "podcast: 'p'", false, 1240, 0},
      {Modality::AT_HOME, "podcast: 'p'", false, 1238, 2},
      {Modality::EYES_FREE, "", true, 1241, 1},
      {Modality::DEFAULT, "song: 's'", false, 44, 0},
      {Modality::DEFAULT, "artist: 'a'", false, 1163, 0},
      {Modality::DEFAULT, "", true, 1163, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.modality << " " << c.item);
    orvun::ActionPrompts prompts;
    MediaAction::AddMusicPrompts(ParseTextProto<MusicItem>(c.item), c.modality, c.unspecified, &prompts);
    ASSERT_EQ(prompts.perform_set_size(), 1);
    EXPECT_EQ(prompts.perform_set(0).vocalized_prompt().string_value_l10n().id(), c.vocalized);
    EXPECT_EQ(prompts.perform_set(0).vocalized_prompt().parameter_size(), c.parameters);
    EXPECT_EQ(prompts.perform_set(0).display_prompt().string_value_l10n().id(), 724);
    // The message for a missing app is shown on screen in the DEFAULT modality and spoken in the
    // others, under different string ids.
    if (c.modality == Modality::DEFAULT) {
      EXPECT_EQ(prompts.no_app_available_set().display_prompt().string_value_l10n().id(), 685);
    } else {
      EXPECT_EQ(prompts.no_app_available_set().vocalized_prompt().string_value_l10n().id(), 640);
    }
  }
}

TEST(MediaActionTest, SmallHelpers) {
  // The output order is fixed by the helper and not by the proto text, which lists the artist
  // first. The empty album is skipped without leaving a double space.
  EXPECT_EQ(MediaAction::JoinMusicItemNames(ParseTextProto<MusicItem>(
                "artist: 'A' song: 'S' genre: 'G' radio_channel: 'R' album: ''")),
            "S A G R");
  // An empty package list means no restriction, and one matching entry among others is enough. The
  // comparison is on the whole name, so a longer package with the same start does not count.
  EXPECT_TRUE(MediaAction::AllowsMusicApp({}));
  EXPECT_TRUE(MediaAction::AllowsMusicApp({"x", "com.zarnex.android.music"}));
  EXPECT_FALSE(MediaAction::AllowsMusicApp({"com.zarnex.android.music.x"}));
  // Names match after case and punctuation are evened out, and the normalized form is returned. A
  // single missing letter counts as different and gives an empty string, which callers have to
  // treat as no match.
  EXPECT_EQ(MediaAction::ReconcileName("Hey Jude", "hey-jude"), "hey jude");
  EXPECT_EQ(MediaAction::ReconcileName("Hey Jude", "Hey Jud"), "");
  orvun::ActionV2 action;
  MediaAction::SetStringFactoryConditions(&action);
  EXPECT_EQ(action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input).condition_size(), 2);
}

TEST(MediaActionTest, ShouldUseClientEntityEnglishPlayPrefix) {
  struct Case {
    std::string query;
    int language;
    int modality;
    std::vector<std::string> packages;
    bool expected;
  };
  // The prefix is matched regardless of case, may follow 'Ok Zarnex', and must be a whole word, so
  // 'playing x' fails. It counts in English and in the EYES_FREE and CAR rows, but not under
  // DEFAULT. Independently of the prefix, a list naming another app gives true and one naming the
  // video app gives false.
  const Case kCases[] = {
      {"PLAY hey jude", i18n::languages::ENGLISH, Modality::EYES_FREE, {}, true},
      {"Ok Zarnex listen to x", i18n::languages::ENGLISH, Modality::CAR, {}, true},
      {"play hey jude", i18n::languages::GERMAN, Modality::EYES_FREE, {}, false},
      {"playing x", i18n::languages::ENGLISH, Modality::EYES_FREE, {}, false},
      {"play x", i18n::languages::ENGLISH, Modality::DEFAULT, {}, false},
      {"x", i18n::languages::ENGLISH, Modality::DEFAULT, {"com.other"}, true},
      {"x", i18n::languages::ENGLISH, Modality::DEFAULT, {"com.zarnex.android.kolbrin"}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    volumbrex::ActionInput input;
    input.set_enable_unannotated_music_triggering(true);
    orvun::ActionConverterParams params;
    params.raw_query = c.query;
    EXPECT_EQ(MediaAction::ShouldUseClientEntity(input, c.modality, params, c.language, c.packages), c.expected);
    // With the flag off, each row has to give false, including those that passed a moment before,
    // so the flag overrides the other conditions.
    input.set_enable_unannotated_music_triggering(false);
    EXPECT_FALSE(MediaAction::ShouldUseClientEntity(input, c.modality, params, c.language, c.packages));
  }
}

TEST(MediaActionTest, ClientSideMusicOverrideBuildsARejectedRequest) {
  // "latest" makes the reader refuse the request; the override still builds it offline.
  Request request(std::string(kModular) + "enable_unannotated_music_triggering: true",
                  MediaParse("open_intent: true audio { song { raw_text: 'Hey' latest: true } artist { raw_text: 'Ada' } }"));
  auto action = request.NewAction();
  // The reader's verdict is not final: FinalizeAction() turns valid() from false to true below, so
  // the value must not be cached across that call.
  EXPECT_FALSE(action->valid());
  std::string debug;
  ASSERT_TRUE(action->FinalizeAction(&debug)) << debug;
  EXPECT_NE(debug.find("Generated PlayMusicEntity action with only offline interpretation."), std::string::npos);
  EXPECT_TRUE(action->valid());
  const auto built = action->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const auto& modular = built->GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(modular.ve_ui_type(), 7342);
  // The single argument carries the on-device search, which is what lets the client resolve the
  // song itself.
  ASSERT_EQ(modular.argument_size(), 1);
  EXPECT_GT(modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument).client_query_size(), 0);
  EXPECT_EQ(action->decision_info().media_action_triggering_info().data_source(), 5);
}

TEST(MediaActionTest, FindClientMusicEntity) {
  const auto list = ParseTextProto<nlp_semantic_parsing::InterpretationList>(
      "interpretation { " +
      MediaParse("open_intent: true audio { song { raw_text: 'S' is_annotated_from_text: true } } "
                 "medium { package: 'com.a' package: 'com.b' }") +
      " }");
  // Both are out parameters that the calls below reuse, so each check also shows whether old
  // contents are overwritten.
  bool annotated = false;
  std::vector<std::string> packages;
  // With no app given, the packages come from the interpretation's medium, in their original
  // order.
  auto item = MediaAction::FindClientMusicEntity(list, nullptr, &annotated, &packages);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(annotated);
  EXPECT_EQ(packages, (std::vector<std::string>{"com.a", "com.b"}));
  AppInfo app;
  app.set_package_name("com.c");
  // A given app replaces the medium's packages: the result is just 'com.c', with nothing left from
  // the interpretation or the previous call.
  item = MediaAction::FindClientMusicEntity(list, &app, &annotated, &packages);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(packages, (std::vector<std::string>{"com.c"}));
  // A genre alone names nothing that could be searched for as an entity, so null is returned and
  // callers have to check for it.
  const auto no_names = ParseTextProto<nlp_semantic_parsing::InterpretationList>(
      "interpretation { " + MediaParse("open_intent: true audio { genre { raw_text: 'g' } }") + " }");
  EXPECT_EQ(MediaAction::FindClientMusicEntity(no_names, nullptr, &annotated, &packages), nullptr);
}

using MediaActionTurns = ::actions_verticals_testing::MediaTurnDriver;

// RejectsInterpretations shows this same body refused for a one-shot request. As the opening of a
// dialog it is accepted and leads to a question.
const char kNoMusicNamed[] =
    "[nlp_semantic_parsing.models.media.MediaAction.media_action] { open_intent: true audio { no_explicit_audio: true } }";

// The driver carries state from one Turn() to the next, so the order of the turns is part of the
// test.
TEST(MediaActionDialogTest, NoMusicNamedThenASongThenReadyToPlay) {
  MediaActionTurns turns;
  auto first = turns.Turn(kNoMusicNamed, "", "");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(turns.last_valid());
  // An answer is still awaited, so this turn has to keep the conversation open instead of running
  // anything.
  EXPECT_TRUE(first->interaction_info().expecting_spoken_response());
  // The reply has no open_intent, unlike the interpretations in the tests above. That is enough
  // here because the dialog already established the wish to play music.
  auto second = turns.Turn("", "media",
                           "[nlp_semantic_parsing.models.media.MediaAction.media_action] { audio { song { raw_text: 'Hello' } } }");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->interaction_info().execute());
  EXPECT_FALSE(turns.bail_out());
}

// The opening turn is not counted as a failure, so the limit is reached by the three replies after
// it.
TEST(MediaActionDialogTest, ThreeUnusableAnswersEndInTheBailOutSentence) {
  MediaActionTurns turns;
  ASSERT_NE(turns.Turn(kNoMusicNamed, "", ""), nullptr);
  const char kGibberish[] = "[nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { type: TEXT_ANSWER }";
  std::unique_ptr<orvun::ActionV2> last;
  for (int turn = 0; turn < 3; ++turn) {
    last = turns.Turn("", "dialog_core", kGibberish);
    // The failing turns still have to return an action each, because the user must hear something.
    // The last one is kept for the sentence check.
    ASSERT_NE(last, nullptr) << turn;
  }
  EXPECT_TRUE(turns.bail_out());
  const auto& modular = last->GetExtension(orvun::ModularAction::modular_action);
  ASSERT_GT(modular.user_intent_size(), 0);
  // The text is read from string_value and not from a localized string id, so this sentence is
  // compared word for word.
  EXPECT_EQ(modular.user_intent(0).canceled().prompt(0).vocalized_prompt().string_value(),
            "Since I'm having trouble understanding, you might want to try again when it's safe to use your "
            "screen.");
}

TEST(MediaActionTest, FollowOnAppChoiceTakesThePreviousAction) {
  // The previous play-music action offered two apps; this turn picks one from the list.
  const auto previous = ParseTextProto<orvun::ActionV2>(
      "metadata { action_type: PLAY_MUSIC } [orvun.ModularAction.modular_action] { "
      "user_intent { execute_info { id: 1 } execute_info { id: 2 } } "
      "provider_argument { id: 100 [orvun.ProviderArgument.provider_argument] { "
      "provider { execution_info_id: 1 } provider { execution_info_id: 2 } } } }");
  // Offset 1 falls within the two offered apps, while -1 and 5 do not. The expectations are the
  // same for all three.
  for (const int index : {1, -1, 5}) {
    SCOPED_TRACE(index);
    Request request(
        "android_native_action_status { modular_action_play_media_status: SUPPORTED provider_argument_status: SUPPORTED }",
        "");
    // The presented turn's feature 'Prompted-Provider' marks that the user was asked for an app,
    // so the list answer is taken as an app choice. The context is passed by address and therefore
    // declared to live through the whole iteration.
    dialog_manager::DialogContext context = ParseTextProto<dialog_manager::DialogContext>(
        "dialog_state { presented_dialog_turn_intents { dialog_turn_driver: ACTION_PROMPT dialog_turn_intent { "
        "user_turn_feature { feature_name: 'Prompted-Provider' } } } }");
    request.params.set_dialog_context(&context);
    auto action = request.NewAction(&previous);
    ASSERT_TRUE(action->valid());
    // The offset is pasted into the proto text, so a negative value is parsed as such.
    const auto response = ParseTextProto<nlp_semantic_parsing::AnalyzerResponse>(
        "parse { identifiers { domain: 'dialog_core' } interpretation_list { interpretation { "
        "[nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { type: LIST_SELECTION_ANSWER "
        "selection { offset: " + std::to_string(index) + " } } } } }");
    // A provider-prompted turn is consumed whether or not the answer names an offered app.
    EXPECT_TRUE(action->ApplyParses(response, nullptr));
    // Called after ApplyParses(), since the answer has to be taken in before the action is
    // completed.
    EXPECT_TRUE(action->FinalizeAction(nullptr));
    ASSERT_EQ(action->candidate_actions().size(), 1u);
    const orvun::ActionV2& result = action->candidate_actions().front();
    EXPECT_EQ(result.metadata().action_type(), orvun::PLAY_MUSIC);
    const auto& providers = result.GetExtension(orvun::ModularAction::modular_action)
                                .provider_argument()
                                .GetExtension(orvun::ProviderArgument::provider_argument);
    // No candidate was added, so the two providers can only come from the previous action. Picking
    // one must not remove the other from the list.
    EXPECT_EQ(providers.provider_size(), 2);
  }
}

}  // namespace
}  // namespace actions
}  // namespace quality

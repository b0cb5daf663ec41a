/*
 * Looks up the media action factory in the registry and checks which action class it makes for a
 * request, or that it makes none. The outcome depends on the interpretation list, flags in the
 * action input, the speech modality, the previous action and the dialog context, and the tests
 * vary these one after another. Request keeps all of that input alive around the call. The
 * registration test also pins the alias and file names, which are plain strings that must match
 * the registry exactly.
 */
#include "actions/verticals/media/media_factory.h"

#include <android/log_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/media/media.h"
#include "actions/verticals/media/media_control_action.h"
#include "actions/verticals/media/open_app_action.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;

// Wraps the body as one complete interpretation entry, so results can be joined with others into a
// longer list.
std::string Media(const std::string& body) {
  return "interpretation { [nlp_semantic_parsing.models.media.MediaAction.media_action] { " + body + " } }";
}

const std::string kPause = Media("pause_intent: true");
// Names an app by package but has no app annotation, unlike the entries in the test on skipped
// interpretations.
const std::string kOpenMaps = Media("open_intent: true medium { raw_text: 'maps' package: 'com.example.maps' }");
const std::string kSong = Media("open_intent: true audio { song { raw_text: 'Hey' } }");

// The params hold addresses handed over from this object. In a call like Request(kPause).Create()
// inside an expression, the temporary lives until the whole expression ends, which covers the type
// check as well.
struct Request {
  explicit Request(const std::string& list_text, const std::string& input_text = "", int modality = 0)
      : input(ParseTextProto<volumbrex::ActionInput>(input_text)),
        list(ParseTextProto<nlp_semantic_parsing::InterpretationList>(list_text)) {
    params.set_action_input(&input);
    params.tts_modality = modality;
  }
  std::vector<std::unique_ptr<Action>> Create(const orvun::ActionV2* previous = nullptr) {
    // Goes through the alias to the class name and then to the creator. The factory made is owned
    // here and destroyed on return, so the actions have to outlive it.
    std::unique_ptr<ActionFactory> factory(
        ActionFactoryRegisterer::Get()
            .GetCreator(ActionFactoryRegisterer::Get().GetAliasTarget("interp_id_media_action"))
            ->Run());
    return factory->CreateActions(&params, &list, previous);
  }
  volumbrex::ActionInput input;
  nlp_semantic_parsing::InterpretationList list;
  orvun::ActionConverterParams params;
};

template <typename T>
bool Is(const std::vector<std::unique_ptr<Action>>& actions) {
  // Demands exactly one action; an empty list gives false. The cast would also accept a class
  // derived from T.
  return actions.size() == 1 && dynamic_cast<T*>(actions[0].get()) != nullptr;
}

TEST(MediaRegistrationTest, EveryAliasResolvesToItsClassAndFile) {
  auto& factories = ActionFactoryRegisterer::Get();
  for (const char* alias :
       {"interp_id_media_action", "action_type_OPEN_BOOK", "action_type_OPEN_URL", "action_type_PLAY_MOVIE",
        "action_type_PLAY_MUSIC", "action_type_PLAY_PODCAST", "action_type_PLAY_RAW_VIDEO",
        "action_type_PLAY_TV_SHOW"}) {
    SCOPED_TRACE(alias);
    // Asserted before the target is read, so an unregistered alias stops here with its name in the
    // trace.
    ASSERT_TRUE(factories.HasAlias(alias));
    EXPECT_EQ(factories.GetAliasTarget(alias), "MediaActionFactory");
  }
  EXPECT_EQ(factories.ObjectFilename("MediaActionFactory"), "quality/actions/verticals/media/media_factory");
  auto& actions = ActionRegisterer::Get();
  EXPECT_EQ(actions.GetAliasTarget("photo_capture"), "TakePhotoAction");
  EXPECT_EQ(actions.ObjectFilename("TakePhotoAction"),
            "quality/actions/verticals/third_party/take_photo_action");
  EXPECT_EQ(actions.GetAliasTarget("video_capture"), "RecordVideoAction");
  EXPECT_EQ(actions.ObjectFilename("RecordVideoAction"),
            "quality/actions/verticals/third_party/record_video_action");
}

TEST(MediaActionFactoryTest, ChoosesTheActionClass) {
  EXPECT_TRUE(Is<MediaControlAction>(Request(kPause).Create()));
  EXPECT_TRUE(Is<OpenAppAction>(Request(kOpenMaps).Create()));
  // The same request that opens an app becomes a plain media action when the modality is CAR.
  EXPECT_TRUE(Is<MediaAction>(Request(kOpenMaps, "", volumbrex::TextToSpeechModality::CAR).Create()));
  EXPECT_TRUE(Is<MediaAction>(Request(kSong).Create()));
  // The holdback stops only plain media requests.
  const std::string kHoldback = "holdback_play_media_triggering_in_search: true";
  EXPECT_TRUE(Request(kSong, kHoldback).Create().empty());
  EXPECT_TRUE(Is<MediaControlAction>(Request(kPause, kHoldback).Create()));
  EXPECT_TRUE(Is<OpenAppAction>(Request(kOpenMaps, kHoldback).Create()));
  // An empty list and a list holding only a none interpretation both give no action.
  EXPECT_TRUE(Request("").Create().empty());
  EXPECT_TRUE(Request("interpretation { none: true }").Create().empty());
}

TEST(MediaActionFactoryTest, NoParamsOrActionInput) {
  Request request(kSong);
  // Uses the class name directly, without the alias step that Create takes.
  std::unique_ptr<ActionFactory> factory(
      ActionFactoryRegisterer::Get().GetCreator("MediaActionFactory")->Run());
  EXPECT_TRUE(factory->CreateActions(nullptr, &request.list, nullptr).empty());
  orvun::ActionConverterParams no_input;
  // Params that exist but carry no action input are refused in the same way as null params.
  no_input.set_action_input(nullptr);
  EXPECT_TRUE(factory->CreateActions(&no_input, &request.list, nullptr).empty());
}

TEST(MediaActionFactoryTest, FollowOns) {
  const auto play_music = ParseTextProto<orvun::ActionV2>("metadata { action_type: PLAY_MUSIC }");
  // A play-music follow-on always gives one media action, even for a pause.
  EXPECT_TRUE(Is<MediaAction>(Request(kPause).Create(&play_music)));
  // The previous action alone is enough here: even an empty interpretation list gives a media
  // action.
  EXPECT_TRUE(Is<MediaAction>(Request("").Create(&play_music)));
  base_logging::SetVLOGLevel("media_factory", 1);
  platform_testing::ClearLogRecords();
  const auto alarm = ParseTextProto<orvun::ActionV2>("metadata { action_type: SET_ALARM }");
  // The song would give a media action by itself, so it is the alarm as previous action that stops
  // it.
  EXPECT_TRUE(Request(kSong).Create(&alarm).empty());
  bool logged = false;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find("Unsupported action type in follow-on: SET_ALARM") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
  // The verbosity is global and would otherwise stay raised for the tests that follow.
  base_logging::SetVLOGLevel("media_factory", 0);
}

TEST(MediaActionFactoryTest, AnOngoingMediaDialogNeedsItsPreviousAction) {
  Request request(kSong);
  auto context = ParseTextProto<dialog_manager::DialogContext>(
      "dialog_state { presented_dialog_turn_intents { dialog_turn_intent { "
      "[quality.dialog_manager.MediaDialogStateInfo.media_dialog_state_info] { current_state: HAS_PLAY_INTENT } } } }");
  request.params.set_dialog_context(&context);
  // Create passes no previous action. The same song without this context gives a media action, so
  // the open dialog state makes the difference.
  EXPECT_TRUE(request.Create().empty());
}

TEST(MediaActionFactoryTest, SkipsLeadingAnnotatedOpenAppInterpretations) {
  // The entry ends in a space so that further entries can be appended directly.
  const std::string kAnnotatedApp =
      "interpretation { [nlp_semantic_parsing.models.media.MediaAction.media_action] { open_intent: true "
      "medium { raw_text: 'm' app_annotation { app_info { app_name: 'm' package_name: 'p.m' } } } } } ";
  const std::string kPauseEntry = "interpretation { [nlp_semantic_parsing.models.media.MediaAction.media_action] { pause_intent: true } } ";
  // The annotated open-app entry on top is passed over and the pause behind it decides, giving a
  // control action.
  EXPECT_TRUE(Is<MediaControlAction>(Request(kAnnotatedApp + kPauseEntry).Create()));
  // A none interpretation stops the walk at the top one.
  EXPECT_TRUE(Is<OpenAppAction>(Request(kAnnotatedApp + "interpretation { none: true } " + kPauseEntry).Create()));
  // Only annotated open-app interpretations: the top one.
  EXPECT_TRUE(Is<OpenAppAction>(Request(kAnnotatedApp + kAnnotatedApp).Create()));
  // With the annotator the top one is used as it is.
  EXPECT_TRUE(Is<OpenAppAction>(
      Request(kAnnotatedApp + kPauseEntry, "enable_app_annotator_for_open_app_actions: true").Create()));
}

}  // namespace
}  // namespace actions
}  // namespace quality

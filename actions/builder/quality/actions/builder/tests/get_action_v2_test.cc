/*
 * Follows a built action through GetActionV2, where query, follow-on data and action state are
 * filled in and the extensions then run in rank order through an ActionV2Mutator. Most fixture
 * tests drive that path with ScriptedAction; others call the caching key, the device choice or the
 * mutator directly, and the last goes from an interpretation list through the registries to the
 * finished ActionV2. Order matters throughout: the caching key is a hash of the message as it
 * stands, so the punt card and the referrer must be in place first. Log records, registrations and
 * the installed open-app conversion are shared by all tests in the process.
 */
#include <memory>
#include <string>
#include <vector>

#include <android/log_testing.h>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/action_builder.h"
#include "actions/builder/quality/actions/builder/get_action_v2_extension_builder.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/builder/testing/test_actions.h"
#include "actions/builder/util/hash/string_hash.h"
#include "assistant/api/core_types/device_type.pb.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "quality/actions/builder/get_action_v2_extension.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/stub_action.pb.h"

namespace quality {
namespace actions {
namespace {

using Surface = assistant::api::core_types::SurfaceType;

// Adds one per matching record, from the last clear onward, however often the text occurs in it.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

// An action whose slots the test sets.
class ScriptedAction : public Action {
 public:
  ScriptedAction(const orvun::ActionConverterParams* params, const orvun::ActionV2* previous,
                 int32_t type = orvun::SET_ALARM)
      : Action(params, nullptr, previous) {
    set_action_type(type);
  }
  // Returns a copy, so `built` stays as the test wrote it and GetActionV2 can be called again on
  // the same action without traces of the first call. An empty slot gives null, meaning that
  // nothing was built.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string*) override {
    return built ? std::make_unique<orvun::ActionV2>(*built) : nullptr;
  }
  // Copied for the same reason as the built action; null means that the action itself asks for no
  // punt.
  std::unique_ptr<PuntInfo> GetPuntInfo() override {
    return punt ? std::make_unique<PuntInfo>(*punt) : nullptr;
  }
  // The flag serves as a mark: a test that finds it in the result knows that the follow-on step
  // was reached.
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* info) override { info->set_is_follow_on(true); }
  using Action::GetOrCreateActionState;
  using Action::mutable_app_package_hints;

  std::unique_ptr<orvun::ActionV2> built;
  std::unique_ptr<PuntInfo> punt;
};

// One user intent with seven execution infos, one of each kind plus a second, bare execute info.
// The type equals ScriptedAction's default, SET_ALARM, so settings keyed by that type apply to
// both.
orvun::ActionV2 WithLaunchIntents() {
  orvun::ActionV2 action;
  action.mutable_metadata()->set_action_type(orvun::SET_ALARM);
  orvun::UserIntent* intent = action.MutableExtension(orvun::ModularAction::modular_action)->add_user_intent();
  // A braced list is evaluated from left to right, and the pointers stay valid while further infos
  // are added, because repeated message fields keep their elements in place.
  for (orvun::ExecutionInfo* info :
       {intent->add_execute_info(), intent->add_edit_info(), intent->mutable_done()->add_primary_execution_info(),
        intent->mutable_error()->add_primary_execution_info(), intent->mutable_canceled()->add_primary_execution_info(),
        intent->mutable_uncertain_result()->add_primary_execution_info()}) {
    info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)->set_action("launch");
  }
  intent->add_execute_info();  // no intent: no referrer
  return action;
}

class GetActionV2Test : public ::testing::Test {
 protected:
  GetActionV2Test() {
    // params_ keeps a pointer to input_, so a test may change input_ later and the next
    // GetActionV2 sees it.
    params_.set_action_input(&input_);
    platform_testing::ClearLogRecords();
  }
  // Declared before params_ so that it is destroyed after the object pointing to it.
  volumbrex::ActionInput input_;
  orvun::ActionConverterParams params_;
};

TEST_F(GetActionV2Test, NothingBuiltAndNoPuntInfoGivesNull) {
  ScriptedAction action(&params_, nullptr);
  std::string debug;
  EXPECT_EQ(action.GetActionV2(&debug), nullptr);
  // Even the first line that the extension step writes is absent, so the call returned before the
  // extensions.
  EXPECT_EQ(debug, "");
}

TEST_F(GetActionV2Test, APuntInfoAloneGivesAnActionOfTheActionsType) {
  ScriptedAction action(&params_, nullptr);
  action.punt = std::make_unique<PuntInfo>();
  std::string debug;
  const auto built = action.GetActionV2(&debug);
  ASSERT_NE(built, nullptr);
  // With nothing built, GetActionV2 starts from a fresh ActionV2 and takes the type from the
  // action itself.
  EXPECT_EQ(built->metadata().action_type(), orvun::SET_ALARM);
  // The extensions ran on the fresh message too: the caching key is there even though no card was
  // made.
  EXPECT_TRUE(built->metadata().has_caching_key());
  EXPECT_FALSE(built->HasExtension(orvun::ModularAction::modular_action));
  // input_ does not declare support for punt cards, so the punt info leads to this message and to
  // no card. The exact text also fixes the order of the steps.
  EXPECT_EQ(debug,
            "\nMaybe applying extensions on ActionV2.\nMaybe generating punt card from extension.\n"
            "Punt cards not supported; no punt generated.");
}

TEST_F(GetActionV2Test, FollowOnPreviousActionAndQuery) {
  params_.raw_query = "wake me at seven";
  ScriptedAction fresh(&params_, nullptr);
  fresh.built = std::make_unique<orvun::ActionV2>(WithLaunchIntents());
  auto built = fresh.GetActionV2(nullptr);
  // Without a previous action the query of this request becomes the initial query.
  EXPECT_EQ(built->initial_query(), "wake me at seven");
  EXPECT_FALSE(built->interaction_info().is_follow_on());

  // Follow-ons are switched on for the request, and the follow-on type that SET_ALARM maps to is
  // listed. Neither was set for the first action, whose result therefore lacks the mark.
  input_.set_enable_follow_on_actions(true);
  input_.add_ebbmoor_action_type(volumbrex::VimbaryActionType::SET_ALARM_ACTION);
  orvun::ActionV2 previous;
  previous.mutable_interaction_info()->set_prompted_field(4);
  previous.set_initial_query("set an alarm");
  ScriptedAction follow_on(&params_, &previous);
  follow_on.built = std::make_unique<orvun::ActionV2>(WithLaunchIntents());
  built = follow_on.GetActionV2(nullptr);
  EXPECT_TRUE(built->interaction_info().is_follow_on());
  // The field prompted for in the last turn moves to the "previous" slot, which leaves
  // prompted_field free for this turn.
  EXPECT_EQ(built->interaction_info().previous_prompted_field(), 4);
  // The query that began the conversation is kept across turns; raw_query still holds "wake me at
  // seven" but does not replace it.
  EXPECT_EQ(built->initial_query(), "set an alarm");
}

TEST_F(GetActionV2Test, TheActionStateJoinsTheActionsStringFactoryInput) {
  ScriptedAction action(&params_, nullptr);
  action.built = std::make_unique<orvun::ActionV2>(WithLaunchIntents());
  action.built->MutableExtension(orvun::StringFactoryExtension::string_factory_action_input)->add_condition("built");
  auto built = action.GetActionV2(nullptr);
  // No action state has been made yet, so the input holds only what the built action brought.
  EXPECT_EQ(built->GetExtension(orvun::StringFactoryExtension::string_factory_action_input).condition_size(), 1);
  // From here on the action has a state of its own, with one condition and a key.
  action.GetOrCreateActionState()->AddCondition("state").SetKey(orvun::ResourceSetKey::ACTION_PERFORM);
  built = action.GetActionV2(nullptr);
  const auto& input = built->GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  // Two and not three: the second call starts again from a copy of `built`. The state's condition
  // is appended after the built one, and its key is taken over.
  ASSERT_EQ(input.condition_size(), 2);
  EXPECT_EQ(input.condition(1), "state");
  EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::ACTION_PERFORM);
}

TEST_F(GetActionV2Test, TheReferrerGoesOnEveryLaunchIntentOfTheWalk) {
  ScriptedAction action(&params_, nullptr);
  action.built = std::make_unique<orvun::ActionV2>(WithLaunchIntents());
  const auto built = action.GetActionV2(nullptr);
  const orvun::UserIntent& intent = built->GetExtension(orvun::ModularAction::modular_action).user_intent(0);
  // The six infos that carry a launch intent, in the order in which
  // ActionV2Mutator::ExecutionInfos walks them. The bare execute info is checked separately below.
  std::vector<const orvun::ExecutionInfo*> infos = {&intent.execute_info(0), &intent.edit_info(0),
                                                    &intent.done().primary_execution_info(0),
                                                    &intent.error().primary_execution_info(0),
                                                    &intent.canceled().primary_execution_info(0),
                                                    &intent.uncertain_result().primary_execution_info(0)};
  for (const orvun::ExecutionInfo* info : infos) {
    const auto& launch = info->GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    // Exactly one extra: each intent is visited once, and `built` had none to begin with.
    ASSERT_EQ(launch.extra_size(), 1);
    EXPECT_EQ(launch.extra(0).key(), "android.intent.extra.REFERRER_NAME");
    EXPECT_EQ(launch.extra(0).type(), orvun::AndroidBundleKeyValue::STRING);
    EXPECT_EQ(launch.extra(0).value().string_value(), AddReferrerActionV2Extension::ReferrerUri());
  }
  // Adding the referrer must not create a launch intent where there was none.
  EXPECT_FALSE(intent.execute_info(1).HasExtension(orvun::AndroidIntentExecutionInfo::android_intent_info));
  // rfind with start position 0 can match only at the very beginning, so this tests for a prefix.
  EXPECT_EQ(AddReferrerActionV2Extension::ReferrerUri().rfind("android-app://", 0), 0u);
  EXPECT_NE(AddReferrerActionV2Extension::ReferrerUri().find("/https/"), std::string::npos);

  // A stub action's click-through action gets it when there is no modular action.
  orvun::ActionV2 stub;
  *stub.MutableExtension(orvun::StubAction::stub_action)->mutable_action_on_click() = WithLaunchIntents();
  ScriptedAction stubbed(&params_, nullptr);
  // The outer message has no modular action, so the referrer can only arrive by way of the
  // click-through action inside the stub.
  stubbed.built = std::make_unique<orvun::ActionV2>(stub);
  const auto finished = stubbed.GetActionV2(nullptr);
  EXPECT_EQ(finished->GetExtension(orvun::StubAction::stub_action)
                .action_on_click()
                .GetExtension(orvun::ModularAction::modular_action)
                .user_intent(0)
                .execute_info(0)
                .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                .extra_size(),
            1);
}

TEST_F(GetActionV2Test, VoiceInteractionDelay) {
  orvun::ActionV2 voice = WithLaunchIntents();
  voice.MutableExtension(orvun::ModularAction::modular_action)
      ->mutable_user_intent(0)
      ->mutable_execute_info(0)
      ->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
      ->set_should_start_voice_activity(true);
  ScriptedAction action(&params_, nullptr);
  action.built = std::make_unique<orvun::ActionV2>(voice);
  auto built = action.GetActionV2(nullptr);
  // One launch intent that starts a voice activity is enough to set the delay, to 1 ms.
  EXPECT_EQ(built->interaction_info().suggested_delay_ms(), 1);
  // Presence and value are checked apart, because an unset field would also read as false. The
  // extension must write the false explicitly.
  EXPECT_TRUE(built->interaction_info().has_tts_is_eligible_for_background());
  EXPECT_FALSE(built->interaction_info().tts_is_eligible_for_background());
  // This input flag turns the whole step off. The second build starts from a new copy, so no delay
  // is left over from the first.
  input_.set_disable_tts_and_suggested_delay_bugfix(true);
  built = action.GetActionV2(nullptr);
  EXPECT_FALSE(built->interaction_info().has_suggested_delay_ms());
}

TEST_F(GetActionV2Test, APuntCardReplacesTheAction) {
  // A card needs two things here: support declared in the input, and a reason why the action type
  // is disabled. No PuntInfo is set on the action, so the reason comes from the type params alone.
  input_.mutable_android_native_action_status()->set_generate_punt_cards_status(
      volumbrex::AndroidNativeActionStatus::SUPPORTED);
  (*input_.mutable_action_type_params())[orvun::SET_ALARM].add_disabled_reason(volumbrex::ActionTypeParams::AKVO_VERSION);
  ScriptedAction action(&params_, nullptr);
  action.built = std::make_unique<orvun::ActionV2>(WithLaunchIntents());
  std::string debug;
  const auto built = action.GetActionV2(&debug);
  EXPECT_TRUE(built->HasExtension(orvun::StubAction::stub_action));
  // The card takes the place of the message and is not merged into it, so the launch intents are
  // gone; only the action type carries over.
  EXPECT_FALSE(built->HasExtension(orvun::ModularAction::modular_action));
  EXPECT_EQ(built->metadata().action_type(), orvun::SET_ALARM);
  EXPECT_NE(debug.find("Replacing ActionV2; Returning punt card from punt card library.\n\n"), std::string::npos);
  // The caching key was computed over the card, after it replaced the action.
  orvun::ActionV2 without_key = *built;
  // The key was hashed before it was stored, so it must be absent when the hash is repeated.
  // Clearing is needed, not setting 0, since a field set to 0 would still be serialized.
  without_key.mutable_metadata()->clear_caching_key();
  EXPECT_EQ(built->metadata().caching_key(), StreamParsingGetActionV2Extension::CachingKey(without_key));
}

TEST(CachingKeyTest, EventIdsAndArgumentContentsDoNotCount) {
  orvun::ActionV2 base = WithLaunchIntents();
  auto* modular = base.MutableExtension(orvun::ModularAction::modular_action);
  modular->add_argument()->set_id(1);
  modular->add_argument()->set_id(2);
  auto& parameters = *base.MutableExtension(orvun::StringFactoryExtension::string_factory_action_input)->mutable_parameters();
  // Filled out of alphabetical order on purpose. A protobuf map has no fixed iteration order, so a
  // stable key needs deterministic serialization.
  for (const char* name : {"b", "a", "d", "c", "f", "e"}) parameters[name].set_string_value(name);
  const int32_t key = StreamParsingGetActionV2Extension::CachingKey(base);

  orvun::ActionV2 other_event = base;
  other_event.set_event_id("event-2");
  EXPECT_EQ(StreamParsingGetActionV2Extension::CachingKey(other_event), key);
  orvun::ActionV2 other_arguments = base;
  // One argument gets a label and the other a new id. Both are contents, which are cleared before
  // hashing, so the key stays the same.
  other_arguments.MutableExtension(orvun::ModularAction::modular_action)->mutable_argument(1)->set_label("x");
  other_arguments.MutableExtension(orvun::ModularAction::modular_action)->mutable_argument(0)->set_id(9);
  EXPECT_EQ(StreamParsingGetActionV2Extension::CachingKey(other_arguments), key);
  // The same map filled in another order.
  orvun::ActionV2 reordered = base;
  auto* reordered_input = reordered.MutableExtension(orvun::StringFactoryExtension::string_factory_action_input);
  // Emptied and refilled in another order with the same six entries; the message is equal, so the
  // key must be too.
  reordered_input->clear_parameters();
  for (const char* name : {"e", "f", "a", "c", "d", "b"}) (*reordered_input->mutable_parameters())[name].set_string_value(name);
  EXPECT_EQ(StreamParsingGetActionV2Extension::CachingKey(reordered), key);

  // The key is the hash of a serialization that reads back as the cleared copy.
  const std::string input = StreamParsingGetActionV2Extension::CachingKeyInput(other_event);
  orvun::ActionV2 parsed;
  // other_event has an event id, which must be gone from the bytes: the comparison below is with a
  // copy of `base`, which never had one.
  ASSERT_TRUE(parsed.ParseFromString(input));
  orvun::ActionV2 cleared = base;
  for (orvun::Argument& argument : *cleared.MutableExtension(orvun::ModularAction::modular_action)->mutable_argument()) {
    // Clear empties an argument but leaves it in the list, so the number of arguments still shows
    // in the bytes.
    argument.Clear();
  }
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(parsed, cleared));
  // The hash is unsigned 32-bit and the key signed, so hashes from 0x80000000 up give negative
  // keys. A hash of 0 would give 0x5B, which is 91.
  EXPECT_EQ(key, static_cast<int32_t>(util::CityHash32(input.data(), input.size()) ^ 0x5Bu));

  orvun::ActionV2 fewer_arguments = base;
  fewer_arguments.MutableExtension(orvun::ModularAction::modular_action)->mutable_argument()->RemoveLast();
  // Two emptied arguments still take a tag and a zero length each, so dropping one changes the
  // bytes and with them the key.
  EXPECT_NE(StreamParsingGetActionV2Extension::CachingKey(fewer_arguments), key);
  orvun::ActionV2 other_query = base;
  other_query.set_initial_query("other");
  EXPECT_NE(StreamParsingGetActionV2Extension::CachingKey(other_query), key);
}

// The in-place key (the one the extension uses) sets the event id and the arguments aside
// and puts them back: same bytes as over a copy, and the action ends as it began.
TEST(CachingKeyTest, InPlaceKeyRestoresTheAction) {
  orvun::ActionV2 with_arguments = WithLaunchIntents();
  with_arguments.set_event_id("event-1");
  auto* modular = with_arguments.MutableExtension(orvun::ModularAction::modular_action);
  modular->add_argument()->set_id(1);
  modular->add_argument()->set_label("second");
  orvun::ActionV2 bare;
  bare.set_initial_query("no modular action, no event id");
  // Two extremes: one message has both things that are set aside, the other has neither.
  for (const orvun::ActionV2& original : {with_arguments, bare}) {
    // A working copy, because the in-place method changes its argument for a while and `original`
    // is needed for the comparison.
    orvun::ActionV2 action = original;
    const std::string bytes = StreamParsingGetActionV2Extension::CachingKeyInputInPlace(&action);
    EXPECT_EQ(bytes, StreamParsingGetActionV2Extension::CachingKeyInput(original));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(action, original));
    // For `bare` these checks catch a restore step that puts back too much: an event id set to an
    // empty string, or an empty modular_action that was not there before.
    EXPECT_EQ(action.has_event_id(), original.has_event_id());
    EXPECT_EQ(action.HasExtension(orvun::ModularAction::modular_action),
              original.HasExtension(orvun::ModularAction::modular_action));
  }
}

TEST_F(GetActionV2Test, ExtensionDevices) {
  struct Case {
    bool watch;
    int tts_modality;
    bool has_device_type;
    Surface::Type device_type;
    Surface::Type device;
  };
  // The rows show the precedence. A watch request wins over modality 3 and a TV device type. Next
  // the modalities 1, 3 and 5 each choose a device. Modality 0 falls through to the device type,
  // and modality 4 without a device type ends as UNKNOWN.
  const Case cases[] = {
      {true, 3, true, Surface::ANDROID_TV, Surface::WRISTO},
      {false, 1, false, Surface::UNKNOWN, Surface::EYESFREE_AKVO},
      {false, 3, false, Surface::UNKNOWN, Surface::ANDROID_AUTO},
      {false, 5, false, Surface::UNKNOWN, Surface::ZARNEX_HOME},
      {false, 0, true, Surface::ANDROID_TV, Surface::ANDROID_TV},
      {false, 4, false, Surface::UNKNOWN, Surface::UNKNOWN},
  };
  for (const Case& c : cases) {
    volumbrex::ActionInput input;
    input.set_is_tickmere_request(c.watch);
    // Set only where the row asks for it, so that an absent device type is tried as well as a
    // given one.
    if (c.has_device_type) input.set_device_type(c.device_type);
    orvun::ActionConverterParams params;
    params.set_action_input(&input);
    params.tts_modality = c.tts_modality;
    EXPECT_EQ(ExtensionDevice(params), c.device) << c.tts_modality;
  }
}

TEST_F(GetActionV2Test, TheDeviceWarningComesOnTheFirstAndEveryHundredthTime) {
  input_.set_is_tickmere_request(true);
  input_.set_device_type(Surface::IOS_KVO);  // a watch request from this platform: consistent
  orvun::ActionV2 action;
  // A null debug text is accepted, and the same ActionV2 may pass through the extensions
  // repeatedly.
  for (int i = 0; i < 3; ++i) ApplyActionV2Extensions(&params_, 0, nullptr, &action, nullptr);
  EXPECT_EQ(LinesContaining("Inconsistent device type"), 0);
  input_.set_device_type(Surface::UNKNOWN);
  // The warning falls on the 1st and the 101st inconsistent call: these 100 calls write one line
  // and the single call after them writes the second. The three consistent calls above do not
  // advance the count.
  for (int i = 0; i < 100; ++i) ApplyActionV2Extensions(&params_, 0, nullptr, &action, nullptr);
  EXPECT_EQ(LinesContaining("Inconsistent device type in action_input: device set to 2 but "
                            "ActionInput.device_type is set to 0"),
            1);
  ApplyActionV2Extensions(&params_, 0, nullptr, &action, nullptr);
  EXPECT_EQ(LinesContaining("Inconsistent device type"), 2);
}

// Null params are allowed. The opening line is still written, but no extension follows, not even
// the one for the caching key.
TEST_F(GetActionV2Test, WithoutParamsNoExtensionApplies) {
  orvun::ActionV2 action;
  std::string debug;
  ApplyActionV2Extensions(nullptr, 0, nullptr, &action, &debug);
  EXPECT_EQ(debug, "\nMaybe applying extensions on ActionV2.\n");
  EXPECT_FALSE(action.metadata().has_caching_key());
}

// Registered extensions run in rank order among the built-in ones.
class RecordingExtension : public GetActionV2Extension {
 public:
  explicit RecordingExtension(int32_t rank) : GetActionV2Extension(rank) {}
  // Notes its rank, the package hint and whether the caching key exists at that moment, so the
  // order can be read off the debug text. `debug` is used without a null test, so a test that
  // triggers this extension must pass a string.
  void Apply(ActionV2Mutator* mutator, std::string* debug) override {
    *debug += "[rank " + std::to_string(rank()) + " hint " + std::to_string(mutator->app_package_hint()) +
              " key " + (mutator->action()->metadata().has_caching_key() ? "set" : "unset") + "]";
    // Only the early instance changes the action. The late one must leave it alone, or the caching
    // key computed before it would no longer fit.
    if (rank() == GetActionV2ExtensionRank::TEST_GET_ACTION_V2_RANK) {
      // A launch intent that the referrer extension, later, must reach.
      mutator->action()
          ->MutableExtension(orvun::ModularAction::modular_action)
          ->add_user_intent()
          ->add_execute_info()
          ->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
          ->set_action("added early");
    }
  }
};
// Makes a new object on every call and hands its ownership to the caller, as extensions live for
// one call only.
GetActionV2Extension* NewEarlyExtension() { return new RecordingExtension(GetActionV2ExtensionRank::TEST_GET_ACTION_V2_RANK); }
// Rank 20000 lies behind all the built-in extensions used here, the caching key included.
GetActionV2Extension* NewLateExtension() { return new RecordingExtension(20000); }
// Registration takes two steps, both done during static initialization: the creator goes in under
// its own name, then an alias ties a "<device>__<type>" key to that name. The callback is a
// permanent one because it is run for every matching request.
const util_registration::ObjectRegistration<GetActionV2Extension, GetActionV2ExtensionCreator> kEarly(
    "EarlyTestExtension", "tests/get_action_v2_test",
    std::unique_ptr<GetActionV2ExtensionCreator>(NewPermanentResultCallback(&NewEarlyExtension)));
// Matches SELF_NOTE on any device. The other tests here use other types, so this extension stays
// out of their results.
const util_registration::AliasRegistration<GetActionV2Extension, GetActionV2ExtensionCreator> kEarlyAlias(
    "all__SELF_NOTE", "EarlyTestExtension", "tests/get_action_v2_test");
const util_registration::ObjectRegistration<GetActionV2Extension, GetActionV2ExtensionCreator> kLate(
    "LateTestExtension", "tests/get_action_v2_test",
    std::unique_ptr<GetActionV2ExtensionCreator>(NewPermanentResultCallback(&NewLateExtension)));
// Matches any action type, but only on ANDROID_AUTO, the device that modality 3 leads to.
const util_registration::AliasRegistration<GetActionV2Extension, GetActionV2ExtensionCreator> kLateAlias(
    "ANDROID_AUTO__all", "LateTestExtension", "tests/get_action_v2_test");

TEST_F(GetActionV2Test, RegisteredAndBuiltInExtensionsApplyInRankOrder) {
  params_.tts_modality = 3;  // ANDROID_AUTO
  // Agrees with the device derived from modality 3, so the request counts as consistent and gives
  // no device warning.
  input_.set_device_type(Surface::ANDROID_AUTO);
  // Names the package whose entry in the action's hints is handed to the mutator; that is where
  // the 42 in the debug text comes from.
  input_.set_assisted_app_package("com.example.clock");
  ScriptedAction action(&params_, nullptr, orvun::SELF_NOTE);
  (*action.mutable_app_package_hints())["com.example.clock"] = 42;
  orvun::ActionV2 built;
  built.mutable_metadata()->set_action_type(orvun::SELF_NOTE);
  action.built = std::make_unique<orvun::ActionV2>(built);
  std::string debug;
  const auto finished = action.GetActionV2(&debug);
  // At rank 2 the caching key is still unset, while at rank 20000 it is set: the built-in key step
  // ran between the two.
  EXPECT_NE(debug.find("[rank 2 hint 42 key unset]"), std::string::npos) << debug;
  EXPECT_NE(debug.find("[rank 20000 hint 42 key set]"), std::string::npos) << debug;
  // With the next line this gives early, punt card, late. The two extensions were found under
  // different keys, so sorting by rank is what mixes them with the built-in ones.
  EXPECT_LT(debug.find("[rank 2"), debug.find("Maybe generating punt card"));
  EXPECT_LT(debug.find("Maybe generating punt card"), debug.find("[rank 20000"));
  const auto& launch = finished->GetExtension(orvun::ModularAction::modular_action)
                           .user_intent(0)
                           .execute_info(0)
                           .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  ASSERT_EQ(launch.extra_size(), 1);  // the referrer came after the early extension
  orvun::ActionV2 without_key = *finished;
  without_key.mutable_metadata()->clear_caching_key();
  // Holds only because nothing changed the message after the key was set; the late extension just
  // reads.
  EXPECT_EQ(finished->metadata().caching_key(), StreamParsingGetActionV2Extension::CachingKey(without_key));
}

// ---- The mutator ----

TEST(ActionV2MutatorTest, ExecuteImmediately) {
  orvun::ActionV2 action = WithLaunchIntents();
  auto* intent = action.MutableExtension(orvun::ModularAction::modular_action)->mutable_user_intent(0);
  intent->set_required_confirmation(orvun::UserIntent::EXPLICIT);
  intent->add_required_argument_id(3);
  // Present but empty, so the key found at the end can only have come from the mutator.
  action.MutableExtension(orvun::StringFactoryExtension::string_factory_action_input);
  // Params and punt info may both be null. The mutator works directly on `action`, which is why
  // `intent`, a pointer into it, shows the changes below.
  ActionV2Mutator mutator(nullptr, 0, nullptr, &action);
  // With both flags 0 only the interaction info changes; the confirmation and the required
  // arguments stay.
  mutator.ExecuteImmediately(0, 0);
  EXPECT_TRUE(action.interaction_info().execute());
  EXPECT_TRUE(action.interaction_info().tts_is_eligible_for_background());
  // Checks only that the field was written, not which value it got.
  EXPECT_TRUE(action.interaction_info().has_expecting_spoken_response());
  EXPECT_EQ(intent->required_confirmation(), orvun::UserIntent::EXPLICIT);
  // The first flag drops the confirmation and the required argument, the second sets the
  // string-factory key.
  mutator.ExecuteImmediately(1, 1);
  EXPECT_EQ(intent->required_confirmation(), orvun::UserIntent::NONE);
  EXPECT_EQ(intent->required_argument_id_size(), 0);
  EXPECT_EQ(action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input).resource_set_key().key(),
            orvun::ResourceSetKey::ACTION_PERFORM);
  mutator.SetSuggestedDelay(250);
  EXPECT_EQ(action.interaction_info().suggested_delay_ms(), 250);
  mutator.SetCachingKey(-5);
  // Negative keys are stored unchanged, as half of all hashes give one.
  EXPECT_EQ(action.metadata().caching_key(), -5);
}

TEST(ActionV2MutatorTest, ClientsConfirmationsUiAndBlacklists) {
  orvun::ActionV2 action = WithLaunchIntents();
  ActionV2Mutator mutator(nullptr, 0, nullptr, &action);
  // Two devices, so that the loop below can tell a complete list from a single entry.
  mutator.SetExecutionClient({orvun::ExecutionClient::PRIMARY, orvun::ExecutionClient::COMPANION});
  mutator.SetConfirmation(orvun::UserIntent::IMPLICIT);
  mutator.SetDemandSpaceUi(true);
  mutator.AddAndroidPackageToAllBlacklists("com.example.bad");
  const orvun::ModularAction& modular = action.GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(modular.user_intent(0).required_confirmation(), orvun::UserIntent::IMPLICIT);
  EXPECT_TRUE(modular.render_info().GetExtension(orvun::CogwenRenderInfo::cogwen_render_info).supports_demand_space_ui());
  orvun::ModularAction* mutable_modular = action.MutableExtension(orvun::ModularAction::modular_action);
  const std::vector<orvun::ExecutionInfo*> infos = ActionV2Mutator::ExecutionInfos(mutable_modular);
  // 2 execute infos + 1 edit info + 4 primary infos, one for each outcome.
  ASSERT_EQ(infos.size(), 7u);
  for (const orvun::ExecutionInfo* info : infos) {
    // The client list goes on every execution info, with or without a launch intent.
    EXPECT_EQ(info->execution_client().device_size(), 2);
    const bool launches = info->HasExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    // An info without a launch intent has no blacklist; the expression then yields 1 and passes,
    // and the real check applies to the other six.
    EXPECT_EQ(launches ? info->GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).blacklisted_pkg_size() : 1, 1);
  }
  // Index 1, because both execute infos come before the edit info. Reading the blacklist size
  // would not show an intent added by mistake, so its absence is checked by itself.
  EXPECT_FALSE(infos[1]->HasExtension(orvun::AndroidIntentExecutionInfo::android_intent_info));  // the bare execute info
}

TEST(ActionV2MutatorTest, ResetContactRelationships) {
  orvun::ActionV2 action;
  auto* modular = action.MutableExtension(orvun::ModularAction::modular_action);
  // Points into the action, so the effect of the mutator can be read through it afterwards.
  auto* contact = modular->add_argument()->MutableExtension(orvun::ContactArgument::contact_argument)->mutable_value();
  contact->set_relationship_state(static_cast<orvun::ContactReference::RelationshipState>(1));
  // An argument that is not a contact, there to show that the loop leaves such arguments alone.
  modular->add_argument()->set_id(2);
  ActionV2Mutator mutator(nullptr, 0, nullptr, &action);
  mutator.ResetContactRelationships();
  EXPECT_EQ(static_cast<int>(contact->relationship_state()), 0);
  // The state is reset by writing 0, not by clearing the field, so the field still counts as set.
  EXPECT_TRUE(contact->has_relationship_state());
  EXPECT_FALSE(modular->argument(1).HasExtension(orvun::ContactArgument::contact_argument));
}

// Stands in for the real conversion and leaves two traces: a UI type the test can recognize and
// the removal of the play-media extension, which it takes as its input.
bool FakeOpenAppConversion(orvun::ActionV2* action, const orvun::ActionConverterParams&, bool) {
  action->MutableExtension(orvun::ModularAction::modular_action)->set_ve_ui_type(7352);
  action->ClearExtension(orvun::PlayMediaAction::play_media_action);
  return true;
}

TEST(ActionV2MutatorTest, TurningIntoAnOpenAppAction) {
  platform_testing::ClearLogRecords();
  orvun::ActionV2 action = WithLaunchIntents();
  const orvun::ActionConverterParams params;
  ActionV2Mutator mutator(&params, 0, nullptr, &action);
  mutator.TurnIntoOpenAppAction("", "Clock", "alarm", "https://store.example/clock");
  // An empty package stops the call before anything is cleared.
  EXPECT_TRUE(action.HasExtension(orvun::ModularAction::modular_action));  // nothing for no package

  // The steps below depend on this: with a conversion installed, the warning would not be written
  // and the play-media extension might not survive.
  ASSERT_EQ(utils::InstalledOpenAppConversion(), nullptr);
  mutator.TurnIntoOpenAppAction("com.example.clock", "Clock", "alarm", "https://store.example/clock");
  EXPECT_EQ(LinesContaining("The open-app conversion is not linked in"), 1);
  // Without a conversion the action stays in its intermediate form, a play-media extension that
  // describes the app, and one line is logged.
  const orvun::PlayMediaAction& media = action.GetExtension(orvun::PlayMediaAction::play_media_action);
  EXPECT_EQ(media.name(), "Clock");
  EXPECT_EQ(media.suggested_query(), "alarm");
  EXPECT_EQ(media.app_item().package_name(), "com.example.clock");
  EXPECT_EQ(action.metadata().action_type(), orvun::OPEN_APP);
  // The parsed type is changed as well, so the metadata no longer mentions the alarm that the
  // action started as.
  EXPECT_EQ(action.metadata().parsed_action_type(), orvun::OPEN_APP);
  EXPECT_TRUE(action.execute());
  EXPECT_TRUE(action.eligible_for_no_results_ui());
  EXPECT_FALSE(action.eligible_for_no_matching_apps_ui());
  EXPECT_TRUE(action.interaction_info().execute());
  EXPECT_FALSE(action.HasExtension(orvun::ModularAction::modular_action));  // cleared first

  // The conversion is a process-wide setting, so it is removed right after the one call that needs
  // it.
  utils::InstallOpenAppConversion(&FakeOpenAppConversion);
  // An empty URL is accepted; of the texts, only an empty package makes the call do nothing.
  mutator.TurnIntoOpenAppAction("com.example.clock", "Clock", "alarm", "");
  utils::InstallOpenAppConversion(nullptr);
  // The play-media extension was only the input of the conversion, and it is gone once that has
  // run.
  EXPECT_FALSE(action.HasExtension(orvun::PlayMediaAction::play_media_action));
  EXPECT_EQ(action.GetExtension(orvun::ModularAction::modular_action).ve_ui_type(), 7352);
  // Still the one line from the first attempt: the converted call wrote no warning.
  EXPECT_EQ(LinesContaining("The open-app conversion is not linked in"), 1);
}

// ---- End to end through the registries ----

TEST(EndToEndTest, BuildFinalizeAndProduce) {
  volumbrex::ActionInput input;
  input.mutable_android_native_action_status()->set_generate_punt_cards_status(
      volumbrex::AndroidNativeActionStatus::SUPPORTED);
  // This second status decides the form of the card. With it the card below is a modular action;
  // in APuntCardReplacesTheAction, where only the first is set, it is a stub action.
  input.mutable_android_native_action_status()->set_native_punt_cards_enabled(
      volumbrex::AndroidNativeActionStatus::SUPPORTED);
  orvun::ActionConverterParams params;
  params.set_action_input(&input);
  ActionBuilder builder;
  std::string debug;

  // The built actions point into this list, so it has to live as long as they are used.
  nlp_semantic_parsing::InterpretationList launch_list;
  auto* edge = launch_list.add_interpretation()->mutable_data_tree()->add_edge();
  edge->set_relation("Action");
  edge->mutable_child()->set_value("app_launch_id");
  auto actions = builder.BuildActions(&params, &launch_list);
  ASSERT_EQ(actions.size(), 1u);
  // Finalizing comes before GetActionV2, the order in which each action in this test is used.
  ASSERT_TRUE(actions[0]->FinalizeAction(&debug));
  auto launched = actions[0]->GetActionV2(&debug);
  ASSERT_NE(launched, nullptr);
  const auto& intent = launched->GetExtension(orvun::ModularAction::modular_action).user_intent(0);
  // The test action gives one execute info, and its first extra is the referrer added by the
  // extension.
  ASSERT_EQ(intent.execute_info_size(), 1);
  EXPECT_EQ(intent.execute_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).extra(0).key(),
            "android.intent.extra.REFERRER_NAME");
  // The sticky key is the enum name of the action type, not its number.
  EXPECT_EQ(intent.android_preferred_app_info().sticky_app_key(), "SET_ALARM");
  EXPECT_TRUE(launched->metadata().has_caching_key());

  // A copy with only the id changed, so the launch list stays intact.
  nlp_semantic_parsing::InterpretationList punt_list = launch_list;
  punt_list.mutable_interpretation(0)->mutable_data_tree()->mutable_edge(0)->mutable_child()->set_value("punt_id");
  // The assignment destroys the first action. `launched` is a separate message with its own owner,
  // so it can still serve as the previous action below.
  actions = builder.BuildActions(&params, &punt_list);
  ASSERT_EQ(actions.size(), 1u);
  ASSERT_TRUE(actions[0]->FinalizeAction(&debug));
  const auto card = actions[0]->GetActionV2(&debug);
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->HasExtension(orvun::ModularAction::modular_action));
  EXPECT_EQ(card->GetExtension(orvun::ModularAction::modular_action).ve_ui_type(), 21491);
  PuntInfo stored;
  // The punt info travels inside the card's metadata as serialized bytes; parsing it back shows
  // that the reason survived.
  ASSERT_TRUE(stored.ParseFromString(card->metadata().server_info_placeholder().serialized_punt_info()));
  EXPECT_EQ(stored.punt_reason(), volumbrex::ActionTypeParams::DEVICE);
  // The card replaced the action but kept its type.
  EXPECT_EQ(card->metadata().action_type(), orvun::SET_ALARM);

  // A follow-on: the previous ActionV2 brings back the factory's action, which finalizes.
  orvun::ActionV2 previous = *launched;
  // ADD_REMINDER has a registered factory, and the copy still carries the launched action's
  // modular_action, which the follow-on path asks for.
  previous.mutable_metadata()->set_action_type(orvun::ADD_REMINDER);
  auto follow_on = builder.CreateActionFromActionV2(&params, previous);
  ASSERT_NE(follow_on, nullptr);
  EXPECT_TRUE(follow_on->FinalizeAction(&debug));
  // Null is the normal answer when an action has neither a built message nor punt info, even after
  // it finalized successfully.
  EXPECT_EQ(follow_on->GetActionV2(&debug), nullptr);  // the test action builds nothing
}

}  // namespace
}  // namespace actions
}  // namespace quality

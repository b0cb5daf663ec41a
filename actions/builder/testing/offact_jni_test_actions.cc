/*
 * Provides the actions, follow-on factory, extension and fixed clock that an offline build picks
 * up once this code is linked in. Static objects at the end register plain creator functions under
 * class names and bind interpretation or action type keys to those names. TestLocalAction reads a
 * scenario word from the interpretation and answers through one of its three build hooks. Two
 * scenarios continue elsewhere: a prompt that awaits an answer goes on in TestRepromptAction, and
 * a media action that names an app is rewritten by TestOpenAppExtension.
 */
#include "actions/builder/testing/offact_jni_test_actions.h"

#include <memory>
#include <string>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/get_action_v2_extension_builder.h"
#include "actions/builder/quality/actions/offline/android/jni/offline_action_builder.h"
#include "actions/builder/testing/registrations.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"
#include "quality/actions/builder/get_action_v2_extension.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace quality {
namespace actions {
namespace testing {
namespace {

// Appends a new confirm set on each call and uses one message id for both the shown and the spoken
// prompt. The returned pointer belongs to the action; callers use it to add further fields to the
// same set.
orvun::ResourceSet* AddConfirmPrompt(orvun::LocalizableMessage::Id id, orvun::ActionV2* action) {
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  orvun::ResourceSet* prompt = modular->mutable_prompts()->add_confirm_set();
  prompt->mutable_display_prompt()->mutable_string_value_l10n()->set_id(id);
  prompt->mutable_vocalized_prompt()->mutable_string_value_l10n()->set_id(id);
  return prompt;
}

// PLAY_MEDIA: what a media request is typed as until it is finished. The schema marks the
// name deprecated, so the number is spelled here.
constexpr int32_t kPlayMediaType = 4;

// Matches whole strings. A word not listed, such as "prompt", "punt", "help" or an empty scenario,
// falls through to SET_ALARM.
int32_t ScenarioType(const std::string& scenario) {
  if (scenario == "app") return orvun::OPEN_APP;
  if (scenario == "open app") return kPlayMediaType;
  if (scenario == "email") return orvun::EMAIL;
  if (scenario == "redial") return orvun::REDIAL;
  if (scenario == "media control") return orvun::MEDIA_CONTROL;
  if (scenario == "reminder" || scenario == "reminder without place") return orvun::ADD_REMINDER;
  if (scenario == "ask") return orvun::UNKNOWN_ACTION;
  return orvun::SET_ALARM;
}

// The three hooks divide the scenarios between them: "punt" yields only a punt info, "app" only an
// app-launch builder, and all others only an ActionV2. A scenario excluded at the top of
// GetActionV2Impl needs a result from one of the other two hooks.
class TestLocalAction : public Action {
 public:
  TestLocalAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                  const orvun::ActionV2* previous)
      : Action(params, interpretation, previous) {
    // Without an interpretation the scenario stays empty, which leads to the default prompt typed
    // SET_ALARM.
    if (interpretation != nullptr) {
      scenario_ = interpretation->GetExtension(nlp_semantic_parsing::local::LocalAction::local_action)
                      .location()
                      .text();
    }
    // Must follow the read of the scenario; GetActionV2Impl later copies this type into the
    // metadata and uses it to recognise reminders.
    set_action_type(ScenarioType(scenario_));
  }

  std::unique_ptr<PuntInfo> GetPuntInfo() override {
    if (scenario_ != "punt") return nullptr;
    auto info = std::make_unique<PuntInfo>();
    info->set_punt_reason(volumbrex::ActionTypeParams::DEVICE);
    info->mutable_error_message_l10n()->set_id(orvun::LocalizableMessage::DISABLED_ERROR_MESSAGE_DEVICE);
    return info;
  }

  // Returns null for all scenarios but "app", which GetActionV2Impl in turn leaves unbuilt, so the
  // launch comes from this builder alone.
  std::unique_ptr<utils::LeapmatActionV2Builder> GetLeapmatActionV2Builder() override {
    if (scenario_ != "app") return nullptr;
    auto builder = std::make_unique<utils::LeapmatActionV2Builder>(orvun::OPEN_APP);
    orvun::AndroidIntentExecutionInfo intent;
    intent.set_action("android.intent.action.MAIN");
    builder->primary_intent = intent;
    orvun::ProviderArgument providers;
    orvun::Provider* provider = providers.add_provider();
    provider->set_name("Test Maps");
    provider->set_execution_info_id(1);
    builder->providers = providers;
    builder->title.mutable_string_value_l10n()->set_id(orvun::LocalizableMessage::APPEND_TO_LIST_CARD_TITLE);
    return builder;
  }

  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* /*debug*/) override {
    // These two scenarios are answered by GetPuntInfo and GetLeapmatActionV2Builder.
    if (scenario_ == "punt" || scenario_ == "app") return nullptr;
    auto action = std::make_unique<orvun::ActionV2>();
    action->mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(action_type()));
    if (scenario_ == "open app") {
      // A media request that names an app: TestOpenAppExtension finishes it.
      orvun::PlayMediaAction* media =
          action->MutableExtension(orvun::PlayMediaAction::play_media_action);
      media->set_name("Test Maps");
      media->set_suggested_query("test maps");
      media->mutable_app_item()->set_name("Test Maps");
      media->mutable_app_item()->set_package_name("com.example.maps");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      media->set_url("market://details?id=com.example.maps");  // the store link clients read
#pragma GCC diagnostic pop
      return action;
    }
    // Returns early so that the action holds one confirm set, with the help message in place of
    // the common title.
    if (scenario_ == "help") {
      AddConfirmPrompt(orvun::LocalizableMessage::HELP_DISCOVERY_TTS, action.get());
      return action;
    }
    AddConfirmPrompt(orvun::LocalizableMessage::APPEND_TO_LIST_CARD_TITLE, action.get());
    if (scenario_ == "ask") {
      action->mutable_interaction_info()->set_expecting_spoken_response(true);
    }
    // Tests the type rather than the word, so "reminder" and "reminder without place" both get
    // arguments.
    if (action_type() == orvun::ADD_REMINDER) {
      // The extension already exists at this point, so this gets the same modular action that
      // AddConfirmPrompt filled and the prompt is kept.
      orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
      // Ids start at 1 while indexes start at 0: the argument at index 5, which becomes the
      // location below, has id 6.
      for (int i = 0; i < 6; ++i) modular->add_argument()->set_id(i + 1);
      modular->mutable_argument(5)
          ->MutableExtension(orvun::LocationArgument::location_argument)
          ->set_query(scenario_ == "reminder" ? "home" : "");
    }
    return action;
  }

 private:
  // Set once in the constructor; each hook branches on it.
  std::string scenario_;
};

// The follow-on of "ask": each turn raises the reprompt count (to at most 3) and asks
// again, carrying the count in its prompt's dialog turn.
class TestRepromptAction : public Action {
 public:
  using Action::Action;

  bool ApplyParsesWithDialogState(const quality::dialog_manager::DialogState& dialog_state,
                                  const nlp_semantic_parsing::AnalyzerResponse& response,
                                  std::string* debug) override {
    // Only the first parse decides. The size test must come first, and a response with no parses
    // is accepted as a reprompt.
    if (response.parse_size() > 0 && response.parse(0).identifiers().domain() == "communication") {
      return false;
    }
    set_action_type(orvun::UNKNOWN_ACTION);
    // Updates the count and bail-out state that GetActionV2Impl reads, so the dialog state has to
    // be applied before the action is built.
    MaybeIncrementRepromptCount(dialog_state, debug);
    return true;
  }

  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* /*debug*/) override {
    auto action = std::make_unique<orvun::ActionV2>();
    action->mutable_metadata()->set_action_type(orvun::UNKNOWN_ACTION);
    // What the previous turn circulated goes on to the next one.
    if (previous_action() != nullptr && previous_action()->metadata().has_server_info_placeholder()) {
      *action->mutable_metadata()->mutable_server_info_placeholder() =
          previous_action()->metadata().server_info_placeholder();
    }
    // Once the base class reports a bail-out, the prompt is still built but no longer waits for an
    // answer.
    action->mutable_interaction_info()->set_expecting_spoken_response(!bail_out());
    AddConfirmPrompt(orvun::LocalizableMessage::APPEND_TO_LIST_CARD_TITLE, action.get())
        ->mutable_dialog_turn_intent()
        ->set_reprompt_count(reprompt_count());
    return action;
  }
};

// Holds no state: each turn gets a new TestRepromptAction, so the count travels between turns in
// the dialog data and not in an object.
class TestRepromptFactory : public ActionFactory {
 public:
  std::unique_ptr<Action> CreateAction(const orvun::ActionConverterParams* params,
                                       const Interpretation* interpretation,
                                       const orvun::ActionV2* previous) override {
    return std::make_unique<TestRepromptAction>(params, interpretation, previous);
  }
};

// Replaces only the finalize step, which refuses whatever the action holds and leaves a note in
// the debug text.
class TestCommunicationDialogAction : public Action {
 public:
  using Action::Action;
  bool FinalizeAction(std::string* debug) override {
    debug->append("TestCommunicationDialogAction declines to finalize. ");
    return false;
  }
};

// Finishes a play-media action that names an app through the mutator's open-app slot, as
// the media vertical does: the installed conversion makes it a modular open-app action.
class TestOpenAppExtension : public GetActionV2Extension {
 public:
  TestOpenAppExtension() : GetActionV2Extension(GetActionV2ExtensionRank::TEST_GET_ACTION_V2_RANK) {}

  void Apply(ActionV2Mutator* mutator, std::string* debug) override {
    const orvun::ActionV2& action = *mutator->action();
    // An action without the play-media extension is left as it is.
    if (!action.HasExtension(orvun::PlayMediaAction::play_media_action)) return;
    // Copies: the mutator clears the action before it writes the open-app action.
    const orvun::PlayMediaAction media =
        action.GetExtension(orvun::PlayMediaAction::play_media_action);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Read into a local so that the warning is silenced for this one deprecated field and not for
    // the call below.
    const std::string url = media.url();
#pragma GCC diagnostic pop
    if (debug != nullptr) debug->append("TestOpenAppExtension opens the named app. ");
    // For the "open app" scenario this passes "com.example.maps", "Test Maps", "test maps" and the
    // market link, in that order.
    mutator->TurnIntoOpenAppAction(media.app_item().package_name(), media.name(),
                                   media.suggested_query(), url);
  }
};

// A plain function because Wrap turns a function into the callback that the registration takes.
// Each call makes a new object and keeps no pointer to it.
GetActionV2Extension* NewOpenAppExtension() { return new TestOpenAppExtension(); }

Action* NewLocalAction(const orvun::ActionConverterParams* params,
                       const Interpretation* interpretation, const orvun::ActionV2* previous) {
  return new TestLocalAction(params, interpretation, previous);
}

Action* NewCommunicationDialogAction(const orvun::ActionConverterParams* params,
                                     const Interpretation* interpretation,
                                     const orvun::ActionV2* previous) {
  return new TestCommunicationDialogAction(params, interpretation, previous);
}

ActionFactory* NewRepromptFactory() { return new TestRepromptFactory(); }

constexpr char kFile[] = "actions/builder/testing/offact_jni_test_actions";

// Objects in one source file are initialised in the order they are written, so each class here is
// registered before its alias. The alias finds the class by the name string, which must be spelled
// the same in both.
const ActionRegistration kLocal("TestLocalAction", kFile, Wrap<ActionCreator>(&NewLocalAction));
const ActionAlias kLocalAlias("local_action", "TestLocalAction", kFile);
const ActionRegistration kCommunicationDialog("TestCommunicationDialogAction", kFile,
                                              Wrap<ActionCreator>(&NewCommunicationDialogAction));
const ActionAlias kCommunicationDialogAlias("communication_dialog", "TestCommunicationDialogAction",
                                            kFile);
const FactoryRegistration kReprompt("TestRepromptFactory", kFile,
                                    Wrap<ActionFactoryCreator>(&NewRepromptFactory));
// The end of the key is the type that ScenarioType gives "ask" and that TestRepromptAction sets
// again on each turn, so later turns keep the same key.
const FactoryAlias kRepromptAlias("action_type_UNKNOWN_ACTION", "TestRepromptFactory", kFile);

using ExtensionRegistration =
    util_registration::ObjectRegistration<GetActionV2Extension, GetActionV2ExtensionCreator>;
using ExtensionAlias =
    util_registration::AliasRegistration<GetActionV2Extension, GetActionV2ExtensionCreator>;
const ExtensionRegistration kOpenApp("TestOpenAppExtension", kFile,
                                     Wrap<GetActionV2ExtensionCreator>(&NewOpenAppExtension));
// The key names the play-media type, the one "open app" carries through kPlayMediaType.
const ExtensionAlias kOpenAppAlias("all__PLAY_MEDIA", "TestOpenAppExtension", kFile);

// The clock seam: every build of this library reads one fixed time.
const bool kClockInstalled = [] {
  // Runs while static objects are initialised; the bool exists only to give the lambda a variable
  // to initialise.
  offline::OfflineProcessState::Instance().SetClockForTesting([] { return kOffactTestingNowMs; });
  return true;
}();

}  // namespace
}  // namespace testing
}  // namespace actions
}  // namespace quality

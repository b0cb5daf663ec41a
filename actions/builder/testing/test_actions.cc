/*
 * Registers a small set of actions and factories that cover the ways a registry lookup can end: a
 * normal result, a creator that returns null, and an alias whose class is not registered here.
 * Most creators return a TestAction that differs only in name and type, while two subclasses
 * override a single build hook each. Registration happens when static objects are initialised, so
 * linking this code is enough. The one piece of changing state is a counter of call factories,
 * read through CallFactoriesMade.
 */
#include "actions/builder/testing/test_actions.h"

#include <atomic>
#include <memory>

#include "actions/builder/testing/registrations.h"

namespace quality {
namespace actions {
namespace testing {
namespace {

// Initialised at compile time, so it already holds 0 before any registration object in the program
// is constructed.
std::atomic<int> call_factories_made{0};

Action* NewDeviceAction(const orvun::ActionConverterParams* params,
                        const Interpretation* interpretation, const orvun::ActionV2* previous) {
  return new TestAction("TestDeviceAction", orvun::SET_UP_MY_DEVICE_ACTION, params, interpretation,
                        previous);
}

// The lookup of "null_action_id" finds this creator, and the null appears only when it is called.
// That differs from "missing_class_id", whose class name has no registration here.
Action* NewNullAction(const orvun::ActionConverterParams*, const Interpretation*,
                      const orvun::ActionV2*) {
  return nullptr;
}

class TestCallFactory : public ActionFactory {
 public:
  // Counts factories and not actions: one factory asked for three actions adds 1.
  TestCallFactory() { call_factories_made.fetch_add(1); }
  std::unique_ptr<Action> CreateAction(const orvun::ActionConverterParams* params,
                                       const Interpretation* interpretation,
                                       const orvun::ActionV2* previous) override {
    return std::make_unique<TestAction>("TestCallFactory", orvun::PHONE_CALL_CONTACT, params,
                                        interpretation, previous);
  }
};

// Makes two actions per call, and only for a follow-on turn.
class TestReminderFactory : public ActionFactory {
 public:
  std::vector<std::unique_ptr<Action>> CreateActions(
      const orvun::ActionConverterParams* params, const nlp_semantic_parsing::InterpretationList*,
      const orvun::ActionV2* previous) override {
    std::vector<std::unique_ptr<Action>> actions;
    // A first turn has no previous action and gets an empty list, not a null entry.
    if (previous == nullptr) return actions;
    // A follow-on turn gets "TestReminderFactory" and then "SecondReminder", both typed
    // ADD_REMINDER. Neither receives an interpretation, since the list passed in is not read.
    for (const char* name : {"TestReminderFactory", "SecondReminder"}) {
      actions.push_back(
          std::make_unique<TestAction>(name, orvun::ADD_REMINDER, params, nullptr, previous));
    }
    return actions;
  }
};

// Ends in the app-launch builder: one launching intent for a clock app.
class TestAppLaunchAction : public TestAction {
 public:
  using TestAction::TestAction;
  // Returns a new builder on each call, with a primary intent and no providers or title. Its type
  // repeats the SET_ALARM that NewAppLaunchAction gives the action.
  std::unique_ptr<utils::LeapmatActionV2Builder> GetLeapmatActionV2Builder() override {
    auto builder = std::make_unique<utils::LeapmatActionV2Builder>(orvun::SET_ALARM);
    orvun::AndroidIntentExecutionInfo intent;
    intent.set_action("android.intent.action.SET_ALARM");
    builder->primary_intent = intent;
    return builder;
  }
};

// Builds nothing but explains why: a punt info of its own.
class TestPuntAction : public TestAction {
 public:
  using TestAction::TestAction;
  // Sets both a reason and a localized message, so the explanation does not depend on anything
  // else the action holds.
  std::unique_ptr<quality::actions::PuntInfo> GetPuntInfo() override {
    auto info = std::make_unique<quality::actions::PuntInfo>();
    info->set_punt_reason(volumbrex::ActionTypeParams::DEVICE);
    info->mutable_error_message_l10n()->set_id(orvun::LocalizableMessage::DISABLED_ERROR_MESSAGE_DEVICE);
    return info;
  }
};

Action* NewAppLaunchAction(const orvun::ActionConverterParams* params,
                           const Interpretation* interpretation, const orvun::ActionV2* previous) {
  return new TestAppLaunchAction("TestAppLaunchAction", orvun::SET_ALARM, params, interpretation, previous);
}

Action* NewPuntAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                      const orvun::ActionV2* previous) {
  return new TestPuntAction("TestPuntAction", orvun::SET_ALARM, params, interpretation, previous);
}

ActionFactory* NewCallFactory() { return new TestCallFactory(); }
ActionFactory* NewReminderFactory() { return new TestReminderFactory(); }
// The factory counterpart of NewNullAction: the registration is found but gives no factory to
// call.
ActionFactory* NewNullFactory() { return nullptr; }

constexpr char kFile[] = "actions/builder/testing/test_actions";

const ActionRegistration kDevice("TestDeviceAction", kFile, Wrap<ActionCreator>(&NewDeviceAction));
const ActionAlias kDeviceAlias("bootstrap_nearby_device", "TestDeviceAction", kFile);
// A second id for the same class, so two different keys lead to one creator.
const ActionAlias kDeviceSecondAlias("second_direct_id", "TestDeviceAction", kFile);
// Names a class that is deliberately absent from the registrations below.
const ActionAlias kMissingClass("missing_class_id", "NoSuchTestAction", kFile);
const ActionRegistration kAppLaunch("TestAppLaunchAction", kFile, Wrap<ActionCreator>(&NewAppLaunchAction));
const ActionAlias kAppLaunchAlias("app_launch_id", "TestAppLaunchAction", kFile);
const ActionRegistration kPunt("TestPuntAction", kFile, Wrap<ActionCreator>(&NewPuntAction));
const ActionAlias kPuntAlias("punt_id", "TestPuntAction", kFile);
const ActionRegistration kNull("TestNullAction", kFile, Wrap<ActionCreator>(&NewNullAction));
const ActionAlias kNullAlias("null_action_id", "TestNullAction", kFile);

// The first alias comes before its object, as some verticals register them.
const FactoryAlias kCallAlias("interp_id_call_action", "TestCallFactory", kFile);
const FactoryRegistration kCall("TestCallFactory", kFile,
                                Wrap<ActionFactoryCreator>(&NewCallFactory));
// This alias follows its object while the first precedes it, so both orders of registration are
// covered.
const FactoryAlias kCallAgainAlias("interp_id_call_again", "TestCallFactory", kFile);
// Binds the factory by action type as well as by interpretation id; the type is the one its own
// actions carry.
const FactoryAlias kCallTypeAlias("action_type_PHONE_CALL_CONTACT", "TestCallFactory", kFile);
const FactoryRegistration kReminder("TestReminderFactory", kFile,
                                    Wrap<ActionFactoryCreator>(&NewReminderFactory));
// The only key for this factory is an action type, which fits a factory that makes nothing without
// a previous action.
const FactoryAlias kReminderAlias("action_type_ADD_REMINDER", "TestReminderFactory", kFile);
const FactoryRegistration kNullFactory("TestNullFactory", kFile,
                                       Wrap<ActionFactoryCreator>(&NewNullFactory));
const FactoryAlias kNullFactoryAlias("interp_id_null_factory", "TestNullFactory", kFile);
const FactoryAlias kMissingFactory("interp_id_missing_factory", "NoSuchTestFactory", kFile);

}  // namespace

// The total since the program started, never reset here; a test should compare the values before
// and after the step it checks.
int CallFactoriesMade() { return call_factories_made.load(); }

}  // namespace testing
}  // namespace actions
}  // namespace quality

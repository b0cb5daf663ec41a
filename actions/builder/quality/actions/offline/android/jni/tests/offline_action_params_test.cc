/*
 * Checks how client context and dialog state become the recognition features, fields and tasks of
 * a DialogContext. Small helpers build the input messages and flatten the results into lists of
 * strings, so a single comparison covers content, order and duplicates. The tests go from the
 * inside out: first the features from client signals, then those from dialog turns, then the
 * provider lists filled into fields. CreateFollowOnContext() comes last and joins these steps,
 * moving data between client_context and action_flow_state before features are derived, so the
 * order of its steps shows in the results.
 */
#include "actions/builder/quality/actions/offline/android/jni/offline_action_params.h"

#include <string>
#include <utility>
#include <vector>

#include <android/log_testing.h>

#include "gtest/gtest.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using dialog_manager::DialogContext;
using dialog_manager::DialogCoreConfig;
using dialog_manager::DialogFeature;
using dialog_manager::DialogField;
using dialog_manager::DialogState;
using dialog_manager::DialogTurnIntent;

// name=weight for every feature, in order.
std::vector<std::string> FeatureList(const DialogContext& context) {
  // Keeps order and duplicates, so comparing the list also catches a repeated feature. The weight
  // is cut to a whole number: 10000000.0 prints as 10000000, and a fraction would be lost.
  std::vector<std::string> names;
  for (const DialogFeature& feature : context.dialog_feature()) {
    names.push_back(feature.name() + "=" + std::to_string(static_cast<long long>(feature.value())));
  }
  return names;
}

// Flags are written only when true, so a false argument leaves the field unset. Items get one
// synonym each, "item0", "item1" and so on.
DialogField Field(DialogField::ValueType type, bool prompted, bool updated, int items = 0) {
  DialogField field;
  field.set_type(type);
  if (prompted) field.set_is_prompted(true);
  if (updated) field.set_is_recently_updated(true);
  for (int i = 0; i < items; ++i) field.add_item()->add_synonym("item" + std::to_string(i));
  return field;
}

DialogTurnIntent TurnWithFields(const std::vector<DialogField>& fields) {
  DialogTurnIntent turn;
  // MutableExtension() creates the config even when the list is empty, so such a turn has a config
  // without fields, which is not the same as a turn without a config.
  DialogCoreConfig* config = turn.MutableExtension(DialogCoreConfig::dialog_core_config);
  for (const DialogField& field : fields) *config->add_user_turn_field() = field;
  return turn;
}

DialogState StateWith(const std::vector<DialogTurnIntent>& turns) {
  DialogState state;
  for (const DialogTurnIntent& turn : turns) {
    *state.add_presented_dialog_turn_intents()->mutable_dialog_turn_intent() = turn;
  }
  return state;
}

// Builds an action whose provider list sits two extensions deep, inside the provider argument of
// the modular action. The suppressed numbers are zero-based positions in names, so {1} hides the
// second provider.
orvun::ActionV2 ActionWithProviders(const std::vector<std::string>& names,
                                    const std::vector<int>& suppressed) {
  orvun::ActionV2 action;
  orvun::ProviderArgument* providers =
      action.MutableExtension(orvun::ModularAction::modular_action)
          ->mutable_provider_argument()
          ->MutableExtension(orvun::ProviderArgument::provider_argument);
  for (const std::string& name : names) providers->add_provider()->set_name(name);
  // With no suppressed positions the provider selection is never created, which covers actions
  // where it is missing.
  for (int index : suppressed) {
    providers->mutable_provider_selection()->add_suppressed()->set_list_index(index);
  }
  return action;
}

// A prompted field that asks for a provider but has no items yet. Items found in it later must
// therefore have come from the action.
DialogField ProviderField() {
  DialogField field = Field(DialogField::CUSTOM_VALUE, true, false);
  field.set_list_item_source(DialogField::PROVIDER_SELECT);
  return field;
}

// One inner list per item, with the synonyms in order, so the tests can tell an alias of one item
// from a separate item.
std::vector<std::vector<std::string>> Synonyms(const DialogField& field) {
  std::vector<std::vector<std::string>> items;
  for (const auto& item : field.item()) {
    items.emplace_back(item.synonym().begin(), item.synonym().end());
  }
  return items;
}

// Sets every signal at once and expects four features in a fixed order. The second assisted app
// adds none, or there would be a fifth.
TEST(ClientContextFeaturesTest, EachSignalWithItsBiasAndWeight) {
  knowledge_context::ClientDiscourseContext context;
  context.set_music_service_controllable(true);
  context.add_display()->set_uri("content://x");
  // The display carries both a URI and media, since a URI alone would not make it shareable.
  context.mutable_display(0)->mutable_media()->set_title("song");
  context.add_assisted_app()->set_package_name("com.zarnex.android.deskclock");
  context.add_assisted_app()->set_package_name("com.zarnex.android.music");
  context.set_enable_assistant_ombrel_grammar(true);
  DialogContext dialog;
  AddClientContextFeatures(context, &dialog);

  // This has to stop the test on a mismatch, because the loop below reads positions 0 to 3.
  ASSERT_EQ(dialog.dialog_feature_size(), 4);
  const struct {
    const char* name;
    const char* bias_context;
    const char* bias_client;
    double weight;
  } expected[] = {
      {"MusicServiceOn", "music_service_controllable", "media-actions", 1.0},
      {"Shareable-Display", "media_service_controllable", "media-actions", 1.0},
      {"Assisted-App-Clock", "clock-android", "sonvik", 10000.0},
      {"Assistant", "modality", "actions", 1.0},
  };
  for (int i = 0; i < 4; ++i) {
    const DialogFeature& feature = dialog.dialog_feature(i);
    EXPECT_EQ(feature.name(), expected[i].name);
    EXPECT_EQ(feature.bias_context_name(), expected[i].bias_context);
    EXPECT_EQ(feature.bias_client_id(), expected[i].bias_client);
    // Exact comparison of doubles works here because the weights are whole numbers, which are
    // stored without rounding.
    EXPECT_EQ(feature.value(), expected[i].weight);
    EXPECT_EQ(feature.ombrel_context_namespace(), "context-sensitivity");
  }
}

// Varies one condition at a time: the URI, the kind of content and the position of the display.
// The two details pages differ only in their result type, and just the local one qualifies.
TEST(ClientContextFeaturesTest, ShareableDisplayNeedsAUriAndAShareableFirstDisplay) {
  const struct {
    const char* label;
    bool uri;
    int content;  // 0 none, 1 results page, 2 media, 3 local details, 4 web details
    bool second_qualifies;
    bool expected;
  } cases[] = {
      {"results page", true, 1, false, true},   {"media", true, 2, false, true},
      {"local details", true, 3, false, true},  {"web details", true, 4, false, false},
      {"no uri", false, 2, false, false},       {"uri only", true, 0, false, false},
      {"only the second display", true, 0, true, false},
  };
  for (const auto& c : cases) {
    knowledge_context::ClientDiscourseContext context;
    knowledge_context::Display* display = context.add_display();
    if (c.uri) display->set_uri("content://x");
    if (c.content == 1) display->mutable_universal_results();
    if (c.content == 2) display->mutable_media();
    if (c.content == 3 || c.content == 4) {
      display->mutable_details_page()->mutable_result()->set_type(
          c.content == 3 ? knowledge_context::Result::LOCAL_RESULT
                         : knowledge_context::Result::WEB_RESULT);
    }
    // The second display would qualify by itself, but the first has only a URI, so nothing is
    // expected. This fails if the code searches all displays for a match.
    if (c.second_qualifies) {
      context.add_display()->set_uri("content://y");
      context.mutable_display(1)->mutable_media();
    }
    DialogContext dialog;
    AddClientContextFeatures(context, &dialog);
    // The context holds no other signal, so a count of one can only be the shareable display.
    EXPECT_EQ(dialog.dialog_feature_size(), c.expected ? 1 : 0) << c.label;
  }
}

TEST(ClientContextFeaturesTest, OnlyTheFirstAssistedAppCountsAndMustBeKnown) {
  // An empty expected name stands for no feature at all. The last row has an unknown app in first
  // place.
  for (const auto& [first, expected] : std::vector<std::pair<std::string, std::string>>{
           {"com.zarnex.android.calendar", "Assisted-App-Calendar"},
           {"com.zarnex.android.kolbrin", "Assisted-App-Kolbrin"},
           {"com.example.other", ""},
       }) {
    knowledge_context::ClientDiscourseContext context;
    context.add_assisted_app()->set_package_name(first);
    // The music app is always second, so a search that moves on past an unknown first app has
    // something to find.
    context.add_assisted_app()->set_package_name("com.zarnex.android.music");
    DialogContext dialog;
    AddClientContextFeatures(context, &dialog);
    if (expected.empty()) {
      EXPECT_EQ(dialog.dialog_feature_size(), 0) << first;
    } else {
      ASSERT_EQ(dialog.dialog_feature_size(), 1) << first;
      EXPECT_EQ(dialog.dialog_feature(0).name(), expected);
    }
  }
}

// Five fields, a task and a feature supplied with the turn are combined to check the order of the
// output and the handling of a name that comes up twice.
TEST(DialogStateFeaturesTest, FieldAndTaskFeaturesInOrderWithoutDuplicates) {
  DialogTurnIntent turn = TurnWithFields({
      Field(DialogField::TEXT_VALUE, true, false),
      Field(DialogField::TEXT_VALUE, true, true),
      Field(DialogField::CUSTOM_VALUE, true, false, 2),
      Field(DialogField::LIST_SELECTION_VALUE, false, true, 3),
      Field(DialogField::DATETIME_VALUE, false, false, 1),
  });
  auto* task = turn.MutableExtension(DialogCoreConfig::dialog_core_config)->mutable_user_turn_task();
  task->set_select_field_is_prompted(true);
  task->set_select_field_is_recently_updated(true);
  // This name is also the one derived from a prompted text field. The supplied feature comes first
  // and keeps its weight of 5, and the derived one with 1000000000 is dropped.
  turn.add_user_turn_feature()->set_feature_name("DialogCore-Text");
  turn.mutable_user_turn_feature(0)->set_feature_weight(5);

  DialogContext dialog;
  EXPECT_TRUE(AddDialogStateFeatures(ActionFlowState(), StateWith({turn}), &dialog));
  // The supplied feature leads, followed by the general unprompted one, the field features in
  // field order and the task features. The custom field with two items gives SelectFromList, the
  // updated list gives its Updated form, and the date field, neither prompted nor updated, gives
  // nothing.
  EXPECT_EQ(FeatureList(dialog), (std::vector<std::string>{
                                     "DialogCore-Text=5",
                                     "DialogCore-Unprompted=10000000",
                                     "DialogCore-Updated-Text=100000000",
                                     "DialogCore-SelectFromList=1000000000",
                                     "DialogCore-Updated-SelectFromList=100000000",
                                     "DialogCore-SelectField=1000000000",
                                     "DialogCore-Updated-SelectField=100000000",
                                 }));
  // The supplied feature gets the same bias names as the derived ones. The namespace stays unset,
  // unlike in the features made from client context.
  for (const DialogFeature& feature : dialog.dialog_feature()) {
    EXPECT_EQ(feature.bias_context_name(), "dialog-state");
    EXPECT_EQ(feature.bias_client_id(), "ebbmoor");
    EXPECT_FALSE(feature.has_ombrel_context_namespace());
  }
  // All five fields are copied, including the date field that led to no feature, so copying does
  // not depend on the flags.
  EXPECT_EQ(dialog.dialog_field_size(), 5);
  EXPECT_EQ(dialog.dialog_task_size(), 1);
}

TEST(DialogStateFeaturesTest, TwoPromptedTextFieldsGiveOneFeature) {
  DialogContext dialog;
  AddDialogStateFeatures(ActionFlowState(),
                         StateWith({TurnWithFields({Field(DialogField::TEXT_VALUE, true, false),
                                                    Field(DialogField::TEXT_VALUE, true, false)})}),
                         &dialog);
  // Without a supplied feature the text feature gets its derived weight, and the second field does
  // not repeat it.
  EXPECT_EQ(FeatureList(dialog), (std::vector<std::string>{"DialogCore-Unprompted=10000000",
                                                           "DialogCore-Text=1000000000"}));
}

// A custom field that offers items is treated as a choice from a list, so one item is enough for
// SelectFromList and no separate custom feature appears.
TEST(DialogStateFeaturesTest, PromptedCustomFieldWithItemsGivesOnlySelectFromList) {
  DialogContext dialog;
  AddDialogStateFeatures(ActionFlowState(),
                         StateWith({TurnWithFields({Field(DialogField::CUSTOM_VALUE, true, false, 1)})}),
                         &dialog);
  EXPECT_EQ(FeatureList(dialog), (std::vector<std::string>{
                                     "DialogCore-Unprompted=10000000",
                                     "DialogCore-SelectFromList=1000000000"}));
}

// The first task is present but has no flags, while the second has a prompted select field. Both
// are copied, yet only the first gives features, so no SelectField feature is expected.
TEST(DialogStateFeaturesTest, OnlyTheFirstTaskCounts) {
  DialogTurnIntent first;
  first.MutableExtension(DialogCoreConfig::dialog_core_config)->mutable_user_turn_task();
  DialogTurnIntent second;
  second.MutableExtension(DialogCoreConfig::dialog_core_config)
      ->mutable_user_turn_task()
      ->set_select_field_is_prompted(true);
  DialogContext dialog;
  AddDialogStateFeatures(ActionFlowState(), StateWith({first, second}), &dialog);
  EXPECT_EQ(dialog.dialog_task_size(), 2);
  EXPECT_EQ(FeatureList(dialog), (std::vector<std::string>{"DialogCore-Unprompted=10000000"}));
}

// The unprompted feature depends on having a field or a task: with neither, not even that one is
// added. Features supplied with the turn still pass through.
TEST(DialogStateFeaturesTest, NothingDerivedWithoutTurnsFieldsOrTasks) {
  DialogTurnIntent features_only;
  features_only.add_user_turn_feature()->set_feature_name("Custom");
  features_only.mutable_user_turn_feature(0)->set_feature_weight(2);
  DialogTurnIntent empty_config;
  empty_config.MutableExtension(DialogCoreConfig::dialog_core_config);
  const struct {
    const char* label;
    DialogState state;
    std::vector<std::string> expected;
  } cases[] = {
      {"no turns", DialogState(), {}},
      {"an empty config adds nothing", StateWith({empty_config}), {}},
      {"user features but no fields", StateWith({features_only}), {"Custom=2"}},
  };
  for (const auto& c : cases) {
    DialogContext dialog;
    // The result is true even with no turns at all, so it does not say whether anything was added.
    EXPECT_TRUE(AddDialogStateFeatures(ActionFlowState(), c.state, &dialog)) << c.label;
    EXPECT_EQ(FeatureList(dialog), c.expected) << c.label;
    EXPECT_EQ(dialog.dialog_field_size() + dialog.dialog_task_size(), 0) << c.label;
  }
}

// Position 1 is suppressed, so "SMS" disappears and "Other" moves up behind "KL Music". A known
// name gets its alias as a second synonym of the same item, and an unknown one keeps just its own
// name.
TEST(ApplyDialogTurnIntentTest, ProviderListSkipsSuppressedItemsAndAddsAliases) {
  DialogContext dialog;
  EXPECT_TRUE(ApplyDialogTurnIntent(TurnWithFields({ProviderField()}),
                                    ActionWithProviders({"KL Music", "SMS", "Other"}, {1}), &dialog));
  ASSERT_EQ(dialog.dialog_field_size(), 1);
  EXPECT_EQ(Synonyms(dialog.dialog_field(0)),
            (std::vector<std::vector<std::string>>{{"KL Music", "Kolbrin Music"}, {"Other"}}));

  // A fresh context is used because the call adds fields to the one it is given, and the check
  // reads field 0. "SMS" was suppressed above, so its alias needs this separate run.
  DialogContext sms;
  ApplyDialogTurnIntent(TurnWithFields({ProviderField()}), ActionWithProviders({"SMS"}, {}), &sms);
  EXPECT_EQ(Synonyms(sms.dialog_field(0)), (std::vector<std::vector<std::string>>{{"SMS", "Text"}}));
}

// Each case lacks one thing the provider list needs: the right source, the modular action or the
// inner provider data. The field itself is still copied, so the call returns true and only its
// items are missing.
TEST(ApplyDialogTurnIntentTest, ProviderItemsNeedTheSourceAndTheProviderArgument) {
  DialogField contact = ProviderField();
  contact.set_list_item_source(DialogField::CONTACT_SELECT);
  orvun::ActionV2 without_argument;
  // Creates the provider argument without the extension that would hold the providers, so the
  // outer part is present and the inner part is not.
  without_argument.MutableExtension(orvun::ModularAction::modular_action)->mutable_provider_argument();
  const struct {
    const char* label;
    DialogField field;
    orvun::ActionV2 action;
  } cases[] = {
      {"contact source", contact, ActionWithProviders({"A"}, {})},
      {"no modular action", ProviderField(), orvun::ActionV2()},
      {"argument without providers", ProviderField(), without_argument},
  };
  for (const auto& c : cases) {
    DialogContext dialog;
    EXPECT_TRUE(ApplyDialogTurnIntent(TurnWithFields({c.field}), c.action, &dialog)) << c.label;
    ASSERT_EQ(dialog.dialog_field_size(), 1) << c.label;
    EXPECT_EQ(dialog.dialog_field(0).item_size(), 0) << c.label;
  }
}

// A turn without a config and a turn with an empty one both count as adding nothing.
TEST(ApplyDialogTurnIntentTest, FalseWhenTheTurnAddsNothing) {
  DialogContext dialog;
  EXPECT_FALSE(ApplyDialogTurnIntent(DialogTurnIntent(), orvun::ActionV2(), &dialog));
  DialogTurnIntent empty_config;
  empty_config.MutableExtension(DialogCoreConfig::dialog_core_config);
  EXPECT_FALSE(ApplyDialogTurnIntent(empty_config, orvun::ActionV2(), &dialog));
  // Both calls used the same context, so zero bytes shows that neither wrote to it, not even an
  // empty submessage.
  EXPECT_EQ(dialog.ByteSizeLong(), 0u);
}

// The follow-on context is built in place inside params_. The log is cleared first because one
// test counts the lines written.
class CreateFollowOnContextTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
  OfflineActionConverterParams params_;
};

// Runs the whole path with a single turn: actions, displays and the triggered action move to the
// flow state, then the dialog turn is applied with the first of those actions.
TEST_F(CreateFollowOnContextTest, MovesActionsAndDisplaysAndUsesTheFirstActionForOneTurn) {
  knowledge_context::ClientDiscourseContext* discourse = params_.mutable_client_context();
  *discourse->add_actions() = ActionWithProviders({"KL Music", "Other"}, {});
  // Qualifies as shareable, but moves into the flow state before the features are made.
  discourse->add_display()->set_uri("content://x");
  discourse->mutable_display(0)->mutable_media();
  discourse->mutable_triggered_action();
  *discourse->mutable_dialog_state() = StateWith({TurnWithFields({ProviderField()})});

  CreateFollowOnContext(&params_);

  // Empty on one side and filled on the other shows a move. A copy would leave the action and
  // display in client_context too.
  EXPECT_EQ(params_.client_context().actions_size(), 0);
  EXPECT_EQ(params_.client_context().display_size(), 0);
  EXPECT_EQ(params_.action_flow_state().client_action_v2_size(), 1);
  EXPECT_EQ(params_.action_flow_state().display_size(), 1);
  EXPECT_TRUE(params_.action_flow_state().has_client_triggered_action());
  const DialogContext& dialog = params_.dialog_context();
  EXPECT_EQ(dialog.dialog_state().presented_dialog_turn_intents_size(), 1);
  ASSERT_EQ(dialog.dialog_field_size(), 1);
  // The turn's field came without items, so these were filled in from the action that had just
  // been moved.
  EXPECT_EQ(Synonyms(dialog.dialog_field(0)),
            (std::vector<std::vector<std::string>>{{"KL Music", "Kolbrin Music"}, {"Other"}}));
  // SelectFromList appears only because the provider items were added before the features were
  // derived. With the opposite order the prompted field would still have no items.
  EXPECT_EQ(FeatureList(dialog), (std::vector<std::string>{
                                     "DialogCore-Unprompted=10000000",
                                     "DialogCore-SelectFromList=1000000000"}));
}

// The opposite direction of the display move: what the caller put into the flow state ends up in
// client_context. Together with the test above, the two lists change places.
TEST_F(CreateFollowOnContextTest, DisplaysSentInTheFlowStateAreTheOnesExamined) {
  knowledge_context::Display* display = params_.mutable_action_flow_state()->add_display();
  display->set_uri("content://y");
  display->mutable_media();
  // Creates a client_context that is present but empty, so the one display found there afterwards
  // must come from the flow state.
  params_.mutable_client_context();
  CreateFollowOnContext(&params_);
  ASSERT_EQ(params_.client_context().display_size(), 1);
  EXPECT_EQ(params_.action_flow_state().display_size(), 0);
  // The display qualifies only after it has changed sides, so the features are made from
  // client_context after the move.
  EXPECT_EQ(FeatureList(params_.dialog_context()),
            (std::vector<std::string>{"Shareable-Display=1"}));
}

// With two turns the action is not used to fill provider items. Both fields are still copied, but
// their lists stay empty, unlike in the one-turn test.
TEST_F(CreateFollowOnContextTest, TwoTurnsLeaveTheProviderListEmpty) {
  *params_.mutable_client_context()->add_actions() = ActionWithProviders({"KL Music"}, {});
  *params_.mutable_client_context()->mutable_dialog_state() =
      StateWith({TurnWithFields({ProviderField()}), TurnWithFields({ProviderField()})});
  CreateFollowOnContext(&params_);
  ASSERT_EQ(params_.dialog_context().dialog_field_size(), 2);
  EXPECT_EQ(params_.dialog_context().dialog_field(0).item_size(), 0);
  EXPECT_EQ(params_.dialog_context().dialog_field(1).item_size(), 0);
}

// Puts recognizable user text into the dialog turn and checks that no log line repeats it.
TEST_F(CreateFollowOnContextTest, LogsTheDialogContextByTypeAndSizeOnly) {
  *params_.mutable_client_context()->mutable_dialog_state() = StateWith(
      {TurnWithFields({Field(DialogField::TEXT_VALUE, true, false)})});
  params_.mutable_client_context()
      ->mutable_dialog_state()
      ->mutable_presented_dialog_turn_intents(0)
      ->mutable_dialog_turn_intent()
      ->set_query_projection("call my private number");
  CreateFollowOnContext(&params_);
  // The size is measured after the call, so it equals the logged one only if the context was
  // complete when it was logged.
  const std::string expected_size = std::to_string(params_.dialog_context().ByteSizeLong());
  std::vector<std::string> lines;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    lines.push_back(record.text);
    EXPECT_EQ(record.text.find("private number"), std::string::npos) << record.text;
  }
  // Exactly two lines are expected, so an extra log line under this tag fails here and has to be
  // considered. It also protects the two reads below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Creating ActionFlowState and DialogContext for follow on action."),
            std::string::npos);
  // The message is named by its type and byte count alone, which tells something about the context
  // without printing its content.
  EXPECT_NE(lines[1].find("Got derived dialog info from UTS. Dialog Context: \n"
                          "quality.dialog_manager.DialogContext (" + expected_size + " bytes)"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality

// The create-list action as the app drives it over several turns: each turn's action is
// built from the previous ActionV2, applies the answer, finalizes and builds; the built
// action goes through a serialize and parse, and its dialog turn intent is presented to
// the next turn.
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/i18n/message_map/message_map.h"

#include "actions/verticals/productivity/create_list_action.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::quality::dialog_manager::DialogCoreConfig;
using ::quality::dialog_manager::DialogTurnIntent;
using ::quality::dialog_manager::FrameSet;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;

// What one turn produced.
struct ListBuilt {
  // This is the copy parsed back from the serialized bytes, not the object the action built. The
  // accessors below mostly return references into it, so a ListBuilt must outlive whatever is read
  // through them; the tests keep each turn in a named local or use it within one expression.
  orvun::ActionV2 action;
  const orvun::StringFactoryInput& input() const {
    return action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  }
  // The dialog turn intent is nested two extensions deep: the string factory input hangs off the
  // action, and the intent off that input. ListDialog::Finish reads it here to present it to the
  // next turn.
  const DialogTurnIntent& dti() const {
    return input().GetExtension(orvun::StringFactoryInputAction::action_input).dialog_turn_intent();
  }
  const orvun::ModularAction& modular() const {
    return action.GetExtension(orvun::ModularAction::modular_action);
  }
  // Copies the repeated field into a vector so that a test can compare the whole list, order
  // included, with a literal. An extra or missing condition then fails the comparison as well.
  std::vector<std::string> conditions() const {
    return {input().condition().begin(), input().condition().end()};
  }
  // Returns the weight of the first feature with this name, or -1 when there is none. Tests use -1
  // to state that a feature is absent, so it must stay distinct from the weights they expect, such
  // as 1.0 or 1e9.
  double FeatureWeight(const std::string& name) const {
    for (const auto& feature : dti().user_turn_feature()) {
      if (feature.feature_name() == name) return feature.feature_weight();
    }
    return -1;
  }
  // Reads the first execution of the first user intent, so the built action must have at least one
  // of each. The cancelled dialog's test does not call it.
  const orvun::AndroidIntentExecutionInfo& save_intent() const {
    return modular().user_intent(0).execute_info(0).GetExtension(
        orvun::AndroidIntentExecutionInfo::android_intent_info);
  }
  bool HasExtra(const std::string& key) const {
    for (const auto& extra : save_intent().extra()) {
      if (extra.key() == key) return true;
    }
    return false;
  }
};

// One simulated conversation. Start or Answer builds a turn, and Finish stores what the next
// Answer needs: the reparsed action in previous_ and its turn intent in context_. Turns therefore
// depend on their order, and each test uses its own dialog. params_ holds pointers to input_ and
// context_, so a copied object would still point into the one it was copied from.
class ListDialog {
 public:
  // The account becomes the display email that the account extras are filled from. The status is a
  // text-format fragment of ActionInput, through which a test declares what the device supports.
  // Naming a locale turns on localization of every built action.
  explicit ListDialog(const std::string& account = "user@example.com",
                      const std::string& status = "", const std::string& locale = "") {
    // Without a locale the message map is left unfilled and actions keep their message ids, which
    // is why the unlocalized tests compare ids and the localized ones compare texts.
    if (!locale.empty()) {
      message_map_.FillLocaleMessages(locale);
      message_map_.FillEntityIds();
      localize_ = true;
    }
    input_.set_enable_follow_on_actions(true);
    input_.add_ebbmoor_action_type(static_cast<volumbrex::VimbaryActionType::Type>(
        Action::FollowOnTypeOf(orvun::CREATE_LIST)));
    // Merging, unlike ParseFromString, does not clear the message first, so the follow-on settings
    // made just above survive.
    EXPECT_TRUE(TextFormat::MergeFromString(status, &input_));
    // The params keep addresses, not copies. When Finish rewrites context_ in place, the next
    // action sees the new context without the params being set again.
    params_.set_action_input(&input_);
    params_.set_dialog_context(&context_);
    params_.display_email = account;
  }

  // The first turn, from a planning interpretation.
  ListBuilt Start(const std::string& planning) {
    // The text is parsed straight into the Planning extension, so callers pass bare Planning
    // fields such as kMilkAndEggs, without the parse wrapper that Answer expects.
    Interpretation interpretation;
    EXPECT_TRUE(TextFormat::ParseFromString(
        planning, interpretation.MutableExtension(Planning::planning)));
    // The null last argument, where Answer passes the previous ActionV2, makes this a first turn;
    // the request arrives as an interpretation, so there is no ApplyParses step.
    CreateListAction action(&params_, &interpretation, nullptr);
    std::string debug;
    EXPECT_TRUE(action.FinalizeAction(&debug));
    return Finish(&action);
  }

  // A follow-on turn answering the previous one with an analyzer response.
  ListBuilt Answer(const std::string& response_text) {
    // The reverse of Start: no interpretation, but a pointer to the stored action of the turn
    // before. Finish overwrites previous_ while this object still exists, which is why it does so
    // only after GetActionV2 has returned.
    CreateListAction action(&params_, nullptr, &previous_);
    nlp_semantic_parsing::AnalyzerResponse response;
    // The response text is printed on failure because it is assembled from string pieces, and a
    // misplaced brace or quote is easiest to find in the whole result.
    EXPECT_TRUE(TextFormat::ParseFromString(response_text, &response)) << response_text;
    std::string debug;
    // The answer has to be applied before finalizing, since the finalized state is what
    // GetActionV2 turns into the next prompt.
    EXPECT_TRUE(action.ApplyParses(response, &debug));
    EXPECT_TRUE(action.FinalizeAction(&debug));
    return Finish(&action);
  }

 private:
  // The common end of both kinds of turn: build, localize if asked, round-trip through bytes, then
  // store the state for the next turn.
  ListBuilt Finish(CreateListAction* action) {
    std::string debug;
    std::unique_ptr<orvun::ActionV2> built = action->GetActionV2(&debug);
    EXPECT_NE(built, nullptr);
    // Localizing before serializing puts the translated texts into previous_ too, so the next turn
    // has to cope with an action that already carries them.
    if (localize_) {
      EXPECT_EQ(message_map_.Localize(built.get()), 0);
    }
    ListBuilt result;
    // The round trip means that both the test and the next turn see only what survives
    // serialization. State held just in memory by the action object cannot leak into a later turn.
    EXPECT_TRUE(result.action.ParseFromString(built->SerializeAsString()));
    previous_ = result.action;
    // The intent is added to a repeated field, so without clearing, the intents of older turns
    // would pile up. After this the context presents exactly one, that of the turn just built.
    context_.Clear();
    auto* presented = context_.mutable_dialog_state()->add_presented_dialog_turn_intents();
    presented->set_dialog_turn_driver(dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
    *presented->mutable_dialog_turn_intent() = result.dti();
    return result;
  }

  // Both input_ and context_ are pointed to by params_, so they have to live as long as any action
  // built from it; as members of the same object they do.
  volumbrex::ActionInput input_;
  dialog_manager::DialogContext context_;
  orvun::ActionConverterParams params_;
  orvun::ActionV2 previous_;
  offline::MessageMap message_map_;
  bool localize_ = false;
};

// Wraps the answer's fields in a complete parse entry of an AnalyzerResponse. Because the entry is
// complete, its text can be joined to that of PlanningDeltas to give one response with two parses,
// as the finishing turns do.
std::string DialogCore(const std::string& answer) {
  return "parse { identifiers { domain: 'dialog_core' } interpretation_list { interpretation {"
         " [nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { " +
         answer + " } } } }";
}

// The counterpart of DialogCore for the planning domain. The intent is set to LIST here, so
// callers pass only the deltas.
std::string PlanningDeltas(const std::string& planning) {
  return "parse { identifiers { domain: 'planning' } interpretation_list { interpretation {"
         " [nlp_semantic_parsing.models.planning.Planning.planning] { intent: LIST " +
         planning + " } } } }";
}


// Field offset 1 addresses the items, and the append operation adds to them rather than replacing
// one. The text is pasted between single quotes unescaped, so it must not contain a quote or a
// backslash.
std::string AddItem(const std::string& text) {
  return DialogCore(std::string("type: TEXT_ANSWER operation: APPEND_FIELD_VALUE field { offset: "
                                "1 } text { value: '") +
                    text + "' }");
}

// Bare Planning text for Start: a new list named "shopping" with two items. Many expected counts
// and ids below follow from these two items.
constexpr char kMilkAndEggs[] =
    "intent: LIST modality: CREATE list { name { raw_text: 'shopping' } item { modality: CREATE "
    "subject { raw_text: 'milk' } } item { modality: CREATE subject { raw_text: 'eggs' } } }";

// Walks one list through its life: created with milk and eggs, two additions, one removal, finish,
// then yes. Each answer builds on the turn before, so moving or dropping a turn changes the later
// expectations.
TEST(CreateListBuiltTest, TwoItemsThenAnAddARemovalAndAYes) {
  ListDialog dialog;
  const ListBuilt first = dialog.Start(kMilkAndEggs);
  EXPECT_EQ(first.action.metadata().action_type(), orvun::CREATE_LIST);
  EXPECT_EQ(first.modular().ve_ui_type(), 16408);
  EXPECT_FALSE(first.action.interaction_info().execute());
  EXPECT_TRUE(first.action.interaction_info().expecting_spoken_response());
  EXPECT_EQ(first.input().resource_set_key().key(), Key::LIST_GET);
  // The first prompt after a request with items carries no list condition.
  EXPECT_EQ(first.conditions(), (std::vector<std::string>{"MODAL_STATE"}));
  EXPECT_EQ(first.FeatureWeight("CreateList-Prompted-Items"), 1.0);
  EXPECT_EQ(first.FeatureWeight("CreateList-Unprompted"), 1e7);
  EXPECT_EQ(first.dti().GetExtension(FrameSet::frame_set).exclusive_frame_id(), "list");
  // Argument 2 is the list as a whole, the same id that the item names extra refers to in
  // ListIntentExtras. The open prompt asks for more items, not for a particular one.
  EXPECT_EQ(std::vector<int32_t>(first.action.interaction_info().prompted_argument_id().begin(),
                                 first.action.interaction_info().prompted_argument_id().end()),
            (std::vector<int32_t>{2}));
  const orvun::UserIntent& intent = first.modular().user_intent(0);
  EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::EXPLICIT);
  EXPECT_EQ(intent.title().string_value_l10n().id(), Message::CREATE_LIST_CARD_TITLE);
  // The second placeholder stands for the items together, not for one item:
  // LocalizedListDialogTest expects the same template with three items, and a list without items
  // has only "%1$s".
  EXPECT_EQ(intent.done().secondary_display_text(0).string_value(), "%1$s<br>%2$s");
  EXPECT_EQ(first.save_intent().action(), CreateListAction::kCreateListIntent);
  for (const char* key : {"authAccount", "account", "com.zarnex.android.vostrel.extra.ACCOUNT",
                          "android.intent.extra.EMAIL"}) {
    EXPECT_TRUE(first.HasExtra(key)) << key;
  }
  // This extra belongs to the append intent; creating a list must not carry it.
  EXPECT_FALSE(first.HasExtra("skipUi"));
  // Arguments: the title, the two items, the list.
  ASSERT_EQ(first.modular().argument_size(), 4);
  EXPECT_EQ(first.modular().argument(0).ve_ui_type(), 14571);
  // Item ids start at 5 here, while positions start at 1 because the title comes first: milk is
  // argument 1 with id 5, eggs argument 2 with id 6.
  EXPECT_EQ(first.modular().argument(1).id(), 5);
  EXPECT_EQ(first.modular().argument(2).id(), 6);
  EXPECT_EQ(first.modular().argument(3).GetExtension(orvun::ListArgument::list_argument)
                .add_item_ve_ui_type(),
            14569);

  // n = 2: the even condition; n = 3: the odd one.
  const ListBuilt second = dialog.Answer(AddItem("butter"));
  // A follow-on turn is one that brings the previous turn's ActionV2.
  EXPECT_FALSE(first.action.interaction_info().is_follow_on());
  EXPECT_TRUE(second.action.interaction_info().is_follow_on());
  // Title, three items and the list make 5, one more than in the first turn.
  EXPECT_EQ(second.modular().argument_size(), 5);
  EXPECT_EQ(second.conditions(),
            (std::vector<std::string>{"MODAL_STATE", "CREATE_LIST_FOLLOW_ON_LIST"}));
  const ListBuilt third = dialog.Answer(AddItem("tea"));
  EXPECT_EQ(third.conditions(),
            (std::vector<std::string>{"MODAL_STATE", "CREATE_LIST_FOLLOW_ON_LIST_ALTERNATIVE"}));

  // The selection offset counts from zero. With milk, eggs, butter and tea in the list, offset 1
  // removes eggs and leaves three items.
  const ListBuilt removed = dialog.Answer(DialogCore(
      "type: LIST_SELECTION_ANSWER operation: CLEAR_FIELD_VALUE field { offset: 1 } selection { "
      "offset: 1 }"));
  EXPECT_EQ(removed.conditions(),
            (std::vector<std::string>{"MODAL_STATE", "CREATE_LIST_FOLLOW_ON_LIST_AFTER_REMOVE"}));
  EXPECT_EQ(removed.modular().argument_size(), 5);  // milk, butter, tea

  // The finish is a planning delta, accompanied by a dialog core text answer that holds no text.
  // It adds no item and moves the dialog from the "list" frame to the "confirmation" frame.
  const ListBuilt finished = dialog.Answer(PlanningDeltas("delta { delta_type: FINISH }") +
                                       DialogCore("type: TEXT_ANSWER"));
  EXPECT_EQ(finished.dti().GetExtension(FrameSet::frame_set).exclusive_frame_id(), "confirmation");
  EXPECT_EQ(finished.input().resource_set_key().key(), Key::ACTION_CONFIRM);
  EXPECT_EQ(finished.FeatureWeight("CreateList-Prompted-Confirmation"), 1e9);
  EXPECT_EQ(finished.modular().user_intent(0).title().string_value_l10n().id(),
            Message::CREATE_LIST_SAVE_OR_CHANGE_SARNITH);
  EXPECT_EQ(finished.action.interaction_info().prompted_field(), 1);
  const auto& fields = finished.dti().GetExtension(DialogCoreConfig::dialog_core_config);
  // Asserted rather than expected, because the next line reads index 1.
  ASSERT_EQ(fields.user_turn_field_size(), 3);
  // Field 1 is the items field that AddItem addresses, and its three entries are the items left
  // after the removal.
  EXPECT_EQ(fields.user_turn_field(1).item_size(), 3);

  // The explicit confirmation is now given, so the action executes and nothing is left to ask: no
  // spoken response is expected and no argument is prompted.
  const ListBuilt yes = dialog.Answer(DialogCore("type: YES_OR_NO_ANSWER is_yes: true"));
  EXPECT_TRUE(yes.action.interaction_info().execute());
  EXPECT_FALSE(yes.action.interaction_info().expecting_spoken_response());
  EXPECT_EQ(yes.input().resource_set_key().key(), Key::ACTION_PERFORM);
  EXPECT_EQ(yes.action.interaction_info().prompted_argument_id_size(), 0);
  // Here -1 is FeatureWeight's answer for a missing feature: the confirmation feature, at 1e9 in
  // the previous turn, is gone.
  EXPECT_EQ(yes.FeatureWeight("CreateList-Prompted-Confirmation"), -1);
}

// A request with neither name nor items still opens the list prompt, but with the empty-list
// condition that the two-item request does not get.
TEST(CreateListBuiltTest, FreshListWaitsForItems) {
  ListDialog dialog("");
  const ListBuilt built = dialog.Start("intent: LIST modality: CREATE");
  EXPECT_EQ(built.input().resource_set_key().key(), Key::LIST_GET);
  EXPECT_EQ(built.conditions(),
            (std::vector<std::string>{"MODAL_STATE", "CREATE_LIST_HAS_EMPTY_LIST"}));
  // Asserted first because the next line reads element 0.
  ASSERT_EQ(built.action.interaction_info().prompted_argument_id_size(), 1);
  EXPECT_EQ(built.action.interaction_info().prompted_argument_id(0), 4);
  EXPECT_EQ(built.action.interaction_info().prompted_field(), 4);
  EXPECT_EQ(built.modular().user_intent(0).done().secondary_display_text(0).string_value(),
            "%1$s");
  // No account: none of the four account extras.
  for (const char* key : {"authAccount", "account", "com.zarnex.android.vostrel.extra.ACCOUNT",
                          "android.intent.extra.EMAIL"}) {
    EXPECT_FALSE(built.HasExtra(key)) << key;
  }
}

// A MODIFY request with items skips the whole dialog: the first turn already executes, and its
// user intent requires no confirmation, unlike the EXPLICIT one of a new list.
TEST(CreateListBuiltTest, AppendExecutesAtOnce) {
  ListDialog dialog;
  const ListBuilt built = dialog.Start(
      "intent: LIST modality: MODIFY list { name { raw_text: 'todo' } item { modality: CREATE "
      "subject { raw_text: 'call' } } item { modality: CREATE subject { raw_text: 'write' } } }");
  EXPECT_TRUE(built.action.interaction_info().execute());
  EXPECT_TRUE(built.action.interaction_info().tts_is_eligible_for_background());
  EXPECT_EQ(built.input().resource_set_key().key(), Key::ACTION_PERFORM);
  const orvun::UserIntent& intent = built.modular().user_intent(0);
  EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::NONE);
  EXPECT_EQ(intent.title().string_value_l10n().id(), Message::APPEND_TO_LIST_CARD_TITLE);
  EXPECT_EQ(intent.done().prompt(0).vocalized_prompt().string_value(), "Done.");
  EXPECT_EQ(built.save_intent().action(), CreateListAction::kAppendListIntent);
  // Starts as false so that a missing extra fails the test just as a wrong value does.
  bool skip_ui_false = false;
  for (const auto& extra : built.save_intent().extra()) {
    if (extra.key() == "skipUi") {
      // A boolean extra other than the voice-query ones carries the text "false".
      skip_ui_false = extra.type() == orvun::AndroidBundleKeyValue::BOOLEAN &&
                      extra.value().string_value() == "false" && !extra.value().has_bool_value();
    }
  }
  EXPECT_TRUE(skip_ui_false);
}

// An append executed at once asserts what it added: a short addition by its items, one of
// four items or more by their count.
TEST(CreateListBuiltTest, AppendAssertsTheAddedItems) {
  // The two rows sit on either side of the limit: three items are asserted by name with no count,
  // while four also bring "items_count", expected as the string "4".
  const struct {
    std::vector<std::string> items;
    const char* condition;
    const char* count;  // nullptr: no "items_count"
  } cases[] = {
      {{"call", "write", "read"}, "CREATE_LIST_ASSERTION", nullptr},
      {{"call", "write", "read", "sleep"}, "CREATE_LIST_HAS_LONG_LIST_ASSERTION", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    // The list message is left open here so that the loop can append items; the closing brace is
    // added in the call to Start.
    std::string planning = "intent: LIST modality: MODIFY list { name { raw_text: 'todo' }";
    for (const std::string& item : c.items) {
      planning += " item { modality: CREATE subject { raw_text: '" + item + "' } }";
    }
    // A new dialog for each row keeps the previous action and context of one case out of the next.
    ListDialog dialog;
    const ListBuilt built = dialog.Start(planning + " }");
    const std::vector<std::string> conditions = built.conditions();
    // Looks for the one condition instead of comparing the whole list, so this test does not fix
    // which other conditions accompany it.
    EXPECT_NE(std::find(conditions.begin(), conditions.end(), c.condition), conditions.end());
    const auto& parameters = built.input().parameters();
    // An assertion, because at() on a missing key would abort the whole test program instead of
    // failing this test.
    ASSERT_EQ(parameters.count("added_items"), 1u);
    EXPECT_EQ(std::vector<std::string>(parameters.at("added_items").list_string_value().begin(),
                                       parameters.at("added_items").list_string_value().end()),
              c.items);
    EXPECT_EQ(parameters.count("items_count"), c.count == nullptr ? 0u : 1u);
    if (c.count != nullptr) {
      EXPECT_EQ(parameters.at("items_count").string_value(), c.count);
    }
  }
}

// The notes app's intent: the list actions carry the title and the items as parameters,
// any other action the subject and the text; the account extras only with an account.
TEST(CreateListBuiltTest, ListIntentExtras) {
  orvun::StringArgument title;
  title.set_value("shopping");
  std::vector<orvun::Argument> items(2);
  items[0].MutableExtension(orvun::StringArgument::string_argument)->set_value("milk");
  items[1].MutableExtension(orvun::StringArgument::string_argument)->set_value("eggs");
  const auto describe = [](const orvun::AndroidIntentExecutionInfo& intent) {
    std::vector<std::string> out;
    for (const auto& extra : intent.extra()) {
      std::string text = extra.key() + " " + orvun::AndroidBundleKeyValue::Type_Name(extra.type());
      const orvun::FormattedValue& value = extra.value();
      if (value.has_string_value()) text += " '" + value.string_value() + "'";
      if (value.has_string_value_l10n()) text += " l10n " + std::to_string(value.string_value_l10n().id());
      for (const std::string& element : value.array_value()) text += " [" + element + "]";
      for (const auto& parameter : value.parameter()) {
        text += " arg " + std::to_string(parameter.argument_id());
        // Tests presence, not value, so a transformation explicitly set to NONE is still printed.
        // That is how the items line "arg 2 NONE" differs from the title line "arg 1".
        if (parameter.has_transformation()) {
          text += " " + orvun::FormattedParameter::Transformation_Name(parameter.transformation());
        }
      }
      out.push_back(text);
    }
    return out;
  };
  // The one address is expected under three string keys and once more as a single-element array.
  const std::vector<std::string> kAccount = {
      "authAccount STRING 'a@example.com'", "account STRING 'a@example.com'",
      "com.zarnex.android.vostrel.extra.ACCOUNT STRING 'a@example.com'",
      "android.intent.extra.EMAIL STRING_ARRAY [a@example.com]"};
  const std::vector<std::string> kListExtras = {
      "com.zarnex.android.pvk.actions.EXTRA_LIST_NAME STRING arg 1",
      "com.zarnex.android.pvk.actions.EXTRA_ITEM_NAMES STRING_ARRAY arg 2 NONE"};
  // Extras are listed in the order they must be added, with account extras after the list extras.
  // Only the append row has skipUi. For the send action the title and items become one text, each
  // followed by a newline: "shopping", "milk" and "eggs" give "shopping\nmilk\neggs\n".
  const struct {
    std::string action;
    std::string account;
    std::vector<std::string> extras;
  } cases[] = {
      {CreateListAction::kCreateListIntent, "", kListExtras},
      {"com.zarnex.android.pvk.actions.UPDATE_ITEM_LIST", "", kListExtras},
      {CreateListAction::kAppendListIntent, "",
       {kListExtras[0], kListExtras[1], "skipUi BOOLEAN 'false'"}},
      {"android.intent.action.SEND", "",
       {"android.intent.extra.SUBJECT STRING l10n " +
            std::to_string(Message::SELF_NOTE_SUBJECT_TEXT),
        "android.intent.extra.TEXT STRING 'shopping\nmilk\neggs\n'"}},
      {CreateListAction::kCreateListIntent, "a@example.com",
       {kListExtras[0], kListExtras[1], kAccount[0], kAccount[1], kAccount[2], kAccount[3]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.account);
    // The flag may change only the MIME type; the extras must be the same either way.
    for (bool with_text_type : {false, true}) {
      orvun::AndroidIntentExecutionInfo intent;
      CreateListAction::FillListIntent(c.action, c.account, title, items, with_text_type, &intent);
      EXPECT_EQ(intent.action(), c.action);
      EXPECT_TRUE(intent.should_register_completion_token());
      EXPECT_EQ(intent.type(), with_text_type ? "text/plain" : "");
      const std::vector<std::string> extras = describe(intent);
      EXPECT_EQ(extras, c.extras);
    }
  }
}

TEST(CreateListBuiltTest, CancelledDialog) {
  ListDialog dialog;
  dialog.Start(kMilkAndEggs);
  // A cancel needs no dialog core answer beside it. The resulting turn is closed: it neither
  // executes nor listens, and its intent offers no frame or fields that another answer could fill.
  const ListBuilt cancelled = dialog.Answer(PlanningDeltas("delta { delta_type: CANCEL }"));
  EXPECT_EQ(cancelled.input().resource_set_key().key(), Key::ACTION_CANCELED);
  EXPECT_FALSE(cancelled.dti().HasExtension(FrameSet::frame_set));
  EXPECT_FALSE(cancelled.dti().HasExtension(DialogCoreConfig::dialog_core_config));
  EXPECT_FALSE(cancelled.action.interaction_info().expecting_spoken_response());
  EXPECT_FALSE(cancelled.action.interaction_info().execute());
  EXPECT_TRUE(cancelled.action.interaction_info().cancel());
}

// Changing an item takes two turns: one selects it, the next supplies the new text.
TEST(CreateListBuiltTest, SelectAndChangeAnItem) {
  ListDialog dialog;
  dialog.Start(kMilkAndEggs);
  const ListBuilt selected = dialog.Answer(DialogCore(
      "type: LIST_SELECTION_ANSWER operation: MODIFY_FIELD_VALUE field { offset: 1 } selection "
      "{ offset: 1 }"));
  EXPECT_EQ(selected.input().resource_set_key().key(), Key::LIST_UPDATE);
  ASSERT_EQ(selected.action.interaction_info().prompted_argument_id_size(), 1);
  // Offset 1 picks the second item, whose id is 6, so the prompt is now for that single argument
  // instead of the whole list, id 2.
  EXPECT_EQ(selected.action.interaction_info().prompted_argument_id(0), 6);  // eggs
  EXPECT_EQ(selected.action.interaction_info().prompted_field(), 4);
  // This answer names neither operation nor field. That it replaces eggs instead of adding an item
  // follows from the state the previous turn left behind.
  const ListBuilt changed = dialog.Answer(DialogCore("type: TEXT_ANSWER text { value: 'honey' }"));
  EXPECT_EQ(changed.conditions(),
            (std::vector<std::string>{"MODAL_STATE", "CREATE_LIST_FOLLOW_ON_LIST_AFTER_MODIFY"}));
  EXPECT_EQ(changed.modular().argument(2).GetExtension(orvun::StringArgument::string_argument)
                .value(),
            "honey");
  // The id is unchanged, so the item was replaced in place and not removed and added again.
  EXPECT_EQ(changed.modular().argument(2).id(), 6);
}

// The same request is built twice, and only the status given to the constructor differs, so the
// provider argument can come from nothing else.
TEST(CreateListBuiltTest, ProviderArgumentOnlyWhenSupported) {
  ListDialog plain;
  EXPECT_FALSE(plain.Start(kMilkAndEggs).modular().has_provider_argument());
  ListDialog supported("user@example.com",
                       "android_native_action_status { provider_argument_status: SUPPORTED }");
  const ListBuilt built = supported.Start(kMilkAndEggs);
  ASSERT_TRUE(built.modular().has_provider_argument());
  EXPECT_EQ(built.modular().provider_argument().id(), CreateListAction::kProviderArgumentId);
  EXPECT_EQ(built.modular().provider_argument().purpose(), 14);
}

// Built on the same pattern as the provider argument test: without the declared status the action
// has no requirement at all, even though an account is set.
TEST(CreateListBuiltTest, SignedInRequirementOnlyWhenSupported) {
  ListDialog plain;
  EXPECT_EQ(plain.Start(kMilkAndEggs).modular().requirement_size(), 0);
  ListDialog supported("user@example.com",
                       "android_native_action_status { signed_in_requirement_status: SUPPORTED }");
  const ListBuilt built = supported.Start(kMilkAndEggs);
  ASSERT_EQ(built.modular().requirement_size(), 1);
  EXPECT_EQ(built.modular().requirement(0).type(), orvun::Requirement::SIGNED_IN);
  EXPECT_EQ(built.modular().requirement(0).resource_set().display_prompt().string_value_l10n().id(),
            Message::SELF_NOTE_SIGNED_IN_REQUIREMENT_SARNITH);
}

// The texts of one locale's source table, read on their own: NAME TAB ORIGIN TAB TEXT.
std::map<std::string, std::string> LocaleTexts(const std::string& locale) {
  std::map<std::string, std::string> texts;
  // The directory comes from a macro that the build has to define. If the file cannot be opened
  // the map stays empty, which the assertions at the start of the localized test catch.
  std::ifstream file(std::string(ACTIONS_VERTICALS_MESSAGE_TEXTS) + "/" + locale + ".txt");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find('\t');
    const size_t second = line.find('\t', first + 1);
    // A line without tabs is handled too: first is npos, first + 1 wraps to 0, and the second
    // search also finds nothing. Lines with fewer than two tabs are skipped.
    if (first == std::string::npos || second == std::string::npos) continue;
    // Everything after the second tab is the text, including further tabs. If a name occurs twice,
    // the later line wins.
    texts[line.substr(0, first)] = line.substr(second + 1);
  }
  return texts;
}

// The same dialog as the app drives it in each locale: every turn's ActionV2 is localized
// with the real message map before it goes back as the next turn's previous action.
class LocalizedListDialogTest : public testing::TestWithParam<const char*> {};

TEST_P(LocalizedListDialogTest, TwoItemsThenAnAddARemovalAndAYes) {
  // Not const, because operator[] is used for the lookups below; it yields an empty string for a
  // name the table lacks.
  std::map<std::string, std::string> texts = LocaleTexts(GetParam());
  // Without these checks a missing entry would become an empty expected text, and an action with
  // an empty label would pass.
  ASSERT_FALSE(texts["CREATE_LIST_CARD_TITLE"].empty());
  ASSERT_FALSE(texts["CREATE_LIST_SAVE_LABEL"].empty());
  ListDialog dialog("user@example.com", "", GetParam());
  // Holds what must be true of the turns it is applied to, whatever the locale: the save label is
  // translated, while the item template and the card template are not.
  const auto check = [&](const ListBuilt& built) {
    const orvun::UserIntent& intent = built.modular().user_intent(0);
    EXPECT_EQ(intent.execute_info(0).label().string_value(), texts["CREATE_LIST_SAVE_LABEL"]);
    // Texts that bypass the message map stay verbatim in every locale.
    const orvun::Argument& list = built.modular().argument(built.modular().argument_size() - 1);
    EXPECT_EQ(list.GetExtension(orvun::ListArgument::list_argument)
                  .add_item_template()
                  .formatted_label()
                  .parameter(0)
                  .list_format()
                  .list_item_string_value(0),
              "Item %1$s");
    EXPECT_EQ(intent.done().secondary_display_text(0).string_value(), "%1$s<br>%2$s");
  };
  const ListBuilt first = dialog.Start(kMilkAndEggs);
  check(first);
  EXPECT_EQ(first.modular().user_intent(0).title().string_value(),
            texts["CREATE_LIST_CARD_TITLE"]);
  check(dialog.Answer(AddItem("butter")));
  // Offset 0 removes milk, the first item, leaving eggs and the added butter in their order.
  const ListBuilt removed = dialog.Answer(DialogCore(
      "type: LIST_SELECTION_ANSWER operation: CLEAR_FIELD_VALUE field { offset: 1 } selection { "
      "offset: 0 }"));
  check(removed);
  std::vector<std::string> items;
  for (const orvun::Argument& argument : removed.modular().argument()) {
    // Tells items from the other arguments by id: the title is 1 and the list is 2, while item ids
    // begin above them.
    if (argument.id() >= 4) {
      items.push_back(argument.GetExtension(orvun::StringArgument::string_argument).value());
    }
  }
  EXPECT_EQ(items, (std::vector<std::string>{"eggs", "butter"}));
  const ListBuilt finished = dialog.Answer(PlanningDeltas("delta { delta_type: FINISH }") +
                                       DialogCore("type: TEXT_ANSWER"));
  // The title is compared as text here, where the unlocalized test compares the message id.
  EXPECT_EQ(finished.modular().user_intent(0).title().string_value(),
            texts["CREATE_LIST_SAVE_OR_CHANGE_SARNITH"]);
  const ListBuilt yes = dialog.Answer(DialogCore("type: YES_OR_NO_ANSWER is_yes: true"));
  check(yes);
  EXPECT_TRUE(yes.action.interaction_info().execute());
  EXPECT_EQ(yes.input().resource_set_key().key(), Key::ACTION_PERFORM);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocalizedListDialogTest,
                         testing::Values("en-US", "fr-FR", "it-IT", "de-DE", "es-ES"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // Test names may hold only letters, digits and underscores, so "en-US"
                           // becomes "enUS". A locale added to the list needs a hyphen, because
                           // erase throws when find returns npos.
                           name.erase(name.find('-'), 1);
                           return name;
                         });

}  // namespace
}  // namespace actions
}  // namespace quality

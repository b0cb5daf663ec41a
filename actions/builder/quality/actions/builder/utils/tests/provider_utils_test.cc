/*
 * Checks how a user's app choice is resolved, stored, prompted for and read back. Small builders
 * make the inputs: a helper with numbered providers, a parse with given offsets, and an action
 * with given rankings. The helper is stateful and the tests follow its order: AddProviderArgument
 * must run before prompts can be added, and the outcome of ApplyDialogCoreProviderParse decides
 * whether later calls write the client-decides and attempt fields. The remaining tests cover
 * functions that read a selected provider, its package, a voice setting or a named app from
 * finished messages.
 */
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"

#include <string>
#include <vector>

#include <android/log_testing.h>

#include "gtest/gtest.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"
#include "quality/orvun/api/proto/selection.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using nlp_semantic_parsing::models::dialog_core::DialogCore;

// Names follow the index, so "app1" identifies provider 1 whichever way a test found it. The 3
// passed to the constructor comes back as the argument id in later checks.
ProviderHelper WithProviders(int count) {
  ProviderHelper helper(3);
  for (int i = 0; i < count; ++i) helper.mutable_provider_argument()->add_provider()->set_name("app" + std::to_string(i));
  return helper;
}

// Builds a parse that passes the domain and extension checks, leaving the type and the number of
// offsets to the test. Each offset becomes one selection; an empty list gives none.
nlp_semantic_parsing::AnalyzerResponse DialogCoreParse(DialogCore::TurnType type,
                                                       std::vector<int> offsets) {
  nlp_semantic_parsing::AnalyzerResponse response;
  auto* parse = response.add_parse();
  parse->mutable_identifiers()->set_domain("dialog_core");
  DialogCore* core = parse->mutable_interpretation_list()->add_interpretation()->MutableExtension(
      DialogCore::dialog_core);
  core->set_type(type);
  for (int offset : offsets) core->add_selection()->set_offset(offset);
  return response;
}

// Indices refer to the full provider list. Even an empty list would create the provider_selection
// message, which is why ListChoices calls this only when there is something to suppress.
void Suppress(ProviderHelper* helper, std::vector<int> indices) {
  auto* selection = helper->mutable_provider_argument()->mutable_provider_selection();
  for (int index : indices) selection->add_suppressed()->set_list_index(index);
}

TEST(ProviderHelperTest, ListChoices) {
  struct Case {
    int providers;
    std::vector<int> suppressed;  // a selection exists when not empty
    int offset;
    bool applied;
    // Index in the full provider list, while offset counts only providers not suppressed. For
    // refused offsets it is -1 and isn't read.
    int chosen;
    std::string debug;
  };
  // With 0 suppressed, providers 1 and 2 remain, so offset 0 means provider 1. With 1 suppressed,
  // 0 and 2 remain and -1 picks the last, 2. A negative offset has the number of available
  // providers added first: 2 + (-3) = -1 is still negative and refused, and the message's last
  // offset is that sum. Offset 2 with two available is one past the end.
  const Case cases[] = {
      {3, {}, 1, true, 1, "Selected app offset is 1.\n"},
      {3, {0}, 0, true, 1, "Selected app offset is 0.\n"},
      {3, {1}, -1, true, 2, "Selected app offset is -1.\n"},
      {3, {0, 0}, 1, true, 2, "Selected app offset is 1.\n"},  // duplicates count once
      {3, {}, 3, false, -1,
       "Selected app offset is 3.\nProvider argument has 3 providers, but selected offset is 3 .\n"
       "ApplyDelta for AppSelection resulted in NO updated Action.\n"},
      {3, {2}, 2, false, -1,
       "Selected app offset is 2.\nProvider argument has 2 available providers, but selected "
       "offset is 2 .\nApplyDelta for AppSelection resulted in NO updated Action.\n"},
      {3, {0}, -3, false, -1,
       "Selected app offset is -3.\nProvider argument has 2 available providers, but selected "
       "offset is -1 .\nApplyDelta for AppSelection resulted in NO updated Action.\n"},
      // Without an earlier selection a negative offset also counts from the end, and one
      // that stays negative is refused instead of stored.
      {3, {}, -1, true, 2, "Selected app offset is -1.\n"},
      {3, {}, -4, false, -1,
       "Selected app offset is -4.\nProvider argument has 3 available providers, but selected "
       "offset is -1 .\nApplyDelta for AppSelection resulted in NO updated Action.\n"},
  };
  for (const Case& c : cases) {
    ProviderHelper helper = WithProviders(c.providers);
    if (!c.suppressed.empty()) Suppress(&helper, c.suppressed);
    const std::string before = helper.provider_argument().SerializeAsString();
    std::string debug;
    EXPECT_EQ(helper.ApplyDialogCoreProviderParse(DialogCoreParse(DialogCore::LIST_SELECTION_ANSWER, {c.offset}), &debug),
              c.applied)
        << c.offset;
    EXPECT_EQ(debug, c.debug) << c.offset;
    if (c.applied) {
      EXPECT_EQ(helper.dialog_state(), ProviderHelper::SELECTION_UPDATED);
      const auto& selection = helper.provider_argument().provider_selection();
      ASSERT_EQ(selection.ranking_size(), 1);
      EXPECT_EQ(selection.ranking(0).list_index(), c.chosen) << c.offset;
      EXPECT_EQ(selection.ranking(0).selection_type(), orvun::ListItem::USER_SELECTED);
      EXPECT_EQ(selection.suppressed_size(), 0);
      // What is stored is what GetSelectedProvider then finds.
      orvun::ModularAction action;
      // The stored index refers to the full list, so reading it back by name shows that the offset
      // was translated and not stored as given: {3, {0}, 0} must yield "app1".
      helper.AddProviderArgument(&action);
      ASSERT_NE(GetSelectedProvider(action), nullptr) << c.offset;
      EXPECT_EQ(GetSelectedProvider(action)->name(), "app" + std::to_string(c.chosen));
    } else {
      EXPECT_EQ(helper.dialog_state(), ProviderHelper::NOTHING_APPLIED);
      EXPECT_EQ(helper.provider_argument().SerializeAsString(), before);
    }
  }
}

TEST(ProviderHelperTest, RejectedParses) {
  // One helper is reused for all calls, so the last check also shows that no refused parse left a
  // selection behind.
  ProviderHelper helper = WithProviders(3);
  std::string debug;
  EXPECT_FALSE(helper.ApplyDialogCoreProviderParse(nlp_semantic_parsing::AnalyzerResponse(), &debug));
  EXPECT_EQ(debug, "There is no interpretation from dialog_core domain.\n");
  EXPECT_EQ(helper.dialog_state(), ProviderHelper::NOTHING_APPLIED);

  nlp_semantic_parsing::AnalyzerResponse without_extension;
  auto* parse = without_extension.add_parse();
  parse->mutable_identifiers()->set_domain("dialog_core");
  parse->mutable_interpretation_list()->add_interpretation();
  debug.clear();
  EXPECT_FALSE(helper.ApplyDialogCoreProviderParse(without_extension, &debug));
  EXPECT_EQ(debug, "Interpretation has no DialogCore extension.\n");

  debug.clear();
  EXPECT_FALSE(helper.ApplyDialogCoreProviderParse(DialogCoreParse(DialogCore::YES_OR_NO_ANSWER, {}), &debug));
  EXPECT_EQ(debug, "DialogCore type 3 is not LIST_SELECTION_ANSWER.\n");
  debug.clear();
  EXPECT_FALSE(helper.ApplyDialogCoreProviderParse(DialogCoreParse(DialogCore::LIST_SELECTION_ANSWER, {0, 1}), &debug));
  EXPECT_EQ(debug, "DialogCore has 2 selections for LIST_SELECTION_ANSWER.\n");
  // Covers zero selections and a null debug string at once; the text is optional.
  EXPECT_FALSE(helper.ApplyDialogCoreProviderParse(DialogCoreParse(DialogCore::LIST_SELECTION_ANSWER, {}), nullptr));

  debug.clear();
  // Cancelling counts as applied: the result is true although no provider is chosen, and
  // dialog_state tells it from a selection.
  EXPECT_TRUE(helper.ApplyDialogCoreProviderParse(DialogCoreParse(DialogCore::EXPLICIT_CANCEL, {}), &debug));
  EXPECT_EQ(debug, "Applied CANCEL DialogCore type.\n");
  EXPECT_EQ(helper.dialog_state(), ProviderHelper::CANCELLED);
  EXPECT_FALSE(helper.provider_argument().has_provider_selection());
}

TEST(ProviderHelperTest, TheArgumentAndItsStatusGate) {
  ProviderHelper helper = WithProviders(2);
  orvun::ModularAction action;
  volumbrex::AndroidNativeActionStatus status;  // provider_argument_status defaults to DISABLED
  EXPECT_FALSE(helper.MaybeAddProviderArgument(status, &action));
  EXPECT_FALSE(action.has_provider_argument());
  status.set_provider_argument_status(volumbrex::AndroidNativeActionStatus::SUPPORTED);
  // The status now allows the argument, so the null action alone causes the refusal, and added()
  // must not turn true on it.
  EXPECT_FALSE(helper.MaybeAddProviderArgument(status, nullptr));
  EXPECT_FALSE(helper.added());
  EXPECT_TRUE(helper.MaybeAddProviderArgument(status, &action));
  EXPECT_TRUE(helper.added());
  EXPECT_EQ(action.provider_argument().id(), 3);
  EXPECT_EQ(action.provider_argument().purpose(), 14);
  EXPECT_EQ(action.provider_argument().ve_ui_type(), 13239);
  orvun::ProviderArgument copy;
  EXPECT_TRUE(CopyProviderArgument(&copy, action));
  EXPECT_EQ(copy.provider_size(), 2);
  orvun::ProviderArgument untouched;
  // One provider is put in beforehand so that a failed copy which cleared its target would show as
  // size 0.
  untouched.add_provider();
  EXPECT_FALSE(CopyProviderArgument(&untouched, orvun::ModularAction()));
  EXPECT_EQ(untouched.provider_size(), 1);
}

TEST(ProviderHelperTest, OnScreenPrompts) {
  ProviderHelper helper = WithProviders(2);
  orvun::ActionPrompts prompts;
  const PromptSpec empty(53, 55);  // ids of the schema: others would not survive a closed enum
  const PromptSpec selection(760, 759);
  EXPECT_FALSE(helper.AddProviderArgumentPrompts(empty, selection, 0, &prompts));  // not added
  orvun::ModularAction action;
  helper.AddProviderArgument(&action);
  // Of the values tried as third argument, 0 lets these prompts through and 1 doesn't.
  // AddAppSelectionByVoicePrompts in the next test is the reverse, so the two methods don't both
  // answer the same request.
  EXPECT_FALSE(helper.AddProviderArgumentPrompts(empty, selection, 1, &prompts));
  EXPECT_FALSE(helper.AddProviderArgumentPrompts(empty, selection, 0, nullptr));
  EXPECT_EQ(prompts.prompt_size(), 0);
  EXPECT_TRUE(helper.AddProviderArgumentPrompts(empty, selection, 0, &prompts));
  ASSERT_EQ(prompts.prompt_size(), 1);
  EXPECT_EQ(prompts.prompt(0).prompted_argument_id(), 3);
  const auto& sets = prompts.prompt(0).GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt).resource_set();
  // One prompt holds both texts: set 0 comes from the empty spec and set 1 from the selection
  // spec, which also carries a minimum of two items.
  ASSERT_EQ(sets.size(), 2);
  EXPECT_EQ(sets[0].display_prompt().string_value_l10n().id(), 53);
  EXPECT_EQ(sets[0].vocalized_prompt().string_value_l10n().id(), 55);
  EXPECT_FALSE(sets[0].has_interaction());
  EXPECT_EQ(sets[1].display_prompt().string_value_l10n().id(), 760);
  EXPECT_EQ(sets[1].vocalized_prompt().string_value_l10n().id(), 759);
  EXPECT_EQ(sets[1].minimum_number_of_items(), 2);

  // Zero ids leave the texts out, but the selection's display id is always written.
  orvun::ActionPrompts sparse;
  EXPECT_TRUE(helper.AddProviderArgumentPrompts(PromptSpec(), PromptSpec(), 0, &sparse));
  const auto& sparse_sets = sparse.prompt(0).GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt).resource_set();
  EXPECT_FALSE(sparse_sets[0].has_display_prompt());
  EXPECT_FALSE(sparse_sets[0].has_vocalized_prompt());
  EXPECT_TRUE(sparse_sets[1].display_prompt().has_string_value_l10n());
  EXPECT_FALSE(sparse_sets[1].has_vocalized_prompt());
}

TEST(ProviderHelperTest, ByVoicePrompts) {
  ProviderHelper helper = WithProviders(2);
  orvun::ModularAction action;
  helper.AddProviderArgument(&action);
  PromptSpec empty(53, 55);
  empty.interaction = orvun::ResourceSet::OPEN_MIC;
  PromptSpec reprompt;
  reprompt.display_message_id = 60;
  // Each vocalized id yields one reprompt set, so the length of this list fixes the number of
  // attempts. With three ids and the empty set in front, four sets are expected below.
  reprompt.vocalized_message_ids = {81, 86, 53};
  orvun::ActionPrompts prompts;
  EXPECT_FALSE(helper.AddAppSelectionByVoicePrompts(empty, reprompt, "app_choice", 0, &prompts));
  EXPECT_TRUE(helper.AddAppSelectionByVoicePrompts(empty, reprompt, "app_choice", 1, &prompts));
  const auto& sets = prompts.prompt(0).GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt).resource_set();
  ASSERT_EQ(sets.size(), 4);
  EXPECT_EQ(sets[0].interaction(), orvun::ResourceSet::OPEN_MIC);
  // The microphone opens for the first two reprompts and the last one stops, since no further
  // attempt follows.
  const orvun::ResourceSet::Interaction expected[] = {orvun::ResourceSet::OPEN_MIC, orvun::ResourceSet::OPEN_MIC,
                                                      orvun::ResourceSet::STOP};
  for (int i = 0; i < 3; ++i) {
    // Set 0 is the one from the empty spec, so attempt i is at i + 1: attempt 1 is sets[2], spoken
    // with id 86.
    const orvun::ResourceSet& set = sets[i + 1];
    EXPECT_EQ(set.number_of_attempts(), i);
    EXPECT_EQ(set.interaction(), expected[i]);
    EXPECT_EQ(set.display_prompt().string_value_l10n().id(), 60);
    EXPECT_EQ(set.vocalized_prompt().string_value_l10n().id(), reprompt.vocalized_message_ids[i]);
    EXPECT_EQ(set.dialog_turn_intent().reprompt_count(), i);
    const auto& field = set.dialog_turn_intent().GetExtension(quality::dialog_manager::DialogCoreConfig::dialog_core_config).user_turn_field(0);
    EXPECT_EQ(field.type(), quality::dialog_manager::DialogField::LIST_SELECTION_VALUE);
    EXPECT_TRUE(field.is_prompted());
    EXPECT_EQ(field.list_item_source(), quality::dialog_manager::DialogField::PROVIDER_SELECT);
    EXPECT_EQ(set.dialog_turn_intent().user_turn_feature(0).feature_name(), "app_choice");
    EXPECT_EQ(set.dialog_turn_intent().user_turn_feature(0).feature_weight(), 1.0e9);
  }
}

TEST(ProviderHelperTest, InteractionAndDeferredAttemptsOnlyWhenNothingApplied) {
  ProviderHelper helper = WithProviders(2);
  orvun::InteractionInfo info;
  orvun::ActionV2 action;
  // With 0 and no parse handled yet, both calls must leave their targets alone: a fresh helper
  // doesn't count as NOTHING_APPLIED.
  helper.MaybeLetClientDecideInteraction(0, &info);
  helper.MaybeSetDeferredAttempts(2, &action);
  EXPECT_FALSE(info.has_client_should_decide_interaction());
  EXPECT_FALSE(action.HasExtension(orvun::DeferredAction::deferred_action));
  helper.MaybeLetClientDecideInteraction(1, &info);
  EXPECT_TRUE(info.client_should_decide_interaction());
  // An empty response is refused and moves the helper to NOTHING_APPLIED, which opens the two
  // calls below. The result is ignored because only this state change matters here.
  helper.ApplyDialogCoreProviderParse(nlp_semantic_parsing::AnalyzerResponse(), nullptr);
  orvun::InteractionInfo after;
  helper.MaybeLetClientDecideInteraction(0, &after);
  helper.MaybeSetDeferredAttempts(2, &action);
  EXPECT_TRUE(after.client_should_decide_interaction());
  EXPECT_EQ(action.GetExtension(orvun::DeferredAction::deferred_action).number_of_attempts(), 2);
}

// Writes rankings directly instead of through ApplyDialogCoreProviderParse, so tests can store
// indices that a dialog choice would not produce, such as 7 or -1 in a list of three.
orvun::ModularAction WithRankings(int providers, std::vector<std::pair<int, orvun::ListItem::SelectionType>> rankings) {
  ProviderHelper helper = WithProviders(providers);
  auto* selection = helper.mutable_provider_argument()->mutable_provider_selection();
  for (const auto& ranking : rankings) {
    auto* item = selection->add_ranking();
    item->set_list_index(ranking.first);
    item->set_selection_type(ranking.second);
  }
  orvun::ModularAction action;
  helper.AddProviderArgument(&action);
  return action;
}

TEST(SelectedProviderTest, TheSelectionMustBeValid) {
  EXPECT_EQ(GetSelectedProvider(orvun::ModularAction()), nullptr);
  EXPECT_EQ(GetSelectedProvider(WithRankings(3, {})), nullptr);
  ASSERT_NE(GetSelectedProvider(WithRankings(3, {{2, orvun::ListItem::AUTOMATIC}})), nullptr);
  // The action is a temporary that dies at the end of the statement, so the name is read in the
  // same expression; don't keep the pointer in a variable.
  EXPECT_EQ(GetSelectedProvider(WithRankings(3, {{2, orvun::ListItem::AUTOMATIC}}))->name(), "app2");
  // A first entry that is only suggested and points outside the list: null, even with a
  // valid user choice after it.
  EXPECT_EQ(GetSelectedProvider(WithRankings(3, {{7, orvun::ListItem::SUGGESTED}, {1, orvun::ListItem::USER_SELECTED}})),
            nullptr);
  // A suggestion isn't a selection. It is skipped when its index is valid, and the user's choice
  // after it counts; alone, as in the next check, it gives null.
  EXPECT_EQ(GetSelectedProvider(WithRankings(3, {{1, orvun::ListItem::SUGGESTED}, {1, orvun::ListItem::USER_SELECTED}}))->name(),
            "app1");
  EXPECT_EQ(GetSelectedProvider(WithRankings(3, {{1, orvun::ListItem::SUGGESTED}})), nullptr);
  EXPECT_EQ(GetSelectedProvider(WithRankings(3, {{-1, orvun::ListItem::USER_SELECTED}})), nullptr);

  orvun::ActionV2 action;
  std::string package = "unchanged";
  EXPECT_FALSE(GetSelectedProviderPackage(nullptr, &package));
  EXPECT_FALSE(GetSelectedProviderPackage(&action, &package));
  // Index 1 must exist, since mutable_provider(1) doesn't add entries. Provider 0 gets no package,
  // so a lookup that took the first provider would not find this name.
  orvun::ModularAction modular = WithRankings(2, {{1, orvun::ListItem::USER_SELECTED}});
  modular.mutable_provider_argument()
      ->MutableExtension(orvun::ProviderArgument::provider_argument)
      ->mutable_provider(1)
      ->MutableExtension(orvun::AndroidIntentProvider::android_intent_provider)
      ->set_pkg("com.example.notes");
  *action.MutableExtension(orvun::ModularAction::modular_action) = modular;
  EXPECT_TRUE(GetSelectedProviderPackage(&action, &package));
  EXPECT_EQ(package, "com.example.notes");
}

TEST(ProviderUtilsTest, AppSelectionByVoiceNeedsOptInAndTheTypeSetting) {
  orvun::ActionConverterParams params;
  volumbrex::ActionInput input;
  (*input.mutable_action_type_params())[orvun::SET_ALARM].set_app_selection_by_voice_enabled(true);
  params.set_action_input(&input);
  EXPECT_FALSE(IsAppSelectionByVoiceEnabled(params, orvun::SET_ALARM));
  knowledge_context::ClientOptInContext opt_in;
  // params keeps this pointer, so set_opted_in below takes effect without attaching the context
  // again. An attached context that isn't opted in still gives false.
  params.client_opt_in_context = &opt_in;
  EXPECT_FALSE(IsAppSelectionByVoiceEnabled(params, orvun::SET_ALARM));
  opt_in.mutable_device_state_and_content_status()->set_opted_in(true);
  EXPECT_TRUE(IsAppSelectionByVoiceEnabled(params, orvun::SET_ALARM));
  // Only SET_ALARM got an entry in action_type_params; opting in doesn't enable other types.
  EXPECT_FALSE(IsAppSelectionByVoiceEnabled(params, orvun::SET_TIMER));
}

TEST(ProviderUtilsTest, NamedAppMedium) {
  nlp_semantic_parsing::models::planning::Planning planning;
  nlp_semantic_parsing::models::planning::Medium medium;
  std::string debug;
  EXPECT_FALSE(GetNamedAppMedium(planning, &medium, &debug));
  planning.mutable_medium()->set_raw_text("Keep");
  EXPECT_FALSE(GetNamedAppMedium(planning, &medium, &debug));
  planning.mutable_medium()->add_package("com.example.keep");
  planning.mutable_medium()->add_package("com.example.keep2");
  EXPECT_FALSE(GetNamedAppMedium(planning, nullptr, &debug));
  // The refused calls, including the one with a null output, must not write debug text.
  EXPECT_EQ(debug, "");
  EXPECT_TRUE(GetNamedAppMedium(planning, &medium, &debug));
  EXPECT_EQ(medium.package_size(), 2);
  // One line for the name and one per package, in the order they were added.
  EXPECT_EQ(debug, "Got App name: Keep.\nPackage: com.example.keep.\nPackage: com.example.keep2.\n");
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality

// quality::actions::CreateListAction: creates a list in the notes app, or adds items to
// an existing one, over a dialog of several turns ("make a shopping list with milk and
// eggs", "add butter", "remove the second one", "change eggs to honey", "that is all",
// "yes"). It holds the list as modular arguments (a title, one argument per item and a
// list argument that orders them) and runs four dialog frames over the turns:
// change_field, title, list and confirmation.
//
// The dialog side: the first fill from the interpretation or the previous
// ActionV2, the follow-on planning deltas and dialog-core answers, the item operations
// and the frames. The built side: the modular ActionV2 with the title, item and list
// arguments, the user intent that hands the list to the notes app, the interaction info
// that says whether to execute, and the prompt instructions of the string-factory input
// with its dialog turn intent. One action lives for one build call on the request's thread (see
// Action); what the next turn needs travels in the built ActionV2 and in the frame set.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_CREATE_LIST_ACTION_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_CREATE_LIST_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "actions/verticals/productivity/frames/change_field_frame.h"
#include "actions/verticals/productivity/frames/confirmation_frame.h"
#include "actions/verticals/productivity/frames/list_frame.h"
#include "actions/verticals/productivity/frames/string_frame.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

class CreateListAction : public Action {
 public:
  static constexpr int32_t kTitleArgumentId = 1;
  static constexpr int32_t kListArgumentId = 2;
  static constexpr int32_t kProviderArgumentId = 3;
  static constexpr int32_t kEmptyItemId = 4;
  static constexpr int32_t kAddItemTemplateId = -1;
  static constexpr char kCreateListIntent[] = "com.zarnex.android.pvk.actions.CREATE_ITEM_LIST";
  static constexpr char kAppendListIntent[] = "com.zarnex.android.pvk.actions.APPEND_ITEM_LIST";

  using DialogCore = nlp_semantic_parsing::models::dialog_core::DialogCore;
  using ListSelection = nlp_semantic_parsing::models::dialog_core::ListSelection;
  using Planning = nlp_semantic_parsing::models::planning::Planning;
  using PlanningDelta = nlp_semantic_parsing::models::planning::PlanningDelta;
  using ListItem = nlp_semantic_parsing::models::planning::ListItem;

  CreateListAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                   const orvun::ActionV2* previous_action);
  ~CreateListAction() override;

  // Applies this turn's planning deltas or dialog-core answer; a turn that changes
  // nothing is counted as a reprompt. False only for a cancelled previous action.
  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  // Fills the arguments once, prepares the frames and resolves them; always true.
  bool FinalizeAction(std::string* debug) override;

  // The built action: CREATE_LIST, its arguments, provider argument, user intent and
  // signed-in requirement.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
  // The title, every item and the list argument, in this order.
  std::vector<orvun::Argument> GetArguments() override;
  // The one user intent that saves the list in the notes app.
  std::vector<orvun::UserIntent> GetUserIntents() override;
  // Fills the dialog turn intent and decides execution and the prompted argument.
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;

  // The notes app's list intent: the title and items as extras, the account extras only
  // with an account.
  static void FillListIntent(const std::string& action, const std::string& account,
                             const orvun::StringArgument& title,
                             const std::vector<orvun::Argument>& items, bool with_text_type,
                             orvun::AndroidIntentExecutionInfo* intent);
  // The signed-in requirement when the action input supports it; empty otherwise.
  static std::vector<orvun::Requirement> GetSignedInRequirement(
      const orvun::ActionConverterParams* params);
  void FillDialogTurnIntent(dialog_manager::DialogTurnIntent* dialog_turn_intent);

  // The first fill, once per build: from the planning interpretation, else from the
  // previous ActionV2.
  bool InitializeModularArguments(std::string* debug);
  bool FillModularArgumentsFromInterpretation(const Planning& planning, std::string* debug);
  bool FillModularArgumentsFromActionV2(const orvun::ActionV2& previous, std::string* debug);

  // Item operations. Positions count in display order.
  bool AddListItems(const google::protobuf::RepeatedPtrField<ListItem>& items,
                    std::string* debug);
  // Adds one item; false when no item id is left.
  bool AddListItem(const std::string& text);
  void MaybeAddEmptyItem(std::string* debug);
  void MaybeUpdateItemLabel(std::string* debug);
  bool DeleteListItem(int position, std::string* debug);
  bool UpdateListItem(int position, const std::string& text, std::string* debug);
  bool HasOnlyEmptyItem() const;
  // One more than the largest of 4 and every item id; -1 when that would overflow.
  int32_t NextItemArgumentId() const;

  // Follow-on planning deltas.
  bool HandleFollowOnPlanningParseDeltas(const Planning& planning, std::string* debug);
  bool HandleSetDelta(const Planning& planning, const PlanningDelta& delta, std::string* debug);
  bool HandleSelectDelta(const PlanningDelta& delta, std::string* debug);
  bool HandleConfirmDelta(const PlanningDelta& delta, std::string* debug);
  bool HandleCancelDelta(const PlanningDelta& delta, std::string* debug);
  bool HandleAppendDelta(const Planning& planning, const PlanningDelta& delta,
                         std::string* debug);
  bool HandleFinishDelta(const PlanningDelta& delta, std::string* debug);

  // Dialog-core answers, routed by the frame the previous turn asked for.
  bool HandleDialogCoreParse(const nlp_semantic_parsing::AnalyzerResponse& response,
                             std::string* debug);
  bool HandleTitleUpdateDialogCoreParse(const DialogCore& answer, bool prompted_for_title,
                                        std::string* debug);
  bool HandlePromptAnItemDialogCoreParse(const DialogCore& answer, int position,
                                         std::string* debug);
  bool HandleItemsUpdateDialogCoreParse(const DialogCore& answer, bool prompted_for_items,
                                        std::string* debug);
  bool HandleChangeNoMatchItemDialogCoreParse(const DialogCore& answer, std::string* debug);
  bool HandleFieldSelectDialogCoreParse(const DialogCore& answer, bool has_selection_prefix,
                                        std::string* debug);
  bool HandleConfirmationDialogCoreParse(const DialogCore& answer, std::string* debug);
  // The display position of a selection (a negative offset counts from the end); -1
  // when out of range.
  int GetDialogCoreFieldSelection(const ListSelection& selection, std::string* debug) const;

  const orvun::StringArgument& title() const { return title_; }
  const orvun::ListArgument& list() const { return list_; }
  const std::vector<orvun::Argument>& items() const { return items_; }
  const std::string& intent_action() const { return intent_action_; }
  const std::string& account() const { return account_; }
  bool append_mode() const { return append_mode_; }
  bool updated() const { return updated_; }
  bool confirmed() const { return confirmed_; }
  bool expecting_spoken_response() const { return expecting_spoken_response_; }
  int32_t selected_item_index() const { return selected_item_index_; }
  int32_t added_count() const { return added_count_; }
  dialog_manager::ListFrameState::Operation last_operation() const { return last_operation_; }
  const std::vector<std::string>& added_texts() const { return added_texts_; }
  const std::vector<std::string>& removed_texts() const { return removed_texts_; }
  const std::string& modified_old_text() const { return modified_old_text_; }
  const std::string& modified_new_text() const { return modified_new_text_; }
  const dialog_manager::ChangeFieldFrame& change_field_frame() const { return change_field_frame_; }
  const dialog_manager::StringFrame& title_frame() const { return title_frame_; }
  const dialog_manager::ListFrame& list_frame() const { return list_frame_; }
  const dialog_manager::ConfirmationFrame& confirmation_frame() const {
    return confirmation_frame_;
  }
  const dialog_manager::FrameOutput& frame_output() const { return frame_output_; }
  const dialog_manager::FrameSet& frame_set() const { return frame_set_; }

 private:
  // Writes the item argument: its id (unless the template id), removable, multi-line
  // text.
  static void FillItemArgument(int32_t id, const std::string& text, orvun::Argument* argument);
  bool AddItemFromPlanningListItem(int32_t id, const ListItem& list_item);
  // Appends an item with `id`, dropping the placeholder first.
  void AppendItem(int32_t id, const std::string& text);
  void SetTitle(const std::string& title);
  void PrepareFrames();
  // The list frame's state in the previous turn's frame set, or null.
  const dialog_manager::FrameState* PreviousListFrameState() const;
  const dialog_manager::ListFrameState& PreviousListState() const;
  std::string PreviousExclusiveFrameId() const;

  // The prompt of one frame render info, by its field id.
  void HandleFrameRenderInfo(const dialog_manager::FrameRenderInfo& render_info,
                             dialog_manager::DialogTurnIntent* dialog_turn_intent);
  void HandleTitleRenderInfo(const dialog_manager::FrameRenderInfo& render_info,
                             dialog_manager::DialogTurnIntent* dialog_turn_intent);
  void HandleListRenderInfo(const dialog_manager::FrameRenderInfo& render_info,
                            dialog_manager::DialogTurnIntent* dialog_turn_intent);
  void HandleChangeFieldRenderInfo(const dialog_manager::FrameRenderInfo& render_info,
                                   dialog_manager::DialogTurnIntent* dialog_turn_intent);
  void HandleConfirmationRenderInfo(const dialog_manager::FrameRenderInfo& render_info,
                                    dialog_manager::DialogTurnIntent* dialog_turn_intent);
  // The list frame's conditions for a SET or GROUNDING prompt; false when the resolved
  // frame set does not hold the list's prompt.
  bool AddListConditions();
  void AddTitleDialogField(dialog_manager::DialogTurnIntent* dialog_turn_intent,
                           bool is_prompted);
  void AddDialogFields(dialog_manager::DialogTurnIntent* dialog_turn_intent);
  void AddConfirmationDialogField(dialog_manager::DialogTurnIntent* dialog_turn_intent);
  // Sets the title of the remembered first user intent, when there is one.
  void SetFirstUserIntentTitle(int32_t message_id);

  orvun::StringArgument title_;
  orvun::ListArgument list_;
  int32_t selected_item_index_ = -1;
  std::vector<orvun::Argument> items_;
  dialog_manager::ListFrameState::Operation last_operation_ = dialog_manager::ListFrameState::UNKNOWN;
  std::vector<std::string> added_texts_;
  std::vector<std::string> removed_texts_;
  std::string modified_old_text_;
  std::string modified_new_text_;
  int32_t added_count_ = 0;
  std::string account_;
  std::string intent_action_;
  bool append_mode_ = false;
  bool updated_ = false;
  bool initialized_ = false;
  bool expecting_spoken_response_ = false;
  Planning planning_;
  std::unique_ptr<dialog_manager::DialogTurnIntent> previous_dialog_turn_intent_;
  bool confirmed_ = false;
  dialog_manager::ChangeFieldFrame change_field_frame_{"change_field", false};
  dialog_manager::StringFrame title_frame_{"title", false};
  dialog_manager::ListFrame list_frame_{"list", true};
  dialog_manager::ConfirmationFrame confirmation_frame_{"confirmation", false};
  dialog_manager::FrameOutput frame_output_;
  dialog_manager::FrameSet frame_set_;
  // The app chooser under this action's own argument id and prompted feature (the media
  // helper's provider argument id is fixed at 100).
  utils::ProviderHelper provider_{kProviderArgumentId};
  // The first user intent of the ActionV2 being built; null outside GetActionV2Impl's
  // result.
  orvun::UserIntent* first_user_intent_ = nullptr;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_CREATE_LIST_ACTION_H_

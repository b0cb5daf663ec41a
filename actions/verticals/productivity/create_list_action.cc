/*
 * Builds and edits a list over several dialog turns, keeping the title, the items and four dialog
 * frames in step. The first fill takes its contents from a planning parse or, failing that, from
 * the previous action. ApplyParses then tries the planning deltas and, if they change nothing, the
 * dialog-core answer, which is routed by the last turn's exclusive frame. FinalizeAction copies
 * the result into the frames and resolves them to output. The visible ids in list_ and the
 * arguments in items_ are parallel, so an edit that adds or removes an entry must change both.
 */
#include "actions/verticals/productivity/create_list_action.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::dialog_core::DialogCore;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::nlp_semantic_parsing::models::planning::PlanningDelta;
using ::quality::dialog_manager::ListFrameState;

// The signatures that open the debug-log lines, one per method.
constexpr char kApplyParses[] =
    "virtual bool quality::actions::CreateListAction::ApplyParses(const "
    "nlp_semantic_parsing::AnalyzerResponse &, string *)";
constexpr char kFillFromInterpretation[] =
    "bool quality::actions::CreateListAction::FillModularArgumentsFromInterpretation(const "
    "nlp_semantic_parsing::models::planning::Planning &, string *)";
constexpr char kFillFromActionV2[] =
    "bool quality::actions::CreateListAction::FillModularArgumentsFromActionV2(const "
    "orvun::ActionV2 &, string *)";
constexpr char kAddListItems[] =
    "bool quality::actions::CreateListAction::AddListItems(const "
    "proto2::RepeatedPtrField<nlp_semantic_parsing::models::planning::ListItem> &, string *)";
constexpr char kMaybeAddEmptyItem[] =
    "void quality::actions::CreateListAction::MaybeAddEmptyItem(string *)";
constexpr char kMaybeUpdateItemLabel[] =
    "void quality::actions::CreateListAction::MaybeUpdateItemLabel(string *)";
constexpr char kDeleteListItem[] =
    "bool quality::actions::CreateListAction::DeleteListItem(int, string *)";
constexpr char kUpdateListItem[] =
    "bool quality::actions::CreateListAction::UpdateListItem(int, const string &, string *)";
constexpr char kHandleDeltas[] =
    "bool quality::actions::CreateListAction::HandleFollowOnPlanningParseDeltas(const "
    "nlp_semantic_parsing::models::planning::Planning &, string *)";
constexpr char kHandleSetDelta[] =
    "bool quality::actions::CreateListAction::HandleSetDelta(const "
    "nlp_semantic_parsing::models::planning::Planning &, const "
    "nlp_semantic_parsing::models::planning::PlanningDelta &, string *)";
constexpr char kHandleSelectDelta[] =
    "bool quality::actions::CreateListAction::HandleSelectDelta(const "
    "nlp_semantic_parsing::models::planning::PlanningDelta &, string *)";
constexpr char kHandleConfirmDelta[] =
    "bool quality::actions::CreateListAction::HandleConfirmDelta(const "
    "nlp_semantic_parsing::models::planning::PlanningDelta &, string *)";
constexpr char kHandleCancelDelta[] =
    "bool quality::actions::CreateListAction::HandleCancelDelta(const "
    "nlp_semantic_parsing::models::planning::PlanningDelta &, string *)";
constexpr char kHandleAppendDelta[] =
    "bool quality::actions::CreateListAction::HandleAppendDelta(const "
    "nlp_semantic_parsing::models::planning::Planning &, const "
    "nlp_semantic_parsing::models::planning::PlanningDelta &, string *)";
constexpr char kHandleFinishDelta[] =
    "bool quality::actions::CreateListAction::HandleFinishDelta(const "
    "nlp_semantic_parsing::models::planning::PlanningDelta &, string *)";
constexpr char kHandleDialogCore[] =
    "bool quality::actions::CreateListAction::HandleDialogCoreParse(const "
    "nlp_semantic_parsing::AnalyzerResponse &, string *)";
constexpr char kHandleTitleUpdate[] =
    "bool quality::actions::CreateListAction::HandleTitleUpdateDialogCoreParse(const "
    "nlp_semantic_parsing::models::dialog_core::DialogCore &, bool, string *)";
constexpr char kHandlePromptAnItem[] =
    "bool quality::actions::CreateListAction::HandlePromptAnItemDialogCoreParse(const "
    "nlp_semantic_parsing::models::dialog_core::DialogCore &, int, string *)";
constexpr char kHandleItemsUpdate[] =
    "bool quality::actions::CreateListAction::HandleItemsUpdateDialogCoreParse(const "
    "nlp_semantic_parsing::models::dialog_core::DialogCore &, bool, string *)";
constexpr char kHandleChangeNoMatch[] =
    "bool quality::actions::CreateListAction::HandleChangeNoMatchItemDialogCoreParse(const "
    "nlp_semantic_parsing::models::dialog_core::DialogCore &, string *)";
constexpr char kHandleFieldSelect[] =
    "bool quality::actions::CreateListAction::HandleFieldSelectDialogCoreParse(const "
    "nlp_semantic_parsing::models::dialog_core::DialogCore &, bool, string *)";
constexpr char kHandleConfirmation[] =
    "bool quality::actions::CreateListAction::HandleConfirmationDialogCoreParse(const "
    "nlp_semantic_parsing::models::dialog_core::DialogCore &, string *)";
constexpr char kGetFieldSelection[] =
    "int quality::actions::CreateListAction::GetDialogCoreFieldSelection(const "
    "nlp_semantic_parsing::models::dialog_core::ListSelection &, string *) const";

void Log(const char* signature, absl::string_view message, std::string* debug) {
  if (debug != nullptr) absl::StrAppend(debug, signature, ": ", message, "\n");
}

std::string TypeNumber(const DialogCore& answer) { return std::to_string(answer.type()); }

const char* UpdatedText(bool updated) { return updated ? "updated" : "unupdated"; }

// Offset 0 stands for the title and 1 for the items. Presence is tested first because an unset
// protobuf integer normally reads as 0, which would turn an answer without a field into one about
// the title.
bool IsField(const DialogCore& answer, int32_t offset) {
  return answer.has_field() && answer.field().has_offset() && answer.field().offset() == offset;
}

const orvun::StringArgument& ItemText(const orvun::Argument& item) {
  return item.GetExtension(orvun::StringArgument::string_argument);
}

}  // namespace

CreateListAction::CreateListAction(const orvun::ActionConverterParams* params,
                                   const Interpretation* interpretation,
                                   const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action),
      account_(params == nullptr ? std::string() : params->display_email) {
  set_action_type(orvun::CREATE_LIST);
}

CreateListAction::~CreateListAction() = default;

// ---------------------------------------------------------------------------------------
// Item operations

void CreateListAction::FillItemArgument(int32_t id, const std::string& text,
                                        orvun::Argument* argument) {
  if (id != kAddItemTemplateId) argument->set_id(id);
  argument->set_removable(true);
  orvun::StringArgument* value = argument->MutableExtension(orvun::StringArgument::string_argument);
  value->set_text_type(orvun::StringArgument::MULTI_LINE);
  // Empty text is stored as an absent value, not as a present empty string. HasOnlyEmptyItem and
  // the refill from an ActionV2 both test value() for emptiness to spot such items.
  if (text.empty()) {
    value->clear_value();
  } else {
    value->set_value(text);
  }
}

int32_t CreateListAction::NextItemArgumentId() const {
  // Starting from kEmptyItemId keeps new ids above the placeholder's, even on an empty list. With
  // ids 5 and 9 present, and kEmptyItemId below them, the next is 10; gaps are not filled, but the
  // highest id can be given out again once its item is deleted.
  int32_t largest = kEmptyItemId;
  for (const orvun::Argument& item : items_) largest = std::max(largest, item.id());
  // Ids come back from the client; the largest possible one leaves no next id.
  if (largest == std::numeric_limits<int32_t>::max()) return -1;
  return largest + 1;
}

void CreateListAction::AppendItem(int32_t id, const std::string& text) {
  // The first real item replaces the placeholder, which would otherwise stay as a blank row above
  // it. Both containers are emptied together to keep them parallel.
  if (HasOnlyEmptyItem()) {
    list_.clear_shown_argument_id();
    items_.clear();
  }
  list_.add_shown_argument_id(id);
  items_.emplace_back();
  FillItemArgument(id, text, &items_.back());
  added_texts_.push_back(text);
  last_operation_ = ListFrameState::ADD_ITEM;
}

bool CreateListAction::AddListItem(const std::string& text) {
  const int32_t id = NextItemArgumentId();
  // No id is left once the largest int32 is in use, so the add is refused before any state
  // changes.
  if (id < 0) return false;
  list_frame_.set_operation(ListFrameState::UNKNOWN);
  AppendItem(id, text);
  return true;
}

bool CreateListAction::AddItemFromPlanningListItem(int32_t id, const ListItem& list_item) {
  // Takes only entries marked CREATE that carry text; a rejected entry leaves the list untouched,
  // and its id stays free for the next one.
  if (list_item.modality() != Planning::CREATE || list_item.subject().raw_text().empty()) {
    return false;
  }
  AppendItem(id, list_item.subject().raw_text());
  return true;
}

bool CreateListAction::AddListItems(const google::protobuf::RepeatedPtrField<ListItem>& items,
                                    std::string* debug) {
  if (items.empty()) {
    Log(kAddListItems, "There are no items in the parse.", debug);
    return false;
  }
  Log(kAddListItems, "Start adding new items...", debug);
  int32_t id = NextItemArgumentId();
  for (const ListItem& item : items) {
    // A negative id means the range ran out: the remaining items are left out and those already
    // added stay.
    if (id < 0) break;
    if (!AddItemFromPlanningListItem(id, item)) continue;
    ++added_count_;
    // The id moves on only after a successful add: with the entries "milk", an empty one and
    // "eggs" and a first id of 4, milk gets 4 and eggs 5. The test against the maximum comes
    // before the increment because signed overflow is undefined.
    id = id == std::numeric_limits<int32_t>::max() ? -1 : id + 1;
  }
  return added_count_ > 0;
}

// True for the placeholder alone: one visible id, one argument, kEmptyItemId and no text. Once
// text is set on the placeholder it counts as a real item, though its id stays the same.
bool CreateListAction::HasOnlyEmptyItem() const {
  return list_.shown_argument_id_size() == 1 && items_.size() == 1 &&
         items_[0].id() == kEmptyItemId && ItemText(items_[0]).value().empty();
}

// Keeps the list from being shown without a row. A second call changes nothing, since the
// placeholder added by the first makes the list non-empty.
void CreateListAction::MaybeAddEmptyItem(std::string* debug) {
  if (list_.shown_argument_id_size() != 0) {
    Log(kMaybeAddEmptyItem, "The list is not empty, skip adding empty item.", debug);
    return;
  }
  Log(kMaybeAddEmptyItem, "The list is empty, start adding an empty item...", debug);
  list_.add_shown_argument_id(kEmptyItemId);
  items_.emplace_back();
  FillItemArgument(kEmptyItemId, "", &items_.back());
}

bool CreateListAction::DeleteListItem(int position, std::string* debug) {
  // Both lengths are checked because the position indexes both containers. A negative position,
  // such as the -1 that stands for no selection, ends here too.
  if (position < 0 || position >= list_.shown_argument_id_size() ||
      position >= static_cast<int>(items_.size())) {
    Log(kDeleteListItem, absl::StrCat("Selected item index out of bound:", position), debug);
    return false;
  }
  removed_texts_.push_back(ItemText(items_[position]).value());
  list_.mutable_shown_argument_id()->erase(list_.mutable_shown_argument_id()->begin() + position);
  // By position only: a duplicate the client sent back stays.
  items_.erase(items_.begin() + position);
  // Deleting the last remaining item brings the placeholder back, so the visible list has at least
  // one entry after a successful delete.
  MaybeAddEmptyItem(debug);
  last_operation_ = ListFrameState::REMOVE_ITEM;
  list_frame_.set_operation(ListFrameState::UNKNOWN);
  list_frame_.set_selected_item_index(-1);
  return true;
}

bool CreateListAction::UpdateListItem(int position, const std::string& text, std::string* debug) {
  if (text.empty()) return false;
  if (position < 0 || position >= list_.shown_argument_id_size() ||
      position >= static_cast<int>(items_.size())) {
    Log(kUpdateListItem, absl::StrCat("Selected item index out of bound:", position), debug);
    return false;
  }
  orvun::StringArgument* value =
      items_[position].MutableExtension(orvun::StringArgument::string_argument);
  // The old text must be read before set_value overwrites it. Id and position stay the same, so
  // only the argument changes and list_ is left alone.
  modified_old_text_ = value->value();
  modified_new_text_ = text;
  value->set_value(text);
  value->set_text_type(orvun::StringArgument::MULTI_LINE);
  last_operation_ = ListFrameState::MODIFY_ITEM;
  list_frame_.set_operation(ListFrameState::UNKNOWN);
  list_frame_.set_selected_item_index(-1);
  return true;
}

// Labels follow position, not id, so they go stale after an add or delete; ApplyParses and the
// fill from a planning parse therefore call this after their edits. The stored position is
// zero-based: the item at index 0 carries 0.
void CreateListAction::MaybeUpdateItemLabel(std::string* debug) {
  for (size_t i = 0; i < items_.size(); ++i) {
    orvun::Argument& item = items_[i];
    item.set_ve_ui_type(14570);
    orvun::FormattedValue* label = item.mutable_formatted_label();
    // Reuses the first parameter, and the lists below are cleared before adding, so repeated calls
    // do not pile up entries on an item.
    orvun::FormattedParameter* parameter =
        label->parameter_size() > 0 ? label->mutable_parameter(0) : label->add_parameter();
    parameter->set_argument_id(kListArgumentId);
    parameter->set_transformation(orvun::FormattedParameter::LIST_ITEM_POSITION);
    parameter->clear_list_item_position();
    parameter->add_list_item_position(static_cast<int32_t>(i));
    orvun::ListFormat* format = parameter->mutable_list_format();
    format->clear_list_item_string_value();
    format->add_list_item_string_value("Item %1$s");
  }
  Log(kMaybeUpdateItemLabel, "Updated item ordinal labels.", debug);
}

int CreateListAction::GetDialogCoreFieldSelection(const ListSelection& selection,
                                                  std::string* debug) const {
  const int64_t count = list_.shown_argument_id_size();
  int64_t position = selection.offset();
  // Negative offsets count from the end. With three items, -1 becomes 2 and selects the last,
  // while -4 becomes -1 and 3 stays 3, both out of range. The arithmetic is done in 64 bits,
  // before the narrowing cast.
  if (position < 0) position += count;
  if (position >= 0 && position < count) return static_cast<int>(position);
  Log(kGetFieldSelection,
      absl::StrCat("DialogCore selection has index ", position, " out of bound."), debug);
  return -1;
}

void CreateListAction::SetTitle(const std::string& title) {
  if (title.empty()) {
    title_.clear_value();
  } else {
    title_.set_value(title);
  }
  // The parameter is written on clearing too, so the action state does not keep the old title.
  GetOrCreateActionState()->SetParameter("title", title_.value());
}

// ---------------------------------------------------------------------------------------
// First fill

bool CreateListAction::InitializeModularArguments(std::string* debug) {
  // A planning parse takes precedence over the previous action, even when the fill below refuses
  // it. Without either, initialized_ stays as it was and a later call tries again.
  const Interpretation* parse = interpretation();
  if (parse != nullptr && parse->HasExtension(Planning::planning)) {
    // Set before the fill and whatever its result, so the contents are not loaded a second time
    // over later edits.
    initialized_ = true;
    updated_ = FillModularArgumentsFromInterpretation(parse->GetExtension(Planning::planning), debug);
    MaybeUpdateItemLabel(debug);
    return updated_;
  }
  if (previous_action() != nullptr) {
    initialized_ = true;
    return FillModularArgumentsFromActionV2(*previous_action(), debug);
  }
  return false;
}

bool CreateListAction::FillModularArgumentsFromInterpretation(const Planning& planning,
                                                              std::string* debug) {
  // Deltas describe edits to an existing list and are left to the follow-on handlers; a first fill
  // takes only a plain CREATE or MODIFY.
  if (planning.delta_size() > 0 ||
      (planning.modality() != Planning::CREATE && planning.modality() != Planning::MODIFY)) {
    return false;
  }
  // A fresh list request starts a new exchange, so frame states kept from the last turn must not
  // steer it. After this PreviousListFrameState finds no state to return.
  if (previous_dialog_turn_intent_ != nullptr) {
    previous_dialog_turn_intent_->ClearExtension(dialog_manager::FrameSet::frame_set);
    previous_dialog_turn_intent_->clear_user_turn_feature();
    previous_dialog_turn_intent_->clear_unprompted_dialog();
  }
  bool updated = false;
  const std::string& name = planning.list().name().raw_text();
  if (!name.empty()) {
    Log(kFillFromInterpretation, "There is a list title in the parse.", debug);
    title_.set_value(name);
    updated = true;
  }
  GetOrCreateActionState()->SetParameter("title", title_.value());
  if (planning.list().item_size() > 0) {
    Log(kFillFromInterpretation, "There are list items in the parse.", debug);
    if (AddListItems(planning.list().item(), debug)) updated = true;
  }
  // Appending needs the name of a list to add to; a MODIFY without one is treated as creating a
  // list. Starting from a count of 0, a MODIFY naming "groceries" with two usable items gives an
  // added_count_ of 2 and append mode, while the same with no items keeps the append intent but
  // leaves append mode off.
  if (planning.modality() == Planning::MODIFY && !name.empty()) {
    intent_action_ = kAppendListIntent;
    append_mode_ = added_count_ != 0;
  } else {
    intent_action_ = kCreateListIntent;
    append_mode_ = false;
  }
  if (append_mode_) {
    set_execute(true);
    expecting_spoken_response_ = false;
    GetOrCreateActionState()->SetKey(orvun::ResourceSetKey::ACTION_PERFORM);
  } else {
    MaybeAddEmptyItem(debug);
    set_execute(false);
    expecting_spoken_response_ = true;
  }
  return updated;
}

bool CreateListAction::FillModularArgumentsFromActionV2(const orvun::ActionV2& previous,
                                                        std::string* debug) {
  if (!previous.HasExtension(orvun::ModularAction::modular_action)) {
    Log(kFillFromActionV2, absl::StrCat("No ModularAction found in action_v2:\n",
                                        previous.DebugString()),
        debug);
    return false;
  }
  const orvun::ModularAction& modular = previous.GetExtension(orvun::ModularAction::modular_action);
  for (const orvun::Argument& argument : modular.argument()) {
    // The title is the first argument with purpose 3, the list the first with purpose 23; later
    // ones are ignored.
    if (argument.purpose() == 3) {
      title_ = argument.GetExtension(orvun::StringArgument::string_argument);
      break;
    }
  }
  for (const orvun::Argument& argument : modular.argument()) {
    if (argument.purpose() != 23) continue;
    list_ = argument.GetExtension(orvun::ListArgument::list_argument);
    // A copy, not a reference: the next line clears the field that is being read.
    const google::protobuf::RepeatedField<int32_t> shown = list_.shown_argument_id();
    list_.clear_shown_argument_id();
    items_.clear();
    // Rebuilds both containers in the order shown, joining by id. Items without text are dropped
    // together with their ids, and so are ids that match no argument. If the ids shown are 3, 1, 2
    // and item 1 is blank, the result is 3, 2. Two arguments with the same id are both kept, and
    // the id is then listed once for each.
    for (const int32_t id : shown) {
      for (const orvun::Argument& item : modular.argument()) {
        if (item.id() != id || ItemText(item).value().empty()) continue;
        items_.push_back(item);
        // Drops whatever purpose the item came with, such as the 4 that
        // HandleFieldSelectDialogCoreParse gives a selected item, so the mark does not carry over
        // into this turn.
        items_.back().clear_purpose();
        list_.add_shown_argument_id(id);
      }
    }
    break;
  }
  utils::CopyProviderArgument(provider_.mutable_provider_argument(), modular);
  // Both sizes are checked before index 0 is used. Without an intent, intent_action_ keeps its
  // value; with one, the new turn goes on with the same creating or appending intent as the last.
  if (modular.user_intent_size() > 0 && modular.user_intent(0).execute_info_size() > 0) {
    intent_action_ = modular.user_intent(0)
                         .execute_info(0)
                         .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                         .action();
  }
  set_execute(false);
  expecting_spoken_response_ = true;
  return true;
}

// ---------------------------------------------------------------------------------------
// Follow-on turns

const dialog_manager::FrameState* CreateListAction::PreviousListFrameState() const {
  // The result points into previous_dialog_turn_intent_, so it dies when ApplyParses replaces that
  // object. Null means there is no last turn or no state stored under the list frame's id.
  if (previous_dialog_turn_intent_ == nullptr) return nullptr;
  for (const dialog_manager::FrameState& state :
       previous_dialog_turn_intent_->GetExtension(dialog_manager::FrameSet::frame_set)
           .frame_state()) {
    if (state.frame_id().frame_name() == list_frame_.id()) return &state;
  }
  return nullptr;
}

const ListFrameState& CreateListAction::PreviousListState() const {
  // Callers can read fields without a null check: a missing state comes out as the default
  // instance. Where missing and default must be told apart, PreviousListFrameState is the one to
  // ask.
  const dialog_manager::FrameState* state = PreviousListFrameState();
  return state == nullptr ? ListFrameState::default_instance()
                          : state->GetExtension(ListFrameState::list_frame_state);
}

std::string CreateListAction::PreviousExclusiveFrameId() const {
  if (previous_dialog_turn_intent_ == nullptr) return "";
  return previous_dialog_turn_intent_->GetExtension(dialog_manager::FrameSet::frame_set)
      .exclusive_frame_id();
}

bool CreateListAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                                   std::string* debug) {
  // False is returned only here, for an action that was already cancelled. A turn that changed
  // nothing still returns true, with the reprompt prepared.
  if (previous_action() != nullptr && previous_action()->interaction_info().cancel()) return false;
  if (!initialized_) InitializeModularArguments(debug);
  const dialog_manager::DialogState& dialog_state =
      action_converter_params() == nullptr
          ? dialog_manager::DialogState::default_instance()
          : action_converter_params()->dialog_context().dialog_state();
  // Replaced on each call, so the handlers below see the turn before this one; pointers and
  // references obtained from the old object are invalid from here.
  previous_dialog_turn_intent_ = std::make_unique<dialog_manager::DialogTurnIntent>();
  dialog_manager::FindFrameState(dialog_state, previous_dialog_turn_intent_.get());

  bool updated = false;
  if (const Planning* planning = productivity_utils::GetTopPlanningInterpretationWithIntent(
          response, Planning::LIST, debug)) {
    // Kept as a member because the dialog-core handlers look in it for APPEND and FINISH deltas,
    // which the delta loop leaves alone.
    planning_ = *planning;
    updated = HandleFollowOnPlanningParseDeltas(planning_, debug);
    Log(kApplyParses,
        absl::StrCat("Apply planning parse resulted in ", UpdatedText(updated), " action."), debug);
  }
  if (!updated) {
    updated = HandleDialogCoreParse(response, debug);
    Log(kApplyParses,
        absl::StrCat("Apply DialogCore parse resulted in ", UpdatedText(updated), " action."),
        debug);
  }
  updated_ = updated_ || updated;
  // Order matters: the placeholder has to be there before the labels are assigned, or it would go
  // without one.
  MaybeAddEmptyItem(debug);
  MaybeUpdateItemLabel(debug);
  if (updated) return true;
  Log(kApplyParses, "ApplyParses resulted in a reprompt.", debug);
  MaybeIncrementRepromptCount(dialog_state, debug);
  const std::string asked = PreviousExclusiveFrameId();
  if (asked == change_field_frame_.id()) change_field_frame_.set_no_match(true);
  if (asked == confirmation_frame_.id()) confirmation_frame_.set_no_match(true);
  return true;
}

bool CreateListAction::HandleFollowOnPlanningParseDeltas(const Planning& planning,
                                                         std::string* debug) {
  Log(kHandleDeltas, absl::StrCat("Found ", planning.delta_size(), " delta(s)."), debug);
  // The first delta of a supported type settles the result, even if its handler returns false;
  // later deltas are not tried. Other types are only logged, so an APPEND followed by a SET still
  // reaches the SET.
  for (const PlanningDelta& delta : planning.delta()) {
    switch (delta.delta_type()) {
      case PlanningDelta::SET:
        return HandleSetDelta(planning, delta, debug);
      case PlanningDelta::SELECT:
        return HandleSelectDelta(delta, debug);
      case PlanningDelta::CONFIRM:
        return HandleConfirmDelta(delta, debug);
      case PlanningDelta::CANCEL:
        return HandleCancelDelta(delta, debug);
      default:
        Log(kHandleDeltas, absl::StrCat("Unsupported delta type: ", delta.delta_type()), debug);
    }
  }
  return false;
}

bool CreateListAction::HandleSetDelta(const Planning& planning, const PlanningDelta& delta,
                                      std::string* debug) {
  const std::string& name = planning.list().name().raw_text();
  if (delta.field_type() != PlanningDelta::SUBJECT || name.empty()) return false;
  GetOrCreateActionState()->AddCondition("CREATE_LIST_FOLLOW_ON_LIST_AFTER_CHANGE_TITLE");
  SetTitle(name);
  Log(kHandleSetDelta, "Applied SET delta to action.", debug);
  return true;
}

bool CreateListAction::HandleSelectDelta(const PlanningDelta& delta, std::string* debug) {
  if (delta.field_type() != PlanningDelta::NOT_SPECIFIED) return false;
  change_field_frame_.set_on_hold(true);
  Log(kHandleSelectDelta, "Applied SELECT unspecified field delta to action.", debug);
  return true;
}

bool CreateListAction::HandleConfirmDelta(const PlanningDelta& delta, std::string* debug) {
  if (delta.field_type() != PlanningDelta::NOT_SPECIFIED) {
    Log(kHandleConfirmDelta, "Unsupported field type for CONFIRM delta.", debug);
    return false;
  }
  // The same four changes are made for a yes in HandleConfirmationDialogCoreParse; the two have to
  // stay alike, or a confirmation would act differently depending on the parse that carried it.
  set_execute(true);
  expecting_spoken_response_ = false;
  confirmed_ = true;
  list_frame_.set_has_prompted_once_for_confirmation(true);
  Log(kHandleConfirmDelta, "Applied CONFIRM delta to action.", debug);
  return true;
}

bool CreateListAction::HandleCancelDelta(const PlanningDelta& delta, std::string* debug) {
  if (delta.field_type() != PlanningDelta::NOT_SPECIFIED) {
    Log(kHandleCancelDelta, "Unsupported field type for CANCEL delta.", debug);
    return false;
  }
  set_cancel(true);
  // Execution is switched off as well, because the first fill may already have switched it on for
  // an append.
  set_execute(false);
  expecting_spoken_response_ = false;
  Log(kHandleCancelDelta, "Applied CANCEL planning delta to action.", debug);
  return true;
}

bool CreateListAction::HandleFinishDelta(const PlanningDelta& delta, std::string* debug) {
  if (delta.field_type() != PlanningDelta::NOT_SPECIFIED) {
    Log(kHandleFinishDelta, "Unsupported field type for FINISH delta.", debug);
    return false;
  }
  // Finishing does not execute: it only marks the list as having been prompted for confirmation,
  // and confirmed_ is left as it is.
  list_frame_.set_has_prompted_once_for_confirmation(true);
  Log(kHandleFinishDelta, "Applied FINISH unspecified field delta to action.", debug);
  return true;
}

bool CreateListAction::HandleAppendDelta(const Planning& planning, const PlanningDelta& delta,
                                         std::string* debug) {
  if (delta.field_type() != PlanningDelta::LIST) return false;
  // Naming no item still counts as an update: the condition records the wish to add something, and
  // the true result keeps ApplyParses from reprompting.
  if (planning.list().item_size() == 0) {
    Log(kHandleAppendDelta, "Planning parse is adding something to list.", debug);
    GetOrCreateActionState()->AddCondition("CREATE_LIST_FOLLOW_ON_LIST_ADD_SOMETHING");
    return true;
  }
  for (const ListItem& item : planning.list().item()) {
    if (AddListItem(item.subject().raw_text())) ++added_count_;
  }
  Log(kHandleAppendDelta, "Applied APPEND List field delta to action.", debug);
  return added_count_ > 0;
}

// ---------------------------------------------------------------------------------------
// Dialog-core answers

bool CreateListAction::HandleDialogCoreParse(const nlp_semantic_parsing::AnalyzerResponse& response,
                                             std::string* debug) {
  const Interpretation* parse = FindInterpretationForDomain(response, "dialog_core");
  if (parse == nullptr) {
    Log(kHandleDialogCore, "There is no interpretation from dialog_core domain.", debug);
    return false;
  }
  if (!parse->HasExtension(DialogCore::dialog_core)) {
    Log(kHandleDialogCore, "Interpretation has no DialogCore extension.", debug);
    return false;
  }
  const DialogCore& answer = parse->GetExtension(DialogCore::dialog_core);
  switch (answer.type()) {
    case DialogCore::SELECT_FIELD:
    case DialogCore::YES_OR_NO_ANSWER:
    case DialogCore::LIST_SELECTION_ANSWER:
    case DialogCore::TEXT_ANSWER:
      break;
    default:
      Log(kHandleDialogCore,
          absl::StrCat("DialogCore type ", TypeNumber(answer),
                       " is not any of { LIST_SELECTION_ANSWER, TEXT_ANSWER, YES_OR_NO_ANSWER }"),
          debug);
      return false;
  }
  const std::string asked = PreviousExclusiveFrameId();
  // What an answer means depends on the frame that asked. In each branch the first handler to
  // accept the answer ends the chain, because handlers change state as they accept; the order of
  // the calls thus sets their priority.
  if (asked == confirmation_frame_.id()) {
    // True here means a change or removal was asked for without naming an item. The frames are
    // already set, and false is passed up so that ApplyParses takes the reprompt path.
    if (HandleChangeNoMatchItemDialogCoreParse(answer, debug)) return false;
    if (HandleConfirmationDialogCoreParse(answer, debug) ||
        HandleTitleUpdateDialogCoreParse(answer, false, debug) ||
        HandleFieldSelectDialogCoreParse(answer, false, debug) ||
        HandleItemsUpdateDialogCoreParse(answer, false, debug)) {
      return true;
    }
    list_frame_.set_has_prompted_once_for_confirmation(true);
    Log(kHandleDialogCore, "Reprompting for confirmation frame.", debug);
    return false;
  }
  if (asked == title_frame_.id()) return HandleTitleUpdateDialogCoreParse(answer, true, debug);
  if (asked == list_frame_.id()) {
    const ListFrameState& previous = PreviousListState();
    // The last turn asked about one particular item, so a plain answer belongs to that item and is
    // tried before the broader meanings.
    if (previous.prompted_item_for_change()) {
      return HandlePromptAnItemDialogCoreParse(answer, previous.selected_item_index(), debug) ||
             HandleFieldSelectDialogCoreParse(answer, false, debug) ||
             HandleItemsUpdateDialogCoreParse(answer, false, debug);
    }
    if (HandleChangeNoMatchItemDialogCoreParse(answer, debug)) return false;
    // prompted_for_items is true only in this chain, which lets an answer without field or
    // operation go to the items. An answer on the title field is refused by the items handler and
    // so reaches the title handler.
    return HandleFieldSelectDialogCoreParse(answer, false, debug) ||
           HandleItemsUpdateDialogCoreParse(answer, true, debug) ||
           HandleTitleUpdateDialogCoreParse(answer, false, debug);
  }
  if (asked == change_field_frame_.id()) {
    if (HandleChangeNoMatchItemDialogCoreParse(answer, debug)) return false;
    // has_selection_prefix is true only here, so a SET_FIELD_VALUE answer can select an item only
    // after the change-field question.
    if (HandleFieldSelectDialogCoreParse(answer, true, debug) ||
        HandleItemsUpdateDialogCoreParse(answer, false, debug) ||
        HandleTitleUpdateDialogCoreParse(answer, false, debug)) {
      return true;
    }
    change_field_frame_.set_on_hold(true);
    Log(kHandleDialogCore, "Reprompting for change_field frame.", debug);
    return false;
  }
  return false;
}

bool CreateListAction::HandleTitleUpdateDialogCoreParse(const DialogCore& answer,
                                                        bool prompted_for_title,
                                                        std::string* debug) {
  // When the title was asked for, the answer need not name a field; otherwise it has to name field
  // 0, or stray text would rename the list.
  if (!prompted_for_title && !IsField(answer, 0)) {
    Log(kHandleTitleUpdate,
        "This DialogCore parse is not for prompt for title, but doesn't include the field in "
        "the parse.",
        debug);
    return false;
  }
  if (answer.type() != DialogCore::SELECT_FIELD && answer.type() != DialogCore::TEXT_ANSWER) {
    Log(kHandleTitleUpdate,
        absl::StrCat("DialogCore type ", TypeNumber(answer), " is not any of {TEXT_ANSWER, SELECT_FIELD}."),
        debug);
    return false;
  }
  if (answer.operation() == DialogCore::CLEAR_FIELD_VALUE) {
    SetTitle("");
    Log(kHandleTitleUpdate, "DialogCore parse is clearing title field.", debug);
    return true;
  }
  if (answer.has_text()) {
    GetOrCreateActionState()->AddCondition("CREATE_LIST_FOLLOW_ON_LIST_AFTER_CHANGE_TITLE");
    SetTitle(answer.text().value());
    Log(kHandleTitleUpdate, "DialogCore parse is setting a title.", debug);
    return true;
  }
  Log(kHandleTitleUpdate, "DialogCore parse doesn't have text field.", debug);
  return false;
}

bool CreateListAction::HandlePromptAnItemDialogCoreParse(const DialogCore& answer, int position,
                                                         std::string* debug) {
  if (answer.type() == DialogCore::SELECT_FIELD || answer.type() == DialogCore::TEXT_ANSWER) {
    if (answer.operation() == DialogCore::CLEAR_FIELD_VALUE) {
      Log(kHandlePromptAnItem, "DialogCore parse is deleting an item.", debug);
      // The position comes from the last turn's state and may be out of range by now;
      // DeleteListItem and UpdateListItem check it and return false.
      return DeleteListItem(position, debug);
    }
    Log(kHandlePromptAnItem, "DialogCore parse is setting an item.", debug);
    return UpdateListItem(position, answer.text().value(), debug);
  }
  if (answer.type() != DialogCore::LIST_SELECTION_ANSWER) {
    Log(kHandlePromptAnItem,
        absl::StrCat("DialogCore type ", TypeNumber(answer), " is not any of {TEXT_ANSWER, SELECT_FIELD}."),
        debug);
    return false;
  }
  // Covers an answer that dialog core reads as a selection while the planning parse reads it as an
  // addition. If item 1 was being asked about and the planning parse appends "milk", item 1
  // becomes "milk" and no new item is made.
  if (answer.has_operation() || !IsField(answer, 1) || answer.selection_size() != 1 ||
      planning_.list().item_size() == 0) {
    return false;
  }
  for (const PlanningDelta& delta : planning_.delta()) {
    if (delta.delta_type() != PlanningDelta::APPEND || delta.field_type() != PlanningDelta::LIST) {
      continue;
    }
    Log(kHandlePromptAnItem, "DialogCore parse is updating a selected item.", debug);
    return UpdateListItem(position, planning_.list().item(0).subject().raw_text(), debug);
  }
  return false;
}

bool CreateListAction::HandleItemsUpdateDialogCoreParse(const DialogCore& answer,
                                                        bool prompted_for_items,
                                                        std::string* debug) {
  if (IsField(answer, 0)) return false;
  const bool is_selection = answer.type() == DialogCore::LIST_SELECTION_ANSWER;
  if (!is_selection && answer.type() != DialogCore::TEXT_ANSWER) {
    Log(kHandleItemsUpdate,
        absl::StrCat("DialogCore type ", TypeNumber(answer),
                     " is not any of { TEXT_ANSWER, LIST_SELECTION_ANSWER }."),
        debug);
    return false;
  }
  std::vector<int> positions;
  for (const ListSelection& selection : answer.selection()) {
    const int position = GetDialogCoreFieldSelection(selection, debug);
    if (position >= 0) positions.push_back(position);
  }
  if (!is_selection && !answer.text().value().empty() && positions.size() == 1) {
    return UpdateListItem(positions[0], answer.text().value(), debug);
  }
  // Removal is either stated in this answer or carried over from the last turn: after a request to
  // remove without an item, HandleChangeNoMatchItemDialogCoreParse sets REMOVE_ITEM on the list
  // frame, and a bare selection of, say, the second item then deletes it.
  if (is_selection && (answer.operation() == DialogCore::CLEAR_FIELD_VALUE ||
                       PreviousListState().operation() == ListFrameState::REMOVE_ITEM)) {
    // Each linked answer names more items to remove; the chain is walked without
    // recursion.
    for (const DialogCore* next = answer.has_next() ? &answer.next() : nullptr; next != nullptr;
         next = next->has_next() ? &next->next() : nullptr) {
      if (next->type() != DialogCore::LIST_SELECTION_ANSWER || !IsField(*next, 1)) continue;
      for (const ListSelection& selection : next->selection()) {
        const int position = GetDialogCoreFieldSelection(selection, debug);
        if (position >= 0) positions.push_back(position);
      }
    }
    // From the back, so each position still names the item the user meant.
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    // unique drops only neighbouring duplicates, so it relies on the sort. Without it, naming
    // position 1 twice in a, b, c would delete b and then c.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (const int position : positions) {
      // Lowers the running count: from 0 it falls to -2 after two deletions and the result is
      // true; with no valid position it stays 0 and the result is false.
      if (DeleteListItem(position, debug)) --added_count_;
    }
    return added_count_ < 0;
  }
  // A single selection on the items field with no operation is read as an addition if the planning
  // parse holds an APPEND delta; the selected position itself is not used.
  if (is_selection && IsField(answer, 1) && answer.selection_size() == 1 &&
      !answer.has_operation()) {
    for (const PlanningDelta& delta : planning_.delta()) {
      if (delta.delta_type() == PlanningDelta::APPEND) {
        return HandleAppendDelta(planning_, delta, debug);
      }
    }
    return false;
  }
  const bool append_to_items =
      answer.operation() == DialogCore::APPEND_FIELD_VALUE && IsField(answer, 1);
  // An explicit append to the items field passes whatever the question was. Anything else passes
  // only if items were asked for and the answer has no selection, no operation and no field other
  // than 1.
  if (!append_to_items &&
      (answer.selection_size() > 0 || answer.has_operation() || !prompted_for_items ||
       (answer.has_field() && !IsField(answer, 1)))) {
    return false;
  }
  // Whichever of APPEND and FINISH comes first in the parse decides. An APPEND with two items adds
  // them one by one, while the fallback below adds the whole answer text as a single item.
  for (const PlanningDelta& delta : planning_.delta()) {
    if (delta.delta_type() == PlanningDelta::APPEND) {
      return HandleAppendDelta(planning_, delta, debug);
    }
    if (delta.delta_type() == PlanningDelta::FINISH) return HandleFinishDelta(delta, debug);
  }
  if (answer.operation() == DialogCore::APPEND_FIELD_VALUE && !answer.text().value().empty()) {
    if (!AddListItem(answer.text().value())) return false;
    ++added_count_;
    return true;
  }
  return false;
}

bool CreateListAction::HandleChangeNoMatchItemDialogCoreParse(const DialogCore& answer,
                                                              std::string* debug) {
  const bool is_selection = answer.type() == DialogCore::LIST_SELECTION_ANSWER;
  const bool is_text = answer.type() == DialogCore::TEXT_ANSWER;
  if (!is_selection && !is_text) {
    Log(kHandleChangeNoMatch,
        absl::StrCat("DialogCore type ", TypeNumber(answer),
                     " is not any of { TEXT_ANSWER, LIST_SELECTION_ANSWER }."),
        debug);
    return false;
  }
  if (answer.selection_size() > 0) return false;
  const bool clear = answer.operation() == DialogCore::CLEAR_FIELD_VALUE;
  // A removal without an item comes either as a selection with no field or as text on the items
  // field. REMOVE_ITEM is stored so that a selection in the next answer is read as a removal.
  if ((is_selection && !answer.has_field() && clear) || (is_text && clear && IsField(answer, 1))) {
    change_field_frame_.set_change_kind(dialog_manager::ChangeFieldFrame::kRemoveItem);
    list_frame_.set_operation(ListFrameState::REMOVE_ITEM);
    change_field_frame_.set_on_hold(true);
    return true;
  }
  // has_operation is tested as well because protobuf returns the enum's default for an unset
  // field, which could pass for a real operation.
  if (is_text && answer.has_operation() && answer.operation() == DialogCore::SET_FIELD_VALUE &&
      !answer.has_field()) {
    change_field_frame_.set_change_kind(dialog_manager::ChangeFieldFrame::kChangeItem);
    change_field_frame_.set_on_hold(true);
    return true;
  }
  return false;
}

bool CreateListAction::HandleFieldSelectDialogCoreParse(const DialogCore& answer,
                                                        bool has_selection_prefix,
                                                        std::string* debug) {
  if (answer.operation() != DialogCore::SET_FIELD_VALUE &&
      answer.operation() != DialogCore::MODIFY_FIELD_VALUE) {
    Log(kHandleFieldSelect,
        absl::StrCat("DialogCore operation ", answer.operation(),
                     " is not any of { SET_FIELD_VALUE, MODIFY_FIELD_VALUE}."),
        debug);
    return false;
  }
  if (answer.type() != DialogCore::SELECT_FIELD &&
      answer.type() != DialogCore::LIST_SELECTION_ANSWER) {
    Log(kHandleFieldSelect,
        absl::StrCat("DialogCore type ", TypeNumber(answer),
                     " is not any of { LIST_SELECTION_ANSWER, SELECT_FIELD}."),
        debug);
    return false;
  }
  if (IsField(answer, 0)) {
    if (answer.type() != DialogCore::SELECT_FIELD) return false;
    title_frame_.set_on_hold(true);
    Log(kHandleFieldSelect, "DialogCore type SELECT_FIELD is applied successfully.", debug);
    return true;
  }
  if (!IsField(answer, 1) || answer.type() != DialogCore::LIST_SELECTION_ANSWER) {
    Log(kHandleFieldSelect,
        "DialogCore type is not item field or its type is not LIST_SELECTION_ANSWER.", debug);
    return false;
  }
  if (answer.operation() == DialogCore::SET_FIELD_VALUE && !has_selection_prefix) {
    Log(kHandleFieldSelect,
        "DialogCore parse has not selection prefix, therefore is not a valid selection.", debug);
    return false;
  }
  if (PreviousListFrameState() != nullptr) {
    const ListFrameState& previous = PreviousListState();
    // Selecting the item already being asked about is no new choice; false leaves the answer to
    // the next handler.
    if (previous.prompted_item_for_change() && answer.selection_size() == 1 &&
        GetDialogCoreFieldSelection(answer.selection(0), debug) ==
            previous.selected_item_index()) {
      return false;
    }
    // The last turn was about removing, so the selection is left to
    // HandleItemsUpdateDialogCoreParse, which deletes it.
    if (previous.operation() == ListFrameState::REMOVE_ITEM) return false;
  }
  if (answer.selection_size() == 1) {
    const int position = GetDialogCoreFieldSelection(answer.selection(0), debug);
    if (position < 0 || position >= static_cast<int>(items_.size())) return false;
    list_frame_.set_operation(ListFrameState::SELECT_ITEM);
    list_frame_.set_on_hold(true);
    list_frame_.set_selected_item_index(position);
    selected_item_index_ = position;
    items_[position].set_purpose(4);
    return true;
  }
  change_field_frame_.set_on_hold(true);
  Log(kHandleFieldSelect, "DialogCore type LIST_SELECTION_ANSWER items unselected.", debug);
  return true;
}

bool CreateListAction::HandleConfirmationDialogCoreParse(const DialogCore& answer,
                                                         std::string* debug) {
  if (answer.type() != DialogCore::YES_OR_NO_ANSWER) {
    Log(kHandleConfirmation,
        absl::StrCat("DialogCore type ", TypeNumber(answer), " is not YES_OR_NO_ANSWER."), debug);
    return false;
  }
  if (answer.is_yes()) {
    set_execute(true);
    expecting_spoken_response_ = false;
    confirmed_ = true;
    list_frame_.set_has_prompted_once_for_confirmation(true);
    Log(kHandleConfirmation, "Applied Yes DialogCore YES_OR_NO parse to action.", debug);
  } else {
    // A no neither cancels the action nor touches confirmed_; it puts the change-field frame on
    // hold and still counts as a handled answer.
    change_field_frame_.set_on_hold(true);
    Log(kHandleConfirmation, "Applied No DialogCore YES_OR_NO parse to action.", debug);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Frames

void CreateListAction::PrepareFrames() {
  title_frame_.set_value(title_.value());
  // While only the placeholder is present the child frames are left as they are, so it gets no
  // frame of its own.
  if (!HasOnlyEmptyItem()) {
    std::vector<std::unique_ptr<dialog_manager::Frame>>* children =
        list_frame_.mutable_child_frames();
    // Rebuilt from scratch with the item ids as names, so deleted items lose their frames and a
    // second call adds no duplicates.
    children->clear();
    for (const orvun::Argument& item : items_) {
      children->push_back(
          std::make_unique<dialog_manager::StringFrame>(std::to_string(item.id()), false));
    }
  }
  confirmation_frame_.set_confirmed(confirmed_ ? dialog_manager::ConfirmationFrame::kConfirmed
                                               : dialog_manager::ConfirmationFrame::kNoAnswer);
  const dialog_manager::DialogState& dialog_state =
      action_converter_params() == nullptr
          ? dialog_manager::DialogState::default_instance()
          : action_converter_params()->dialog_context().dialog_state();
  // Runs after the frames have their values. FinalizeAction hands the same four frames to
  // ResolveSubframeOutputs in the same order, so a new frame has to be added to both lists.
  dialog_manager::CollectFrameStates(
      dialog_state, {&change_field_frame_, &title_frame_, &list_frame_, &confirmation_frame_});
}

bool CreateListAction::FinalizeAction(std::string* debug) {
  if (!initialized_) InitializeModularArguments(debug);
  PrepareFrames();
  // Cleared before resolving, so a repeated call does not mix old output with new.
  frame_output_.Clear();
  frame_set_.Clear();
  dialog_manager::ResolveSubframeOutputs(
      {&change_field_frame_, &title_frame_, &list_frame_, &confirmation_frame_}, &frame_output_,
      &frame_set_, debug);
  return true;
}

}  // namespace actions
}  // namespace quality

// The built side of CreateListAction: the ActionV2, its arguments and user intent, the
// list intent, and the prompt instructions from the resolved frames.
#include <cstdint>
#include <utility>

#include <android/log.h>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/create_list_action.h"
#include "base/logging.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"
#include "quality/dialog_manager/proto/user_turn.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"

namespace quality {
namespace actions {
namespace {

using ::quality::dialog_manager::DialogCoreConfig;
using ::quality::dialog_manager::DialogField;
using ::quality::dialog_manager::DialogTurnIntent;
using ::quality::dialog_manager::FrameRenderInfo;
using ::quality::dialog_manager::FrameSet;
using ::quality::dialog_manager::ListFrameState;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;

constexpr char kUnprompted[] = "CreateList-Unprompted";
constexpr char kPromptedConfirmation[] = "CreateList-Prompted-Confirmation";
constexpr char kPromptedItems[] = "CreateList-Prompted-Items";
constexpr char kUpdateListIntent[] = "com.zarnex.android.pvk.actions.UPDATE_ITEM_LIST";

orvun::FormattedValue Localized(int32_t message_id) {
  orvun::FormattedValue value;
  utils::SetMessageId(message_id, &value);
  return value;
}

orvun::FormattedValue LocalizedWithTransformation(int32_t message_id, int transformation) {
  orvun::FormattedValue value = Localized(message_id);
  value.add_parameter()->set_transformation(
      static_cast<orvun::FormattedParameter::Transformation>(transformation));
  return value;
}

void AddExtra(const std::string& key, orvun::AndroidBundleKeyValue::Type type,
              orvun::AndroidIntentExecutionInfo* intent, orvun::FormattedValue value) {
  orvun::AndroidBundleKeyValue* extra = intent->add_extra();
  extra->set_key(key);
  extra->set_type(type);
  *extra->mutable_value() = std::move(value);
}

orvun::FormattedValue ArgumentValue(int32_t argument_id) {
  orvun::FormattedValue value;
  value.add_parameter()->set_argument_id(argument_id);
  return value;
}

// A done or cancel entry: the preferred app's icon and the list's ve_ui_type.
orvun::ExecutionInfo ResultEntry(orvun::FormattedValue label) {
  orvun::ExecutionInfo info;
  info.set_built_in_icon(orvun::PREFERRED_APP);
  info.set_ve_ui_type(16429);
  *info.mutable_label() = std::move(label);
  return info;
}

orvun::AndroidIntentExecutionInfo* IntentOf(orvun::ExecutionInfo* info) {
  return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

void SetPreferredAppLaunch(orvun::ExecutionInfo* info) {
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  intent->set_is_launch_intent(true);
  intent->mutable_pkg()->add_parameter()->set_transformation(
      orvun::FormattedParameter::CONSTANT_PREFERRED_APP_PACKAGE);
}

bool IsListIntent(const std::string& action) {
  return action == CreateListAction::kCreateListIntent ||
         action == CreateListAction::kAppendListIntent || action == kUpdateListIntent;
}

const volumbrex::AndroidNativeActionStatus& NativeStatus(const orvun::ActionConverterParams* params) {
  return params == nullptr ? volumbrex::AndroidNativeActionStatus::default_instance()
                           : params->action_input().android_native_action_status();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The ActionV2

std::unique_ptr<orvun::ActionV2> CreateListAction::GetActionV2Impl(std::string* debug) {
  if (!initialized_) InitializeModularArguments(debug);
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(orvun::CREATE_LIST);
  action->mutable_metadata()->set_parsed_action_type(orvun::CREATE_LIST);
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  modular->set_ve_ui_type(16408);
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  provider_.MaybeAddProviderArgument(NativeStatus(action_converter_params()), modular);
  for (orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = std::move(intent);
  first_user_intent_ = modular->mutable_user_intent(0);
  GetOrCreateActionState()->AddCondition("MODAL_STATE");
  for (orvun::Requirement& requirement : GetSignedInRequirement(action_converter_params())) {
    *modular->add_requirement() = std::move(requirement);
  }
  return action;
}

std::vector<orvun::Requirement> CreateListAction::GetSignedInRequirement(
    const orvun::ActionConverterParams* params) {
  if (NativeStatus(params).signed_in_requirement_status() !=
      volumbrex::AndroidNativeActionStatus::SUPPORTED) {
    return {};
  }
  orvun::Requirement requirement;
  requirement.set_type(orvun::Requirement::SIGNED_IN);
  utils::SetMessageId(Message::SELF_NOTE_SIGNED_IN_REQUIREMENT_SARNITH,
                      requirement.mutable_resource_set()->mutable_display_prompt());
  utils::SetMessageId(Message::SELF_NOTE_SIGNED_IN_REQUIREMENT_TTS,
                      requirement.mutable_resource_set()->mutable_vocalized_prompt());
  return {std::move(requirement)};
}

std::vector<orvun::Argument> CreateListAction::GetArguments() {
  std::vector<orvun::Argument> arguments;
  orvun::Argument title;
  title.set_ve_ui_type(14571);
  *title.MutableExtension(orvun::StringArgument::string_argument) = title_;
  title.set_id(kTitleArgumentId);
  title.set_purpose(3);
  *title.mutable_formatted_label() = Localized(Message::CREATE_LIST_TITLE_LABEL);
  title.MutableExtension(orvun::StringArgument::string_argument)
      ->set_text_type(orvun::StringArgument::MULTI_LINE);
  arguments.push_back(std::move(title));
  arguments.insert(arguments.end(), items_.begin(), items_.end());

  orvun::Argument list;
  orvun::ListArgument* list_value = list.MutableExtension(orvun::ListArgument::list_argument);
  *list_value = list_;
  list_value->set_add_item_ve_ui_type(14569);
  orvun::Argument* item_template = list_value->mutable_add_item_template();
  FillItemArgument(kAddItemTemplateId, "", item_template);
  orvun::FormattedParameter* position = item_template->mutable_formatted_label()->add_parameter();
  position->set_argument_id(kListArgumentId);
  position->set_transformation(orvun::FormattedParameter::LIST_ITEM_POSITION);
  position->mutable_list_format()->add_list_item_string_value("Item %1$s");
  *list_value->mutable_add_item_button_label() = Localized(Message::CREATE_LIST_ADD_ITEM_BUTTON_LABEL);
  list.set_id(kListArgumentId);
  list.set_purpose(23);
  arguments.push_back(std::move(list));
  return arguments;
}

void CreateListAction::FillListIntent(const std::string& action, const std::string& account,
                                      const orvun::StringArgument& title,
                                      const std::vector<orvun::Argument>& items,
                                      bool with_text_type,
                                      orvun::AndroidIntentExecutionInfo* intent) {
  intent->set_action(action);
  if (with_text_type) intent->set_type("text/plain");
  intent->set_should_register_completion_token(true);
  if (IsListIntent(action)) {
    AddExtra("com.zarnex.android.pvk.actions.EXTRA_LIST_NAME", orvun::AndroidBundleKeyValue::STRING,
             intent, ArgumentValue(kTitleArgumentId));
    orvun::FormattedValue names = ArgumentValue(kListArgumentId);
    names.mutable_parameter(0)->set_transformation(orvun::FormattedParameter::NONE);
    AddExtra("com.zarnex.android.pvk.actions.EXTRA_ITEM_NAMES",
             orvun::AndroidBundleKeyValue::STRING_ARRAY, intent, std::move(names));
  } else {
    AddExtra("android.intent.extra.SUBJECT", orvun::AndroidBundleKeyValue::STRING, intent,
             Localized(Message::SELF_NOTE_SUBJECT_TEXT));
    std::string text = title.value().empty() ? "" : title.value() + "\n";
    for (const orvun::Argument& item : items) {
      absl::StrAppend(&text, item.GetExtension(orvun::StringArgument::string_argument).value(), "\n");
    }
    orvun::FormattedValue value;
    value.set_string_value(text);
    AddExtra("android.intent.extra.TEXT", orvun::AndroidBundleKeyValue::STRING, intent,
             std::move(value));
  }
  if (action == kAppendListIntent) {
    orvun::FormattedValue skip_ui;
    // Boolean extras are the texts "true" and "false"; only the voice-query ones are real.
    skip_ui.set_string_value("false");
    AddExtra("skipUi", orvun::AndroidBundleKeyValue::BOOLEAN, intent, std::move(skip_ui));
  }
  if (!account.empty()) {
    for (const char* key : {"authAccount", "account", "com.zarnex.android.vostrel.extra.ACCOUNT"}) {
      orvun::FormattedValue value;
      value.set_string_value(account);
      AddExtra(key, orvun::AndroidBundleKeyValue::STRING, intent, std::move(value));
    }
    orvun::FormattedValue email;
    email.add_array_value(account);
    AddExtra("android.intent.extra.EMAIL", orvun::AndroidBundleKeyValue::STRING_ARRAY, intent,
             std::move(email));
  }
}

std::vector<orvun::UserIntent> CreateListAction::GetUserIntents() {
  orvun::UserIntent intent;
  intent.mutable_android_preferred_app_info()->set_sticky_app_key("CreateList");
  *intent.mutable_service_selection_title() = Localized(Message::CREATE_LIST_SERVICE_SELECTION_TITLE);
  intent.set_required_confirmation(append_mode_ ? orvun::UserIntent::NONE
                                                : orvun::UserIntent::EXPLICIT);
  const bool appending = intent_action_ == kAppendListIntent;
  *intent.mutable_title() =
      Localized(appending ? Message::APPEND_TO_LIST_CARD_TITLE : Message::CREATE_LIST_CARD_TITLE);
  intent.add_required_argument_id(kListArgumentId);
  utils::SetMessageId(Message::GENERIC_NOTES_APP_NAME, intent.mutable_app_category_name_l10n());

  orvun::ExecutionInfo* save = intent.add_execute_info();
  save->set_fallback_group(1);
  save->set_ve_ui_type(16409);
  *save->mutable_label() = Localized(Message::CREATE_LIST_SAVE_LABEL);
  orvun::AndroidIntentExecutionInfo* save_intent = IntentOf(save);
  save_intent->set_expect_external_app_ui(false);
  FillListIntent(intent_action_, account_, title_, items_, false, save_intent);

  orvun::ExecutionInfo* edit = intent.add_edit_info();
  *edit = *save;
  edit->set_built_in_icon(orvun::EDIT);
  edit->set_fallback_group(1);
  *edit->mutable_label() = LocalizedWithTransformation(
      Message::CONTINUE_IN_APP_BUTTON_LABEL, orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);

  orvun::ExecutionState* done = intent.mutable_done();
  orvun::ResourceSet* done_prompt = done->add_prompt();
  utils::SetMessageId(Message::CREATE_LIST_DONE_SARNITH, done_prompt->mutable_display_prompt());
  if (appending) {
    done_prompt->mutable_vocalized_prompt()->set_string_value("Done.");
  } else {
    utils::SetMessageId(Message::CREATE_LIST_DONE_SARNITH, done_prompt->mutable_vocalized_prompt());
  }
  if (previous_dialog_turn_intent_ != nullptr) {
    *done_prompt->mutable_dialog_turn_intent() = *previous_dialog_turn_intent_;
    done_prompt->mutable_dialog_turn_intent()->clear_user_turn_feature();
  }
  orvun::FormattedValue* secondary = done->add_secondary_display_text();
  secondary->add_parameter()->set_argument_id(kTitleArgumentId);
  if (HasOnlyEmptyItem()) {
    secondary->set_string_value("%1$s");
  } else {
    secondary->set_string_value("%1$s<br>%2$s");
    orvun::FormattedParameter* items = secondary->add_parameter();
    items->set_argument_id(kListArgumentId);
    items->set_transformation(orvun::FormattedParameter::FORMATTED_LIST_ITEMS);
  }
  orvun::ExecutionInfo* view = done->add_primary_execution_info();
  *view = ResultEntry(Localized(Message::CREATE_LIST_VIEW_LABEL));
  IntentOf(view)->set_action("android.intent.action.VIEW");
  IntentOf(view)->mutable_data()->add_parameter()->set_transformation(
      orvun::FormattedParameter::CONSTANT_CREATION_RESULT_ID);
  orvun::ExecutionInfo* launch = done->add_primary_execution_info();
  *launch = ResultEntry(Localized(Message::CREATE_LIST_VIEW_LABEL));
  SetPreferredAppLaunch(launch);
  orvun::ExecutionInfo* new_note = done->add_primary_execution_info();
  *new_note = ResultEntry(Localized(Message::SELF_NOTE_NEW_LABEL));
  IntentOf(new_note)->set_action("android.intent.action.SEND");
  IntentOf(new_note)->add_category("com.zarnex.android.lumbrisk.SELF_NOTE");
  IntentOf(new_note)->set_type("text/plain");

  orvun::ExecutionState* canceled = intent.mutable_canceled();
  orvun::ResourceSet* canceled_prompt = canceled->add_prompt();
  utils::SetMessageId(Message::CREATE_LIST_CANCELED_SARNITH,
                      canceled_prompt->mutable_display_prompt());
  utils::SetMessageId(Message::CREATE_LIST_CANCELED_TTS, canceled_prompt->mutable_vocalized_prompt());
  canceled_prompt->set_interaction(orvun::ResourceSet::STOP);
  canceled_prompt->mutable_dialog_turn_intent()->set_reprompt_count(0);
  orvun::ExecutionInfo* open_app = canceled->add_primary_execution_info();
  *open_app = ResultEntry(LocalizedWithTransformation(
      Message::OPEN_APP_BUTTON_LABEL, orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME));
  SetPreferredAppLaunch(open_app);

  *intent.mutable_error()->mutable_primary_execution_info() = done->primary_execution_info();
  orvun::ExecutionState* uncertain = intent.mutable_uncertain_result();
  orvun::ResourceSet* uncertain_prompt = uncertain->add_prompt();
  utils::SetMessageId(Message::CREATE_LIST_PERFORM_SARNITH, uncertain_prompt->mutable_display_prompt());
  uncertain_prompt->mutable_dialog_turn_intent()->set_reprompt_count(0);
  *uncertain->mutable_primary_execution_info() = done->primary_execution_info();
  return {std::move(intent)};
}

// ---------------------------------------------------------------------------------------
// Interaction and prompts

void CreateListAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  PromptBuilder* state = GetOrCreateActionState();
  FillDialogTurnIntent(state->mutable_dialog_turn_intent());
  if (GetResourceSetKey(*state) != Key::ACTION_ERROR) {
    bool execute_now;
    if (append_mode_ && change_field_frame_.IsSatisfied() && title_frame_.IsSatisfied()) {
      execute_now = true;
      interaction_info->set_tts_is_eligible_for_background(true);
    } else {
      execute_now = change_field_frame_.IsSatisfied() && title_frame_.IsSatisfied() &&
                    list_frame_.IsSatisfied() && confirmation_frame_.IsSatisfied();
    }
    set_execute(execute_now);
    if (execute_now) {
      expecting_spoken_response_ = false;
      state->SetKey(Key::ACTION_PERFORM);
    }
  } else {
    set_execute(false);
  }
  if (!execute() && (bail_out() || cancel())) expecting_spoken_response_ = false;
  interaction_info->set_execute(execute());
  interaction_info->set_expecting_spoken_response(expecting_spoken_response_);
  // A follow-on turn is one that brought the previous turn's ActionV2.
  interaction_info->set_is_follow_on(has_previous_action());
  interaction_info->set_cancel(cancel());
  if (execute()) {
    interaction_info->clear_prompted_argument_id();
    return;
  }
  const std::string exclusive = state->mutable_dialog_turn_intent()
                                    ->GetExtension(FrameSet::frame_set)
                                    .exclusive_frame_id();
  if (exclusive == change_field_frame_.id()) {
    interaction_info->add_prompted_argument_id(kTitleArgumentId);
    interaction_info->add_prompted_argument_id(kListArgumentId);
    for (const int32_t id : list_.shown_argument_id()) interaction_info->add_prompted_argument_id(id);
  } else if (exclusive == title_frame_.id()) {
    interaction_info->add_prompted_argument_id(kTitleArgumentId);
    interaction_info->set_prompted_field(3);
  } else if (exclusive == list_frame_.id()) {
    if (HasOnlyEmptyItem()) {
      interaction_info->add_prompted_argument_id(kEmptyItemId);
      interaction_info->set_prompted_field(4);
    } else if (selected_item_index_ >= 0 &&
               selected_item_index_ < static_cast<int32_t>(items_.size())) {
      interaction_info->add_prompted_argument_id(items_[selected_item_index_].id());
      interaction_info->set_prompted_field(4);
    } else {
      interaction_info->add_prompted_argument_id(kListArgumentId);
    }
  } else if (exclusive == confirmation_frame_.id()) {
    interaction_info->add_prompted_argument_id(kListArgumentId);
    interaction_info->set_prompted_field(1);
  }
}

void CreateListAction::FillDialogTurnIntent(DialogTurnIntent* dti) {
  PromptBuilder* state = GetOrCreateActionState();
  if (cancel()) {
    state->SetKey(Key::ACTION_CANCELED);
    dti->ClearExtension(DialogCoreConfig::dialog_core_config);
    dti->ClearExtension(FrameSet::frame_set);
    dti->clear_user_turn_feature();
    return;
  }
  if (bail_out()) {
    state->SetKey(Key::ACTION_BAILOUT);
    const DialogTurnIntent& previous = previous_dialog_turn_intent_ == nullptr
                                           ? DialogTurnIntent::default_instance()
                                           : *previous_dialog_turn_intent_;
    *dti->MutableExtension(FrameSet::frame_set) = previous.GetExtension(FrameSet::frame_set);
    dti->MutableExtension(FrameSet::frame_set)->clear_exclusive_frame_id();
    *dti->MutableExtension(DialogCoreConfig::dialog_core_config) =
        previous.GetExtension(DialogCoreConfig::dialog_core_config);
    dti->clear_user_turn_feature();
    utils::AddUserTurnFeature(kUnprompted, 1e7, dti);
    return;
  }
  if (GetResourceSetKey(*state) == Key::ACTION_ERROR) {
    dti->ClearExtension(FrameSet::frame_set);
    dti->clear_user_turn_feature();
    return;
  }
  HandleFrameRenderInfo(frame_output_.exclusive_render_info(), dti);
  if (frame_output_.additional_render_info_size() > 0) {
    HandleFrameRenderInfo(frame_output_.additional_render_info(0), dti);
  }
  *dti->MutableExtension(FrameSet::frame_set) = frame_set_;
  if (execute()) dti->clear_user_turn_feature();
  utils::AddUserTurnFeature(kUnprompted, 1e7, dti);
  dti->set_reprompt_count(reprompt_count());
  state->SetNumberOfAttempts(reprompt_count());
}

void CreateListAction::HandleFrameRenderInfo(const FrameRenderInfo& render_info,
                                             DialogTurnIntent* dti) {
  const std::string& field = render_info.field_id();
  if (field == title_frame_.id()) {
    HandleTitleRenderInfo(render_info, dti);
  } else if (field == list_frame_.id()) {
    HandleListRenderInfo(render_info, dti);
  } else if (field == change_field_frame_.id()) {
    HandleChangeFieldRenderInfo(render_info, dti);
  } else if (field == confirmation_frame_.id()) {
    HandleConfirmationRenderInfo(render_info, dti);
  }
}

void CreateListAction::HandleTitleRenderInfo(const FrameRenderInfo& render_info,
                                             DialogTurnIntent* dti) {
  PromptBuilder* state = GetOrCreateActionState();
  switch (render_info.message_type()) {
    case FrameRenderInfo::SET:
      state->SetKey(Key::SUBJECT_GET);
      break;
    case FrameRenderInfo::UPDATE:
      state->SetKey(Key::SUBJECT_GET);
      state->AddCondition("CREATE_LIST_HAS_SUBJECT");
      break;
    default:
      LOG(ERROR) << "Unsupported message type: (" << render_info.message_type()
                 << ") frome title frame output.";
      return;
  }
  AddTitleDialogField(dti, true);
}

bool CreateListAction::AddListConditions() {
  const dialog_manager::FrameState* list_state = nullptr;
  for (const dialog_manager::FrameState& state : frame_set_.frame_state()) {
    if (state.frame_id().frame_name() == list_frame_.id()) list_state = &state;
  }
  if (frame_set_.exclusive_frame_id() != list_frame_.id() || list_state == nullptr) {
    LOG(ERROR) << "frames are not resolved successfully";
    return false;
  }
  const int32_t n = list_state->total_prompt_count();
  if (n < 1) {
    LOG(ERROR) << "incorrect resolved total prompt count of list frame: " << n;
    return false;
  }
  PromptBuilder* state = GetOrCreateActionState();
  switch (last_operation_) {
    case ListFrameState::ADD_ITEM:
      if (append_mode_) {
        if (added_count_ < 4) {
          state->AddCondition("CREATE_LIST_ASSERTION");
        } else {
          state->SetParameter("items_count", std::to_string(added_count_));
          state->AddCondition("CREATE_LIST_HAS_LONG_LIST_ASSERTION");
        }
        state->AddParameterListValues("added_items", added_texts_);
      } else if (n >= 2) {
        state->AddCondition(n % 2 == 1 ? "CREATE_LIST_FOLLOW_ON_LIST_ALTERNATIVE"
                                       : "CREATE_LIST_FOLLOW_ON_LIST");
      }
      break;
    case ListFrameState::MODIFY_ITEM:
      if (!modified_new_text_.empty()) state->AddCondition("CREATE_LIST_FOLLOW_ON_LIST_AFTER_MODIFY");
      break;
    case ListFrameState::REMOVE_ITEM:
      if (removed_texts_.size() == 1) {
        state->AddCondition("CREATE_LIST_FOLLOW_ON_LIST_AFTER_REMOVE");
      } else if (removed_texts_.size() >= 2) {
        state->AddCondition("CREATE_LIST_FOLLOW_ON_LIST_AFTER_REMOVE_MULTIPLE");
      }
      break;
    default:
      if (!list_state->GetExtension(ListFrameState::list_frame_state).initial_query_contains_items() &&
          n == 1) {
        state->AddCondition("CREATE_LIST_HAS_EMPTY_LIST");
      }
      break;
  }
  return true;
}

void CreateListAction::HandleListRenderInfo(const FrameRenderInfo& render_info,
                                            DialogTurnIntent* dti) {
  PromptBuilder* state = GetOrCreateActionState();
  switch (render_info.message_type()) {
    case FrameRenderInfo::SET:
    case FrameRenderInfo::GROUNDING:
      if (!AddListConditions()) return;
      state->SetKey(Key::LIST_GET);
      break;
    case FrameRenderInfo::UPDATE:
      state->SetKey(Key::LIST_UPDATE);
      break;
    default:
      return;
  }
  utils::AddUserTurnFeature(kPromptedItems, 1.0, dti);
  AddDialogFields(dti);
}

void CreateListAction::HandleChangeFieldRenderInfo(const FrameRenderInfo& render_info,
                                                   DialogTurnIntent* dti) {
  if (render_info.message_type() != FrameRenderInfo::REQUEST_FIELD_TO_CHANGE &&
      render_info.message_type() != FrameRenderInfo::GROUNDING) {
    return;
  }
  PromptBuilder* state = GetOrCreateActionState();
  state->SetKey(Key::FIELD_GET);
  if (change_field_frame_.change_kind() == dialog_manager::ChangeFieldFrame::kChangeItem) {
    state->AddCondition("CREATE_LIST_FOLLOW_ON_LIST_AFTER_MODIFY");
  } else if (change_field_frame_.change_kind() == dialog_manager::ChangeFieldFrame::kRemoveItem) {
    state->AddCondition("CREATE_LIST_FOLLOW_ON_LIST_AFTER_REMOVE");
  }
  if (render_info.message_type() == FrameRenderInfo::GROUNDING) {
    change_field_frame_.set_change_kind(dialog_manager::ChangeFieldFrame::kNoChange);
  }
  SetFirstUserIntentTitle(Message::CREATE_LIST_CHANGE_FIELD_SARNITH);
  AddDialogFields(dti);
}

void CreateListAction::HandleConfirmationRenderInfo(const FrameRenderInfo& render_info,
                                                    DialogTurnIntent* dti) {
  PromptBuilder* state = GetOrCreateActionState();
  switch (render_info.message_type()) {
    case FrameRenderInfo::CREATE:
      state->SetKey(Key::ACTION_PERFORM);
      AddDialogFields(dti);
      return;
    case FrameRenderInfo::UPDATE:
      state->AddCondition("CREATE_LIST_EDIT_AFTER_CONFIRM");
      [[fallthrough]];
    case FrameRenderInfo::SET:
      state->SetKey(Key::ACTION_CONFIRM);
      SetFirstUserIntentTitle(Message::CREATE_LIST_SAVE_OR_CHANGE_SARNITH);
      utils::AddUserTurnFeature(kPromptedConfirmation, 1e9, dti);
      AddDialogFields(dti);
      AddConfirmationDialogField(dti);
      return;
    default:
      return;
  }
}

void CreateListAction::SetFirstUserIntentTitle(int32_t message_id) {
  if (first_user_intent_ != nullptr) *first_user_intent_->mutable_title() = Localized(message_id);
}

void CreateListAction::AddTitleDialogField(DialogTurnIntent* dti, bool is_prompted) {
  DialogField* field =
      dti->MutableExtension(DialogCoreConfig::dialog_core_config)->add_user_turn_field();
  for (const char* synonym : {"title", "list title", "label", "list name"}) {
    field->mutable_name()->add_synonym(synonym);
  }
  field->set_type(DialogField::TEXT_VALUE);
  field->set_is_prompted(is_prompted);
  field->set_is_recently_updated(true);
}

void CreateListAction::AddDialogFields(DialogTurnIntent* dti) {
  AddTitleDialogField(dti, false);
  DialogField* field =
      dti->MutableExtension(DialogCoreConfig::dialog_core_config)->add_user_turn_field();
  field->mutable_name()->add_synonym("item");
  field->set_type(DialogField::TEXT_VALUE);
  field->set_is_prompted(true);
  field->set_is_recently_updated(true);
  for (const orvun::Argument& item : items_) {
    const std::string& text = item.GetExtension(orvun::StringArgument::string_argument).value();
    if (!text.empty()) field->add_item()->add_synonym(text);
  }
}

void CreateListAction::AddConfirmationDialogField(DialogTurnIntent* dti) {
  DialogField* field =
      dti->MutableExtension(DialogCoreConfig::dialog_core_config)->add_user_turn_field();
  field->set_type(DialogField::BOOLEAN_VALUE);
  field->set_is_prompted(true);
}

}  // namespace actions
}  // namespace quality

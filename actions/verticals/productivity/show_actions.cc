#include "actions/verticals/productivity/show_actions.h"

#include <utility>

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "base/logging.h"
#include "google/protobuf/text_format.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::datetime::AbsoluteDateTime;
using ::nlp_semantic_parsing::datetime::Range;
using ::nlp_semantic_parsing::models::planning::Anchor;
using ::nlp_semantic_parsing::models::planning::Planning;
using Message = ::orvun::LocalizableMessage;

const volumbrex::AndroidNativeActionStatus& NativeStatus(const orvun::ActionConverterParams* params) {
  return params == nullptr ? volumbrex::AndroidNativeActionStatus::default_instance()
                           : params->action_input().android_native_action_status();
}

orvun::FormattedValue Localized(int32_t message_id) {
  orvun::FormattedValue value;
  utils::SetMessageId(message_id, &value);
  return value;
}

orvun::ResourceSet DisplayPrompt(int32_t message_id) {
  orvun::ResourceSet prompt;
  utils::SetMessageId(message_id, prompt.mutable_display_prompt());
  return prompt;
}

orvun::ResourceSet VocalizedPrompt(int32_t message_id) {
  orvun::ResourceSet prompt;
  utils::SetMessageId(message_id, prompt.mutable_vocalized_prompt());
  return prompt;
}

// A new ActionV2 of `type` that executes at once, without delay, and may speak in the
// background.
std::unique_ptr<orvun::ActionV2> NewExecutingActionV2(orvun::ActionType type, bool execute) {
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(type);
  action->mutable_metadata()->set_parsed_action_type(type);
  orvun::InteractionInfo* interaction = action->mutable_interaction_info();
  interaction->set_execute(execute);
  interaction->set_suggested_delay_ms(0);
  interaction->set_tts_is_eligible_for_background(true);
  return action;
}

void AddStringExtra(const std::string& key, const std::string& value,
                    orvun::AndroidIntentExecutionInfo* intent) {
  orvun::AndroidBundleKeyValue* extra = intent->add_extra();
  extra->set_key(key);
  extra->set_type(orvun::AndroidBundleKeyValue::STRING);
  extra->mutable_value()->set_string_value(value);
}

const Planning* PlanningOf(const Interpretation* interpretation) {
  if (interpretation == nullptr || !interpretation->HasExtension(Planning::planning)) {
    return nullptr;
  }
  return &interpretation->GetExtension(Planning::planning);
}

// The reminder list of the search app, as the client stores it. Each of the four
// execution states names the one execution info as its primary one; that copy is made
// after parsing.
constexpr char kReminderListModularAction[] = R"pb(
  user_intent {
    execute_info {
      label { string_value_l10n { id: REMINDER_VIEW_LABEL } }
      ve_ui_type: 29523
      [orvun.AndroidIntentExecutionInfo.android_intent_info] {
        action: "com.zarnex.android.zarnexquicksearchbox.MY_REMINDERS"
      }
    }
    done {}
    error {}
    canceled { prompt { display_prompt { string_value: "Canceled" } } }
    uncertain_result {}
    required_confirmation: NONE
    title { string_value_l10n { id: REMINDER_VIEW_LABEL } }
    service_selection_title { string_value_l10n { id: REMINDER_VIEW_LABEL } }
  }
  prompts {
    perform_set {
      vocalized_prompt { string_value_l10n { id: SHOW_ALARM_PERFORM_TTS } }
      interaction: STOP
    }
  }
  ve_ui_type: 29524
)pb";

// The canned reminder list, parsed once for the process.
struct ReminderList {
  ReminderList()
      : parsed(google::protobuf::TextFormat::ParseFromString(kReminderListModularAction,
                                                             &modular_action)) {
    if (!parsed) return;
    orvun::UserIntent* intent = modular_action.mutable_user_intent(0);
    for (orvun::ExecutionState* state : {intent->mutable_done(), intent->mutable_error(),
                                         intent->mutable_canceled(),
                                         intent->mutable_uncertain_result()}) {
      *state->add_primary_execution_info() = intent->execute_info(0);
    }
  }
  orvun::ModularAction modular_action;
  bool parsed;
};

// Null when the text does not parse.
const orvun::ModularAction* ReminderListModularAction() {
  static const ReminderList kReminderList;
  return kReminderList.parsed ? &kReminderList.modular_action : nullptr;
}

void SetSearchDate(const AbsoluteDateTime& point, orvun::ReminderSearchParam::DateTime* out) {
  orvun::ActionDate* date = out->mutable_date();
  date->set_year(point.year());
  date->set_month(point.month());
  date->set_day(point.day());
}

void SetSearchTime(int32_t hour, int32_t minute, int32_t second,
                   orvun::ReminderSearchParam::DateTime* out) {
  orvun::ActionTime* time = out->mutable_time();
  time->set_hour(hour);
  time->set_minute(minute);
  time->set_second(second);
}

void SetEndOfDay(orvun::ReminderSearchParam::DateTime* out) { SetSearchTime(23, 59, 59, out); }

void AddSearchConditions(const Planning& planning, PromptBuilder* state) {
  state->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM);
  state->SetParameter("SUBJECT", planning.has_subject() ? planning.subject().raw_text() : "");
  if (planning.anchor_size() == 0) return;
  const Anchor& anchor = planning.anchor(0);
  if (anchor.has_location()) {
    state->SetParameter("LOCATION_OR_TIME", anchor.location().raw_text());
    state->AddCondition("SEARCH_REMINDER_LOCATION_OR_TIME");
  } else {
    state->AddCondition("SEARCH_REMINDER_DATETIME");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ShowAlarmAction

ShowAlarmAction::ShowAlarmAction(const orvun::ActionConverterParams* params,
                                 const Interpretation* interpretation,
                                 const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_action_type(orvun::SHOW_ALARM);
}

std::vector<orvun::UserIntent> ShowAlarmAction::GetUserIntents() {
  orvun::UserIntent intent;
  if (NativeStatus(action_converter_params()).new_vostrom_ui() ==
      volumbrex::AndroidNativeActionStatus::SUPPORTED) {
    intent.mutable_android_preferred_app_info()->set_sticky_app_key("SetAlarm");
  }
  *intent.mutable_title() = Localized(Message::SHOW_ALARM_CARD_TITLE);
  *intent.mutable_service_selection_title() = Localized(Message::SHOW_ALARM_SERVICE_SELECTION_TITLE);
  intent.set_required_confirmation(orvun::UserIntent::NONE);
  for (int i = 0; i < 2; ++i) {
    orvun::ExecutionInfo* info = intent.add_execute_info();
    *info->mutable_label() = Localized(Message::SHOW_ALARM_CARD_TITLE);
    info->set_ve_ui_type(10832);
    orvun::AndroidIntentExecutionInfo* android =
        info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    android->mutable_pkg()->add_parameter()->set_transformation(
        orvun::FormattedParameter::CONSTANT_PREFERRED_APP_PACKAGE);
    if (i == 0) {
      android->set_action("android.intent.action.SHOW_ALARMS");
    } else {
      android->set_is_launch_intent(true);
      info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info)
          ->set_action("android.intent.action.SET_ALARM");
    }
  }
  orvun::ExecutionState* done = intent.mutable_done();
  *done->mutable_primary_execution_info() = intent.execute_info();
  *intent.mutable_canceled() = *done;
  *intent.mutable_canceled()->add_prompt() = DisplayPrompt(Message::GENERIC_CANCELED_SARNITH);
  *intent.mutable_error() = *done;
  *intent.mutable_uncertain_result() = *done;
  return {std::move(intent)};
}

orvun::ActionPrompts ShowAlarmAction::GetPrompts() {
  orvun::ActionPrompts prompts;
  *prompts.add_perform_set() = VocalizedPrompt(Message::SHOW_ALARM_PERFORM_TTS);
  const orvun::ActionConverterParams* params = action_converter_params();
  const bool by_voice =
      params != nullptr && utils::IsAppSelectionByVoiceEnabled(*params, action_type());
  utils::PromptSpec no_app;
  no_app.display_message_id = Message::ALARM_NO_APP_AVAILABLE_SARNITH;
  const utils::PromptSpec selection(Message::APP_SELECTION_SARNITH, Message::APP_SELECTION_TTS);
  provider_.AddProviderArgumentPrompts(no_app, selection, by_voice ? 1 : 0, &prompts);
  return prompts;
}

std::unique_ptr<orvun::ActionV2> ShowAlarmAction::GetActionV2Impl(std::string* /*debug*/) {
  set_execute(true);
  std::unique_ptr<orvun::ActionV2> action = NewExecutingActionV2(orvun::SHOW_ALARM, true);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  provider_.MaybeAddProviderArgument(NativeStatus(action_converter_params()), modular);
  for (orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = std::move(intent);
  *modular->mutable_prompts() = GetPrompts();
  modular->set_ve_ui_type(10831);
  return action;
}

// ---------------------------------------------------------------------------------------
// ShowListAction

ShowListAction::ShowListAction(const orvun::ActionConverterParams* params,
                               const Interpretation* interpretation,
                               const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action),
      account_(params == nullptr ? std::string() : params->display_email) {
  set_action_type(orvun::SHOW_LIST);
}

void ShowListAction::Initialize() {
  if (initialized_) return;
  initialized_ = true;
  if (const Planning* planning = PlanningOf(interpretation())) ApplyPlanning(*planning);
}

void ShowListAction::ApplyPlanning(const Planning& planning) {
  if (planning.modality() != Planning::SHOW) return;
  if (!planning.list().name().raw_text().empty()) {
    list_name_.set_value(planning.list().name().raw_text());
  }
  set_execute(true);
  expecting_spoken_response_ = false;
  updated_ = true;
  GetOrCreateActionState()->SetKey(orvun::ResourceSetKey::ACTION_PERFORM);
}

bool ShowListAction::FinalizeAction(std::string* /*debug*/) {
  Initialize();
  return true;
}

void ShowListAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  interaction_info->set_execute(execute());
  interaction_info->set_expecting_spoken_response(expecting_spoken_response_);
  // A follow-on turn is one that brought the previous turn's ActionV2.
  interaction_info->set_is_follow_on(has_previous_action());
  interaction_info->set_cancel(cancel());
}

std::vector<orvun::Argument> ShowListAction::GetArguments() {
  std::vector<orvun::Argument> arguments;
  orvun::Argument name;
  name.set_id(kListNameArgumentId);
  name.set_purpose(3);
  *name.mutable_formatted_label() = Localized(Message::CREATE_LIST_TITLE_LABEL);
  orvun::StringArgument* name_value = name.MutableExtension(orvun::StringArgument::string_argument);
  *name_value = list_name_;
  name_value->set_text_type(orvun::StringArgument::MULTI_LINE);
  arguments.push_back(std::move(name));
  arguments.insert(arguments.end(), item_arguments_.begin(), item_arguments_.end());

  orvun::Argument list;
  list.set_id(kListArgumentId);
  list.set_purpose(23);
  orvun::ListArgument* list_value = list.MutableExtension(orvun::ListArgument::list_argument);
  *list_value = list_;
  orvun::Argument* item_template = list_value->mutable_add_item_template();
  item_template->set_removable(true);
  item_template->MutableExtension(orvun::StringArgument::string_argument)
      ->set_text_type(orvun::StringArgument::MULTI_LINE);
  orvun::FormattedParameter* position = item_template->mutable_formatted_label()->add_parameter();
  position->set_argument_id(kListArgumentId);
  position->set_transformation(orvun::FormattedParameter::LIST_ITEM_POSITION);
  position->mutable_list_format()->add_list_item_string_value("Item %1$s");
  arguments.push_back(std::move(list));
  return arguments;
}

orvun::ExecutionInfo FillSearchListExecutionInfo(const std::string& action,
                                                 const std::string& search_filter,
                                                 const std::string& account) {
  orvun::ExecutionInfo info;
  info.set_ve_ui_type(16427);
  *info.mutable_label() = Localized(Message::SHOW_LIST_CARD_TITLE);
  orvun::AndroidIntentExecutionInfo* intent =
      info.MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  intent->set_action(action);
  intent->mutable_pkg()->set_string_value(kNotesAppPackage);
  intent->set_expect_external_app_ui(false);
  orvun::AndroidBundleKeyValue* subject = intent->add_extra();
  subject->set_key("android.intent.extra.SUBJECT");
  subject->set_type(orvun::AndroidBundleKeyValue::STRING);
  subject->mutable_value()->add_parameter()->set_argument_id(ShowListAction::kListNameArgumentId);
  AddStringExtra("search_filter_type", search_filter, intent);
  AddStringExtra("authAccount", account, intent);
  AddStringExtra("account", account, intent);
  orvun::AndroidBundleKeyValue* email = intent->add_extra();
  email->set_key("android.intent.extra.EMAIL");
  email->set_type(orvun::AndroidBundleKeyValue::STRING_ARRAY);
  email->mutable_value()->add_array_value(account);
  return info;
}

std::vector<orvun::UserIntent> ShowListAction::GetUserIntents() {
  orvun::UserIntent intent;
  intent.mutable_android_preferred_app_info()->set_sticky_app_key("CreateList");
  *intent.mutable_title() = Localized(Message::SHOW_LIST_CARD_TITLE);
  *intent.mutable_service_selection_title() = Localized(Message::SHOW_LIST_SERVICE_SELECTION_TITLE);
  intent.set_required_confirmation(orvun::UserIntent::NONE);
  orvun::ExecutionInfo info =
      FillSearchListExecutionInfo("android.intent.action.SEARCH", "1", account_);
  info.MutableExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info)
      ->set_action("com.zarnex.android.pvk.actions.CREATE_ITEM_LIST");
  *intent.add_execute_info() = info;
  orvun::ExecutionState* done = intent.mutable_done();
  *done->add_primary_execution_info() = info;
  *done->add_prompt() = DisplayPrompt(Message::SHOW_LIST_CARD_TITLE);
  *intent.mutable_canceled() = *done;
  utils::SetMessageId(Message::GENERIC_CANCELED_SARNITH,
                      intent.mutable_canceled()->mutable_prompt(0)->mutable_display_prompt());
  orvun::ExecutionState* error = intent.mutable_error();
  *error->add_primary_execution_info() = info;
  *error->add_prompt() = DisplayPrompt(Message::CREATE_LIST_APP_UNAVAILABLE);
  *intent.mutable_uncertain_result()->add_primary_execution_info() = info;
  return {std::move(intent)};
}

orvun::ActionPrompts ShowListAction::GetPrompts() {
  orvun::ResourceSet unavailable;
  utils::SetMessageId(Message::CREATE_LIST_APP_UNAVAILABLE, unavailable.mutable_display_prompt());
  utils::SetMessageId(Message::CREATE_LIST_APP_UNAVAILABLE_TTS,
                      unavailable.mutable_vocalized_prompt());
  orvun::ModalState* modal = unavailable.MutableExtension(orvun::ModalState::modal_state);
  modal->set_ve_ui_type(17003);
  modal->mutable_modal_state_render_info()->set_style(orvun::ModalStateRenderInfo::VOSTROM_SMALL_SUMMARY);
  orvun::ExecutionInfo* store = modal->add_grouped_execution_info()->add_execution_info();
  store->set_ve_ui_type(9854);
  orvun::AndroidIntentExecutionInfo* store_intent =
      store->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  store_intent->set_action("android.intent.action.VIEW");
  store_intent->mutable_data()->set_string_value(std::string("market://details?id=") +
                                                 kNotesAppPackage);
  store_intent->set_expect_external_app_ui(false);

  orvun::ActionPrompts prompts;
  orvun::ArgumentPrompt* prompt = prompts.add_prompt();
  prompt->set_prompted_argument_id(kProviderArgumentId);
  *prompt->MutableExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
       ->add_resource_set() = unavailable;
  *prompts.add_perform_set() = VocalizedPrompt(Message::SHOW_LIST_PERFORM_TTS);
  *prompts.mutable_no_app_available_set() = unavailable;
  return prompts;
}

std::unique_ptr<orvun::ActionV2> ShowListAction::GetActionV2Impl(std::string* /*debug*/) {
  Initialize();
  std::unique_ptr<orvun::ActionV2> action = NewExecutingActionV2(orvun::SHOW_LIST, execute());
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  modular->set_ve_ui_type(16440);
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  provider_.MaybeAddProviderArgument(NativeStatus(action_converter_params()), modular);
  for (orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = std::move(intent);
  *modular->mutable_prompts() = GetPrompts();
  GetOrCreateActionState()->AddCondition("MODAL_STATE");
  return action;
}

// ---------------------------------------------------------------------------------------
// ShowReminderAction

ShowReminderAction::ShowReminderAction(const orvun::ActionConverterParams* params,
                                       const Interpretation* interpretation,
                                       const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_action_type(orvun::SHOW_REMINDER);
  set_name("ShowReminder");
}

void FillReminderSearchRangeFromRange(const Range& range, orvun::ReminderSearchParam* param) {
  const AbsoluteDateTime& begin = range.begin();
  orvun::ReminderSearchParam::DateTime* before = param->mutable_exclude_due_date_before();
  SetSearchDate(begin, before);
  SetSearchTime(begin.hour(), begin.minute(), begin.second(), before);
  const AbsoluteDateTime& end = range.end();
  orvun::ReminderSearchParam::DateTime* after = param->mutable_exclude_due_date_after();
  SetSearchDate(end, after);
  if (end.has_hour()) {
    SetSearchTime(end.hour(), end.minute(), end.second(), after);
  } else {
    SetEndOfDay(after);
  }
}

void FillReminderSearchRangeFromDateTime(const AbsoluteDateTime& point,
                                         orvun::ReminderSearchParam* param) {
  orvun::ReminderSearchParam::DateTime* before = param->mutable_exclude_due_date_before();
  orvun::ReminderSearchParam::DateTime* after = param->mutable_exclude_due_date_after();
  SetSearchDate(point, before);
  SetSearchDate(point, after);
  if (point.has_hour()) {
    SetSearchTime(point.hour(), point.minute(), point.second(), before);
    // The client expects the minute after, uncarried: 10:59 ends at minute 60.
    SetSearchTime(point.hour(), point.minute() + 1, point.second(), after);
  } else {
    SetEndOfDay(after);
  }
}

orvun::ClientQuery BuildReminderSearchQuery(const Planning& planning) {
  orvun::ClientQuery query;
  orvun::ReminderSearchParam* param =
      query.MutableExtension(orvun::ReminderSearchParam::reminder_search_param);
  param->set_max_num_reminders_per_read(20);
  if (planning.has_subject()) param->set_subject(planning.subject().raw_text());
  if (planning.anchor_size() == 0) return query;
  const Anchor& anchor = planning.anchor(0);
  if (anchor.has_location()) {
    param->set_location_name(anchor.location().raw_text());
    return query;
  }
  if (!anchor.has_time()) return query;
  const nlp_semantic_parsing::datetime::DateTime& time = anchor.time().time();
  if (time.point_size() == 0) {
    if (time.range_size() > 0) FillReminderSearchRangeFromRange(time.range(0), param);
    return query;
  }
  const AbsoluteDateTime& point = time.point(0);
  if (anchor.anchor_type() == Anchor::TRIGGER_START) {
    FillReminderSearchRangeFromDateTime(point, param);
    return query;
  }
  Range until_point;
  AbsoluteDateTime* end = until_point.mutable_end();
  end->set_year(point.year());
  end->set_month(point.month());
  end->set_day(point.day());
  if (point.has_hour()) {
    end->set_hour(point.hour());
    end->set_minute(point.minute());
  } else {
    end->set_hour(23);
    end->set_minute(59);
    end->set_second(59);
  }
  FillReminderSearchRangeFromRange(until_point, param);
  return query;
}

std::unique_ptr<orvun::ActionV2> ShowReminderAction::GetActionV2Impl(std::string* /*debug*/) {
  built_reminder_list_ = false;
  built_search_query_ = false;
  const Planning* planning = PlanningOf(interpretation());
  if (planning == nullptr) return nullptr;
  if (planning->anchor_size() > 0) {
    const Anchor& first = planning->anchor(0);
    if (!first.has_time() && !first.has_location() && !first.is_next()) {
      LOG(ERROR) << "Invalid planning interpretation detected in ShowReminderAction::GetActionV2()";
      return nullptr;
    }
  }
  auto action = std::make_unique<orvun::ActionV2>();
  if (planning->anchor_size() == 0 && planning->subject().raw_text().empty()) {
    const orvun::ModularAction* canned = ReminderListModularAction();
    if (canned == nullptr) {
      LOG(ERROR) << "Parse modular action proto failed in ShowReminderAction::GetActionV2()";
      return nullptr;
    }
    built_reminder_list_ = true;
    *action->MutableExtension(orvun::ModularAction::modular_action) = *canned;
  } else {
    built_search_query_ = true;
    *action->MutableExtension(orvun::ModularAnswer::modular_answer)->add_client_query() =
        BuildReminderSearchQuery(*planning);
    AddSearchConditions(*planning, GetOrCreateActionState());
  }
  action->mutable_metadata()->set_action_type(orvun::SHOW_REMINDER);
  action->mutable_metadata()->set_parsed_action_type(orvun::SHOW_REMINDER);
  orvun::InteractionInfo* interaction = action->mutable_interaction_info();
  interaction->set_execute(true);
  interaction->set_suggested_delay_ms(0);
  interaction->set_is_follow_on(false);
  interaction->set_expecting_spoken_response(false);
  interaction->set_client_should_decide_interaction(true);
  return action;
}

}  // namespace actions
}  // namespace quality

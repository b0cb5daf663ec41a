#include "actions/verticals/communication/search_message.h"

#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "actions/verticals/communication/message_dialog_builder_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "base/logging.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"

namespace quality {
namespace actions {
namespace {

using Model = SearchMessageAction::Model;
using MessageSearch = SearchMessageAction::MessageSearch;
using Recipient = SearchMessageAction::Recipient;
using SendMessageModel = ::nlp_semantic_parsing::models::communication::SendMessageAction;
using Spec = orvun::ArdelQuerySpec;

constexpr int kSearchTextMessage = 109;
constexpr int kCompletionCardText = 1315;
constexpr int64_t kRecentSeconds = 259200;
constexpr char kShortMessage[] = "CreativeWork/ShortMessage";

void Log(std::string* debug, const std::string& text) {
  if (debug != nullptr) debug->append(text);
}

bool IsMe(const Recipient& recipient) { return recipient.raw_text() == "me"; }

void AddSection(const char* property, Spec* spec) {
  Spec::ArdelSection* section = spec->add_section();
  section->set_schema_org_type(kShortMessage);
  section->set_schema_org_property(property);
}

// One and-group with one query on the spec's last section.
void AddQueryOnLastSection(const std::string& text, Spec* spec) {
  Spec::Query* query = spec->add_and_query_group()->add_or_query_group();
  query->set_section_index(spec->section_size() - 1);
  query->set_query(text);
}

template <typename To, typename From>
bool ConvertByName(From value, const google::protobuf::EnumDescriptor* from,
                   const google::protobuf::EnumDescriptor* to, To* out) {
  const google::protobuf::EnumValueDescriptor* named = from->FindValueByNumber(value);
  if (named == nullptr) return false;
  const google::protobuf::EnumValueDescriptor* converted = to->FindValueByName(named->name());
  if (converted == nullptr) return false;
  *out = static_cast<To>(converted->number());
  return true;
}

}  // namespace

SearchMessageAction::SearchMessageAction(const orvun::ActionConverterParams* params,
                                         const Interpretation* interpretation,
                                         const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  if (interpretation != nullptr && interpretation->HasExtension(Model::search_message_action)) {
    search_message_model_ = &interpretation->GetExtension(Model::search_message_action);
  }
  set_action_type(kSearchTextMessage);
  const volumbrex::ActionInput& input =
      params != nullptr ? params->action_input() : volumbrex::ActionInput::default_instance();
  dialog_enabled_ = IsFollowOnEnabled(input, kSearchTextMessage);
  if (dialog_enabled_) {
    set_follow_on(true);
    if (previous_action != nullptr) {
      const orvun::ModularAnswer& answer =
          previous_action->GetExtension(orvun::ModularAnswer::modular_answer);
      read_index_ = answer.focused_result_selection().list_id();
      if (answer.result_size() > 0) {
        const int n = answer.render_info().max_result_group_displayed() == 1
                          ? 1
                          : std::min(answer.result_size(), 5);
        last_index_ = answer.result(n - 1).id();
      }
    }
  }
  if (previous_action != nullptr) {
    previous_search_data_ = std::make_unique<orvun::SearchMessageActionData>(
        previous_action->metadata()
            .server_info_placeholder()
            .client_circulated_data()
            .search_message_action_data());
  }
}

SearchMessageAction::~SearchMessageAction() = default;

util::StatusOr<MessageSearch::MessageType> SearchMessageAction::GetMessageType() const {
  if (search_message_model_ != nullptr) {
    MessageSearch::MessageType type;
    if (search_message_model_->has_message_type() &&
        ConvertByName(search_message_model_->message_type(), Model::MessageType_descriptor(),
                      MessageSearch::MessageType_descriptor(), &type)) {
      return type;
    }
    if (search_message_model_->message_search().has_message_type()) {
      return search_message_model_->message_search().message_type();
    }
  }
  return util::NotFoundError("There is no message type in the interpretation");
}

util::StatusOr<Recipient> SearchMessageAction::GetSender() const {
  if (search_message_model_ != nullptr) {
    if (search_message_model_->has_sender()) return search_message_model_->sender();
    if (search_message_model_->message_search().has_sender()) {
      return search_message_model_->message_search().sender();
    }
  }
  return util::NotFoundError("There is no sender in interpretation");
}

util::StatusOr<Recipient> SearchMessageAction::GetRecipient() const {
  if (search_message_model_ != nullptr) {
    if (search_message_model_->recipient_size() > 0) return search_message_model_->recipient(0);
    if (search_message_model_->message_search().recipient_size() > 0) {
      return search_message_model_->message_search().recipient(0);
    }
  }
  return util::NotFoundError("There is no recipient in interpretation");
}

util::StatusOr<std::string> SearchMessageAction::GetContent() const {
  if (search_message_model_ != nullptr) {
    if (search_message_model_->content().has_raw_text()) {
      return search_message_model_->content().raw_text();
    }
    if (search_message_model_->message_search().content().has_raw_text()) {
      return search_message_model_->message_search().content().raw_text();
    }
  }
  return util::NotFoundError("There is no content in interpretation");
}

util::StatusOr<MessageSearch::MessageLabel> SearchMessageAction::GetLabel() const {
  if (search_message_model_ != nullptr) {
    MessageSearch::MessageLabel label;
    if (search_message_model_->has_label() &&
        ConvertByName(search_message_model_->label(), Model::MessageLabel_descriptor(),
                      MessageSearch::MessageLabel_descriptor(), &label)) {
      return label;
    }
    if (search_message_model_->message_search().label_size() > 0) {
      return search_message_model_->message_search().label(0);
    }
  }
  return util::NotFoundError("There is no label in the interpretation");
}

util::StatusOr<MessageSearch::EntityLabel> SearchMessageAction::GetEntity() const {
  if (search_message_model_ != nullptr) {
    MessageSearch::EntityLabel entity;
    if (search_message_model_->has_entity() &&
        ConvertByName(search_message_model_->entity(), Model::EntityLabel_descriptor(),
                      MessageSearch::EntityLabel_descriptor(), &entity)) {
      return entity;
    }
    if (search_message_model_->message_search().has_entity()) {
      return search_message_model_->message_search().entity();
    }
  }
  return util::NotFoundError("There is no enity in the interpretation");
}

util::StatusOr<int> SearchMessageAction::GetMaxMessageCount() const {
  if (search_message_model_ != nullptr) {
    if (search_message_model_->has_max_message_count()) {
      return search_message_model_->max_message_count();
    }
    if (search_message_model_->message_search().has_max_message_count()) {
      return search_message_model_->message_search().max_message_count();
    }
  }
  return util::NotFoundError("There is no max message count in interpretation");
}

bool SearchMessageAction::HasDateTime() const {
  return search_message_model_ != nullptr &&
         (search_message_model_->has_date_time() ||
          search_message_model_->message_search().has_date_time());
}

bool SearchMessageAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                                      std::string* debug) {
  if (!dialog_enabled_ || !has_previous_action()) return false;
  bool updated = false;
  if (const Interpretation* found = FindInterpretationForDomain(response, "communication")) {
    has_response_ = true;
    user_response_ = found->GetExtension(Model::search_message_action).user_response();
    switch (user_response_) {
      case Model::NONE:
        has_response_ = false;
        break;
      case Model::READ_MSG:
      case Model::REPLY_MSG: {
        SendMessageModel* message =
            reply_interpretation_.MutableExtension(SendMessageModel::send_message_action);
        message->set_message_type(SendMessageModel::TEXT);
        message->clear_recipient();
        reply_action_ = std::make_unique<SMSAction>(action_converter_params(),
                                                    &reply_interpretation_, nullptr);
        updated = true;
        break;
      }
      case Model::SKIP_MSG: {
        const int previous = read_index_++;
        if (previous >= last_index_) {
          user_response_ = Model::CANCEL;
          set_cancel(true);
        }
        updated = true;
        break;
      }
      case Model::CANCEL:
        set_cancel(true);
        updated = true;
        break;
      default:
        break;
    }
  }
  if (cancel()) set_follow_on(false);
  if (!updated) {
    MaybeIncrementRepromptCount(
        action_converter_params() != nullptr
            ? action_converter_params()->dialog_context().dialog_state()
            : quality::dialog_manager::DialogState::default_instance(),
        debug);
    set_follow_on(!bail_out());
  }
  return true;
}

void SearchMessageAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* info) {
  if (!dialog_enabled_) return;
  if (user_response_ == Model::REPLY_MSG && reply_action_ != nullptr) {
    reply_action_->AddFollowOnInteractionInfo(info);
    return;
  }
  info->set_is_follow_on(has_previous_action());
  info->set_expecting_spoken_response(!execute() && !bail_out() && !cancel());
  *info->MutableExtension(dialog_manager::DialogResponseBids::dialog_response_bids)
       ->add_dialog_response_bid()
       ->mutable_dialog_turn_intent() = dialog_turn_intent_;
}

std::unique_ptr<orvun::ClientQuery> SearchMessageAction::BuildClientQuery(std::string* debug) const {
  const int recipients =
      search_message_model_ == nullptr
          ? 0
          : std::max(search_message_model_->recipient_size(),
                     search_message_model_->message_search().recipient_size());
  if (recipients > 1) {
    Log(debug, "Multiple recipients is not supported.\n");
    return nullptr;
  }
  util::StatusOr<Recipient> sender = GetSender();
  util::StatusOr<Recipient> recipient = GetRecipient();
  const bool sender_is_me = sender.ok() && IsMe(sender.value());
  const bool has_sender = sender.ok() && !sender_is_me;
  const bool has_recipient = recipient.ok() && !IsMe(recipient.value());
  if (has_sender && has_recipient) {
    Log(debug, "Don't support both sender and recipient.\n");
    return nullptr;
  }
  auto query = std::make_unique<orvun::ClientQuery>();
  Spec* spec = query->MutableExtension(Spec::ardel_query_spec);
  spec->set_num_results(15);
  spec->set_package_name("com.zarnex.android.pvk");
  spec->set_want_uris(true);
  orvun::SearchMessageSearchParam* param =
      spec->MutableExtension(orvun::SearchMessageSearchParam::search_message_search_param);

  std::string name;
  std::string type;
  if (has_recipient) {
    name = recipient.value().raw_text();
    type = "2";
  } else if (has_sender) {
    name = sender.value().raw_text();
    type = "1";
  } else {
    type = sender_is_me ? "2" : "1";
  }
  if (!name.empty()) param->add_contact_name(name);
  AddSection("otherPartyAddress", spec);
  AddSection("type", spec);
  AddQueryOnLastSection(type, spec);

  AddSection("body", spec);
  util::StatusOr<std::string> content = GetContent();
  if (content.ok()) {
    for (absl::string_view word : absl::StrSplit(content.value(), ' ')) {
      AddQueryOnLastSection(std::string(word), spec);
    }
  }
  util::StatusOr<MessageSearch::EntityLabel> entity = GetEntity();
  if (entity.ok() && entity.value() != MessageSearch::NO_ENTITY) {
    const volumbrex::AndroidNativeActionStatus& status =
        action_converter_params() != nullptr
            ? action_converter_params()->action_input().android_native_action_status()
            : volumbrex::AndroidNativeActionStatus::default_instance();
    if (status.search_text_message_with_entity_status() !=
        volumbrex::AndroidNativeActionStatus::SUPPORTED) {
      Log(debug, "Entity search not supported but entity specified in interpretation.\n");
      return nullptr;
    }
    if ((entity.value() == MessageSearch::PHONE || entity.value() == MessageSearch::TICKET_TRAIN) &&
        status.search_text_message_with_entity_status_v2() !=
            volumbrex::AndroidNativeActionStatus::SUPPORTED) {
      Log(debug,
          "Entity search v2 not supported but phone or train ticket specified in "
          "interpretation.\n");
      return nullptr;
    }
    switch (entity.value()) {
      case MessageSearch::ADDRESS:
        AddQueryOnLastSection("mailo;location", spec);
        break;
      case MessageSearch::DATE_TIME:
        AddQueryOnLastSection("mailo;date", spec);
        break;
      case MessageSearch::PHONE:
        AddQueryOnLastSection("mailo;phone", spec);
        break;
      case MessageSearch::TICKET_TRAIN:
        AddQueryOnLastSection("mailo;transportation", spec);
        break;
      default:
        break;
    }
  }

  AddSection("receivedTime", spec);
  util::StatusOr<MessageSearch::MessageLabel> label = GetLabel();
  const MessageSearch::MessageLabel label_value =
      label.ok() ? label.value() : MessageSearch::UNSPECIFIED;
  if (label_value == MessageSearch::RECENT || label_value == MessageSearch::NEW) {
    // The request's own clock: the same "now" as every other part of the build.
    const int64_t now = absl::ToUnixSeconds(utils::GetCurrentTime(action_converter_params()));
    param->mutable_time_range_constraint()->set_start_time_sec(now - kRecentSeconds);
  }
  Spec::ArdelTag* tag = spec->add_tag();
  tag->set_tag_name("unread");
  tag->set_tag_type(label_value == MessageSearch::UNREAD || label_value == MessageSearch::NEW
                        ? Spec::INIT_AND_RESTRICT
                        : label_value == MessageSearch::READ ? Spec::INIT_AND_NEGATION_RESTRICT
                                                             : Spec::INIT_ONLY);

  AddSection("threadId", spec);
  orvun::SearchMessageResult::MessageInfo* info = param->add_initial_result_ids()->add_message_info();
  info->set_recipient_info_id(1);
  info->set_sender_info_id(2);
  info->set_body_info_id(3);
  info->set_received_time_info_id(4);
  info->set_messages_status_info_id(5);
  info->set_thread_id_info_id(6);
  return query;
}

std::unique_ptr<orvun::ActionV2> SearchMessageAction::BuildFirstTurnActionV2(std::string* debug) {
  util::StatusOr<MessageSearch::MessageType> type = GetMessageType();
  if (!type.ok() ||
      (type.value() != MessageSearch::AMBIGUOUS && type.value() != MessageSearch::TEXT) ||
      HasDateTime()) {
    Log(debug, "message_type is not supported\n");
    return nullptr;
  }
  std::unique_ptr<orvun::ClientQuery> query = BuildClientQuery(debug);
  if (query == nullptr) return nullptr;
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(kSearchTextMessage));
  action->mutable_metadata()->set_parsed_action_type(
      static_cast<orvun::ActionType>(kSearchTextMessage));
  orvun::ModularAnswer* answer = action->MutableExtension(orvun::ModularAnswer::modular_answer);
  answer->add_client_query()->MergeFrom(*query);
  answer->MutableExtension(orvun::SearchMessageFeatureParam::search_message_feature_param)
      ->set_max_time_in_sec_between_message_to_merge(300);
  util::StatusOr<int> max_count = GetMaxMessageCount();
  orvun::AnswerRenderInfo* render = answer->mutable_render_info();
  render->set_max_result_group_displayed(max_count.ok() && max_count.value() == 1 ? 1 : 5);
  render->set_max_results_displayed_per_group(1);
  render->set_render_as_immersive_ui(true);
  render->mutable_chat_ui_completion_card_text()->mutable_string_value_l10n()->set_id(
      static_cast<orvun::LocalizableMessage::Id>(kCompletionCardText));
  render->set_chat_ui_completion_card_icon(orvun::MESSAGING);
  const orvun::ActionConverterParams* params = action_converter_params();
  if (params != nullptr && params->client_opt_in_context != nullptr) {
    productivity_utils::FillSmsDeviceInfoOptInRequirement(params, params->action_input(),
                                                          answer->add_requirement());
  }
  return action;
}

std::unique_ptr<orvun::ActionV2> SearchMessageAction::BuildReplyActionV2(std::string* debug) {
  if (reply_action_ == nullptr || !reply_action_->FinalizeAction(debug)) return nullptr;
  std::unique_ptr<orvun::ActionV2> reply = reply_action_->GetActionV2(debug);
  if (reply == nullptr) {
    LOG_EVERY_N_SEC(WARNING, 60) << "Couldn't create an SMS action for reply request: "
                                 << reply_interpretation_.GetTypeName() << " ("
                                 << reply_interpretation_.ByteSizeLong() << " bytes)";
    return nullptr;
  }
  orvun::ModularAction* modular = reply->MutableExtension(orvun::ModularAction::modular_action);
  if (modular->argument_size() == 0 ||
      !modular->argument(0).HasExtension(orvun::ContactArgument::contact_argument)) {
    return reply;
  }
  const orvun::ModularAnswer& previous =
      previous_action() != nullptr
          ? previous_action()->GetExtension(orvun::ModularAnswer::modular_answer)
          : orvun::ModularAnswer::default_instance();
  const orvun::Result* result = nullptr;
  for (const orvun::Result& candidate : previous.result()) {
    if (candidate.id() == read_index_) result = &candidate;
  }
  if (result == nullptr) {
    LOG(WARNING) << "Couldn't find answer result with id: " << read_index_;
    return reply;
  }
  const auto& message_result = result->GetExtension(orvun::SearchMessageResult::search_message_result);
  if (message_result.message_info_size() == 0) {
    LOG_EVERY_N_SEC(WARNING, 60) << "Message info is not found.";
    return reply;
  }
  const int thread_info_id = message_result.message_info(0).thread_id_info_id();
  const orvun::Info* thread = nullptr;
  for (const orvun::Info& info : result->info()) {
    if (info.id() == thread_info_id) thread = &info;
  }
  if (thread == nullptr) {
    LOG(WARNING) << "Couldn't find result info with id: " << thread_info_id;
    return reply;
  }
  const orvun::TextInfo& text = thread->GetExtension(orvun::TextInfo::text_info);
  if (text.string_value_size() == 0) return reply;
  orvun::ContactArgument* contact =
      modular->mutable_argument(0)->MutableExtension(orvun::ContactArgument::contact_argument);
  contact->Clear();
  contact->mutable_value()->mutable_contact_query()->set_message_thread_id(text.string_value(0));
  return reply;
}

std::unique_ptr<orvun::ActionV2> SearchMessageAction::GetActionV2Impl(std::string* debug) {
  std::unique_ptr<orvun::ActionV2> action;
  if (search_message_model_ != nullptr) {
    Log(debug, "Generate SearchMessageAction from interpretation.\n");
    action = BuildFirstTurnActionV2(debug);
  } else {
    if (!dialog_enabled_) return nullptr;
    if (user_response_ == Model::REPLY_MSG) {
      Log(debug, "Generate SearchMessageAction from SMS action.\n");
      return BuildReplyActionV2(debug);
    }
    Log(debug, "Generate SearchMessageAction from previous action.\n");
    action = communication::CopyAnswerFromPreviousActionV2(previous_action());
  }
  if (action == nullptr) return nullptr;
  orvun::ModularAnswer* answer = action->MutableExtension(orvun::ModularAnswer::modular_answer);
  if (dialog_enabled_) {
    answer->mutable_focused_result_selection()->set_list_id(read_index_);
    FillServerData(action.get(), debug);
  }
  answer->add_overall_user_intent()->mutable_title()->mutable_string_value_l10n()->set_id(
      static_cast<orvun::LocalizableMessage::Id>(kCompletionCardText));
  // The answer carries the client's message bodies: its type and size only, the full
  // text at verbose level 2.
  Log(debug, "modular_answer proto\n" + answer->GetTypeName() + " (" +
                 std::to_string(answer->ByteSizeLong()) + " bytes)\n");
  VLOG(2) << "modular_answer: " << answer->ShortDebugString();
  BuildPrompts(*answer, debug);
  return action;
}

void SearchMessageAction::FillServerData(orvun::ActionV2* action, std::string* debug) {
  orvun::SearchMessageActionData* data = action->mutable_metadata()
                                             ->mutable_server_info_placeholder()
                                             ->mutable_client_circulated_data()
                                             ->mutable_search_message_action_data();
  if (previous_search_data_ != nullptr) *data = *previous_search_data_;
  int kind = 0;
  if (!has_previous_action()) {
    data->set_prompt_type(orvun::SearchMessageActionData::SKIP);
    util::StatusOr<Recipient> sender = GetSender();
    util::StatusOr<Recipient> recipient = GetRecipient();
    if (sender.ok() && IsMe(sender.value())) {
      data->set_prompt_prefix_type(orvun::SearchMessageActionData::TO_CONTACT);
    } else if (recipient.ok() && IsMe(recipient.value())) {
      data->set_prompt_prefix_type(orvun::SearchMessageActionData::FROM_CONTACT);
    } else if (sender.ok() || recipient.ok()) {
      data->set_prompt_prefix_type(orvun::SearchMessageActionData::CAME_IN_TIME);
    } else {
      data->set_prompt_prefix_type(orvun::SearchMessageActionData::FROM_CONTACT);
    }
    Log(debug, "\nFillServerData for initial query");
    kind = Model::SKIP_MSG;
  } else if (has_response_) {
    if (user_response_ == Model::READ_MSG) {
      data->set_prompt_type(orvun::SearchMessageActionData::READ);
      if (previous_search_data_ != nullptr && previous_search_data_->has_read_count()) {
        data->set_read_count(previous_search_data_->read_count() + 1);
      }
    } else if (user_response_ == Model::SKIP_MSG) {
      data->set_prompt_type(orvun::SearchMessageActionData::SKIP);
    } else {
      return;
    }
    Log(debug, "\nFillServerData for follow-on");
    kind = user_response_;
  } else {
    dialog_turn_intent_.set_reprompt_count(reprompt_count());
    Log(debug, "\nFillServerData for reprompts");
    kind = previous_search_data_ != nullptr &&
                   previous_search_data_->prompt_type() == orvun::SearchMessageActionData::READ
               ? Model::READ_MSG
               : Model::SKIP_MSG;
  }
  if (!data->has_prompt_prefix_type() && previous_search_data_ != nullptr &&
      previous_search_data_->has_prompt_prefix_type()) {
    data->set_prompt_prefix_type(previous_search_data_->prompt_prefix_type());
  }
  communication::AddExpectedAnswers(kind, has_previous_action(), &dialog_turn_intent_, read_index_,
                                    last_index_);
}

void SearchMessageAction::AddInitialPrompts() {
  PromptBuilder* prompts = GetOrCreateActionState();
  prompts->AddPrefixTtsKey("PREFIX_INITIAL_PROMPT_PREAMBLE");
  prompts->AddPrefixTtsKey("PREFIX_INITIAL_PROMPT_TRANSITION");
  util::StatusOr<int> max_count = GetMaxMessageCount();
  if (max_count.ok() && max_count.value() == 1) prompts->AddCondition("SHOW_LAST_MESSAGE");
  util::StatusOr<Recipient> sender = GetSender();
  util::StatusOr<Recipient> recipient = GetRecipient();
  util::StatusOr<std::string> content = GetContent();
  std::vector<int> attributes;
  if (sender.ok()) attributes.push_back(IsMe(sender.value()) ? 2 : 1);
  if (recipient.ok() && !IsMe(recipient.value())) attributes.push_back(3);
  if (content.ok() && !content.value().empty()) attributes.push_back(4);
  if (HasDateTime()) attributes.push_back(5);
  const auto has = [&attributes](int attribute) {
    return std::find(attributes.begin(), attributes.end(), attribute) != attributes.end();
  };
  std::string kind;
  std::string information;
  if (attributes.size() == 1) {
    switch (attributes[0]) {
      case 1:
        kind = "MESSAGE_RECEIVED_WITH_SENDER";
        information = "SEARCH_MESSAGE_RECEIVED_MESSAGE_INFO_WITH_DATETIME_PARAM";
        break;
      case 2:
        kind = "MESSAGE_SENT";
        information = "SEARCH_MESSAGE_SENT_MESSAGE_INFO_WITH_RECIPIENT_PARAM";
        break;
      case 3:
        kind = "MESSAGE_SENT_WITH_RECIPIENT";
        information = "SEARCH_MESSAGE_SENT_MESSAGE_INFO_WITH_DATETIME";
        break;
      case 4:
        kind = "MESSAGE_RECEIVED_WITH_CONTENT";
        information = "SEARCH_MESSAGE_RECEIVED_MESSAGE_INFO_WITH_SENDER_PARAM";
        break;
      default:
        LOG(ERROR) << "Date/time is not supported yet but it is tried to be used.";
        break;
    }
  } else if (attributes.size() > 1 && has(1)) {
    kind = "MESSAGE_RECEIVED_WITH_MULTIPLE_ATTRIBUTES";
    information = "SEARCH_MESSAGE_RECEIVED_MESSAGE_INFO_WITH_SENDER";
  } else if (attributes.size() > 1 && has(3)) {
    kind = "MESSAGE_SENT_WITH_MULTIPLE_ATTRIBUTES";
    information = "SEARCH_MESSAGE_SENT_MESSAGE_INFO_WITH_RECIPIENT";
  } else {
    kind = "MESSAGE_RECEIVED";
    information = "SEARCH_MESSAGE_RECEIVED_MESSAGE_INFO_WITH_SENDER_PARAM";
  }
  util::StatusOr<MessageSearch::MessageLabel> label = GetLabel();
  const std::string label_name = label.ok() && label.value() != MessageSearch::UNSPECIFIED
                                     ? MessageSearch::MessageLabel_Name(label.value())
                                     : "NO_LABEL";
  prompts->AddCondition(
      absl::StrFormat("SEARCH_MESSAGE_INITIAL_PREAMBLE_PROMPT_%s_%s", kind, label_name));
  prompts->AddCondition(information);
}

void SearchMessageAction::BuildPrompts(const orvun::ModularAnswer& answer, std::string* debug) {
  PromptBuilder* prompts = GetOrCreateActionState();
  const Spec& spec = answer.client_query_size() > 0
                         ? answer.client_query(0).GetExtension(Spec::ardel_query_spec)
                         : Spec::default_instance();
  const auto& param =
      spec.GetExtension(orvun::SearchMessageSearchParam::search_message_search_param);
  if (param.initial_result_ids_size() > 0 && param.initial_result_ids(0).message_info_size() > 0) {
    const auto& info = param.initial_result_ids(0).message_info(0);
    prompts->SetParameterArgumentId("RECIPIENT_ID", info.recipient_info_id());
    prompts->SetParameterArgumentId("SENDER_ID", info.sender_info_id());
    prompts->SetParameterArgumentId("MESSAGE_BODY_ID", info.body_info_id());
    prompts->SetParameterArgumentId("DATETIME_ID", info.received_time_info_id());
    prompts->SetParameter("MAX_NUMBER_OF_RESULTS", std::to_string(5));
  } else {
    LOG_EVERY_N_SEC(WARNING, 60) << "Initial message info is not set.";
  }
  if (search_message_model_ != nullptr) {
    util::StatusOr<std::string> content = GetContent();
    util::StatusOr<Recipient> sender = GetSender();
    util::StatusOr<Recipient> recipient = GetRecipient();
    prompts->SetParameter("CONTENT", content.ok() ? content.value() : std::string());
    prompts->SetParameter("SENDER", sender.ok() ? sender.value().raw_text() : std::string());
    prompts->SetParameter("RECIPIENT", recipient.ok() ? recipient.value().raw_text() : std::string());
  }
  if (!dialog_enabled_) {
    prompts->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM_WITHOUT_DIALOG);
    Log(debug, "\nGet initial prompts with dialog disabled\n");
    return;
  }
  if (!has_previous_action()) {
    prompts->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM);
    AddInitialPrompts();
    Log(debug, "\nGet initial prompts with dialog enabled\n");
    return;
  }
  const orvun::SearchMessageActionData& previous =
      previous_search_data_ != nullptr ? *previous_search_data_
                                       : orvun::SearchMessageActionData::default_instance();
  if (has_response_) {
    if (user_response_ == Model::CANCEL) {
      prompts->SetKey(orvun::ResourceSetKey::ACTION_CANCELED);
    } else if (user_response_ == Model::READ_MSG || user_response_ == Model::SKIP_MSG) {
      prompts->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM_FOLLOW_ON);
      const std::string condition =
          communication::GetPromptCondition(user_response_, read_index_, last_index_);
      if (!condition.empty()) prompts->AddCondition(condition);
      if (user_response_ == Model::READ_MSG) {
        prompts->AddPrefixTtsKey("PREFIX_READ");
        if (previous.read_count() >= 1) prompts->AddCondition("IS_TAPERED");
      } else {
        prompts->AddPrefixTtsKey("PREFIX_AFTER_SKIP");
        if (previous.prompt_prefix_type() == orvun::SearchMessageActionData::UNSPECIFIED_PREFIX ||
            previous.prompt_prefix_type() == orvun::SearchMessageActionData::CAME_IN_TIME) {
          prompts->AddCondition("PREFIX_AFTER_SKIP_WITH_RECIEVED_DATETIME_INTENT");
        } else if (previous.prompt_prefix_type() == orvun::SearchMessageActionData::TO_CONTACT) {
          prompts->AddCondition("PREFIX_AFTER_SKIP_WITH_TO_CONTACT_INTENT");
        }
        prompts->AddCondition("IS_TAPERED");
      }
    }
    Log(debug, "\nGet follow-on prompts with response " + std::to_string(user_response_));
    return;
  }
  prompts->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM_FOLLOW_ON);
  const std::string condition = communication::GetPromptCondition(
      communication::PromptTypeToKind(previous), read_index_, last_index_);
  if (!condition.empty()) prompts->AddCondition(condition);
  prompts->SetNumberOfAttempts(reprompt_count());
  Log(debug, "\nReprompt with count = " + std::to_string(reprompt_count()));
}

}  // namespace actions
}  // namespace quality

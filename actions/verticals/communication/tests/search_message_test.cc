#include "actions/verticals/communication/search_message.h"

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::actions_verticals_testing::RequestContext;
using Model = SearchMessageAction::Model;
using Spec = orvun::ArdelQuerySpec;

constexpr char kSearchMessageModel[] =
    "[nlp_semantic_parsing.models.communication.SearchMessageAction.search_message_action]";
constexpr int64_t kNowMs = 1700000000000;

struct SearchRequest {
  explicit SearchRequest(const std::string& body, const std::string& statuses = "") {
    interpretation = ParseTextProto<Interpretation>(std::string(kSearchMessageModel) + " { " + body + " }");
    context.input = ParseTextProto<volumbrex::ActionInput>(statuses);
    context.params.current_time_ms = kNowMs;
  }
  void EnableDialog() {
    (*context.input.mutable_action_type_params())[109].set_ebbmoor_enabled(true);
  }
  RequestContext context;
  Interpretation interpretation;
};

const Spec& SpecOf(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::ModularAnswer::modular_answer)
      .client_query(0)
      .GetExtension(Spec::ardel_query_spec);
}

bool HasSearchCondition(const Action& action, const std::string& condition) {
  for (const std::string& found : action.string_factory_input().condition()) {
    if (found == condition) return true;
  }
  return false;
}

TEST(SearchMessageActionTest, ValuesFallBackToTheMessageSearch) {
  SearchRequest own("message_type: TEXT sender { raw_text: 'Ann' } label: RECENT entity: PHONE "
                    "max_message_count: 3 content { raw_text: 'hi' } "
                    "message_search { message_type: EMAIL sender { raw_text: 'Bo' } label: READ }");
  SearchMessageAction action(&own.context.params, &own.interpretation, nullptr);
  EXPECT_EQ(action.GetMessageType().value(), SearchMessageAction::MessageSearch::TEXT);
  EXPECT_EQ(action.GetSender().value().raw_text(), "Ann");
  EXPECT_EQ(action.GetLabel().value(), SearchMessageAction::MessageSearch::RECENT);
  EXPECT_EQ(action.GetEntity().value(), SearchMessageAction::MessageSearch::PHONE);
  EXPECT_EQ(action.GetMaxMessageCount().value(), 3);
  EXPECT_EQ(action.GetContent().value(), "hi");

  SearchRequest fallback("message_search { message_type: EMAIL sender { raw_text: 'Bo' } "
                         "recipient { raw_text: 'Cy' } label: READ label: NEW content { raw_text: "
                         "'x' } entity: ADDRESS max_message_count: 1 }");
  SearchMessageAction second(&fallback.context.params, &fallback.interpretation, nullptr);
  EXPECT_EQ(second.GetMessageType().value(), SearchMessageAction::MessageSearch::EMAIL);
  EXPECT_EQ(second.GetSender().value().raw_text(), "Bo");
  EXPECT_EQ(second.GetRecipient().value().raw_text(), "Cy");
  EXPECT_EQ(second.GetLabel().value(), SearchMessageAction::MessageSearch::READ);
  EXPECT_EQ(second.GetContent().value(), "x");
  EXPECT_EQ(second.GetEntity().value(), SearchMessageAction::MessageSearch::ADDRESS);
  EXPECT_EQ(second.GetMaxMessageCount().value(), 1);

  SearchRequest none("");
  SearchMessageAction empty(&none.context.params, &none.interpretation, nullptr);
  EXPECT_EQ(empty.GetMessageType().status().message(), "There is no message type in the interpretation");
  EXPECT_EQ(empty.GetSender().status().message(), "There is no sender in interpretation");
  EXPECT_EQ(empty.GetRecipient().status().message(), "There is no recipient in interpretation");
  EXPECT_EQ(empty.GetContent().status().message(), "There is no content in interpretation");
  EXPECT_EQ(empty.GetLabel().status().message(), "There is no label in the interpretation");
  EXPECT_EQ(empty.GetEntity().status().message(), "There is no enity in the interpretation");
  EXPECT_EQ(empty.GetMaxMessageCount().status().message(),
            "There is no max message count in interpretation");
}

TEST(SearchMessageActionTest, SentByMeQueriesTheOtherPartyAsRecipient) {
  SearchRequest request("message_type: TEXT sender { raw_text: 'me' } content { raw_text: 'on my way' }");
  request.EnableDialog();
  SearchMessageAction action(&request.context.params, &request.interpretation, nullptr);
  std::string debug;
  const std::unique_ptr<orvun::ActionV2> built = action.GetActionV2Impl(&debug);
  ASSERT_NE(built, nullptr);
  const auto expected = ParseTextProto<Spec>(R"pb(
    section { schema_org_type: "CreativeWork/ShortMessage" schema_org_property: "otherPartyAddress" }
    section { schema_org_type: "CreativeWork/ShortMessage" schema_org_property: "type" }
    section { schema_org_type: "CreativeWork/ShortMessage" schema_org_property: "body" }
    section { schema_org_type: "CreativeWork/ShortMessage" schema_org_property: "receivedTime" }
    section { schema_org_type: "CreativeWork/ShortMessage" schema_org_property: "threadId" }
    num_results: 15
    want_uris: true
    package_name: "com.zarnex.android.pvk"
    and_query_group { or_query_group { section_index: 1 query: "2" } }
    and_query_group { or_query_group { section_index: 2 query: "on" } }
    and_query_group { or_query_group { section_index: 2 query: "my" } }
    and_query_group { or_query_group { section_index: 2 query: "way" } }
    tag { tag_name: "unread" tag_type: INIT_ONLY }
    [orvun.SearchMessageSearchParam.search_message_search_param] {
      initial_result_ids {
        message_info {
          recipient_info_id: 1 sender_info_id: 2 body_info_id: 3 received_time_info_id: 4
          messages_status_info_id: 5 thread_id_info_id: 6
        }
      }
    })pb");
  EXPECT_EQ(SpecOf(*built).DebugString(), expected.DebugString());
  const auto& data =
      built->metadata().server_info_placeholder().client_circulated_data().search_message_action_data();
  EXPECT_EQ(data.prompt_type(), orvun::SearchMessageActionData::SKIP);
  EXPECT_EQ(data.prompt_prefix_type(), orvun::SearchMessageActionData::TO_CONTACT);
  const orvun::ModularAnswer& answer = built->GetExtension(orvun::ModularAnswer::modular_answer);
  EXPECT_EQ(answer.render_info().max_result_group_displayed(), 5);
  EXPECT_EQ(answer.overall_user_intent(0).title().string_value_l10n().id(), 1315);
  EXPECT_EQ(action.string_factory_input().resource_set_key().key(), orvun::ResourceSetKey::ACTION_CONFIRM);
  // "me" as sender and content: several attributes without 1 and 3.
  EXPECT_TRUE(HasSearchCondition(action, "SEARCH_MESSAGE_INITIAL_PREAMBLE_PROMPT_MESSAGE_RECEIVED_NO_LABEL"));
  EXPECT_NE(debug.find("modular_answer proto\norvun.ModularAnswer ("), std::string::npos);
  EXPECT_EQ(debug.find("on my way"), std::string::npos);
}

TEST(SearchMessageActionTest, RefusedParses) {
  struct Row {
    const char* body;
    const char* statuses;
    const char* reason;
  };
  const Row kRows[] = {
      {"message_type: EMAIL", "", "message_type is not supported\n"},
      {"message_type: CHAT", "", "message_type is not supported\n"},
      {"", "", "message_type is not supported\n"},
      {"message_type: TEXT date_time { }", "", "message_type is not supported\n"},
      {"message_type: AMBIGUOUS message_search { date_time { } }", "",
       "message_type is not supported\n"},
      {"message_type: TEXT recipient { raw_text: 'a' } recipient { raw_text: 'b' }", "",
       "Multiple recipients is not supported.\n"},
      {"message_type: TEXT sender { raw_text: 'a' } recipient { raw_text: 'b' }", "",
       "Don't support both sender and recipient.\n"},
      {"message_type: TEXT entity: ADDRESS", "",
       "Entity search not supported but entity specified in interpretation.\n"},
      {"message_type: TEXT entity: PHONE",
       "android_native_action_status { search_text_message_with_entity_status: SUPPORTED }",
       "Entity search v2 not supported but phone or train ticket specified in interpretation.\n"},
      {"message_type: TEXT entity: TICKET_TRAIN",
       "android_native_action_status { search_text_message_with_entity_status: SUPPORTED }",
       "Entity search v2 not supported but phone or train ticket specified in interpretation.\n"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.body);
    SearchRequest request(row.body, row.statuses);
    SearchMessageAction action(&request.context.params, &request.interpretation, nullptr);
    std::string debug;
    EXPECT_EQ(action.GetActionV2Impl(&debug), nullptr);
    EXPECT_EQ(debug, std::string("Generate SearchMessageAction from interpretation.\n") + row.reason);
  }
}

TEST(SearchMessageActionTest, EntitiesLabelsAndRecipients) {
  struct Row {
    const char* body;
    const char* statuses;
    const char* entity_query;  // null: none
    int tag_type;
    bool since_three_days;
    const char* contact_name;  // null: none
  };
  const char* kEntity = "android_native_action_status { search_text_message_with_entity_status: SUPPORTED }";
  const char* kEntityV2 =
      "android_native_action_status { search_text_message_with_entity_status: SUPPORTED "
      "search_text_message_with_entity_status_v2: SUPPORTED }";
  const Row kRows[] = {
      {"message_type: TEXT entity: ADDRESS", kEntity, "mailo;location", Spec::INIT_ONLY, false, nullptr},
      {"message_type: TEXT entity: DATE_TIME", kEntity, "mailo;date", Spec::INIT_ONLY, false, nullptr},
      {"message_type: TEXT entity: PHONE", kEntityV2, "mailo;phone", Spec::INIT_ONLY, false, nullptr},
      {"message_type: TEXT entity: TICKET_TRAIN", kEntityV2, "mailo;transportation", Spec::INIT_ONLY,
       false, nullptr},
      {"message_type: TEXT label: RECENT", "", nullptr, Spec::INIT_ONLY, true, nullptr},
      {"message_type: TEXT label: NEW", "", nullptr, Spec::INIT_AND_RESTRICT, true, nullptr},
      {"message_type: TEXT label: UNREAD", "", nullptr, Spec::INIT_AND_RESTRICT, false, nullptr},
      {"message_type: TEXT label: READ", "", nullptr, Spec::INIT_AND_NEGATION_RESTRICT, false, nullptr},
      {"message_type: TEXT recipient { raw_text: 'Ann' } sender { raw_text: 'me' }", "", nullptr,
       Spec::INIT_ONLY, false, "Ann"},
      {"message_type: TEXT sender { raw_text: 'Bo' } recipient { raw_text: 'me' }", "", nullptr,
       Spec::INIT_ONLY, false, "Bo"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.body);
    SearchRequest request(row.body, row.statuses);
    SearchMessageAction action(&request.context.params, &request.interpretation, nullptr);
    std::unique_ptr<orvun::ClientQuery> query = action.BuildClientQuery(nullptr);
    ASSERT_NE(query, nullptr);
    const Spec& spec = query->GetExtension(Spec::ardel_query_spec);
    const auto& param = spec.GetExtension(orvun::SearchMessageSearchParam::search_message_search_param);
    bool found_entity = false;
    for (const auto& group : spec.and_query_group()) {
      if (row.entity_query != nullptr && group.or_query_group(0).query() == row.entity_query) {
        found_entity = true;
        EXPECT_EQ(group.or_query_group(0).section_index(), 2);
      }
    }
    EXPECT_EQ(found_entity, row.entity_query != nullptr);
    ASSERT_EQ(spec.tag_size(), 1);
    EXPECT_EQ(spec.tag(0).tag_type(), row.tag_type);
    EXPECT_EQ(param.has_time_range_constraint(), row.since_three_days);
    if (row.since_three_days) {
      EXPECT_EQ(param.time_range_constraint().start_time_sec(), kNowMs / 1000 - 259200);
    }
    EXPECT_EQ(param.contact_name_size(), row.contact_name != nullptr ? 1 : 0);
    if (row.contact_name != nullptr) {
      EXPECT_EQ(param.contact_name(0), row.contact_name);
    }
  }
}

TEST(SearchMessageActionTest, InitialPromptKinds) {
  struct Row {
    const char* body;
    const char* kind;
    const char* information;
  };
  const Row kRows[] = {
      {"sender { raw_text: 'Ann' }", "MESSAGE_RECEIVED_WITH_SENDER",
       "SEARCH_MESSAGE_RECEIVED_MESSAGE_INFO_WITH_DATETIME_PARAM"},
      {"sender { raw_text: 'me' }", "MESSAGE_SENT", "SEARCH_MESSAGE_SENT_MESSAGE_INFO_WITH_RECIPIENT_PARAM"},
      {"recipient { raw_text: 'Ann' }", "MESSAGE_SENT_WITH_RECIPIENT",
       "SEARCH_MESSAGE_SENT_MESSAGE_INFO_WITH_DATETIME"},
      {"content { raw_text: 'hi' }", "MESSAGE_RECEIVED_WITH_CONTENT",
       "SEARCH_MESSAGE_RECEIVED_MESSAGE_INFO_WITH_SENDER_PARAM"},
      {"sender { raw_text: 'Ann' } content { raw_text: 'hi' }",
       "MESSAGE_RECEIVED_WITH_MULTIPLE_ATTRIBUTES", "SEARCH_MESSAGE_RECEIVED_MESSAGE_INFO_WITH_SENDER"},
      {"recipient { raw_text: 'Ann' } content { raw_text: 'hi' }",
       "MESSAGE_SENT_WITH_MULTIPLE_ATTRIBUTES", "SEARCH_MESSAGE_SENT_MESSAGE_INFO_WITH_RECIPIENT"},
      {"", "MESSAGE_RECEIVED", "SEARCH_MESSAGE_RECEIVED_MESSAGE_INFO_WITH_SENDER_PARAM"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.body);
    SearchRequest request(std::string("message_type: TEXT label: UNREAD ") + row.body);
    request.EnableDialog();
    SearchMessageAction action(&request.context.params, &request.interpretation, nullptr);
    ASSERT_NE(action.GetActionV2Impl(nullptr), nullptr);
    const auto& conditions = action.string_factory_input().condition();
    ASSERT_EQ(conditions.size(), 2);
    EXPECT_EQ(conditions.Get(0),
              std::string("SEARCH_MESSAGE_INITIAL_PREAMBLE_PROMPT_") + row.kind + "_UNREAD");
    EXPECT_EQ(conditions.Get(1), row.information);
    const auto& prefixes = action.string_factory_input().prefix_tts_key();
    ASSERT_EQ(prefixes.size(), 2);
    EXPECT_EQ(prefixes.Get(0), "PREFIX_INITIAL_PROMPT_PREAMBLE");
  }
}

TEST(SearchMessageActionTest, OneMessageShowsTheLastOnly) {
  SearchRequest request("message_type: TEXT max_message_count: 1");
  request.EnableDialog();
  SearchMessageAction action(&request.context.params, &request.interpretation, nullptr);
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->GetExtension(orvun::ModularAnswer::modular_answer)
                .render_info()
                .max_result_group_displayed(),
            1);
  EXPECT_TRUE(HasSearchCondition(action, "SHOW_LAST_MESSAGE"));
  // Without the dialog the key is the one of a read-out without turns.
  SearchRequest no_dialog("message_type: TEXT");
  SearchMessageAction plain(&no_dialog.context.params, &no_dialog.interpretation, nullptr);
  ASSERT_NE(plain.GetActionV2Impl(nullptr), nullptr);
  EXPECT_EQ(plain.string_factory_input().resource_set_key().key(),
            orvun::ResourceSetKey::ACTION_CONFIRM_WITHOUT_DIALOG);
}

// A previous turn's answer of `count` messages focused on `focus`; each result's thread id
// info holds "thread-<id>".
orvun::ActionV2 PreviousSearchAnswer(int count, int focus, int max_groups = 5) {
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(109));
  orvun::ModularAnswer* answer = previous.MutableExtension(orvun::ModularAnswer::modular_answer);
  for (int i = 0; i < count; ++i) {
    orvun::Result* result = answer->add_result();
    result->set_id(i);
    result->MutableExtension(orvun::SearchMessageResult::search_message_result)
        ->add_message_info()
        ->set_thread_id_info_id(6);
    orvun::Info* thread = result->add_info();
    thread->set_id(6);
    thread->MutableExtension(orvun::TextInfo::text_info)->add_string_value("thread-" + std::to_string(i));
  }
  answer->mutable_focused_result_selection()->set_list_id(focus);
  answer->mutable_render_info()->set_max_result_group_displayed(max_groups);
  auto* data = previous.mutable_metadata()
                   ->mutable_server_info_placeholder()
                   ->mutable_client_circulated_data()
                   ->mutable_search_message_action_data();
  data->set_prompt_type(orvun::SearchMessageActionData::SKIP);
  data->set_read_count(1);
  data->set_prompt_prefix_type(orvun::SearchMessageActionData::TO_CONTACT);
  return previous;
}

nlp_semantic_parsing::AnalyzerResponse SearchAnswer(const char* response) {
  return actions_verticals_testing::CommunicationFollowOn(ParseTextProto<Interpretation>(
      std::string(kSearchMessageModel) + " { user_response: " + response + " }"));
}

TEST(SearchMessageActionTest, LastIndexFollowsTheGroupsShown) {
  struct Row {
    int count;
    int groups;
    int last;
  };
  const Row kRows[] = {{7, 5, 4}, {3, 5, 2}, {7, 1, 0}, {1, 5, 0}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.count * 10 + row.groups);
    SearchRequest request("");
    request.EnableDialog();
    const orvun::ActionV2 previous = PreviousSearchAnswer(row.count, 0, row.groups);
    SearchMessageAction action(&request.context.params, nullptr, &previous);
    EXPECT_EQ(action.last_index(), row.last);
    EXPECT_TRUE(action.follow_on());
  }
}

TEST(SearchMessageActionTest, FollowOnReadSkipAndCancel) {
  struct Row {
    const char* name;
    int focus;
    const char* response;
    int expected_response;
    int expected_index;
    bool cancelled;
  };
  const Row kRows[] = {
      {"read", 1, "READ_MSG", Model::READ_MSG, 1, false},
      {"skip", 1, "SKIP_MSG", Model::SKIP_MSG, 2, false},
      {"skip at the last", 4, "SKIP_MSG", Model::CANCEL, 5, true},
      {"cancel", 2, "CANCEL", Model::CANCEL, 2, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    SearchRequest request("");
    request.EnableDialog();
    const orvun::ActionV2 previous = PreviousSearchAnswer(7, row.focus);
    SearchMessageAction action(&request.context.params, nullptr, &previous);
    std::string debug;
    EXPECT_TRUE(action.ApplyParses(SearchAnswer(row.response), &debug));
    EXPECT_EQ(action.user_response(), row.expected_response);
    EXPECT_EQ(action.read_index(), row.expected_index);
    EXPECT_EQ(action.cancel(), row.cancelled);
    EXPECT_EQ(action.follow_on(), !row.cancelled);
    const auto built = action.GetActionV2Impl(&debug);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->GetExtension(orvun::ModularAnswer::modular_answer).focused_result_selection().list_id(),
              row.expected_index);
    const auto& input = action.string_factory_input();
    const auto& data =
        built->metadata().server_info_placeholder().client_circulated_data().search_message_action_data();
    if (row.cancelled) {
      EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::ACTION_CANCELED);
      EXPECT_EQ(data.prompt_type(), orvun::SearchMessageActionData::SKIP);
      continue;
    }
    EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::ACTION_CONFIRM_FOLLOW_ON);
    EXPECT_TRUE(HasSearchCondition(action, "IS_TAPERED"));
    if (row.expected_response == Model::READ_MSG) {
      EXPECT_EQ(data.prompt_type(), orvun::SearchMessageActionData::READ);
      EXPECT_EQ(data.read_count(), 2);
      EXPECT_EQ(input.prefix_tts_key(0), "PREFIX_READ");
    } else {
      EXPECT_EQ(data.prompt_type(), orvun::SearchMessageActionData::SKIP);
      EXPECT_EQ(input.prefix_tts_key(0), "PREFIX_AFTER_SKIP");
      EXPECT_TRUE(HasSearchCondition(action, "PREFIX_AFTER_SKIP_WITH_TO_CONTACT_INTENT"));
    }
    EXPECT_EQ(data.prompt_prefix_type(), orvun::SearchMessageActionData::TO_CONTACT);
    orvun::InteractionInfo info;
    action.AddFollowOnInteractionInfo(&info);
    EXPECT_TRUE(info.is_follow_on());
    EXPECT_TRUE(info.expecting_spoken_response());
    EXPECT_EQ(info.GetExtension(dialog_manager::DialogResponseBids::dialog_response_bids)
                  .dialog_response_bid_size(),
              1);
  }
}

TEST(SearchMessageActionTest, NoAnswerReprompts) {
  SearchRequest request("");
  request.EnableDialog();
  const orvun::ActionV2 previous = PreviousSearchAnswer(3, 0);
  SearchMessageAction action(&request.context.params, nullptr, &previous);
  std::string debug;
  EXPECT_TRUE(action.ApplyParses(nlp_semantic_parsing::AnalyzerResponse(), &debug));
  EXPECT_EQ(action.reprompt_count(), 1);
  const auto built = action.GetActionV2Impl(&debug);
  ASSERT_NE(built, nullptr);
  EXPECT_NE(debug.find("\nFillServerData for reprompts"), std::string::npos);
  EXPECT_NE(debug.find("\nReprompt with count = 1"), std::string::npos);
  EXPECT_EQ(action.dialog_turn_intent().reprompt_count(), 1);
  EXPECT_EQ(action.string_factory_input().resource_set_key().number_of_attempts(), 1);
}

TEST(SearchMessageActionTest, ReplyCarriesTheThreadId) {
  SearchRequest request("");
  request.EnableDialog();
  const orvun::ActionV2 previous = PreviousSearchAnswer(3, 1);
  SearchMessageAction action(&request.context.params, nullptr, &previous);
  std::string debug;
  ASSERT_TRUE(action.ApplyParses(SearchAnswer("REPLY_MSG"), &debug));
  const auto built = action.GetActionV2Impl(&debug);
  ASSERT_NE(built, nullptr) << debug;
  EXPECT_NE(debug.find("Generate SearchMessageAction from SMS action.\n"), std::string::npos);
  EXPECT_EQ(built->metadata().action_type(), orvun::SMS);
  const orvun::ModularAction& modular = built->GetExtension(orvun::ModularAction::modular_action);
  ASSERT_GT(modular.argument_size(), 0);
  ASSERT_TRUE(modular.argument(0).HasExtension(orvun::ContactArgument::contact_argument));
  EXPECT_EQ(modular.argument(0)
                .GetExtension(orvun::ContactArgument::contact_argument)
                .value()
                .contact_query()
                .message_thread_id(),
            "thread-1");
}

}  // namespace
}  // namespace actions
}  // namespace quality

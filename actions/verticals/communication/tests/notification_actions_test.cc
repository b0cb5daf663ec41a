/*
 * Tests reading notifications and replying to them, from the displays in the request's flow to the
 * built ActionV2. A read action turns displays into results; in a dialog it takes results, focus
 * and counters from the previous ActionV2, applies the user's answer and builds the next turn. A
 * reply action picks one notification as its route when constructed and can search again by token.
 * A yes to a single result joins the two, as the read action then builds an SMS reply. The request
 * is declared before the action and outlives it.
 */
#include "actions/verticals/communication/notification_actions.h"

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"
#include "quality/orvun/api/proto/server_state_data.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::actions_verticals_testing::RequestContext;
using Response = nlp_semantic_parsing::models::communication::SearchMessageAction;

// The text-format name of the SearchMessageAction extension. A test appends a braced body to it to
// get a complete Interpretation.
constexpr char kSearch[] =
    "[nlp_semantic_parsing.models.communication.SearchMessageAction.search_message_action]";
constexpr char kRead[] = "com.zarnex.android.zarnexsearchbox.READ_NOTIFICATION";
constexpr char kChat[] = "com.zarnex.android.zarnexsearchbox.CHAT_MESSAGE";

// A display of an SMS notification with a read intent, read at `read_at`.
std::string SmsDisplay(const std::string& token, int read_at, const std::string& number = "555 0100") {
  // Returns one complete `display` entry, so calls can be joined with + to form a longer list in
  // that order. The read intent's token is derived from the notification's: "a" gives "read-a".
  // With an empty `number` the phone_number entry stays but has no value, which differs from a
  // contact without a phone number.
  return "display { notification { notification_token: '" + token +
         "' zarnex_defined_notification_type: SMS_MESSAGE read_timestamp: " +
         std::to_string(read_at) +
         " contact { contact_information { display_name: 'Ann' phone_number { " +
         (number.empty() ? "" : "value: '" + number + "'") + " } } } action_intent { "
         "pending_intent_token: 'read-" + token + "' notification_action_id: '" + kRead + "' } } }";
}

// Holds two intents, a reply with the extra "reply_text" and a read. `with_action_id` affects only
// the reply, which then can be recognized by its extra but not by an id.
std::string ChatDisplay(const std::string& token, int read_at, bool with_action_id = true) {
  return "display { notification { notification_token: '" + token +
         "' zarnex_defined_notification_type: CHAT_MESSAGE read_timestamp: " +
         std::to_string(read_at) + " package_name: 'com.example.chat' contact { name: 'Bo' } " +
         "action_intent { pending_intent_token: 'reply-" + token + "' extra: 'reply_text'" +
         (with_action_id ? std::string(" notification_action_id: '") + kChat + "'" : "") +
         " } action_intent { pending_intent_token: 'read-" + token +
         "' notification_action_id: '" + kRead + "' } } }";
}

// Owns what an action is given pointers to: the context with its params and the interpretation. By
// default the interpretation is an empty search, which asks for messages without any restriction.
struct NotificationRequest {
  explicit NotificationRequest(const std::string& displays, bool dialog = false) {
    context.flow = ParseTextProto<ActionFlowState>(displays);
    // operator[] on the map creates the entry for READ_NOTIFICATION if it's absent, so the dialog
    // flag can be set on a fresh request.
    if (dialog) (*context.input.mutable_action_type_params())[orvun::READ_NOTIFICATION].set_ebbmoor_enabled(true);
  }
  RequestContext context;
  Interpretation interpretation = ParseTextProto<Interpretation>(std::string(kSearch) + " { }");
};

const orvun::ModularAnswer& AnswerOf(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::ModularAnswer::modular_answer);
}

// Looks into the action's string factory input, not into the built proto. The tests build the
// ActionV2 first and ask for conditions afterwards.
bool HasCondition(const Action& action, const std::string& condition) {
  for (const std::string& found : action.string_factory_input().condition()) {
    if (found == condition) return true;
  }
  return false;
}

TEST(ReadNotificationActionTest, DisplaysKeepOrderAndTheFirstToken) {
  // Five displays leave two notifications. The second "a" is a duplicate and is dropped, the
  // fourth display has no notification token, and the intent of "c" has no action id.
  NotificationRequest request(
      SmsDisplay("a", 1) + ChatDisplay("b", 2) + SmsDisplay("a", 3) +
      "display { notification { action_intent { pending_intent_token: 'x' "
      "notification_action_id: 'y' } } } "
      "display { notification { notification_token: 'c' action_intent { pending_intent_token: "
      "'only-token' } } }");
  ReadNotificationAction action(&request.context.params, &request.interpretation, nullptr);
  ASSERT_EQ(action.notifications().size(), 2u);
  EXPECT_EQ(action.notifications()[0].token, "a");
  // `second` is the pending intent token. "read-a" is the same for both displays of "a", so this
  // checks the token format and not which duplicate was kept.
  EXPECT_EQ(action.notifications()[0].intents[0].second, "read-a");
  EXPECT_EQ(action.notifications()[1].token, "b");
  EXPECT_EQ(action.notifications()[1].intents.size(), 2u);
  std::string debug;
  const auto built = action.GetActionV2Impl(&debug);
  ASSERT_NE(built, nullptr);
  // The notifications were already there before the build, yet the reasons for the rejected
  // displays appear in the string given to GetActionV2Impl.
  EXPECT_NE(debug.find("\nReadNotificationAction: ConsumeDisplayList()\n\nNo valid "
                       "notification_token.\n"),
            std::string::npos);
  EXPECT_NE(debug.find("\nReadNotificationAction: ConsumeDisplayList()\n\nPending intent has no "
                       "valid token or notification_action_id.\n"),
            std::string::npos);
  const orvun::ModularAnswer& answer = AnswerOf(*built);
  ASSERT_EQ(answer.result_size(), 2);
  // Result ids are positions that start at 0; the focus of later turns refers to them.
  EXPECT_EQ(answer.result(1).id(), 1);
  // Without the dialog each read intent becomes the result's user intent.
  ASSERT_EQ(answer.result(0).user_intent_size(), 1);
  EXPECT_EQ(answer.result(0)
                .user_intent(0)
                .execute_info(0)
                .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                .pending_intent_token(),
            "read-a");
  EXPECT_EQ(built->metadata().action_type(), orvun::READ_NOTIFICATION);
  EXPECT_TRUE(built->interaction_info().expecting_spoken_response());
  EXPECT_TRUE(HasCondition(action, "SMS_MESSAGE"));
  EXPECT_FALSE(HasCondition(action, "DIALOG_ENABLED"));
  EXPECT_EQ(action.string_factory_input().resource_set_key().key(), orvun::ResourceSetKey::ACTION_CONFIRM);
  // The same limit of five that the follow-on test runs into with its seven results.
  EXPECT_EQ(action.string_factory_input().parameters().at("MAX_NUMBER_OF_RESULTS").string_value(), "5");
  EXPECT_EQ(action.string_factory_input().parameters().at("CONTACT_NAME").argument_id_value(), 2);
}

TEST(ReadNotificationActionTest, UnsupportedClientBuildsNothing) {
  NotificationRequest request(SmsDisplay("a", 1));
  request.context.status()->set_read_notification_status(volumbrex::AndroidNativeActionStatus::DISABLED);
  ReadNotificationAction action(&request.context.params, &request.interpretation, nullptr);
  std::string debug;
  // An unsupported client gets null and not a partly filled action, so callers must check the
  // pointer.
  EXPECT_EQ(action.GetActionV2Impl(&debug), nullptr);
  EXPECT_NE(debug.find("Return empty action v2 becasue client doesn't support the action"),
            std::string::npos);
  // Marked as unimplemented, the action still builds.
  (*request.context.input.mutable_action_type_params())[orvun::READ_NOTIFICATION].add_disabled_reason(
      volumbrex::ActionTypeParams::UNIMPLEMENTED_ACTION);
  // A second action is created because the first was constructed before the reason was added. The
  // DISABLED status is still set, so it's the added reason that lets the build go through.
  ReadNotificationAction marked(&request.context.params, &request.interpretation, nullptr);
  EXPECT_NE(marked.GetActionV2Impl(nullptr), nullptr);
}

TEST(ReadNotificationActionTest, UnsupportedRequestPrefixes) {
  struct Row {
    const char* parse;
    const char* prefix;  // null: none
  };
  // Order of precedence matters where several fields are set: content together with sender gives
  // the content prefix. The label row needs UNREAD; RECENT with the same message type falls back
  // to the general feature prefix. TEXT is the one type here that needs no prefix.
  const Row kRows[] = {
      {"date_time { }", "PREFIX_UNIMPLEMENTED_READ_BY_TIME"},
      {"content { } sender { }", "PREFIX_UNIMPLEMENTED_READ_BY_CONTENT"},
      {"sender { }", "PREFIX_UNIMPLEMENTED_READ_BY_CONTACT"},
      {"recipient { }", "PREFIX_UNIMPLEMENTED_READ_BY_CONTACT"},
      {"label: UNREAD message_type: EMAIL", "PREFIX_UNIMPLEMENTED_READ_BY_LABEL"},
      {"label: RECENT message_type: EMAIL", "PREFIX_UNIMPLEMENTED_FEATURE"},
      {"message_type: CHAT", "PREFIX_UNIMPLEMENTED_READ_BY_APP"},
      {"message_type: TEXT", nullptr},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.parse);
    // One chat notification is supplied in each row, so the build succeeds and only the parse
    // varies.
    NotificationRequest request(ChatDisplay("b", 2));
    request.interpretation =
        ParseTextProto<Interpretation>(std::string(kSearch) + " { " + row.parse + " }");
    ReadNotificationAction action(&request.context.params, &request.interpretation, nullptr);
    std::string debug;
    // An unsupported restriction doesn't stop the action. It's still built, with a prefix that
    // tells the user what was not taken into account.
    ASSERT_NE(action.GetActionV2Impl(&debug), nullptr);
    const auto& keys = action.string_factory_input().prefix_tts_key();
    ASSERT_EQ(keys.size(), row.prefix != nullptr ? 1 : 0);
    if (row.prefix != nullptr) {
      EXPECT_EQ(keys.Get(0), row.prefix);
      EXPECT_NE(debug.find(std::string("Requested feature is not supported\n. Reason : ") +
                           row.prefix + "/n"),
                std::string::npos);
    }
    // Comes from the notification and not from the request: it holds even in the row that asks for
    // TEXT.
    EXPECT_TRUE(HasCondition(action, "CHAT_MESSAGE"));
  }
}

TEST(ReadNotificationActionTest, DialogWithOneResultReadsAtOnce) {
  NotificationRequest request(SmsDisplay("a", 1), /*dialog=*/true);
  ReadNotificationAction action(&request.context.params, &request.interpretation, nullptr);
  ASSERT_TRUE(action.dialog_enabled());
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(HasCondition(action, "DIALOG_ENABLED"));
  // With a single result there is nothing to choose, so the action runs in this turn without
  // waiting for an answer.
  EXPECT_TRUE(built->interaction_info().execute());
  const orvun::ModularAnswer& answer = AnswerOf(*built);
  EXPECT_EQ(answer.focused_result_selection().list_id(), 0);
  ASSERT_EQ(answer.result(0).user_intent_size(), 1);
  const orvun::UserIntent& read = answer.result(0).user_intent(0);
  // The microphone opens after the message has been read, so the user can answer in the same
  // dialog.
  EXPECT_EQ(read.done().prompt(0).interaction(), orvun::ResourceSet::OPEN_MIC);
  EXPECT_TRUE(read.done().prompt(0).vocalized_prompt().has_string_value());
  // The prompt type travels with the client-circulated data and comes back in the previous action,
  // from which the next turn learns what was asked.
  EXPECT_EQ(built->metadata()
                .server_info_placeholder()
                .client_circulated_data()
                .search_message_action_data()
                .prompt_type(),
            orvun::SearchMessageActionData::SKIP);
}

// The previous turn's answer with `count` results, focused on `focus`.
orvun::ActionV2 PreviousAnswer(int count, int focus, int read_count = -1) {
  // Results carry ids 0 to count - 1 and tokens "t0", "t1" and so on. `focus` isn't checked
  // against `count`, and a negative `read_count` leaves that field unset.
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::READ_NOTIFICATION);
  orvun::ModularAnswer* answer = previous.MutableExtension(orvun::ModularAnswer::modular_answer);
  for (int i = 0; i < count; ++i) {
    orvun::Result* result = answer->add_result();
    result->set_id(i);
    // Links the result to its token by info id: the 3 here has to equal the id of the token info
    // added next.
    result->MutableExtension(orvun::NotificationResult::notification_result)
        ->mutable_notification_info()
        ->set_notification_token_info_id(3);
    orvun::Info* token = result->add_info();
    token->set_id(3);
    token->MutableExtension(orvun::TextInfo::text_info)->add_string_value("t" + std::to_string(i));
    orvun::Info* intents = result->add_info();
    intents->set_id(4);
    auto* reference =
        intents->MutableExtension(orvun::PendingIntentsInfo::pending_intents_info)->add_pending_intent_reference();
    reference->set_type(kRead);
    reference->set_token("read-t" + std::to_string(i));
    orvun::Info* type = result->add_info();
    type->set_id(5);
    type->MutableExtension(orvun::NotificationTypeInfo::notification_type_info)
        ->set_zarnex_defined_notification_type(knowledge_context::Notification::SMS_MESSAGE);
    // Gives each result an old user intent. Without it the follow-on test couldn't tell a cleared
    // intent from one that was never there.
    result->add_user_intent();
  }
  answer->mutable_focused_result_selection()->set_list_id(focus);
  auto* data = previous.mutable_metadata()
                   ->mutable_server_info_placeholder()
                   ->mutable_client_circulated_data()
                   ->mutable_search_message_action_data();
  data->set_prompt_type(orvun::SearchMessageActionData::SKIP);
  if (read_count >= 0) data->set_read_count(read_count);
  return previous;
}

nlp_semantic_parsing::AnalyzerResponse Answer(const char* user_response) {
  return actions_verticals_testing::CommunicationFollowOn(ParseTextProto<Interpretation>(
      std::string(kSearch) + " { user_response: " + user_response + " }"));
}

// Skipping moves the focus on by one and turns into a cancel once it passes the last readable
// result. That last id is min(count, 5) - 1: for seven results it's 4, so a skip from 3 lands on 4
// and goes on, while a skip from 4 gives 5 and cancels. For three results the last id is 2, and a
// skip from 2 gives 3.
TEST(ReadNotificationActionTest, FollowOnAnswers) {
  struct Row {
    const char* name;
    int count;
    int focus;
    const char* response;
    int expected_response;
    int expected_focus;
    bool cancelled;
  };
  const Row kRows[] = {
      {"read", 3, 1, "READ_MSG", Response::READ_MSG, 1, false},
      {"skip", 3, 1, "SKIP_MSG", Response::SKIP_MSG, 2, false},
      {"skip past the last", 3, 2, "SKIP_MSG", Response::CANCEL, 3, true},
      {"skip at the fifth of seven", 7, 4, "SKIP_MSG", Response::CANCEL, 5, true},
      {"skip at the fourth of seven", 7, 3, "SKIP_MSG", Response::SKIP_MSG, 4, false},
      {"cancel", 3, 0, "CANCEL", Response::CANCEL, 0, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // No displays are sent, so the results, tokens and focus must come from the previous answer.
    NotificationRequest request("", /*dialog=*/true);
    const orvun::ActionV2 previous = PreviousAnswer(row.count, row.focus, 1);
    ReadNotificationAction action(&request.context.params, nullptr, &previous);
    EXPECT_EQ(action.last_result_id(), std::min(row.count, 5) - 1);
    // The token follows the focus, so focus 1 gives "t1"; it's read before the answer moves the
    // focus.
    EXPECT_EQ(action.notification_token(), "t" + std::to_string(row.focus));
    std::string debug;
    EXPECT_TRUE(action.ApplyParses(Answer(row.response), &debug));
    // The response may differ from what the user said: a skip past the end is recorded as CANCEL.
    EXPECT_EQ(action.user_response(), row.expected_response);
    EXPECT_EQ(action.focused_result_id(), row.expected_focus);
    EXPECT_EQ(action.cancel(), row.cancelled);
    const auto built = action.GetActionV2Impl(&debug);
    ASSERT_NE(built, nullptr);
    const orvun::ModularAnswer& answer = AnswerOf(*built);
    // The limit of five restricts the dialog, not the data: the seven results are carried over in
    // full.
    EXPECT_EQ(answer.result_size(), row.count);
    EXPECT_EQ(answer.focused_result_selection().list_id(), row.expected_focus);
    const auto& input = action.string_factory_input();
    // A cancelled turn ends the dialog and expects no speech, so the checks for a further prompt
    // below don't apply to it.
    if (row.cancelled) {
      EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::ACTION_CANCELED);
      EXPECT_FALSE(built->interaction_info().expecting_spoken_response());
      continue;
    }
    EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::ACTION_CONFIRM_FOLLOW_ON);
    EXPECT_TRUE(HasCondition(action, "IS_TAPERED"));
    ASSERT_EQ(input.prefix_tts_key_size(), 1);
    const bool read = row.expected_response == Response::READ_MSG;
    EXPECT_EQ(input.prefix_tts_key(0), read ? "PREFIX_READ" : "PREFIX_SKIP");
    const auto& data =
        built->metadata().server_info_placeholder().client_circulated_data().search_message_action_data();
    EXPECT_EQ(data.prompt_type(), read ? orvun::SearchMessageActionData::READ
                                       : orvun::SearchMessageActionData::SKIP);
    // The previous action starts the count at 1. A read raises it to 2; a skip leaves it at 1.
    EXPECT_EQ(data.read_count(), read ? 2 : 1);
    // Only the focused result of a read gets the read intent again.
    for (const orvun::Result& result : answer.result()) {
      // The condition reads as (read && id == focus) ? 1 : 0. PreviousAnswer put one intent on
      // each result, so a 0 shows that the old one was removed.
      EXPECT_EQ(result.user_intent_size(), read && result.id() == row.focus ? 1 : 0);
    }
  }
}

TEST(ReadNotificationActionTest, NoAnswerRepromptsUntilBailOut) {
  NotificationRequest request("", /*dialog=*/true);
  // No read count is passed, so this turn starts from data without that field.
  const orvun::ActionV2 previous = PreviousAnswer(3, 0);
  ReadNotificationAction action(&request.context.params, nullptr, &previous);
  std::string debug;
  // NONE is handled, hence the true, but it changes nothing. What it does is raise the reprompt
  // count, which the build below passes on as the number of attempts.
  EXPECT_TRUE(action.ApplyParses(Answer("NONE"), &debug));
  EXPECT_NE(debug.find("No action update this turn.\n"), std::string::npos);
  EXPECT_EQ(action.reprompt_count(), 1);
  EXPECT_TRUE(action.follow_on());
  const auto built = action.GetActionV2Impl(&debug);
  EXPECT_NE(debug.find("Reprompt with count = 1\n"), std::string::npos);
  EXPECT_EQ(action.string_factory_input().resource_set_key().number_of_attempts(), 1);
}

TEST(ReadNotificationActionTest, YesOnASingleResultRepliesAndNoCancels) {
  const std::string yes_no[] = {"true", "false"};
  for (const std::string& is_yes : yes_no) {
    SCOPED_TRACE(is_yes);
    // The display's token equals the previous result's "t0". The reply is looked up by that token,
    // so with another one the yes would find no notification to answer.
    NotificationRequest request(SmsDisplay("t0", 5), /*dialog=*/true);
    const orvun::ActionV2 previous = PreviousAnswer(1, 0);
    ReadNotificationAction action(&request.context.params, nullptr, &previous);
    nlp_semantic_parsing::AnalyzerResponse response;
    auto* parse = response.add_parse();
    // The yes or no arrives in the dialog_core domain and not as a SearchMessageAction, so it
    // takes another path through ApplyParses than the answers above.
    parse->mutable_identifiers()->set_domain("dialog_core");
    *parse->mutable_interpretation_list()->add_interpretation() = ParseTextProto<Interpretation>(
        "[nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { type: "
        "YES_OR_NO_ANSWER is_yes: " + is_yes + " }");
    std::string debug;
    EXPECT_TRUE(action.ApplyParses(response, &debug));
    const std::unique_ptr<orvun::ActionV2> built = action.GetActionV2Impl(&debug);
    ASSERT_NE(built, nullptr);
    if (is_yes == "false") {
      EXPECT_TRUE(action.cancel());
      // A no cancels within the read action, so its type stays the same; only a yes changes the
      // type to SMS.
      EXPECT_EQ(built->metadata().action_type(), orvun::READ_NOTIFICATION);
      continue;
    }
    EXPECT_EQ(action.user_response(), Response::REPLY_MSG);
    EXPECT_NE(debug.find("Trigger Reply with resuld id: 0\n"), std::string::npos);
    EXPECT_EQ(built->metadata().action_type(), orvun::SMS);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_TRUE(built->metadata()
                    .server_data()
                    .GetExtension(orvun::AppContextServerOnlyData::app_context_server_only_data)
                    .is_action_type_changed_in_dialog());
#pragma GCC diagnostic pop
  }
}

TEST(ReplyToNotificationActionTest, MostRecentlyReadUsableRoute) {
  // `medium` is the expected reply route: 0 for none, 1 for SMS and 2 for chat.
  struct Row {
    const char* name;
    std::string displays;
    int medium;
  };
  // The read timestamp decides, not the position. SMS at 1 and chat at 2 give chat; SMS at 5 and
  // chat at 2 keep the SMS although the chat comes later in the list. A phone number entry without
  // a value is no route at all, while a chat reply without an action id still is one.
  const Row kRows[] = {
      {"sms", SmsDisplay("a", 1), 1},
      {"later chat wins", SmsDisplay("a", 1) + ChatDisplay("b", 2), 2},
      {"earlier chat loses", ChatDisplay("b", 1) + SmsDisplay("a", 2), 1},
      {"read earlier than the chosen", SmsDisplay("a", 5) + ChatDisplay("b", 2), 1},
      {"number without value", SmsDisplay("a", 1, ""), 0},
      {"older chat client", ChatDisplay("b", 1, /*with_action_id=*/false), 2},
      {"nothing", "", 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    NotificationRequest request(row.displays);
    ReplyToNotificationAction action(&request.context.params, nullptr, nullptr);
    // Checked before any explicit search, so the constructor has to have found the route by
    // itself.
    EXPECT_EQ(action.should_trigger(), row.medium != 0);
    std::string debug;
    // Repeats the search, now with a debug string, so the log texts below can be checked; the
    // medium must come out the same.
    action.ConsumeDisplaysWithToken("", &debug);
    EXPECT_EQ(action.reply_medium(), row.medium);
    // `name` is a const char*, so one side is made a std::string to compare the characters and not
    // the pointers.
    if (row.name == std::string("older chat client")) {
      EXPECT_NE(debug.find("Reply Action for kvo 5.7 or below.\n"), std::string::npos);
    }
    if (row.name == std::string("number without value")) {
      EXPECT_NE(debug.find("Not triggering SMS due to missing value in the phone number.\n"),
                std::string::npos);
    }
    const std::unique_ptr<orvun::ActionV2> built = action.GetActionV2Impl(&debug);
    if (row.medium == 0) {
      // No route: nothing the client could run, so no action at all.
      EXPECT_EQ(built, nullptr);
      EXPECT_NE(debug.find("no valid notification in context.\n"), std::string::npos);
      continue;
    }
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->metadata().action_type(), row.medium == 1 ? orvun::SMS : orvun::CHAT_MESSAGE);
    // Marks the SMS or chat action as a reply, so a later turn can tell it from a message the user
    // started.
    EXPECT_TRUE(built->metadata()
                    .server_info_placeholder()
                    .client_circulated_data()
                    .send_message_action_data()
                    .is_from_notification_reply());
    EXPECT_TRUE(HasCondition(action, "IS_NOTIFICATION"));
    EXPECT_NE(debug.find("Triggering ReplyToNotificationAction.\n"), std::string::npos);
  }
}

TEST(ReplyToNotificationActionTest, AFailedLaterRouteKeepsTheEarlierNumber) {
  // "b" was read later and would win by time, but it has no number. The failed attempt must not
  // overwrite the route already taken from "a".
  NotificationRequest request(SmsDisplay("a", 1, "555 0100") + SmsDisplay("b", 2, ""));
  ReplyToNotificationAction action(&request.context.params, nullptr, nullptr);
  ASSERT_EQ(action.reply_medium(), 1);
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  bool found = false;
  for (const orvun::Argument& argument :
       built->GetExtension(orvun::ModularAction::modular_action).argument()) {
    if (argument.id() != 2) continue;
    const auto& value = argument.GetExtension(orvun::ContactArgument::contact_argument).value();
    ASSERT_GT(value.contact_information_size(), 0);
    // The contact information taken from the notification is appended, so the last entry is the
    // one to check.
    const auto& added = value.contact_information(value.contact_information_size() - 1);
    EXPECT_EQ(added.phone_number(0).value(), "555 0100");
    EXPECT_EQ(added.display_name(), "Ann");
    found = true;
  }
  // Without this flag the test would pass when no argument with id 2 exists, since the loop would
  // then check nothing.
  EXPECT_TRUE(found);
}

TEST(ReplyToNotificationActionTest, ChatReplyGoesThroughThePendingIntent) {
  NotificationRequest request(ChatDisplay("b", 2));
  ReplyToNotificationAction action(&request.context.params, nullptr, nullptr);
  std::string debug;
  const auto built = action.GetActionV2Impl(&debug);
  ASSERT_NE(built, nullptr);
  // The missing package is only logged; the build goes on and uses the pending intent.
  EXPECT_NE(debug.find("Originated package name is empty or disabled."), std::string::npos);
  const orvun::ModularAction& modular = built->GetExtension(orvun::ModularAction::modular_action);
  // Makes sure that the loop below has at least one intent to check.
  ASSERT_GE(modular.user_intent_size(), 1);
  for (const orvun::UserIntent& intent : modular.user_intent()) {
    const auto& android =
        intent.execute_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    EXPECT_EQ(android.action(), "android.intent.action.SENDTO");
    // The token is that of the reply intent. The notification also offers "read-b", which would
    // read the message instead of answering it.
    EXPECT_EQ(android.pending_intent_token(), "reply-b");
  }
}

TEST(ReplyToNotificationActionTest, TokenNarrowsTheDisplays) {
  NotificationRequest request(SmsDisplay("a", 1) + ChatDisplay("b", 2));
  ReplyToNotificationAction action(&request.context.params, nullptr, nullptr);
  // With no token given, the later read time wins, and that's the chat.
  EXPECT_EQ(action.reply_medium(), 2);
  std::string debug;
  // Restricts the search to "a", which brings back the SMS although the chat was read later.
  action.ConsumeDisplaysWithToken("a", &debug);
  EXPECT_EQ(action.reply_medium(), 1);
  EXPECT_NE(debug.find("Search for notification with token a\n"), std::string::npos);
  // Counts the displays before the token is applied: 2, though only one of them matches.
  EXPECT_NE(debug.find("Display size: 2\n"), std::string::npos);
  // A null debug string is accepted. The new search starts from nothing, so an unknown token
  // removes the route found just before.
  action.ConsumeDisplaysWithToken("missing", nullptr);
  EXPECT_FALSE(action.should_trigger());
  // The routes found for other tokens are gone: no reply reaches a notification the user
  // is not hearing.
  EXPECT_EQ(action.reply_medium(), 0);
  EXPECT_EQ(action.GetActionV2Impl(nullptr), nullptr);
}

TEST(ReplyToNotificationActionTest, ChatReplyFillsTheRemoteInputOfThePendingIntent) {
  NotificationRequest request(ChatDisplay("b", 2));
  ReplyToNotificationAction action(&request.context.params, nullptr, nullptr);
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const orvun::ModularAction& modular = built->GetExtension(orvun::ModularAction::modular_action);
  bool has_contact_argument = false;
  // The recipient is taken from the notification's contact, here one with a name and no phone
  // number.
  for (const orvun::Argument& argument : modular.argument()) {
    if (argument.id() != 2) continue;
    has_contact_argument = true;
    EXPECT_EQ(argument.GetExtension(orvun::ContactArgument::contact_argument).value().name(), "Bo");
  }
  ASSERT_TRUE(has_contact_argument);
  ASSERT_GE(modular.user_intent_size(), 1);
  for (const orvun::UserIntent& intent : modular.user_intent()) {
    const auto& android =
        intent.execute_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    // The chat app's own extras are dropped; only the notification's reply field remains.
    ASSERT_EQ(android.extra_size(), 1);
    ASSERT_EQ(android.remote_input_result_size(), 1);
    // The braces make a temporary list of copies that lives as long as the loop. Extra and remote
    // input result have to agree in key, type and parameter, so both go through the same checks.
    for (const orvun::AndroidBundleKeyValue& value :
         {android.extra(0), android.remote_input_result(0)}) {
      EXPECT_EQ(value.key(), "reply_text");
      EXPECT_EQ(static_cast<int>(value.type()), 1);
      ASSERT_EQ(value.value().parameter_size(), 1);
      EXPECT_EQ(value.value().parameter(0).argument_id(), 2);
    }
  }
  // The notification already settles who receives the reply, so no prompt may ask for a contact.
  for (const orvun::ArgumentPrompt& prompt : modular.prompts().prompt()) {
    EXPECT_FALSE(prompt.HasExtension(orvun::ContactArgumentPrompt::contact_argument_prompt));
  }
}

}  // namespace
}  // namespace actions
}  // namespace quality

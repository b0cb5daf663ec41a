/*
 * Builds e-mail, SMS and chat actions from text-form parses and compares the resulting ActionV2,
 * user intents, condition names and ids with fixed expectations. A test first sets feature
 * statuses or a chat whitelist on a request context, then constructs the action from that
 * context's params plus a parse, a previous action or neither. The action is handed pointers to
 * the params, the parse and the offline data, so those locals are declared ahead of it and outlive
 * it. Wherever GetUserIntents is read, GetActionV2 has run first. Small accessors unpack the proto
 * extensions, and parameterized suites vary the recipient, the statuses and the chat medium.
 */
#include "actions/verticals/communication/message_actions.h"

#include <android/log.h>
#include <android/log_testing.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/builder/util/hash/string_hash.h"
#include "actions/verticals/communication/chat_action.h"
#include "actions/verticals/communication/tests/message_test_util.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::actions_verticals_testing::RequestContext;
using Status = ::volumbrex::AndroidNativeActionStatus;

// The reference points into info, so info must outlive it. For an execution without this extension
// protobuf hands back the default instance: a check then sees empty fields, not a crash.
const orvun::AndroidIntentExecutionInfo& Intent(const orvun::ExecutionInfo& info) {
  return info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

// Same lifetime and default rules as Intent(), for the intent that probes whether the execution is
// possible. An empty result cannot tell an unset prober from a blank one; use HasExtension for
// that.
const orvun::AndroidIntentExecutionInfo& Prober(const orvun::ExecutionInfo& info) {
  return info.GetExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
}

// Linear search by exact key. Returns the first match if a key occurs twice and nullptr if it is
// absent, so tests can assert both presence and absence. The pointer is into intent and lives no
// longer than it.
const orvun::AndroidBundleKeyValue* Extra(const orvun::AndroidIntentExecutionInfo& intent,
                                          const std::string& key) {
  for (const auto& extra : intent.extra()) {
    if (extra.key() == key) return &extra;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// E-mail.

struct EmailRecipientCase {
  // Becomes the suffix of the generated test name, so gtest requires it to be unique within the
  // suite and made of letters and digits.
  std::string name;
  // True gives the parse an EMAIL_ADDRESS recipient; false gives a bare name, which the action
  // must report as a contact.
  bool typed;
  bool string_status;
  // A FormattedParameter transformation, held as an int and compared with the one on the EMAIL
  // extra.
  int transformation;
};

class EmailRecipientTest : public ::testing::TestWithParam<EmailRecipientCase> {};

// The address is passed through untransformed only when it was typed and the string-argument
// status is supported. In the other listed cases the client has to look up the contact's e-mail
// address.
TEST_P(EmailRecipientTest, TransformationFollowsTheRecipient) {
  const EmailRecipientCase& c = GetParam();
  RequestContext request;
  if (c.string_status) {
    request.status()->set_use_string_argument_for_recipient_status(Status::SUPPORTED);
  }
  // Both parses are alike except for the recipient, so a difference in the result comes from its
  // text and type alone.
  const Interpretation interpretation = MessageInterpretation(
      c.typed ? R"pb(message_type: EMAIL
                     recipient { raw_text: "ann@example.com" recipient_type: EMAIL_ADDRESS }
                     message { raw_text: "hi" })pb"
              : R"pb(message_type: EMAIL
                     recipient { raw_text: "ann" }
                     message { raw_text: "hi" })pb");
  EmailAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(action.recipient_is_contact(), !c.typed);
  const std::vector<orvun::UserIntent> intents = action.GetUserIntents();
  // The size checks are ASSERTs because the lines after them index into the lists; an EXPECT would
  // carry on and read out of range.
  ASSERT_EQ(intents.size(), 1u);
  ASSERT_EQ(intents[0].execute_info_size(), 3);
  // Each of the three fallback executions must carry the same EMAIL extra, so the loop checks them
  // all and not just the preferred one.
  for (const orvun::ExecutionInfo& info : intents[0].execute_info()) {
    const orvun::AndroidBundleKeyValue* email = Extra(Intent(info), "android.intent.extra.EMAIL");
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->type(), orvun::AndroidBundleKeyValue::STRING_ARRAY);
    EXPECT_EQ(email->value().parameter(0).argument_id(), 1);
    EXPECT_EQ(email->value().parameter(0).transformation(), c.transformation);
    // No account: no account extras and no small print.
    EXPECT_EQ(Extra(Intent(info), "account"), nullptr);
    EXPECT_FALSE(info.has_small_print());
  }
}

// Starting from typed=true, string_status=true, which expects NONE, turning off either flag yields
// CONTACT_EMAIL_ADDRESS. The Contact row keeps the status on to show that the status alone does
// not change how a contact is resolved.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmailRecipientTest,
    ::testing::Values(EmailRecipientCase{"TypedWithStringStatus", true, true,
                                         orvun::FormattedParameter::NONE},
                      EmailRecipientCase{"TypedWithoutStringStatus", true, false,
                                         orvun::FormattedParameter::CONTACT_EMAIL_ADDRESS},
                      EmailRecipientCase{"Contact", false, true,
                                         orvun::FormattedParameter::CONTACT_EMAIL_ADDRESS}),
    [](const ::testing::TestParamInfo<EmailRecipientCase>& info) { return info.param.name; });

// Follows one contact e-mail with a subject through the whole proto: arguments, the three
// executions with their probers, the edit entries, and the done, error and uncertain states.
TEST(EmailActionTest, IntentsTransliterated) {
  RequestContext request;
  const Interpretation interpretation = MessageInterpretation(
      R"pb(message_type: EMAIL
           recipient { raw_text: "ann" }
           subject { raw_text: "lunch" }
           message { raw_text: "noon?" })pb");
  EmailAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->metadata().action_type(), orvun::EMAIL);
  EXPECT_EQ(action.subject_argument().value(), "lunch");
  EXPECT_EQ(action.message_argument().value(), "noon?");
  const orvun::ModularAction& modular = built->GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(modular.ve_ui_type(), 7448);
  // The order matters here: the modular action lists its arguments as 1, 3, 2, while the user
  // intent further down shows them as 1, 2, 3. The two orders are independent expectations.
  ASSERT_EQ(modular.argument_size(), 3);
  EXPECT_EQ(modular.argument(0).id(), 1);
  EXPECT_EQ(modular.argument(1).id(), 3);
  EXPECT_EQ(modular.argument(1).purpose(), 3);
  EXPECT_EQ(modular.argument(2).id(), 2);
  // Copied by value, so the references taken from it below do not depend on the lifetime of the
  // vector that GetUserIntents returns.
  const orvun::UserIntent intent = action.GetUserIntents()[0];
  // Copying the repeated field into a vector compares length and order in one step and prints both
  // lists on failure.
  EXPECT_EQ(std::vector<int>(intent.shown_argument_id().begin(), intent.shown_argument_id().end()),
            (std::vector<int>{1, 2, 3}));
  // Expected values for one execution, in the order of execute_info: row i describes
  // execute_info(i), while the fallback groups count from 1.
  struct Row {
    int group;
    std::string action;
    std::string prober;
    int ve_ui_type;
    bool expect_ui;
  };
  // Only the first row has an action that differs from its prober: AUTO_SEND is probed with the
  // ordinary SEND. It is also the only one that expects no external app UI.
  const std::vector<Row> rows = {
      {1, "com.zarnex.android.mailo.action.AUTO_SEND", "android.intent.action.SEND", 7460, false},
      {2, "android.intent.action.SEND", "android.intent.action.SEND", 7462, true},
      {3, "android.intent.action.SENDTO", "android.intent.action.SENDTO", 7461, true}};
  // Guards the loop, which indexes both execute_info and rows up to 2.
  ASSERT_EQ(intent.execute_info_size(), 3);
  for (int i = 0; i < 3; ++i) {
    const orvun::ExecutionInfo& info = intent.execute_info(i);
    EXPECT_EQ(info.fallback_group(), rows[i].group);
    EXPECT_EQ(Intent(info).action(), rows[i].action);
    EXPECT_EQ(Prober(info).action(), rows[i].prober);
    EXPECT_EQ(info.ve_ui_type(), rows[i].ve_ui_type);
    EXPECT_EQ(Intent(info).expect_external_app_ui(), rows[i].expect_ui);
    EXPECT_EQ(info.label().string_value_l10n().id(), 518);
    EXPECT_NE(Extra(Intent(info), "android.intent.extra.SUBJECT"), nullptr);
  }
  EXPECT_EQ(Intent(intent.execute_info(0)).pkg().string_value(), "com.zarnex.android.mailo");
  EXPECT_EQ(Intent(intent.execute_info(0)).type(), "text/plain");
  EXPECT_FALSE(Prober(intent.execute_info(0)).has_data());
  // The intent's data must be exactly "mailto:", whereas the prober's data only has to start with
  // it. rfind with position 0 can match at index 0 only, so comparing its result with 0 is a
  // prefix test.
  EXPECT_EQ(Intent(intent.execute_info(2)).data().string_value(), "mailto:");
  EXPECT_EQ(Prober(intent.execute_info(2)).pkg().string_value(), "com.zarnex.android.mailo");
  EXPECT_EQ(Prober(intent.execute_info(2)).data().string_value().rfind("mailto:", 0), 0u);
  ASSERT_EQ(intent.edit_info_size(), 2);
  EXPECT_EQ(intent.edit_info(0).ve_ui_type(), 7441);
  EXPECT_EQ(intent.edit_info(1).ve_ui_type(), 7446);
  EXPECT_EQ(intent.edit_info(0).label().string_value_l10n().id(), 514);
  EXPECT_EQ(intent.edit_info(1).label().string_value_l10n().id(), 513);
  // Asks HasExtension and not Prober(), since reading an unset extension would return a default
  // message and could not prove its absence.
  EXPECT_FALSE(intent.edit_info(0).HasExtension(
      orvun::AndroidIntentExecutionInfo::android_prober_intent_info));
  EXPECT_EQ(intent.done().prompt(0).display_prompt().string_value_l10n().id(), 500);
  EXPECT_EQ(intent.done().primary_execution_info(0).ve_ui_type(), 7456);
  EXPECT_EQ(intent.error().primary_execution_info(0).ve_ui_type(), 7465);
  EXPECT_EQ(intent.uncertain_result().primary_execution_info(0).ve_ui_type(), 7464);
  EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::EXPLICIT);
  EXPECT_FALSE(intent.is_undoable());
  // Matches only the path part, so whatever precedes it in the URL is left open.
  EXPECT_NE(intent.image_url().find("/actions/immersive/drawable-xxxhdpi/header_email.png"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------
// SMS.

struct SmsCase {
  std::string name;
  // Turns on new_vostrom_ui, which changes the target package, the prober and the sticky app key.
  bool new_ui;
  // Turns on the hidden-icon status, which removes the edit entry and changes the label and icon
  // of the done state.
  bool icon_hidden;
  // Turns on the status that replaces the Android intent of the execution with a
  // SendSmsExecutionInfo.
  bool send_sms_info;
};

class SmsIntentTest : public ::testing::TestWithParam<SmsCase> {};

// Checks what depends on a status by branching on the case, and what does not, such as the
// canceled and error states, unconditionally, so each row also confirms that the rest stays put.
TEST_P(SmsIntentTest, IntentsByStatus) {
  const SmsCase& c = GetParam();
  RequestContext request;
  // Statuses are set before the action is constructed, so they are in place whether it reads them
  // in its constructor or later. A false flag leaves the context's default alone.
  if (c.new_ui) request.status()->set_new_vostrom_ui(Status::SUPPORTED);
  if (c.icon_hidden) request.status()->set_sms_app_icon_hidden_status(Status::SUPPORTED);
  if (c.send_sms_info) request.status()->set_use_send_sms_execution_info_status(Status::SUPPORTED);
  // There is no message_type here, and the parse still builds a text message.
  const Interpretation interpretation = MessageInterpretation(R"pb(recipient { raw_text: "john" }
                                                                   message { raw_text: "hi" })pb");
  SMSAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->metadata().action_type(), orvun::SMS);
  EXPECT_EQ(built->GetExtension(orvun::ModularAction::modular_action).ve_ui_type(), 7463);
  const orvun::UserIntent intent = action.GetUserIntents()[0];
  const orvun::ExecutionInfo& execute = intent.execute_info(0);
  EXPECT_EQ(execute.ve_ui_type(), 7458);
  EXPECT_EQ(execute.label().string_value_l10n().id(), 519);
  // The two forms are checked in separate branches because the send_sms form names its arguments
  // by id (message 2, recipient 1) instead of through a data URI and extras.
  if (c.send_sms_info) {
    const auto& send = execute.GetExtension(orvun::SendSmsExecutionInfo::send_sms_info);
    EXPECT_EQ(send.message_argument_id(), 2);
    EXPECT_EQ(send.recipient_argument_id(), 1);
  } else {
    EXPECT_EQ(Intent(execute).action(), "com.zarnex.android.apps.zarnexvoice.action.AUTO_SEND");
    // A positional format string: %1$s takes the first parameter, which is parameter(0) in the
    // proto, and its transformation turns the contact into a phone number.
    EXPECT_EQ(Intent(execute).data().string_value(), "smsto:%1$s");
    EXPECT_EQ(Intent(execute).data().parameter(0).transformation(),
              orvun::FormattedParameter::CONTACT_PHONE_NUMBER);
    EXPECT_TRUE(Intent(execute).should_start_activity_for_result());
    ASSERT_NE(Extra(Intent(execute), "android.intent.extra.TEXT"), nullptr);
    // In the new UI the prober is a launch intent whose package is resolved to the default SMS
    // app. Otherwise it is a SENDTO with a fixed sample number, so probing needs no resolved
    // recipient.
    if (c.new_ui) {
      EXPECT_EQ(Intent(execute).pkg().string_value(), "com.zarnex.android.zarnexsearchbox");
      EXPECT_TRUE(Prober(execute).is_launch_intent());
      EXPECT_EQ(Prober(execute).pkg().parameter(0).transformation(),
                orvun::FormattedParameter::CONSTANT_DEFAULT_SMS_APP_PACKAGE);
    } else {
      EXPECT_EQ(Prober(execute).data().string_value(), "smsto:1234567890");
      EXPECT_EQ(Prober(execute).action(), "android.intent.action.SENDTO");
    }
  }
  EXPECT_EQ(intent.android_preferred_app_info().sticky_app_key(), c.new_ui ? "Sms" : "");
  EXPECT_EQ(intent.edit_info_size(), c.icon_hidden ? 0 : 1);
  // With the icon hidden the edit list is empty, so edit_info(0) may be read only in the other
  // case.
  if (!c.icon_hidden) {
    EXPECT_NE(Extra(Intent(intent.edit_info(0)), "sms_body"), nullptr);
    EXPECT_EQ(intent.edit_info(0).ve_ui_type(), 7443);
  }
  EXPECT_EQ(intent.canceled().primary_execution_info(0).label().string_value_l10n().id(), 997);
  EXPECT_EQ(intent.canceled().primary_execution_info(0).ve_ui_type(), 7453);
  EXPECT_EQ(intent.done().primary_execution_info(0).ve_ui_type(), 7453);
  // With the icon hidden, done reuses label 997, the one the canceled state has; otherwise it is
  // 514. The ve_ui_type stays 7453 either way.
  EXPECT_EQ(intent.done().primary_execution_info(0).label().string_value_l10n().id(),
            c.icon_hidden ? 997 : 514);
  // Comparing two booleans tests both directions: the MESSAGING icon must be there when the app
  // icon is hidden and must not be there otherwise.
  EXPECT_EQ(intent.done().built_in_icon() == orvun::MESSAGING, c.icon_hidden);
  EXPECT_EQ(intent.done().prompt(0).vocalized_prompt().string_value_l10n().id(), 1212);
  EXPECT_EQ(intent.error().prompt(0).display_prompt().string_value_l10n().id(), 998);
  EXPECT_EQ(intent.uncertain_result().prompt(0).vocalized_prompt().string_value_l10n().id(), 1214);
}

// Plain is the baseline and each further row turns on a single status, so a failure in one row
// points at that status. Combined statuses are not covered.
INSTANTIATE_TEST_SUITE_P(Cases, SmsIntentTest,
                         ::testing::Values(SmsCase{"Plain", false, false, false},
                                           SmsCase{"NewUi", true, false, false},
                                           SmsCase{"IconHidden", false, true, false},
                                           SmsCase{"SendSmsInfo", false, false, true}),
                         [](const ::testing::TestParamInfo<SmsCase>& info) {
                           return info.param.name;
                         });

// Three SMS actions share one request context, so both statuses set here apply to all of them.
TEST(SmsActionTest, RecipientsAndConditions) {
  RequestContext request;
  request.status()->set_use_string_argument_for_recipient_status(Status::SUPPORTED);
  request.status()->set_use_post_execution_tts_status(Status::SUPPORTED);
  const Interpretation number =
      MessageInterpretation(R"pb(recipient { raw_text: "650 555 0199" recipient_type: PHONE_NUMBER }
                                 message { raw_text: "hi" })pb");
  SMSAction typed(&request.params, &number, nullptr);
  std::unique_ptr<orvun::ActionV2> built = typed.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_FALSE(typed.recipient_is_contact());
  const std::vector<std::string> conditions = Conditions(*built);
  // Needed before the index below: size() is unsigned, so size() - 2 on a shorter list would wrap
  // round to a huge index.
  ASSERT_GE(conditions.size(), 2u);
  // Pins only the last two conditions and their order; those in front may change without failing
  // this test.
  EXPECT_EQ(conditions[conditions.size() - 2], "USE_STRING_ARGUMENT_FOR_RECIPIENT");
  EXPECT_EQ(conditions.back(), "WITH_POST_EXECUTION_TTS");
  // An e-mail parse is no text message.
  const Interpretation email = MessageInterpretation(R"pb(message_type: EMAIL
                                                          recipient { raw_text: "john" }
                                                          message { raw_text: "hi" })pb");
  SMSAction refused(&request.params, &email, nullptr);
  // Calls the recipient step directly instead of GetActionV2, so the refusal is tied to this step
  // and not to some other reason for building nothing.
  EXPECT_FALSE(refused.FillContactFromRecipient(
      email.GetExtension(SendMessageAction::MessageModel::send_message_action).recipient(0),
      nullptr, nullptr));
  // Part of a generic send, the type is the generic one.
  const Interpretation text = MessageInterpretation(R"pb(recipient { raw_text: "john" }
                                                         message { raw_text: "hi" })pb");
  SMSAction sub(&request.params, &text, nullptr);
  // Set between construction and GetActionV2, because the type is checked on the built action.
  // Without the flag the same kind of parse gives orvun::SMS, as IntentsByStatus checks.
  sub.set_part_of_generic_send(true);
  built = sub.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->metadata().action_type(), 139);
}

// ---------------------------------------------------------------------------------------
// Chat.

// Two external chat apps; one stored with a mixed-case package.
offline::OfflineActionData ChatData() {
  // Returned by value; callers keep it in a local because ChatAction takes its address. Trellum
  // has no entry here, yet its intents are still built when it is whitelisted. Chatter alone has
  // an account_type, which the provider test expects to find again.
  return ParseTextProto<offline::OfflineActionData>(R"pb(
    third_party_chat_app_whitelist {
      third_party_chat_app {
        ombrel_name: "WhatsApp"
        pkg: "com.example.whatsapp"
        component: "com.example.whatsapp/.Send"
        data_mimetype: "vnd.example.whatsapp.profile"
      }
      third_party_chat_app {
        ombrel_name: "Chatter"
        pkg: "com.Example.Chatter"
        component: "com.Example.Chatter/.Send"
        data_mimetype: "vnd.example.chatter.profile"
        account_type: "com.example.chatter.account"
      }
    }
  )pb");
}

// Frozen execution ids: the low 32 bits of the 64-bit string hash, as int32.
constexpr int32_t kTrellumId = -1632405458;
// Hash of "trellum_edit": the edit entry has an id of its own, apart from the execution's.
constexpr int32_t kTrellumEditId = 1301067399;
// Hash of the lower-case "whatsapp", not of the stored name "WhatsApp". Changing the case of the
// hashed name would change the id.
constexpr int32_t kWhatsAppId = 289120942;
// Also expected as the execution_info_id of the Chatter provider, which is how a provider refers
// to its execution.
constexpr int32_t kChatterId = 627477336;

// A request context with a chat whitelist. Names are added in the given order and with their
// capitals unchanged, so each test decides both; some rows pass "whatsapp" and one passes
// "WhatsApp".
struct ChatRequest : RequestContext {
  explicit ChatRequest(std::vector<std::string> whitelist) {
    for (const std::string& name : whitelist) input.add_chat_medium_whitelist(name);
  }
};

// Checks the ids twice. Comparing with a freshly computed hash shows which name each id comes
// from, but would still pass if the hash function itself changed; the literal constants catch
// that.
TEST(ChatActionTest, FrozenExecutionIds) {
  // The low 32 bits of the 64-bit hash, as int32.
  const auto id = [](const std::string& name) {
    // The inner cast keeps the low 32 bits and the outer one reads them as signed. For "trellum"
    // those bits are 2662561838, which is above 2147483647, so the id becomes 2662561838 -
    // 4294967296 = -1632405458.
    return static_cast<int32_t>(static_cast<uint32_t>(util::CityHash64(name.data(), name.size())));
  };
  ChatRequest request({"trellum", "whatsapp", "chatter"});
  const offline::OfflineActionData data = ChatData();
  // With neither a parse nor a previous action, the offline data is enough for the action to take
  // type 100. WithoutWhitelistTheTypeStays shows the type when that data is null.
  ChatAction action(&request.params, nullptr, nullptr, &data);
  EXPECT_EQ(action.action_type(), 100);
  std::vector<orvun::UserIntent> intents;
  action.BuildAllChatUserIntents(&intents);
  // whatsapp and trellum from the medium order, then chatter from the whitelist.
  ASSERT_EQ(intents.size(), 3u);
  EXPECT_EQ(intents[0].execute_info(0).id(), id("whatsapp"));
  EXPECT_EQ(intents[1].execute_info(0).id(), id("trellum"));
  EXPECT_EQ(intents[1].edit_info(0).id(), id("trellum_edit"));
  EXPECT_EQ(intents[2].execute_info(0).id(), id("chatter"));
  EXPECT_EQ(Intent(intents[0].execute_info(0)).pkg().string_value(), "com.example.whatsapp");
  EXPECT_EQ(Intent(intents[1].execute_info(0)).type(),
            "vnd.zarnex.android.trellum/vnd.zarnex.android.trellum_privileged");
  // The frozen values.
  EXPECT_EQ(intents[1].execute_info(0).id(), kTrellumId);
  EXPECT_EQ(intents[1].edit_info(0).id(), kTrellumEditId);
  EXPECT_EQ(intents[0].execute_info(0).id(), kWhatsAppId);
  EXPECT_EQ(intents[2].execute_info(0).id(), kChatterId);

  // Audio messaging leaves the Trellum intent out.
  action.set_is_audio_messaging(true);
  // Emptied so that the next count covers the second call only. Of the three intents before,
  // Trellum drops out and two remain.
  intents.clear();
  action.BuildAllChatUserIntents(&intents);
  ASSERT_EQ(intents.size(), 2u);
  EXPECT_EQ(Intent(intents[0].execute_info(0)).type(), "audio/*");
}

struct WhitelistCase {
  std::string name;
  std::vector<std::string> whitelist;
  // Appended to the text of the parse, so it has to be valid text proto by itself.
  std::string medium;  // text form of the parse's medium
  // Whether GetActionV2 returns an action; when false, the suppression message must be in the
  // debug text as well.
  bool built;
  // Looked up as a substring of the debug text, so other messages may surround it.
  std::string log;
};

class ChatWhitelistTest : public ::testing::TestWithParam<WhitelistCase> {};

// The parse comes with no previous action, which makes this an initial turn: the chat medium must
// be on the whitelist or nothing is built.
TEST_P(ChatWhitelistTest, InitialTurnNeedsAWhitelistedMedium) {
  const WhitelistCase& c = GetParam();
  ChatRequest request(c.whitelist);
  const offline::OfflineActionData data = ChatData();
  const Interpretation interpretation = MessageInterpretation(
      "message_type: CHAT_MESSAGE recipient { raw_text: \"john\" } message { raw_text: \"hi\" } " +
      c.medium);
  ChatAction action(&request.params, &interpretation, nullptr, &data);
  // Unlike most calls here, this one passes a debug string, since the reason for accepting or
  // refusing a medium is reported there. It is also streamed into the failure output.
  std::string debug;
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
  EXPECT_EQ(built != nullptr, c.built) << debug;
  EXPECT_NE(debug.find(c.log), std::string::npos) << debug;
  if (!c.built) {
    EXPECT_NE(
        debug.find("Initial Chat Action is suppressed because chat medium is not whitelisted."),
        std::string::npos);
  }
}

// The AnnotatedPackage row shows the package look-up: "COM.EXAMPLE.WHATSAPP" is lower-cased to
// "com.example.whatsapp", equals the stored package, and yields the name "WhatsApp", which the
// whitelist holds with the same capitals. For Chatter the lower-cased "com.example.chatter"
// differs from the stored "com.Example.Chatter", so the same steps find no app.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatWhitelistTest,
    ::testing::Values(
        WhitelistCase{"EmptyMediumDefaultsToTrellum",
                      {"whatsapp", "trellum"},
                      "",
                      true,
                      "ChatAction::IsChatMediumWhitelisted(): chat medium is empty. Default to "
                      "'trellum' which is found in whitelist."},
        WhitelistCase{"EmptyMediumWithoutTrellum",
                      {"whatsapp"},
                      "",
                      false,
                      "ChatAction::IsChatMediumWhitelisted(): chat medium () not whitelisted."},
        WhitelistCase{"NamedMedium",
                      {"trellum", "whatsapp"},
                      "medium { raw_text: \"whatsapp\" normalized_text: \"WhatsApp\" }",
                      true,
                      "ChatAction::IsChatMediumWhitelisted(): chat medium (whatsapp) found in "
                      "whitelist."},
        WhitelistCase{
            "AnnotatedPackage",
            {"trellum", "WhatsApp"},
            "medium { app_annotation { app_info { package_name: \"COM.EXAMPLE.WHATSAPP\" } } }",
            true,
            "ChatAction::IsChatMediumWhitelisted(): chat medium (WhatsApp) found in "
            "whitelist."},
        // Stored with capitals, the package is not found by its lower-cased form.
        WhitelistCase{
            "MixedCaseStoredPackage",
            {"trellum", "Chatter"},
            "medium { app_annotation { app_info { package_name: \"com.Example.Chatter\" } } }",
            false,
            ""}),
    [](const ::testing::TestParamInfo<WhitelistCase>& info) { return info.param.name; });

TEST(ChatActionTest, ExternalChatIntentAndConditions) {
  ChatRequest request({"trellum", "whatsapp"});
  const offline::OfflineActionData data = ChatData();
  const Interpretation interpretation = MessageInterpretation(
      R"pb(message_type: CHAT_MESSAGE
           recipient { raw_text: "john" }
           message { raw_text: "hi" }
           medium { raw_text: "whatsapp" normalized_text: "WhatsApp" })pb");
  ChatAction action(&request.params, &interpretation, nullptr, &data);
  // Starts at 0 so that the 5 below must have been written by the call. The contact method is
  // already available before GetActionV2.
  int method = 0;
  EXPECT_TRUE(action.GetContactMethod(&method));
  EXPECT_EQ(method, 5);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->metadata().action_type(), 100);
  EXPECT_EQ(built->GetExtension(orvun::ModularAction::modular_action).ve_ui_type(), 10061);
  const std::vector<std::string> conditions = Conditions(*built);
  // Searched by name and not by position, as this test does not depend on the order of the
  // conditions.
  EXPECT_NE(std::find(conditions.begin(), conditions.end(), "APP_NAME"), conditions.end());
  EXPECT_EQ(std::find(conditions.begin(), conditions.end(), "CHAT_IS_TRELLUM"), conditions.end());
  // The supported app of the chosen medium is asked of the contact look-up.
  const orvun::ContactQuery& query = action.contact_reference().contact_query();
  ASSERT_EQ(query.supported_app_size(), 1);
  EXPECT_EQ(query.supported_app(0).app_pkg_name(), "com.example.whatsapp");
  const orvun::UserIntent intent = action.GetUserIntents()[0];
  const orvun::ExecutionInfo& execute = intent.execute_info(0);
  EXPECT_EQ(Intent(execute).action(), "com.zarnex.android.zerarazavav.SEND_MESSAGE_TO_CONTACTS");
  EXPECT_EQ(Intent(execute).type(), "text/*");
  EXPECT_EQ(Intent(execute).component_name().string_value(), "com.example.whatsapp/.Send");
  EXPECT_TRUE(Intent(execute).requires_verification());
  EXPECT_NE(
      Extra(Intent(execute), "com.zarnex.android.zerarazavav.extra.RECIPIENT_CONTACT_CHAT_ID"),
      nullptr);
  EXPECT_EQ(Prober(execute).pkg().string_value(), "com.example.whatsapp");
  EXPECT_EQ(Intent(intent.edit_info(0)).action(), "android.intent.action.MAIN");
  EXPECT_TRUE(built->interaction_info().client_should_decide_interaction());
}

// The parse names no medium, so the whitelisted Trellum is used. The second half calls the
// provider, per-package and reply builders directly on the same action.
TEST(ChatActionTest, TrellumAndProviders) {
  ChatRequest request({"trellum", "chatter"});
  const offline::OfflineActionData data = ChatData();
  const Interpretation interpretation = MessageInterpretation(R"pb(message_type: CHAT_MESSAGE
                                                                   recipient { raw_text: "john" }
                                                                   message { raw_text: "hi" })pb");
  ChatAction action(&request.params, &interpretation, nullptr, &data);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->GetExtension(orvun::ModularAction::modular_action).ve_ui_type(), 9856);
  const std::vector<std::string> conditions = Conditions(*built);
  EXPECT_NE(std::find(conditions.begin(), conditions.end(), "CHAT_IS_TRELLUM"), conditions.end());
  const std::vector<orvun::UserIntent> intents = action.GetUserIntents();
  const orvun::ExecutionInfo& execute = intents[0].execute_info(0);
  EXPECT_EQ(Intent(execute).action(), "android.intent.action.SENDTO");
  // The prober asks for the type ending in trellum_whitelist, not the trellum_privileged one that
  // the intent itself has in FrozenExecutionIds.
  EXPECT_EQ(Prober(execute).type(),
            "vnd.zarnex.android.trellum/vnd.zarnex.android.trellum_whitelist");
  EXPECT_NE(Extra(Intent(execute), "participant_keldra"), nullptr);

  std::vector<orvun::Provider> providers;
  action.BuildChatProviders(&providers);
  // Trellum is whitelisted too but gives no provider; only the external app does.
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].name(), "Chatter");
  EXPECT_EQ(providers[0].execution_info_id(), kChatterId);
  const auto& provider_intent =
      providers[0].GetExtension(orvun::AndroidIntentProvider::android_intent_provider);
  // The provider keeps the package exactly as stored, capitals included.
  EXPECT_EQ(provider_intent.pkg(), "com.Example.Chatter");
  EXPECT_EQ(
      provider_intent.GetExtension(orvun::AndroidContactProviderData::android_contact_provider_data)
          .account_type(),
      "com.example.chatter.account");

  std::vector<orvun::UserIntent> for_package;
  // Here the package is passed with its stored capitals and is found, in contrast to the whitelist
  // check, where it is lower-cased first.
  action.BuildChatUserIntentsForPackage(&for_package, "com.Example.Chatter");
  EXPECT_EQ(for_package.size(), 1u);
  orvun::UserIntent reply;
  action.BuildReplyIntent("token", {"reply_key"}, 2, &reply);
  const auto& reply_intent = Intent(reply.execute_info(0));
  EXPECT_EQ(reply_intent.pending_intent_token(), "token");
  // One key was passed in, so one remote input result is expected; the check also guards the index
  // below.
  ASSERT_EQ(reply_intent.remote_input_result_size(), 1);
  EXPECT_EQ(reply_intent.remote_input_result(0).key(), "reply_key");
}

TEST(ChatActionTest, ProviderArgumentOnlyWithAProvider) {
  ChatRequest request({"trellum", "whatsapp"});
  // Switches on the provider argument for the whole test, so the rows differ only in whether the
  // medium has a provider.
  request.input.set_enable_chat_3p_using_provider_arg(true);
  const offline::OfflineActionData data = ChatData();
  // The -1 sentinel keeps "no provider argument" apart from an argument with an empty provider
  // list, which would be 0.
  struct Row {
    const char* name;
    const char* medium;
    int providers;  // -1: no provider argument at all
  };
  const Row kRows[] = {
      {"trellum has no provider", "", -1},
      {"an external chat names its app", "medium { raw_text: \"whatsapp\" }", 1},
  };
  for (const Row& row : kRows) {
    // Adds the row's name to any failure in this iteration, since the rows share the same
    // assertions.
    SCOPED_TRACE(row.name);
    // The std::string wrapper is required: the literal and row.medium are both char pointers,
    // which + cannot join.
    const Interpretation interpretation = MessageInterpretation(
        std::string("message_type: CHAT_MESSAGE recipient { raw_text: \"john\" } "
                    "message { raw_text: \"hi\" } ") +
        row.medium);
    ChatAction action(&request.params, &interpretation, nullptr, &data);
    std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
    ASSERT_NE(built, nullptr);
    const orvun::ModularAction& modular = built->GetExtension(orvun::ModularAction::modular_action);
    if (row.providers < 0) {
      // Tests presence explicitly. Counting providers on an unset argument would read the default
      // message and give 0, hiding the difference.
      EXPECT_FALSE(modular.has_provider_argument()) << modular.provider_argument().ShortDebugString();
      continue;
    }
    EXPECT_EQ(modular.provider_argument()
                  .GetExtension(orvun::ProviderArgument::provider_argument)
                  .provider_size(),
              row.providers);
  }
}

// Continues from a previous action alone, with no parse; the notification flag travels in that
// action's client-circulated data.
TEST(ChatActionTest, NotificationReplyConditionComesFirst) {
  ChatRequest request({"trellum"});
  const offline::OfflineActionData data = ChatData();
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::CHAT_MESSAGE);
  previous.mutable_metadata()
      ->mutable_server_info_placeholder()
      ->mutable_client_circulated_data()
      ->mutable_send_message_action_data()
      ->set_is_from_notification_reply(true);
  ChatAction action(&request.params, nullptr, &previous, &data);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  const std::vector<std::string> conditions = Conditions(*built);
  ASSERT_FALSE(conditions.empty());
  EXPECT_EQ(conditions.front(), "IS_NOTIFICATION");
  // The check on front() would not notice a second copy later in the list, so the count makes sure
  // the condition is added once.
  EXPECT_EQ(std::count(conditions.begin(), conditions.end(), "IS_NOTIFICATION"), 1);
}

TEST(ChatActionTest, WithoutWhitelistTheTypeStays) {
  ChatRequest request({"trellum"});
  // Must come before the constructor, which is where the error is expected to be logged. Clearing
  // first also keeps a record left by an earlier test from satisfying the check.
  platform_testing::ClearLogRecords();
  ChatAction action(&request.params, nullptr, nullptr, nullptr);
  bool logged = false;
  for (const platform_testing::LogRecord& record : platform_testing::LogRecords()) {
    // Priority and text must match in the same record; |= keeps an earlier hit when later records
    // do not match.
    logged |= record.priority == ANDROID_LOG_ERROR &&
              record.text.find(
                  "Cannot retrieve ThirdPartyChatAppWhitelist from "
                  "OfflineActionDataModule.") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(action.action_type(), orvun::UNKNOWN_ACTION);
  // Without the offline data a look-up by name must give null, even for an app that ChatData()
  // would provide.
  EXPECT_EQ(action.FindByName("whatsapp"), nullptr);
}

}  // namespace
}  // namespace actions
}  // namespace quality

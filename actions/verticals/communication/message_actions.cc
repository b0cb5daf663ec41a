#include "actions/verticals/communication/message_actions.h"

#include <cstdint>
#include <string>
#include <utility>

#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/verticals/communication/intent_helpers.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"

#ifndef ACTIONS_STATIC_CONTENT_HOST
#define ACTIONS_STATIC_CONTENT_HOST "static.example"
#endif
#ifndef ACTIONS_EMAIL_PROBER_URI
#define ACTIONS_EMAIL_PROBER_URI "mailto:someone@example.com"
#endif

namespace quality {
namespace actions {
namespace {

using ::orvun::FormattedParameter;
using ::quality::actions::communication::AddArgumentExtra;
using ::quality::actions::communication::IntentOf;
using ::quality::actions::communication::IsOn;
using ::quality::actions::communication::Localized;
using ::quality::actions::communication::LocalizedWithAppName;
using ::quality::actions::communication::LocalizedWithArgument;
using ::quality::actions::communication::ProberOf;
using Status = ::volumbrex::AndroidNativeActionStatus;

constexpr int32_t kContactArgumentId = 1;
constexpr int32_t kMessageArgumentId = 2;
constexpr int32_t kSubjectArgumentId = 3;
constexpr int32_t kAudioArgumentId = 4;
constexpr int32_t kGenericSendMessage = 139;

constexpr int32_t kOpenAppButtonLabel = 514;
constexpr int32_t kContinueInAppButtonLabel = 513;
constexpr int kAppName = FormattedParameter::CONSTANT_PREFERRED_APP_NAME;

constexpr char kMailPackage[] = "com.zarnex.android.mailo";
constexpr char kSend[] = "android.intent.action.SEND";
constexpr char kSendTo[] = "android.intent.action.SENDTO";

void SetPrompt(int32_t display_id, int32_t vocalized_id, orvun::ExecutionState* state) {
  orvun::ResourceSet* prompt = state->add_prompt();
  *prompt->mutable_display_prompt() = Localized(display_id);
  if (vocalized_id != 0) *prompt->mutable_vocalized_prompt() = Localized(vocalized_id);
}

// The recipient transformation: a typed string goes in as it is when the client takes one.
int RecipientTransformation(const volumbrex::AndroidNativeActionStatus& status,
                            bool recipient_is_contact, int contact_transformation) {
  return !recipient_is_contact && IsOn(status.use_string_argument_for_recipient_status())
             ? FormattedParameter::NONE
             : contact_transformation;
}

void FillEmailIntent(orvun::ExecutionInfo* info, bool include_subject, bool execute,
                     const char* action, const char* prober_action, int32_t ve_ui_type,
                     bool expect_ui, int recipient_transformation) {
  *info->mutable_label() = Localized(execute ? 518 : 521);
  info->set_built_in_icon(execute ? orvun::SEND : orvun::EDIT);
  info->set_ve_ui_type(ve_ui_type);
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  intent->set_action(action);
  orvun::AndroidIntentExecutionInfo* prober = ProberOf(info);
  prober->set_action(prober_action);
  if (!expect_ui) intent->set_expect_external_app_ui(false);
  prober->mutable_data()->set_string_value(ACTIONS_EMAIL_PROBER_URI);
  AddArgumentExtra("android.intent.extra.EMAIL", orvun::AndroidBundleKeyValue::STRING_ARRAY,
                   kContactArgumentId, recipient_transformation, intent);
  AddArgumentExtra("android.intent.extra.TEXT", orvun::AndroidBundleKeyValue::STRING,
                   kMessageArgumentId, 0, intent);
  if (include_subject) {
    AddArgumentExtra("android.intent.extra.SUBJECT", orvun::AndroidBundleKeyValue::STRING,
                     kSubjectArgumentId, 0, intent);
  }
}

// The mail app's package and the plain-text type on both intents. The account extras
// would need the sender's account, which nothing in this library fills.
void FillEmailPackage(orvun::ExecutionInfo* info) {
  for (orvun::AndroidIntentExecutionInfo* intent : {IntentOf(info), ProberOf(info)}) {
    intent->mutable_pkg()->set_string_value(kMailPackage);
    intent->set_type("text/plain");
  }
}

void FillSmsIntent(orvun::ExecutionInfo* info, bool execute, const char* action,
                   const char* prober_action, const char* extra_key, bool start_for_result,
                   int32_t ve_ui_type, int recipient_transformation) {
  *info->mutable_label() = Localized(execute ? 519 : 520);
  info->set_built_in_icon(execute ? orvun::SEND : orvun::EDIT);
  info->set_ve_ui_type(ve_ui_type);
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  intent->set_action(action);
  intent->set_should_start_activity_for_result(start_for_result);
  orvun::AndroidIntentExecutionInfo* prober = ProberOf(info);
  prober->set_action(prober_action);
  prober->mutable_data()->set_string_value("smsto:1234567890");
  *intent->mutable_data() =
      utils::MakeFormattedValue("smsto:%1$s", kContactArgumentId, recipient_transformation);
  AddArgumentExtra(extra_key, orvun::AndroidBundleKeyValue::STRING, kMessageArgumentId, 0, intent);
}

void FillDefaultSmsAppLaunch(orvun::ExecutionInfo* info, int32_t ve_ui_type) {
  info->mutable_label()->mutable_string_value_l10n()->set_id(
      static_cast<orvun::LocalizableMessage::Id>(997));
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  *intent->mutable_pkg() =
      utils::MakeFormattedValue("", 0, FormattedParameter::CONSTANT_DEFAULT_SMS_APP_PACKAGE);
  intent->set_is_launch_intent(true);
  info->set_ve_ui_type(ve_ui_type);
}

void FillCommonMessageIntent(int32_t title_id, int32_t category_id, int32_t service_title_id,
                             bool implicit, orvun::UserIntent* intent) {
  *intent->mutable_title() = Localized(title_id);
  intent->mutable_app_category_name_l10n()->set_id(
      static_cast<orvun::LocalizableMessage::Id>(category_id));
  intent->set_required_confirmation(implicit ? orvun::UserIntent::IMPLICIT
                                             : orvun::UserIntent::EXPLICIT);
  intent->set_is_undoable(false);
  intent->mutable_deprecated_service_selection_title_l10n()->set_id(
      static_cast<orvun::LocalizableMessage::Id>(service_title_id));
  *intent->mutable_service_selection_title() = Localized(service_title_id);
}

}  // namespace

std::string MessageHeaderImageUrl(const std::string& path) {
  return std::string("https://") + ACTIONS_STATIC_CONTENT_HOST + path;
}

// ---------------------------------------------------------------------------------------
// E-mail.

EmailAction::EmailAction(const orvun::ActionConverterParams* params,
                         const Interpretation* interpretation,
                         const orvun::ActionV2* previous_action)
    : SendMessageAction(params, interpretation, previous_action) {
  set_action_type(orvun::EMAIL);
  set_message_action_flag(true);
}

EmailAction::~EmailAction() = default;

bool EmailAction::GetContactMethod(int* contact_method) {
  *contact_method = orvun::EMAIL_ADDRESS;
  return true;
}

bool EmailAction::UsesServerTts() { return IsOn(status().email_action_server_tts_status()); }

bool EmailAction::FillContactFromRecipient(const Recipient& recipient,
                                           const orvun::ContactReference* previous_reference,
                                           std::string*) {
  if (send_message_model() == nullptr) return false;
  if (recipient.recipient_type() == Recipient::EMAIL_ADDRESS) {
    set_recipient_is_contact(false);
    set_recipient_text(recipient.raw_text());
    mutable_contact_reference()->add_contact_information()->add_email_address()->set_value(
        recipient.raw_text());
    return true;
  }
  utils::GetRecipientsFromContactReference(recipient, orvun::EMAIL_ADDRESS, {}, recipients(),
                                           previous_reference, mutable_contact_reference());
  return true;
}

bool EmailAction::FillModularActionFromInterpretation(const MessageModel& model,
                                                      std::string* debug) {
  bool result = SendMessageAction::FillModularActionFromInterpretation(model, debug);
  if (model.has_subject()) {
    mutable_subject_argument()->set_value(model.subject().raw_text());
    return true;
  }
  const knowledge_context::Display* display = assisted_display();
  if (model.attach_current_media() && display != nullptr && display->has_uri()) {
    const std::string title = utils::GetDisplayQueryText(display);
    if (!title.empty()) {
      mutable_subject_argument()->set_value(title);
      mutable_message_argument()->set_value(display->uri());
      result = true;
    }
  }
  return result;
}

bool EmailAction::FillModularActionFromActionV2(const orvun::ActionV2& previous,
                                                std::string* debug) {
  if (!SendMessageAction::FillModularActionFromActionV2(previous, debug)) return false;
  for (const orvun::Argument& argument :
       previous.GetExtension(orvun::ModularAction::modular_action).argument()) {
    if (argument.id() == kSubjectArgumentId &&
        argument.HasExtension(orvun::StringArgument::string_argument)) {
      *mutable_subject_argument() = argument.GetExtension(orvun::StringArgument::string_argument);
    }
  }
  return true;
}

std::vector<orvun::Argument> EmailAction::GetArguments() {
  std::vector<orvun::Argument> arguments(3);
  FillContactArgument(497, kContactArgumentId, 0, &arguments[0]);
  BuildStringArgument(499, kSubjectArgumentId, true, subject_argument(), &arguments[1]);
  BuildStringArgument(495, kMessageArgumentId, false, message_argument(), &arguments[2]);
  return arguments;
}

std::vector<orvun::UserIntent> EmailAction::GetUserIntents() {
  orvun::UserIntent intent;
  const bool include_subject = subject_argument().has_value();
  intent.add_shown_argument_id(kContactArgumentId);
  intent.add_shown_argument_id(kMessageArgumentId);
  if (include_subject) intent.add_shown_argument_id(kSubjectArgumentId);
  intent.add_required_argument_id(kContactArgumentId);
  intent.add_required_argument_id(kMessageArgumentId);
  FillCommonMessageIntent(593, 515, 583, action_input().use_implicit_confirmation(), &intent);
  if (IsOn(status().new_vostrom_ui())) {
    intent.mutable_android_preferred_app_info()->set_sticky_app_key("Email");
  }
  const int recipient = RecipientTransformation(status(), recipient_is_contact(),
                                                FormattedParameter::CONTACT_EMAIL_ADDRESS);
  struct Row {
    int group;
    const char* action;
    const char* prober;
    int32_t ve_ui_type;
    bool expect_ui;
  };
  const Row rows[] = {{1, "com.zarnex.android.mailo.action.AUTO_SEND", kSend, 7460, false},
                      {2, kSend, kSend, 7462, true},
                      {3, kSendTo, kSendTo, 7461, true}};
  for (const Row& row : rows) {
    orvun::ExecutionInfo* info = intent.add_execute_info();
    info->set_fallback_group(row.group);
    FillEmailIntent(info, include_subject, true, row.action, row.prober, row.ve_ui_type,
                    row.expect_ui, recipient);
    if (row.group < 3) {
      FillEmailPackage(info);
      ProberOf(info)->clear_data();
    } else {
      IntentOf(info)->mutable_data()->set_string_value("mailto:");
      ProberOf(info)->mutable_pkg()->set_string_value(kMailPackage);
    }
  }
  orvun::ExecutionInfo* edit_send = intent.add_edit_info();
  FillEmailIntent(edit_send, include_subject, false, kSend, kSend, 7441, true, recipient);
  FillEmailPackage(edit_send);
  orvun::ExecutionInfo* edit_send_to = intent.add_edit_info();
  FillEmailIntent(edit_send_to, include_subject, false, kSendTo, kSendTo, 7446, true, recipient);
  IntentOf(edit_send_to)->mutable_data()->set_string_value("mailto:");
  for (orvun::ExecutionInfo* edit : {edit_send, edit_send_to}) {
    edit->ClearExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
  }
  *edit_send->mutable_label() = LocalizedWithAppName(kOpenAppButtonLabel);
  *edit_send_to->mutable_label() = LocalizedWithAppName(kContinueInAppButtonLabel);

  orvun::ExecutionState* done = intent.mutable_done();
  SetPrompt(500, 0, done);
  *done->add_secondary_display_text() =
      LocalizedWithArgument(748, kContactArgumentId, FormattedParameter::CONTACT_NAME);
  FillPreferredAppExecutionInfo(done->add_primary_execution_info(), 7456);
  SetPrompt(106, 107, intent.mutable_canceled());
  *intent.mutable_canceled()->add_primary_execution_info()->mutable_label() =
      LocalizedWithAppName(kOpenAppButtonLabel);
  FillPreferredAppExecutionInfo(intent.mutable_error()->add_primary_execution_info(), 7465);
  FillPreferredAppExecutionInfo(intent.mutable_uncertain_result()->add_primary_execution_info(),
                                7464);
  intent.set_image_url(
      MessageHeaderImageUrl("/actions/immersive/drawable-xxxhdpi/header_email.png"));
  return utils::OnlyUserIntent(std::move(intent));
}

void EmailAction::AddOwnConditions() {
  if (action_input().is_offline_action_request()) {
    GetOrCreateActionState()->AddCondition("IS_OFFLINE");
  }
}

void EmailAction::AddOptInRequirement(orvun::ModularAction* modular_action) {
  productivity_utils::AddEmailDeviceInfoOptInRequirement(action_converter_params(), action_input(),
                                                         modular_action);
}

std::unique_ptr<orvun::ActionV2> EmailAction::GetActionV2Impl(std::string* debug) {
  ActionShape shape;
  shape.ve_ui_type = 7448;
  shape.action_type = orvun::EMAIL;
  return BuildMessageActionV2(shape, debug);
}

// ---------------------------------------------------------------------------------------
// SMS.

SMSAction::SMSAction(const orvun::ActionConverterParams* params,
                     const Interpretation* interpretation, const orvun::ActionV2* previous_action)
    : SendMessageAction(params, interpretation, previous_action) {
  set_action_type(orvun::SMS);
  set_message_action_flag(true);
}

SMSAction::~SMSAction() = default;

bool SMSAction::GetContactMethod(int* contact_method) {
  *contact_method = orvun::PHONE_NUMBER;
  return true;
}

bool SMSAction::UsesServerTts() { return IsOn(status().sms_action_server_tts_status()); }

bool SMSAction::FillContactFromRecipient(const Recipient& recipient,
                                         const orvun::ContactReference* previous_reference,
                                         std::string*) {
  const MessageModel* model = send_message_model();
  if (model == nullptr || (model->message_type() != MessageModel::TEXT &&
                           model->message_type() != MessageModel::AMBIGUOUS)) {
    return false;
  }
  if (recipient.recipient_type() == Recipient::PHONE_NUMBER) {
    set_recipient_is_contact(false);
    set_recipient_text(recipient.raw_text());
    mutable_contact_reference()->add_contact_information()->add_phone_number()->set_value(
        recipient.raw_text());
    return true;
  }
  utils::GetRecipientsFromContactReference(recipient, orvun::PHONE_NUMBER, {}, recipients(),
                                           previous_reference, mutable_contact_reference());
  return true;
}

std::vector<orvun::Argument> SMSAction::GetArguments() {
  std::vector<orvun::Argument> arguments(2);
  FillContactArgument(503, kContactArgumentId, 0, &arguments[0]);
  BuildStringArgument(504, kMessageArgumentId, false, message_argument(), &arguments[1]);
  return arguments;
}

std::vector<orvun::UserIntent> SMSAction::GetUserIntents() {
  orvun::UserIntent intent;
  const int32_t text_argument = is_audio_messaging() ? kAudioArgumentId : kMessageArgumentId;
  intent.add_shown_argument_id(kContactArgumentId);
  intent.add_shown_argument_id(text_argument);
  intent.add_required_argument_id(kContactArgumentId);
  intent.add_required_argument_id(text_argument);
  FillCommonMessageIntent(598, 517, 586, action_input().use_implicit_confirmation(), &intent);
  const bool new_ui = IsOn(status().new_vostrom_ui());
  const int recipient = RecipientTransformation(status(), recipient_is_contact(),
                                                FormattedParameter::CONTACT_PHONE_NUMBER);
  orvun::ExecutionInfo* execute = intent.add_execute_info();
  if (IsOn(status().use_send_sms_execution_info_status())) {
    orvun::SendSmsExecutionInfo* send =
        execute->MutableExtension(orvun::SendSmsExecutionInfo::send_sms_info);
    send->set_message_argument_id(kMessageArgumentId);
    send->set_recipient_argument_id(kContactArgumentId);
    *execute->mutable_label() = Localized(519);
    execute->set_built_in_icon(orvun::SEND);
    execute->set_ve_ui_type(7458);
  } else {
    FillSmsIntent(execute, true, "com.zarnex.android.apps.zarnexvoice.action.AUTO_SEND", kSendTo,
                  "android.intent.extra.TEXT", true, 7458, recipient);
    if (new_ui) {
      IntentOf(execute)->mutable_pkg()->set_string_value("com.zarnex.android.zarnexsearchbox");
      orvun::AndroidIntentExecutionInfo* prober = ProberOf(execute);
      prober->Clear();
      *prober->mutable_pkg() =
          utils::MakeFormattedValue("", 0, FormattedParameter::CONSTANT_DEFAULT_SMS_APP_PACKAGE);
      prober->set_is_launch_intent(true);
    }
  }
  if (new_ui && !IsOn(status().use_zarnex_search_pkg_for_sms_status())) {
    intent.mutable_android_preferred_app_info()->set_sticky_app_key("Sms");
  }
  const bool icon_shown = !IsOn(status().sms_app_icon_hidden_status());
  if (icon_shown) {
    orvun::ExecutionInfo* edit = intent.add_edit_info();
    FillSmsIntent(edit, false, kSendTo, kSendTo, "sms_body", false, 7443, recipient);
    *edit->mutable_label() = LocalizedWithAppName(kOpenAppButtonLabel);
  }
  orvun::ExecutionState* canceled = intent.mutable_canceled();
  SetPrompt(360, 361, canceled);
  orvun::ExecutionInfo* canceled_info = canceled->add_primary_execution_info();
  *canceled_info->mutable_label() = LocalizedWithAppName(kOpenAppButtonLabel);
  FillDefaultSmsAppLaunch(canceled_info, 7453);
  struct Outcome {
    orvun::ExecutionState* state;
    int32_t ve_ui_type;
  };
  for (const Outcome& outcome :
       {Outcome{intent.mutable_uncertain_result(), 7611}, Outcome{intent.mutable_error(), 7612},
        Outcome{intent.mutable_done(), 7453}}) {
    orvun::ExecutionInfo* info = outcome.state->add_primary_execution_info();
    if (icon_shown) {
      FillPreferredAppExecutionInfo(info, outcome.ve_ui_type);
    } else {
      FillDefaultSmsAppLaunch(info, outcome.ve_ui_type);
    }
  }
  if (!icon_shown) {
    intent.mutable_done()->set_built_in_icon(orvun::MESSAGING);
    intent.mutable_uncertain_result()->set_built_in_icon(orvun::MESSAGING);
  }
  SetPrompt(512, 1212, intent.mutable_done());
  SetPrompt(998, 1213, intent.mutable_error());
  SetPrompt(1306, 1214, intent.mutable_uncertain_result());
  *intent.mutable_done()->add_secondary_display_text() =
      LocalizedWithArgument(749, kContactArgumentId, FormattedParameter::CONTACT_NAME);
  intent.set_image_url(
      MessageHeaderImageUrl("/actions/immersive/drawable-xxxhdpi/header_messaging.png"));
  return utils::OnlyUserIntent(std::move(intent));
}

void SMSAction::AddOwnConditions() {
  PromptBuilder* prompts = GetOrCreateActionState();
  if (IsOn(status().use_string_argument_for_recipient_status()) && !recipient_is_contact()) {
    prompts->AddCondition("USE_STRING_ARGUMENT_FOR_RECIPIENT");
  }
  if (IsOn(status().use_post_execution_tts_status())) {
    prompts->AddCondition("WITH_POST_EXECUTION_TTS");
  }
}

void SMSAction::AddOptInRequirement(orvun::ModularAction* modular_action) {
  if (action_converter_params() == nullptr ||
      action_converter_params()->client_opt_in_context == nullptr) {
    return;
  }
  productivity_utils::FillSmsDeviceInfoOptInRequirement(action_converter_params(), action_input(),
                                                        modular_action->add_requirement());
}

std::unique_ptr<orvun::ActionV2> SMSAction::GetActionV2Impl(std::string* debug) {
  ActionShape shape;
  shape.ve_ui_type = 7463;
  shape.action_type = part_of_generic_send() ? kGenericSendMessage : orvun::SMS;
  return BuildMessageActionV2(shape, debug);
}

}  // namespace actions
}  // namespace quality

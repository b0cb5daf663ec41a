/*
 * Builds the ActionV2 that sends a chat message, either through the "trellum" medium or through an
 * external chat app taken from a configured list. The constructor indexes that list by name and by
 * package. GetContactMethod then decides which of the two kinds of chat applies, and
 * IsExternalChat, which rests on it, steers the user intent, the conditions, the interaction info
 * and the UI type. GetActionV2Impl checks a first turn against the request's whitelist, calls
 * BuildMessageActionV2, and adds the provider and the interaction info to the result. On later
 * turns the kind of chat is read back from the contact reference and the previous action's
 * provider, so both must be carried along. The methods that build intents or providers for many
 * apps pair them through ids hashed from the app's name.
 */
#include "actions/verticals/communication/chat_action.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "absl/strings/ascii.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "actions/builder/util/hash/string_hash.h"
#include "actions/verticals/communication/intent_helpers.h"
#include "actions/verticals/communication/message_actions.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "base/logging.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/scraper_info.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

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

// These ids tie the arguments from GetArguments to the intents: an extra or a required id refers
// to an argument by number, so changing one here without the other places would leave an intent
// pointing at nothing.
constexpr int32_t kChatContactArgumentId = 1;
constexpr int32_t kChatMessageArgumentId = 2;
constexpr int32_t kChatAudioArgumentId = 4;
constexpr int32_t kChatActionType = 100;
constexpr int32_t kChatGenericSendMessage = 139;
// The two contact methods that matter here. GetContactMethod yields one or the other, and
// IsExternalChat is simply the test for the second.
constexpr int kKeldraIdMethod = 4;
constexpr int kAppEndpointMethod = 5;
constexpr int kWhitelistedAppInitiation = 100;
constexpr int kChatAppName = FormattedParameter::CONSTANT_PREFERRED_APP_NAME;

constexpr char kTrellum[] = "trellum";
constexpr char kTrellumType[] = "vnd.zarnex.android.trellum/vnd.zarnex.android.trellum_privileged";
constexpr char kTrellumProberType[] =
    "vnd.zarnex.android.trellum/vnd.zarnex.android.trellum_whitelist";
constexpr char kExternalSend[] = "com.zarnex.android.zerarazavav.SEND_MESSAGE_TO_CONTACTS";
constexpr char kLog[] = "ChatAction::IsChatMediumWhitelisted(): ";

// The transformation selects which part of the argument fills the extra, such as CONTACT_NAME or
// CONTACT_URI; the message text is passed with 0.
void AddExtra(const std::string& key, int32_t argument_id, int transformation,
              orvun::AndroidIntentExecutionInfo* intent) {
  AddArgumentExtra(key, orvun::AndroidBundleKeyValue::STRING, argument_id, transformation, intent);
}

// The execution id of a medium: the low 32 bits of the name's 64-bit hash.
int32_t ExecutionId(const std::string& name) {
  // The cast goes through uint32_t to drop the high half first. The result can be negative: a hash
  // ending in 0xFFFFFFFF gives -1, so ids must be compared for equality and not tested for being
  // positive.
  return static_cast<int32_t>(static_cast<uint32_t>(util::CityHash64(name.data(), name.size())));
}

// Sets up the part of an intent that sending and editing share. The caller adds the package, the
// component and the contact extras afterwards through IntentOf on the same info.
void FillChatIntent(int32_t ve_ui_type, const std::string& type, const char* action, bool expect_ui,
                    bool with_text, orvun::ExecutionInfo* info) {
  info->set_ve_ui_type(ve_ui_type);
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  intent->set_type(type);
  intent->set_action(action);
  intent->set_should_start_activity_for_result(false);
  // Only the false case is written; when a UI is expected the field stays unset and keeps its
  // default.
  if (!expect_ui) intent->set_expect_external_app_ui(false);
  if (with_text) AddExtra("android.intent.extra.TEXT", kChatMessageArgumentId, 0, intent);
}

}  // namespace

// Gives the order in which BuildAllChatUserIntents offers these media. The names must be lower
// case, since they are compared directly with the lower-cased entries of whitelist_order_ and
// hashed into execution ids.
const std::vector<std::string>& ChatAction::ChatMediumOrder() {
  // A function-local static is built on first use, so a caller running among the static
  // initializers still gets a complete list. It is never deleted, so it also remains valid while
  // other statics are being destroyed.
  static const std::vector<std::string>* const order = new std::vector<std::string>{
      "whatsapp", "wechat", "viber", "trellum", "telegram", "nextplus"};
  return *order;
}

namespace {

// The list is made among the static initializers, as the library loads.
[[maybe_unused]] const std::vector<std::string>& kChatMediumOrderAtLoad =
    ChatAction::ChatMediumOrder();

}  // namespace

ChatAction::ChatAction(const orvun::ActionConverterParams* params,
                       const Interpretation* interpretation, const orvun::ActionV2* previous_action,
                       const quality::actions::offline::OfflineActionData* action_data)
    : SendMessageAction(params, interpretation, previous_action) {
  set_message_action_flag(true);
  // Without the list both tables stay empty and each lookup gives null, so no external app can be
  // resolved. A "trellum" chat needs no entry from the tables to build its intent.
  if (action_data == nullptr || !action_data->has_third_party_chat_app_whitelist()) {
    LOG(ERROR) << "Cannot retrieve ThirdPartyChatAppWhitelist "
               << "from OfflineActionDataModule.";
    return;
  }
  // Reserving only avoids rehashing while the tables fill; a longer list still fits.
  chat_apps_by_name_.reserve(193);
  chat_apps_by_package_.reserve(193);
  for (const ChatAppConfig& config :
       action_data->third_party_chat_app_whitelist().third_party_chat_app()) {
    const std::string name = absl::AsciiStrToLower(config.ombrel_name());
    // emplace keeps the first entry for a name, and the name joins the order list only when it was
    // new. Two entries "Viber" and "viber" thus give one table entry and one place in
    // whitelist_order_. Every name in that list is therefore a key of the table, which lets the
    // builders dereference FindByName without a null check.
    if (chat_apps_by_name_.emplace(name, config).second) whitelist_order_.push_back(name);
    chat_apps_by_package_.emplace(config.pkg(), config);
  }
  set_action_type(kChatActionType);
}

ChatAction::~ChatAction() = default;

const ChatAction::ChatAppConfig* ChatAction::FindByName(const std::string& name) const {
  // Lower-casing matches the keys made in the constructor, so "WhatsApp" finds "whatsapp". The
  // result points into the table, and it is null for an unknown name.
  const auto found = chat_apps_by_name_.find(absl::AsciiStrToLower(name));
  return found == chat_apps_by_name_.end() ? nullptr : &found->second;
}

const ChatAction::ChatAppConfig* ChatAction::FindByPackage(const std::string& package) const {
  const auto found = chat_apps_by_package_.find(absl::AsciiStrToLower(package));
  return found == chat_apps_by_package_.end() ? nullptr : &found->second;
}

// An annotated package takes precedence over the spoken text and is translated to the configured
// name. The result is empty in three cases: no model, a package that is not configured, or no
// medium text at all. Callers that must tell these apart have to check the model or the package
// themselves.
std::string ChatAction::InterpretationMediumName() const {
  const MessageModel* model = send_message_model();
  if (model == nullptr) return std::string();
  const auto& annotation = model->medium().app_annotation();
  if (annotation.app_info_size() > 0 && annotation.app_info(0).has_package_name()) {
    const ChatAppConfig* config = FindByPackage(annotation.app_info(0).package_name());
    return config == nullptr ? std::string() : config->ombrel_name();
  }
  return model->medium().raw_text();
}

// Tests the whitelist sent with the request, which is separate from the configured app list; the
// builders for external apps want a medium to be in both. The comparison is exact, including case,
// and an empty whitelist admits nothing. A null debug string turns the messages off.
bool ChatAction::IsChatMediumWhitelisted(const std::string& name, std::string* debug) const {
  for (const std::string& entry : action_input().chat_medium_whitelist()) {
    if (entry == name) {
      if (debug != nullptr) {
        debug->append(std::string(kLog) + "chat medium (" + name + ") found in whitelist.");
      }
      return true;
    }
    // A request that names no medium counts as "trellum". With the whitelist "whatsapp", "trellum"
    // and an empty name, the first entry is passed over and the second returns true; with
    // "whatsapp" alone the answer is false.
    if (name.empty() && entry == kTrellum) {
      if (debug != nullptr) {
        debug->append(std::string(kLog) +
                      "chat medium is empty. Default to 'trellum' which is found in whitelist.");
      }
      return true;
    }
  }
  if (debug != nullptr) {
    debug->append(std::string(kLog) + "chat medium (" + name + ") not whitelisted.");
  }
  return false;
}

bool ChatAction::IsInterpretationMediumWhitelisted(std::string* debug) const {
  const MessageModel* model = send_message_model();
  if (model == nullptr) {
    if (debug != nullptr)
      debug->append(std::string(kLog) + "send_message_action ombrel interp is null.");
    return false;
  }
  const auto& annotation = model->medium().app_annotation();
  // This check must come before the name lookup. An unconfigured package makes
  // InterpretationMediumName return an empty string, which IsChatMediumWhitelisted would then
  // accept as the default "trellum".
  if (annotation.app_info_size() > 0 && annotation.app_info(0).has_package_name() &&
      FindByPackage(annotation.app_info(0).package_name()) == nullptr) {
    return false;
  }
  return IsChatMediumWhitelisted(InterpretationMediumName(), debug);
}

// All three conditions are needed: the client names a package, the initiation type is the expected
// one, and the package is configured. When this holds, ChatAppOfAction can look up the same
// package and find an entry.
bool ChatAction::StartedFromWhitelistedApp() const {
  const auto& triggered = params().action_flow_state().client_triggered_action();
  return triggered.has_android_package() &&
         triggered.initiation_type() == kWhitelistedAppInitiation &&
         FindByPackage(triggered.android_package()) != nullptr;
}

// Chooses between the two contact methods and returns true on each path. A first turn decides from
// the medium in the interpretation alone; a later turn looks for signs that the conversation was
// already external.
bool ChatAction::GetContactMethod(int* contact_method) {
  const MessageModel* model = send_message_model();
  if (is_initial()) {
    int method = kKeldraIdMethod;
    if (model != nullptr) {
      const auto& medium = model->medium();
      const bool annotated = medium.app_annotation().app_info_size() > 0 &&
                             medium.app_annotation().app_info(0).has_package_name();
      // A medium counts as named if it has either text or a package. No medium and "trellum" both
      // give kKeldraIdMethod, while "viber" gives kAppEndpointMethod. So does an annotated package
      // that is not configured, because its name comes back empty and differs from "trellum";
      // GetActionV2Impl drops such a first turn through its whitelist check.
      const bool named = !medium.raw_text().empty() || annotated;
      method =
          !named || InterpretationMediumName() == kTrellum ? kKeldraIdMethod : kAppEndpointMethod;
    }
    *contact_method = method;
    return true;
  }
  // On a later turn any one of three signs is enough: the app that started the flow, an endpoint
  // method in the contact query, or an external provider in the previous action. The new parse may
  // not repeat the app, so the medium is not consulted here.
  bool external = StartedFromWhitelistedApp();
  for (int method : contact_reference().contact_query().contact_method()) {
    if (method == kAppEndpointMethod) external = true;
  }
  if (!external && previous_action() != nullptr) {
    // Reading an extension that is not set yields its default instance, so a previous action
    // without providers gives an empty loop and needs no check of its own.
    const orvun::ProviderArgument& providers =
        previous_action()
            ->GetExtension(orvun::ModularAction::modular_action)
            .provider_argument()
            .GetExtension(orvun::ProviderArgument::provider_argument);
    for (const orvun::Provider& provider : providers.provider()) {
      // The provider must carry contact data, the extension FillProvider writes. The outer
      // extension is tested first, and an Android provider without contact data does not make the
      // chat external.
      if (provider.HasExtension(orvun::AndroidIntentProvider::android_intent_provider) &&
          provider.GetExtension(orvun::AndroidIntentProvider::android_intent_provider)
              .HasExtension(orvun::AndroidContactProviderData::android_contact_provider_data)) {
        external = true;
      }
    }
  }
  *contact_method = external ? kAppEndpointMethod : kKeldraIdMethod;
  return true;
}

bool ChatAction::IsExternalChat() {
  int method = 0;
  GetContactMethod(&method);
  return method == kAppEndpointMethod;
}

// Resolves the app in order of precedence: the app that started the flow, then the annotated
// package, then the medium's text. An annotated package that is not configured gives null and does
// not fall back to the text. Callers must handle null, also when IsExternalChat is true.
const ChatAction::ChatAppConfig* ChatAction::ChatAppOfAction() const {
  if (StartedFromWhitelistedApp()) {
    return FindByPackage(params().action_flow_state().client_triggered_action().android_package());
  }
  const MessageModel* model = send_message_model();
  if (model == nullptr || !model->has_medium()) return nullptr;
  const auto& annotation = model->medium().app_annotation();
  if (annotation.app_info_size() > 0 && annotation.app_info(0).has_package_name()) {
    return FindByPackage(annotation.app_info(0).package_name());
  }
  return FindByName(model->medium().raw_text());
}

bool ChatAction::UsesServerTts() { return IsOn(status().trellum_chat_server_tts_status()); }

// The contact method has to be settled before the recipients are read, because it is passed to the
// lookup that fills the contact reference. Without a message model nothing is changed and the
// result is false.
bool ChatAction::FillContactFromRecipient(const Recipient& recipient,
                                          const orvun::ContactReference* previous_reference,
                                          std::string*) {
  if (send_message_model() == nullptr) return false;
  int method = 0;
  GetContactMethod(&method);
  utils::GetRecipientsFromContactReference(recipient, static_cast<orvun::ContactMethod>(method), {},
                                           recipients(), previous_reference,
                                           mutable_contact_reference());
  return true;
}

// The base class fills the action first, since the steps after it read the contact reference. For
// a named contact in an external chat, the app's package and data type are then added to the
// contact query, so that the contact can be matched to an endpoint of that app.
bool ChatAction::FillModularActionFromInterpretation(const MessageModel& model,
                                                     std::string* debug) {
  const bool result = SendMessageAction::FillModularActionFromInterpretation(model, debug);
  if (action_input().enable_chat_3p_using_provider_arg()) return false;
  if (!result || !contact_reference().has_name() ||
      model.message_type() != MessageModel::CHAT_MESSAGE || !IsExternalChat()) {
    return result;
  }
  const ChatAppConfig* config = ChatAppOfAction();
  if (config == nullptr) return result;
  orvun::ContactQuery* query = mutable_contact_reference()->mutable_contact_query();
  orvun::ContactMethodSupportedApp* app = query->add_supported_app();
  app->set_app_pkg_name(config->pkg());
  app->set_data_mimetype(config->data_mimetype());
  bool listed = false;
  for (int method : query->contact_method()) listed |= method == kAppEndpointMethod;
  // Added only when absent, to keep the list free of a repeated method. GetContactMethod looks for
  // this value on later turns, so it also marks the conversation as external.
  if (!listed) query->add_contact_method(static_cast<orvun::ContactMethod>(kAppEndpointMethod));
  return result;
}

std::vector<orvun::Argument> ChatAction::GetArguments() {
  std::vector<orvun::Argument> arguments(2);
  FillContactArgument(794, kChatContactArgumentId, 0, &arguments[0]);
  BuildStringArgument(796, kChatMessageArgumentId, false, message_argument(), &arguments[1]);
  return arguments;
}

// Fills what the trellum, external and reply intents have in common. Afterwards execute info 0 and
// edit info 0 exist, and the callers index them without checking. The argument ids, results and
// prompts are appended, so a second call on the same intent would repeat them.
void ChatAction::FillCommonChatIntent(orvun::UserIntent* intent) const {
  // An audio message swaps argument 2 for argument 4, both among the required arguments and among
  // those shown.
  const int32_t text_argument = is_audio_messaging() ? kChatAudioArgumentId : kChatMessageArgumentId;
  intent->add_required_argument_id(kChatContactArgumentId);
  intent->add_required_argument_id(text_argument);
  intent->add_shown_argument_id(kChatContactArgumentId);
  intent->add_shown_argument_id(text_argument);
  intent->mutable_app_category_name_l10n()->set_id(static_cast<orvun::LocalizableMessage::Id>(800));
  intent->set_required_confirmation(orvun::UserIntent::EXPLICIT);
  intent->set_is_undoable(false);
  intent->mutable_deprecated_service_selection_title_l10n()->set_id(
      static_cast<orvun::LocalizableMessage::Id>(956));
  *intent->mutable_title() =
      LocalizedWithAppName(action_input().is_tickmere_request() ? 1185 : 1184);
  // An existing first entry is reused and one is added only to an empty list, so the entry at
  // index 0 is the one being filled either way.
  orvun::ExecutionInfo* execute = intent->execute_info_size() > 0 ? intent->mutable_execute_info(0)
                                                                  : intent->add_execute_info();
  *execute->mutable_label() = Localized(798);
  execute->set_built_in_icon(orvun::SEND);
  orvun::ExecutionInfo* edit =
      intent->edit_info_size() > 0 ? intent->mutable_edit_info(0) : intent->add_edit_info();
  edit->set_built_in_icon(orvun::EDIT);
  *edit->mutable_label() = LocalizedWithAppName(514);
  orvun::ExecutionState* canceled = intent->mutable_canceled();
  orvun::ResourceSet* prompt =
      canceled->prompt_size() > 0 ? canceled->mutable_prompt(0) : canceled->add_prompt();
  *prompt->mutable_display_prompt() = Localized(756);
  *prompt->mutable_vocalized_prompt() = Localized(755);
  FillPreferredAppExecutionInfo(canceled->add_primary_execution_info(), 9857);
  FillPreferredAppExecutionInfo(intent->mutable_uncertain_result()->add_primary_execution_info(),
                                9859);
  FillPreferredAppExecutionInfo(intent->mutable_error()->add_primary_execution_info(), 9858);
  orvun::ExecutionState* done = intent->mutable_done();
  FillPreferredAppExecutionInfo(done->add_primary_execution_info(), 7452);
  *done->add_prompt()->mutable_display_prompt() = Localized(698);
  *done->add_secondary_display_text() =
      LocalizedWithArgument(955, kChatContactArgumentId, FormattedParameter::CONTACT_NAME);
}

// Builds the intent for the medium that is not external. Sending uses SENDTO without expecting a
// UI, and editing uses VIEW with one; both carry the message text and the same contact extras.
orvun::UserIntent ChatAction::TrellumIntent() const {
  orvun::UserIntent intent;
  FillCommonChatIntent(&intent);
  orvun::ExecutionInfo* execute = intent.mutable_execute_info(0);
  orvun::ExecutionInfo* edit = intent.mutable_edit_info(0);
  FillChatIntent(9860, kTrellumType, "android.intent.action.SENDTO", false, true, execute);
  FillChatIntent(9862, kTrellumType, "android.intent.action.VIEW", true, true, edit);
  for (orvun::ExecutionInfo* info : {execute, edit}) {
    orvun::AndroidIntentExecutionInfo* android = IntentOf(info);
    AddExtra("participant_keldra", kChatContactArgumentId,
             FormattedParameter::CONTACT_TRIMBEL_PROFILE_ID, android);
    AddExtra("participant_name", kChatContactArgumentId, FormattedParameter::CONTACT_NAME, android);
    // The account is the communication base's, which nothing in this library fills.
    orvun::AndroidBundleKeyValue* account = android->add_extra();
    account->set_key("account_name");
    account->set_type(orvun::AndroidBundleKeyValue::STRING);
    account->mutable_value()->set_string_value("");
    // The prober repeats the action of its intent but has its own type, so it has to run after
    // FillChatIntent has set that action.
    orvun::AndroidIntentExecutionInfo* prober = ProberOf(info);
    prober->set_action(android->action());
    prober->set_type(kTrellumProberType);
  }
  return intent;
}

// Builds the intent for one configured app. Sending addresses the app's component directly and
// passes the contact's URI, name and app-specific chat id; editing only launches the app, so it is
// given no message text.
orvun::UserIntent ChatAction::ExternalChatIntent(const ChatAppConfig& config) const {
  orvun::UserIntent intent;
  FillCommonChatIntent(&intent);
  orvun::ExecutionInfo* execute = intent.mutable_execute_info(0);
  FillChatIntent(9860, is_audio_messaging() ? "audio/*" : "text/*", kExternalSend, false, true,
                 execute);
  orvun::AndroidIntentExecutionInfo* send = IntentOf(execute);
  send->set_requires_verification(true);
  send->mutable_pkg()->set_string_value(config.pkg());
  send->mutable_component_name()->set_string_value(config.component());
  AddExtra("com.zarnex.android.zerarazavav.extra.RECIPIENT_CONTACT_URI", kChatContactArgumentId,
           FormattedParameter::CONTACT_URI, send);
  AddExtra("com.zarnex.android.zerarazavav.extra.RECIPIENT_CONTACT_NAME", kChatContactArgumentId,
           FormattedParameter::CONTACT_NAME, send);
  AddExtra("com.zarnex.android.zerarazavav.extra.RECIPIENT_CONTACT_CHAT_ID", kChatContactArgumentId,
           FormattedParameter::CONTACT_APP_SPECIFIC_ENDPOINT_ID, send);
  orvun::AndroidIntentExecutionInfo* prober = ProberOf(execute);
  prober->set_action(kExternalSend);
  prober->set_type("text/*");
  prober->mutable_pkg()->set_string_value(config.pkg());
  prober->mutable_component_name()->set_string_value(config.component());
  if (action_input().is_tickmere_request())
    *execute->mutable_small_print() = LocalizedWithAppName(1082);
  // FillProvider writes the same id into the provider, which is how the provider argument refers
  // to this execution info. MediumIntent replaces the id when several apps are offered together.
  if (action_input().enable_chat_3p_using_provider_arg()) {
    execute->set_id(provider_execution_info_id_);
  }
  orvun::ExecutionInfo* edit = intent.mutable_edit_info(0);
  FillChatIntent(9862, "text/*", "android.intent.action.MAIN", true, false, edit);
  orvun::AndroidIntentExecutionInfo* open = IntentOf(edit);
  open->set_requires_verification(true);
  open->mutable_component_name()->set_string_value(config.component());
  *open->mutable_pkg() = utils::MakeFormattedValue(config.pkg(), 0, kChatAppName);
  open->set_is_launch_intent(true);
  orvun::AndroidIntentExecutionInfo* open_prober = ProberOf(edit);
  open_prober->set_action("android.intent.action.MAIN");
  open_prober->set_is_launch_intent(true);
  *open_prober->mutable_pkg() = utils::MakeFormattedValue(config.pkg(), 0, kChatAppName);
  return intent;
}

// Intents for several apps need distinct ids, so the ones for sending and editing are hashed from
// the name and from the name with "_edit". The name must be spelled exactly as in
// BuildChatProviders, or the provider would refer to an id that no intent has.
orvun::UserIntent ChatAction::MediumIntent(const std::string& name,
                                           const ChatAppConfig& config) const {
  orvun::UserIntent intent = ExternalChatIntent(config);
  intent.mutable_execute_info(0)->set_id(ExecutionId(name));
  intent.mutable_edit_info(0)->set_id(ExecutionId(name + "_edit"));
  return intent;
}

std::vector<orvun::UserIntent> ChatAction::GetUserIntents() {
  const orvun::ActionV2* previous = previous_action();
  // A follow-on of the same action type keeps the previous intents unchanged, including their ids
  // and image. They are built anew only when the type differs or the previous action had none.
  if (previous != nullptr && previous->metadata().action_type() == action_type()) {
    const orvun::ModularAction& modular =
        previous->GetExtension(orvun::ModularAction::modular_action);
    if (modular.user_intent_size() > 0) {
      return std::vector<orvun::UserIntent>(modular.user_intent().begin(),
                                            modular.user_intent().end());
    }
  }
  orvun::UserIntent intent;
  if (IsExternalChat()) {
    const ChatAppConfig* config = ChatAppOfAction();
    if (config != nullptr) intent = ExternalChatIntent(*config);
  } else {
    intent = TrellumIntent();
  }
  intent.set_image_url(
      MessageHeaderImageUrl("/actions/immersive/drawable-xxxhdpi/header_messaging.png"));
  return utils::OnlyUserIntent(std::move(intent));
}

// Lists the media of ChatMediumOrder first and the remaining configured apps after them, in
// configuration order. An external app must be both configured and on the request's whitelist;
// "trellum" needs neither here but is left out for audio messages.
void ChatAction::BuildAllChatUserIntents(std::vector<orvun::UserIntent>* out) const {
  for (const std::string& name : ChatMediumOrder()) {
    if (name == kTrellum) {
      if (is_audio_messaging()) continue;
      orvun::UserIntent intent = TrellumIntent();
      intent.mutable_execute_info(0)->set_id(ExecutionId(kTrellum));
      intent.mutable_edit_info(0)->set_id(ExecutionId(std::string(kTrellum) + "_edit"));
      out->push_back(std::move(intent));
      continue;
    }
    const ChatAppConfig* config = FindByName(name);
    if (config != nullptr && IsChatMediumWhitelisted(name, nullptr)) {
      out->push_back(MediumIntent(name, *config));
    }
  }
  const std::vector<std::string>& order = ChatMediumOrder();
  for (const std::string& name : whitelist_order_) {
    // Names in the preferred order were already dealt with above. Without this test a configured
    // and whitelisted "viber" would be added twice.
    if (std::find(order.begin(), order.end(), name) != order.end()) continue;
    if (IsChatMediumWhitelisted(name, nullptr))
      out->push_back(MediumIntent(name, *FindByName(name)));
  }
}

void ChatAction::BuildChatUserIntentsForPackage(std::vector<orvun::UserIntent>* out,
                                                const std::string& package) const {
  // Walks the names and not the package table, because that table keeps one entry per package. Two
  // configured names that share a package therefore each give an intent. The package is compared
  // exactly, including case.
  for (const std::string& name : whitelist_order_) {
    const ChatAppConfig& config = *FindByName(name);
    if (config.pkg() == package && IsChatMediumWhitelisted(name, nullptr)) {
      out->push_back(MediumIntent(name, config));
    }
  }
}

void ChatAction::FillProvider(const ChatAppConfig& config, orvun::Provider* provider) const {
  provider->set_name(config.ombrel_name());
  provider->set_execution_info_id(provider_execution_info_id_);
  orvun::AndroidIntentProvider* intent =
      provider->MutableExtension(orvun::AndroidIntentProvider::android_intent_provider);
  intent->set_pkg(config.pkg());
  orvun::AndroidContactProviderData* data =
      intent->MutableExtension(orvun::AndroidContactProviderData::android_contact_provider_data);
  data->set_data_mimetype(config.data_mimetype());
  // The account type falls back to the package name when the configuration gives none.
  data->set_account_type(config.has_account_type() ? config.account_type() : config.pkg());
}

void ChatAction::BuildChatProviders(std::vector<orvun::Provider>* out) const {
  for (const std::string& name : whitelist_order_) {
    if (!IsChatMediumWhitelisted(name, nullptr)) continue;
    orvun::Provider provider;
    FillProvider(*FindByName(name), &provider);
    // Replaces the shared id set by FillProvider with the hashed one, so each provider points to
    // the execution info that MediumIntent made for the same name.
    provider.set_execution_info_id(ExecutionId(name));
    out->push_back(std::move(provider));
  }
}

// Fills an intent that answers through a pending intent identified by its token, with the reply
// text taken from the given argument.
void ChatAction::BuildReplyIntent(const std::string& pending_intent_token,
                                  const std::vector<std::string>& remote_input_keys,
                                  int32_t argument_id, orvun::UserIntent* intent) const {
  // An intent that already has an execute info is left as it is. Since FillCommonChatIntent adds
  // one, a second call on the same intent changes nothing and the appended fields are not
  // repeated.
  if (intent->execute_info_size() > 0) return;
  FillCommonChatIntent(intent);
  orvun::ExecutionInfo* execute = intent->mutable_execute_info(0);
  execute->set_ve_ui_type(9860);
  orvun::AndroidIntentExecutionInfo* android = IntentOf(execute);
  android->set_action("android.intent.action.SENDTO");
  android->set_pending_intent_token(pending_intent_token);
  // Each key is written twice, as an extra and as a remote input result, and both take their value
  // from the same argument. With two keys the intent gets two of each; with none it carries only
  // the token.
  for (const std::string& key : remote_input_keys) {
    AddExtra(key, argument_id, 0, android);
    orvun::AndroidBundleKeyValue* result = android->add_remote_input_result();
    result->set_key(key);
    result->set_type(orvun::AndroidBundleKeyValue::STRING);
    *result->mutable_value() = utils::MakeFormattedValue("", argument_id, 0);
  }
}

// A key of 0 counts as no key, even when the field is present.
bool ChatAction::HasPromptKey() const {
  return string_factory_input().has_resource_set_key() &&
         string_factory_input().resource_set_key().key() != 0;
}

void ChatAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  SendMessageAction::AddFollowOnInteractionInfo(interaction_info);
  const bool watch = params().tts_modality == volumbrex::TextToSpeechModality::WATCH;
  // The server keeps control only for a chat that is not external, with server prompts on, and not
  // on a watch that lacks a prompt key. This is the exact opposite of the condition in
  // GetActionV2Impl that hands the decision to the client, so the two must be changed together.
  if (!IsExternalChat() && UsesServerTts() && !(watch && !HasPromptKey())) {
    interaction_info->set_client_should_decide_interaction(false);
  }
}

void ChatAction::AddOwnConditions() {
  PromptBuilder* prompts = GetOrCreateActionState();
  const MessageModel* model = send_message_model();
  // The parameter and its condition go together: a prompt chosen by APP_NAME can rely on app_name
  // having a value.
  if (model != nullptr && !model->medium().normalized_text().empty()) {
    prompts->SetParameter("app_name", model->medium().normalized_text());
    prompts->AddCondition("APP_NAME");
  }
  if (!IsExternalChat()) {
    // The account is the communication base's, which nothing in this library fills.
    prompts->SetParameter("chat_email_account", "");
    prompts->AddCondition("CHAT_IS_TRELLUM");
  }
}

void ChatAction::AddOptInRequirement(orvun::ModularAction* modular_action) {
  productivity_utils::AddChatDeviceInfoOptInRequirement(action_converter_params(), action_input(),
                                                        modular_action);
}

// Runs in a fixed order: the whitelist check, the notification condition, the build, and then the
// additions that need a finished action. A null result means there is no action, either because a
// first turn named a medium that is not admitted or because the build gave nothing.
std::unique_ptr<orvun::ActionV2> ChatAction::GetActionV2Impl(std::string* debug) {
  // Only a first turn is checked. Later turns may carry no medium, and the empty name would then
  // be judged as "trellum" even in an external conversation.
  if (is_initial() && !IsInterpretationMediumWhitelisted(debug)) {
    if (debug != nullptr) {
      debug->append("Initial Chat Action is suppressed because chat medium is not whitelisted.");
    }
    return nullptr;
  }
  // A reply to a notification says so ahead of every condition the build adds.
  if (is_from_notification_reply()) GetOrCreateActionState()->AddCondition("IS_NOTIFICATION");
  // Decided once and used for the UI type, the provider and the interaction info, so that these
  // agree with each other.
  const bool external = IsExternalChat();
  ActionShape shape;
  shape.ve_ui_type = external ? 10061 : 9856;
  shape.action_type = part_of_generic_send() ? kChatGenericSendMessage : kChatActionType;
  std::unique_ptr<orvun::ActionV2> action = BuildMessageActionV2(shape, debug);
  if (action == nullptr) return nullptr;
  const MessageModel* model = send_message_model();
  if (model != nullptr && model->has_medium() && action_input().output_scraper_info()) {
    orvun::ScraperInfo::KeyValueLine* line =
        action->MutableExtension(orvun::ScraperInfo::scraper_info)->add_key_value_line();
    line->set_key("App to chat with");
    const auto& annotation = model->medium().app_annotation();
    line->set_value(annotation.app_info_size() > 0 && annotation.app_info(0).has_package_name()
                        ? InterpretationMediumName()
                        : model->medium().raw_text());
  }
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  if (action_input().enable_chat_3p_using_provider_arg()) {
    // A first turn names its provider from the resolved app. A later turn copies the previous one,
    // which GetContactMethod reads on the turn after that to keep the chat external.
    if (is_initial() || previous_action() == nullptr) {
      // The provider argument exists only when it names a provider.
      const ChatAppConfig* config = external ? ChatAppOfAction() : nullptr;
      if (config != nullptr) {
        FillProvider(*config, modular->mutable_provider_argument()
                                  ->MutableExtension(orvun::ProviderArgument::provider_argument)
                                  ->add_provider());
      }
    } else {
      const orvun::Argument& previous_provider =
          previous_action()->GetExtension(orvun::ModularAction::modular_action).provider_argument();
      for (const orvun::Provider& provider :
           previous_provider.GetExtension(orvun::ProviderArgument::provider_argument).provider()) {
        if (provider.GetExtension(orvun::AndroidIntentProvider::android_intent_provider)
                .HasExtension(orvun::AndroidContactProviderData::android_contact_provider_data)) {
          *modular->mutable_provider_argument() = previous_provider;
          // The whole argument, with every provider in it, was copied at the first match, so there
          // is nothing more to look for.
          break;
        }
      }
    }
  }
  // The chat's interaction info is the carried one, with the client deciding for an external
  // chat, without server prompts, or on a watch that got no prompt key.
  orvun::InteractionInfo* info = action->mutable_interaction_info();
  *info = interaction_info();
  const bool no_key = !HasPromptKey();
  const bool watch = params().tts_modality == volumbrex::TextToSpeechModality::WATCH;
  // This comes after the carried info is copied, because that assignment replaces the whole
  // message and would undo an earlier setting. The flag is only ever raised here; otherwise the
  // carried value stands.
  if (external || !UsesServerTts() || (watch && no_key)) {
    info->set_client_should_decide_interaction(true);
  }
  info->set_is_follow_on(previous_action() != nullptr);
  return action;
}

}  // namespace actions
}  // namespace quality

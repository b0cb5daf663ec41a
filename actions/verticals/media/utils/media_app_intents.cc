/*
 * Builds the execution infos that open, search or control media apps and appends them to the
 * builder's user intent. The usual path refuses a modality or cast state the target cannot serve,
 * fans out over the permitted packages, decorates each info with flags, extras and argument
 * constraints, and moves the batch in with Append. Search-result, media-control, radio and
 * open-from-argument infos are written directly instead. The bool results tell whether infos were
 * added, so a caller can try one producer after another. Execution ids, modality, cast flag and
 * query are shared through the builder; the app store switch is process-wide.
 */
#include "actions/verticals/media/utils/media_app_intents.h"

#include <atomic>
#include <utility>

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/media/utils/media_annotation_utils.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/media_control.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

#ifndef ACTIONS_KOLBRIN_WEB_HOST
// Used when the build does not define the macro. An override must be a string literal, as
// KolbrinWebHost returns a view of it.
#define ACTIONS_KOLBRIN_WEB_HOST "video.example"
#endif
#ifndef ACTIONS_KOLBRIN_MUSIC_HOST
#define ACTIONS_KOLBRIN_MUSIC_HOST "music.video.example"
#endif

namespace quality {
namespace actions {
namespace utils {
namespace {

using Modality = ::volumbrex::TextToSpeechModality;
using Transformation = orvun::FormattedParameter;

constexpr char kViewAction[] = "android.intent.action.VIEW";
constexpr char kPlayFromSearchAction[] = "android.media.action.MEDIA_PLAY_FROM_SEARCH";
constexpr char kSearchResultAction[] = "android.intent.action.SEARCH_RESULT";
constexpr char kLauncherAction[] = "android.intent.action.MAIN";
constexpr char kAssistAction[] = "android.intent.action.ASSIST";
constexpr char kMediaControlAction[] = "MediaControlWorker.ACTION_MEDIA_CONTROL_COMMAND";
constexpr char kMediaControlCommandExtra[] = "MediaControlWorker.EXTRA_MEDIA_CONTROL_COMMAND";
// AddMusicSearchResultIntents writes one info per entry in this order, all in the same fallback
// group.
constexpr const char* kMusicSearchComponents[] = {
    "com.zarnex.android.music/.ui.search.SearchActivity",
    "com.zarnex.android.music/.ui.SearchActivity"};
// Each entry yields both an info and a fallback app package in AddRadioAppIntents, in this order.
constexpr const char* kRadioPackages[] = {"com.zarnex.android.mediasimulator", "tunein.player",
                                          "radiotime.player"};
constexpr char kCarIgnoreOriginalPackageExtra[] =
    "com.zarnex.android.projection.cogwen.ignore_original_pkg";

constexpr int kMusicVeUiType = 7356;
constexpr int kKolbrinVeUiType = 7357;
constexpr int kOtherPlayVeUiType = 7358;
constexpr int kAppStoreVeUiType = 7359;
constexpr int kOpenAppVeUiType = 7362;
constexpr int kMediaControlVeUiType = 11045;
constexpr int kMusicMediaControlMinVersion = 2225;
constexpr int kWekuIosDeviceType = 16;

// Relaxed access is enough because the flag stands alone: no other data is published through it. A
// change applies to later AddAppStoreIntent calls and leaves infos already added.
std::atomic<bool> app_store_intent_enabled{true};

// The producers that open Kolbrin packages refuse in these modalities, and the generic search
// blacklists those packages instead of refusing.
bool IsEyesBusy(const MediaIntentBuilder& builder) {
  return builder.tts_modality == Modality::EYES_FREE ||
         builder.tts_modality == Modality::EYES_FREE_NAVIGATING ||
         builder.tts_modality == Modality::CAR;
}

// AT_HOME casting does not count as remote, so the music and generic search producers still run
// there. Producers that test `is_cast` directly refuse or adapt for every cast.
bool IsRemoteCast(const MediaIntentBuilder& builder) {
  return builder.is_cast && builder.tts_modality != Modality::AT_HOME;
}

std::vector<orvun::FormattedParameter> AppNameLabel() {
  return {MakeTransformationParameter(Transformation::CONSTANT_PREFERRED_APP_NAME)};
}

int PlayIcon(const MediaIntentBuilder& builder) {
  return GetIntentIcon(builder, IntentIconKind::kPlay);
}

// Intents through the fan-out with the producers' usual label, icon, auto execution and
// fallback group.
std::vector<orvun::ExecutionInfo> MakeUsualIntents(MediaIntentBuilder* builder,
                                                   absl::string_view action,
                                                   absl::string_view package,
                                                   absl::string_view data, int ve_ui_type) {
  // The 0 stands in the place of the label's message id, so the label consists of the app name
  // parameter alone. `true` turns on auto execution and 1 is the fallback group.
  return MakeIntentsForPermittedPackages(builder, 0, AppNameLabel(), PlayIcon(*builder), true, 1,
                                         action, package, data, ve_ui_type);
}

// Creates the extension when it is absent. Code that must not turn another kind of info into an
// Android intent has to test HasExtension first.
orvun::AndroidIntentExecutionInfo* IntentOf(orvun::ExecutionInfo* info) {
  return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

void AddFlags(int flags, orvun::ExecutionInfo* info) {
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  // Combines with the flags already present, so those set by the fan-out survive.
  intent->set_flags(intent->flags() | flags);
}

// Moves the infos, in order, to the end of the builder's user intent.
bool Append(std::vector<orvun::ExecutionInfo> infos, orvun::UserIntent* user_intent) {
  for (orvun::ExecutionInfo& info : infos) *user_intent->add_execute_info() = std::move(info);
  // Moving the elements out does not change the vector's size, so this still reports whether
  // anything was appended.
  return !infos.empty();
}

// Builds a value that holds no text of its own, only a transformation to apply to the argument
// with this id.
orvun::FormattedValue ParameterValue(int argument_id, int transformation) {
  orvun::FormattedValue value;
  orvun::FormattedParameter* parameter = value.add_parameter();
  *parameter = MakeTransformationParameter(transformation);
  parameter->set_argument_id(argument_id);
  return value;
}

// "query": the suggested query, or empty for an unspecified item.
void AddSuggestedQueryExtra(const MediaIntentBuilder& builder, orvun::ExecutionInfo* info) {
  AddStringExtra("query", builder.music_kind == UNSPECIFIED ? "" : builder.suggested_query,
                 IntentOf(info)->mutable_extra());
}

}  // namespace

absl::string_view KolbrinWebHost() { return ACTIONS_KOLBRIN_WEB_HOST; }
absl::string_view KolbrinMusicHost() { return ACTIONS_KOLBRIN_MUSIC_HOST; }

bool IsAppStoreIntentEnabled() { return app_store_intent_enabled.load(std::memory_order_relaxed); }

void SetAppStoreIntentEnabled(bool enabled) {
  app_store_intent_enabled.store(enabled, std::memory_order_relaxed);
}

bool AddKolbrinDeeplinkIntents(MediaIntentBuilder* builder, absl::string_view deeplink) {
  // Casting is allowed here, unlike in the other Kolbrin producers, and is expressed through the
  // cast extras below.
  if (deeplink.empty() || IsEyesBusy(*builder)) return false;
  std::vector<orvun::ExecutionInfo> infos =
      MakeUsualIntents(builder, kViewAction, kKolbrinPackage, deeplink, kKolbrinVeUiType);
  for (orvun::ExecutionInfo& info : infos) {
    AddFlags(kFlagActivityClearTop, &info);
    if (builder->is_cast) AddCastExtras(IntentOf(&info)->mutable_extra());
  }
  return Append(std::move(infos), builder->user_intent);
}

bool AddKolbrinMusicDeeplinkIntents(MediaIntentBuilder* builder) {
  if (builder->play_media_action == nullptr) return false;
  std::string deeplink = GetKolbrinDeeplink(*builder->play_media_action);
  // Returns before the fan-out, so a refused request leaves the builder unchanged.
  if (deeplink.empty() || builder->is_cast || IsEyesBusy(*builder)) return false;
  const absl::string_view web_host = KolbrinWebHost();
  const size_t at = deeplink.find(web_host.data(), 0, web_host.size());
  // Searching for an empty host succeeds at offset 0 and would put the music host in front of the
  // whole link, hence the empty check. With the default hosts, a web host found at offset 8 has
  // its 13 characters replaced by the 19 of the music host. A link without the web host is used as
  // it stands.
  if (!web_host.empty() && at != std::string::npos) {
    deeplink.replace(at, web_host.size(), std::string(KolbrinMusicHost()));
  }
  std::vector<orvun::ExecutionInfo> infos =
      MakeUsualIntents(builder, kViewAction, kKolbrinMusicPackage, deeplink, kKolbrinVeUiType);
  for (orvun::ExecutionInfo& info : infos) AddFlags(kFlagActivityClearTop, &info);
  return Append(std::move(infos), builder->user_intent);
}

// Prefers a direct VIEW of the deeplink and falls back to play-from-search when there is no link
// or the first attempt added nothing.
bool AddKolbrinIntents(MediaIntentBuilder* builder) {
  const std::string deeplink = builder->play_media_action == nullptr
                                   ? std::string()
                                   : GetKolbrinDeeplink(*builder->play_media_action);
  if (!deeplink.empty() && AddKolbrinDeeplinkIntents(builder, deeplink)) return true;
  // The fallback has no cast form, so a cast request succeeds only through the deeplink above.
  if (builder->is_cast || IsEyesBusy(*builder)) return false;
  std::vector<orvun::ExecutionInfo> infos =
      MakePlayFromSearchIntents(builder, kKolbrinPackage, kKolbrinVeUiType, "");
  for (orvun::ExecutionInfo& info : infos) {
    AddSuggestedQueryExtra(*builder, &info);
    // A deeplink can be present here only when the VIEW attempt produced no infos, because the
    // eyes-busy case has already returned. The search then carries the link as an inventory
    // identifier.
    if (!deeplink.empty()) {
      AddStringArrayExtra("android.intent.extra.inventory_identifier", {deeplink},
                          IntentOf(&info)->mutable_extra());
    }
  }
  return Append(std::move(infos), builder->user_intent);
}

// Returns the infos without appending them, so that each caller can add its own query, cast or
// constraint data first. An empty package names no particular app.
std::vector<orvun::ExecutionInfo> MakePlayFromSearchIntents(MediaIntentBuilder* builder,
                                                            absl::string_view package,
                                                            int ve_ui_type, absl::string_view data) {
  std::vector<orvun::ExecutionInfo> infos =
      MakeUsualIntents(builder, kPlayFromSearchAction, package, data, ve_ui_type);
  for (orvun::ExecutionInfo& info : infos) {
    AddFlags(kFlagActivityClearTop, &info);
    AddMusicExtras(*builder, IntentOf(&info)->mutable_extra());
  }
  return infos;
}

bool AddMusicPlayFromSearchIntents(MediaIntentBuilder* builder, absl::string_view query,
                                   absl::string_view account) {
  if (IsRemoteCast(*builder)) return false;
  std::vector<orvun::ExecutionInfo> infos =
      MakePlayFromSearchIntents(builder, kMusicPackage, kMusicVeUiType, "");
  for (orvun::ExecutionInfo& info : infos) {
    // Added on top of the music extras that MakePlayFromSearchIntents has already written, since
    // only this producer knows the query and account.
    AddPlayFromSearchQueryExtras(*builder, query, account, IntentOf(&info)->mutable_extra());
  }
  return Append(std::move(infos), builder->user_intent);
}

bool AddMusicPlayFromSearchIntents(MediaIntentBuilder* builder) {
  // Holds its own copy, so the view passed on does not point into the builder while the builder is
  // being modified.
  const std::string query = builder->suggested_query;
  return AddMusicPlayFromSearchIntents(builder, query, "");
}

// Sends the search as a media-control command rather than an Android intent, so the info has no
// android_intent_info extension. AddMusicDeeplinkArgumentIntents relies on that difference.
bool AddMusicMediaControlIntent(MediaIntentBuilder* builder, absl::string_view query,
                                absl::string_view account) {
  // The permission test is made here because this producer bypasses the fan-out. It comes before
  // TakeExecutionId, so a refusal uses up no id.
  if (IsRemoteCast(*builder) || !IsPackagePermitted(*builder, kMusicPackage)) return false;
  orvun::ExecutionInfo info =
      MakeIntentExecutionInfo(builder->TakeExecutionId(), 0, AppNameLabel(), PlayIcon(*builder),
                              true, 1, kMusicVeUiType);
  orvun::AndroidMediaControlExecutionInfo* control =
      info.MutableExtension(orvun::AndroidMediaControlExecutionInfo::android_media_control_info);
  control->mutable_pkg()->set_string_value(kMusicPackage);
  control->set_min_app_version(kMusicMediaControlMinVersion);
  control->set_command_type(orvun::AndroidMediaControlExecutionInfo::PLAY_FROM_SEARCH);
  auto* command = control->mutable_play_from_search_command();
  command->set_query(std::string(query));
  ExtraList* extras = command->mutable_extras()->mutable_key_value();
  // The query is given twice, as the command's own field and within the extras, next to the
  // account and music extras.
  AddPlayFromSearchQueryExtras(*builder, query, account, extras);
  AddMusicExtras(*builder, extras);
  *builder->user_intent->add_execute_info() = std::move(info);
  return true;
}

bool AddMusicSearchResultIntents(MediaIntentBuilder* builder, int argument_id,
                                 absl::string_view account) {
  // Refuses every cast, AT_HOME included, unlike the play-from-search producers. The package must
  // be permitted explicitly since the infos are built by hand.
  if (builder->is_cast || !IsPackagePermitted(*builder, kMusicPackage)) return false;
  for (const char* component : kMusicSearchComponents) {
    orvun::ExecutionInfo* info = builder->user_intent->add_execute_info();
    *info->mutable_label()->add_parameter() =
        MakeTransformationParameter(Transformation::CONSTANT_PREFERRED_APP_NAME);
    // The play icon is written even when it is DEFAULT.
    info->set_built_in_icon(static_cast<orvun::ActionIcon>(PlayIcon(*builder)));
    info->set_fallback_group(1);
    info->set_ve_ui_type(kMusicVeUiType);
    // Each component takes its own execution id, so the two infos stay distinct although they
    // share fallback group 1.
    info->set_id(builder->TakeExecutionId());
    orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
    intent->set_action(kSearchResultAction);
    intent->set_flags(intent->flags() | kFlagActivityNewTask | kFlagActivityClearTop);
    intent->mutable_pkg()->set_string_value(kMusicPackage);
    intent->mutable_component_name()->set_string_value(component);
    *intent->mutable_data() = ParameterValue(argument_id, Transformation::ENTITY_VALUE);
    AddBooleanStringExtra("autoPlay", true, intent->mutable_extra());
    AddStringExtra("kvo_account_for_deeplink", account, intent->mutable_extra());
    // The data above is filled from this argument, so the info is tied to a value supplied by the
    // client.
    AddClientSourceConstraint(argument_id, info, orvun::CLIENT);
  }
  return true;
}

bool AddMusicDeeplinkArgumentIntents(MediaIntentBuilder* builder, int argument_id) {
  // The order matters: an argument id of -1 returns before the search infos are appended, and the
  // loop below needs those infos in place.
  if (argument_id == -1 || !AddMusicPlayFromSearchIntents(builder)) return false;
  // Covers the user intent's whole list, including infos added before this call, and so constrains
  // them to the same argument too.
  for (orvun::ExecutionInfo& info : *builder->user_intent->mutable_execute_info()) {
    // The deeplink rides on Android intents; an info that carries none (a media-control
    // command) gets only the constraint.
    if (info.HasExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)) {
      AddParameterExtra(orvun::AndroidBundleKeyValue::STRING, "KEY_DEEPLINK",
                        Transformation::ENTITY_VALUE, argument_id, IntentOf(&info)->mutable_extra());
    }
    AddClientSourceConstraint(argument_id, &info, orvun::CLIENT);
  }
  return true;
}

// Names no package, leaving the search open to whichever app handles it. The two constraint flags
// are independent: with both set and an argument id of 0 or more, each info gets a SERVER and a
// CLIENT constraint.
bool AddGenericPlayFromSearchIntents(MediaIntentBuilder* builder, int argument_id,
                                     bool server_constraint, bool client_constraint) {
  if (IsRemoteCast(*builder)) return false;
  std::vector<orvun::ExecutionInfo> infos =
      MakePlayFromSearchIntents(builder, "", kOtherPlayVeUiType, "");
  for (orvun::ExecutionInfo& info : infos) {
    AddCarIgnoreOriginalPackageExtra(*builder, builder->tts_modality == Modality::CAR, &info);
    AddSuggestedQueryExtra(*builder, &info);
    if (argument_id >= 0 && server_constraint) {
      AddClientSourceConstraint(argument_id, &info, orvun::SERVER);
    }
    if (argument_id >= 0 && client_constraint) {
      AddClientSourceConstraint(argument_id, &info, orvun::CLIENT);
    }
    // With no package named, a Kolbrin app could still answer the search. Blacklisting the three
    // packages keeps the generic path in line with the refusals of the Kolbrin producers.
    if (IsEyesBusy(*builder)) {
      for (const char* package : {kKolbrinPackage, kKolbrinMusicPackage, kKolbrinTvPackage}) {
        IntentOf(&info)->add_blacklisted_pkg()->set_string_value(package);
      }
    }
    if (builder->is_cast) AddCastExtras(IntentOf(&info)->mutable_extra());
  }
  return Append(std::move(infos), builder->user_intent);
}

bool AddGenericPlayFromSearchIntents(MediaIntentBuilder* builder) {
  // -1 means no argument, so neither constraint is added.
  return AddGenericPlayFromSearchIntents(builder, -1, false, false);
}

void AddCarIgnoreOriginalPackageExtra(const MediaIntentBuilder& builder, bool is_car,
                                      orvun::ExecutionInfo* info) {
  if (!is_car) return;
  // A null list and an empty one count the same. The extra is written in both cases, as true
  // without a user whitelist and as false with one, so in a car its presence alone says nothing.
  const bool no_user_whitelist =
      builder.user_whitelisted_packages == nullptr || builder.user_whitelisted_packages->empty();
  AddBooleanStringExtra(kCarIgnoreOriginalPackageExtra, no_user_whitelist,
                        IntentOf(info)->mutable_extra());
}

bool AddRadioAppIntents(MediaIntentBuilder* builder) {
  // Limited to one device type. On any other, nothing is added and the caller can go on to another
  // producer.
  if (builder->input().device_type() != kWekuIosDeviceType) return false;
  for (const char* package : kRadioPackages) {
    orvun::ExecutionInfo info = MakeAppIntentExecutionInfo(
        builder->TakeExecutionId(), 0, AppNameLabel(), PlayIcon(*builder), true, 1,
        kPlayFromSearchAction, package, "", kOtherPlayVeUiType);
    orvun::AndroidIntentExecutionInfo* intent = IntentOf(&info);
    // These infos are built one by one without the fan-out, so voice, music, query and cast extras
    // are all attached in this loop.
    AddVoiceQueryExtras(intent, builder->input().is_speech_request());
    intent->set_flags(intent->flags() | kFlagActivityClearTop);
    AddMusicExtras(*builder, intent->mutable_extra());
    AddStringExtra("query", builder->suggested_query, intent->mutable_extra());
    if (builder->is_cast) AddCastExtras(intent->mutable_extra());
    *builder->user_intent->add_execute_info() = std::move(info);
    // Keeps the list of fallback packages in step with the infos, one entry per package in the
    // same order.
    builder->user_intent->mutable_android_preferred_app_info()->add_fallback_app_package(package);
  }
  return true;
}

bool AddAppStoreIntent(MediaIntentBuilder* builder, int argument_id, absl::string_view data) {
  // An empty `data` would leave the VIEW intent with nothing to open, so it counts as nothing to
  // add.
  if (!IsAppStoreIntentEnabled() || data.empty()) return false;
  // Passes false for auto execution, unlike the play producers, so the store is offered rather
  // than opened by itself.
  std::vector<orvun::ExecutionInfo> infos =
      MakeIntentsForPermittedPackages(builder, 0, AppNameLabel(), PlayIcon(*builder), false, 1,
                                      kViewAction, kAppStorePackage, data, kAppStoreVeUiType);
  for (orvun::ExecutionInfo& info : infos) {
    // Added without testing the id, so the caller must pass a real argument id and not the -1 that
    // other producers accept.
    AddClientSourceConstraint(argument_id, &info, orvun::SERVER);
  }
  return Append(std::move(infos), builder->user_intent);
}

// Sends a pending media command to a running player. One argument drives everything: it supplies
// the command extra and the package to probe, both constraints refer to it, and the user intent
// requires it.
bool AddMediaControlCommandIntent(MediaIntentBuilder* builder, int command_argument_id,
                                  bool implicit_confirmation) {
  orvun::UserIntent* user_intent = builder->user_intent;
  orvun::ExecutionInfo* info = user_intent->add_execute_info();
  info->set_ve_ui_type(kMediaControlVeUiType);
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  intent->set_action(kMediaControlAction);
  AddParameterExtra(orvun::AndroidBundleKeyValue::INTEGER, kMediaControlCommandExtra,
                    Transformation::MEDIA_CONTROL_PENDING_COMMAND, command_argument_id,
                    intent->mutable_extra());
  intent->set_should_send_local_broadcast(true);
  intent->set_expect_external_app_ui(false);
  AddClientSourceConstraint(command_argument_id, info, orvun::CLIENT);
  orvun::ArgumentConstraint* session = info->add_argument_constraint();
  session->set_argument_id(command_argument_id);
  // The call is made for its effect: it marks the extension as present, with no fields set, which
  // makes this a media-control constraint.
  session->MutableExtension(orvun::MediaControlArgumentConstraint::media_control_argument_constraint);
  session->set_applicable_after_execute(false);
  // A second Android intent on the same info, stored under the prober extension and separate from
  // the broadcast above. Its package is derived from the argument as the app that is playing.
  orvun::AndroidIntentExecutionInfo* prober =
      info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
  *prober->mutable_pkg() =
      ParameterValue(command_argument_id, Transformation::MEDIA_PLAYING_APP_PACKAGE);
  prober->set_is_launch_intent(true);

  user_intent->set_required_confirmation(implicit_confirmation ? orvun::UserIntent::IMPLICIT
                                                               : orvun::UserIntent::NONE);
  user_intent->add_required_argument_id(command_argument_id);
  // Done, canceled and uncertain results all lead to opening the preferred app, so each outcome
  // needs its own execution info.
  FillOpenPreferredAppExecutionInfo(user_intent->mutable_done()->add_primary_execution_info());
  FillOpenPreferredAppExecutionInfo(user_intent->mutable_canceled()->add_primary_execution_info());
  FillOpenPreferredAppExecutionInfo(
      user_intent->mutable_uncertain_result()->add_primary_execution_info());
  return true;
}

// For an app known only through an argument. It works on the user intent alone, so neither the
// builder's package permissions nor its icon choice plays a part.
bool AddOpenAppFromArgumentIntent(int argument_id, bool use_component,
                                  orvun::UserIntent* user_intent, orvun::Source required_source) {
  orvun::ExecutionInfo* info = user_intent->add_execute_info();
  SetMessageId(orvun::LocalizableMessage::OPEN_APP_BUTTON_LABEL, info->mutable_label());
  *info->mutable_label()->add_parameter() =
      MakeTransformationParameter(Transformation::CONSTANT_PREFERRED_APP_NAME);
  info->set_built_in_icon(orvun::OPEN);
  info->set_ve_ui_type(kOpenAppVeUiType);
  info->set_fallback_group(1);
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  intent->set_flags(intent->flags() | kFlagActivityNewTask | kFlagActivityResetTaskIfNeeded);
  // A component is started with an explicit MAIN action, while a bare package is marked as a
  // launch intent and has no action. The argument must match the choice: the component form reads
  // the entity's app component name, the other reads the entity value as the package.
  if (use_component) {
    intent->set_action(kLauncherAction);
    *intent->mutable_component_name() =
        ParameterValue(argument_id, Transformation::ENTITY_ARDEL_APP_COMPONENT_NAME);
  } else {
    intent->set_is_launch_intent(true);
    *intent->mutable_pkg() = ParameterValue(argument_id, Transformation::ENTITY_VALUE);
  }
  AddClientSourceConstraint(argument_id, info, required_source);
  return true;
}

bool AddOpenAppIntents(MediaIntentBuilder* builder, int argument_id, absl::string_view package) {
  // An empty package would name no app to open, whereas in the generic search it is a valid way to
  // leave the app open.
  if (package.empty()) return false;
  std::vector<orvun::ExecutionInfo> infos = MakeIntentsForPermittedPackages(
      builder, orvun::LocalizableMessage::OPEN_APP_BUTTON_LABEL, AppNameLabel(),
      GetIntentIcon(*builder, IntentIconKind::kOpen), true, 1, "", package, "", kOpenAppVeUiType);
  for (orvun::ExecutionInfo& info : infos) {
    // The fan-out was given no action, so it is settled here: the search app is opened through
    // ASSIST and any other package through its launch intent.
    if (package == kSearchAppPackage) {
      IntentOf(&info)->set_action(kAssistAction);
    } else {
      IntentOf(&info)->set_is_launch_intent(true);
    }
    // A negative id means the package came from no argument, and the info is left unconstrained.
    if (argument_id >= 0) AddClientSourceConstraint(argument_id, &info, orvun::SERVER);
  }
  return Append(std::move(infos), builder->user_intent);
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

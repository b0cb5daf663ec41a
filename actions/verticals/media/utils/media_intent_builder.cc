/*
 * Builds the messages behind a media action's ways to play or open something: execution infos,
 * their Android intents, and the extras those intents carry. A producer sets up one builder, asks
 * MakeIntentsForPermittedPackages for infos, then fills each intent's extra list through
 * AddMusicExtras and AddPlayFromSearchQueryExtras. The order of those two matters, because the
 * second may rewrite focus entries that the first put in the list. Once the execute infos are in
 * the user intent, AddOpenAppFollowUps derives the edit, uncertain, done and canceled infos from
 * it. The execution id counter in the builder is the state that changes between calls.
 */
#include "actions/verticals/media/utils/media_intent_builder.h"

#include <algorithm>

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/media/utils/media_annotation_utils.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::nlp_semantic_parsing::models::media::MusicPlaylist;
using Modality = ::volumbrex::TextToSpeechModality;
using Transformation = orvun::FormattedParameter;

constexpr char kFocusExtra[] = "android.intent.extra.focus";
constexpr char kInventoryExtra[] = "android.intent.extra.inventory_identifier";
constexpr char kRadioFocus[] = "vnd.android.cursor.item/radio";
constexpr int kOpenAppVeUiType = 7362;

// Keeps an icon number even when this build's enum has no name for it. The generated setter
// expects a known value and asserts that in debug builds, while reflection accepts a plain
// integer, so a newer icon number does not crash here.
void SetIcon(int icon, orvun::ExecutionInfo* info) {
  if (orvun::ActionIcon_IsValid(icon)) {
    info->set_built_in_icon(static_cast<orvun::ActionIcon>(icon));
  } else {
    info->GetReflection()->SetEnumValue(
        info, orvun::ExecutionInfo::descriptor()->FindFieldByName("built_in_icon"), icon);
  }
}

// Appends without looking for an extra with the same key, so adding a key twice leaves two entries
// in the list. The returned pointer belongs to the list; the callers use it at once to fill in the
// value.
orvun::AndroidBundleKeyValue* AddExtra(absl::string_view key,
                                       orvun::AndroidBundleKeyValue::Type type,
                                       ExtraList* extras) {
  orvun::AndroidBundleKeyValue* extra = extras->Add();
  extra->set_key(std::string(key));
  extra->set_type(type);
  return extra;
}

}  // namespace

MediaIntentBuilder::MediaIntentBuilder(bool is_cast, const PackageList* whitelisted_packages,
                                       const PackageList* user_whitelisted_packages,
                                       const volumbrex::ActionInput* action_input,
                                       int tts_modality, orvun::UserIntent* user_intent)
    : MediaIntentBuilder(is_cast, whitelisted_packages, user_whitelisted_packages, action_input,
                         tts_modality, user_intent, nullptr, "", ANY) {}

MediaIntentBuilder::MediaIntentBuilder(bool is_cast, const PackageList* whitelisted_packages,
                                       const PackageList* user_whitelisted_packages,
                                       const volumbrex::ActionInput* action_input,
                                       int tts_modality, orvun::UserIntent* user_intent,
                                       const orvun::PlayMediaAction* play_media_action,
                                       absl::string_view suggested_query,
                                       MusicEntityKind music_kind)
    : whitelisted_packages(whitelisted_packages),
      user_whitelisted_packages(user_whitelisted_packages),
      user_intent(user_intent),
      action_input(action_input),
      tts_modality(tts_modality),
      is_cast(is_cast),
      new_ui_supported(false),
      use_play_icon(false),
      next_execution_id(1),
      play_media_action(play_media_action),
      suggested_query(suggested_query),
      music_kind(music_kind) {
  // These two flags are read through input(), which needs action_input to be set already, so they
  // are assigned in the body after the initializer list has run. Without an input both come from
  // the default instance.
  new_ui_supported = input().android_native_action_status().new_vostrom_ui() ==
                     volumbrex::AndroidNativeActionStatus::SUPPORTED;
  use_play_icon = input().use_play_icon_for_play_media_actions();
}

const volumbrex::ActionInput& MediaIntentBuilder::input() const {
  // The default instance lives for the whole process, so the reference stays valid either way, and
  // callers can read fields without a null check.
  return action_input != nullptr ? *action_input : volumbrex::ActionInput::default_instance();
}

const orvun::PlayMediaAction::MusicItem& MediaIntentBuilder::music_item() const {
  return play_media_action != nullptr ? play_media_action->music_item()
                                      : orvun::PlayMediaAction::MusicItem::default_instance();
}

orvun::ExecutionInfo MakeIntentExecutionInfo(
    int id, int label_message_id, const std::vector<orvun::FormattedParameter>& label_parameters,
    int icon, bool permit_auto_execution, int fallback_group, int ve_ui_type) {
  orvun::ExecutionInfo info;
  info.set_id(id);
  info.set_fallback_group(fallback_group);
  // Message id 0 means no label text. The parameters below are still added in that case, and
  // adding one creates the label, so a caller that wants no label at all must pass an empty list
  // too.
  if (label_message_id != 0) SetMessageId(label_message_id, info.mutable_label());
  for (const orvun::FormattedParameter& parameter : label_parameters) {
    *info.mutable_label()->add_parameter() = parameter;
  }
  if (icon > 0) SetIcon(icon, &info);
  if (ve_ui_type != kNoVeUiType) info.set_ve_ui_type(ve_ui_type);
  // Only the refusal is written. When auto execution is permitted the field stays unset, and a
  // reader sees the field's default.
  if (!permit_auto_execution) info.set_eligible_for_auto_execution(false);
  return info;
}

orvun::ExecutionInfo MakeAppIntentExecutionInfo(
    int id, int label_message_id, const std::vector<orvun::FormattedParameter>& label_parameters,
    int icon, bool permit_auto_execution, int fallback_group, absl::string_view action,
    absl::string_view package, absl::string_view data, int ve_ui_type) {
  orvun::ExecutionInfo info = MakeIntentExecutionInfo(id, label_message_id, label_parameters, icon,
                                                      permit_auto_execution, fallback_group,
                                                      ve_ui_type);
  orvun::AndroidIntentExecutionInfo* intent =
      info.MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  // Empty strings leave the field unset instead of storing an empty value, so an intent without a
  // package is not tied to one app.
  if (!action.empty()) intent->set_action(std::string(action));
  if (!package.empty()) intent->mutable_pkg()->set_string_value(std::string(package));
  if (!data.empty()) intent->mutable_data()->set_string_value(std::string(data));
  intent->set_flags(intent->flags() | kFlagActivityNewTask);
  return info;
}

// Ids are taken only for infos that are really made, so a whitelist without a match returns an
// empty vector and leaves the counter alone. For example, with next id 4, whitelist {a, b} and an
// empty package, the result is an info for a with id 4 and one for b with id 5; with package b it
// is a single info with id 4. A package listed twice gives two infos.
std::vector<orvun::ExecutionInfo> MakeIntentsForPermittedPackages(
    MediaIntentBuilder* builder, int label_message_id,
    const std::vector<orvun::FormattedParameter>& label_parameters, int icon,
    bool permit_auto_execution, int fallback_group, absl::string_view action,
    absl::string_view package, absl::string_view data, int ve_ui_type) {
  std::vector<orvun::ExecutionInfo> infos;
  auto make = [&](absl::string_view target) {
    infos.push_back(MakeAppIntentExecutionInfo(builder->TakeExecutionId(), label_message_id,
                                               label_parameters, icon, permit_auto_execution,
                                               fallback_group, action, target, data, ve_ui_type));
  };
  // A null list and an empty list both mean no restriction. In that case the package is passed on
  // as it is, and an empty one yields an intent without a target package.
  if (builder->whitelisted_packages == nullptr || builder->whitelisted_packages->empty()) {
    make(package);
    return infos;
  }
  for (const std::string& whitelisted : *builder->whitelisted_packages) {
    if (package.empty() || whitelisted == package) make(whitelisted);
  }
  return infos;
}

// The play-icon switch affects kPlay only and wins over the new UI. With the switch off, the new
// UI gives DEFAULT for both kinds, and the old UI gives PREFERRED_APP for kPlay and OPEN for
// kOpen.
int GetIntentIcon(const MediaIntentBuilder& builder, IntentIconKind kind) {
  if (kind == IntentIconKind::kPlay) {
    if (builder.use_play_icon) return orvun::PLAY_MEDIA_ICON;
    return builder.new_ui_supported ? orvun::DEFAULT : orvun::PREFERRED_APP;
  }
  return builder.new_ui_supported ? orvun::DEFAULT : orvun::OPEN;
}

// Compares whole names exactly. Unlike in MakeIntentsForPermittedPackages, an empty package is no
// wildcard here: against a filled whitelist it is permitted only if the list holds an empty entry.
bool IsPackagePermitted(const MediaIntentBuilder& builder, absl::string_view package) {
  const PackageList* list = builder.whitelisted_packages;
  if (list == nullptr || list->empty()) return true;
  return std::find(list->begin(), list->end(), package) != list->end();
}

// The order of the tests is the rule: the most specific field wins. An item with song, album and
// artist is a SONG, and one with album and artist is an ALBUM. The unspecified and playlist flags
// come first and override every name field. A genre known only by its enum name still counts as
// GENRE.
MusicEntityKind GetMusicEntityKind(const orvun::PlayMediaAction::MusicItem& item) {
  if (item.is_unspecified()) return UNSPECIFIED;
  if (item.is_playlist()) return PLAYLIST;
  if (item.has_song()) return SONG;
  if (item.has_album()) return ALBUM;
  if (item.has_artist()) return ARTIST;
  if (item.has_genre() || item.has_genre_enum_name()) return GENRE;
  return ANY;
}

// AddMusicExtras looks kinds up with at(), which throws on a missing key, so a new MusicEntityKind
// that GetMusicEntityKind can return needs an entry here as well.
const std::map<MusicEntityKind, std::string>& GetMusicFocusMimeTypes() {
  static const std::map<MusicEntityKind, std::string> kFocus = {
      {UNSPECIFIED, "vnd.android.cursor.item/*"},
      {ANY, "vnd.android.cursor.item/*"},
      {GENRE, "vnd.android.cursor.item/genre"},
      {ARTIST, "vnd.android.cursor.item/artist"},
      {ALBUM, "vnd.android.cursor.item/album"},
      {SONG, "vnd.android.cursor.item/audio"},
      {PLAYLIST, "vnd.android.cursor.item/playlist"},
  };
  return kFocus;
}

// The names do not all match the enumerators: LAST_ADDED becomes RECENTLY_ADDED. Any other value
// gives an empty string, which callers have to treat as no name.
std::string GetSpecialPlaylistTypeName(int special) {
  switch (special) {
    case MusicPlaylist::THUMBS_UP:
      return "THUMBS_UP";
    case MusicPlaylist::LAST_ADDED:
      return "RECENTLY_ADDED";
    case MusicPlaylist::FREE_AND_PURCHASED:
      return "FREE_AND_PURCHASED";
    default:
      return std::string();
  }
}

void AddMusicExtras(const MediaIntentBuilder& builder, ExtraList* extras) {
  const orvun::PlayMediaAction::MusicItem& item = builder.music_item();
  // The focus follows from the item itself, while the next line tests the kind stored in the
  // builder, and the two can differ. An item with a song under a builder of kind ANY gets the
  // audio focus but no title extra.
  AddStringExtra(kFocusExtra, GetMusicFocusMimeTypes().at(GetMusicEntityKind(item)), extras);
  if (builder.music_kind == ANY || builder.music_kind == UNSPECIFIED) return;
  // Each field present is written, not just the one that decided the kind, so a song with album
  // and artist yields title, album and artist extras together.
  if (item.has_playlist()) AddStringExtra("android.intent.extra.playlist", item.playlist(), extras);
  if (item.has_radio_channel()) {
    AddStringExtra("android.intent.extra.radio_channel", item.radio_channel(), extras);
  }
  if (item.has_song()) AddStringExtra("android.intent.extra.title", item.song(), extras);
  if (item.has_album()) AddStringExtra("android.intent.extra.album", item.album(), extras);
  if (item.has_artist()) AddStringExtra("android.intent.extra.artist", item.artist(), extras);
  if (item.has_genre()) AddStringExtra("android.intent.extra.genre", item.genre(), extras);
}

// Writes the query, the library limits, the inventory identifier, the cast extras and the account,
// in that order. Run it after AddMusicExtras on the same list: the radio focus for locker
// playlists is set only on entries that exist by then.
void AddPlayFromSearchQueryExtras(const MediaIntentBuilder& builder, absl::string_view query,
                                  absl::string_view account, ExtraList* extras) {
  const bool car = builder.tts_modality == Modality::CAR;
  if (car) {
    AddBooleanStringExtra("com.zarnex.android.projection.cogwen.ignore_original_pkg", false, extras);
  }
  if (builder.music_kind != UNSPECIFIED) {
    // An explicit query goes out as "query" with the suggested one beside it as "queryComplete".
    // Without an explicit query the suggested one takes its place and "queryComplete" is left out.
    if (!query.empty()) {
      AddStringExtra("query", query, extras);
      AddStringExtra("queryComplete", builder.suggested_query, extras);
    } else {
      AddStringExtra("query", builder.suggested_query, extras);
    }
  } else {
    // For an unspecified request both keys are present but blank, whatever query the caller
    // passed.
    AddStringExtra("query", "", extras);
    AddStringExtra("queryComplete", "", extras);
  }
  const orvun::PlayMediaAction::MusicItem& item = builder.music_item();
  if (!item.special_playlist_type().empty()) {
    AddStringExtra("AUTO_PLAYLIST", item.special_playlist_type(), extras);
  }
  if (item.library_only_intent()) AddStringExtra("android.intent.extra.library_only", "", extras);
  if (item.downloaded_intent()) AddStringExtra("android.intent.extra.downloaded_only", "", extras);

  // The catalogue link is not read in the car.
  const std::string catalogue = car || builder.play_media_action == nullptr
                                    ? std::string()
                                    : GetMusicCatalogueDeeplink(*builder.play_media_action);
  // At home a catalogue link is used for every music kind, even ANY, and the rules per kind below
  // are skipped, including the radio focus for playlists. Without a link, a home request goes
  // through the switch like the others.
  if (builder.tts_modality == Modality::AT_HOME && !catalogue.empty()) {
    AddStringArrayExtra(kInventoryExtra, {catalogue}, extras);
  } else {
    switch (builder.music_kind) {
      case GENRE:
        // A genre is identified by its enum name and not by the link, so this extra is written in
        // the car too, where the link is always empty.
        if (item.has_genre_enum_name()) {
          AddStringArrayExtra(kInventoryExtra, {item.genre_enum_name()}, extras);
        }
        break;
      case ALBUM:
      case SONG:
      case ARTIST:
        if (!catalogue.empty()) AddStringArrayExtra(kInventoryExtra, {catalogue}, extras);
        break;
      case PLAYLIST:
        // The locker backend plays a playlist as a radio: every focus of the list, also
        // those written before this call, says so.
        if (builder.input().enable_music_locker_backend()) {
          // The link is optional here but the focus change is not: in the car, a locker playlist
          // gets no inventory identifier and still has its focus turned into radio.
          if (!catalogue.empty()) AddStringArrayExtra(kInventoryExtra, {catalogue}, extras);
          for (orvun::AndroidBundleKeyValue& extra : *extras) {
            if (extra.key() == kFocusExtra) extra.mutable_value()->set_string_value(kRadioFocus);
          }
        }
        break;
      default:
        break;
    }
  }
  if (builder.is_cast) AddCastExtras(extras);
  // Written even when the account is empty, so the key is present after every call.
  AddStringExtra("kvo_account_for_deeplink", account, extras);
}

// The device is not known while the action is built, so its extra refers to argument 2 of the user
// intent. That id is fixed here, and a cast action must keep its device under it.
void AddCastExtras(ExtraList* extras) {
  AddBooleanStringExtra("skip_remote_route_dialog", true, extras);
  AddParameterExtra(orvun::AndroidBundleKeyValue::STRING,
                    "com.zarnex.android.lumbrisk.extra.CAST_DEVICE_UUID",
                    Transformation::ENTITY_VALUE, 2, extras);
}

void AddStringExtra(absl::string_view key, absl::string_view value, ExtraList* extras) {
  AddExtra(key, orvun::AndroidBundleKeyValue::STRING, extras)
      ->mutable_value()
      ->set_string_value(std::string(value));
}

// Android receives a BOOLEAN type, but the value travels as text, so the type and the string must
// be set together.
void AddBooleanStringExtra(absl::string_view key, bool value, ExtraList* extras) {
  AddExtra(key, orvun::AndroidBundleKeyValue::BOOLEAN, extras)
      ->mutable_value()
      ->set_string_value(value ? "true" : "false");
}

void AddStringArrayExtra(absl::string_view key, const std::vector<std::string>& values,
                         ExtraList* extras) {
  orvun::FormattedValue* value =
      AddExtra(key, orvun::AndroidBundleKeyValue::STRING_ARRAY, extras)->mutable_value();
  for (const std::string& item : values) value->add_array_value(item);
}

// Stores a reference to an argument rather than a value: the transformation says what to take from
// the argument with this id. The value has no literal string of its own.
void AddParameterExtra(orvun::AndroidBundleKeyValue::Type type, absl::string_view key,
                       int transformation, int argument_id, ExtraList* extras) {
  orvun::FormattedValue* value = AddExtra(key, type, extras)->mutable_value();
  orvun::FormattedParameter* parameter = value->add_parameter();
  *parameter = MakeTransformationParameter(transformation);
  parameter->set_argument_id(argument_id);
}

// Appends one more constraint and leaves those already on the info in place, so repeated calls add
// up.
void AddClientSourceConstraint(int argument_id, orvun::ExecutionInfo* info,
                               orvun::Source required_source) {
  orvun::ArgumentConstraint* constraint = info->add_argument_constraint();
  constraint->set_argument_id(argument_id);
  constraint->MutableExtension(orvun::EntityArgumentConstraint::entity_argument_constraint)
      ->set_required_source(required_source);
}

// Expects a fresh info. The plain fields are overwritten, but the package and label parameters are
// appended, so filling the same info twice would double them. No execution id is set here.
void FillOpenPreferredAppExecutionInfo(orvun::ExecutionInfo* info) {
  info->set_ve_ui_type(kOpenAppVeUiType);
  orvun::AndroidIntentExecutionInfo* intent =
      info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  *intent->mutable_pkg()->add_parameter() =
      MakeTransformationParameter(Transformation::CONSTANT_PREFERRED_APP_PACKAGE);
  intent->set_is_launch_intent(true);
  info->set_built_in_icon(orvun::PREFERRED_APP);
  SetMessageId(orvun::LocalizableMessage::OPEN_APP_BUTTON_LABEL, info->mutable_label());
  *info->mutable_label()->add_parameter() =
      MakeTransformationParameter(Transformation::CONSTANT_PREFERRED_APP_NAME);
}

// Call it last, after all producers have appended their execute infos: it returns at once when
// there are none, and the edit infos may be a copy of them as they stand. It is meant to run once
// per user intent, since each call appends another info to all three result states.
void AddOpenAppFollowUps(bool open_app_on_edit, bool retain_edit_info,
                         orvun::UserIntent* user_intent) {
  if (user_intent->execute_info_size() == 0) return;
  orvun::ExecutionState* canceled = user_intent->mutable_canceled();
  // Reuses the first canceled prompt if one exists, so the message lands in that prompt and later
  // prompts keep their order.
  orvun::ResourceSet* first =
      canceled->prompt_size() == 0 ? canceled->add_prompt() : canceled->mutable_prompt(0);
  SetMessageId(orvun::LocalizableMessage::GENERIC_CANCELED_SARNITH, first->mutable_display_prompt());
  if (!retain_edit_info) {
    // The two branches treat existing edit infos differently: the first appends to them, while the
    // copy replaces them and carries over the execution ids of the execute infos.
    if (open_app_on_edit) {
      FillOpenPreferredAppExecutionInfo(user_intent->add_edit_info());
    } else {
      *user_intent->mutable_edit_info() = user_intent->execute_info();
    }
  }
  FillOpenPreferredAppExecutionInfo(user_intent->mutable_uncertain_result()->add_primary_execution_info());
  FillOpenPreferredAppExecutionInfo(user_intent->mutable_done()->add_primary_execution_info());
  FillOpenPreferredAppExecutionInfo(user_intent->mutable_canceled()->add_primary_execution_info());
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

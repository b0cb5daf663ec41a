// The shared machinery of the media intent producers: the per-action context
// `MediaIntentBuilder`, one app intent per permitted package, the icon rule, the music
// entity kind with its focus MIME type, the extras common to play intents (music fields,
// search query, cast), argument constraints and the open-app follow-up execution infos.
//
// A `MediaIntentBuilder` lives on the caller's stack for one action: it points at messages
// it does not own, which must outlive it, and hands out strictly increasing execution ids.
// It is not shared between threads. The free functions keep no state.
#ifndef ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_INTENT_BUILDER_H_
#define ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_INTENT_BUILDER_H_

#include <map>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "google/protobuf/repeated_field.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/argument_constraint.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace utils {

// What a music item asks to play. The values are fixed; 4 is not assigned.
enum MusicEntityKind {
  ANY = 0,
  GENRE = 1,
  ALBUM = 2,
  SONG = 3,
  PLAYLIST = 5,
  ARTIST = 6,
  UNSPECIFIED = 7,
};

// Android intent flag bits.
inline constexpr int kFlagActivityNewTask = 0x10000000;
inline constexpr int kFlagActivityClearTop = 0x04000000;
inline constexpr int kFlagActivityResetTaskIfNeeded = 0x00200000;

// The ve_ui_type value that means "none".
inline constexpr int kNoVeUiType = -1;

using PackageList = google::protobuf::RepeatedPtrField<std::string>;
using ExtraList = google::protobuf::RepeatedPtrField<orvun::AndroidBundleKeyValue>;

struct MediaIntentBuilder {
  // The short form: no play-media action, no suggested query, kind ANY.
  MediaIntentBuilder(bool is_cast, const PackageList* whitelisted_packages,
                     const PackageList* user_whitelisted_packages,
                     const volumbrex::ActionInput* action_input, int tts_modality,
                     orvun::UserIntent* user_intent);
  MediaIntentBuilder(bool is_cast, const PackageList* whitelisted_packages,
                     const PackageList* user_whitelisted_packages,
                     const volumbrex::ActionInput* action_input, int tts_modality,
                     orvun::UserIntent* user_intent, const orvun::PlayMediaAction* play_media_action,
                     absl::string_view suggested_query, MusicEntityKind music_kind);

  // The next execution id; each call gives the following number.
  int TakeExecutionId() { return next_execution_id++; }
  // The request's input, or its default instance when none was given.
  const volumbrex::ActionInput& input() const;
  // The action's music item, or the default instance.
  const orvun::PlayMediaAction::MusicItem& music_item() const;

  const PackageList* whitelisted_packages;
  const PackageList* user_whitelisted_packages;
  orvun::UserIntent* user_intent;
  const volumbrex::ActionInput* action_input;
  int tts_modality;
  bool is_cast;
  bool new_ui_supported;
  bool use_play_icon;
  int next_execution_id;
  const orvun::PlayMediaAction* play_media_action;
  std::string suggested_query;
  MusicEntityKind music_kind;
};

enum class IntentIconKind { kPlay, kOpen };

// A new execution info: id, fallback group, the label (id when non-zero, every parameter),
// the icon when above 0, the ve_ui_type unless kNoVeUiType, and
// eligible_for_auto_execution false when auto execution is not permitted.
orvun::ExecutionInfo MakeIntentExecutionInfo(
    int id, int label_message_id, const std::vector<orvun::FormattedParameter>& label_parameters,
    int icon, bool permit_auto_execution, int fallback_group, int ve_ui_type);
// As above with an Android intent: the action, package and data when not empty, and the
// new-task flag.
orvun::ExecutionInfo MakeAppIntentExecutionInfo(
    int id, int label_message_id, const std::vector<orvun::FormattedParameter>& label_parameters,
    int icon, bool permit_auto_execution, int fallback_group, absl::string_view action,
    absl::string_view package, absl::string_view data, int ve_ui_type);

// One app intent for `package` without a whitelist; with one, one per whitelisted package
// equal to `package` (every one when `package` is empty), each with the next id.
std::vector<orvun::ExecutionInfo> MakeIntentsForPermittedPackages(
    MediaIntentBuilder* builder, int label_message_id,
    const std::vector<orvun::FormattedParameter>& label_parameters, int icon,
    bool permit_auto_execution, int fallback_group, absl::string_view action,
    absl::string_view package, absl::string_view data, int ve_ui_type);

int GetIntentIcon(const MediaIntentBuilder& builder, IntentIconKind kind);
bool IsPackagePermitted(const MediaIntentBuilder& builder, absl::string_view package);

MusicEntityKind GetMusicEntityKind(const orvun::PlayMediaAction::MusicItem& item);
// The focus MIME type of each kind; built once and shared.
const std::map<MusicEntityKind, std::string>& GetMusicFocusMimeTypes();
std::string GetSpecialPlaylistTypeName(int special);

void AddMusicExtras(const MediaIntentBuilder& builder, ExtraList* extras);
void AddPlayFromSearchQueryExtras(const MediaIntentBuilder& builder, absl::string_view query,
                                  absl::string_view account, ExtraList* extras);
void AddCastExtras(ExtraList* extras);

void AddStringExtra(absl::string_view key, absl::string_view value, ExtraList* extras);
// A BOOLEAN extra carrying "true" or "false" as its string value.
void AddBooleanStringExtra(absl::string_view key, bool value, ExtraList* extras);
void AddStringArrayExtra(absl::string_view key, const std::vector<std::string>& values,
                         ExtraList* extras);
// An extra whose value is one parameter the client resolves.
void AddParameterExtra(orvun::AndroidBundleKeyValue::Type type, absl::string_view key,
                       int transformation, int argument_id, ExtraList* extras);

void AddClientSourceConstraint(int argument_id, orvun::ExecutionInfo* info,
                               orvun::Source required_source);

// Fills `info` as an execution info that opens the preferred app.
void FillOpenPreferredAppExecutionInfo(orvun::ExecutionInfo* info);

// The canceled prompt, the edit infos (unless `retain_edit_info`: one open-preferred-app
// info with `open_app_on_edit`, else a copy of the execute infos) and one open-preferred-
// app info for the uncertain, done and canceled states. Nothing without execute infos.
void AddOpenAppFollowUps(bool open_app_on_edit, bool retain_edit_info,
                         orvun::UserIntent* user_intent);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_INTENT_BUILDER_H_

// The producers that fill a user intent's execution infos with the ways to play or open
// something: the video app and its music app through deeplinks, the music app through
// play-from-search, its media-control command and its search activities, any media app,
// the radio apps, the app store, the media-control broadcast and app launch intents.
//
// Each producer works on the caller's `MediaIntentBuilder`, appends at the end of the
// builder's user intent in the order made (ids from the builder's counter), returns true
// when it appended something, and leaves the user intent unchanged when it gives up.
// Called on the thread that owns the builder. The app-store switch is process-wide.
#ifndef ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_APP_INTENTS_H_
#define ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_APP_INTENTS_H_

#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "actions/verticals/media/utils/media_intent_builder.h"
#include "quality/orvun/api/proto/argument_constraint.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace utils {

inline constexpr char kKolbrinPackage[] = "com.zarnex.android.kolbrin";
inline constexpr char kKolbrinMusicPackage[] = "com.zarnex.android.apps.kolbrin.music";
inline constexpr char kKolbrinTvPackage[] = "com.zarnex.android.kolbrin.zarnextv";
inline constexpr char kMusicPackage[] = "com.zarnex.android.music";
inline constexpr char kAppStorePackage[] = "com.android.vending";
inline constexpr char kSearchAppPackage[] = "com.zarnex.android.zarnexquicksearchbox";

// The video service's web host and the host of its music site; build settings.
absl::string_view KolbrinWebHost();
absl::string_view KolbrinMusicHost();

// The app-store switch, on by default. Any thread; tests turn it off and on again.
bool IsAppStoreIntentEnabled();
void SetAppStoreIntentEnabled(bool enabled);

bool AddKolbrinDeeplinkIntents(MediaIntentBuilder* builder, absl::string_view deeplink);
bool AddKolbrinMusicDeeplinkIntents(MediaIntentBuilder* builder);
bool AddKolbrinIntents(MediaIntentBuilder* builder);

// Play-from-search intents for `package` (any app when empty) with the clear-top flag and
// the music extras; returned to the caller, not appended.
std::vector<orvun::ExecutionInfo> MakePlayFromSearchIntents(MediaIntentBuilder* builder,
                                                            absl::string_view package,
                                                            int ve_ui_type, absl::string_view data);

bool AddMusicPlayFromSearchIntents(MediaIntentBuilder* builder, absl::string_view query,
                                   absl::string_view account);
// With the builder's suggested query and no account.
bool AddMusicPlayFromSearchIntents(MediaIntentBuilder* builder);
bool AddMusicMediaControlIntent(MediaIntentBuilder* builder, absl::string_view query,
                                absl::string_view account);
bool AddMusicSearchResultIntents(MediaIntentBuilder* builder, int argument_id,
                                 absl::string_view account);
bool AddMusicDeeplinkArgumentIntents(MediaIntentBuilder* builder, int argument_id);

// `argument_id` -1 adds no constraint.
bool AddGenericPlayFromSearchIntents(MediaIntentBuilder* builder, int argument_id,
                                     bool server_constraint, bool client_constraint);
bool AddGenericPlayFromSearchIntents(MediaIntentBuilder* builder);

bool AddRadioAppIntents(MediaIntentBuilder* builder);
bool AddAppStoreIntent(MediaIntentBuilder* builder, int argument_id, absl::string_view data);
bool AddMediaControlCommandIntent(MediaIntentBuilder* builder, int command_argument_id,
                                  bool implicit_confirmation);
bool AddOpenAppFromArgumentIntent(int argument_id, bool use_component,
                                  orvun::UserIntent* user_intent, orvun::Source required_source);
bool AddOpenAppIntents(MediaIntentBuilder* builder, int argument_id, absl::string_view package);

// In the car, the extra that tells whether the original package may be ignored.
void AddCarIgnoreOriginalPackageExtra(const MediaIntentBuilder& builder, bool is_car,
                                      orvun::ExecutionInfo* info);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_APP_INTENTS_H_

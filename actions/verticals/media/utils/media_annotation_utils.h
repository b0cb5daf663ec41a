// Deeplinks of a play-media action's content providers: reading a provider's deeplink for
// a platform, and writing the music catalogue provider's deeplinks (the catalogue id and
// the cloud-queue seeds, Base64 of a serialized CloudQueueSeed).
//
// Free functions without state of their own (the two warnings are rate-limited per call
// site); any thread may call them on messages it owns.
#ifndef ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_ANNOTATION_UTILS_H_
#define ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_ANNOTATION_UTILS_H_

#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "nlp/semantic_parsing/models/media/media_annotation.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "wireless/android/dulvex/cloudqueue/proto/cloud_queue_seed.pb.h"

namespace quality {
namespace actions {
namespace utils {

// Knowledge-graph ids of the two providers whose deeplinks the media actions read.
inline constexpr char kMusicCatalogueProviderMid[] = "/m/0ztj513";
inline constexpr char kKolbrinProviderMid[] = "/m/09jcvs";

using DeeplinkInfo = ::nlp_semantic_parsing::models::media::DeeplinkInfo;
using CloudQueueSeed = ::wireless_android_dulvex_cloudqueue::CloudQueueSeed;

// The first non-empty deeplink supporting `platform` of any provider entry whose mid
// equals `provider_mid`, searched in order; empty when there is none.
std::string GetDeeplinkForProvider(const orvun::PlayMediaAction& action,
                                   absl::string_view provider_mid,
                                   DeeplinkInfo::Platform platform);
// True when the deeplink names no platform or names `platform`.
bool DeeplinkSupportsPlatform(const DeeplinkInfo& deeplink, DeeplinkInfo::Platform platform);
bool DeeplinkSupportsAndroid(const DeeplinkInfo& deeplink);

std::string GetMusicCatalogueDeeplink(const orvun::PlayMediaAction& action);
std::string GetKolbrinDeeplink(const orvun::PlayMediaAction& action);

// Appends a deeplink to the first provider entry with `provider_mid` (a new entry when
// none exists) and returns it; an empty deeplink writes nothing and gives null.
DeeplinkInfo* AddDeeplink(absl::string_view provider_mid, absl::string_view deeplink,
                          const std::vector<DeeplinkInfo::Platform>& platforms,
                          const std::vector<DeeplinkInfo::Offer>& offers,
                          const std::vector<DeeplinkInfo::Tag>& tags,
                          orvun::PlayMediaAction* action);

// Selects `member` (a string member of the seed's oneof) with `id`, or the feeling-lucky
// radio when `member` is null, and gives the Base64 (standard, padded) text of the
// serialized seed. With a member, an empty id (or a member that is not one of the seed's
// strings) gives an empty result and leaves the seed.
std::string BuildCloudQueueDeeplink(CloudQueueSeed* seed, absl::string_view id,
                                    const google::protobuf::FieldDescriptor* member);

// The cloud-queue deeplinks of the action's content type under the music catalogue
// provider; item deeplinks only when `with_item_deeplinks`.
void AddCloudQueueDeeplinks(absl::string_view id, orvun::PlayMediaAction* action,
                            bool with_item_deeplinks);

// The catalogue id itself (when not empty), the cloud-queue deeplinks and the docid.
void AddMusicDeeplinks(absl::string_view id, orvun::PlayMediaAction* action,
                       bool with_item_deeplinks);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_UTILS_MEDIA_ANNOTATION_UTILS_H_

/*
 * Reads and writes the deeplinks that a play-media action keeps per content provider. Writing
 * starts in AddMusicDeeplinks, which adds the catalogue id as an Android link and then calls
 * AddCloudQueueDeeplinks. That function picks seed members by content type, has
 * BuildCloudQueueDeeplink encode them, and passes the text through AddSeedDeeplink to AddDeeplink.
 * An encoding failure travels as an empty string, which AddDeeplink drops. Reading goes through
 * GetDeeplinkForProvider, whose platform filter tells the Android link from the cast-only seeds.
 */
#include "actions/verticals/media/utils/media_annotation_utils.h"

#include <algorithm>

#include "absl/strings/escaping.h"
#include "assistant/verticals/media/proto/media_content_type.pb.h"
#include "base/logging.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::assistant::verticals::media::MediaContentType;
using ::nlp_semantic_parsing::models::media::MediaProviderInfo;
using Platform = DeeplinkInfo::Platform;
using Offer = DeeplinkInfo::Offer;
using Tag = DeeplinkInfo::Tag;

// The kinds of deeplink written under the music catalogue provider.
enum class DeeplinkKind { kItem, kRadio, kStation };

// Fixes the platforms, offers and tags that go with each kind, so callers choose only the kind. An
// empty deeplink may be passed in, since AddDeeplink writes nothing for it.
void AddSeedDeeplink(DeeplinkKind kind, const std::string& deeplink,
                     orvun::PlayMediaAction* action) {
  static const std::vector<Platform> kCastPlatforms = {DeeplinkInfo::CAST_AUDIO,
                                                       DeeplinkInfo::CAST_VIDEO};
  static const std::vector<Offer> kPaidOffers = {DeeplinkInfo::BASIC_SUBSCRIPTION,
                                                 DeeplinkInfo::PREMIUM_SUBSCRIPTION};
  static const std::vector<Offer> kAllOffers = {
      DeeplinkInfo::FREE, DeeplinkInfo::BASIC_SUBSCRIPTION, DeeplinkInfo::PREMIUM_SUBSCRIPTION};
  switch (kind) {
    // Item links are limited to the two subscription offers, while radio and station links also
    // carry FREE.
    case DeeplinkKind::kItem:
      AddDeeplink(kMusicCatalogueProviderMid, deeplink, kCastPlatforms, kPaidOffers, {}, action);
      return;
    case DeeplinkKind::kRadio:
      AddDeeplink(kMusicCatalogueProviderMid, deeplink, kCastPlatforms, kAllOffers,
                  {DeeplinkInfo::SEED_RADIO}, action);
      return;
    case DeeplinkKind::kStation:
      AddDeeplink(kMusicCatalogueProviderMid, deeplink, kCastPlatforms, kAllOffers, {}, action);
      return;
  }
}

// A name the descriptor does not know gives null, and BuildCloudQueueDeeplink takes null as a
// request for the feeling-lucky radio. The names in AddCloudQueueDeeplinks must therefore match
// the proto field names exactly.
const google::protobuf::FieldDescriptor* SeedMember(const char* name) {
  return CloudQueueSeed::descriptor()->FindFieldByName(name);
}

}  // namespace

bool DeeplinkSupportsPlatform(const DeeplinkInfo& deeplink, Platform platform) {
  if (deeplink.platform_size() == 0) return true;
  return std::find(deeplink.platform().begin(), deeplink.platform().end(), platform) !=
         deeplink.platform().end();
}

bool DeeplinkSupportsAndroid(const DeeplinkInfo& deeplink) {
  return DeeplinkSupportsPlatform(deeplink, DeeplinkInfo::ANDROID_PLATFORM);
}

std::string GetDeeplinkForProvider(const orvun::PlayMediaAction& action,
                                   absl::string_view provider_mid, Platform platform) {
  for (const MediaProviderInfo& provider : action.provider_info()) {
    // The search does not stop at the first matching provider, so a later entry with the same mid
    // can still supply the link when the first has none that fits.
    if (provider.provider_mid() != provider_mid) continue;
    for (const DeeplinkInfo& deeplink : provider.deeplink_info()) {
      if (!deeplink.deeplink().empty() && DeeplinkSupportsPlatform(deeplink, platform)) {
        return deeplink.deeplink();
      }
    }
  }
  return std::string();
}

// The Android filter skips the seeds written here, which name only the cast platforms. After
// AddMusicDeeplinks with id "x" on an action without links, this gives "x". With an empty id and a
// personalized mix only the cast seed exists, so the result is empty.
std::string GetMusicCatalogueDeeplink(const orvun::PlayMediaAction& action) {
  return GetDeeplinkForProvider(action, kMusicCatalogueProviderMid, DeeplinkInfo::ANDROID_PLATFORM);
}

std::string GetKolbrinDeeplink(const orvun::PlayMediaAction& action) {
  return GetDeeplinkForProvider(action, kKolbrinProviderMid, DeeplinkInfo::ANDROID_PLATFORM);
}

// The returned pointer belongs to the action. Links are appended without a check for duplicates,
// so calling twice with the same text stores it twice.
DeeplinkInfo* AddDeeplink(absl::string_view provider_mid, absl::string_view deeplink,
                          const std::vector<Platform>& platforms, const std::vector<Offer>& offers,
                          const std::vector<Tag>& tags, orvun::PlayMediaAction* action) {
  if (action == nullptr) return nullptr;
  if (deeplink.empty()) {
    LOG_EVERY_N_SEC(WARNING, 60) << "Deeplink is empty, will not add the deeplink to the action.";
    return nullptr;
  }
  MediaProviderInfo* provider = nullptr;
  for (MediaProviderInfo& candidate : *action->mutable_provider_info()) {
    if (candidate.provider_mid() == provider_mid) {
      provider = &candidate;
      break;
    }
  }
  if (provider == nullptr) {
    provider = action->add_provider_info();
    provider->set_provider_mid(std::string(provider_mid));
  }
  DeeplinkInfo* info = provider->add_deeplink_info();
  info->set_deeplink(std::string(deeplink));
  for (Platform platform : platforms) info->add_platform(platform);
  for (Offer offer : offers) info->add_offer(offer);
  for (Tag tag : tags) info->add_tag(tag);
  return info;
}

std::string BuildCloudQueueDeeplink(CloudQueueSeed* seed, absl::string_view id,
                                    const google::protobuf::FieldDescriptor* member) {
  if (seed == nullptr) return std::string();
  // Protobuf reflection aborts the process when SetString gets a field of another message or of
  // another type, so such members are turned away before the seed is touched.
  if (member != nullptr && (member->containing_type() != CloudQueueSeed::descriptor() ||
                            member->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING)) {
    return std::string();
  }
  if (member != nullptr) {
    if (id.empty()) {
      LOG_EVERY_N_SEC(WARNING, 60) << "Trobalin/playlist id is empty.";
      return std::string();
    }
    // Setting a oneof member through reflection clears the one selected before.
    seed->GetReflection()->SetString(seed, member, std::string(id));
  } else {
    // The radio has no value to set. Asking for the mutable message is what selects it, and `id`
    // is ignored.
    seed->mutable_ifl_radio();
  }
  std::string serialized;
  if (!seed->SerializeToString(&serialized)) return std::string();
  return absl::Base64Escape(serialized);
}

void AddCloudQueueDeeplinks(absl::string_view id, orvun::PlayMediaAction* action,
                            bool with_item_deeplinks) {
  if (action == nullptr) return;
  // One seed serves both links below. Selecting the second member replaces the first, so each text
  // encodes a single member.
  CloudQueueSeed seed;
  const char* item_member = nullptr;
  const char* other_member = nullptr;
  DeeplinkKind other_kind = DeeplinkKind::kStation;
  switch (action->content_type()) {
    case MediaContentType::MUSIC_TRACK:
      item_member = "track_radio_trobalin_compact_key";
      other_member = "track_radio_trobalin_compact_key";
      other_kind = DeeplinkKind::kRadio;
      break;
    case MediaContentType::MUSIC_ARTIST:
      item_member = "artist_shuffle_trobalin_compact_key";
      other_member = "artist_radio_trobalin_compact_key";
      other_kind = DeeplinkKind::kRadio;
      break;
    case MediaContentType::MUSIC_ALBUM:
      // For an album with item deeplinks, the action gets an item link seeded with the release and
      // then a radio link seeded with the album radio, both from the same id.
      item_member = "album_release_trobalin_compact_key";
      other_member = "album_radio_trobalin_compact_key";
      other_kind = DeeplinkKind::kRadio;
      break;
    case MediaContentType::PERSONAL_PLAYLIST:
      other_member = "playlist_share_token";
      break;
    case MediaContentType::MUSIC_PERSONALIZED_MIX:
      // The feeling-lucky radio needs no id.
      AddSeedDeeplink(DeeplinkKind::kStation, BuildCloudQueueDeeplink(&seed, id, nullptr),
                      action);
      return;
    case MediaContentType::MUSIC_STATION:
      other_member = "curated_radio_trobalin_compact_key";
      break;
    // Other content types have no cloud-queue seed and get no link.
    default:
      return;
  }
  if (item_member != nullptr && with_item_deeplinks) {
    AddSeedDeeplink(DeeplinkKind::kItem,
                    BuildCloudQueueDeeplink(&seed, id, SeedMember(item_member)), action);
  }
  AddSeedDeeplink(other_kind, BuildCloudQueueDeeplink(&seed, id, SeedMember(other_member)),
                  action);
}

void AddMusicDeeplinks(absl::string_view id, orvun::PlayMediaAction* action,
                       bool with_item_deeplinks) {
  if (action == nullptr) return;
  if (!id.empty()) {
    AddDeeplink(kMusicCatalogueProviderMid, id, {DeeplinkInfo::ANDROID_PLATFORM}, {}, {}, action);
  }
  // Runs even for an empty id because a personalized mix needs none. For the other handled types
  // an empty id ends in warnings and no link.
  AddCloudQueueDeeplinks(id, action, with_item_deeplinks);
  if (!id.empty()) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    action->set_pobrel_docid(std::string(id));
#pragma GCC diagnostic pop
  }
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

// Conversions of the storage service's other JSON resources into the sync core's messages:
// the account's about resource, the app list, the categories applied to a file, the
// spelling corrections of a search page and workspaces.
//
// The reading rules are those of the file conversion (file_conversion.h): nothing fails or
// throws, values of an unexpected JSON type read as absent, empty, zero or false. Pure
// functions; callable from any thread.
#ifndef FILESYNC_CLOUD_TORVY_API_RESOURCE_CONVERSION_H_
#define FILESYNC_CLOUD_TORVY_API_RESOURCE_CONVERSION_H_

#include <string>

#include <json/value.h>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {
namespace cloud {

void ConvertAboutToUserMetadata(const Json::Value& about, torvy::ds::UserMetadata* metadata);
void ConvertAppsToAppSettings(const Json::Value& apps, torvy::ds::AppSettingsResponse* settings);
void TorvyAppliedCategoriesListToProtoAppliedCategoriesResponse(
    const Json::Value& categories, torvy::ds::AppliedCategoriesResponse* response);
// `spell` is a page's "spellResponse" member (its "spellCorrections" are read).
void ConvertSpellResponse(const Json::Value& spell, torvy::ds::SpellResponse* response);
void ConvertWorkspaceToProto(const Json::Value& workspace, torvy::ds::Workspace* out);
// "active" 1, "archived" 2, anything else 0.
torvy::ds::Workspace::State ParseWorkspaceState(const std::string& text);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_RESOURCE_CONVERSION_H_

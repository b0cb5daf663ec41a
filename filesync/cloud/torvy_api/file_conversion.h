// Conversion of the storage service's JSON "file" resource into the sync core's Item, and
// the small parsers it uses (roles, permission types, spaces, recency reasons, image
// dates). Used by the paged cloud queries and the cloud store.
//
// The conversion never fails and never throws: values of an unexpected JSON type read as
// absent, null, zero or false as the reading rules of each key say, and every text cut to
// 4000 bytes ends on a whole UTF-8 sequence. Pure functions; callable from any thread.
#ifndef FILESYNC_CLOUD_TORVY_API_FILE_CONVERSION_H_
#define FILESYNC_CLOUD_TORVY_API_FILE_CONVERSION_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "filesync/cloud/data/jsoncpp_data.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {
namespace cloud {

// The longest text kept of a capped field, in bytes.
constexpr size_t kMaxConvertedTextBytes = 4000;

void ConvertFileToItem(const JsonCppData& file, torvy::ds::Item* item);
void ConvertFileToItem(const Json::Value& file, torvy::ds::Item* item);
void ConvertUserToPermission(const Json::Value& user, torvy::ds::Permission* permission);
void ConvertCapabilities(const Json::Value& capabilities, torvy::ds::Capabilities* out);

bool ParseRole(const char* text, size_t length, torvy::ds::Role* role);
bool ParsePermissionType(const char* text, size_t length,
                         torvy::ds::Permission::PermissionType* type);
torvy::ds::Space ParseSpace(const std::string& text);
torvy::ds::RecencyReason ParseRecencyReason(const std::string& text);
// "YYYY:MM:DD HH:MM:SS" (UTC) in milliseconds; -1 for any other text.
int64_t ParseImageDateMillis(const std::string& text);
// An RFC 3339 timestamp in milliseconds; -1 when it does not parse.
int64_t ParseDateMillis(const std::string& text);

// Reading rules of the converters, shared with the other JSON-to-message converters.
namespace json_read {
// The member `key` of an object, or null (also when `value` is no object).
const Json::Value* Member(const Json::Value& value, const char* key);
// A string's text; anything else reads empty.
std::string Text(const Json::Value& value);
// Text cut to kMaxConvertedTextBytes, never inside a UTF-8 sequence.
std::string CappedText(const Json::Value& value);
// A boolean, or a number other than zero; anything else false.
bool Flag(const Json::Value& value);
// A number clamped to 32 bits (NaN 0), a boolean 0 or 1; anything else 0.
int32_t Integer(const Json::Value& value);
// A decimal text read from its start (sign and leading digits, saturating), a number;
// anything else 0.
int64_t DecimalText(const Json::Value& value);
// The elements of an array; no elements for anything else.
const Json::Value& Elements(const Json::Value& value);
// Adds the text of each element of an array to a repeated string field.
template <typename Repeated>
void AppendTexts(const Json::Value& array, Repeated* out) {
  for (const Json::Value& element : Elements(array)) out->Add(Text(element));
}
}  // namespace json_read

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_FILE_CONVERSION_H_

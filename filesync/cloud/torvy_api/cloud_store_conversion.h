// The REST cloud store's JSON conversions beyond the file resource: TeamTorvys into
// read-only folder items, a change-list page into ItemChanges, revisions, settings into
// user preferences and the account's dump statistics; the one decimal reader of the
// service's numbers; and the bounded JSON parse of answer bodies.
//
// Nothing here throws or fails on unexpected JSON: wrong types read as absent, and
// numbers go through ParseServiceDecimal (whole text, range-checked). Parsing is bounded
// in nesting, so it is safe on an execution context's small stack. Pure functions apart
// from assertion reports and log lines; any thread.
#ifndef FILESYNC_CLOUD_TORVY_API_CLOUD_STORE_CONVERSION_H_
#define FILESYNC_CLOUD_TORVY_API_CLOUD_STORE_CONVERSION_H_

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "filesync/base/util/status.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class MetricsDelegate;

namespace cloud {

class HttpResponse;

// The fields asked of the service wherever an answer carries TeamTorvys.
extern const char kTeamTorvyFieldMask[];
// The deepest JSON nesting an answer body may have.
inline constexpr int kMaxJsonNesting = 64;
// The largest answer body parsed, in bytes.
inline constexpr int64_t kMaxParsedBodyBytes = 64 << 20;

// Reads a decimal text (optional '-', digits, nothing else) or an integral JSON number
// into `*out` when it lies in [min, max]. False for anything else, `*out` untouched.
bool ParseServiceDecimal(const Json::Value& value, int64_t min, int64_t max, int64_t* out);
bool ParseServiceDecimalText(const std::string& text, int64_t min, int64_t max, int64_t* out);

// Parses `text` as JSON with nesting at most kMaxJsonNesting; INVALID_ARGUMENT otherwise.
util::Status ParseBoundedJson(const std::string& text, Json::Value* value);
// The body of a finished answer, parsed as above: the response's own status when it is
// not OK, INTERNAL "Response has no body to parse." without a body.
util::Status ParseResponseJson(HttpResponse* response, Json::Value* value);

// Fills `item` from a TeamTorvy resource. `metrics` receives assertion reports (may be
// null).
void ConvertTeamTorvyToItem(const Json::Value& team_torvy, MetricsDelegate* metrics,
                            torvy::ds::Item* item);

// The changes of one answered change-list page.
struct ChangePage {
  int64_t largest_change_id = 0;
  std::vector<torvy::ds::ItemChange> changes;
  bool has_next_page_token = false;
  std::string next_page_token;
};
// Converts a page for the corpus `team_torvy_id` (empty for My Torvy). False when the page
// is no object, has no readable "largestChangeId" or a change whose "id" is not a number.
bool ConvertChangePage(const Json::Value& page, const std::string& team_torvy_id,
                       MetricsDelegate* metrics, ChangePage* out);

// One element of a revision list.
void ConvertRevision(const Json::Value& revision, torvy::ds::Revision* out);

// Appends the settings of `items` that belong to one of `namespaces`.
void ConvertSettings(const Json::Value& items, const std::vector<std::string>& namespaces,
                     torvy::ds::UserPrefList* prefs);
// The counters of the dump-statistics preferences; a value that is no 32-bit decimal
// leaves its field unset.
void ConvertDumpStats(const torvy::ds::UserPrefList& prefs, torvy::ds::QuibraStats* stats);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_CLOUD_STORE_CONVERSION_H_

// Feeds arbitrary JSON to the REST store's change-page and TeamTorvy conversions (and the
// revision and settings readers): they must neither throw nor crash, keep every capped
// text within bounds and produce messages that serialize.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filesync/cloud/torvy_api/cloud_store_conversion.h"
#include "filesync/cloud/torvy_api/file_conversion.h"

namespace {

void CheckItem(const torvy::ds::Item& item) {
  using vasko::cloud::kMaxConvertedTextBytes;
  if (item.title().size() > kMaxConvertedTextBytes) __builtin_trap();
  if (item.primary_domain_name().size() > kMaxConvertedTextBytes) __builtin_trap();
  if (item.team_torvy_root_data().background_image_link().size() > kMaxConvertedTextBytes) {
    __builtin_trap();
  }
  torvy::ds::Item copy;
  if (!copy.ParseFromString(item.SerializeAsString())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vasko::cloud;  // NOLINT
  Json::Value value;
  if (!ParseBoundedJson(std::string(reinterpret_cast<const char*>(data), size), &value).ok()) {
    return 0;
  }
  ChangePage page;
  if (ConvertChangePage(value, "tt", nullptr, &page)) {
    for (const torvy::ds::ItemChange& change : page.changes) {
      if (change.has_item()) CheckItem(change.item());
    }
  }
  torvy::ds::Item team;
  ConvertTeamTorvyToItem(value, nullptr, &team);
  if (team.mime_type() != "application/vnd.zarnex-apps.folder") __builtin_trap();
  CheckItem(team);
  torvy::ds::Revision revision;
  ConvertRevision(value, &revision);
  if (!revision.IsInitialized()) __builtin_trap();
  torvy::ds::UserPrefList prefs;
  ConvertSettings(value, {"TORVY_BE", ""}, &prefs);
  torvy::ds::QuibraStats stats;
  ConvertDumpStats(prefs, &stats);
  return 0;
}

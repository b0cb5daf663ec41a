// The REST store's conversions and trace decoration, each against its baseline:
//   - a 1,000-change page through the bounded parse and ConvertChangePage, against a raw
//     JsonCpp parse of the same text plus the same ItemChanges built by hand;
//   - 100 TeamTorvys through ConvertTeamTorvyToItem, against the raw parse plus the same
//     items built by hand;
//   - AddTraceParameters' rule against a precompiled std::regex and an RE2 full match.
// Goals: conversions within 1.3x of their baselines, the trace rule within 1.1x of the
// precompiled std::regex.
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <re2/re2.h>

#include "benchmark/benchmark.h"
#include "filesync/base/util/date_time.h"
#include "filesync/cloud/torvy_api/cloud_store_conversion.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

namespace vasko {
namespace cloud {
namespace {

// Ids start at 1000, so a page of 1,000 changes has ids of equal width, 1000 to 1999. Every third
// change is deleted, starting with the first: i = 0 gives id "1000", fileId "file1000" and deleted
// true, i = 1 gives false. Ids are JSON strings, which is why the baseline needs strtoll.
std::string ChangeListPage(int changes) {
  std::string page = "{\"kind\":\"torvy#changeList\",\"largestChangeId\":\"99999\",\"items\":[";
  for (int i = 0; i < changes; ++i) {
    if (i > 0) page += ",";
    const std::string n = std::to_string(1000 + i);
    page += "{\"kind\":\"torvy#change\",\"id\":\"" + n + "\",\"fileId\":\"file" + n +
            "\",\"deleted\":" + (i % 3 == 0 ? "true" : "false") + "}";
  }
  return page + "],\"nextPageToken\":\"token\"}";
}

// Builds entries that differ only in id and name. The two recursive counts are quoted strings
// while memberCount is a plain number, so the hand-built baseline reads them in different ways.
std::string TeamTorvyList(int count) {
  std::string list = "{\"items\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) list += ",";
    const std::string n = std::to_string(i);
    list += "{\"id\":\"tt" + n + "\",\"name\":\"Team " + n +
            "\",\"createdDate\":\"2017-06-01T10:00:00.000Z\",\"colorRgb\":\"#1a2b3c\","
            "\"capabilities\":{\"canAddChildren\":true,\"canComment\":true,\"canCopy\":true,"
            "\"canDeleteTeamTorvy\":false,\"canRenameTeamTorvy\":true},"
            "\"restrictions\":{\"domainUsersOnly\":false,\"teamMembersOnly\":true},"
            "\"trusted\":true,\"permissionsSummary\":{\"memberCount\":12},"
            "\"recursiveFileCount\":\"123\",\"recursiveFolderCount\":\"45\"}";
  }
  return list + "]}";
}

// The parse result and the error text are dropped, so the input must be well-formed JSON, as the
// two generators above produce it. The value owns its strings; pointers from asCString hold only
// as long as it lives.
Json::Value RawParse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

// The page text is made before the loop. Each iteration times the parse, the conversion and the
// destruction of both results.
void BM_ChangePage_Convert(benchmark::State& state) {
  const std::string page = ChangeListPage(1000);
  for (auto _ : state) {
    Json::Value value;
    ParseBoundedJson(page, &value);
    ChangePage out;
    benchmark::DoNotOptimize(ConvertChangePage(value, "", nullptr, &out));
    benchmark::DoNotOptimize(out.changes.data());
  }
}
BENCHMARK(BM_ChangePage_Convert)->Unit(benchmark::kMicrosecond);

// Fills the same three fields of each change by hand. The vector grows without a reserve, so its
// reallocations are counted in the baseline.
void BM_ChangePage_RawParseAndHandBuilt(benchmark::State& state) {
  const std::string page = ChangeListPage(1000);
  for (auto _ : state) {
    Json::Value value = RawParse(page);
    std::vector<torvy::ds::ItemChange> changes;
    for (const Json::Value& entry : value["items"]) {
      torvy::ds::ItemChange change;
      change.set_deleted(entry["deleted"].asBool());
      // The id arrives as text: "1007" becomes the integer 1007.
      change.set_change_id(std::strtoll(entry["id"].asCString(), nullptr, 10));
      change.set_item_id(entry["fileId"].asString());
      changes.push_back(std::move(change));
    }
    // The page's largest change id is converted as well, "99999" to 99999, so that this piece of
    // work is in the baseline too.
    benchmark::DoNotOptimize(std::strtoll(value["largestChangeId"].asCString(), nullptr, 10));
    benchmark::DoNotOptimize(changes.data());
  }
}
BENCHMARK(BM_ChangePage_RawParseAndHandBuilt)->Unit(benchmark::kMicrosecond);

void BM_TeamTorvys_Convert(benchmark::State& state) {
  const std::string list = TeamTorvyList(100);
  for (auto _ : state) {
    Json::Value value;
    ParseBoundedJson(list, &value);
    // Sized to the number of entries before the loop, so items[i++] stays in range. The baseline
    // does the same, which puts the construction of the items into both timings.
    std::vector<torvy::ds::Item> items(value["items"].size());
    int i = 0;
    for (const Json::Value& team : value["items"]) ConvertTeamTorvyToItem(team, nullptr, &items[i++]);
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_TeamTorvys_Convert)->Unit(benchmark::kMicrosecond);

void BM_TeamTorvys_RawParseAndHandBuilt(benchmark::State& state) {
  const std::string list = TeamTorvyList(100);
  for (auto _ : state) {
    Json::Value value = RawParse(list);
    std::vector<torvy::ds::Item> items(value["items"].size());
    int i = 0;
    for (const Json::Value& team : value["items"]) {
      torvy::ds::Item& item = items[i++];
      item.set_id(team["id"].asString());
      // One JSON id fills two fields: the item's own id and the id of the team torvy it belongs
      // to.
      item.set_team_torvy_id(team["id"].asString());
      item.set_mime_type("application/vnd.zarnex-apps.folder");
      item.set_editable(false);
      item.set_title(team["name"].asString());
      const util::DateTime date(team["createdDate"].asString());
      // The entries carry only a creation date, so it serves as the modified date too. The factor
      // 1000 turns seconds into milliseconds.
      item.set_create_date_millis(date.seconds() * 1000);
      item.set_modified_date_millis(date.seconds() * 1000);
      torvy::ds::Capabilities* caps = item.mutable_capabilities();
      const Json::Value& c = team["capabilities"];
      caps->set_can_add_children(c["canAddChildren"].asBool());
      caps->set_can_comment(c["canComment"].asBool());
      caps->set_can_copy(c["canCopy"].asBool());
      // The JSON name is specific to team torvys, but the value goes into the general can_delete
      // field. Renaming, by contrast, has a field of its own.
      caps->set_can_delete(c["canDeleteTeamTorvy"].asBool());
      caps->set_can_rename_team_torvy(c["canRenameTeamTorvy"].asBool());
      item.mutable_restrictions()->set_domain_users_only(team["restrictions"]["domainUsersOnly"].asBool());
      item.mutable_restrictions()->set_team_members_only(team["restrictions"]["teamMembersOnly"].asBool());
      torvy::ds::TeamTorvyRootData* root = item.mutable_team_torvy_root_data();
      // The + 1 steps over the '#', and the rest is read as base 16: "#1a2b3c" gives 0x1a2b3c,
      // which is 1715004. The text must hold at least the '#', as the generated entries do.
      root->set_color_rgb(std::strtoll(team["colorRgb"].asCString() + 1, nullptr, 16));
      root->set_trusted(team["trusted"].asBool());
      // memberCount is a JSON number, so asInt reads it directly. The two recursive counts below
      // are strings and go through strtoll, "123" giving 123.
      item.mutable_permission_summary()->set_member_count(team["permissionsSummary"]["memberCount"].asInt());
      item.set_recursive_file_count(std::strtoll(team["recursiveFileCount"].asCString(), nullptr, 10));
      item.set_recursive_folder_count(std::strtoll(team["recursiveFolderCount"].asCString(), nullptr, 10));
    }
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_TeamTorvys_RawParseAndHandBuilt)->Unit(benchmark::kMicrosecond);

// Shared by the three trace benchmarks. Both regex baselines match the whole URL, so the final
// ".*" is needed to cover the query; without it a URL with parameters would not match.
constexpr char kPattern[] = "https://[a-z.]+/torvy/v2internal/files.*";
// Matches the pattern, with "api.example" taken by [a-z.]+, so the two regex baselines append
// their parameters in every iteration and time the longer path.
const std::string kUrl =
    "https://api.example/torvy/v2internal/files?maxResults=100&fields=items%28id%2Ctitle%29&q=x";

void BM_Trace_Rule(benchmark::State& state) {
  torvy_api::TorvyOptions options;
  options.set_trace_url_pattern(kPattern);
  options.set_trace_token("token");
  // Built once outside the loop, as the compiled patterns of the two baselines are, so only the
  // cost per URL is measured.
  const TraceParameterRule rule(options);
  for (auto _ : state) benchmark::DoNotOptimize(rule.Decorate(kUrl));
}
BENCHMARK(BM_Trace_Rule);

void BM_Trace_PrecompiledStdRegex(benchmark::State& state) {
  const std::regex pattern(kPattern, std::regex::ECMAScript);
  // Starts with '&' and not '?', because the URL already has a query.
  const std::string parameters = "&trace=token:token&trace.deb=sorvik:3:all,torvyService:3:all";
  for (auto _ : state) {
    // A fresh copy for each iteration. Appending to one shared string would make it longer every
    // time, and the match would then run over more and more text.
    std::string url = kUrl;
    if (std::regex_match(url, pattern)) url += parameters;
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_Trace_PrecompiledStdRegex);

void BM_Trace_Re2FullMatch(benchmark::State& state) {
  const re2::RE2 pattern(kPattern);
  const std::string parameters = "&trace=token:token&trace.deb=sorvik:3:all,torvyService:3:all";
  for (auto _ : state) {
    std::string url = kUrl;
    // FullMatch is anchored at both ends, like std::regex_match, so the two baselines answer the
    // same question about the URL.
    if (re2::RE2::FullMatch(url, pattern)) url += parameters;
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_Trace_Re2FullMatch);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();

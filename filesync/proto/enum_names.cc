#include "filesync/proto/enum_names.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <vector>

namespace vasko {
namespace {

// A table of names indexed from 0 whose last entry is the text for every index past the
// named ones. Built on first use under a once-flag and never destroyed, so that lookups
// stay valid while static destructors run.
class NameTable {
 public:
  constexpr NameTable(const char* const* names, size_t count, const char* invalid_name)
      : names_(names), count_(count), invalid_name_(invalid_name) {}

  const std::string& Get(uint32_t index) {
    std::call_once(once_, [this] {
      auto* entries = new std::vector<std::string>(names_, names_ + count_);
      entries->emplace_back(invalid_name_);
      entries_ = entries;
    });
    return (*entries_)[std::min<uint32_t>(index, static_cast<uint32_t>(count_))];
  }

 private:
  const char* const* names_;
  size_t count_;
  const char* invalid_name_;
  std::once_flag once_;
  const std::vector<std::string>* entries_ = nullptr;
};

#define FILESYNC_NAME_TEXT(name) #name,
#define FILESYNC_STATUS_ENUMERATOR(name) ::torvy::ds::name,
#define FILESYNC_FIELD_EVENT_ENUMERATOR(name) ::vasko::name,

constexpr const char* kStatusNames[] = {FILESYNC_STATUS_NAMED_VALUES(FILESYNC_NAME_TEXT)};
constexpr ::torvy::ds::Status kStatusValues[] = {
    FILESYNC_STATUS_NAMED_VALUES(FILESYNC_STATUS_ENUMERATOR)};

// The names of FieldEvent, 0 to 39, in numeric order.
#define FILESYNC_FIELD_EVENT_VALUES(X) \
  X(UNKNOWN_FIELD_EVENT) \
  X(SORVIK_FILES_GET) \
  X(SORVIK_FILES_UPDATE) \
  X(SORVIK_FILES_INSERT) \
  X(SORVIK_FILES_COPY) \
  X(SORVIK_FILES_REMOVE) \
  X(SORVIK_FILES_DELETE) \
  X(SORVIK_FILES_GENERATEID) \
  X(SORVIK_FILES_LIST) \
  X(SORVIK_CHANGES_GET_LARGEST_ID) \
  X(SORVIK_CHANGES_LIST) \
  X(SORVIK_REVISIONS_GET) \
  X(SORVIK_REVISIONS_UPDATE) \
  X(SORVIK_REVISIONS_LIST) \
  X(SORVIK_GET_ROOT_ID) \
  X(SORVIK_BATCH_REQUEST) \
  X(SORVIK_FILES_GENERATEIDS) \
  X(TOTAL_SYNC_TIME) \
  X(SORVIK_SETTINGS_LIST) \
  X(SORVIK_TEAM_TORVYS_LIST) \
  X(SORVIK_TEAM_TORVY_GET) \
  X(INITIALIZE_COMPLETE) \
  X(CONTENT_READ_CACHE_HIT) \
  X(CONTENT_READ_CACHE_MISS) \
  X(DATABASE_CORRUPTION) \
  X(SORVIK_OUT_OF_ORDER_BATCH_RESPONSES) \
  X(BACKFILL_DOWNLOAD_TIME) \
  X(CONTENT_CACHE_DATABASE_CORRUPTION) \
  X(DATABASE_CORRUPTION_RECOVERY_DROP_INDEXES) \
  X(SQLITE_IO_ERROR) \
  X(METADATA_DATABASE_CORRUPTION) \
  X(PREFETCHED_EXISTING_CLOUD_ID) \
  X(CHANGE_LOG_FETCH_TIME) \
  X(LIST_CHANGES_REQUEST) \
  X(LIST_CHANGES_REQUEST_TEAM_TORVY) \
  X(SORVIK_WORKSPACES_LIST) \
  X(SORVIK_WORKSPACES_UPDATE) \
  X(SORVIK_WORKSPACES_INSERT) \
  X(SORVIK_WORKSPACES_DELETE) \
  X(SORVIK_WORKSPACES_GET)

constexpr const char* kFieldEventNames[] = {FILESYNC_FIELD_EVENT_VALUES(FILESYNC_NAME_TEXT)};
constexpr FieldEvent kFieldEventValues[] = {
    FILESYNC_FIELD_EVENT_VALUES(FILESYNC_FIELD_EVENT_ENUMERATOR)};

#undef FILESYNC_FIELD_EVENT_VALUES
#undef FILESYNC_FIELD_EVENT_ENUMERATOR
#undef FILESYNC_STATUS_ENUMERATOR
#undef FILESYNC_NAME_TEXT

constexpr const char* kCachedCorpusTypeNames[] = {"FENCE_ONLY", "LINKED_FOLDERS",
                                                  "LINKED_ITEMS", "FULL"};

// Each list holds its enum's values in order without gaps, so a name's position is its
// value less the first value.
template <typename Enum, size_t N>
constexpr bool IsDenseFrom(const Enum (&values)[N], int first) {
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<int>(values[i]) != first + static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(std::size(kStatusNames) == 92 && IsDenseFrom(kStatusValues, 1),
              "Status names must cover 1 to 92 in order");
static_assert(std::size(kFieldEventNames) == 40 && IsDenseFrom(kFieldEventValues, 0),
              "FieldEvent names must cover 0 to 39 in order");
static_assert(CachedCorpusType_ARRAYSIZE == std::size(kCachedCorpusTypeNames),
              "CachedCorpusType names must cover every value");

// The three process-wide tables. The constructor is constexpr, so they are initialized
// before any code runs, whatever the order of static initializers.
NameTable status_table(kStatusNames, std::size(kStatusNames), "<invalid Status>");
NameTable field_event_table(kFieldEventNames, std::size(kFieldEventNames),
                            "<invalid FieldEvent>");
NameTable cached_corpus_type_table(kCachedCorpusTypeNames, std::size(kCachedCorpusTypeNames),
                                   "<invalid CachedCorpusType>");

}  // namespace

// The index arithmetic is unsigned on purpose: 0 and every negative value wrap to a large
// index and land on the invalid entry, without signed overflow.
const std::string& Status_Name(int32_t value) {
  return status_table.Get(static_cast<uint32_t>(value) - 1u);
}

const std::string& Status_Name(Status value) {
  return Status_Name(static_cast<int32_t>(value));
}

const std::string& FieldEvent_Name(int32_t value) {
  return field_event_table.Get(static_cast<uint32_t>(value));
}

const std::string& CachedCorpusType_Name(int32_t value) {
  return cached_corpus_type_table.Get(static_cast<uint32_t>(value));
}

}  // namespace vasko

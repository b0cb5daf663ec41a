/*
 * Finds the data for a named time zone, trying three places in order: the embedded table if there
 * is one, the caller's fallback, then the small critical table. Table hits are wrapped in a source
 * that reads straight from memory. The hook variable at the end makes the time zone loader of absl
 * come through here.
 */
#include "base/time/zone_info_source.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "absl/base/internal/raw_logging.h"

namespace base_time {
namespace {

std::atomic<bool> embedded_notice_logged{false};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

size_t MemZoneInfoSource::Read(void* buffer, size_t size) {
  // Clamped to what is left: with 10 bytes remaining, a request for 25 copies 10, and the next one
  // returns 0.
  const size_t n = std::min(size, static_cast<size_t>(end_ - cursor_));
  memcpy(buffer, cursor_, n);
  cursor_ += n;
  return n;
}

int MemZoneInfoSource::Skip(size_t offset) {
  cursor_ += std::min(offset, static_cast<size_t>(end_ - cursor_));
  return 0;
}

// The table must be sorted by name in strcmp order, or the binary search misses entries.
const CriticalZoneInfo* FindZoneInfo(const CriticalZoneInfo* table, size_t count,
                                     const std::string& name) {
  const CriticalZoneInfo* end = table + count;
  const CriticalZoneInfo* found =
      std::lower_bound(table, end, name, [](const CriticalZoneInfo& entry, const std::string& key) {
        return strcmp(entry.name, key.c_str()) < 0;
      });
  // lower_bound gives the first name not below the key, which may be a different one: looking for
  // B among A and C lands on C.
  if (found == end || name != found->name) return nullptr;
  return found;
}

std::unique_ptr<ZoneInfoSource> ZoneInfoSourceFactory(const std::string& name,
                                                      const DefaultZoneInfoFactory& fallback) {
  if (name == "Etc/Unknown") return ZoneInfoSourceFactory("Etc/GMT", fallback);

  if (BaseEmbeddedZoneInfoTable != nullptr && BaseEmbeddedZoneInfoCount != nullptr) {
    // The prefix is dropped for this lookup only; the fallback still receives the name as given.
    const std::string embedded_name = StartsWith(name, "mem:") ? name.substr(4) : name;
    // exchange() lets just one caller see false, so the notice appears once even when several
    // threads load zones together.
    if (!embedded_notice_logged.exchange(true)) {
      ABSL_RAW_LOG(INFO, "Using embedded zoneinfo data");
    }
    const CriticalZoneInfo* entry =
        FindZoneInfo(BaseEmbeddedZoneInfoTable(), BaseEmbeddedZoneInfoCount(), embedded_name);
    if (entry != nullptr) return std::make_unique<MemZoneInfoSource>(entry->data, entry->size);
  }

  if (fallback) {
    if (std::unique_ptr<ZoneInfoSource> source = fallback(name)) return source;
  }

  // "crit:UTC" is looked up here as "UTC".
  const std::string critical_name = StartsWith(name, "crit:") ? name.substr(5) : name;
  const CriticalZoneInfo* entry =
      FindZoneInfo(kCriticalZoneInfo, kCriticalZoneInfoCount, critical_name);
  if (entry != nullptr) {
    ABSL_RAW_LOG(WARNING, "Falling back to critical %s zoneinfo data", critical_name.c_str());
    return std::make_unique<CriticalZoneInfoSource>(entry->data, entry->size);
  }
  return nullptr;
}

}  // namespace base_time

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal {
namespace cctz_extension {
namespace {

// `fallback` is the loader's own lookup, so embedded data takes precedence over it.
std::unique_ptr<cctz::ZoneInfoSource> InstalledFactory(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string& name)>&
        fallback) {
  return base_time::ZoneInfoSourceFactory(name, fallback);
}

}  // namespace

// Replaces the loader's weak default. Exported, so that a loader in a shared library
// sees it from an executable.
__attribute__((visibility("default"))) ZoneInfoSourceFactory zone_info_source_factory =
    InstalledFactory;

}  // namespace cctz_extension
}  // namespace time_internal
ABSL_NAMESPACE_END
}  // namespace absl

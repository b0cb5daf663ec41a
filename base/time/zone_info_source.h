// Where the abseil time-zone loader finds time-zone data.
//
// ZoneInfoSourceFactory is installed as the loader's source factory: it asks an optional
// embedded provider (when one is linked in), then the loader's own file lookup, and last a
// built-in copy of America/Los_Angeles. "Etc/Unknown" resolves as "Etc/GMT". The hook is
// a weak symbol of the loader, so only a static link of this library replaces it reliably;
// a shared deliverable that needs it links the loader statically. Thread-safe.
#ifndef BASE_TIME_ZONE_INFO_SOURCE_H_
#define BASE_TIME_ZONE_INFO_SOURCE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace base_time {

// One zone of a built-in table; tables are sorted by name.
struct CriticalZoneInfo {
  const char* name;
  const char* data;
  size_t size;
  unsigned char md5[16];
};

extern const CriticalZoneInfo kCriticalZoneInfo[];
extern const size_t kCriticalZoneInfoCount;

using ZoneInfoSource = absl::time_internal::cctz::ZoneInfoSource;
using DefaultZoneInfoFactory =
    std::function<std::unique_ptr<ZoneInfoSource>(const std::string& name)>;

// A source over an immutable byte range: reads copy and advance, skips advance, both
// stopping at the end.
class MemZoneInfoSource : public ZoneInfoSource {
 public:
  MemZoneInfoSource(const char* data, size_t size) : cursor_(data), end_(data + size) {}
  size_t Read(void* buffer, size_t size) override;
  int Skip(size_t offset) override;

 private:
  const char* cursor_;
  const char* end_;
};

// The same over the built-in critical data.
class CriticalZoneInfoSource : public MemZoneInfoSource {
 public:
  using MemZoneInfoSource::MemZoneInfoSource;
};

std::unique_ptr<ZoneInfoSource> ZoneInfoSourceFactory(const std::string& name,
                                                      const DefaultZoneInfoFactory& fallback);

// The binary search of a sorted table by exact name; null when absent.
const CriticalZoneInfo* FindZoneInfo(const CriticalZoneInfo* table, size_t count,
                                     const std::string& name);

}  // namespace base_time

// An optional embedded zoneinfo provider: a table in the format above and its entry count.
// No deliverable supplies one; when both are linked in, they are consulted first.
extern "C" const base_time::CriticalZoneInfo* BaseEmbeddedZoneInfoTable() __attribute__((weak));
extern "C" size_t BaseEmbeddedZoneInfoCount() __attribute__((weak));

#endif  // BASE_TIME_ZONE_INFO_SOURCE_H_

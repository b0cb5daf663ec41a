// Per-module verbosity for VLOG: which VLOG(n) sites are switched on.
//
// Each VLOG site owns one 32-bit site word: the level it resolved (high 16 bits, signed;
// kVLogNoEntry when no module pattern matched and the global verbosity applies) and the
// low 16 bits of the table generation when it resolved. SetVLOGLevel bumps the generation,
// so every site re-resolves on its next use. A site whose word is current and whose level
// is below the asked one answers false with two loads and a compare, no call, no lock.
//
// Thread-safe: the module table changes under a spin lock and is read without it.
#ifndef BASE_VLOG_IS_ON_H_
#define BASE_VLOG_IS_ON_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace base_logging {

constexpr int32_t kVLogNoEntry = -32768;
// Level kVLogNoEntry, generation 0: stale until the first use resolves it.
constexpr uint32_t kVLogSiteInitial = 0x80000000u;

using VLogSite = std::atomic<uint32_t>;

namespace vlog_internal {
extern std::atomic<uint32_t> generation;        // starts at 1
extern std::atomic<int32_t> global_verbosity;   // 0; applies to modules without an entry
}  // namespace vlog_internal

// Resolves the site when stale and answers whether `level` is on for it.
bool VLogIsOn(VLogSite* site, int32_t level, const char* file);

// The inline site test of VLOG_IS_ON.
inline bool VLogSiteIsOn(VLogSite* site, int32_t level, const char* file) {
  const uint32_t word = site->load(std::memory_order_relaxed);
  const uint32_t generation = vlog_internal::generation.load(std::memory_order_relaxed);
  if (((word ^ generation) & 0xFFFFu) == 0) {
    int32_t cached = static_cast<int16_t>(word >> 16);
    if (cached == kVLogNoEntry) {
      cached = vlog_internal::global_verbosity.load(std::memory_order_relaxed);
    }
    if (cached < level) return false;
  }
  return VLogIsOn(site, level, file);
}

// Sets the level of a module pattern (a module name such as "pcqueue", or a path without
// extension such as "thread/thread"; '*' and '?' are wildcards). Returns the level that
// applied to the pattern before. A pattern that an existing wider pattern already covers
// is not added, and the wider pattern's level is returned.
int SetVLOGLevel(const char* module_pattern, int level);

// The vmodule flag's validator: applies every "pattern=level" pair of a comma-separated
// list. Always accepts the value.
bool ParseVModule(const char* flag_name, const std::string& value);

// Glob match of `pattern` against `text`: '?' is any one character, '*' any run.
bool SafeFNMatch(const char* pattern, size_t pattern_len, const char* text, size_t text_len);

}  // namespace base_logging

// True when VLOG(verboselevel) is on at this site.
#define VLOG_IS_ON(verboselevel)                                                   \
  ::base_logging::VLogSiteIsOn(                                                    \
      []() -> ::base_logging::VLogSite* {                                          \
        static ::base_logging::VLogSite base_vlog_site_(::base_logging::kVLogSiteInitial); \
        return &base_vlog_site_;                                                   \
      }(),                                                                         \
      (verboselevel), __FILE__)

#endif  // BASE_VLOG_IS_ON_H_

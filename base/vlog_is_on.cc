/*
 * Decides whether a VLOG site is on by matching its file name against a list of patterns and
 * caching the result in the site's own word. SetVLOGLevel changes the list under a spin lock and
 * then bumps the generation; a site that sees another generation walks the list again without the
 * lock. New entries go to the head and the first match wins, so the newest matching pattern
 * decides.
 */
#include "base/vlog_is_on.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "absl/base/const_init.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"

namespace base_logging {
namespace vlog_internal {
// Starts at 1 because a new site word carries generation 0 and must look stale.
std::atomic<uint32_t> generation{1};
std::atomic<int32_t> global_verbosity{0};
}  // namespace vlog_internal

namespace {

// One "pattern=level" entry. Entries are fully built before they are published at the
// head of the list and are never removed, so readers walk the list without the lock.
struct VModuleEntry {
  std::string pattern;
  // Atomic because a published entry's level is rewritten in place while readers walk the list.
  std::atomic<int32_t> level;
  VModuleEntry* next;
};

// Serializes writers only; readers rely on the acquire load of the head.
absl::base_internal::SpinLock module_table_lock(absl::kConstInit,
                                                absl::base_internal::SCHEDULE_KERNEL_ONLY);
std::atomic<VModuleEntry*> module_table_head{nullptr};

// Site words keep the level in 16 signed bits; kVLogNoEntry is reserved.
int32_t ClampSiteLevel(int32_t level) {
  // The lower bound is -32767, since -32768 is kVLogNoEntry and would read as no match.
  if (level > 32767) return 32767;
  if (level < -32767) return -32767;
  return level;
}

// The level the module table gives `file`, or kVLogNoEntry.
int32_t ResolveFile(const char* file) {
  // "thread/thread-inl.h" gives the basename "thread-inl.h"; cutting the extension and "-inl"
  // leaves module "thread" (length 6) and path "thread/thread" (length 13).
  const char* slash = strrchr(file, '/');
  const char* basename = slash != nullptr ? slash + 1 : file;
  const char* dot = strchr(basename, '.');
  size_t module_len = dot != nullptr ? static_cast<size_t>(dot - basename) : strlen(basename);
  if (module_len >= 4 && memcmp(basename + module_len - 4, "-inl", 4) == 0) module_len -= 4;
  const size_t path_len = static_cast<size_t>(basename - file) + module_len;

  for (VModuleEntry* entry = module_table_head.load(std::memory_order_acquire);
       entry != nullptr; entry = entry->next) {
    // A pattern with a slash is matched against the path, any other against the module name alone.
    const std::string& pattern = entry->pattern;
    const bool matched =
        pattern.find('/') != std::string::npos
            ? SafeFNMatch(pattern.data(), pattern.size(), file, path_len)
            : SafeFNMatch(pattern.data(), pattern.size(), basename, module_len);
    if (matched) return ClampSiteLevel(entry->level.load(std::memory_order_acquire));
  }
  return kVLogNoEntry;
}

}  // namespace

bool SafeFNMatch(const char* pattern, size_t pattern_len, const char* text, size_t text_len) {
  size_t p = 0;
  size_t t = 0;
  while (true) {
    if (p == pattern_len && t == text_len) return true;
    if (p == pattern_len) return false;
    if (t == text_len) {
      // With the text used up, the rest of the pattern matches only if it is all stars.
      for (; p < pattern_len; ++p) {
        if (pattern[p] != '*') return false;
      }
      return true;
    }
    if (pattern[p] == '*') {
      if (p + 1 == pattern_len) return true;
      // Tries the rest of the pattern at each remaining position. The empty tail needs no try: a
      // rest that matches it is all stars and has matched at the first position.
      for (; t < text_len; ++t) {
        if (SafeFNMatch(pattern + p + 1, pattern_len - p - 1, text + t, text_len - t)) {
          return true;
        }
      }
      return false;
    }
    if (pattern[p] != '?' && pattern[p] != text[t]) return false;
    ++p;
    ++t;
  }
}

bool VLogIsOn(VLogSite* site, int32_t level, const char* file) {
  uint32_t word = site->load(std::memory_order_acquire);
  const uint32_t generation = vlog_internal::generation.load(std::memory_order_acquire);
  if (((word ^ generation) & 0xFFFFu) != 0) {
    // Keeps a VLOG test from changing the errno its caller may be about to read.
    const int saved_errno = errno;
    const int32_t resolved = ResolveFile(file);
    // Level 2 at generation 3 packs to 0x00020003, and level -1 to 0xFFFF0003.
    const uint32_t fresh =
        (static_cast<uint32_t>(static_cast<uint16_t>(resolved)) << 16) | (generation & 0xFFFFu);
    // If another thread changed the word meanwhile, its value stays.
    site->compare_exchange_strong(word, fresh, std::memory_order_acq_rel);
    word = fresh;
    errno = saved_errno;
  }
  int32_t effective = static_cast<int16_t>(word >> 16);
  // The global level is read on each call and not cached, so the site word holds only what the
  // table gave.
  if (effective == kVLogNoEntry) {
    effective = vlog_internal::global_verbosity.load(std::memory_order_relaxed);
  }
  return effective >= level;
}

int SetVLOGLevel(const char* module_pattern, int level) {
  const size_t pattern_len = strlen(module_pattern);
  int result;
  {
    absl::base_internal::SpinLockHolder lock(&module_table_lock);
    // The global level is the answer when no entry matches the pattern.
    result = vlog_internal::global_verbosity.load(std::memory_order_relaxed);
    bool found = false;
    VModuleEntry* head = module_table_head.load(std::memory_order_relaxed);
    for (VModuleEntry* entry = head; entry != nullptr; entry = entry->next) {
      if (entry->pattern == module_pattern) {
        if (!found) result = entry->level.load(std::memory_order_relaxed);
        found = true;
        entry->level.store(level, std::memory_order_release);
      } else if (!found && SafeFNMatch(entry->pattern.data(), entry->pattern.size(),
                                       module_pattern, pattern_len)) {
        result = entry->level.load(std::memory_order_relaxed);
        found = true;
      }
    }
    if (!found) {
      // Lives as long as the process: readers may hold a pointer at any time.
      VModuleEntry* entry = new VModuleEntry{module_pattern, {level}, head};
      // The release store publishes the finished entry to readers that load the head with acquire.
      module_table_head.store(entry, std::memory_order_release);
    }
    // Bumped after the table change; the other way round, a site could cache the old level under
    // the new generation.
    vlog_internal::generation.fetch_add(1, std::memory_order_acq_rel);
  }
  // Runs after the scope above has released the spin lock.
  if (VLOG_IS_ON(1)) {
    ABSL_RAW_LOG(INFO, "Set VLOG level for \"%s\" to %d", module_pattern, level);
  }
  return result;
}

bool ParseVModule(const char* /*flag_name*/, const std::string& value) {
  const char* cursor = value.c_str();
  while (true) {
    // For "a=1,b=2" the first pass sets a to 1 and moves past the comma, and the second sets b to
    // 2 and stops for lack of another comma.
    const char* equals = strchr(cursor, '=');
    if (equals == nullptr) break;
    const std::string pattern(cursor, static_cast<size_t>(equals - cursor));
    int level;
    // A pair without a number after '=' is skipped and the rest of the list still applies.
    if (sscanf(equals, "=%d", &level) == 1) SetVLOGLevel(pattern.c_str(), level);
    const char* comma = strchr(equals, ',');
    if (comma == nullptr) break;
    cursor = comma + 1;
  }
  return true;
}

}  // namespace base_logging

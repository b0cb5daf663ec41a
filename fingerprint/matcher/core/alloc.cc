#include "fingerprint/matcher/core/alloc.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each block carries its size in front, so kq_free can keep the byte counts exact.
union BlockHeader {
  size_t size;
  max_align_t align;
};

struct AllocState {
  kq_alloc_stats stats;
  uint64_t fail_countdown;  // 0: no injection
  int failure_hit;
};

// The counters of the one heap pair; the library is single-threaded.
AllocState g_alloc = {};

// True when the injected failure is due now.
bool InjectedFailureDue() {
  if (g_alloc.fail_countdown == 0 || --g_alloc.fail_countdown != 0) return false;
  g_alloc.failure_hit = 1;
  return true;
}

void CountBlock(size_t size) {
  g_alloc.stats.live_bytes += size;
  g_alloc.stats.live_blocks += 1;
  g_alloc.stats.allocations += 1;
  if (g_alloc.stats.live_bytes > g_alloc.stats.peak_bytes) {
    g_alloc.stats.peak_bytes = g_alloc.stats.live_bytes;
  }
}

}  // namespace

void* kq_malloc(size_t size) {
  if (InjectedFailureDue()) return nullptr;
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  header->size = size;
  CountBlock(size);
  return header + 1;
}

void* kq_calloc_foreign(size_t count, size_t size) {
  if (InjectedFailureDue()) return nullptr;
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  // calloc(0, ...) may return null; a distinct block is wanted as for kq_malloc.
  void* block = std::calloc(count == 0 || size == 0 ? 1 : count, size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  CountBlock(count * size);
  return block;
}

void kq_alloc_foreign_released(size_t size) {
  g_alloc.stats.live_bytes -= size;
  g_alloc.stats.live_blocks -= 1;
}

void* kq_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = kq_malloc(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void kq_free(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  g_alloc.stats.live_bytes -= header->size;
  g_alloc.stats.live_blocks -= 1;
  std::free(header);
}

void kq_alloc_get_stats(kq_alloc_stats* out) {
  if (out != nullptr) *out = g_alloc.stats;
}

void kq_alloc_reset_peak(void) { g_alloc.stats.peak_bytes = g_alloc.stats.live_bytes; }

void kq_alloc_fail_nth(uint64_t n) {
  g_alloc.fail_countdown = n;
  g_alloc.failure_hit = 0;
}

int kq_alloc_failure_hit(void) { return g_alloc.failure_hit; }

// The trusted application's helpers used by every layer: memory, time, the error log and
// the variadic log entry, and the secure-storage files (single primitives and the A/B
// scheme of two copies and an index file that names the current one).
// Single-threaded: only the TA's one thread calls these.
#ifndef FINGERPRINT_TA_FP_INTERNAL_API_H_
#define FINGERPRINT_TA_FP_INTERNAL_API_H_

#include <cstddef>
#include <cstdint>

#include "fingerprint/matcher/core/ta_services.h"  // fp_log

// Prints one "[fpKelnTA][ERR]" line (the prefix is part of the format) to standard error.
void fp_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Memory. fp_malloc tries the heap at most kMallocAttempts times, 10 s apart, and then
// returns null; live allocations are counted ("iMallocCnt").
constexpr int kMallocAttempts = 3;
void* fp_malloc(size_t size);
void fp_free(void* pointer);
int fp_live_allocation_count();
// Replaces the heap allocator (null restores malloc); for tests of the retry path.
void fp_set_heap_allocator(void* (*allocate)(size_t));

// Time from the TEE's clock 0: microseconds, milliseconds, a busy wait.
int fp_get_timestamp(uint64_t* microseconds);
uint64_t fp_get_time_ms();
void fp_delay_ms(uint32_t ms);
int32_t fp_abs(int32_t value);

// Storage primitives. Each opens its own session and closes it before returning; 0, -501
// for a storage failure or -507 for a null name.
int fp_tee_get_file_size_native(uint32_t* size, const char* file_name);
int fp_tee_file_read_native(void* buffer, uint32_t size, const char* file_name);
int fp_tee_file_write_native(const char* file_name, const void* buffer, uint32_t size);
int fp_tee_file_delete_native(const char* file_name);

// The A/B layer over one logical file at a time. The handle byte is not used. A logical
// name containing ".bak" addresses the standby copy, any other the current one. The open
// answers -501 when the index or, without a usable index, the copies' sizes cannot be read:
// which copy is current is then unknown, and the names of the file opened before stay.
constexpr size_t kFileNameBytes = 512;
constexpr uint32_t kMinFileBytes = 1024;
int fp_tee_file_open(const char* logical_name, uint32_t mode, uint8_t* handle, int32_t number);
int fp_tee_get_file_size(uint8_t handle, uint32_t* size, const char* logical_name);
int fp_tee_file_read(uint8_t handle, void* buffer, uint32_t size, const char* logical_name);
int fp_tee_file_write(const char* logical_name, uint8_t handle, const void* buffer, uint32_t size);
int fp_tee_file_switch(uint8_t handle, const char* other_logical_name, const char* logical_name);
int fp_tee_file_delete(const char* logical_name);
void fp_tee_file_close(uint8_t handle);

// Writes `buffer` as the whole logical file of `number` without reading anything of it:
// copy 0, then the index naming copy 0, then copy 1, each written over whatever the name
// holds (a file that cannot be read or written is deleted first). Once the index names the
// new copy 0 no older version can become current, and the standby copy's old bytes go last.
// For a pair whose stored files cannot be read, so that fp_tee_file_open fails for good; the
// layer then holds this pair's names. 0, -501 or -507.
int fp_tee_file_reset(const char* logical_name, int32_t number, const void* buffer, uint32_t size);

// The names the A/B layer holds for the logical file opened last.
const char* fp_tee_file_index_name();
const char* fp_tee_file_current_name();
const char* fp_tee_file_other_name();

#endif  // FINGERPRINT_TA_FP_INTERNAL_API_H_

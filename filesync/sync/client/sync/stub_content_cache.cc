/*
 * Answers each cache call on the caller's own stack, so a completion runs nested inside the call
 * that started it. Callers must therefore not hold a lock that their callback takes. Failing
 * answers still carry a defined value: a null handle, an empty buffer, 0 or false.
 */
#include "filesync/sync/client/sync/stub_content_cache.h"

#include <utility>

namespace vasko {

std::shared_ptr<StubContentCache> StubContentCache::Create() {
  auto cache = std::make_shared<StubContentCache>(Passkey{});
  // The self link is weak because a shared one would keep the cache alive for good.
  cache->weak_self_ = cache;
  return cache;
}

void StubContentCache::Initialize(const options::ContentCacheOptions&, Executor*, Executor*,
                                  ExecutionContextPool*, MetricsDelegate*,
                                  Int64Callback callback) {
  callback(Status::SUCCESS, 0);
}

void StubContentCache::OpenEntryForWrite(int64_t, HandleCallback callback) {
  callback(Status::UNSUPPORTED, nullptr);
}

void StubContentCache::OpenEntryForRead(int64_t, bool, HandleCallback callback) {
  // A read open reports the content as missing, while a write open reports the operation as
  // unsupported.
  callback(Status::UNAVAILABLE_RESOURCE, nullptr);
}

void StubContentCache::CloseEntry(Handle, StatusCallback callback) {
  callback(Status::UNSUPPORTED);
}

void StubContentCache::Read(int64_t, int64_t, bool, Handle, BufferCallback callback) {
  callback(Status::UNSUPPORTED, ByteBuffer());
}

Status StubContentCache::GetReadableSize(Handle, int64_t* size) {
  // The size is set despite the failing status, so the caller's variable is never left unset; null
  // is accepted.
  if (size != nullptr) *size = 0;
  return Status::UNSUPPORTED;
}

void StubContentCache::GetSize(int64_t, Int64Callback callback) {
  callback(Status::UNSUPPORTED, 0);
}

void StubContentCache::HasEntry(int64_t, BoolCallback callback) {
  callback(Status::UNSUPPORTED, false);
}

void StubContentCache::Write(ChunkedBuffer, int64_t, Handle, StatusCallback callback) {
  callback(Status::UNSUPPORTED);
}

void StubContentCache::Truncate(int64_t, Handle, StatusCallback callback) {
  callback(Status::UNSUPPORTED);
}

void StubContentCache::GetCachedLength(int64_t, int64_t, Int64Callback callback) {
  callback(Status::UNSUPPORTED, 0);
}

Status StubContentCache::GetTotalSize(int64_t* size) {
  if (size != nullptr) *size = 0;
  // Unlike UNSUPPORTED, this status counts as passing in IsPassingUnavailability and as retriable
  // in IsRetriableStatus.
  return Status::TEMPORARILY_UNAVAILABLE;
}

void StubContentCache::GetMaxEntryId(Int64Callback callback) { callback(Status::SUCCESS, 1); }

void StubContentCache::GetCachedSize(int64_t, Int64Callback callback) {
  callback(Status::UNSUPPORTED, 0);
}

}  // namespace vasko

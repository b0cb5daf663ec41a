/*
 * Collects body bytes in a spool that is replaced rather than emptied: clearing or passing the
 * bytes on installs a fresh one, so appending can continue afterwards.
 */
#include "filesync/jni/client/jni/held_response_body.h"

#include <utility>

namespace vasko {
namespace {

std::unique_ptr<cloud::BodySpool> NewSpool(const std::string& spill_dir, size_t memory_limit,
                                           cloud::SpoolFileCalls* calls) {
  return std::make_unique<cloud::BodySpool>(spill_dir, static_cast<int64_t>(memory_limit), calls);
}

}  // namespace

// The spool is built from the members because `spill_dir` has been moved from; this needs `spool_`
// declared last.
HeldResponseBody::HeldResponseBody(std::string spill_dir, size_t memory_limit,
                                   cloud::SpoolFileCalls* calls)
    : spill_dir_(std::move(spill_dir)),
      memory_limit_(memory_limit),
      calls_(calls),
      spool_(NewSpool(spill_dir_, memory_limit_, calls_)) {}

void HeldResponseBody::Clear() { spool_ = NewSpool(spill_dir_, memory_limit_, calls_); }

util::Status HeldResponseBody::Append(int64_t count, const char* bytes) {
  return spool_->Append(bytes, count);
}

util::Status HeldResponseBody::HandOverTo(cloud::DataWriter* writer) {
  // Swapped before the writer is called, so even a refusal leaves this body empty.
  std::unique_ptr<cloud::BodySpool> held =
      std::exchange(spool_, NewSpool(spill_dir_, memory_limit_, calls_));
  return writer->WriteSpool(std::move(held));
}

util::Status HeldResponseBody::WriteThrough(cloud::DataWriter* writer) {
  std::unique_ptr<cloud::BodySpool> held =
      std::exchange(spool_, NewSpool(spill_dir_, memory_limit_, calls_));
  // The writer only borrows the spool, which is freed on return.
  return writer->WritePiecesOf(held.get());
}

}  // namespace vasko

// PlatformDelegate: what the file-sync core asks of its host platform. The Java binding
// implements it over the app's Java delegate; the threaded adapter wraps it so that its
// calls run on the adapter's executor.
//
// The local-title operations say how items are named in the file-system view: how a
// numbered title is formed, which titles are valid, how titles are hashed, compared and
// normalised. Their defaults are what the Java-backed delegate answers (titles untouched,
// every title valid, hash 0, case-sensitive byte comparison). The local store and the sync
// engine ask the same delegate, so both follow one set of rules.
//
// The client API asks it for work to run later (ScheduleWork), the network state and its
// changes (IsOnline, ListenForNetworkStatusChange) and, for content downloads, a minimum
// download length; the engine asks about background syncing and reports invalid
// credentials. The defaults are the Java-backed answers where there is one: background
// syncing is always enabled and its notification does nothing, IsOnline answers true, no
// network change is ever reported, the credential notice is dropped and the minimum
// download length is 0. The operations are numbered in their declaration order.
//
// `Initialize` is called on the engine's thread; the local-title operations on the store's
// thread, so an implementation that overrides them must allow calls from it. The network
// listener may be called from any thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_PLATFORM_DELEGATE_H_
#define FILESYNC_BASE_CLIENT_BASE_PLATFORM_DELEGATE_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

// The delay a platform delegate gets for an executor's 64-bit `delay_ms`: negative delays
// become 0 and delays beyond the delegate's unsigned 32 bits are clamped, never wrapped.
inline uint32_t ClampScheduleDelay(int64_t delay_ms) {
  if (delay_ms <= 0) return 0;
  constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(delay_ms < kMax ? delay_ms : kMax);
}

// The engine's open-content context, passed to GetMinimumDownloadLength.
class ContentContextImpl;

class PlatformDelegate {
 public:
  virtual ~PlatformDelegate() = default;

  // 1. Called once at engine start-up with the engine's options. Does nothing by default.
  virtual void Initialize(const options::InitializeOptions& /*options*/) {}

  // 2. Runs `task` once after `delay_ms` milliseconds. A host must never run it inside
  // the call; with the threaded client adapter every task runs in the order given, on the
  // thread that built the adapter. The default (kept for delegates that serve only the
  // local-title and upload questions) runs the task at once and ignores the delay.
  virtual void ScheduleWork(uint32_t /*delay_ms*/, std::function<void()> task) { task(); }
  // 3. Whether the device is online.
  virtual bool IsOnline() { return true; }
  // 4. Calls `listener` with the online state whenever it changes. The default never
  // does and drops the listener.
  virtual void ListenForNetworkStatusChange(std::function<void(bool online)> /*listener*/) {}

  // 5. Makes the candidate local title of `item` for `suffix` (0: the natural title) in
  // `title`, which holds the previous candidate on entry. The default leaves it untouched.
  virtual void GenerateLocalTitle(const torvy::ds::Item& /*item*/, int /*suffix*/,
                                  std::string* /*title*/) {}
  // 6. The title stored for `item` when the store keeps local titles; the item's own
  // title by default.
  virtual std::string MakeLocalTitle(const torvy::ds::Item& item) { return item.title(); }
  // 7. The value kept in `stable_parents.local_title_hash` (the store keeps its low 32
  // bits).
  virtual uint64_t HashLocalTitle(const std::string& /*title*/) { return 0; }
  // 8. Whether a new item of this title and MIME type may ever be uploaded; an item that
  // may not stays on the device only ("do-not-upload").
  virtual bool ShouldUpload(const std::string& /*title*/, const std::string& /*mime_type*/) {
    return true;
  }
  // 9. The least number of bytes a content download of `context` should fetch from
  // `offset` when `length` bytes are wanted; 0 (no minimum) by default.
  virtual int64_t GetMinimumDownloadLength(const ContentContextImpl& /*context*/,
                                           int64_t /*length*/, int64_t /*offset*/) {
    return 0;
  }
  // 10.
  virtual bool IsBackgroundSyncingEnabled() { return true; }
  // 11. Runs `closure` once background syncing is enabled again; the default drops it.
  virtual void NotifyWhenBackgroundSyncingEnabled(std::function<void()> /*closure*/) {}
  // 12.
  virtual bool IsValidLocalTitle(const std::string& /*title*/) { return true; }
  // 13.
  virtual bool AreLocalTitlesCaseSensitive() { return true; }
  // 14. True when the stored and the given title name the same entry.
  virtual bool MatchLocalTitle(const std::string& stored, const std::string& given) {
    return stored == given;
  }
  // 15. The comparison form of a title.
  virtual std::string NormalizeLocalTitle(const std::string& title) { return title; }
  // 16. Tells the app that a batch response carried invalid credentials.
  virtual void NotifyInvalidCredentialInBatchResponse(
      const std::map<std::string, std::string>& /*headers*/) {}
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_PLATFORM_DELEGATE_H_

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
// The engine's five platform operations (ScheduleWork, IsOnline, IsBackgroundSyncingEnabled,
// NotifyWhenBackgroundSyncingEnabled, NotifyInvalidCredentialInBatchResponse) default to
// the Java-backed answers where there is one: background syncing is always enabled and
// its notification does nothing. By default ScheduleWork runs the closure at once (the
// caller is already on the engine's thread), IsOnline answers true and the credential
// notice is dropped.
//
// `Initialize` is called on the engine's thread; the local-title operations on the store's
// thread, so an implementation that overrides them must allow calls from it.
#ifndef FILESYNC_API_PLATFORM_DELEGATE_H_
#define FILESYNC_API_PLATFORM_DELEGATE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

class PlatformDelegate {
 public:
  virtual ~PlatformDelegate() = default;

  // Called once at engine start-up with the engine's options.
  virtual void Initialize(const options::InitializeOptions& options) = 0;

  // Whether a new item of this title and MIME type may ever be uploaded; an item that may
  // not stays on the device only ("do-not-upload").
  virtual bool ShouldUpload(const std::string& /*title*/, const std::string& /*mime_type*/) {
    return true;
  }
  // The title stored for `item` when the store keeps local titles; the item's own title
  // by default.
  virtual std::string MakeLocalTitle(const torvy::ds::Item& item) { return item.title(); }

  // Runs `closure` on the core's API thread.
  virtual void ScheduleWork(std::function<void()> closure) { closure(); }
  virtual bool IsOnline() { return true; }
  virtual bool IsBackgroundSyncingEnabled() { return true; }
  // Runs `closure` once background syncing is enabled again; the default drops it.
  virtual void NotifyWhenBackgroundSyncingEnabled(std::function<void()> /*closure*/) {}
  // Tells the app that a batch response carried invalid credentials.
  virtual void NotifyInvalidCredentialInBatchResponse(
      const std::map<std::string, std::string>& /*headers*/) {}

  // Makes the candidate local title of `item` for `suffix` (0: the natural title) in
  // `title`, which holds the previous candidate on entry. The default leaves it untouched.
  virtual void GenerateLocalTitle(const torvy::ds::Item& /*item*/, int /*suffix*/,
                                  std::string* /*title*/) {}
  virtual bool IsValidLocalTitle(const std::string& /*title*/) { return true; }
  // The value kept in `stable_parents.local_title_hash` (the store keeps its low 32 bits).
  virtual uint64_t HashLocalTitle(const std::string& /*title*/) { return 0; }
  virtual bool AreLocalTitlesCaseSensitive() { return true; }
  // True when the stored and the given title name the same entry.
  virtual bool MatchLocalTitle(const std::string& stored, const std::string& given) {
    return stored == given;
  }
  // The comparison form of a title.
  virtual std::string NormalizeLocalTitle(const std::string& title) { return title; }
};

}  // namespace vasko

#endif  // FILESYNC_API_PLATFORM_DELEGATE_H_

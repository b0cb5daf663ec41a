// The native halves of Quillbind__Vasko, Quillbind__QueryPage, Quillbind__ScrollList and
// Quillbind__LiveItem, and the Android log sink.
//
// JniVasko holds the client API: empty until native_initialize, which builds the local
// store, the Java platform delegate and the threaded adapter (Vasko::Create), and starts
// Initialize. Closing a JniVasko that was not shut down shuts it down first, so that no
// core thread outlives the state it works on. Results reach Java through callback adapters
// that serialize each result and call one cached Java method on the held callback object.
//
// The natives call these on the calling Java thread; the adapters run wherever the core
// delivers (the thread that runs the platform delegate's tasks, or the list's thread).
#ifndef FILESYNC_JNI_CLIENT_JNI_JNI_VASKO_H_
#define FILESYNC_JNI_CLIENT_JNI_JNI_VASKO_H_

#include <jni.h>

#include <cstdint>
#include <memory>
#include <string>

#include "filesync/api/livelist/scroll_list.h"
#include "filesync/api/vasko.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/jni/client/jni/java_calls.h"
#include "filesync/jni/client/jni/jni_handle.h"
#include "filesync/jni/client/jni/jni_query_page.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/query_page.h"

namespace vasko {

class CloudStore;

// Writes the core's log lines to the Android log under "Vasko": level 0 as debug, 2 as
// error, every other level as info.
class JniLogSink : public LogSink {
 public:
  static int PriorityForLevel(int32_t level);
  void Write(int32_t severity, std::unique_ptr<char[]> message) override;
};

class JniVasko : public JniHandle {
 public:
  JniVasko(std::unique_ptr<JavaGlobalRef> platform_delegate, std::shared_ptr<JniLogSink> sink);
  ~JniVasko() override;

  // Builds the core over `cloud_store` and starts Initialize; the status reaches
  // `callback`'s InitializeCallback.call. A second call answers GENERIC_ERROR.
  void Initialize(const options::InitializeOptions& options,
                  std::shared_ptr<CloudStore> cloud_store, SharedJavaRef callback);

  // The client API; null before Initialize.
  const std::shared_ptr<Vasko>& vasko() const { return vasko_; }
  const std::shared_ptr<LocalStore>& local_store() const { return local_store_; }

 private:
  std::shared_ptr<Vasko> vasko_;
  std::shared_ptr<LocalStore> local_store_;
  std::unique_ptr<JavaGlobalRef> platform_delegate_;
  std::shared_ptr<JniLogSink> log_sink_;
};

// A live list; empty when its creation failed (its natives then answer as an empty list).
class JniScrollList : public JniHandle {
 public:
  explicit JniScrollList(std::shared_ptr<ScrollList> list) : list_(std::move(list)) {}
  ScrollList* list() const { return list_.get(); }

 private:
  std::shared_ptr<ScrollList> list_;
};

// A copy of one item of a live list, read by the LiveItem getters.
class JniLiveItem : public JniHandle {
 public:
  explicit JniLiveItem(torvy::ds::Item item) : item_(std::move(item)) {}
  const torvy::ds::Item& item() const { return item_; }

  // The item's spaces as a bit set: bit v for each space v in 0..31 (others are skipped,
  // duplicates count once).
  int32_t SpacesBitset() const;
  // The folder features joined with "|".
  std::string FolderFeatures() const;

 private:
  torvy::ds::Item item_;
};

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JNI_VASKO_H_

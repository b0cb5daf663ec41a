// The platform delegate of the Android build: the core's host services answered by the
// app's Java Quillbind__PlatformDelegate object, and the native objects that carry a task,
// a network listener or a header map to Java as handles.
//
// Each Java call starts with the attach step (an executor's worker thread is attached
// under its executor's name) and checks the object's getJniKey; a wrong key is logged as
// "Failure to communicate over jni." and the call goes on. A Java exception thrown by any
// of the called methods is described and cleared. Callable from any thread; the delegate
// holds no mutable state.
#ifndef FILESYNC_JNI_CLIENT_JNI_JAVA_PLATFORM_DELEGATE_H_
#define FILESYNC_JNI_CLIENT_JNI_JAVA_PLATFORM_DELEGATE_H_

#include <jni.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/jni/client/jni/java_calls.h"
#include "filesync/jni/client/jni/jni_handle.h"

namespace vasko {

// The key the Java side's getJniKey returns.
inline constexpr int64_t kJniKey = 0x5641534b;

class JavaPlatformDelegate : public PlatformDelegate {
 public:
  explicit JavaPlatformDelegate(std::unique_ptr<JavaGlobalRef> delegate);

  void ScheduleWork(uint32_t delay_ms, std::function<void()> task) override;
  bool IsOnline() override;
  void ListenForNetworkStatusChange(std::function<void(bool online)> listener) override;
  void NotifyInvalidCredentialInBatchResponse(
      const std::map<std::string, std::string>& headers) override;

 private:
  // The environment of the calling thread after the attach step and the key check; null
  // when the thread cannot reach Java (the call is then dropped).
  JNIEnv* PrepareCall(JavaCallScope* scope) const;

  const std::unique_ptr<JavaGlobalRef> delegate_;
  const int64_t jni_key_ = kJniKey;
};

// Quillbind__PlatformDelegate_Task: each native_run runs the task again.
class JniTask : public JniHandle {
 public:
  explicit JniTask(std::function<void()> task) : task_(std::move(task)) {}
  void Run() {
    if (task_) task_();
  }

 private:
  std::function<void()> task_;
};

// Quillbind__PlatformDelegate_NetworkStatusChangeCallback.
class JniNetworkStatusChangeCallback : public JniHandle {
 public:
  explicit JniNetworkStatusChangeCallback(std::function<void(bool)> listener)
      : listener_(std::move(listener)) {}
  void Call(bool online) {
    if (listener_) listener_(online);
  }

 private:
  std::function<void(bool)> listener_;
};

// Quillbind__PlatformDelegate_HeaderMap: its own copy; names match case-sensitively.
class JniHeaderMap : public JniHandle {
 public:
  explicit JniHeaderMap(const std::map<std::string, std::string>& headers)
      : headers_(headers.begin(), headers.end()) {}
  // The value stored under exactly `name`, or "".
  std::string Get(const std::string& name) const;

 private:
  std::unordered_map<std::string, std::string> headers_;
};

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JAVA_PLATFORM_DELEGATE_H_

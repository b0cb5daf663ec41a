/*
 * Turns the core's requests to its host into calls on one Java object. Each service opens a
 * JavaCallScope, asks PrepareCall for the thread's environment and returns early when there is
 * none. A task, listener or header map is first wrapped in a native object whose ownership goes to
 * Java as a handle, and Java calls back through that handle.
 */
#include "filesync/jni/client/jni/java_platform_delegate.h"

#include <android/log.h>

#include <utility>

#include "filesync/jni/client/jni/java_method_ids.h"

namespace vasko {

JavaPlatformDelegate::JavaPlatformDelegate(std::unique_ptr<JavaGlobalRef> delegate)
    : delegate_(std::move(delegate)) {}

JNIEnv* JavaPlatformDelegate::PrepareCall(JavaCallScope* scope) const {
  JNIEnv* env = scope->env();
  if (env == nullptr || delegate_ == nullptr) return nullptr;
  const jint key = CallJavaInt(env, delegate_->get(), JavaMethod::kDelegateGetJniKey);
  // The jint is widened so that both sides compare as 64-bit values; the key fits a positive jint,
  // so sign extension leaves it unchanged.
  if (static_cast<int64_t>(key) != jni_key_) {
    __android_log_print(ANDROID_LOG_ERROR, "Vasko", "Failure to communicate over jni.");
  }
  return env;
}

void JavaPlatformDelegate::ScheduleWork(uint32_t delay_ms, std::function<void()> task) {
  JavaCallScope scope;
  JNIEnv* env = PrepareCall(&scope);
  if (env == nullptr) return;
  // Ownership passes to Java only after PrepareCall has succeeded, so a dropped call leaves no
  // released task behind without an owner.
  const jlong handle = ReleaseToJava(std::make_unique<JniTask>(std::move(task)));
  CallJavaVoid(env, delegate_->get(), JavaMethod::kDelegateExecute,
               static_cast<jlong>(static_cast<uint64_t>(delay_ms)), handle);
}

bool JavaPlatformDelegate::IsOnline() {
  JavaCallScope scope;
  JNIEnv* env = PrepareCall(&scope);
  // A thread that cannot reach Java reports offline.
  if (env == nullptr) return false;
  return CallJavaBoolean(env, delegate_->get(), JavaMethod::kDelegateIsOnline);
}

void JavaPlatformDelegate::ListenForNetworkStatusChange(std::function<void(bool)> listener) {
  JavaCallScope scope;
  JNIEnv* env = PrepareCall(&scope);
  if (env == nullptr) return;
  const jlong handle =
      ReleaseToJava(std::make_unique<JniNetworkStatusChangeCallback>(std::move(listener)));
  CallJavaVoid(env, delegate_->get(), JavaMethod::kDelegateListenForNetworkStatusChange, handle);
}

void JavaPlatformDelegate::NotifyInvalidCredentialInBatchResponse(
    const std::map<std::string, std::string>& headers) {
  JavaCallScope scope;
  JNIEnv* env = PrepareCall(&scope);
  if (env == nullptr) return;
  const jlong handle = ReleaseToJava(std::make_unique<JniHeaderMap>(headers));
  CallJavaVoid(env, delegate_->get(),
               JavaMethod::kDelegateNotifyInvalidCredentialInBatchResponse, handle);
}

std::string JniHeaderMap::Get(const std::string& name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? std::string() : it->second;
}

}  // namespace vasko

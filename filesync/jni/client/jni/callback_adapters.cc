#include "filesync/jni/client/jni/callback_adapters.h"

#include "filesync/jni/client/jni/java_string.h"
#include "filesync/jni/client/jni/jni_query_page.h"

namespace vasko {
namespace {

// The environment for one delivery to `callback`, or null when there is nothing to call.
JNIEnv* DeliveryEnv(const JavaCallScope& scope, const SharedJavaRef& callback) {
  if (callback == nullptr) return nullptr;
  return scope.env();
}

}  // namespace

void DeliverStatus(const SharedJavaRef& callback, JavaMethod method, Status status) {
  JavaCallScope scope;
  JNIEnv* env = DeliveryEnv(scope, callback);
  if (env == nullptr) return;
  CallJavaVoid(env, callback->get(), method, static_cast<jint>(status));
}

// The Java call of a callback adapter: the calling thread's environment, the argument
// made in it by `make` (a message as byte[], a text as String), then `method` with
// `status` (when given) and that argument; a pending exception is cleared after it.
template <typename MakeArgument>
void CallJavaCallback(const SharedJavaRef& callback, JavaMethod method, const Status* status,
                         MakeArgument make) {
  JavaCallScope scope;
  JNIEnv* env = DeliveryEnv(scope, callback);
  if (env == nullptr) return;
  jobject argument = make(env);
  if (argument == nullptr) {
    ClearJavaException(env);
    return;
  }
  if (status != nullptr) {
    CallJavaVoid(env, callback->get(), method, static_cast<jint>(*status), argument);
  } else {
    CallJavaVoid(env, callback->get(), method, argument);
  }
}

void DeliverMessage(const SharedJavaRef& callback, JavaMethod method,
                    const google::protobuf::MessageLite& message) {
  CallJavaCallback(callback, method, nullptr,
                      [&message](JNIEnv* env) { return NewJavaByteArray(env, message); });
}

void DeliverStatusAndMessage(const SharedJavaRef& callback, JavaMethod method, Status status,
                             const google::protobuf::MessageLite& message) {
  CallJavaCallback(callback, method, &status,
                      [&message](JNIEnv* env) { return NewJavaByteArray(env, message); });
}

void DeliverStatusAndText(const SharedJavaRef& callback, JavaMethod method, Status status,
                          const std::string& text) {
  CallJavaCallback(callback, method, &status,
                      [&text](JNIEnv* env) { return NewJavaStringFromUtf8(env, text); });
}

void DeliverHandle(const SharedJavaRef& callback, JavaMethod method,
                   std::unique_ptr<JniHandle> object) {
  JavaCallScope scope;
  JNIEnv* env = DeliveryEnv(scope, callback);
  if (env == nullptr) return;  // the object is freed: nobody could close it
  CallJavaVoid(env, callback->get(), method, ReleaseToJava(std::move(object)));
}

std::function<void(std::shared_ptr<QueryPage>)> MakeQueryPageAdapter(SharedJavaRef callback,
                                                                     JavaMethod method) {
  return [callback = std::move(callback), method](std::shared_ptr<QueryPage> page) {
    DeliverHandle(callback, method,
                  page != nullptr ? std::make_unique<JniQueryPage>(std::move(page)) : nullptr);
  };
}

Vasko::PollForChangesCallback MakePollForChangesAdapter(SharedJavaRef callback) {
  return [callback = std::move(callback)](Status status, const PollForChangesResult& result) {
    JavaCallScope scope;
    JNIEnv* env = DeliveryEnv(scope, callback);
    if (env == nullptr) return;
    CallJavaVoid(env, callback->get(), JavaMethod::kPollForChangesCallback,
                 static_cast<jint>(status), static_cast<jint>(result.change_count),
                 static_cast<jlong>(result.largest_change_id));
  };
}

}  // namespace vasko

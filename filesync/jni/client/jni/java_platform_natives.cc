// The natives of Quillbind__CloudStore, Quillbind__CloudStore_Factory,
// Quillbind__HttpRequestContext and the platform delegate's task, network-listener and
// header-map classes.
#include <limits>
#include <memory>
#include <string>

#include "filesync/jni/client/jni/java_cloud_store.h"
#include "filesync/jni/client/jni/java_platform_delegate.h"
#include "filesync/jni/client/jni/java_string.h"
#include "filesync/jni/client/jni/jni_natives.h"

namespace vasko {
namespace natives {
namespace {

JniHttpRequestContext* Context(jlong handle) {
  return FromHandle<JniHttpRequestContext>(handle);
}

// Whether `count` bytes fit `array`: 0 <= count <= its length.
bool FitsArray(JNIEnv* env, jbyteArray array, jint count) {
  return array != nullptr && count >= 0 && count <= env->GetArrayLength(array);
}

}  // namespace

void CloudStoreAddItem(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray bytes) {
  torvy::ds::Item item;
  if (!ParseJavaMessage(env, bytes, &item)) return;
  FromHandle<JniCloudStore>(handle)->AddItem(item);
}

jlong CloudStoreFactoryCreateReal(JNIEnv* env, jclass /*cls*/, jbyteArray bytes,
                                  jobject delegate_object) {
  options::InitializeOptions options;
  if (!ParseJavaMessage(env, bytes, &options)) return 0;
  SharedJavaRef delegate = JavaGlobalRef::Make(env, delegate_object);
  if (delegate == nullptr) return 0;
  std::shared_ptr<CloudStore> cloud_store = MakeJavaCloudStore(options, delegate);
  if (cloud_store == nullptr) return 0;
  return ReleaseToJava(std::make_unique<JniCloudStore>(std::move(cloud_store), delegate));
}

jlong CloudStoreFactoryCreateFake(JNIEnv* /*env*/, jclass /*cls*/) { return 0; }

jstring HttpGetMethod(JNIEnv* env, jclass /*cls*/, jlong handle) {
  return NewJavaStringFromUtf8(env, Context(handle)->Method());
}

jstring HttpGetUrl(JNIEnv* env, jclass /*cls*/, jlong handle) {
  return NewJavaStringFromUtf8(env, Context(handle)->Url());
}

jboolean HttpIsAsync(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return Context(handle)->IsAsync() ? JNI_TRUE : JNI_FALSE;
}

jbyteArray HttpGetRequestHeaders(JNIEnv* env, jclass /*cls*/, jlong handle) {
  return NewJavaByteArray(env, Context(handle)->RequestHeaders());
}

jboolean HttpHasRequestBody(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return Context(handle)->HasRequestBody() ? JNI_TRUE : JNI_FALSE;
}

void HttpAddResponseHeader(JNIEnv* env, jclass /*cls*/, jlong handle, jstring name,
                           jstring value) {
  Context(handle)->AddResponseHeader(JavaStringToUtf8(env, name), JavaStringToUtf8(env, value));
}

jint HttpReadRequestBody(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray array,
                         jint max_bytes) {
  if (!FitsArray(env, array, max_bytes)) return -1;
  std::string buffer(static_cast<size_t>(max_bytes), '\0');
  const int64_t read = Context(handle)->ReadRequestBody(max_bytes, &buffer[0]);
  if (read < 0) return -1;
  if (read > 0) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(read),
                            reinterpret_cast<const jbyte*>(buffer.data()));
  }
  return static_cast<jint>(read);
}

jboolean HttpWriteResponseBody(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray array,
                               jint count) {
  if (!FitsArray(env, array, count)) return JNI_FALSE;
  std::string buffer(static_cast<size_t>(count), '\0');
  if (count > 0) {
    env->GetByteArrayRegion(array, 0, count, reinterpret_cast<jbyte*>(&buffer[0]));
  }
  return Context(handle)->WriteResponseBody(count, buffer.data()) ? JNI_TRUE : JNI_FALSE;
}

void HttpOnSuccess(JNIEnv* /*env*/, jclass /*cls*/, jlong handle, jint http_code) {
  Context(handle)->OnSuccess(http_code);
}

void HttpOnError(JNIEnv* env, jclass /*cls*/, jlong handle, jint code, jstring message) {
  Context(handle)->OnError(code, JavaStringToUtf8(env, message));
}

jstring HeaderMapGet(JNIEnv* env, jclass /*cls*/, jlong handle, jstring name) {
  return NewJavaStringFromUtf8(env,
                               FromHandle<JniHeaderMap>(handle)->Get(JavaStringToUtf8(env, name)));
}

void NetworkStatusCall(JNIEnv* /*env*/, jclass /*cls*/, jlong handle, jboolean online) {
  FromHandle<JniNetworkStatusChangeCallback>(handle)->Call(online != JNI_FALSE);
}

void TaskRun(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) { FromHandle<JniTask>(handle)->Run(); }

}  // namespace natives
}  // namespace vasko

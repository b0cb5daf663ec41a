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

// A share of the context for the length of one native: a close on another thread meanwhile
// frees nothing the native uses. Null for a closed context.
std::shared_ptr<JniHttpRequestContext> Context(jlong handle) {
  return JavaContextHandles::Get().Find(handle);
}

// Whether `count` bytes fit `array`: 0 <= count <= its length.
bool FitsArray(JNIEnv* env, jbyteArray array, jint count) {
  // The null test must come first, because GetArrayLength may not be called on a null reference. A
  // count equal to the array's length is the largest accepted, and 0 fits every non-null array.
  return array != nullptr && count >= 0 && count <= env->GetArrayLength(array);
}

}  // namespace

void CloudStoreAddItem(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray bytes) {
  torvy::ds::Item item;
  // Bytes that do not parse add nothing, and the void return gives Java no result to check.
  if (!ParseJavaMessage(env, bytes, &item)) return;
  FromHandle<JniCloudStore>(handle)->AddItem(item);
}

jlong CloudStoreFactoryCreateReal(JNIEnv* env, jclass /*cls*/, jbyteArray bytes,
                                  jobject delegate_object) {
  options::InitializeOptions options;
  if (!ParseJavaMessage(env, bytes, &options)) return 0;
  // delegate_object is a local reference that ends with this native, so a global one is made
  // before anything keeps it. The same shared reference goes to the cloud store and to its handle
  // object.
  SharedJavaRef delegate = JavaGlobalRef::Make(env, delegate_object);
  if (delegate == nullptr) return 0;
  std::shared_ptr<CloudStore> cloud_store = MakeJavaCloudStore(options, delegate);
  if (cloud_store == nullptr) return 0;
  return ReleaseToJava(std::make_unique<JniCloudStore>(std::move(cloud_store), delegate));
}

// Creates nothing: 0 is the handle value that CloseHandle ignores.
jlong CloudStoreFactoryCreateFake(JNIEnv* /*env*/, jclass /*cls*/) { return 0; }

void HttpClose(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  // Closing goes through the same registry that Context searches, not through CloseHandle, so
  // later lookups of this handle find nothing.
  JavaContextHandles::Get().Close(handle);
}

jstring HttpGetMethod(JNIEnv* env, jclass /*cls*/, jlong handle) {
  const auto context = Context(handle);
  // A closed context answers with an empty string rather than null.
  return NewJavaStringFromUtf8(env, context ? context->Method() : std::string());
}

jstring HttpGetUrl(JNIEnv* env, jclass /*cls*/, jlong handle) {
  const auto context = Context(handle);
  return NewJavaStringFromUtf8(env, context ? context->Url() : std::string());
}

jboolean HttpIsAsync(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  const auto context = Context(handle);
  return context && context->IsAsync() ? JNI_TRUE : JNI_FALSE;
}

jbyteArray HttpGetRequestHeaders(JNIEnv* env, jclass /*cls*/, jlong handle) {
  const auto context = Context(handle);
  // No header serializes to no byte.
  return NewJavaByteArray(env, context ? context->RequestHeaders() : std::string());
}

jboolean HttpHasRequestBody(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  const auto context = Context(handle);
  return context && context->HasRequestBody() ? JNI_TRUE : JNI_FALSE;
}

void HttpAddResponseHeader(JNIEnv* env, jclass /*cls*/, jlong handle, jstring name,
                           jstring value) {
  const auto context = Context(handle);
  // JavaStringToUtf8 turns a null name or value into "", so the context is handed a string in both
  // places. After a close the header is dropped.
  if (context) context->AddResponseHeader(JavaStringToUtf8(env, name), JavaStringToUtf8(env, value));
}

jint HttpReadRequestBody(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray array,
                         jint max_bytes) {
  const auto context = Context(handle);
  if (!context || !FitsArray(env, array, max_bytes)) return -1;
  // The body is read into native memory first, and only the bytes really read are copied to Java.
  // With max_bytes 8192 and 100 bytes read, the first 100 array elements change, the rest keep
  // their contents, and 100 is returned. For max_bytes 0, &buffer[0] is still a valid address,
  // that of the terminator.
  std::string buffer(static_cast<size_t>(max_bytes), '\0');
  const int64_t read = context->ReadRequestBody(max_bytes, &buffer[0]);
  if (read < 0) return -1;
  if (read > 0) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(read),
                            reinterpret_cast<const jbyte*>(buffer.data()));
  }
  return static_cast<jint>(read);
}

jboolean HttpWriteResponseBody(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray array,
                               jint count) {
  const auto context = Context(handle);
  if (!context || !FitsArray(env, array, count)) return JNI_FALSE;
  std::string buffer(static_cast<size_t>(count), '\0');
  // A count of 0 skips the copy but is still forwarded to the context as an empty write.
  if (count > 0) {
    // The region is copied out, so no array elements stay pinned and nothing has to be released.
    // The copy lives only until this native returns.
    env->GetByteArrayRegion(array, 0, count, reinterpret_cast<jbyte*>(&buffer[0]));
  }
  return context->WriteResponseBody(count, buffer.data()) ? JNI_TRUE : JNI_FALSE;
}

void HttpOnSuccess(JNIEnv* /*env*/, jclass /*cls*/, jlong handle, jint http_code) {
  if (const auto context = Context(handle)) context->OnSuccess(http_code);
}

void HttpOnError(JNIEnv* env, jclass /*cls*/, jlong handle, jint code, jstring message) {
  // A null message reaches the context as "". The share taken in the condition lasts until OnError
  // has returned.
  if (const auto context = Context(handle)) context->OnError(code, JavaStringToUtf8(env, message));
}

jstring HeaderMapGet(JNIEnv* env, jclass /*cls*/, jlong handle, jstring name) {
  return NewJavaStringFromUtf8(env,
                               FromHandle<JniHeaderMap>(handle)->Get(JavaStringToUtf8(env, name)));
}

void NetworkStatusCall(JNIEnv* /*env*/, jclass /*cls*/, jlong handle, jboolean online) {
  // Any nonzero jboolean counts as online, not just JNI_TRUE.
  FromHandle<JniNetworkStatusChangeCallback>(handle)->Call(online != JNI_FALSE);
}

// Runs the task on the calling thread and does not free it: the handle stays valid until Java
// closes it, which must not happen during the run.
void TaskRun(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) { FromHandle<JniTask>(handle)->Run(); }

}  // namespace natives
}  // namespace vasko

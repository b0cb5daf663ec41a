// Test-only natives of com.zarnex.apps.torvy.vasko.android.NaturalCollatorTest: they
// compare through the collator from the Java thread, a core executor thread and a plain
// thread, and read the Android log stand-in.
#include <android/log_testing.h>
#include <jni.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/collator.h"
#include "testing/hang_guard.h"

namespace {

std::mutex executor_mutex;
// Guarded by executor_mutex. It is null before nativeStartExecutor and after nativeStopExecutor,
// and the calls between use it without a null check, so Java must keep that order.
std::unique_ptr<vasko::ThreadExecutor> executor;

// Copies the array by its length, so zero bytes survive: {0x61, 0x00, 0x62} gives a string of size
// 3. An empty array gives an empty string.
std::string Bytes(JNIEnv* env, jbyteArray array) {
  std::string bytes(static_cast<size_t>(env->GetArrayLength(array)), '\0');
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<jbyte*>(&bytes[0]));
  return bytes;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL
Java_com_zarnex_apps_torvy_vasko_android_NaturalCollatorTest_nativeDisableIcu(JNIEnv*, jclass) {
  // Both library paths lie under /nonexistent, so comparisons made afterwards are meant to run
  // without ICU.
  return vasko::SetIcuLibrarySettings(
      vasko::IcuLibrarySettings{"/nonexistent/libicuuc.so", "/nonexistent/libicui18n.so", 58, 51});
}

JNIEXPORT jint JNICALL Java_com_zarnex_apps_torvy_vasko_android_NaturalCollatorTest_nativeCompare(
    JNIEnv* env, jclass, jbyteArray a, jbyteArray b) {
  return vasko::CompareWithCollator(Bytes(env, a), Bytes(env, b));
}

JNIEXPORT void JNICALL
Java_com_zarnex_apps_torvy_vasko_android_NaturalCollatorTest_nativeStartExecutor(JNIEnv* env,
                                                                                jclass,
                                                                                jstring name) {
  const char* chars = env->GetStringUTFChars(name, nullptr);
  std::lock_guard<std::mutex> lock(executor_mutex);
  // The characters are released only after the constructor has used them. A second start destroys
  // the earlier executor here, under the lock.
  executor = std::make_unique<vasko::ThreadExecutor>(chars, nullptr);
  env->ReleaseStringUTFChars(name, chars);
}

JNIEXPORT jint JNICALL
Java_com_zarnex_apps_torvy_vasko_android_NaturalCollatorTest_nativeCompareOnExecutor(
    JNIEnv* env, jclass, jbyteArray a, jbyteArray b) {
  std::promise<int> result;
  auto future = result.get_future();
  {
    std::lock_guard<std::mutex> lock(executor_mutex);
    // The arrays are copied while still on the Java thread, because env may be used on that thread
    // alone. The lock ends before the wait, so it is not held during the comparison.
    executor->PostTask(VASKO_TRACE_SITE("Compare"),
                       [&result, a_bytes = Bytes(env, a), b_bytes = Bytes(env, b)] {
                         result.set_value(vasko::CompareWithCollator(a_bytes, b_bytes));
                       });
  }
  return hang_guard::AwaitValue(std::move(future), "the comparison on the core executor");
}

JNIEXPORT void JNICALL
Java_com_zarnex_apps_torvy_vasko_android_NaturalCollatorTest_nativeStopExecutor(JNIEnv*, jclass) {
  std::unique_ptr<vasko::ThreadExecutor> stopped;
  {
    std::lock_guard<std::mutex> lock(executor_mutex);
    // Moved out under the lock but shut down after it, so a slow shutdown does not block others on
    // the mutex.
    stopped = std::move(executor);
  }
  stopped->Shutdown();
}

JNIEXPORT jint JNICALL
Java_com_zarnex_apps_torvy_vasko_android_NaturalCollatorTest_nativeCompareOnPlainThread(
    JNIEnv* env, jclass, jbyteArray a, jbyteArray b) {
  int result = 0;
  std::thread plain([&result, a_bytes = Bytes(env, a), b_bytes = Bytes(env, b)] {
    result = vasko::CompareWithCollator(a_bytes, b_bytes);
  });
  // The join makes the plain thread's write to result visible and keeps the captured reference
  // valid.
  plain.join();
  return result;
}

JNIEXPORT jstring JNICALL
Java_com_zarnex_apps_torvy_vasko_android_NaturalCollatorTest_nativeLogTexts(JNIEnv* env, jclass,
                                                                           jstring tag) {
  const char* chars = env->GetStringUTFChars(tag, nullptr);
  std::string joined;
  for (const auto& record : platform_testing::LogRecordsWithTag(chars)) {
    // The separator goes between texts: "a" and "b" give "a\nb", and no records give an empty
    // string.
    if (!joined.empty()) joined += '\n';
    joined += record.text;
  }
  env->ReleaseStringUTFChars(tag, chars);
  return env->NewStringUTF(joined.c_str());
}

}  // extern "C"

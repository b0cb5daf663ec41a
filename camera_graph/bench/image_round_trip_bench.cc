// An image round trip through the Java layer: a 640 x 480 RGBA frame pushed from Java
// reaches a Java ImageProviderListener through the framework's event path, and the listener
// fetches the pixels with deliverImageTo into a Java ImageCallback, which reads them. The
// baseline passes the same direct buffer through one bare native call and reads the same
// bytes. Both are entered from here with one CallStaticVoidMethod per frame.

#include <jni.h>

#include "benchmark/benchmark.h"
#include "camera_graph/bench/embedded_jvm.h"

namespace mauk {
namespace tesk {
namespace bench {
namespace {

constexpr char kRoundTripBench[] = "com/zarnex/android/libraries/mauk/tesk/RoundTripBench";

// The baseline native: what a bare call does with a frame's buffer before Java reads it.
jobject BareCall(JNIEnv* env, jclass, jobject buffer) {
  void* address = env->GetDirectBufferAddress(buffer);
  const jlong capacity = env->GetDirectBufferCapacity(buffer);
  return address == nullptr || capacity <= 0 ? nullptr : buffer;
}

// The class with its baseline native registered and its frame set up.
jclass RoundTripClass() {
  static jclass type = [] {
    jclass found = BenchClass(kRoundTripBench);
    if (found == nullptr) return found;
    JNIEnv* env = BenchEnv();
    char name[] = "bareCall";
    char descriptor[] = "(Ljava/nio/ByteBuffer;)Ljava/nio/ByteBuffer;";
    JNINativeMethod bare{name, descriptor, reinterpret_cast<void*>(&BareCall)};
    if (env->RegisterNatives(found, &bare, 1) != JNI_OK ||
        CallStaticLong(found, "setUp") != 640 * 480 * 4) {
      env->ExceptionClear();
      return static_cast<jclass>(nullptr);
    }
    return found;
  }();
  return type;
}

// Runs the Java static `method` once per iteration; the frames Java counted must match.
void BM_ImageRoundTrip(benchmark::State& state, const char* method) {
  jclass type = RoundTripClass();
  if (type == nullptr) {
    state.SkipWithError("no benchmark class");
    return;
  }
  JNIEnv* env = BenchEnv();
  jmethodID run = env->GetStaticMethodID(type, method, "()V");
  const jlong before = CallStaticLong(type, "frames");
  for (auto _ : state) env->CallStaticVoidMethod(type, run);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    state.SkipWithError("a Java exception");
    return;
  }
  if (CallStaticLong(type, "frames") - before != static_cast<jlong>(state.iterations())) {
    state.SkipWithError("not every frame reached the Java reader");
  }
}
BENCHMARK_CAPTURE(BM_ImageRoundTrip, BareNativeCall, "bareRoundTrip");
BENCHMARK_CAPTURE(BM_ImageRoundTrip, ThroughTheFramework, "roundTrip");

}  // namespace
}  // namespace bench
}  // namespace tesk
}  // namespace mauk

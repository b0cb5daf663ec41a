// Director upcalls into Java: Action::Run on a Java-made Action, once overridden in Java and
// once not, against a bare CallStaticVoidMethod of the same work on the same attached thread.

#include <jni.h>

#include <cstdio>

#include "benchmark/benchmark.h"
#include "camera_graph/bench/embedded_jvm.h"
#include "camera_graph/jni/binding_support.h"
#include "camera_graph/mauk/tesk/core/action.h"

namespace mauk {
namespace tesk {
namespace bench {
namespace {

constexpr char kUpcallBench[] = "com/zarnex/android/libraries/mauk/tesk/UpcallBench";

jclass UpcallClass() {
  static jclass type = BenchClass(kUpcallBench);
  return type;
}

void BM_BareStaticCall(benchmark::State& state) {
  JNIEnv* env = BenchEnv();
  jmethodID count = env->GetStaticMethodID(UpcallClass(), "count", "()V");
  for (auto _ : state) env->CallStaticVoidMethod(UpcallClass(), count);
}
BENCHMARK(BM_BareStaticCall);

// Calls Action::Run on the Action that the Java factory `factory` makes. Java counts every
// run; a count that did not grow by the iterations means the upcalls never reached Java.
void BM_Upcall(benchmark::State& state, const char* factory, bool reaches_java) {
  if (UpcallClass() == nullptr) {
    state.SkipWithError("no benchmark class");
    return;
  }
  const jlong handle = CallStaticLong(UpcallClass(), factory);
  Action* action = handle <= 0 ? nullptr : jni::ObjectFromHandle<Action>(handle);
  if (action == nullptr) {
    state.SkipWithError("no Java action");
    return;
  }
  const jlong before = CallStaticLong(UpcallClass(), "runs");
  for (auto _ : state) action->Run();
  const jlong ran = CallStaticLong(UpcallClass(), "runs") - before;
  if (ran != (reaches_java ? static_cast<jlong>(state.iterations()) : 0)) {
    state.SkipWithError("the Java run count does not match the upcalls");
  }
}
BENCHMARK_CAPTURE(BM_Upcall, Overridden, "overridingAction", true);
BENCHMARK_CAPTURE(BM_Upcall, NotOverridden, "plainAction", false);

}  // namespace
}  // namespace bench
}  // namespace tesk
}  // namespace mauk

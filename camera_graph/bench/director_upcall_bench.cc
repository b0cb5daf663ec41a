// Director upcalls into Java, measured in a JVM that this binary embeds. The deliverable is
// loaded by the Java side; the loop calls Action::Run on a Java-made Action, once overridden
// in Java and once not, against a bare CallStaticVoidMethod of the same work on the same
// attached thread.
//
// Run as: mauk_tesk_director_upcall_bench (the class path and library path are built in).

#include <jni.h>

#include <cstdio>
#include <string>

#include "benchmark/benchmark.h"
#include "camera_graph/jni/binding_support.h"
#include "camera_graph/mauk/tesk/core/action.h"

namespace {

using mauk::tesk::Action;
using mauk::tesk::jni::ObjectFromHandle;

JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
jclass bench_class = nullptr;

bool StartJvm() {
  std::string class_path = std::string("-Djava.class.path=") + MAUK_TESK_BENCH_CLASSES;
  std::string library_path = std::string("-Djava.library.path=") + MAUK_TESK_LIBRARY_DIR;
  JavaVMOption options[2];
  options[0].optionString = class_path.data();
  options[1].optionString = library_path.data();
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = 2;
  args.options = options;
  args.ignoreUnrecognized = JNI_FALSE;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) return false;
  jclass local = env->FindClass("com/zarnex/android/libraries/mauk/tesk/UpcallBench");
  if (local == nullptr) {
    env->ExceptionDescribe();
    return false;
  }
  bench_class = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return true;
}

Action* ActionFrom(const char* factory) {
  jmethodID method = env->GetStaticMethodID(bench_class, factory, "()J");
  const jlong handle = env->CallStaticLongMethod(bench_class, method);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    return nullptr;
  }
  return ObjectFromHandle<Action>(handle);
}

void BM_BareStaticCall(benchmark::State& state) {
  jmethodID count = env->GetStaticMethodID(bench_class, "count", "()V");
  for (auto _ : state) env->CallStaticVoidMethod(bench_class, count);
}
BENCHMARK(BM_BareStaticCall);

// Calls Action::Run on the Action that the Java factory `factory` makes.
void BM_Upcall(benchmark::State& state, const char* factory) {
  Action* action = ActionFrom(factory);
  if (action == nullptr) {
    state.SkipWithError("no Java action");
    return;
  }
  for (auto _ : state) action->Run();
}
BENCHMARK_CAPTURE(BM_Upcall, Overridden, "overridingAction");
BENCHMARK_CAPTURE(BM_Upcall, NotOverridden, "plainAction");

}  // namespace

int main(int argc, char** argv) {
  if (!StartJvm()) {
    std::fprintf(stderr, "could not start the JVM\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Java counted every run of the baseline and of the override; zero means no upcall ran.
  jmethodID runs = env->GetStaticMethodID(bench_class, "runs", "()J");
  std::printf("Java runs counted: %lld\n",
              static_cast<long long>(env->CallStaticLongMethod(bench_class, runs)));
  return 0;
}

#include "camera_graph/bench/embedded_jvm.h"

#include <cstdio>
#include <string>

#include "benchmark/benchmark.h"
#include "testing/run_benchmarks.h"

namespace mauk {
namespace tesk {
namespace bench {
namespace {

JNIEnv* main_env = nullptr;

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
  JavaVM* vm = nullptr;
  return JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&main_env), &args) == JNI_OK;
}

}  // namespace

JNIEnv* BenchEnv() { return main_env; }

jclass BenchClass(const char* binary_name) {
  jclass local = main_env->FindClass(binary_name);
  if (local == nullptr) {
    main_env->ExceptionDescribe();
    return nullptr;
  }
  auto global = static_cast<jclass>(main_env->NewGlobalRef(local));
  main_env->DeleteLocalRef(local);
  return global;
}

jlong CallStaticLong(jclass type, const char* method) {
  jmethodID id = main_env->GetStaticMethodID(type, method, "()J");
  const jlong result = id == nullptr ? -1 : main_env->CallStaticLongMethod(type, id);
  if (main_env->ExceptionCheck()) {
    main_env->ExceptionDescribe();
    return -1;
  }
  return result;
}

}  // namespace bench
}  // namespace tesk
}  // namespace mauk

int main(int argc, char** argv) {
  if (!mauk::tesk::bench::StartJvm()) {
    std::fprintf(stderr, "could not start the JVM\n");
    return 1;
  }
  return native_testing::RunBenchmarks(&argc, argv);
}

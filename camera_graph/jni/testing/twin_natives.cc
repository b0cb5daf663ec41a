// Natives of com.zarnex.android.libraries.mauk.tesk.TwinNatives, built only into the test twin
// of libmauk_tesk_component: they run framework calls on a fresh native thread and read the
// log record, so Java tests can see what the deliverable does off Java threads.

#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "android/log.h"
#include "android/log_testing.h"
#include "base/commandlineflags.h"
#include "base/init_zarnex.h"
#include "base/logging.h"
#include "base/sysinfo.h"
#include "base/thread/thread.h"
#include "base/zarnexinit.h"
#include "camera_graph/jni/binding_support.h"
#include "camera_graph/mauk/tesk/core/action.h"
#include "filesync/base/util/status.h"
#include "motion/motion_estimation.h"
#include "motion/util/measure_time.h"
#include "absl/base/internal/raw_logging.h"

// String flags of base's camera build that no header declares, since nothing reads them.
namespace base_flags {
BASE_DECLARE_string(flagfile);
BASE_DECLARE_string(fromenv);
BASE_DECLARE_string(tryfromenv);
BASE_DECLARE_string(flags_reserved_1);
BASE_DECLARE_string(flags_reserved_2);
BASE_DECLARE_string(flags_reserved_3);
}  // namespace base_flags
namespace base_internal {
BASE_DECLARE_string(per_thread_reserved);
}  // namespace base_internal

namespace {

using mauk::tesk::Action;
using mauk::tesk::jni::ObjectFromHandle;

jint EnvStatus(JavaVM* vm) {
  void* env = nullptr;
  return vm->GetEnv(&env, JNI_VERSION_1_2);
}

// "registered", "retired" or "none" for a by-name lookup in the flag registry.
std::string RegistryEntry(const char* name) {
  base_flags::FlagRegistry* registry = base_flags::GetFlagRegistry();
  absl::MutexLock lock(registry->mutex());
  const base_flags::FlagObject* flag = registry->FindFlagLocked(name);
  if (flag == nullptr) return "none";
  return flag->retired ? std::string("retired:") + flag->file : "registered";
}

// "absent", "registered" or "ran" for a module initializer.
std::string InitializerState(const char* name) {
  const base_init::ZarnexInitializer* initializer = base_init::FindInitializer("module", name);
  if (initializer == nullptr) return "absent";
  return initializer->done() ? "ran" : "registered";
}

}  // namespace

// What loading the library set up, one "key=value" line each: the flag values, the flag
// registry's by-name view, the module initializers, the loading thread's record, the error
// spaces in registration order and every WARNING or worse logged so far. Called by the load
// test right after dlopen in a fresh child process. Copies at most `capacity` - 1 bytes and a
// terminating zero into `out`; returns the report's full length.
extern "C" __attribute__((visibility("default"))) size_t MaukTeskTwinLoadState(char* out,
                                                                               size_t capacity) {
  std::string report;
  auto line = [&](const std::string& key, const std::string& value) {
    report += key + "=" + value + "\n";
  };
  line("vmodule", base_logging::FLAGS_vmodule);
  line("procfs_prefix", base_logging::FLAGS_procfs_prefix);
  line("init_config_path", base_init::FLAGS_init_config_path.Get());
  line("init_identity", base_init::FLAGS_init_identity.Get());
  line("init_program_args", base_init::FLAGS_init_program_args.Get());
  line("init_log_tag", base_init::FLAGS_init_log_tag.Get());
  line("flagfile", base_flags::FLAGS_flagfile.Get());
  line("fromenv", base_flags::FLAGS_fromenv.Get());
  line("tryfromenv", base_flags::FLAGS_tryfromenv.Get());
  line("flags_reserved_1", base_flags::FLAGS_flags_reserved_1.Get());
  line("flags_reserved_2", base_flags::FLAGS_flags_reserved_2.Get());
  line("flags_reserved_3", base_flags::FLAGS_flags_reserved_3.Get());
  line("per_thread_reserved", base_internal::FLAGS_per_thread_reserved.Get());
  line("motion_estimation_note", video::stabilization::FLAGS_motion_estimation_note.Get());
  line("measure_time_filter", video::stabilization::FLAGS_measure_time_filter.Get());
  line("measure_time", video::stabilization::FLAGS_measure_time.Get() ? "true" : "false");
  line("measure_time.motion_analysis",
       video::stabilization::ShouldMeasureTime("motion/motion_analysis.cc") ? "timed"
                                                                             : "untimed");
  // A raw line goes to standard error through the prefix hook that load installs.
  ABSL_RAW_LOG(INFO, "load-state raw probe");
  for (const char* name : {"vmodule", "procfs_prefix", "flagfile", "fromenv", "tryfromenv",
                           "tracer_debug_refcounts", "motion_estimation_note",
                           "measure_time_filter", "measure_time", "flags_reserved_1",
                           "flags_reserved_2", "flags_reserved_3", "per_thread_reserved"}) {
    line(std::string("registry.") + name, RegistryEntry(name));
  }
  for (const char* name : {"malloc_memory_release_thread", "logging",
                           "command_line_flags_parsing", "command_line_flags_parsed"}) {
    line(std::string("initializer.") + name, InitializerState(name));
  }
  const LiveThread* self = LiveThread::Current();
  line("live_thread", self == nullptr ? "none" : self->name());
  std::string spaces;
  for (const util::ErrorSpace* space : util::ErrorSpace::RegisteredSpaces()) {
    if (!spaces.empty()) spaces += ",";
    spaces += space->SpaceName();
  }
  line("error_spaces", spaces);
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.priority >= ANDROID_LOG_WARN) line("log", record.text);
  }
  if (capacity > 0) {
    const size_t copied = std::min(report.size(), capacity - 1);
    std::memcpy(out, report.data(), copied);
    out[copied] = '\0';
  }
  return report.size();
}

// Runs the action of `action` (an Action holder) on a new native thread and reports the
// thread's attach state before and after, as "before=<status> after=<status>" (-2 is
// detached).
extern "C" JNIEXPORT jstring JNICALL
Java_com_zarnex_android_libraries_mauk_tesk_TwinNatives_runOnNativeThread(JNIEnv* env, jclass,
                                                                          jlong action) {
  JavaVM* vm = nullptr;
  env->GetJavaVM(&vm);
  Action* target = ObjectFromHandle<Action>(action);
  jint before = 0;
  jint after = 0;
  std::thread worker([&] {
    before = EnvStatus(vm);
    if (target != nullptr) target->Run();
    after = EnvStatus(vm);
  });
  worker.join();
  const std::string report =
      "before=" + std::to_string(before) + " after=" + std::to_string(after);
  return env->NewStringUTF(report.c_str());
}

namespace {

// A native thread that runs one action's callback over and over until it is told to stop.
struct NativeRuns {
  Action* target = nullptr;
  std::atomic<bool> stop{false};
  jint runs = 0;  // read after the join
  std::thread worker;
};

}  // namespace

// Starts a native thread that runs the action of `action` (an Action holder) again and again
// until stopNativeRuns. The thread attaches itself to the VM once for its whole run, as a
// framework thread may, so the loop is made of callbacks and not of attaches. Returns the
// token that stopNativeRuns takes.
extern "C" JNIEXPORT jlong JNICALL
Java_com_zarnex_android_libraries_mauk_tesk_TwinNatives_startNativeRuns(JNIEnv* env, jclass,
                                                                        jlong action) {
  JavaVM* vm = nullptr;
  env->GetJavaVM(&vm);
  auto runs = std::make_unique<NativeRuns>();
  runs->target = ObjectFromHandle<Action>(action);
  NativeRuns* shared = runs.get();
  runs->worker = std::thread([vm, shared] {
    void* thread_env = nullptr;
    if (vm->AttachCurrentThread(&thread_env, nullptr) != JNI_OK) return;
    while (!shared->stop.load()) {
      if (shared->target != nullptr) shared->target->Run();
      ++shared->runs;
    }
    vm->DetachCurrentThread();
  });
  return static_cast<jlong>(reinterpret_cast<intptr_t>(runs.release()));
}

// Stops and joins the thread of startNativeRuns; returns how many runs it made.
extern "C" JNIEXPORT jint JNICALL
Java_com_zarnex_android_libraries_mauk_tesk_TwinNatives_stopNativeRuns(JNIEnv*, jclass,
                                                                       jlong token) {
  std::unique_ptr<NativeRuns> runs(reinterpret_cast<NativeRuns*>(static_cast<intptr_t>(token)));
  runs->stop.store(true);
  runs->worker.join();
  return runs->runs;
}

// The text of the newest log record, or an empty String.
extern "C" JNIEXPORT jstring JNICALL
Java_com_zarnex_android_libraries_mauk_tesk_TwinNatives_lastLogText(JNIEnv* env, jclass) {
  const auto records = platform_testing::LogRecords();
  return env->NewStringUTF(records.empty() ? "" : records.back().text.c_str());
}

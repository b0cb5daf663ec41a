// Result delivery to Java, in an embedded JVM: the binding's callback adapter path
// (serialize a 100-item ItemQueryResponse, a new byte[] of it, CallVoidMethod, the local
// frame and the exception check) against the bare baseline (SerializeToArray into a
// buffer and CallVoidMethod with an array prepared once).
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "filesync/jni/client/jni/callback_adapters.h"
#include "filesync/jni/client/jni/java_method_ids.h"
#include "filesync/jni/client/jni/java_vm.h"

namespace vasko {
namespace {

// Times handing one serialized query response to a Java callback, through DeliverMessage and by a
// bare JNI call. Jvm() starts the virtual machine on first use and keeps it, the callback object
// and its method id for the life of the process. Both benchmarks call the same Java method with
// equal messages, so the gap between them is the adapter's overhead. The JNIEnv belongs to the
// thread that made it, so both must run on that thread.
struct EmbeddedJvm {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jobject callback = nullptr;  // a global reference
  jmethodID call = nullptr;
};

// The JVM, made once for the process on the benchmark's thread.
EmbeddedJvm& Jvm() {
  static EmbeddedJvm* jvm = [] {
    auto* made = new EmbeddedJvm;
    // JavaVMOption only points at this text, so the string must live until JNI_CreateJavaVM
    // returns.
    std::string class_path = std::string("-Djava.class.path=") + FILESYNC_JNI_BENCH_CLASSES;
    JavaVMOption options[] = {{&class_path[0], nullptr}};
    JavaVMInitArgs arguments{JNI_VERSION_1_6, 1, options, JNI_FALSE};
    if (JNI_CreateJavaVM(&made->vm, reinterpret_cast<void**>(&made->env), &arguments) != JNI_OK) {
      std::fprintf(stderr, "cannot create the JVM\n");
      std::abort();
    }
    SetCachedJavaVm(made->vm);
    jclass cls = made->env->FindClass("vaskojnibench/CountingCallback");
    jmethodID constructor = made->env->GetMethodID(cls, "<init>", "()V");
    jobject local = made->env->NewObject(cls, constructor);
    // A global reference, since the local one is deleted below and the object must outlast this
    // function.
    made->callback = made->env->NewGlobalRef(local);
    made->call = made->env->GetMethodID(cls, "call", "([B)V");
    // Registered under the constant that BM_DeliverThroughAdapter passes, so the adapter ends up
    // in the same call method that the baseline invokes directly.
    SetJavaMethodId(static_cast<int>(JavaMethod::kItemQueryCallback), made->call);
    made->env->DeleteLocalRef(local);
    made->env->DeleteLocalRef(cls);
    return made;
  }();
  return *jvm;
}

// Built from the index alone, so each call gives an equal message and both benchmarks carry the
// same number of bytes.
torvy::ds::ItemQueryResponse HundredItems() {
  torvy::ds::ItemQueryResponse response;
  response.set_status(Status::SUCCESS);
  for (int i = 0; i < 100; ++i) {
    torvy::ds::Item* item = response.add_item();
    item->set_id("item-" + std::to_string(i) + "-0123456789abcdef");
    item->set_title("A title of some length, number " + std::to_string(i));
    item->set_mime_type("application/vnd.zarnex-apps.document");
    item->set_modified_date_millis(1700000000000 + i);
    item->set_stable_id(1000 + i);
    item->set_starred(i % 3 == 0);
    item->add_owner()->set_name("owner@example.com");
  }
  return response;
}

void BM_DeliverThroughAdapter(benchmark::State& state) {
  EmbeddedJvm& jvm = Jvm();
  SharedJavaRef callback = JavaGlobalRef::Make(jvm.env, jvm.callback);
  const torvy::ds::ItemQueryResponse response = HundredItems();
  for (auto _ : state) {
    DeliverMessage(callback, JavaMethod::kItemQueryCallback, response);
  }
  state.SetBytesProcessed(state.iterations() * response.ByteSizeLong());
}
BENCHMARK(BM_DeliverThroughAdapter);

void BM_BareCallBaseline(benchmark::State& state) {
  EmbeddedJvm& jvm = Jvm();
  const torvy::ds::ItemQueryResponse response = HundredItems();
  const int size = static_cast<int>(response.ByteSizeLong());
  std::unique_ptr<char[]> buffer(new char[size]);
  // Sized for the message but never filled from buffer: the baseline leaves out both the new array
  // and the copy into it.
  jbyteArray prepared = jvm.env->NewByteArray(size);
  for (auto _ : state) {
    response.SerializeToArray(buffer.get(), size);
    jvm.env->CallVoidMethod(jvm.callback, jvm.call, prepared);
  }
  jvm.env->DeleteLocalRef(prepared);
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_BareCallBaseline);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();

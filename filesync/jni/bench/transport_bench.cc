// Content transfer through the binding's Java HTTP transport against java.net.http.HttpClient
// alone, in one embedded JVM, over the storage stand-in on loopback TLS: a 1 MiB download
// and a 64 KiB upload each way. JavaHttpTransport hands every request to the Java test
// app's doHttpRequest, which reads the request through the context natives, streams the
// body in 16 KiB chunks and writes the answer back through them; the baseline sends the
// same requests from Java with whole-array bodies. The ratio of each pair is the binding's
// cost. Times are wall-clock: the work runs on HttpClient's threads and the stand-in's.
#include <jni.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "filesync/jni/testing/embedded_jvm.h"
#include "filesync/jni/testing/java_test_app.h"

namespace vasko {
namespace {

constexpr size_t kDownloadBytes = 1 << 20;
constexpr size_t kUploadBytes = 64 << 10;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "transport benchmark: %s\n", why.c_str());
  std::abort();
}

// Everything the benchmarks share, made once on the benchmark's thread.
struct World {
  TempDir dir;
  std::unique_ptr<cloud::testing::StorageStandIn> server;
  jni_testing::EmbeddedJvm* jvm = nullptr;
  std::unique_ptr<jni_testing::JavaTestApp> app;
  std::unique_ptr<JavaHttpTransport> transport;
  jobject baseline = nullptr;  // a global reference to a PlainHttpClient
  jmethodID download = nullptr;
  jmethodID upload = nullptr;
  jbyteArray upload_body = nullptr;  // a global reference
  std::string download_url;
  std::string upload_body_bytes = std::string(kUploadBytes, 'u');
  std::atomic<int64_t> sessions{0};

  // A fresh upload session of the stand-in: a PUT of the whole body completes it.
  std::string NextSessionUrl() {
    return server->HttpsUrl("/upload/session/bench-" + std::to_string(++sessions));
  }
};

World& TheWorld() {
  static World* world = [] {
    auto* made = new World;  // lives as long as the process, as the VM does
    std::string error;
    made->server = cloud::testing::StorageStandIn::Start(made->dir.path(), &error);
    if (made->server == nullptr) Die(error);
    made->server->ServeFiles(/*largest_change_id=*/1);
    std::string content = PatternedBytes(kDownloadBytes);
    made->server->EditFile("big", cloud::testing::StorageStandIn::TextFileFields("big", "root"),
                           &content);
    made->download_url = made->server->HttpsUrl("/torvy/v2.1beta/files/big?alt=media");
    made->jvm = jni_testing::EmbeddedJvm::Start(
        {FILESYNC_JNI_TEST_APP_CLASSES, FILESYNC_JNI_TRANSPORT_BENCH_CLASSES,
         FILESYNC_JNI_PROTOBUF_JAR, FILESYNC_JNI_MESSAGES_JAR},
        /*check_jni=*/false, &error);
    if (made->jvm == nullptr) Die(error);
    JNIEnv* env = made->jvm->env();
    made->app = jni_testing::JavaTestApp::Make(env, made->server->certificate_pem(), &error);
    if (made->app == nullptr) Die(error);
    made->transport = std::make_unique<JavaHttpTransport>(cloud::HttpTransportOptions(),
                                                          made->app->delegate(), nullptr);
    jclass plain = env->FindClass("vaskojnibench/PlainHttpClient");
    if (plain == nullptr) Die("no baseline class: " + jni_testing::EmbeddedJvm::TakeException(env));
    jstring pem = env->NewStringUTF(made->server->certificate_pem().c_str());
    jstring token = env->NewStringUTF("test-token");
    jobject local = env->NewObject(
        plain, env->GetMethodID(plain, "<init>", "(Ljava/lang/String;Ljava/lang/String;)V"), pem,
        token);
    if (local == nullptr) Die("no baseline: " + jni_testing::EmbeddedJvm::TakeException(env));
    made->baseline = env->NewGlobalRef(local);
    made->download = env->GetMethodID(plain, "download", "(Ljava/lang/String;)J");
    made->upload = env->GetMethodID(plain, "upload", "(Ljava/lang/String;[B)I");
    jbyteArray body = env->NewByteArray(static_cast<jsize>(kUploadBytes));
    env->SetByteArrayRegion(body, 0, static_cast<jsize>(kUploadBytes),
                            reinterpret_cast<const jbyte*>(made->upload_body_bytes.data()));
    made->upload_body = static_cast<jbyteArray>(env->NewGlobalRef(body));
    for (jobject ref : {static_cast<jobject>(plain), static_cast<jobject>(pem),
                        static_cast<jobject>(token), local, static_cast<jobject>(body)}) {
      env->DeleteLocalRef(ref);
    }
    return made;
  }();
  return *world;
}

// One request through the Java transport; its HTTP code and body.
int ThroughJavaTransport(World& world, const char* method, const std::string& url,
                         const std::string* body, std::string* answer) {
  std::unique_ptr<cloud::HttpRequest> request = world.transport->NewHttpRequest(method);
  request->set_url(url);
  if (body != nullptr) {
    request->AddHeader("Content-Type", "application/octet-stream");
    request->set_content_reader(cloud::MakeOwnedStringReader(*body));
  }
  if (!request->Execute().ok()) return -1;
  request->response()->BodyToString(answer);
  return request->response()->http_code();
}

void BM_DownloadThroughJavaHttpTransport(benchmark::State& state) {
  World& world = TheWorld();
  std::string body;
  for (auto _ : state) {
    if (ThroughJavaTransport(world, "GET", world.download_url, nullptr, &body) != 200 ||
        body.size() != kDownloadBytes) {
      state.SkipWithError("the download failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kDownloadBytes));
}
BENCHMARK(BM_DownloadThroughJavaHttpTransport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadThroughHttpClientAlone(benchmark::State& state) {
  World& world = TheWorld();
  JNIEnv* env = world.jvm->env();
  jstring url = env->NewStringUTF(world.download_url.c_str());
  for (auto _ : state) {
    if (env->CallLongMethod(world.baseline, world.download, url) !=
            static_cast<jlong>(kDownloadBytes) ||
        env->ExceptionCheck()) {
      jni_testing::EmbeddedJvm::TakeException(env);
      state.SkipWithError("the download failed");
      break;
    }
  }
  env->DeleteLocalRef(url);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kDownloadBytes));
}
BENCHMARK(BM_DownloadThroughHttpClientAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadThroughJavaHttpTransport(benchmark::State& state) {
  World& world = TheWorld();
  std::string answer;
  for (auto _ : state) {
    if (ThroughJavaTransport(world, "PUT", world.NextSessionUrl(), &world.upload_body_bytes,
                             &answer) != 200) {
      state.SkipWithError("the upload failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kUploadBytes));
}
BENCHMARK(BM_UploadThroughJavaHttpTransport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadThroughHttpClientAlone(benchmark::State& state) {
  World& world = TheWorld();
  JNIEnv* env = world.jvm->env();
  for (auto _ : state) {
    jstring url = env->NewStringUTF(world.NextSessionUrl().c_str());
    const jint code = env->CallIntMethod(world.baseline, world.upload, url, world.upload_body);
    env->DeleteLocalRef(url);
    if (code != 200 || env->ExceptionCheck()) {
      jni_testing::EmbeddedJvm::TakeException(env);
      state.SkipWithError("the upload failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kUploadBytes));
}
BENCHMARK(BM_UploadThroughHttpClientAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();

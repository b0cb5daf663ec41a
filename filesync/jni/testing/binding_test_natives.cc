// Test-only natives of vaskojnitest.BindingProbe, linked into the testing build of the
// binding (vasko_native_testing): they drive the Java platform delegate, the Java HTTP
// transport and the live-item handle from core threads, as the core would, so that Java
// tests see the calls exactly as a running core makes them.
#include <jni.h>
#include <unistd.h>

#include <cstdio>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/cloud/data/data_reader.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/jni/client/jni/java_calls.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "filesync/jni/client/jni/java_platform_delegate.h"
#include "filesync/jni/client/jni/java_string.h"
#include "filesync/jni/client/jni/jni_vasko.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace {

// A delegate driven from an executor thread named like the core's, with what its tasks
// and listener did.
struct DelegateProbe {
  std::unique_ptr<ThreadExecutor> executor;
  std::shared_ptr<JavaPlatformDelegate> delegate;
  std::mutex mutex;
  std::vector<std::string> events;

  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }

  // Runs `work` on the executor and waits for it.
  template <typename Work>
  auto RunOnExecutor(Work work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    executor->PostTask(VASKO_TRACE_SITE("Probe"), [&task] { task(); });
    return result.get();
  }
};

// A body writer that keeps what it is given and whether it was ended.
class RecordingWriter : public cloud::DataWriter {
 public:
  RecordingWriter(std::string* body, bool* ended) : body_(body), ended_(ended) {}

 protected:
  util::Status EndImpl() override {
    *ended_ = true;
    return util::Status();
  }
  util::Status WriteImpl(int64_t count, const char* bytes) override {
    body_->append(bytes, static_cast<size_t>(count));
    return util::Status();
  }
  std::unique_ptr<cloud::DataReader> ToReaderImpl(cloud::DataReader::OnDestroy) override {
    return cloud::MakeOwnedStringReader(*body_);
  }

 private:
  std::string* const body_;
  bool* const ended_;
};

DelegateProbe* Probe(jlong handle) { return reinterpret_cast<DelegateProbe*>(handle); }

jobjectArray ToJavaStrings(JNIEnv* env, const std::vector<std::string>& values) {
  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(values.size()), string_class,
                                           nullptr);
  for (size_t i = 0; i < values.size(); ++i) {
    jstring value = NewJavaStringFromUtf8(env, values[i]);
    env->SetObjectArrayElement(array, static_cast<jsize>(i), value);
    env->DeleteLocalRef(value);
  }
  env->DeleteLocalRef(string_class);
  return array;
}

std::vector<std::string> FromJavaStrings(JNIEnv* env, jobjectArray array) {
  std::vector<std::string> values;
  if (array == nullptr) return values;
  for (jsize i = 0; i < env->GetArrayLength(array); ++i) {
    auto value = static_cast<jstring>(env->GetObjectArrayElement(array, i));
    values.push_back(JavaStringToUtf8(env, value));
    env->DeleteLocalRef(value);
  }
  return values;
}

}  // namespace
}  // namespace vasko

using vasko::DelegateProbe;
using vasko::Probe;

namespace {

// A capture of standard error: the temporary file it goes to and the descriptor it replaced.
struct StandardErrorCapture {
  std::FILE* file = nullptr;
  int saved = -1;
};

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_vaskojnitest_BindingProbe_newDelegate(JNIEnv* env, jclass,
                                                                   jobject delegate,
                                                                   jstring executor_name) {
  auto probe = std::make_unique<DelegateProbe>();
  probe->executor =
      std::make_unique<vasko::ThreadExecutor>(vasko::JavaStringToUtf8(env, executor_name), nullptr);
  probe->delegate = std::make_shared<vasko::JavaPlatformDelegate>(
      vasko::JavaGlobalRef::Make(env, delegate));
  return reinterpret_cast<jlong>(probe.release());
}

JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_closeDelegate(JNIEnv*, jclass,
                                                                    jlong handle) {
  std::unique_ptr<DelegateProbe> probe(Probe(handle));
  // The delegate's reference goes on the executor thread, as the core releases it.
  probe->RunOnExecutor([&probe] { probe->delegate.reset(); });
  probe->executor->Shutdown();
}

JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_schedule(JNIEnv*, jclass, jlong handle,
                                                               jlong delay, jint id) {
  DelegateProbe* probe = Probe(handle);
  probe->RunOnExecutor([probe, delay, id] {
    probe->delegate->ScheduleWork(static_cast<uint32_t>(delay), [probe, id] {
      probe->Record("ran " + std::to_string(id));
    });
  });
}

JNIEXPORT jboolean JNICALL Java_vaskojnitest_BindingProbe_isOnline(JNIEnv*, jclass,
                                                                   jlong handle) {
  DelegateProbe* probe = Probe(handle);
  return probe->RunOnExecutor([probe] { return probe->delegate->IsOnline(); }) ? JNI_TRUE
                                                                              : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_listen(JNIEnv*, jclass, jlong handle) {
  DelegateProbe* probe = Probe(handle);
  probe->RunOnExecutor([probe] {
    probe->delegate->ListenForNetworkStatusChange([probe](bool online) {
      probe->Record(online ? "online" : "offline");
    });
  });
}

JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_notifyInvalidCredential(
    JNIEnv* env, jclass, jlong handle, jobjectArray names_and_values) {
  DelegateProbe* probe = Probe(handle);
  const std::vector<std::string> values = vasko::FromJavaStrings(env, names_and_values);
  std::map<std::string, std::string> headers;
  for (size_t i = 0; i + 1 < values.size(); i += 2) headers[values[i]] = values[i + 1];
  probe->RunOnExecutor(
      [probe, &headers] { probe->delegate->NotifyInvalidCredentialInBatchResponse(headers); });
}

JNIEXPORT jobjectArray JNICALL Java_vaskojnitest_BindingProbe_events(JNIEnv* env, jclass,
                                                                     jlong handle) {
  DelegateProbe* probe = Probe(handle);
  std::lock_guard<std::mutex> lock(probe->mutex);
  return vasko::ToJavaStrings(env, probe->events);
}

JNIEXPORT jlong JNICALL Java_vaskojnitest_BindingProbe_newLiveItem(JNIEnv* env, jclass,
                                                                   jbyteArray bytes) {
  torvy::ds::Item item;
  if (!vasko::ParseJavaMessage(env, bytes, &item)) return 0;
  return vasko::ReleaseToJava(std::make_unique<vasko::JniLiveItem>(std::move(item)));
}

// Executes one request through a JavaHttpTransport on a "vasko_thread" executor and
// describes the outcome: "code=<http code> status=<transport status> headers=<n: v|...>
// body=<bytes>".
JNIEXPORT jstring JNICALL Java_vaskojnitest_BindingProbe_executeRequest(
    JNIEnv* env, jclass, jobject delegate, jstring method, jstring url,
    jobjectArray header_names_and_values, jbyteArray body, jboolean asynchronous,
    jlong timeout_ms) {
  vasko::cloud::HttpTransportOptions options;
  auto transport = std::make_unique<vasko::JavaHttpTransport>(
      options, vasko::JavaGlobalRef::Make(env, delegate), nullptr);
  std::unique_ptr<vasko::cloud::HttpRequest> request =
      transport->NewHttpRequest(vasko::JavaStringToUtf8(env, method));
  request->set_url(vasko::JavaStringToUtf8(env, url));
  const std::vector<std::string> headers = vasko::FromJavaStrings(env, header_names_and_values);
  for (size_t i = 0; i + 1 < headers.size(); i += 2) request->AddHeader(headers[i], headers[i + 1]);
  if (body != nullptr) {
    std::string content(static_cast<size_t>(env->GetArrayLength(body)), '\0');
    env->GetByteArrayRegion(body, 0, static_cast<jsize>(content.size()),
                            reinterpret_cast<jbyte*>(&content[0]));
    request->set_content_reader(vasko::cloud::MakeOwnedStringReader(std::move(content)));
  }
  request->mutable_options()->timeout_ms = timeout_ms;
  std::string response_body;
  bool ended = false;
  request->response()->set_body_writer(
      std::make_unique<vasko::RecordingWriter>(&response_body, &ended));

  vasko::ThreadExecutor executor("vasko_thread", nullptr);
  std::promise<void> done;
  executor.PostTask(VASKO_TRACE_SITE("Execute"), [&] {
    if (asynchronous) {
      request->DoExecuteAsync(request->response(), [&done] { done.set_value(); });
    } else {
      request->DoExecute(request->response());
      done.set_value();
    }
  });
  hang_guard::AwaitValue(done.get_future(), "done");
  executor.Shutdown();

  vasko::cloud::HttpResponse* response = request->response();
  std::string summary = "code=" + std::to_string(response->http_code()) + " status=" +
                        (response->transport_status().ok()
                             ? std::string("OK")
                             : response->transport_status().ToString()) +
                        " headers=";
  bool first = true;
  for (const auto& [name, value] : response->headers()) {
    summary += (first ? "" : "|") + name + ": " + value;
    first = false;
  }
  summary += std::string(" ended=") + (ended ? "yes" : "no");
  summary += " body=" + response_body;
  request.reset();
  transport.reset();
  return vasko::NewJavaStringFromUtf8(env, summary);
}

// Takes a global reference to `object` and releases it on a plain thread that is not
// attached to the VM (and is no executor's): the release must attach for itself.
JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_releaseOnPlainThread(JNIEnv* env, jclass,
                                                                           jobject object) {
  std::unique_ptr<vasko::JavaGlobalRef> reference = vasko::JavaGlobalRef::Make(env, object);
  std::thread releaser([reference = std::move(reference)]() mutable { reference.reset(); });
  releaser.join();
}

// Starts an asynchronous request through a JavaHttpTransport and destroys the request and
// the transport at once, as a core that drops its requests does; true when the dropped
// request's completion was called (it must not be).
JNIEXPORT jboolean JNICALL Java_vaskojnitest_BindingProbe_startAndDropRequest(JNIEnv* env, jclass,
                                                                              jobject delegate,
                                                                              jstring url) {
  vasko::cloud::HttpTransportOptions options;
  auto transport = std::make_unique<vasko::JavaHttpTransport>(
      options, vasko::JavaGlobalRef::Make(env, delegate), nullptr);
  std::unique_ptr<vasko::cloud::HttpRequest> request = transport->NewHttpRequest("GET");
  request->set_url(vasko::JavaStringToUtf8(env, url));
  request->mutable_options()->timeout_ms = 600000;
  bool completed = false;
  vasko::ThreadExecutor executor("vasko_thread", nullptr);
  std::promise<void> started;
  executor.PostTask(VASKO_TRACE_SITE("StartAndDrop"), [&] {
    request->DoExecuteAsync(request->response(), [&completed] { completed = true; });
    request.reset();
    transport.reset();
    started.set_value();
  });
  hang_guard::AwaitValue(started.get_future(), "started");
  executor.Shutdown();
  return completed ? JNI_TRUE : JNI_FALSE;
}

// The storage stand-in for Java tests (the gtest fixture's launcher): started in
// `directory` on ephemeral loopback ports with a per-run certificate.
JNIEXPORT jlong JNICALL Java_vaskojnitest_BindingProbe_startStandIn(JNIEnv* env, jclass,
                                                                    jstring directory) {
  std::string error;
  auto stand_in = vasko::cloud::testing::StorageStandIn::Start(
      vasko::JavaStringToUtf8(env, directory), &error);
  return reinterpret_cast<jlong>(stand_in.release());
}

JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_stopStandIn(JNIEnv*, jclass,
                                                                  jlong handle) {
  delete reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle);
}

JNIEXPORT jstring JNICALL Java_vaskojnitest_BindingProbe_standInUrl(JNIEnv* env, jclass,
                                                                    jlong handle, jstring path) {
  auto* stand_in = reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle);
  return vasko::NewJavaStringFromUtf8(env, stand_in->HttpsUrl(vasko::JavaStringToUtf8(env, path)));
}

JNIEXPORT jstring JNICALL Java_vaskojnitest_BindingProbe_standInCertificate(JNIEnv* env, jclass,
                                                                            jlong handle) {
  auto* stand_in = reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle);
  return vasko::NewJavaStringFromUtf8(env, stand_in->certificate_pem());
}

// Queues one answer: status, header names and values, body.
JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_scriptAnswer(
    JNIEnv* env, jclass, jlong handle, jint status, jobjectArray names_and_values,
    jbyteArray body) {
  auto* stand_in = reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle);
  vasko::cloud::testing::ScriptedAnswer answer;
  answer.status = status;
  const std::vector<std::string> headers = vasko::FromJavaStrings(env, names_and_values);
  for (size_t i = 0; i + 1 < headers.size(); i += 2) {
    answer.headers.emplace_back(headers[i], headers[i + 1]);
  }
  if (body != nullptr) {
    answer.body.resize(static_cast<size_t>(env->GetArrayLength(body)));
    env->GetByteArrayRegion(body, 0, static_cast<jsize>(answer.body.size()),
                            reinterpret_cast<jbyte*>(&answer.body[0]));
  }
  stand_in->Script({answer});
}

// Queues one answer that the stand-in holds until released.
JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_scriptHeldAnswer(JNIEnv*, jclass,
                                                                       jlong handle) {
  vasko::cloud::testing::ScriptedAnswer answer;
  answer.hold = true;
  reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle)->Script({answer});
}

JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_releaseHeld(JNIEnv*, jclass, jlong handle) {
  reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle)->Release();
}

// Blocks until the stand-in has received `count` requests.
JNIEXPORT void JNICALL Java_vaskojnitest_BindingProbe_waitForRequests(JNIEnv*, jclass,
                                                                      jlong handle, jint count) {
  reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle)->WaitForRequests(
      static_cast<size_t>(count));
}

// Each request received so far: "<request line>\n<name>: <value>\n...\n\n<body>".
JNIEXPORT jobjectArray JNICALL Java_vaskojnitest_BindingProbe_standInRequests(JNIEnv* env, jclass,
                                                                              jlong handle) {
  auto* stand_in = reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle);
  std::vector<std::string> described;
  for (const auto& request : stand_in->Requests()) {
    std::string text = request.request_line + "\n";
    for (const auto& [name, value] : request.headers) text += name + ": " + value + "\n";
    described.push_back(text + "\n" + request.body);
  }
  return vasko::ToJavaStrings(env, described);
}

// One stand-in command line (JSON) and its answer line, as the launcher speaks them.
JNIEXPORT jstring JNICALL Java_vaskojnitest_BindingProbe_standInCommand(JNIEnv* env, jclass,
                                                                        jlong handle,
                                                                        jstring line) {
  auto* stand_in = reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle);
  return vasko::NewJavaStringFromUtf8(
      env, stand_in->CommandLine(vasko::JavaStringToUtf8(env, line)));
}

// The stand-in's files, one "<id>|<title>|<parent ids, comma-separated>|<trashed>|<etag>"
// each, in id order.
JNIEXPORT jobjectArray JNICALL Java_vaskojnitest_BindingProbe_standInFiles(JNIEnv* env, jclass,
                                                                           jlong handle) {
  auto* stand_in = reinterpret_cast<vasko::cloud::testing::StorageStandIn*>(handle);
  std::vector<std::string> described;
  for (const auto& [id, file] : stand_in->Files()) {
    std::string parents;
    for (const Json::Value& parent : file.metadata["parents"]) {
      if (!parents.empty()) parents += ",";
      parents += parent["id"].asString();
    }
    const bool trashed = file.metadata["labels"]["trashed"].asBool();
    described.push_back(id + "|" + file.metadata["title"].asString() + "|" + parents + "|" +
                        (trashed ? "true" : "false") + "|" + file.metadata["etag"].asString());
  }
  return vasko::ToJavaStrings(env, described);
}

// Points descriptor 2 at an unlinked temporary file, so that what the VM and the binding
// write to standard error (exception descriptions included) is kept for the test to read;
// the handle holds the descriptor to restore. 0 when the capture could not start.
JNIEXPORT jlong JNICALL Java_vaskojnitest_BindingProbe_captureStandardError(JNIEnv*, jclass) {
  auto capture = std::make_unique<StandardErrorCapture>();
  capture->file = std::tmpfile();
  if (capture->file == nullptr) return 0;
  std::fflush(stderr);
  capture->saved = dup(STDERR_FILENO);
  if (capture->saved < 0 || dup2(fileno(capture->file), STDERR_FILENO) < 0) {
    if (capture->saved >= 0) close(capture->saved);
    std::fclose(capture->file);
    return 0;
  }
  return reinterpret_cast<jlong>(capture.release());
}

// Restores descriptor 2 and returns what was written to it since the capture started.
JNIEXPORT jstring JNICALL Java_vaskojnitest_BindingProbe_endStandardErrorCapture(JNIEnv* env,
                                                                                 jclass,
                                                                                 jlong handle) {
  std::unique_ptr<StandardErrorCapture> capture(
      reinterpret_cast<StandardErrorCapture*>(handle));
  if (capture == nullptr) return env->NewStringUTF("");
  std::fflush(stderr);
  dup2(capture->saved, STDERR_FILENO);
  close(capture->saved);
  std::string text;
  std::rewind(capture->file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), capture->file)) > 0;) {
    text.append(buffer, n);
  }
  std::fclose(capture->file);
  return env->NewStringUTF(text.c_str());
}

}  // extern "C"

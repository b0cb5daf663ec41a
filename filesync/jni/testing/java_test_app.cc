/*
 * Turns the PEM text into a live Java delegate and later stops it. Make looks up both classes,
 * constructs the looper and its HTTP handler, stores the handler in the looper's field and keeps
 * one global reference; the destructor calls shutdown through that reference.
 */
#include "filesync/jni/testing/java_test_app.h"

#include "filesync/jni/client/jni/java_vm.h"
#include "filesync/jni/testing/embedded_jvm.h"

namespace vasko {
namespace jni_testing {

std::unique_ptr<JavaTestApp> JavaTestApp::Make(JNIEnv* env, const std::string& certificate_pem,
                                               std::string* error) {
  jclass looper_class = env->FindClass("vaskojnitest/LooperDelegate");
  jclass http_class = looper_class != nullptr ? env->FindClass("vaskojnitest/HttpClientTransport")
                                              : nullptr;
  // http_class is also null when the looper class was not found, so one test covers both lookups.
  if (http_class == nullptr) {
    *error = "the test app's classes: " + EmbeddedJvm::TakeException(env);
    return nullptr;
  }
  jobject looper = env->NewObject(looper_class, env->GetMethodID(looper_class, "<init>", "()V"));
  jstring pem = env->NewStringUTF(certificate_pem.c_str());  // PEM is ASCII
  jstring token = env->NewStringUTF("test-token");
  jobject http = looper != nullptr
                     ? env->NewObject(http_class,
                                      env->GetMethodID(http_class, "<init>",
                                                       "(Ljava/lang/String;Ljava/lang/String;)V"),
                                      pem, token)
                     : nullptr;
  std::unique_ptr<JavaTestApp> app;
  // A null looper leaves http null too, so this catches a failure of either constructor.
  if (http == nullptr) {
    *error = "the test app's delegate: " + EmbeddedJvm::TakeException(env);
  } else {
    env->SetObjectField(
        looper,
        env->GetFieldID(looper_class, "http", "Lvaskojnitest/LooperDelegate$HttpHandler;"), http);
    app.reset(new JavaTestApp(JavaGlobalRef::Make(env, looper)));
  }
  // On a native thread no returning Java frame frees local references, so they are dropped here on
  // success and failure alike.
  for (jobject local : {static_cast<jobject>(looper_class), static_cast<jobject>(http_class),
                        looper, static_cast<jobject>(pem), static_cast<jobject>(token), http}) {
    if (local != nullptr) env->DeleteLocalRef(local);
  }
  return app;
}

JavaTestApp::~JavaTestApp() {
  JNIEnv* env = GetJniEnv();
  if (env == nullptr || delegate_ == nullptr) return;
  jclass looper_class = env->GetObjectClass(delegate_->get());
  env->CallIntMethod(delegate_->get(), env->GetMethodID(looper_class, "shutdown", "()I"));
  // A destructor has no way to report a Java exception, so its text is taken and dropped.
  EmbeddedJvm::TakeException(env);
  env->DeleteLocalRef(looper_class);
}

std::unique_ptr<JavaGlobalRef> JavaTestApp::NewDelegateRef(JNIEnv* env) const {
  return JavaGlobalRef::Make(env, delegate_->get());
}

}  // namespace jni_testing
}  // namespace vasko

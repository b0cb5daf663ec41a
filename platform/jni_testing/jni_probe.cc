// Natives of nativetest.probe.JniProbeTest: a value in, a value out, an array, and a Java
// exception raised from native code.
#include <jni.h>

#include <algorithm>
#include <vector>

namespace {

// Hidden helper: must not show up among the exported names.
jint Sum(jint a, jint b) { return static_cast<jint>(static_cast<unsigned>(a) + b); }

}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  return JNI_VERSION_1_6;
}

JNIEXPORT jint Java_nativetest_probe_JniProbeTest_add(JNIEnv*, jclass, jint a, jint b) {
  return Sum(a, b);
}

JNIEXPORT jbyteArray Java_nativetest_probe_JniProbeTest_reverse(JNIEnv* env, jclass,
                                                                jbyteArray in) {
  if (in == nullptr) return nullptr;
  jsize n = env->GetArrayLength(in);
  std::vector<jbyte> bytes(static_cast<size_t>(n));
  env->GetByteArrayRegion(in, 0, n, bytes.data());
  std::reverse(bytes.begin(), bytes.end());
  jbyteArray out = env->NewByteArray(n);
  if (out == nullptr) return nullptr;
  env->SetByteArrayRegion(out, 0, n, bytes.data());
  return out;
}

JNIEXPORT jint Java_nativetest_probe_JniProbeTest_checkedLength(JNIEnv* env, jclass,
                                                                jstring s) {
  if (s == nullptr) {
    jclass npe = env->FindClass("java/lang/NullPointerException");
    if (npe != nullptr) env->ThrowNew(npe, "text is null");
    return -1;
  }
  return env->GetStringUTFLength(s);
}

}  // extern "C"

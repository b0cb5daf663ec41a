// JNI side of libsigtrail: the load hook and the one native of
// com.zarnex.android.apps.kvo.sigtrail.KvoNativeCrashHandler.

#include <jni.h>

#include "app_helpers/sigtrail/crash_marker.h"

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return -1;
  return JNI_VERSION_1_6;
}

JNIEXPORT jboolean JNICALL
Java_com_zarnex_android_apps_kvo_sigtrail_KvoNativeCrashHandler_nativeInstallSignalHandler(
    JNIEnv* env, jobject, jstring marker_path) {
  if (marker_path == nullptr) return JNI_FALSE;
  const char* path = env->GetStringUTFChars(marker_path, nullptr);
  if (path == nullptr) return JNI_FALSE;  // OutOfMemoryError pending
  const bool installed = sigtrail::InstallCrashMarker(path);
  env->ReleaseStringUTFChars(marker_path, path);
  return installed ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"

// The library's load and unload hooks: the only code of the binding that runs when Java
// loads libvasko_native.
#include <jni.h>

#include "filesync/jni/client/jni/java_vm.h"
#include "filesync/jni/client/jni/jni_registration.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  void* env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK || env == nullptr) return JNI_ERR;
  vasko::SetCachedJavaVm(vm);
  if (!vasko::RegisterJniNatives(static_cast<JNIEnv*>(env))) {
    vasko::SetCachedJavaVm(nullptr);
    return JNI_ERR;
  }
  return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
  vasko::SetCachedJavaVm(nullptr);
}

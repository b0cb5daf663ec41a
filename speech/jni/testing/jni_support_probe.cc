// Natives of the test class com.zarnex.voxlet.JniSupportProbe: each calls one JNI support
// function so that Java can see its effect.
#include <jni.h>

#include <cstdint>

#include "speech/jni/jni_support.h"

namespace {

using ThrowFunction = void (*)(JNIEnv*, const char*);

// Lets Java drive the JNI helpers one call at a time and read the outcome as a pending exception,
// a boolean or a weak-reference handle. Java picks a thrower by its index in this table, so the
// order is a contract: kind 0 is ThrowOutOfMemoryError, 3 is ThrowRuntimeException, 8 is
// ThrowUnsupportedOperationException. A handle from newWeak goes to isNullWeak and finally to
// deleteWeak.
constexpr ThrowFunction kThrowers[] = {
    voxlet::ThrowOutOfMemoryError,           voxlet::ThrowNoSuchFieldError,
    voxlet::ThrowNoSuchMethodError,          voxlet::ThrowRuntimeException,
    voxlet::ThrowNullPointerException,       voxlet::ThrowIllegalArgumentException,
    voxlet::ThrowArrayIndexOutOfBoundsException, voxlet::ThrowIllegalStateException,
    voxlet::ThrowUnsupportedOperationException};

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_JniSupportProbe_throwKind(
    JNIEnv* env, jclass, jint kind, jstring message) {
  // With nine entries, kinds 0 to 8 pass; -1 or 9 returns with no exception pending.
  if (kind < 0 || kind >= static_cast<jint>(sizeof(kThrowers) / sizeof(kThrowers[0]))) return;
  const char* text = env->GetStringUTFChars(message, nullptr);
  if (text == nullptr) return;
  kThrowers[kind](env, text);
  // Releasing string characters is one of the few JNI calls allowed while an exception is pending,
  // as it is here after the thrower.
  env->ReleaseStringUTFChars(message, text);
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_zarnex_voxlet_JniSupportProbe_findClass(
    JNIEnv* env, jclass, jstring name) {
  const char* text = env->GetStringUTFChars(name, nullptr);
  if (text == nullptr) return JNI_FALSE;
  jclass found = voxlet::FindClassOrThrow(env, text);
  env->ReleaseStringUTFChars(name, text);
  if (found == nullptr) return JNI_FALSE;
  env->DeleteLocalRef(found);
  return JNI_TRUE;
}

extern "C" JNIEXPORT jlong JNICALL Java_com_zarnex_voxlet_JniSupportProbe_newWeak(
    JNIEnv* env, jclass, jobject target) {
  // The cast through intptr_t keeps the conversion valid where pointers are narrower than jlong.
  // The weak reference lives until deleteWeak gets the same value.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(env->NewWeakGlobalRef(target)));
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_zarnex_voxlet_JniSupportProbe_isNullWeak(
    JNIEnv* env, jclass, jlong weak) {
  auto reference = reinterpret_cast<jweak>(static_cast<intptr_t>(weak));
  return voxlet::IsNullReference(env, reference) ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_zarnex_voxlet_JniSupportProbe_isNull(
    JNIEnv* env, jclass, jobject reference) {
  return voxlet::IsNullReference(env, reference) ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL Java_com_zarnex_voxlet_JniSupportProbe_deleteWeak(
    JNIEnv* env, jclass, jlong weak) {
  env->DeleteWeakGlobalRef(reinterpret_cast<jweak>(static_cast<intptr_t>(weak)));
}

// Declares one native of com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI. The name
// given is the Java method name in JNI escaping (each `_` written `_1`), as the Java runtime
// binds natives by their exported name.
#ifndef CAMERA_GRAPH_JNI_NATIVE_NAME_H_
#define CAMERA_GRAPH_JNI_NATIVE_NAME_H_

#include <jni.h>

#define PLUVEX_NATIVE(result, escaped_name) \
  extern "C" JNIEXPORT result JNICALL       \
      Java_com_zarnex_android_libraries_mauk_tesk_PluvexWrapperJNI_##escaped_name

#endif  // CAMERA_GRAPH_JNI_NATIVE_NAME_H_

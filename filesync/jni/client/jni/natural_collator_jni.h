// The Java side of the natural collator: the app's com.zarnex.apps.torvy.vasko.android.
// NaturalCollator registers itself with its native useAsVaskoCollator, and the collator's
// Java up-call then compares titles by calling the object's compare(String, String).
//
// The registration keeps a global reference to the object (replacing, and deleting, the
// one an earlier registration kept) and offers the up-call as the collator's Java
// candidate; a registration after the process's first comparison is not used. The up-call
// runs on any thread: a core executor's thread is attached through the attach step, any
// other unattached thread only for the one call. A Java exception thrown by compare is
// cleared and that comparison falls back to byte order. Log lines go to the Android log
// under "vasko.android".
#ifndef FILESYNC_JNI_CLIENT_JNI_NATURAL_COLLATOR_JNI_H_
#define FILESYNC_JNI_CLIENT_JNI_NATURAL_COLLATOR_JNI_H_

#include <jni.h>

#include <cstddef>

extern "C" JNIEXPORT void JNICALL
Java_com_zarnex_apps_torvy_vasko_android_NaturalCollator_useAsVaskoCollator(JNIEnv* env,
                                                                            jobject self);

namespace vasko {

// The Java up-call compare function (a CollatorCompareFunction).
int CompareWithJavaUpcall(const char* a, size_t a_length, const char* b, size_t b_length);

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_NATURAL_COLLATOR_JNI_H_

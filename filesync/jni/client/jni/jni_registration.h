// The load-time work of the binding: looking up the Java methods native code calls back
// and registering the natives of the binding's Java classes. Called once, by JNI_OnLoad,
// on the loading thread.
#ifndef FILESYNC_JNI_CLIENT_JNI_JNI_REGISTRATION_H_
#define FILESYNC_JNI_CLIENT_JNI_JNI_REGISTRATION_H_

#include <jni.h>

namespace vasko {

// Fills the method-id table and registers the 93 natives of the twelve classes. Every
// FindClass, GetMethodID and RegisterNatives is checked: on the first failure the pending
// exception is cleared, the failure is logged and false is returned, so that the load fails
// cleanly instead of leaving natives unbound.
bool RegisterJniNatives(JNIEnv* env);

// The number of natives and of cached methods (for the load's log line and tests).
int RegisteredNativeCount();

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JNI_REGISTRATION_H_

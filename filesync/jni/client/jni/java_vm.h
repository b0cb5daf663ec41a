// The binding's hold on the process's Java VM, and how core threads reach it.
//
// CachedJavaVm is the one process-wide JavaVM*, set when the library is loaded (and
// cleared when it is unloaded). GetJniEnv gives the calling thread's JNIEnv, or null when
// no VM is held or the thread is not attached; it never attaches.
//
// AttachCurrentThreadIfNeeded is the attach step every native-to-Java call made on a core
// thread starts with: an attached thread is used as it is; a core executor's worker thread
// is attached under its executor's name and gets a thread-exit hook that detaches it when
// the worker ends, so it stays attached for the rest of its life and never outlives the VM
// attached. Any thread may call these; the VM pointer is read and written atomically.
#ifndef FILESYNC_JNI_CLIENT_JNI_JAVA_VM_H_
#define FILESYNC_JNI_CLIENT_JNI_JAVA_VM_H_

#include <jni.h>

namespace vasko {

JavaVM* CachedJavaVm();
void SetCachedJavaVm(JavaVM* vm);
// Caches `vm` when no VM is held yet (for entry points that can run before the library's
// own load hook, such as the collator registration); returns the VM now held.
JavaVM* CacheJavaVmIfUnset(JavaVM* vm);

// The calling thread's environment (JNI 1.6), or null.
JNIEnv* GetJniEnv();

// Returns the calling thread's environment, attaching the thread first when it is an
// executor's worker that is not attached yet (see above). Returns null, attaching nothing,
// when no VM is held, when the attach fails, or on a thread that is neither attached nor an
// executor's worker: such a thread has no name to appear under and no exit to detach at.
JNIEnv* AttachCurrentThreadIfNeeded();

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JAVA_VM_H_

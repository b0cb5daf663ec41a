// The Java methods the binding calls back, looked up once when the library loads.
//
// RegisterJniNatives fills the table in the order of JavaMethod below; it is never changed
// afterwards and is read from any thread without a lock. An id stays valid for as long as
// its class stays loaded.
#ifndef FILESYNC_JNI_CLIENT_JNI_JAVA_METHOD_IDS_H_
#define FILESYNC_JNI_CLIENT_JNI_JAVA_METHOD_IDS_H_

#include <jni.h>

namespace vasko {

enum class JavaMethod : int {
  kActivityChangeCallback = 0,
  kAppliedCategoryQueryCallback = 1,
  kGetAccountCallback = 2,
  kGetAccountSettingsCallback = 3,
  kGetAppListCallback = 4,
  kInitializeCallback = 5,
  kItemQueryCallback = 6,
  kListChangesCallback = 7,
  kMigrateItemIteratorNext = 8,
  kMutateItemCallback = 9,
  kMutateWorkspaceCallback = 10,
  kPollForChangesCallback = 11,
  kQueryPageCallback = 12,
  kResetCacheCallback = 13,
  kVoidCallback = 14,
  kWorkspaceFindByIdsCallback = 15,
  kWorkspaceQueryCallback = 16,
  kDelegateGetJniKey = 17,
  kDelegateExecute = 18,
  kDelegateHasVaskoLock = 19,
  kDelegateIsOnline = 20,
  kDelegateListenForNetworkStatusChange = 21,
  kDelegateDoHttpRequest = 22,
  kDelegateNotifyInvalidCredentialInBatchResponse = 23,
  kDelegateClose = 24,
  kPageQueryPageCallback = 25,
  kScrollListItemCallback = 26,
  kScrollListLiveItemCallback = 27,
  kScrollListOnCreatedCallback = 28,
  kScrollListOnResetCallback = 29,
  kScrollListStatusCallback = 30,
};

inline constexpr int kJavaMethodCount = 31;

// The package of the binding's classes, in JNI form, with its trailing '/'.
inline constexpr char kBindingPackage[] = "com/zarnex/android/apps/tamz/vasko/core/vaskojni/";

jmethodID JavaMethodId(JavaMethod method);
// Written only by RegisterJniNatives.
void SetJavaMethodId(int index, jmethodID id);

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JAVA_METHOD_IDS_H_

/*
 * Binds the Java and native sides of the library to each other from constant tables. One table
 * lists the Java callback methods; the others list the natives of each Java class with the
 * functions behind them. RegisterJniNatives walks the callback table first and stores each method
 * id under its row number, then hands the natives to the VM class by class. The first step that
 * fails goes through Fail, which logs it and ends the walk. The compiler can't check these strings
 * against the Java classes, so a wrong name or descriptor shows up only when the tables are
 * walked.
 */
#include "filesync/jni/client/jni/jni_registration.h"

#include <android/log.h>

#include <string>

#include "filesync/jni/client/jni/java_method_ids.h"
#include "filesync/jni/client/jni/jni_natives.h"

namespace vasko {
namespace {

using namespace natives;  // NOLINT: the table names every native function

// The same tag as JniLogSink::Write uses, so a registration failure appears among the core's own
// log lines.
constexpr char kLogTag[] = "Vasko";

// One row of a class's native table, copied field by field into a JNINativeMethod by
// RegisterClasses. The strings are literals, so the pointers stay valid for the life of the
// library.
struct NativeEntry {
  const char* name;
  // The JNI descriptor of the Java declaration. It leaves out the JNIEnv* and jclass that the VM
  // passes first, so "(J)V" belongs to a function with three parameters.
  const char* signature;
  // Untyped, so the compiler no longer knows the function's parameters. If they disagree with the
  // descriptor, the build and the registration both succeed and the arguments are misread at the
  // call.
  void* function;
};

// Ties one Java class to its table of natives. A class has one row here, and RegisterNatives is
// called once for each row.
struct NativeClass {
  const char* simple_name;
  const NativeEntry* natives;
  // The pointer in natives has lost the array's length, so this number must equal the rows of that
  // array. Too small leaves the last natives unbound; too large reads past the table.
  int count;
};

// A Java method that native code calls. It is looked up with GetMethodID, so it has to be an
// instance method, not a static one.
struct CallbackMethod {
  const char* simple_name;
  const char* method;
  const char* signature;
};

// The first J of these descriptors is the handle of the native object. For example,
// native_queryAll takes "(J[B[B...;)V": the handle, the request bytes, the options bytes and the
// callback object. The functions take a jclass where an instance native would take a jobject, so
// the Java declarations are static. The MutationNative rows need a matching explicit instantiation
// in the file that defines the template, or the link fails.
const NativeEntry kVaskoNatives[] = {
    {"native_close", "(J)V", reinterpret_cast<void*>(&Close)},
    {"native_initialize", "(JJ[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_InitializeCallback;)V", reinterpret_cast<void*>(&VaskoInitialize)},
    {"native_shutdown", "(J)V", reinterpret_cast<void*>(&VaskoShutdown)},
    {"native_hasShutdown", "(J)Z", reinterpret_cast<void*>(&VaskoHasShutdown)},
    {"native_queryAll", "(J[B[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ItemQueryCallback;)V", reinterpret_cast<void*>(&VaskoQueryAll)},
    {"native_queryByIds", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ItemQueryCallback;)V", reinterpret_cast<void*>(&VaskoQueryByIds)},
    {"native_queryPaged", "(J[B[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_QueryPageCallback;)V", reinterpret_cast<void*>(&VaskoQueryPaged)},
    {"native_queryTeamTorvys", "(J[B[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ItemQueryCallback;)V", reinterpret_cast<void*>(&VaskoQueryTeamTorvys)},
    {"native_queryWorkspaces", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_WorkspaceQueryCallback;)V", reinterpret_cast<void*>(&VaskoQueryWorkspaces)},
    {"native_queryWorkspacesByIds", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_WorkspaceFindByIdsCallback;)V", reinterpret_cast<void*>(&VaskoQueryWorkspacesByIds)},
    {"native_createWorkspace", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateWorkspaceCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::CreateWorkspace>)},
    {"native_deleteWorkspace", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateWorkspaceCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::DeleteWorkspace>)},
    {"native_updateWorkspace", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateWorkspaceCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::UpdateWorkspace>)},
    {"native_queryAppliedCategories", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_AppliedCategoryQueryCallback;)V", reinterpret_cast<void*>(&VaskoQueryAppliedCategories)},
    {"native_pollForChanges", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_PollForChangesCallback;)V", reinterpret_cast<void*>(&VaskoPollForChanges)},
    {"native_update", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::Update>)},
    {"native_remove", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::Remove>)},
    {"native_delete", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::Delete>)},
    {"native_emptyTrash", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::EmptyTrash>)},
    {"native_create", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V", reinterpret_cast<void*>(&MutationNative<kCreateItem>)},
    {"native_updateTeamTorvy", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::UpdateTeamTorvy>)},
    {"native_deleteTeamTorvy", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::DeleteTeamTorvy>)},
    {"native_createTeamTorvy", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::CreateTeamTorvy>)},
    {"native_copy", "(J[BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MutateItemCallback;)V", reinterpret_cast<void*>(&MutationNative<&Vasko::Copy>)},
    {"native_resetCache", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ResetCacheCallback;)V", reinterpret_cast<void*>(&VaskoResetCache)},
    {"native_getAccount", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_GetAccountCallback;)V", reinterpret_cast<void*>(&VaskoGetAccount)},
    {"native_getAppList", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_GetAppListCallback;)V", reinterpret_cast<void*>(&VaskoGetAppList)},
    {"native_getAccountSettings", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_GetAccountSettingsCallback;)V", reinterpret_cast<void*>(&VaskoGetAccountSettings)},
    {"native_registerChangeNotifyObserver", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ListChangesCallback;)J", reinterpret_cast<void*>(&VaskoRegisterChangeNotifyObserver)},
    {"native_unregisterChangeNotifyObserver", "(JJ)V", reinterpret_cast<void*>(&VaskoUnregisterChangeNotifyObserver)},
    {"native_registerActivityObserver", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_ActivityChangeCallback;)J", reinterpret_cast<void*>(&VaskoRegisterActivityObserver)},
    {"native_migrateItemsForTest", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_MigrateItemIterator;Lcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_VoidCallback;)V", reinterpret_cast<void*>(&VaskoMigrateItemsForTest)},
    {"native_setFullCacheCorpusForTest", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__Vasko_VoidCallback;)V", reinterpret_cast<void*>(&VaskoSetFullCacheCorpusForTest)},
};
// Takes no handle, since this call makes the first one: the J it returns is the handle that the
// Quillbind__Vasko natives receive as their first argument.
const NativeEntry kVaskoFactoryNatives[] = {
    {"native_create", "(Lcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__PlatformDelegate;)J", reinterpret_cast<void*>(&VaskoFactoryCreate)},
};
const NativeEntry kCloudStoreNatives[] = {
    {"native_close", "(J)V", reinterpret_cast<void*>(&Close)},
    {"native_addItem", "(J[B)V", reinterpret_cast<void*>(&CloudStoreAddItem)},
};
// Both rows return a handle that can be passed as the second J of native_initialize.
const NativeEntry kCloudStoreFactoryNatives[] = {
    {"native_createReal", "([BLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__PlatformDelegate;)J", reinterpret_cast<void*>(&CloudStoreFactoryCreateReal)},
    {"native_createFake", "()J", reinterpret_cast<void*>(&CloudStoreFactoryCreateFake)},
};
// The one class here whose native_close isn't the shared Close: its handles are closed by
// HttpClose. Keep that when copying rows between tables.
const NativeEntry kHttpRequestContextNatives[] = {
    {"native_close", "(J)V", reinterpret_cast<void*>(&HttpClose)},
    {"native_getMethod", "(J)Ljava/lang/String;", reinterpret_cast<void*>(&HttpGetMethod)},
    {"native_getUrl", "(J)Ljava/lang/String;", reinterpret_cast<void*>(&HttpGetUrl)},
    {"native_isAsync", "(J)Z", reinterpret_cast<void*>(&HttpIsAsync)},
    {"native_getRequestHeaders", "(J)[B", reinterpret_cast<void*>(&HttpGetRequestHeaders)},
    {"native_hasRequestBody", "(J)Z", reinterpret_cast<void*>(&HttpHasRequestBody)},
    {"native_addResponseHeader", "(JLjava/lang/String;Ljava/lang/String;)V", reinterpret_cast<void*>(&HttpAddResponseHeader)},
    {"native_readRequestBody", "(J[BI)I", reinterpret_cast<void*>(&HttpReadRequestBody)},
    {"native_writeResponseBody", "(J[BI)Z", reinterpret_cast<void*>(&HttpWriteResponseBody)},
    {"native_onSuccess", "(JI)V", reinterpret_cast<void*>(&HttpOnSuccess)},
    {"native_onError", "(JILjava/lang/String;)V", reinterpret_cast<void*>(&HttpOnError)},
};
const NativeEntry kLiveItemNatives[] = {
    {"native_close", "(J)V", reinterpret_cast<void*>(&Close)},
    {"native_id", "(J)Ljava/lang/String;", reinterpret_cast<void*>(&LiveItemId)},
    {"native_stableId", "(J)J", reinterpret_cast<void*>(&LiveItemStableId)},
    {"native_title", "(J)Ljava/lang/String;", reinterpret_cast<void*>(&LiveItemTitle)},
    {"native_mimeType", "(J)Ljava/lang/String;", reinterpret_cast<void*>(&LiveItemMimeType)},
    {"native_owner", "(J)Ljava/lang/String;", reinterpret_cast<void*>(&LiveItemOwner)},
    {"native_starred", "(J)Z", reinterpret_cast<void*>(&LiveItemStarred)},
    {"native_shared", "(J)Z", reinterpret_cast<void*>(&LiveItemShared)},
    {"native_pinned", "(J)Z", reinterpret_cast<void*>(&LiveItemPinned)},
    {"native_sharingUser", "(J)Ljava/lang/String;", reinterpret_cast<void*>(&LiveItemSharingUser)},
    {"native_trashed", "(J)Z", reinterpret_cast<void*>(&LiveItemTrashed)},
    {"native_modifiedDateMillis", "(J)J", reinterpret_cast<void*>(&LiveItemModifiedDateMillis)},
    {"native_lastViewedByMeDateMillis", "(J)J", reinterpret_cast<void*>(&LiveItemLastViewedByMeDateMillis)},
    {"native_quotaBytesUsed", "(J)J", reinterpret_cast<void*>(&LiveItemQuotaBytesUsed)},
    {"native_folderFeatures", "(J)Ljava/lang/String;", reinterpret_cast<void*>(&LiveItemFolderFeatures)},
    {"native_spacesBitset", "(J)I", reinterpret_cast<void*>(&LiveItemSpacesBitset)},
    {"native_folderColorRgb", "(J)J", reinterpret_cast<void*>(&LiveItemFolderColorRgb)},
    {"native_recencyDateMillis", "(J)J", reinterpret_cast<void*>(&LiveItemRecencyDateMillis)},
    {"native_recencyDateReason", "(J)I", reinterpret_cast<void*>(&LiveItemRecencyDateReason)},
    {"native_createdDateMillis", "(J)J", reinterpret_cast<void*>(&LiveItemCreatedDateMillis)},
    {"native_modifiedByMeDateMillis", "(J)J", reinterpret_cast<void*>(&LiveItemModifiedByMeDateMillis)},
    {"native_sharedWithMeDateMillis", "(J)J", reinterpret_cast<void*>(&LiveItemSharedWithMeDateMillis)},
};
const NativeEntry kPlatformDelegateHeaderMapNatives[] = {
    {"native_close", "(J)V", reinterpret_cast<void*>(&Close)},
    {"native_get", "(JLjava/lang/String;)Ljava/lang/String;", reinterpret_cast<void*>(&HeaderMapGet)},
};
const NativeEntry kPlatformDelegateNetworkStatusChangeCallbackNatives[] = {
    {"native_close", "(J)V", reinterpret_cast<void*>(&Close)},
    {"native_call", "(JZ)V", reinterpret_cast<void*>(&NetworkStatusCall)},
};
const NativeEntry kPlatformDelegateTaskNatives[] = {
    {"native_run", "(J)V", reinterpret_cast<void*>(&TaskRun)},
    {"native_close", "(J)V", reinterpret_cast<void*>(&Close)},
};
// The callback of native_getNextQueryPage is the one nested in Quillbind__QueryPage, a different
// Java type from the Quillbind__Vasko_QueryPageCallback of native_queryPaged. Each has its own row
// in kCallbackMethods.
const NativeEntry kQueryPageNatives[] = {
    {"native_close", "(J)V", reinterpret_cast<void*>(&Close)},
    {"native_getNextQueryPage", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__QueryPage_QueryPageCallback;)V", reinterpret_cast<void*>(&QueryPageGetNext)},
    {"native_setPageSize", "(JI)V", reinterpret_cast<void*>(&QueryPageSetPageSize)},
    {"native_queryResponse", "(J)[B", reinterpret_cast<void*>(&QueryPageQueryResponse)},
};
// The get and tryGet rows share one descriptor for each callback type, so swapping their functions
// would register without an error.
const NativeEntry kScrollListNatives[] = {
    {"native_close", "(J)V", reinterpret_cast<void*>(&Close)},
    {"native_getGroups", "(J)[B", reinterpret_cast<void*>(&ScrollListGetGroups)},
    {"native_getCount", "(J)I", reinterpret_cast<void*>(&ScrollListGetCount)},
    {"native_getSuggestions", "(J)[B", reinterpret_cast<void*>(&ScrollListGetSuggestions)},
    {"native_getItem", "(JILcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_ItemCallback;)V", reinterpret_cast<void*>(&ScrollListGetItem)},
    {"native_tryGetItem", "(JILcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_ItemCallback;)V", reinterpret_cast<void*>(&ScrollListTryGetItem)},
    {"native_getLiveItem", "(JILcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_LiveItemCallback;)V", reinterpret_cast<void*>(&ScrollListGetLiveItem)},
    {"native_tryGetLiveItem", "(JILcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_LiveItemCallback;)V", reinterpret_cast<void*>(&ScrollListTryGetLiveItem)},
    {"native_hasMore", "(J)Z", reinterpret_cast<void*>(&ScrollListHasMore)},
    {"native_loadMore", "(JLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_StatusCallback;)V", reinterpret_cast<void*>(&ScrollListLoadMore)},
    {"native_isSearchIncomplete", "(J)Z", reinterpret_cast<void*>(&ScrollListIsSearchIncomplete)},
};
// The descriptor reads: the Vasko handle, the request bytes, two ints, a boolean, then the
// created, status and reset callbacks. On the C++ side all three callbacks are plain jobject, so
// their order is held only by this string and the parameter list.
const NativeEntry kScrollListFactoryNatives[] = {
    {"native_create", "(J[BIIZLcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_OnCreatedCallback;Lcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_StatusCallback;Lcom/zarnex/android/apps/tamz/vasko/core/vaskojni/Quillbind__ScrollList_OnResetCallback;)V", reinterpret_cast<void*>(&ScrollListFactoryCreate)},
};
// Size of the array RegisterClasses fills for each class. It must be at least the largest count in
// kNativeClasses; kVaskoNatives uses all 33 places, so one more row there means raising this
// number and that class's count together.
constexpr int kMaxNativesPerClass = 33;

// The counts are written by hand and must follow the tables above. A class that isn't listed here
// keeps its natives unbound, and calling one then throws UnsatisfiedLinkError in Java.
const NativeClass kNativeClasses[] = {
    {"Quillbind__Vasko", kVaskoNatives, 33},
    {"Quillbind__Vasko_Factory", kVaskoFactoryNatives, 1},
    {"Quillbind__CloudStore", kCloudStoreNatives, 2},
    {"Quillbind__CloudStore_Factory", kCloudStoreFactoryNatives, 2},
    {"Quillbind__HttpRequestContext", kHttpRequestContextNatives, 11},
    {"Quillbind__LiveItem", kLiveItemNatives, 22},
    {"Quillbind__PlatformDelegate_HeaderMap", kPlatformDelegateHeaderMapNatives, 2},
    {"Quillbind__PlatformDelegate_NetworkStatusChangeCallback", kPlatformDelegateNetworkStatusChangeCallbackNatives, 2},
    {"Quillbind__PlatformDelegate_Task", kPlatformDelegateTaskNatives, 2},
    {"Quillbind__QueryPage", kQueryPageNatives, 4},
    {"Quillbind__ScrollList", kScrollListNatives, 11},
    {"Quillbind__ScrollList_Factory", kScrollListFactoryNatives, 1},
};
// The row number is the index the method id is stored under:
// Quillbind__Vasko_ActivityChangeCallback is 0, and Quillbind__Vasko_MutateItemCallback is 9.
// Moving or inserting a row shifts those after it, so the order must stay in step with the
// JavaMethod values used to pick an id. The array has a fixed size: too many rows fail to compile,
// but missing rows would be filled with null pointers. The descriptors also fix the arguments
// native callers pass, as "(ILjava/lang/String;ZJ)V" does for the four values of the created
// callback.
constexpr CallbackMethod kCallbackMethods[kJavaMethodCount] = {
    {"Quillbind__Vasko_ActivityChangeCallback", "call", "([B)V"},
    {"Quillbind__Vasko_AppliedCategoryQueryCallback", "call", "([B)V"},
    {"Quillbind__Vasko_GetAccountCallback", "call", "(I[B)V"},
    {"Quillbind__Vasko_GetAccountSettingsCallback", "call", "(I[B)V"},
    {"Quillbind__Vasko_GetAppListCallback", "call", "([B)V"},
    {"Quillbind__Vasko_InitializeCallback", "call", "(I)V"},
    {"Quillbind__Vasko_ItemQueryCallback", "call", "([B)V"},
    {"Quillbind__Vasko_ListChangesCallback", "call", "([B)V"},
    {"Quillbind__Vasko_MigrateItemIterator", "next", "()[B"},
    {"Quillbind__Vasko_MutateItemCallback", "call", "([B)V"},
    {"Quillbind__Vasko_MutateWorkspaceCallback", "call", "([B)V"},
    {"Quillbind__Vasko_PollForChangesCallback", "call", "(IIJ)V"},
    {"Quillbind__Vasko_QueryPageCallback", "call", "(J)V"},
    {"Quillbind__Vasko_ResetCacheCallback", "call", "(ILjava/lang/String;)V"},
    {"Quillbind__Vasko_VoidCallback", "call", "(I)V"},
    {"Quillbind__Vasko_WorkspaceFindByIdsCallback", "call", "([B)V"},
    {"Quillbind__Vasko_WorkspaceQueryCallback", "call", "([B)V"},
    {"Quillbind__PlatformDelegate", "getJniKey", "()I"},
    {"Quillbind__PlatformDelegate", "execute", "(JJ)V"},
    {"Quillbind__PlatformDelegate", "hasVaskoLock", "()Z"},
    {"Quillbind__PlatformDelegate", "isOnline", "()Z"},
    {"Quillbind__PlatformDelegate", "listenForNetworkStatusChange", "(J)V"},
    {"Quillbind__PlatformDelegate", "doHttpRequest", "(J)V"},
    {"Quillbind__PlatformDelegate", "notifyInvalidCredentialInBatchResponse", "(J)V"},
    {"Quillbind__PlatformDelegate", "close", "()V"},
    {"Quillbind__QueryPage_QueryPageCallback", "call", "(J)V"},
    {"Quillbind__ScrollList_ItemCallback", "call", "([BI)V"},
    {"Quillbind__ScrollList_LiveItemCallback", "call", "(JI)V"},
    {"Quillbind__ScrollList_OnCreatedCallback", "call", "(ILjava/lang/String;ZJ)V"},
    {"Quillbind__ScrollList_OnResetCallback", "call", "()V"},
    {"Quillbind__ScrollList_StatusCallback", "call", "(ILjava/lang/String;)V"},
};

// Joins package and class by plain concatenation, so kBindingPackage has to end with its own
// separator. FindClass wants slashes between packages, as in the descriptors above.
std::string ClassName(const char* simple_name) {
  return std::string(kBindingPackage) + simple_name;
}

// Returns false in all cases, so that a caller can log and leave in one statement.
bool Fail(JNIEnv* env, const char* what, const std::string& name) {
  // A failed JNI lookup leaves an exception pending, and most JNI calls are not allowed until it
  // is cleared. The check comes first because RegisterNatives reports failure through its result
  // as well.
  if (env->ExceptionCheck()) env->ExceptionClear();
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "JNI registration failed: %s %s", what,
                      name.c_str());
  return false;
}

// Resolves the callback methods once at load. This belongs on the loading thread: FindClass there
// uses the class loader that loaded the library, while on a thread attached from native code it
// would see only the system loader and miss the app's classes.
bool CacheMethodIds(JNIEnv* env) {
  int index = 0;
  for (const CallbackMethod& entry : kCallbackMethods) {
    const std::string class_name = ClassName(entry.simple_name);
    jclass cls = env->FindClass(class_name.c_str());
    if (cls == nullptr) return Fail(env, "FindClass", class_name);
    jmethodID id = env->GetMethodID(cls, entry.method, entry.signature);
    // Released before the id is checked, so that both paths drop the reference; DeleteLocalRef is
    // among the few JNI calls allowed with an exception pending. The method id doesn't depend on
    // this reference and stays valid while the class is loaded.
    env->DeleteLocalRef(cls);
    if (id == nullptr) {
      // Logs class, method and descriptor run together, which is enough to tell a renamed method
      // from a changed signature.
      return Fail(env, "GetMethodID", class_name + "." + entry.method + entry.signature);
    }
    // index moves only after a successful lookup, and a failure returns at once, so row n is
    // stored under n with no gaps.
    SetJavaMethodId(index++, id);
  }
  return true;
}

// Stops at the first class that fails. Classes registered before it stay bound, as nothing here
// undoes them; the false result is what tells the caller to give up the load.
bool RegisterClasses(JNIEnv* env) {
  for (const NativeClass& native_class : kNativeClasses) {
    const std::string class_name = ClassName(native_class.simple_name);
    jclass cls = env->FindClass(class_name.c_str());
    if (cls == nullptr) return Fail(env, "FindClass", class_name);
    // Uninitialized and reused for each class, so only the first count elements hold meaningful
    // values. RegisterNatives is given that same count and looks no further.
    JNINativeMethod methods[kMaxNativesPerClass];
    for (int i = 0; i < native_class.count; ++i) {
      // The casts drop const for JNI headers that declare these fields as plain char*.
      // RegisterNatives only reads the strings.
      methods[i].name = const_cast<char*>(native_class.natives[i].name);
      methods[i].signature = const_cast<char*>(native_class.natives[i].signature);
      methods[i].fnPtr = native_class.natives[i].function;
    }
    const jint result = env->RegisterNatives(cls, methods, native_class.count);
    // Dropped before the result is tested, for the same reason as in CacheMethodIds: the failure
    // path must not keep the reference.
    env->DeleteLocalRef(cls);
    if (result != JNI_OK) return Fail(env, "RegisterNatives", class_name);
  }
  return true;
}

}  // namespace

// The order matters: a native can be called as soon as it is bound, and its answer may go through
// a cached method id. With && no native is bound unless all the ids were found.
bool RegisterJniNatives(JNIEnv* env) { return CacheMethodIds(env) && RegisterClasses(env); }

// Adds up the counts in the table, 33+1+2+2+11+22+2+2+2+4+11+1 = 93. It doesn't look at what the
// VM accepted, so it gives the same number before registration or after a failed one.
int RegisteredNativeCount() {
  int count = 0;
  for (const NativeClass& native_class : kNativeClasses) count += native_class.count;
  return count;
}

}  // namespace vasko

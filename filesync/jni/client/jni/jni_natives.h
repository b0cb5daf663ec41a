// The native functions behind the binding's 93 Java natives, registered (not exported) by
// RegisterJniNatives. Each runs on the calling Java thread; see the handle classes for what
// each one forwards to. Only the registration table names them.
#ifndef FILESYNC_JNI_CLIENT_JNI_JNI_NATIVES_H_
#define FILESYNC_JNI_CLIENT_JNI_JNI_NATIVES_H_

#include <jni.h>

#include "filesync/api/vasko.h"

namespace vasko {
namespace natives {

// The item and workspace mutations (instantiated for each of the twelve operations): parse
// the request, call `Operation` on the client API, answer the MutateItemResponse or
// MutateWorkspaceResponse.
template <auto Operation>
void MutationNative(JNIEnv* env, jclass cls, jlong handle, jbyteArray request, jobject callback);

// Vasko::Create also names the static factory: the item operation, picked out.
inline constexpr void (Vasko::*kCreateItem)(const torvy::ds::CreateItemRequest&,
                                            Vasko::MutateItemCallback) = &Vasko::Create;

// The jclass in second place marks these as static Java methods; an instance method would pass a
// jobject there. RegisterNatives takes untyped function pointers, so the compiler cannot compare a
// parameter list with the Java signature it is registered under. Change a declaration here only
// together with its definition, its registration and the Java method.
void Close(JNIEnv* env, jclass, jlong);
// Both jlongs have the same type, so swapping them still compiles; their order must match the Java
// declaration.
void VaskoInitialize(JNIEnv* env, jclass, jlong, jlong, jbyteArray, jobject);
void VaskoShutdown(JNIEnv* env, jclass, jlong);
jboolean VaskoHasShutdown(JNIEnv* env, jclass, jlong);
void VaskoQueryAll(JNIEnv* env, jclass, jlong, jbyteArray, jbyteArray, jobject);
void VaskoQueryByIds(JNIEnv* env, jclass, jlong, jbyteArray, jobject);
void VaskoQueryPaged(JNIEnv* env, jclass, jlong, jbyteArray, jbyteArray, jobject);
void VaskoQueryTeamTorvys(JNIEnv* env, jclass, jlong, jbyteArray, jbyteArray, jobject);
void VaskoQueryWorkspaces(JNIEnv* env, jclass, jlong, jbyteArray, jobject);
void VaskoQueryWorkspacesByIds(JNIEnv* env, jclass, jlong, jbyteArray, jobject);
void VaskoQueryAppliedCategories(JNIEnv* env, jclass, jlong, jbyteArray, jobject);
void VaskoPollForChanges(JNIEnv* env, jclass, jlong, jobject);
void VaskoResetCache(JNIEnv* env, jclass, jlong, jobject);
void VaskoGetAccount(JNIEnv* env, jclass, jlong, jobject);
void VaskoGetAppList(JNIEnv* env, jclass, jlong, jobject);
void VaskoGetAccountSettings(JNIEnv* env, jclass, jlong, jobject);
jlong VaskoRegisterChangeNotifyObserver(JNIEnv* env, jclass, jlong, jobject);
void VaskoUnregisterChangeNotifyObserver(JNIEnv* env, jclass, jlong, jlong);
jlong VaskoRegisterActivityObserver(JNIEnv* env, jclass, jlong, jobject);
void VaskoMigrateItemsForTest(JNIEnv* env, jclass, jlong, jobject, jobject);
void VaskoSetFullCacheCorpusForTest(JNIEnv* env, jclass, jlong, jobject);
jlong VaskoFactoryCreate(JNIEnv* env, jclass, jobject);
// The handle is cast straight to a JniCloudStore, so it must come from CloudStoreFactoryCreateReal
// and still be open.
void CloudStoreAddItem(JNIEnv* env, jclass, jlong, jbyteArray);
// Returns 0 instead of a handle when the options do not parse, when no global reference to the
// delegate can be made, or when no cloud store results.
jlong CloudStoreFactoryCreateReal(JNIEnv* env, jclass, jbyteArray, jobject);
jlong CloudStoreFactoryCreateFake(JNIEnv* env, jclass);
// The jlong of the Http natives is looked up in JavaContextHandles instead of being cast to an
// object. A call that comes after HttpClose therefore finds no context and gives an empty, false
// or -1 answer, or does nothing.
void HttpClose(JNIEnv* env, jclass, jlong);
jstring HttpGetMethod(JNIEnv* env, jclass, jlong);
jstring HttpGetUrl(JNIEnv* env, jclass, jlong);
jboolean HttpIsAsync(JNIEnv* env, jclass, jlong);
jbyteArray HttpGetRequestHeaders(JNIEnv* env, jclass, jlong);
jboolean HttpHasRequestBody(JNIEnv* env, jclass, jlong);
void HttpAddResponseHeader(JNIEnv* env, jclass, jlong, jstring, jstring);
// Returns the number of bytes read, which may be 0. A closed context, a null array, a negative
// size, a size beyond the array's length and a failed read all give -1.
jint HttpReadRequestBody(JNIEnv* env, jclass, jlong, jbyteArray, jint);
// Returns false without writing when the context is closed or the count does not fit the array;
// otherwise the context's own result is passed on.
jboolean HttpWriteResponseBody(JNIEnv* env, jclass, jlong, jbyteArray, jint);
void HttpOnSuccess(JNIEnv* env, jclass, jlong, jint);
void HttpOnError(JNIEnv* env, jclass, jlong, jint, jstring);
jstring LiveItemId(JNIEnv* env, jclass, jlong);
jlong LiveItemStableId(JNIEnv* env, jclass, jlong);
jstring LiveItemTitle(JNIEnv* env, jclass, jlong);
jstring LiveItemMimeType(JNIEnv* env, jclass, jlong);
jstring LiveItemOwner(JNIEnv* env, jclass, jlong);
jboolean LiveItemStarred(JNIEnv* env, jclass, jlong);
jboolean LiveItemShared(JNIEnv* env, jclass, jlong);
jboolean LiveItemPinned(JNIEnv* env, jclass, jlong);
jstring LiveItemSharingUser(JNIEnv* env, jclass, jlong);
jboolean LiveItemTrashed(JNIEnv* env, jclass, jlong);
jlong LiveItemModifiedDateMillis(JNIEnv* env, jclass, jlong);
jlong LiveItemLastViewedByMeDateMillis(JNIEnv* env, jclass, jlong);
jlong LiveItemQuotaBytesUsed(JNIEnv* env, jclass, jlong);
jstring LiveItemFolderFeatures(JNIEnv* env, jclass, jlong);
jint LiveItemSpacesBitset(JNIEnv* env, jclass, jlong);
jlong LiveItemFolderColorRgb(JNIEnv* env, jclass, jlong);
jlong LiveItemRecencyDateMillis(JNIEnv* env, jclass, jlong);
jint LiveItemRecencyDateReason(JNIEnv* env, jclass, jlong);
jlong LiveItemCreatedDateMillis(JNIEnv* env, jclass, jlong);
jlong LiveItemModifiedByMeDateMillis(JNIEnv* env, jclass, jlong);
jlong LiveItemSharedWithMeDateMillis(JNIEnv* env, jclass, jlong);
// An absent name gives "", so Java cannot tell it from a header stored with an empty value. A map
// holding "Date" has no match for "date".
jstring HeaderMapGet(JNIEnv* env, jclass, jlong, jstring);
void NetworkStatusCall(JNIEnv* env, jclass, jlong, jboolean);
void TaskRun(JNIEnv* env, jclass, jlong);
// A jobject argument is a local reference, valid only until the native returns and only on the
// calling thread. A callback kept for later needs a global reference.
void QueryPageGetNext(JNIEnv* env, jclass, jlong, jobject);
void QueryPageSetPageSize(JNIEnv* env, jclass, jlong, jint);
jbyteArray QueryPageQueryResponse(JNIEnv* env, jclass, jlong);
jbyteArray ScrollListGetGroups(JNIEnv* env, jclass, jlong);
jint ScrollListGetCount(JNIEnv* env, jclass, jlong);
jbyteArray ScrollListGetSuggestions(JNIEnv* env, jclass, jlong);
void ScrollListGetItem(JNIEnv* env, jclass, jlong, jint, jobject);
void ScrollListTryGetItem(JNIEnv* env, jclass, jlong, jint, jobject);
void ScrollListGetLiveItem(JNIEnv* env, jclass, jlong, jint, jobject);
void ScrollListTryGetLiveItem(JNIEnv* env, jclass, jlong, jint, jobject);
jboolean ScrollListHasMore(JNIEnv* env, jclass, jlong);
void ScrollListLoadMore(JNIEnv* env, jclass, jlong, jobject);
jboolean ScrollListIsSearchIncomplete(JNIEnv* env, jclass, jlong);
// The two jints and the three jobjects can be swapped among themselves without a compile error.
// Their order here has to follow the Java method, whose JNI signature starts with (J[BIIZ before
// the three object types.
void ScrollListFactoryCreate(JNIEnv* env, jclass, jlong, jbyteArray, jint, jint, jboolean, jobject, jobject, jobject);

}  // namespace natives
}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JNI_NATIVES_H_

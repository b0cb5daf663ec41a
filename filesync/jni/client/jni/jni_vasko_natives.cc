// The natives of Quillbind__Vasko, Quillbind__Vasko_Factory, Quillbind__QueryPage,
// Quillbind__ScrollList, Quillbind__ScrollList_Factory and Quillbind__LiveItem.
//
// A request native parses its byte arrays, takes a global reference to the callback and
// calls the client API, which answers later through the callback adapter. A native called
// before native_initialize answers GENERIC_ERROR, and one whose bytes are not valid wire
// data answers INVALID_ARGUMENT, through its callback (before it returns) or its return
// value, without calling the core.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/jni/client/jni/callback_adapters.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "filesync/jni/client/jni/java_string.h"
#include "filesync/jni/client/jni/jni_natives.h"
#include "filesync/jni/client/jni/jni_vasko.h"
#include "filesync/jni/client/jni/scroll_list_groups.h"

namespace vasko {
namespace natives {
namespace {

using torvy::ds::ItemQueryResponse;

// A response of type Response carrying only `status`.
template <typename Response>
void AnswerFailure(const SharedJavaRef& callback, JavaMethod method, Status status) {
  // Works for response types that carry their status inside the message. The other fields stay
  // unset, so Java reads the failure from the same place as a real answer.
  Response response;
  response.set_status(status);
  DeliverMessage(callback, method, response);
}

// Parses the request and runs `run(vasko, request, callback)`; otherwise answers
// `fail(callback, status)`.
template <typename Request, typename Run, typename Fail>
void RunRequest(JNIEnv* env, jlong handle, jbyteArray bytes, jobject callback_object, Run run,
                Fail fail) {
  // The jobject is a local reference that dies when the native returns, while the core may answer
  // later on another thread. The global reference is made first because the failure paths below
  // need it too.
  SharedJavaRef callback = JavaGlobalRef::Make(env, callback_object);
  Request request;
  // The bytes are checked before the core is looked up. Unreadable bytes sent before
  // native_initialize therefore answer INVALID_ARGUMENT, not GENERIC_ERROR.
  if (!ParseJavaMessage(env, bytes, &request)) {
    fail(callback, Status::INVALID_ARGUMENT);
    return;
  }
  // A copy of the shared_ptr, not a reference to the handle's member: this share keeps the core
  // object alive until run returns.
  const std::shared_ptr<Vasko> vasko = FromHandle<JniVasko>(handle)->vasko();
  if (vasko == nullptr) {
    fail(callback, Status::GENERIC_ERROR);
    return;
  }
  // The callback is given away here, so run is its last user in this function; the adapter that
  // run builds then holds it until the answer.
  run(*vasko, request, std::move(callback));
}

// The two-array form: the request and its QueryOptions.
template <typename Request, typename Run, typename Fail>
void RunQuery(JNIEnv* env, jlong handle, jbyteArray request_bytes, jbyteArray options_bytes,
              jobject callback_object, Run run, Fail fail) {
  // Follows the same order as RunRequest: callback, bytes, core. A change to the failure rules of
  // one belongs in the other as well.
  SharedJavaRef callback = JavaGlobalRef::Make(env, callback_object);
  Request request;
  torvy::ds::QueryOptions options;
  // Either array being unreadable gives the same answer, so Java can't tell which one it was. If
  // the request fails, the options aren't parsed at all.
  if (!ParseJavaMessage(env, request_bytes, &request) ||
      !ParseJavaMessage(env, options_bytes, &options)) {
    fail(callback, Status::INVALID_ARGUMENT);
    return;
  }
  const std::shared_ptr<Vasko> vasko = FromHandle<JniVasko>(handle)->vasko();
  if (vasko == nullptr) {
    fail(callback, Status::GENERIC_ERROR);
    return;
  }
  run(*vasko, request, options, std::move(callback));
}

// Natives without arrays: runs `run(vasko, callback)` or answers `fail(callback,
// GENERIC_ERROR)` before native_initialize.
template <typename Run, typename Fail>
void RunCall(JNIEnv* env, jlong handle, jobject callback_object, Run run, Fail fail) {
  // With no bytes to parse, a core that isn't there yet is the only failure answered here; others
  // come from the core itself.
  SharedJavaRef callback = JavaGlobalRef::Make(env, callback_object);
  const std::shared_ptr<Vasko> vasko = FromHandle<JniVasko>(handle)->vasko();
  if (vasko == nullptr) {
    fail(callback, Status::GENERIC_ERROR);
    return;
  }
  run(*vasko, std::move(callback));
}

// Builds the fail argument for the Run helpers when the response has its own status field. Natives
// whose callback takes the status as a separate argument, or takes none, pass their own lambda
// instead.
template <typename Response>
auto FailWith(JavaMethod method) {
  // method is captured by value, since FailWith's parameter is gone by the time the lambda runs.
  return [method](const SharedJavaRef& callback, Status status) {
    AnswerFailure<Response>(callback, method, status);
  };
}

// Declared but never defined. A Vasko method whose signature fits neither specialization below
// stops the build instead of binding with the wrong callback.
template <typename T>
struct MutationTraits;

// Chosen by the callback type in the method's signature. For &Vasko::Update the compiler deduces
// Request from the first parameter, and the answer then goes out as a MutateItemResponse through
// MutateItemCallback.
template <typename Request>
struct MutationTraits<void (Vasko::*)(const Request&, Vasko::MutateItemCallback)> {
  using RequestType = Request;
  using Response = torvy::ds::MutateItemResponse;
  static constexpr JavaMethod kCallback = JavaMethod::kMutateItemCallback;
};

// The workspace counterpart: the callback type alone moves both the response type and the Java
// method over to the workspace pair.
template <typename Request>
struct MutationTraits<void (Vasko::*)(const Request&, Vasko::MutateWorkspaceCallback)> {
  using RequestType = Request;
  using Response = torvy::ds::MutateWorkspaceResponse;
  static constexpr JavaMethod kCallback = JavaMethod::kMutateWorkspaceCallback;
};

// Goes through this converter and not JNI's NewStringUTF, which expects modified UTF-8 and differs
// from plain UTF-8 for characters above U+FFFF.
jstring ToJava(JNIEnv* env, const std::string& text) { return NewJavaStringFromUtf8(env, text); }

// The reference points into the object behind the handle, so it holds only while the handle is
// open. The handle must belong to a JniLiveItem; a jlong carries no type to check.
const torvy::ds::Item& LiveItem(jlong handle) { return FromHandle<JniLiveItem>(handle)->item(); }

// Null when the list's creation failed, although the handle itself is valid. Callers test for it
// and answer as an empty list or with GENERIC_ERROR.
ScrollList* List(jlong handle) { return FromHandle<JniScrollList>(handle)->list(); }

}  // namespace

// Bound as native_close for eight Java classes, so it can't know the concrete type. Work that a
// close needs beyond freeing memory goes into the object's destructor, as ~JniVasko does with its
// shutdown.
void Close(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) { CloseHandle(handle); }

// One body for all mutations. The method is a template argument and not a runtime value, so each
// instantiation is a separate function with its own address to register, and the lambda needs no
// capture to call it. The request, response and callback types follow from the method through
// MutationTraits.
template <auto Operation>
void MutationNative(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray bytes,
                    jobject callback) {
  using Traits = MutationTraits<decltype(Operation)>;
  RunRequest<typename Traits::RequestType>(
      env, handle, bytes, callback,
      [](Vasko& vasko, const typename Traits::RequestType& request, SharedJavaRef ref) {
        (vasko.*Operation)(request, MakeMessageAdapter<typename Traits::Response>(
                                        std::move(ref), Traits::kCallback));
      },
      FailWith<typename Traits::Response>(Traits::kCallback));
}

// The body of the template is visible only in this file, while the registration table takes the
// addresses elsewhere. Each mutation in that table needs its line here, or the symbol is missing
// at link time.
template void MutationNative<&Vasko::CreateWorkspace>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::DeleteWorkspace>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::UpdateWorkspace>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::Update>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::Remove>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::Delete>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::EmptyTrash>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
// Named through the constant, as in the registration table; both places have to use the same
// method for the symbols to match.
template void MutationNative<kCreateItem>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::UpdateTeamTorvy>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::DeleteTeamTorvy>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::CreateTeamTorvy>(JNIEnv*, jclass, jlong, jbyteArray, jobject);
template void MutationNative<&Vasko::Copy>(JNIEnv*, jclass, jlong, jbyteArray, jobject);

// The handle returned has no core yet: it only keeps the delegate and the log sink until
// VaskoInitialize builds one. Natives called in between find vasko() null.
jlong VaskoFactoryCreate(JNIEnv* env, jclass /*cls*/, jobject delegate) {
  auto sink = std::make_shared<JniLogSink>();
  // SetSink gets a copy of the pointer and the JniVasko gets the original by move, so this line
  // has to stay ahead of the move. Setting the sink here also means the log is connected before
  // the core is built.
  Logger::SetSink(sink);
  return ReleaseToJava(
      std::make_unique<JniVasko>(JavaGlobalRef::Make(env, delegate), std::move(sink)));
}

// Can't use RunRequest, which refuses to run without a core: creating the core is this call's job.
void VaskoInitialize(JNIEnv* env, jclass /*cls*/, jlong handle, jlong cloud_store_handle,
                     jbyteArray bytes, jobject callback_object) {
  SharedJavaRef callback = JavaGlobalRef::Make(env, callback_object);
  options::InitializeOptions options;
  if (!ParseJavaMessage(env, bytes, &options)) {
    DeliverStatus(callback, JavaMethod::kInitializeCallback, Status::INVALID_ARGUMENT);
    return;
  }
  // A zero handle and a handle without a store both end as a null pointer here and get the same
  // GENERIC_ERROR below. Zero must be caught before FromHandle, since there is no object to read.
  std::shared_ptr<CloudStore> cloud_store;
  if (cloud_store_handle != 0) {
    cloud_store = FromHandle<JniCloudStore>(cloud_store_handle)->cloud_store();
  }
  if (cloud_store == nullptr) {
    DeliverStatus(callback, JavaMethod::kInitializeCallback, Status::GENERIC_ERROR);
    return;
  }
  // From here JniVasko::Initialize does the answering, including GENERIC_ERROR for a second call.
  // The core gets its own share of the cloud store, apart from the one behind the Java handle.
  FromHandle<JniVasko>(handle)->Initialize(options, std::move(cloud_store), std::move(callback));
}

// Does nothing before native_initialize. The core object stays in the handle after the shutdown,
// which is how VaskoHasShutdown can still ask it.
void VaskoShutdown(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  if (const auto& vasko = FromHandle<JniVasko>(handle)->vasko()) vasko->Shutdown();
}

// A handle that was never initialized reports false: there was nothing to shut down.
jboolean VaskoHasShutdown(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  const auto& vasko = FromHandle<JniVasko>(handle)->vasko();
  return vasko != nullptr && vasko->HasShutdown() ? JNI_TRUE : JNI_FALSE;
}

// The kind of adapter must fit the callback type of the core method. QueryAll works with
// MakeMessageAdapter, while QueryByIds below needs the owned form for the same response type and
// the same Java callback.
void VaskoQueryAll(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray request,
                   jbyteArray options, jobject callback) {
  RunQuery<torvy::ds::ItemQueryRequest>(
      env, handle, request, options, callback,
      [](Vasko& vasko, const torvy::ds::ItemQueryRequest& query,
         const torvy::ds::QueryOptions& query_options, SharedJavaRef ref) {
        vasko.QueryAll(query, query_options,
                       MakeMessageAdapter<ItemQueryResponse>(std::move(ref),
                                                             JavaMethod::kItemQueryCallback));
      },
      FailWith<ItemQueryResponse>(JavaMethod::kItemQueryCallback));
}

// Shares ItemQueryCallback with QueryAll, so Java reads both answers as an ItemQueryResponse.
void VaskoQueryByIds(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray request,
                     jobject callback) {
  RunRequest<torvy::ds::FindByIdsRequest>(
      env, handle, request, callback,
      [](Vasko& vasko, const torvy::ds::FindByIdsRequest& ids, SharedJavaRef ref) {
        vasko.QueryByIds(ids, MakeOwnedMessageAdapter<ItemQueryResponse>(
                                  std::move(ref), JavaMethod::kItemQueryCallback));
      },
      FailWith<ItemQueryResponse>(JavaMethod::kItemQueryCallback));
}

// The Java callback takes a single handle, "(J)V", and leaves no room for a status.
void VaskoQueryPaged(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray request,
                     jbyteArray options, jobject callback) {
  RunQuery<torvy::ds::ItemQueryRequest>(
      env, handle, request, options, callback,
      [](Vasko& vasko, const torvy::ds::ItemQueryRequest& query,
         const torvy::ds::QueryOptions& query_options, SharedJavaRef ref) {
        vasko.QueryPaged(query, query_options,
                         MakeQueryPageAdapter(std::move(ref), JavaMethod::kQueryPageCallback));
      },
      [](const SharedJavaRef& ref, Status /*status*/) {
        // Failure is therefore a null handle. The status is dropped, so Java sees the same answer
        // for unreadable bytes and for a call before native_initialize.
        DeliverHandle(ref, JavaMethod::kQueryPageCallback, nullptr);
      });
}

// The options are parsed but not passed on, since ListTeamTorvys takes none. They still have to be
// readable: a bad options array ends the call with INVALID_ARGUMENT.
void VaskoQueryTeamTorvys(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray request,
                          jbyteArray options, jobject callback) {
  RunQuery<torvy::ds::TeamTorvyQueryRequest>(
      env, handle, request, options, callback,
      [](Vasko& vasko, const torvy::ds::TeamTorvyQueryRequest& query,
         const torvy::ds::QueryOptions& /*query_options*/, SharedJavaRef ref) {
        vasko.ListTeamTorvys(query, MakeOwnedMessageAdapter<ItemQueryResponse>(
                                        std::move(ref), JavaMethod::kItemQueryCallback));
      },
      FailWith<ItemQueryResponse>(JavaMethod::kItemQueryCallback));
}

void VaskoQueryWorkspaces(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray request,
                          jobject callback) {
  RunRequest<torvy::ds::WorkspaceQueryRequest>(
      env, handle, request, callback,
      [](Vasko& vasko, const torvy::ds::WorkspaceQueryRequest& query, SharedJavaRef ref) {
        vasko.ListWorkspaces(query, MakeOwnedMessageAdapter<torvy::ds::WorkspaceQueryResponse>(
                                        std::move(ref), JavaMethod::kWorkspaceQueryCallback));
      },
      FailWith<torvy::ds::WorkspaceQueryResponse>(JavaMethod::kWorkspaceQueryCallback));
}

// WorkspaceFindByIds has its own response type and Java callback, unlike the item queries, where
// lookup by id and full query share one.
void VaskoQueryWorkspacesByIds(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray request,
                               jobject callback) {
  RunRequest<torvy::ds::WorkspaceFindByIdsRequest>(
      env, handle, request, callback,
      [](Vasko& vasko, const torvy::ds::WorkspaceFindByIdsRequest& ids, SharedJavaRef ref) {
        vasko.ListWorkspacesByIds(
            ids, MakeOwnedMessageAdapter<torvy::ds::WorkspaceFindByIdsResponse>(
                     std::move(ref), JavaMethod::kWorkspaceFindByIdsCallback));
      },
      FailWith<torvy::ds::WorkspaceFindByIdsResponse>(JavaMethod::kWorkspaceFindByIdsCallback));
}

void VaskoQueryAppliedCategories(JNIEnv* env, jclass /*cls*/, jlong handle, jbyteArray request,
                                 jobject callback) {
  RunRequest<torvy::ds::AppliedCategoriesRequest>(
      env, handle, request, callback,
      [](Vasko& vasko, const torvy::ds::AppliedCategoriesRequest& query, SharedJavaRef ref) {
        vasko.GetAppliedCategories(
            query, MakeMessageAdapter<torvy::ds::AppliedCategoriesResponse>(
                       std::move(ref), JavaMethod::kAppliedCategoryQueryCallback));
      },
      FailWith<torvy::ds::AppliedCategoriesResponse>(JavaMethod::kAppliedCategoryQueryCallback));
}

// Takes no request, so RunCall is enough.
void VaskoPollForChanges(JNIEnv* env, jclass /*cls*/, jlong handle, jobject callback) {
  RunCall(
      env, handle, callback,
      [](Vasko& vasko, SharedJavaRef ref) {
        vasko.PollForChanges(MakePollForChangesAdapter(std::move(ref)));
      },
      [](const SharedJavaRef& ref, Status status) {
        // The failure goes through the same adapter as a real answer, with an empty result. That
        // keeps the layout of the "(IIJ)V" arguments in one place.
        MakePollForChangesAdapter(ref)(status, PollForChangesResult());
      });
}

// This callback takes a status and a text, so a failure before native_initialize can say what went
// wrong; the response-only callbacks carry just the status.
void VaskoResetCache(JNIEnv* env, jclass /*cls*/, jlong handle, jobject callback) {
  RunCall(
      env, handle, callback,
      [](Vasko& vasko, SharedJavaRef ref) {
        vasko.ResetCache(MakeStatusAndTextAdapter(std::move(ref), JavaMethod::kResetCacheCallback));
      },
      [](const SharedJavaRef& ref, Status status) {
        DeliverStatusAndText(ref, JavaMethod::kResetCacheCallback, status, "not initialized");
      });
}

// Status and message travel as two arguments, "(I[B)V". On failure the bytes are those of an empty
// Account, so Java must look at the status before it reads them.
void VaskoGetAccount(JNIEnv* env, jclass /*cls*/, jlong handle, jobject callback) {
  RunCall(
      env, handle, callback,
      [](Vasko& vasko, SharedJavaRef ref) {
        vasko.GetAccount(MakeStatusAndMessageAdapter<torvy::ds::Account>(
            std::move(ref), JavaMethod::kGetAccountCallback));
      },
      [](const SharedJavaRef& ref, Status status) {
        DeliverStatusAndMessage(ref, JavaMethod::kGetAccountCallback, status,
                                torvy::ds::Account());
      });
}

// Unlike the two account calls around it, the status is inside the AppSettingsResponse, hence
// FailWith and a callback with one argument.
void VaskoGetAppList(JNIEnv* env, jclass /*cls*/, jlong handle, jobject callback) {
  RunCall(
      env, handle, callback,
      [](Vasko& vasko, SharedJavaRef ref) {
        vasko.GetAppList(MakeMessageAdapter<torvy::ds::AppSettingsResponse>(
            std::move(ref), JavaMethod::kGetAppListCallback));
      },
      FailWith<torvy::ds::AppSettingsResponse>(JavaMethod::kGetAppListCallback));
}

void VaskoGetAccountSettings(JNIEnv* env, jclass /*cls*/, jlong handle, jobject callback) {
  RunCall(
      env, handle, callback,
      [](Vasko& vasko, SharedJavaRef ref) {
        vasko.GetAccountSettings(MakeStatusAndMessageAdapter<torvy::ds::UserPrefList>(
            std::move(ref), JavaMethod::kGetAccountSettingsCallback));
      },
      [](const SharedJavaRef& ref, Status status) {
        DeliverStatusAndMessage(ref, JavaMethod::kGetAccountSettingsCallback, status,
                                torvy::ds::UserPrefList());
      });
}

// Registration has no answer through the callback: the return value is the observer's id, and 0
// means there was no core to register with. The callback is kept for later notifications, so its
// global reference lives in the adapter that the core holds.
jlong VaskoRegisterChangeNotifyObserver(JNIEnv* env, jclass /*cls*/, jlong handle,
                                        jobject callback) {
  const auto& vasko = FromHandle<JniVasko>(handle)->vasko();
  if (vasko == nullptr) return 0;
  return vasko->RegisterChangeNotifyObserver(MakeMessageAdapter<torvy::ds::ListChangesResponse>(
      JavaGlobalRef::Make(env, callback), JavaMethod::kListChangesCallback));
}

// Passes the id on as Java gives it. Without a core there can be no registered observer, so the
// call does nothing.
void VaskoUnregisterChangeNotifyObserver(JNIEnv* /*env*/, jclass /*cls*/, jlong handle,
                                         jlong observer) {
  if (const auto& vasko = FromHandle<JniVasko>(handle)->vasko()) {
    vasko->UnregisterChangeNotifyObserver(observer);
  }
}

// Same contract as the change observer: the callback fires for later notifications, and 0 is
// returned before native_initialize.
jlong VaskoRegisterActivityObserver(JNIEnv* env, jclass /*cls*/, jlong handle, jobject callback) {
  const auto& vasko = FromHandle<JniVasko>(handle)->vasko();
  if (vasko == nullptr) return 0;
  return vasko->RegisterActivityObserver(MakeMessageAdapter<SyncEngineActivityNotification>(
      JavaGlobalRef::Make(env, callback), JavaMethod::kActivityChangeCallback));
}

// Reads the whole iterator on the calling thread before the core is involved. That is why the
// iterator can stay a local reference while the callback needs a global one.
void VaskoMigrateItemsForTest(JNIEnv* env, jclass /*cls*/, jlong handle, jobject iterator,
                              jobject callback_object) {
  SharedJavaRef callback = JavaGlobalRef::Make(env, callback_object);
  const std::shared_ptr<Vasko> vasko = FromHandle<JniVasko>(handle)->vasko();
  // A null iterator is answered like a missing core, before the loop would call a method on it.
  if (vasko == nullptr || iterator == nullptr) {
    DeliverStatus(callback, JavaMethod::kVoidCallback, Status::GENERIC_ERROR);
    return;
  }
  // The items in order, up to the first without an id (or a null from the iterator).
  std::vector<std::unique_ptr<torvy::ds::Item>> items;
  // For items A, B, one without an id, then D, the loop collects A and B and never asks for D.
  // Nothing reaches the core until the loop is done.
  for (;;) {
    jobject next = CallJavaObject(env, iterator, JavaMethod::kMigrateItemIteratorNext);
    if (next == nullptr) break;
    auto item = std::make_unique<torvy::ds::Item>();
    const bool parsed = ParseJavaMessage(env, static_cast<jbyteArray>(next), item.get());
    // Each round creates a local reference, and without this they would pile up until the native
    // returns and could overflow the VM's table on a long iteration. It comes before the test of
    // parsed, so the early return releases it too.
    env->DeleteLocalRef(next);
    // One unreadable item cancels the whole call: the items read so far are dropped, and none of
    // them is migrated.
    if (!parsed) {
      DeliverStatus(callback, JavaMethod::kVoidCallback, Status::INVALID_ARGUMENT);
      return;
    }
    if (!item->has_id()) break;
    items.push_back(std::move(item));
  }
  // Also reached with an empty vector when the first item ends the loop, so the callback is still
  // answered by the core.
  vasko->MigrateItems(std::move(items),
                      MakeStatusAdapter(std::move(callback), JavaMethod::kVoidCallback));
}

// Needs an initialized core: before that the request is refused with GENERIC_ERROR and isn't
// remembered for a later native_initialize.
void VaskoSetFullCacheCorpusForTest(JNIEnv* env, jclass /*cls*/, jlong handle, jobject callback) {
  SharedJavaRef ref = JavaGlobalRef::Make(env, callback);
  const std::shared_ptr<Vasko>& vasko = FromHandle<JniVasko>(handle)->vasko();
  if (vasko == nullptr) {
    DeliverStatus(ref, JavaMethod::kVoidCallback, Status::GENERIC_ERROR);
    return;
  }
  // Through the client API, so the store's setter runs on the thread that owns its SQLite
  // connection (the store adapter's), never on the Java caller's.
  vasko->SetCacheTypeForTest(CachedCorpusType::FULL,
                             MakeStatusAdapter(std::move(ref), JavaMethod::kVoidCallback));
}

// The next page reaches Java as a new handle, so this one stays open and must be closed on its
// own. The method id is the one of the callback nested in Quillbind__QueryPage; ids belong to one
// class, and that of Quillbind__Vasko_QueryPageCallback wouldn't fit this object.
void QueryPageGetNext(JNIEnv* env, jclass /*cls*/, jlong handle, jobject callback) {
  FromHandle<JniQueryPage>(handle)->page()->GetNextQueryPage(MakeQueryPageAdapter(
      JavaGlobalRef::Make(env, callback), JavaMethod::kPageQueryPageCallback));
}

// Hands the number to the page as it comes; zero and negative values aren't filtered here.
void QueryPageSetPageSize(JNIEnv* /*env*/, jclass /*cls*/, jlong handle, jint page_size) {
  FromHandle<JniQueryPage>(handle)->page()->SetPageSize(page_size);
}

// A page without a response gives an array with no bytes, so Java needs no null check for that
// case.
jbyteArray QueryPageQueryResponse(JNIEnv* env, jclass /*cls*/, jlong handle) {
  const ItemQueryResponse* response = FromHandle<JniQueryPage>(handle)->page()->QueryResponse();
  return response != nullptr ? NewJavaByteArray(env, *response)
                             : NewJavaByteArray(env, std::string());
}

// Converts the list's groups into records and serializes those. A missing list goes the same way
// with no groups, so Java can parse the result in both cases.
jbyteArray ScrollListGetGroups(JNIEnv* env, jclass /*cls*/, jlong handle) {
  std::vector<vasko::ScrollListGroupSpan> groups;
  if (ScrollList* list = List(handle)) groups = list->GetGroups();
  std::vector<ScrollListGroupRecord> records;
  records.reserve(groups.size());
  for (const vasko::ScrollListGroupSpan& group : groups) {
    // The record keeps a pointer to the item instead of a copy. It points into groups, which must
    // stay alive and unchanged until SerializeScrollListGroups returns; looping by value would
    // leave pointers to a dead loop variable.
    records.push_back({group.start, group.count, &group.item, group.kind});
  }
  return NewJavaByteArray(env, SerializeScrollListGroups(records));
}

jint ScrollListGetCount(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  ScrollList* list = List(handle);
  return list != nullptr ? list->GetCount() : 0;
}

// Without a list Java gets an empty QuerySuggestions message, which it parses like a real one.
jbyteArray ScrollListGetSuggestions(JNIEnv* env, jclass /*cls*/, jlong handle) {
  ScrollList* list = List(handle);
  return NewJavaByteArray(env, list != nullptr ? list->GetSuggestions()
                                               : torvy::ds::QuerySuggestions());
}

namespace {

// The item form and the live form of a list item's answer.
void DeliverItem(const SharedJavaRef& callback, const torvy::ds::Item& item, Status status) {
  // The answer may come on a core or list thread, so the JNIEnv is asked for here and not carried
  // over from the native that made the request. The scope must last until the Java call is over.
  // With no callback object or no env the answer is dropped.
  JavaCallScope scope;
  JNIEnv* env = callback != nullptr ? scope.env() : nullptr;
  if (env == nullptr) return;
  jbyteArray bytes = NewJavaByteArray(env, item);
  if (bytes == nullptr) {
    // A null array means the allocation failed and left an exception pending. It is cleared
    // because no Java code may be waiting above on this thread; the callback isn't called in that
    // case.
    ClearJavaException(env);
    return;
  }
  CallJavaVoid(env, callback->get(), JavaMethod::kScrollListItemCallback, bytes,
               static_cast<jint>(status));
}

// Copies the item into a new object whose ownership passes to Java with the handle. The handle is
// made only after the checks, because one that no callback receives could never be closed. A
// failed request also delivers a handle, over an empty item, so Java has one to close there too.
void DeliverLiveItem(const SharedJavaRef& callback, const torvy::ds::Item& item, Status status) {
  JavaCallScope scope;
  JNIEnv* env = callback != nullptr ? scope.env() : nullptr;
  if (env == nullptr) return;
  CallJavaVoid(env, callback->get(), JavaMethod::kScrollListLiveItemCallback,
               ReleaseToJava(std::make_unique<JniLiveItem>(item)), static_cast<jint>(status));
}

using ItemDelivery = void (*)(const SharedJavaRef&, const torvy::ds::Item&, Status);

// Serves both answer forms: deliver is a plain function pointer, DeliverItem or DeliverLiveItem,
// and the rest is the same.
void GetListItem(JNIEnv* env, jlong handle, jint position, jobject callback_object,
                 ItemDelivery deliver) {
  SharedJavaRef callback = JavaGlobalRef::Make(env, callback_object);
  ScrollList* list = List(handle);
  if (list == nullptr) {
    deliver(callback, torvy::ds::Item(), Status::GENERIC_ERROR);
    return;
  }
  // The list may answer after this native has returned, so the lambda owns the global reference
  // and copies the function pointer. It must not capture env or callback_object, which are good
  // only for this call and thread.
  list->GetItem(position, [callback = std::move(callback), deliver](
                              const torvy::ds::Item& item, Status status) {
    deliver(callback, item, status);
  });
}

// The answer is delivered before the native returns, on the calling thread, so nothing has to be
// captured.
void TryGetListItem(JNIEnv* env, jlong handle, jint position, jobject callback_object,
                    ItemDelivery deliver) {
  SharedJavaRef callback = JavaGlobalRef::Make(env, callback_object);
  ScrollList* list = List(handle);
  // Starts as the failure value, so a missing list needs no branch of its own: it delivers an
  // empty item with GENERIC_ERROR. With a list, TryGetItem reports its own status through the
  // pointer.
  Status status = Status::GENERIC_ERROR;
  torvy::ds::Item item;
  if (list != nullptr) item = list->TryGetItem(position, &status);
  deliver(callback, item, status);
}

}  // namespace

void ScrollListGetItem(JNIEnv* env, jclass /*cls*/, jlong handle, jint position,
                       jobject callback) {
  GetListItem(env, handle, position, callback, &DeliverItem);
}

void ScrollListTryGetItem(JNIEnv* env, jclass /*cls*/, jlong handle, jint position,
                          jobject callback) {
  TryGetListItem(env, handle, position, callback, &DeliverItem);
}

// Differs from ScrollListGetItem only in the delivery: the callback gets a handle to close instead
// of serialized bytes.
void ScrollListGetLiveItem(JNIEnv* env, jclass /*cls*/, jlong handle, jint position,
                           jobject callback) {
  GetListItem(env, handle, position, callback, &DeliverLiveItem);
}

void ScrollListTryGetLiveItem(JNIEnv* env, jclass /*cls*/, jlong handle, jint position,
                              jobject callback) {
  TryGetListItem(env, handle, position, callback, &DeliverLiveItem);
}

// False for a missing list, so a Java loop that loads while there is more comes to an end.
jboolean ScrollListHasMore(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  ScrollList* list = List(handle);
  return list != nullptr && list->HasMore() ? JNI_TRUE : JNI_FALSE;
}

// A failed creation still has a callback to answer: it gets GENERIC_ERROR with a text before the
// native returns.
void ScrollListLoadMore(JNIEnv* env, jclass /*cls*/, jlong handle, jobject callback) {
  SharedJavaRef ref = JavaGlobalRef::Make(env, callback);
  ScrollList* list = List(handle);
  if (list == nullptr) {
    DeliverStatusAndText(ref, JavaMethod::kScrollListStatusCallback, Status::GENERIC_ERROR,
                         "no list");
    return;
  }
  list->LoadMore(MakeStatusAndTextAdapter(std::move(ref), JavaMethod::kScrollListStatusCallback));
}

jboolean ScrollListIsSearchIncomplete(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  ScrollList* list = List(handle);
  return list != nullptr && list->IsSearchIncomplete() ? JNI_TRUE : JNI_FALSE;
}

// Creates a list for an existing Vasko handle and reports it through three callbacks: created with
// the result, status for messages while the list lives, reset without arguments.
void ScrollListFactoryCreate(JNIEnv* env, jclass /*cls*/, jlong vasko_handle, jbyteArray request,
                             jint fetch_window, jint prefetch_distance, jboolean query_cloud_now,
                             jobject created_object, jobject status_object, jobject reset_object) {
  SharedJavaRef created = JavaGlobalRef::Make(env, created_object);
  SharedJavaRef status_callback = JavaGlobalRef::Make(env, status_object);
  SharedJavaRef reset = JavaGlobalRef::Make(env, reset_object);
  // Used both for the early failures below and as the callback for the core, so Java sees one form
  // of answer. It captures a copy of the reference, as it can run after this native has returned.
  auto deliver_created = [created](Status status, const std::string& message, bool flag,
                                   std::shared_ptr<ScrollList> list) {
    JavaCallScope scope;
    JNIEnv* call_env = created != nullptr ? scope.env() : nullptr;
    if (call_env == nullptr) return;
    jstring text = NewJavaStringFromUtf8(call_env, message);
    // No string means the allocation failed; the exception is cleared and the created callback
    // isn't called.
    if (text == nullptr) {
      ClearJavaException(call_env);
      return;
    }
    // The arguments follow "(ILjava/lang/String;ZJ)V": status, text, flag, handle. A handle is
    // made even when list is null, so on failure Java gets an object that answers as an empty list
    // and still has to be closed.
    CallJavaVoid(call_env, created->get(), JavaMethod::kScrollListOnCreatedCallback,
                 static_cast<jint>(status), text, flag ? JNI_TRUE : JNI_FALSE,
                 ReleaseToJava(std::make_unique<JniScrollList>(std::move(list))));
  };
  torvy::ds::ItemQueryRequest query;
  // Checked before the core, as in RunRequest: unreadable bytes win over a missing initialization.
  if (!ParseJavaMessage(env, request, &query)) {
    deliver_created(Status::INVALID_ARGUMENT, "unreadable request", false, nullptr);
    return;
  }
  const std::shared_ptr<Vasko> vasko = FromHandle<JniVasko>(vasko_handle)->vasko();
  if (vasko == nullptr) {
    deliver_created(Status::GENERIC_ERROR, "not initialized", false, nullptr);
    return;
  }
  // The list gets its own share of the core through vasko. deliver_created can be moved only here,
  // after the last failure path that calls it.
  ScrollList::Create(
      vasko, query, fetch_window, prefetch_distance, query_cloud_now != JNI_FALSE,
      std::move(deliver_created),
      MakeStatusAndTextAdapter(std::move(status_callback), JavaMethod::kScrollListStatusCallback),
      [reset]() {
        // Takes an env for whichever thread the reset arrives on. The lambda holds its own copy of
        // the reference, so resets can arrive repeatedly.
        JavaCallScope scope;
        JNIEnv* call_env = reset != nullptr ? scope.env() : nullptr;
        if (call_env == nullptr) return;
        CallJavaVoid(call_env, reset->get(), JavaMethod::kScrollListOnResetCallback);
      });
}

// This and the getters below read the copy taken when the item was delivered. Later changes in the
// list don't show up; Java has to ask for the item again.
jstring LiveItemId(JNIEnv* env, jclass /*cls*/, jlong handle) {
  return ToJava(env, LiveItem(handle).id());
}
jlong LiveItemStableId(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).stable_id();
}
jstring LiveItemTitle(JNIEnv* env, jclass /*cls*/, jlong handle) {
  return ToJava(env, LiveItem(handle).title());
}
jstring LiveItemMimeType(JNIEnv* env, jclass /*cls*/, jlong handle) {
  return ToJava(env, LiveItem(handle).mime_type());
}
// Only the first owner is reported: with owners A and B the answer is A's name. The size is
// checked because owner(0) on an empty list would be out of range; Java then gets an empty string.
jstring LiveItemOwner(JNIEnv* env, jclass /*cls*/, jlong handle) {
  const torvy::ds::Item& item = LiveItem(handle);
  return ToJava(env, item.owner_size() > 0 ? item.owner(0).name() : std::string());
}
jboolean LiveItemStarred(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).starred() ? JNI_TRUE : JNI_FALSE;
}
jboolean LiveItemShared(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).shared() ? JNI_TRUE : JNI_FALSE;
}
// The flag sits in the nested offline_data message, not on the item itself as starred and shared
// do.
jboolean LiveItemPinned(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).offline_data().pinned() ? JNI_TRUE : JNI_FALSE;
}
// An empty string stands for an item with no sharing user, so Java can't tell it from a user
// without a name.
jstring LiveItemSharingUser(JNIEnv* env, jclass /*cls*/, jlong handle) {
  const torvy::ds::Item& item = LiveItem(handle);
  return ToJava(env, item.has_sharing_user() ? item.sharing_user().name() : std::string());
}
jboolean LiveItemTrashed(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).trashed() ? JNI_TRUE : JNI_FALSE;
}
jlong LiveItemModifiedDateMillis(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).modified_date_millis();
}
jlong LiveItemLastViewedByMeDateMillis(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).last_viewed_by_me_date_millis();
}
jlong LiveItemQuotaBytesUsed(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).quota_bytes_used();
}
// Features "a" and "b" come out as "a|b", and no features as an empty string. A feature containing
// the separator isn't escaped.
jstring LiveItemFolderFeatures(JNIEnv* env, jclass /*cls*/, jlong handle) {
  return ToJava(env, FromHandle<JniLiveItem>(handle)->FolderFeatures());
}
// For spaces 0, 2 and 2 the result is 1 | 4 = 5; a sum would give 9. Space 31 sets the sign bit,
// so Java sees a negative int and should test bits, not compare sizes.
jint LiveItemSpacesBitset(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return FromHandle<JniLiveItem>(handle)->SpacesBitset();
}
// Tests for presence because 0 is itself a colour, black, and reading the field alone wouldn't
// tell it from a folder with no colour set.
jlong LiveItemFolderColorRgb(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  const torvy::ds::Item& item = LiveItem(handle);
  return item.has_folder_color_rgb() ? item.folder_color_rgb() : -1;
}
jlong LiveItemRecencyDateMillis(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).recency_date_millis();
}
// Passes the enum's number through, so the Java side depends on these numbers staying the same.
jint LiveItemRecencyDateReason(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return static_cast<jint>(LiveItem(handle).recency_date_reason());
}
jlong LiveItemCreatedDateMillis(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).create_date_millis();
}
jlong LiveItemModifiedByMeDateMillis(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).modified_by_me_date_millis();
}
jlong LiveItemSharedWithMeDateMillis(JNIEnv* /*env*/, jclass /*cls*/, jlong handle) {
  return LiveItem(handle).shared_with_me_date_millis();
}

}  // namespace natives
}  // namespace vasko

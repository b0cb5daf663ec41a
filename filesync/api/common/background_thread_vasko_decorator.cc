/*
 * Runs a wrapped Vasko on its own thread and gives the client calls that return without waiting
 * for a result. A typical call wraps the client's callback so that it is delivered through
 * client_executor_, then posts a task to vasko_thread_ that calls the same method on vasko_.
 * Observer registrations also keep a map from client handles to the wrapped object's ids, which is
 * read and written on the client side. The task that builds vasko_ must be queued first, and
 * shutdown has to cut off client delivery before it drains vasko_thread_, because queued tasks
 * hold a plain pointer to the adapter.
 */
#include "filesync/api/common/background_thread_vasko_decorator.h"

#include <utility>

#include "filesync/api/common/query_page_impl.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/base/executor_task.h"

// Each argument is copied once, into the task for "vasko_thread", and moved from then on.
// The tasks capture arguments by init-capture (`[request = request]`): a plain capture of
// a const reference would make a const member, which every move of the task copies again.

namespace vasko {

using torvy::ds::ItemQueryRequest;
using torvy::ds::QueryOptions;

// Members are initialized in the order the class declares them, and the later ones depend on the
// earlier: the delegate wrapper takes the executors of vasko_thread_ and client_executor_, and the
// trace sink takes client_executor_. Moving those declarations in the class would hand the
// wrappers members that are not built yet. thread_checker_ has no entry here but is built along
// with them, so the constructing thread becomes the one Shutdown compares against.
BackgroundThreadVaskoDecoratorImpl::BackgroundThreadVaskoDecoratorImpl(
    Passkey, const VaskoFactoryOptions& options)
    : factory_options_(options),
      vasko_thread_(MakeThreadExecutor("vasko_thread", options.tracer)),
      client_executor_(std::make_shared<ClientExecutor>(options.tracer, options.platform_delegate)),
      platform_delegate_(std::make_shared<PlatformDelegateWrapper>(
          options.platform_delegate, vasko_thread_->GetSharedExecutor(), client_executor_)),
      trace_sink_(std::make_shared<TraceSinkWrapper>(
          options.tracer != nullptr ? options.tracer->recorder() : std::weak_ptr<TraceRecorder>(),
          client_executor_)),
      cloud_store_(options.cloud_store) {
  // The sink was built from the tracer's earlier recorder, so it has to exist before it is
  // installed. Were the order reversed, the earlier recorder would already be replaced when the
  // sink came to read it, and the destructor could not restore it.
  if (options.tracer != nullptr) options.tracer->SetRecorder(trace_sink_);
  // From here on factory_options_ carries the wrapper, and Create copies these options for the
  // wrapped object. That copy is how the wrapped object ends up with the wrapper and not the
  // client's own delegate.
  factory_options_.platform_delegate = platform_delegate_;
}

// Builds in two steps: the constructor sets up threads and wrappers, then the making of the
// wrapped object is queued. make_wrapped must return a non-null object, because the forwarding
// tasks dereference vasko_ without a check.
std::shared_ptr<BackgroundThreadVaskoDecoratorImpl> BackgroundThreadVaskoDecoratorImpl::Create(
    const VaskoFactoryOptions& options, WrappedVaskoMaker make_wrapped) {
  auto adapter = std::make_shared<BackgroundThreadVaskoDecoratorImpl>(Passkey(), options);
  // Copied from the adapter and not from the `options` parameter, which still names the client's
  // own delegate.
  VaskoFactoryOptions inner = adapter->factory_options_;
  inner.use_background_thread = false;
  inner.transport_executor = adapter->client_executor_;
  // The first task on "vasko_thread": every later one finds vasko_ set.
  BackgroundThreadVaskoDecoratorImpl* self = adapter.get();
  // The task holds a plain pointer, not a shared one, so a queued task does not keep the adapter
  // alive. The pointer stays valid because both ways of ending the adapter drain vasko_thread_
  // before the members are destroyed.
  self->vasko_thread_->PostTask(
      VASKO_TRACE_SITE("BackgroundThreadVaskoDecoratorImpl"),
      [self, inner = std::move(inner), make_wrapped = std::move(make_wrapped)] {
        self->vasko_ = make_wrapped(inner);
      });
  return adapter;
}

// After a Shutdown the first block is skipped, since vasko_thread_ has already ended, and what
// remains is restoring the tracer. Without one, the destructor does the equivalent work itself. It
// cannot call Shutdown for this: off the construction thread that needs shared_from_this, which no
// longer works once the last shared pointer is gone.
BackgroundThreadVaskoDecoratorImpl::~BackgroundThreadVaskoDecoratorImpl() {
  if (!has_shutdown_.load()) {
    // Released without Shutdown: silence every result, then shut the wrapped object down
    // and release it on its own thread, and join that thread before any member goes
    // (the tasks still queued there refer to this object).
    platform_delegate_->Close();
    client_executor_->Shutdown();
    client_executor_->SetShutDown();
    // One body serves both branches below. Resetting vasko_ here makes the wrapped object's
    // release happen on vasko_thread_; left to member destruction, it would happen on whichever
    // thread dropped the adapter.
    auto shut_down_wrapped = [this] {
      if (vasko_ == nullptr) return;
      vasko_->Shutdown();
      vasko_.reset();
    };
    // Waiting for vasko_thread_ from one of its own tasks would mean waiting for itself, so in
    // that case the work is done inline.
    if (CurrentExecutor() == vasko_thread_.get()) {
      shut_down_wrapped();  // released by a task of its own thread
    } else {
      vasko_thread_->PostTask(VASKO_TRACE_SITE("~BackgroundThreadVaskoDecoratorImpl"),
                              shut_down_wrapped);
      // Waits for the task just posted. That task captures `this`, so the destructor must not go
      // on to destroy members before it has run.
      vasko_thread_->Shutdown();
    }
  }
  // The tracer must not keep pointing at a sink that is about to go.
  if (factory_options_.tracer != nullptr &&
      factory_options_.tracer->recorder().lock() == trace_sink_) {
    // Reached only while the tracer still points at this adapter's sink. If another recorder was
    // installed later, it stays in place and is not overwritten with the older one.
    factory_options_.tracer->SetRecorder(trace_sink_->previous());
  }
}

// Args is deduced from the callback, so the same code serves callbacks of different signatures.
// Take GetItemId(7, cb): cb is wrapped here, a task is queued, and the call returns. On
// vasko_thread_ the task runs vasko.GetItemId(7, delivered). When the wrapped object calls
// `delivered`, the result passes through client_executor_ and then reaches cb. `call` must own
// whatever it needs, because the caller's arguments may be gone by the time it runs.
template <typename... Args, typename Call>
void BackgroundThreadVaskoDecoratorImpl::Forward(const TraceSite& location,
                                                 std::function<void(Args...)> callback,
                                                 Call call) {
  uint64_t unused_id = 0;
  // The id is dropped because a one-shot callback is never removed by hand; RegisterObserver keeps
  // its id for that purpose.
  std::function<void(Args...)> safe = callback_factory_.MakeSafeCallback(
      location, std::move(callback), SafeCallbackFactory::kOnce, &unused_id);
  // The binding goes outside the safe callback, so the safe callback itself runs on the client
  // side and not on the thread that produced the result.
  std::function<void(Args...)> delivered =
      BindToClientExecutor(location, client_executor_, std::move(safe));
  vasko_thread_->PostTask(location, [this, call = std::move(call), delivered]() mutable {
    call(*vasko_, delivered);
  });
}

void BackgroundThreadVaskoDecoratorImpl::Initialize(const options::InitializeOptions& options,
                                                    InitializeCallback callback) {
  // One copy, shared by GetInitializeOptions and the task on "vasko_thread".
  auto held = std::make_shared<const options::InitializeOptions>(options);
  // Set at once, so GetInitializeOptions shows the new options before the wrapped object has seen
  // them. If a second Initialize replaces this pointer while the first task is still queued, that
  // task keeps its own options alive through `held`.
  initialize_options_ = held;
  Forward(VASKO_TRACE_SITE("Initialize"), std::move(callback),
          [held](Vasko& vasko, InitializeCallback done) { vasko.Initialize(*held, done); });
}

// On the construction thread this blocks until the shutdown is complete. From another thread it
// returns at once and HasShutdown may still be false for a while. The posted task holds a shared
// pointer, so the adapter survives until the task has run even if the client drops its last
// reference.
void BackgroundThreadVaskoDecoratorImpl::Shutdown() {
  if (CurrentKernelThreadId() == thread_checker_.thread_id()) {
    ShutdownInternal();
    return;
  }
  PostToExecutor(client_executor_.get(), VASKO_TRACE_SITE("Shutdown"),
                 [self = shared_from_this()] { self->ShutdownInternal(); });
}

void BackgroundThreadVaskoDecoratorImpl::ShutdownInternal() {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("ShutdownInternal"));
  // A second run on the construction thread finds both threads ended: nothing to do.
  if (has_shutdown_.load()) return;
  // The delegate and the client executor are closed before the wrapped Shutdown is queued.
  // Operations still waiting on vasko_thread_ do run, but their results no longer reach the
  // client.
  platform_delegate_->Close();
  if (cloud_store_ != nullptr) {
    cloud_store_->Shutdown();
    cloud_store_.reset();
  }
  client_executor_->Shutdown();
  client_executor_->SetShutDown();
  // Queued behind the operations already posted, so the wrapped object sees those first and its
  // Shutdown after them. It is only shut down here; vasko_ keeps it until the adapter is
  // destroyed.
  vasko_thread_->PostTask(VASKO_TRACE_SITE("ShutdownInternal"), [this] {
    if (vasko_ != nullptr) vasko_->Shutdown();
  });
  // Stored before the wait, so HasShutdown already answers true while the last tasks drain. The
  // destructor relies on the same flag to avoid shutting down twice.
  has_shutdown_.store(true);
  vasko_thread_->Shutdown();
}

void BackgroundThreadVaskoDecoratorImpl::ResetCache(ResetCacheCallback callback) {
  Forward(VASKO_TRACE_SITE("ResetCache"), std::move(callback),
          [](Vasko& vasko, ResetCacheCallback done) { vasko.ResetCache(done); });
}

void BackgroundThreadVaskoDecoratorImpl::GetAccount(GetAccountCallback callback) {
  Forward(VASKO_TRACE_SITE("GetAccount"), std::move(callback),
          [](Vasko& vasko, GetAccountCallback done) { vasko.GetAccount(done); });
}

void BackgroundThreadVaskoDecoratorImpl::GetAppList(GetAppListCallback callback) {
  Forward(VASKO_TRACE_SITE("GetAppList"), std::move(callback),
          [](Vasko& vasko, GetAppListCallback done) { vasko.GetAppList(done); });
}

void BackgroundThreadVaskoDecoratorImpl::GetAppliedCategories(
    const torvy::ds::AppliedCategoriesRequest& request, AppliedCategoryQueryCallback callback) {
  Forward(VASKO_TRACE_SITE("GetAppliedCategories"), std::move(callback),
          [request = request](Vasko& vasko, AppliedCategoryQueryCallback done) {
            vasko.GetAppliedCategories(request, done);
          });
}

void BackgroundThreadVaskoDecoratorImpl::GetAccountSettings(GetAccountSettingsCallback callback) {
  Forward(VASKO_TRACE_SITE("GetAccountSettings"), std::move(callback),
          [](Vasko& vasko, GetAccountSettingsCallback done) { vasko.GetAccountSettings(done); });
}

// Follows the same route as Forward, except that the delivery wrapper comes from
// MakeFirstPageCallback, which is given both executors as well as the client's callback. It
// receives the adapter as a weak pointer, so holding it does not keep the adapter alive.
void BackgroundThreadVaskoDecoratorImpl::QueryPaged(const ItemQueryRequest& query,
                                                    const QueryOptions& options,
                                                    QueryPageCallback callback) {
  const TraceSite& location = VASKO_TRACE_SITE("QueryPaged");
  uint64_t unused_id = 0;
  QueryPageCallback safe = callback_factory_.MakeSafeCallback(
      location, std::move(callback), SafeCallbackFactory::kOnce, &unused_id);
  QueryPage::PageCallback first_page =
      MakeFirstPageCallback(weak_from_this(), vasko_thread_->GetSharedExecutor(),
                            client_executor_, std::move(safe));
  vasko_thread_->PostTask(location, [this, query = query, options = options, first_page] {
    vasko_->QueryPaged(query, options, first_page);
  });
}

void BackgroundThreadVaskoDecoratorImpl::QueryAll(const ItemQueryRequest& query,
                                                  ItemQueryCallback callback) {
  Forward(VASKO_TRACE_SITE("QueryAll"), std::move(callback),
          [query = query](Vasko& vasko, ItemQueryCallback done) { vasko.QueryAll(query, done); });
}

// The overload without options does not go through this one. Each calls its counterpart on the
// wrapped object, which decides for itself what a query without options means.
void BackgroundThreadVaskoDecoratorImpl::QueryAll(const ItemQueryRequest& query,
                                                  const QueryOptions& options,
                                                  ItemQueryCallback callback) {
  Forward(VASKO_TRACE_SITE("QueryAll"), std::move(callback),
          [query = query, options = options](Vasko& vasko, ItemQueryCallback done) {
            vasko.QueryAll(query, options, done);
          });
}

void BackgroundThreadVaskoDecoratorImpl::QueryByIds(const torvy::ds::FindByIdsRequest& request,
                                                    OwnedItemQueryCallback callback) {
  Forward(VASKO_TRACE_SITE("QueryByIds"), std::move(callback),
          [request = request](Vasko& vasko, OwnedItemQueryCallback done) { vasko.QueryByIds(request, done); });
}

void BackgroundThreadVaskoDecoratorImpl::ListTeamTorvys(
    const torvy::ds::TeamTorvyQueryRequest& request, OwnedItemQueryCallback callback) {
  Forward(VASKO_TRACE_SITE("ListTeamTorvys"), std::move(callback),
          [request = request](Vasko& vasko, OwnedItemQueryCallback done) {
            vasko.ListTeamTorvys(request, done);
          });
}

void BackgroundThreadVaskoDecoratorImpl::ListWorkspaces(
    const torvy::ds::WorkspaceQueryRequest& request, WorkspaceQueryCallback callback) {
  Forward(VASKO_TRACE_SITE("ListWorkspaces"), std::move(callback),
          [request = request](Vasko& vasko, WorkspaceQueryCallback done) {
            vasko.ListWorkspaces(request, done);
          });
}

void BackgroundThreadVaskoDecoratorImpl::ListWorkspacesByIds(
    const torvy::ds::WorkspaceFindByIdsRequest& request, WorkspaceFindByIdsCallback callback) {
  Forward(VASKO_TRACE_SITE("ListWorkspacesByIds"), std::move(callback),
          [request = request](Vasko& vasko, WorkspaceFindByIdsCallback done) {
            vasko.ListWorkspacesByIds(request, done);
          });
}

void BackgroundThreadVaskoDecoratorImpl::GetRootStableId(StableIdCallback callback) {
  Forward(VASKO_TRACE_SITE("GetRootStableId"), std::move(callback),
          [](Vasko& vasko, StableIdCallback done) { vasko.GetRootStableId(done); });
}

void BackgroundThreadVaskoDecoratorImpl::GetRootId(RootIdCallback callback) {
  Forward(VASKO_TRACE_SITE("GetRootId"), std::move(callback),
          [](Vasko& vasko, RootIdCallback done) { vasko.GetRootId(done); });
}

void BackgroundThreadVaskoDecoratorImpl::GetStableId(const std::string& item_id,
                                                     StableIdCallback callback) {
  Forward(VASKO_TRACE_SITE("GetStableId"), std::move(callback),
          [item_id = item_id](Vasko& vasko, StableIdCallback done) { vasko.GetStableId(item_id, done); });
}

void BackgroundThreadVaskoDecoratorImpl::GetItemId(int64_t stable_id, ItemIdCallback callback) {
  Forward(VASKO_TRACE_SITE("GetItemId"), std::move(callback),
          [stable_id](Vasko& vasko, ItemIdCallback done) { vasko.GetItemId(stable_id, done); });
}

void BackgroundThreadVaskoDecoratorImpl::GetLocalCorpusSize(StableIdCallback callback) {
  Forward(VASKO_TRACE_SITE("GetLocalCorpusSize"), std::move(callback),
          [](Vasko& vasko, StableIdCallback done) { vasko.GetLocalCorpusSize(done); });
}

void BackgroundThreadVaskoDecoratorImpl::ListRevisions(
    const torvy::ds::ListRevisionsRequest& request, ListRevisionsCallback callback) {
  Forward(VASKO_TRACE_SITE("ListRevisions"), std::move(callback),
          [request = request](Vasko& vasko, ListRevisionsCallback done) { vasko.ListRevisions(request, done); });
}

// Returns a handle before the wrapped object has issued its own id, then fills that id in later.
// Suppose the first observer gets handle 1 and the wrapped object answers 40: observers_[1] starts
// with impl_id -1 and becomes 40 once the second posted task runs. The trace sites are captured by
// reference, so they must outlive the tasks.
template <typename Callback>
int64_t BackgroundThreadVaskoDecoratorImpl::RegisterObserver(
    const TraceSite& make_callback, const TraceSite& deliver, const TraceSite& post,
    const TraceSite& registered, Callback callback, int64_t (Vasko::*register_op)(Callback)) {
  uint64_t callback_id = 0;
  Callback safe = callback_factory_.MakeSafeCallback(make_callback, std::move(callback),
                                                     SafeCallbackFactory::kRepeating, &callback_id);
  Callback delivered = BindToClientExecutor(deliver, client_executor_, std::move(safe));
  const int64_t handle = ++next_observer_id_;
  // Entered before the task is posted, so the entry is there when the id comes back.
  observers_[handle].callback_id = callback_id;
  vasko_thread_->PostTask(post, [this, delivered, handle, &registered, register_op] {
    const int64_t impl_id = ((*vasko_).*register_op)(delivered);
    // The id travels back by a posted task because observers_ has no lock and belongs to the
    // client side; writing it from vasko_thread_ would race with other registrations.
    PostToExecutor(client_executor_.get(), registered, [this, handle, impl_id] {
      auto entry = observers_.find(handle);
      // Uses find and not operator[], which would bring back an entry for a handle that is no
      // longer registered.
      if (entry != observers_.end()) entry->second.impl_id = impl_id;
    });
  });
  return handle;
}

// Takes four hops: to vasko_thread_, back to look up and erase the entry, to vasko_thread_ again
// to unregister, and back to drop the callback. If handle 1 maps to id 40, the wrapped object is
// asked to unregister 40. An unknown handle, or one unregistered twice, ends at the lookup without
// reaching the wrapped object.
void BackgroundThreadVaskoDecoratorImpl::UnregisterObserver(
    const TraceSite& post, const TraceSite& looked_up, const TraceSite& remove,
    const TraceSite& removed, int64_t handle, void (Vasko::*unregister_op)(int64_t)) {
  // The detour through "vasko_thread" puts the lookup after the registry update of every
  // registration made earlier on the client thread.
  vasko_thread_->PostTask(post, [this, handle, &looked_up, &remove, &removed, unregister_op] {
    PostToExecutor(client_executor_.get(), looked_up,
                   [this, handle, &remove, &removed, unregister_op] {
                     auto found = observers_.find(handle);
                     if (found == observers_.end()) return;
                     // Copied because the erase that follows invalidates the iterator, while both
                     // ids are still needed by later tasks.
                     const ObserverEntry entry = found->second;
                     observers_.erase(found);
                     vasko_thread_->PostTask(remove, [this, entry, &removed, unregister_op] {
                       ((*vasko_).*unregister_op)(entry.impl_id);
                       PostToExecutor(client_executor_.get(), removed,
                                      [this, id = entry.callback_id] {
                                        // Dropped last, after the wrapped object has been told to
                                        // stop, so notifications it queued before that point still
                                        // find their callback.
                                        callback_factory_.Remove(id);
                                      });
                     });
                   });
  });
}

// The member pointer names the method on Vasko, and calling through it dispatches virtually to the
// wrapped object's override. Both observer kinds can therefore share RegisterObserver.
int64_t BackgroundThreadVaskoDecoratorImpl::RegisterChangeNotifyObserver(
    ListChangesCallback callback) {
  return RegisterObserver(VASKO_TRACE_SITE("RegisterChangeNotifyObserver"),
                          VASKO_TRACE_SITE("RegisterChangeNotifyObserver"),
                          VASKO_TRACE_SITE("RegisterChangeNotifyObserver"),
                          VASKO_TRACE_SITE("operator()"), std::move(callback),
                          &Vasko::RegisterChangeNotifyObserver);
}

// The registry does not record which kind an entry is. A handle must go back to the method
// matching its registration, or the wrapped object gets the id through the wrong unregister call.
void BackgroundThreadVaskoDecoratorImpl::UnregisterChangeNotifyObserver(int64_t handle) {
  UnregisterObserver(VASKO_TRACE_SITE("UnregisterChangeNotifyObserver"),
                     VASKO_TRACE_SITE("operator()"), VASKO_TRACE_SITE("operator()"),
                     VASKO_TRACE_SITE("operator()"), handle, &Vasko::UnregisterChangeNotifyObserver);
}

int64_t BackgroundThreadVaskoDecoratorImpl::RegisterActivityObserver(
    ActivityChangeCallback callback) {
  return RegisterObserver(VASKO_TRACE_SITE("RegisterActivityObserver"),
                          VASKO_TRACE_SITE("RegisterActivityObserver"),
                          VASKO_TRACE_SITE("RegisterActivityObserver"),
                          VASKO_TRACE_SITE("operator()"), std::move(callback),
                          &Vasko::RegisterActivityObserver);
}

void BackgroundThreadVaskoDecoratorImpl::UnregisterActivityObserver(int64_t handle) {
  UnregisterObserver(VASKO_TRACE_SITE("UnregisterActivityObserver"),
                     VASKO_TRACE_SITE("operator()"), VASKO_TRACE_SITE("operator()"),
                     VASKO_TRACE_SITE("operator()"), handle, &Vasko::UnregisterActivityObserver);
}

void BackgroundThreadVaskoDecoratorImpl::PollForChanges(PollForChangesCallback callback) {
  Forward(VASKO_TRACE_SITE("PollForChanges"), std::move(callback),
          [](Vasko& vasko, PollForChangesCallback done) { vasko.PollForChanges(done); });
}

void BackgroundThreadVaskoDecoratorImpl::PollForChangesWithOptions(
    const torvy::ds::PollForChangesOptions& options, PollForChangesCallback callback) {
  Forward(VASKO_TRACE_SITE("PollForChangesWithOptions"), std::move(callback),
          [options = options](Vasko& vasko, PollForChangesCallback done) {
            vasko.PollForChangesWithOptions(options, done);
          });
}

// The mutations all take a request and a callback and forward unchanged.
#define VASKO_FORWARD_MUTATION(Op, Request, Callback)                                     \
  void BackgroundThreadVaskoDecoratorImpl::Op(const torvy::ds::Request& request,          \
                                              Callback callback) {                        \
    Forward(VASKO_TRACE_SITE(#Op), std::move(callback),                                   \
            [request = request](Vasko& vasko, Callback done) { vasko.Op(request, done); }); \
  }
// Each line defines one method, and its name also becomes the trace site's name. A new mutation
// needs a matching declaration in the class, with its request type in torvy::ds.
VASKO_FORWARD_MUTATION(Update, UpdateItemRequest, MutateItemCallback)
VASKO_FORWARD_MUTATION(UpdateTeamTorvy, UpdateTeamTorvyRequest, MutateItemCallback)
VASKO_FORWARD_MUTATION(UpdateWorkspace, UpdateWorkspaceRequest, MutateWorkspaceCallback)
VASKO_FORWARD_MUTATION(Create, CreateItemRequest, MutateItemCallback)
VASKO_FORWARD_MUTATION(CreateTeamTorvy, CreateTeamTorvyRequest, MutateItemCallback)
VASKO_FORWARD_MUTATION(CreateWorkspace, CreateWorkspaceRequest, MutateWorkspaceCallback)
VASKO_FORWARD_MUTATION(DeleteTeamTorvy, DeleteTeamTorvyRequest, MutateItemCallback)
VASKO_FORWARD_MUTATION(DeleteWorkspace, DeleteWorkspaceRequest, MutateWorkspaceCallback)
VASKO_FORWARD_MUTATION(Copy, CopyItemRequest, MutateItemCallback)
VASKO_FORWARD_MUTATION(Remove, RemoveItemRequest, MutateItemCallback)
VASKO_FORWARD_MUTATION(Delete, DeleteItemRequest, MutateItemCallback)
VASKO_FORWARD_MUTATION(EmptyTrash, EmptyTrashRequest, MutateItemCallback)
#undef VASKO_FORWARD_MUTATION

void BackgroundThreadVaskoDecoratorImpl::MigrateItems(
    std::vector<std::unique_ptr<torvy::ds::Item>> items, StatusCallback callback) {
  // A vector of unique_ptr cannot be copied, so a task owning it directly could not be either; the
  // shared holder keeps the task copyable. The task moves the items out, which leaves the holder
  // empty and is correct only because the task runs once.
  auto held = std::make_shared<std::vector<std::unique_ptr<torvy::ds::Item>>>(std::move(items));
  Forward(VASKO_TRACE_SITE("MigrateItems"), std::move(callback),
          [held](Vasko& vasko, StatusCallback done) { vasko.MigrateItems(std::move(*held), done); });
}

void BackgroundThreadVaskoDecoratorImpl::Open(int64_t stable_id, OpenCallback callback) {
  Forward(VASKO_TRACE_SITE("Open"), std::move(callback),
          [stable_id](Vasko& vasko, OpenCallback done) { vasko.Open(stable_id, done); });
}

void BackgroundThreadVaskoDecoratorImpl::GetThumbnail(int64_t stable_id, ContentCallback callback) {
  Forward(VASKO_TRACE_SITE("GetThumbnail"), std::move(callback),
          [stable_id](Vasko& vasko, ContentCallback done) { vasko.GetThumbnail(stable_id, done); });
}

void BackgroundThreadVaskoDecoratorImpl::Precache(int64_t stable_id, StatusCallback callback) {
  Forward(VASKO_TRACE_SITE("Precache"), std::move(callback),
          [stable_id](Vasko& vasko, StatusCallback done) { vasko.Precache(stable_id, done); });
}

// Offset and length pass through unchecked, so a negative or oversized value reaches the wrapped
// object as given, and any error comes from there through the callback.
void BackgroundThreadVaskoDecoratorImpl::Read(ContentHandle handle, int64_t offset, int64_t length,
                                              ContentCallback callback) {
  Forward(VASKO_TRACE_SITE("Read"), std::move(callback),
          [handle, offset, length](Vasko& vasko, ContentCallback done) {
            vasko.Read(handle, offset, length, done);
          });
}

void BackgroundThreadVaskoDecoratorImpl::PrefetchForRead(ContentHandle handle, int64_t offset,
                                                         int64_t length, StatusCallback callback) {
  Forward(VASKO_TRACE_SITE("PrefetchForRead"), std::move(callback),
          [handle, offset, length](Vasko& vasko, StatusCallback done) {
            vasko.PrefetchForRead(handle, offset, length, done);
          });
}

void BackgroundThreadVaskoDecoratorImpl::Write(ContentHandle handle, int64_t offset,
                                               ByteBuffer data, StatusCallback callback) {
  // The holder also makes the later move a real one. A buffer captured by value would be const
  // inside this non-mutable lambda, and moving from a const object falls back to a copy where the
  // type allows one.
  auto held = std::make_shared<ByteBuffer>(std::move(data));
  Forward(VASKO_TRACE_SITE("Write"), std::move(callback),
          [handle, offset, held](Vasko& vasko, StatusCallback done) {
            vasko.Write(handle, offset, std::move(*held), done);
          });
}

void BackgroundThreadVaskoDecoratorImpl::Truncate(ContentHandle handle, int64_t size,
                                                  StatusCallback callback) {
  Forward(VASKO_TRACE_SITE("Truncate"), std::move(callback),
          [handle, size](Vasko& vasko, StatusCallback done) { vasko.Truncate(handle, size, done); });
}

void BackgroundThreadVaskoDecoratorImpl::Flush(ContentHandle handle, StatusCallback callback) {
  Forward(VASKO_TRACE_SITE("Flush"), std::move(callback),
          [handle](Vasko& vasko, StatusCallback done) { vasko.Flush(handle, done); });
}

// Runs after the reads and writes posted before it, since vasko_thread_ takes tasks in order. That
// orders the calls, not their results: this task does not wait for an earlier callback to arrive.
void BackgroundThreadVaskoDecoratorImpl::Close(ContentHandle handle, StatusCallback callback) {
  Forward(VASKO_TRACE_SITE("Close"), std::move(callback),
          [handle](Vasko& vasko, StatusCallback done) { vasko.Close(handle, done); });
}

void BackgroundThreadVaskoDecoratorImpl::GetState(GetStateCallback callback) {
  Forward(VASKO_TRACE_SITE("GetState"), std::move(callback),
          [](Vasko& vasko, GetStateCallback done) { vasko.GetState(done); });
}

// Returns its value directly and has no callback, so nothing is posted, and the answer is the same
// whatever handle is passed.
int64_t BackgroundThreadVaskoDecoratorImpl::GetContentSize(ContentHandle /*handle*/) {
  VASKO_LOG_ERROR("Unimplemented GetContentSize()");
  return -1;
}

// The callback runs before this method returns, unlike those that go through Forward. A caller
// must not hold a lock that its callback also takes.
void BackgroundThreadVaskoDecoratorImpl::RunLocalFSQuery(const torvy::ds::TorvyFSQuery& /*query*/,
                                                         LocalFSQueryCallback callback) {
  callback(Status::UNSUPPORTED, {});
}

void BackgroundThreadVaskoDecoratorImpl::SetCacheTypeForTest(CachedCorpusType cache_type,
                                                             StatusCallback callback) {
  Forward(VASKO_TRACE_SITE("SetCacheTypeForTest"), std::move(callback),
          [cache_type](Vasko& vasko, StatusCallback done) {
            vasko.SetCacheTypeForTest(cache_type, done);
          });
}

// With the flag set, the adapter's maker calls this function again on vasko_thread_ with options
// whose flag Create has cleared. The second call therefore takes the first branch and runs
// make_impl, so the nesting stops after one adapter.
std::shared_ptr<Vasko> CreateVasko(const VaskoFactoryOptions& options, WrappedVaskoMaker make_impl) {
  if (!options.use_background_thread) return make_impl(options);
  return BackgroundThreadVaskoDecoratorImpl::Create(
      options, [make_impl](const VaskoFactoryOptions& inner) { return CreateVasko(inner, make_impl); });
}

}  // namespace vasko

/*
 * Runs calls on a wrapped query page on the store executor and carries the results back to the
 * owner executor as a self-contained snapshot. Create and GetNextInternalQueryPage share one path:
 * TakeSnapshot empties the wrapped page on the store side, a posted task carries the snapshot
 * across, and Build turns it into a page on the owner side. The accessors read the page's own
 * fields, so they need no hop. Queued fetches hold the wrapped page by shared pointer but this
 * page by weak pointer, so pending work does not prolong this page's life.
 */
#include "filesync/store/client/common/async_query_page.h"

#include <utility>

#include "filesync/base/client/base/executor_task.h"

namespace vasko {

// What a page is built from: taken from the wrapped page on the store executor.
struct AsyncQueryPage::Snapshot {
  torvy::ds::ItemQueryRequest query;
  std::unique_ptr<torvy::ds::ItemQueryResponse> response;
  StoreWriteMark read_mark;
};

std::shared_ptr<AsyncQueryPage::Snapshot> AsyncQueryPage::TakeSnapshot(
    InternalQueryPage* wrapped_page) {
  // Held by shared pointer because Snapshot owns a unique_ptr and cannot be copied, while the
  // lambdas that carry it across threads stay copyable.
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->query = wrapped_page->Query();
  // This takes the response out of the wrapped page, so an answer is meant to be snapshotted once;
  // the request above is copied and stays readable there.
  snapshot->response = wrapped_page->ReleaseResponsePtr();
  snapshot->read_mark = wrapped_page->ReadMark();
  return snapshot;
}

// Moves the request and response out of the snapshot, so one snapshot serves one page. The thread
// that runs this becomes the page's thread, because thread_checker_ is constructed with the page.
// Ownership by make_shared is also what lets weak_from_this work in the later calls.
std::shared_ptr<AsyncQueryPage> AsyncQueryPage::Build(std::shared_ptr<Executor> owner_executor,
                                                      std::shared_ptr<Executor> store_executor,
                                                      std::shared_ptr<InternalQueryPage> wrapped,
                                                      Snapshot* snapshot) {
  return std::make_shared<AsyncQueryPage>(PrivateKey{}, std::move(owner_executor),
                                          std::move(store_executor), std::move(wrapped),
                                          std::move(snapshot->query),
                                          std::move(snapshot->response), snapshot->read_mark);
}

// Makes two hops, store then owner, and returns before either has run. Both executors, the wrapped
// page and the callback are used without a null check, so all four must be set.
void AsyncQueryPage::Create(std::shared_ptr<Executor> owner_executor,
                            std::shared_ptr<Executor> store_executor,
                            std::shared_ptr<InternalQueryPage> wrapped_page,
                            PageCallback callback) {
  Executor* store = store_executor.get();
  PostToExecutor(store, VASKO_TRACE_SITE("Create"), [owner_executor, store_executor,
                                                     wrapped_page, callback] {
    // The wrapped page is read here, on the store executor, never on the owner thread.
    std::shared_ptr<Snapshot> snapshot = TakeSnapshot(wrapped_page.get());
    // The captured copies keep the executors and the wrapped page alive until the page built here
    // holds its own references.
    PostToExecutor(owner_executor.get(), VASKO_TRACE_SITE("operator()"),
                   [owner_executor, store_executor, wrapped_page, callback, snapshot] {
                     callback(Build(owner_executor, store_executor, wrapped_page,
                                    snapshot.get()));
                   });
  });
}

// Public so that make_shared can reach it, yet PrivateKey is a private type, which keeps
// construction inside the class and routes outside callers through Create.
AsyncQueryPage::AsyncQueryPage(PrivateKey, std::shared_ptr<Executor> owner_executor,
                               std::shared_ptr<Executor> store_executor,
                               std::shared_ptr<InternalQueryPage> wrapped_page,
                               torvy::ds::ItemQueryRequest query,
                               std::unique_ptr<torvy::ds::ItemQueryResponse> response,
                               StoreWriteMark read_mark)
    : owner_executor_(std::move(owner_executor)),
      store_executor_(std::move(store_executor)),
      wrapped_page_(std::move(wrapped_page)),
      query_(std::move(query)),
      response_(std::move(response)),
      read_mark_(read_mark),
      callback_factory_(std::make_shared<SafeCallbackFactory>()) {}

// May run on any thread, so it does not check the thread. Disable comes before the post: otherwise
// a callback could still be called between the drop of the last reference and the Shutdown task.
AsyncQueryPage::~AsyncQueryPage() {
  // Silenced at once; the registered callbacks are destroyed on the owner thread.
  callback_factory_->Disable();
  // The task needs its own reference to the factory, since the members are gone by the time it
  // runs.
  std::shared_ptr<SafeCallbackFactory> factory = callback_factory_;
  PostToExecutor(owner_executor_.get(), VASKO_TRACE_SITE("~AsyncQueryPage"),
                 [factory] { factory->Shutdown(); });
}

// Registers the callback, asks the wrapped page on the store executor, and finishes in
// OnNextInternalQueryPage on the owner executor. An empty callback makes the call a no-op: nothing
// is fetched and the wrapped page does not move on.
void AsyncQueryPage::GetNextInternalQueryPage(PageCallback callback) {
  const TraceSite& site = VASKO_TRACE_SITE("GetNextInternalQueryPage");
  thread_checker_.AssertCalledOnConstructionThread(site);
  if (!callback) return;
  uint64_t id = 0;
  PageCallback safe = callback_factory_->MakeSafeCallback<std::shared_ptr<InternalQueryPage>>(
      site, std::move(callback), SafeCallbackFactory::kOnce, &id);
  // The hand-back runs on the store executor as the wrapped page answers, and takes the
  // next page's request and response there and then: a wrapped page that is itself the
  // next page (the SQLite page moves on in place) would otherwise lose this answer to a
  // second fetch queued behind it.
  std::weak_ptr<AsyncQueryPage> weak_self = weak_from_this();
  // Copied out because hand_back runs on the store executor, where this page may already be
  // destroyed; it must not reach members through this. The trace site is captured by reference and
  // so has to outlive the queued tasks.
  std::shared_ptr<Executor> owner = owner_executor_;
  PageCallback hand_back = [weak_self, owner, safe,
                            &site](std::shared_ptr<InternalQueryPage> next) {
    std::shared_ptr<Snapshot> snapshot = TakeSnapshot(next.get());
    PostToExecutor(owner.get(), site, [weak_self, safe, next, snapshot] {
      std::shared_ptr<AsyncQueryPage> self = weak_self.lock();
      if (self == nullptr) return;  // the page is gone: so is the answer
      // The locked self keeps the page alive through the callback, even if the callback drops the
      // caller's last reference to it.
      self->OnNextInternalQueryPage(safe, next, snapshot.get());
    });
  };
  // The task's own reference keeps the wrapped page valid if this page is destroyed before the
  // store executor gets to it.
  std::shared_ptr<InternalQueryPage> wrapped = wrapped_page_;
  PostToExecutor(store_executor_.get(), site,
                 [wrapped, hand_back] { wrapped->GetNextInternalQueryPage(hand_back); });
}

// Hands the response over once: afterwards this and QueryResponse give null, while Query and
// ReadMark still answer.
std::unique_ptr<torvy::ds::ItemQueryResponse> AsyncQueryPage::ReleaseResponsePtr() {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("ReleaseResponsePtr"));
  return std::move(response_);
}

// The pointer belongs to the page and is valid until the response is released or the page is
// destroyed.
const torvy::ds::ItemQueryResponse* AsyncQueryPage::QueryResponse() const {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("QueryResponse"));
  return response_.get();
}

StoreWriteMark AsyncQueryPage::ReadMark() const {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("ReadMark"));
  return read_mark_;
}

const torvy::ds::ItemQueryRequest& AsyncQueryPage::Query() const {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("Query"));
  return query_;
}

// Takes the same two hops as a fetch, but CachingInfo travels by value, so no snapshot is needed
// and the wrapped page's response is left in place.
void AsyncQueryPage::GetCachingInfo(CachingInfoCallback callback) {
  const TraceSite& site = VASKO_TRACE_SITE("GetCachingInfo");
  thread_checker_.AssertCalledOnConstructionThread(site);
  if (!callback) return;
  uint64_t id = 0;
  CachingInfoCallback safe = callback_factory_->MakeSafeCallback<CachingInfo>(
      site, std::move(callback), SafeCallbackFactory::kOnce, &id);
  std::weak_ptr<AsyncQueryPage> weak_self = weak_from_this();
  std::shared_ptr<Executor> owner = owner_executor_;
  CachingInfoCallback hand_back = [weak_self, owner, safe, &site](CachingInfo info) {
    PostToExecutor(owner.get(), site, [weak_self, safe, info] {
      if (std::shared_ptr<AsyncQueryPage> self = weak_self.lock()) self->OnCachingInfo(safe, info);
    });
  };
  std::shared_ptr<InternalQueryPage> wrapped = wrapped_page_;
  PostToExecutor(store_executor_.get(), site,
                 [wrapped, hand_back] { wrapped->GetCachingInfo(hand_back); });
}

// The new page may wrap the same object as this one when the wrapped page moves on in place; the
// two then differ only in their snapshots.
void AsyncQueryPage::OnNextInternalQueryPage(const PageCallback& callback,
                                             std::shared_ptr<InternalQueryPage> next,
                                             Snapshot* snapshot) {
  callback(Build(owner_executor_, store_executor_, std::move(next), snapshot));
}

void AsyncQueryPage::OnCachingInfo(const CachingInfoCallback& callback, CachingInfo info) {
  callback(info);
}

// Affects later fetches, not this page's response or the request that Query returns. Tasks run in
// posting order, so SetPageSize(50) followed by GetNextInternalQueryPage applies 50 before the
// fetch. No answer comes back, and the change still reaches the wrapped page if this page is
// dropped meanwhile.
void AsyncQueryPage::SetPageSize(int32_t page_size) {
  const TraceSite& site = VASKO_TRACE_SITE("SetPageSize");
  thread_checker_.AssertCalledOnConstructionThread(site);
  std::shared_ptr<InternalQueryPage> wrapped = wrapped_page_;
  PostToExecutor(store_executor_.get(), site,
                 [wrapped, page_size] { wrapped->SetPageSize(page_size); });
}

}  // namespace vasko

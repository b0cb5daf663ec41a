#include "filesync/api/common/query_page_impl.h"

#include <utility>

#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"

namespace vasko {
namespace {

// A page's response, held so it can travel in a copyable task.
using SharedResponse = std::shared_ptr<std::unique_ptr<torvy::ds::ItemQueryResponse>>;

SharedResponse TakeResponse(QueryPage& page) {
  return std::make_shared<std::unique_ptr<torvy::ds::ItemQueryResponse>>(
      page.ReleaseResponsePtr());
}

}  // namespace

QueryPageImpl::QueryPageImpl(std::shared_ptr<Executor> executor,
                             std::shared_ptr<Executor> client_executor,
                             std::shared_ptr<QueryPage> page,
                             std::unique_ptr<torvy::ds::ItemQueryResponse> response,
                             QuerySource source)
    : executor_(std::move(executor)),
      client_executor_(std::move(client_executor)),
      page_(std::move(page)),
      response_(std::move(response)),
      source_(source),
      callback_factory_(std::make_shared<SafeCallbackFactory>()) {}

QueryPageImpl::~QueryPageImpl() {
  // The task normally holds the inner page's last reference, so the page is cleaned up
  // and destroyed on "vasko_thread".
  // The task takes the wrapper's reference over: were it a copy, the wrapper's own
  // release could come last and destroy the page on this thread.
  PostToExecutor(executor_.get(), VASKO_TRACE_SITE("~QueryPageImpl"),
                 [page = std::move(page_)] { page->Cleanup(); });
  PostToExecutor(client_executor_.get(), VASKO_TRACE_SITE("~QueryPageImpl"),
                 [factory = callback_factory_] { factory->Shutdown(); });
}

void QueryPageImpl::GetNextQueryPage(PageCallback callback) {
  std::shared_ptr<QueryPageImpl> self = shared_from_this();
  uint64_t id = 0;
  PageCallback guarded = callback_factory_->MakeSafeCallback(
      VASKO_TRACE_SITE("GetNextQueryPage"), std::move(callback), SafeCallbackFactory::kOnce, &id);
  // The inner page is taken here, on the client side, where page_ is written: the task
  // must not read page_ on "vasko_thread" while a completion may replace it.
  PostToExecutor(
      executor_.get(), VASKO_TRACE_SITE("GetNextQueryPage"),
      [self, page = page_, guarded = std::move(guarded)] {
        page->GetNextQueryPage([self, guarded](std::shared_ptr<QueryPage> next) {
          SharedResponse response = TakeResponse(*next);
          const QuerySource source = next->GetQuerySource();
          PostToExecutor(self->client_executor_.get(), VASKO_TRACE_SITE("operator()"),
                         [self, next, response, source, guarded]() mutable {
                           // Moved, so the only client-side reference is the wrapper's.
                           self->Complete(std::move(next), std::move(*response), source);
                           guarded(self);
                         });
        });
      });
}

void QueryPageImpl::Complete(std::shared_ptr<QueryPage> page,
                             std::unique_ptr<torvy::ds::ItemQueryResponse> response,
                             QuerySource source) {
  page_ = std::move(page);
  response_ = std::move(response);
  source_ = source;
}

void QueryPageImpl::SetPageSize(int32_t page_size) {
  PostToExecutor(executor_.get(), VASKO_TRACE_SITE("SetPageSize"),
                 [page = page_, page_size] { page->SetPageSize(page_size); });
}

void QueryPageImpl::SetFields(const std::vector<int32_t>& fields) {
  PostToExecutor(executor_.get(), VASKO_TRACE_SITE("SetFields"),
                 [page = page_, fields] { page->SetFields(fields); });
}

void QueryPageImpl::Cleanup() {
  PostToExecutor(executor_.get(), VASKO_TRACE_SITE("Cleanup"), [page = page_] { page->Cleanup(); });
}

QueryPage::PageCallback MakeFirstPageCallback(std::weak_ptr<const void> owner,
                                              std::shared_ptr<Executor> executor,
                                              std::shared_ptr<Executor> client_executor,
                                              QueryPage::PageCallback client_callback) {
  return [owner = std::move(owner), executor = std::move(executor),
          client_executor = std::move(client_executor),
          client_callback = std::move(client_callback)](std::shared_ptr<QueryPage> page) {
    SharedResponse response = TakeResponse(*page);
    const QuerySource source = page->GetQuerySource();
    PostToExecutor(client_executor.get(), VASKO_TRACE_SITE("operator()"),
                   [owner, executor, client_executor, client_callback, page, response, source] {
                     std::shared_ptr<const void> alive = owner.lock();
                     if (alive == nullptr) return;
                     client_callback(std::make_shared<QueryPageImpl>(
                         executor, client_executor, page, std::move(*response), source));
                   });
  };
}

}  // namespace vasko

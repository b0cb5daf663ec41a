// AsyncQueryPage: the page of local query results that the store adapter hands to its
// callers in place of the wrapped store's own page, which may only be used on the store
// executor. A page is a snapshot taken there (the request and the response the wrapped
// page had produced), then owned and used on the owner executor. Fetching the next page,
// asking for caching information and changing the page size are forwarded to the
// wrapped page on the store executor; answers come back on the owner executor. Fetching
// never changes a page: it yields a new one.
//
// Threads: built and used on the owner executor's thread (public operations check it;
// a mismatch is logged). The last reference may be dropped on any thread: the page's
// pending callbacks are then destroyed uncalled on the owner thread.
#ifndef FILESYNC_STORE_CLIENT_COMMON_ASYNC_QUERY_PAGE_H_
#define FILESYNC_STORE_CLIENT_COMMON_ASYNC_QUERY_PAGE_H_

#include <cstdint>
#include <memory>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/safe_callback_factory.h"
#include "filesync/base/client/base/thread_checker.h"
#include "filesync/store/client/common/internal_query_page.h"

namespace vasko {

class AsyncQueryPage : public InternalQueryPage,
                       public std::enable_shared_from_this<AsyncQueryPage> {
 public:
  // On the store executor, takes the wrapped page's request (a copy) and its response;
  // then, on the owner executor, builds the page and calls `callback` with it. Nothing
  // happens once either executor has stopped.
  static void Create(std::shared_ptr<Executor> owner_executor,
                     std::shared_ptr<Executor> store_executor,
                     std::shared_ptr<InternalQueryPage> wrapped_page, PageCallback callback);

  ~AsyncQueryPage() override;

  void GetNextInternalQueryPage(PageCallback callback) override;
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override;
  const torvy::ds::ItemQueryResponse* QueryResponse() const override;
  const torvy::ds::ItemQueryRequest& Query() const override;
  void GetCachingInfo(CachingInfoCallback callback) override;
  void SetPageSize(int32_t page_size) override;
  // The wrapped page's mark, taken with its response.
  StoreWriteMark ReadMark() const override;

 private:
  struct PrivateKey {};

 public:
  AsyncQueryPage(PrivateKey, std::shared_ptr<Executor> owner_executor,
                 std::shared_ptr<Executor> store_executor,
                 std::shared_ptr<InternalQueryPage> wrapped_page, torvy::ds::ItemQueryRequest query,
                 std::unique_ptr<torvy::ds::ItemQueryResponse> response,
                 StoreWriteMark read_mark);

 private:
  struct Snapshot;
  // Store executor only.
  static std::shared_ptr<Snapshot> TakeSnapshot(InternalQueryPage* wrapped_page);
  // Owner executor only.
  static std::shared_ptr<AsyncQueryPage> Build(std::shared_ptr<Executor> owner_executor,
                                               std::shared_ptr<Executor> store_executor,
                                               std::shared_ptr<InternalQueryPage> wrapped,
                                               Snapshot* snapshot);
  // The completions of GetNextInternalQueryPage and GetCachingInfo, on the owner
  // executor, while this page exists.
  void OnNextInternalQueryPage(const PageCallback& callback,
                               std::shared_ptr<InternalQueryPage> next, Snapshot* snapshot);
  void OnCachingInfo(const CachingInfoCallback& callback, CachingInfo info);

  const std::shared_ptr<Executor> owner_executor_;
  const std::shared_ptr<Executor> store_executor_;
  const std::shared_ptr<InternalQueryPage> wrapped_page_;
  const torvy::ds::ItemQueryRequest query_;
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
  const StoreWriteMark read_mark_;
  const ThreadChecker thread_checker_;
  const std::shared_ptr<SafeCallbackFactory> callback_factory_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_ASYNC_QUERY_PAGE_H_

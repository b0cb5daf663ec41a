// `SqliteQueryPage`: the pages of one local item query. Each page runs one SELECT built by
// `SqliteSelectStatementBuilder` on the store's query connection and continues after the
// previous page's last row in sort order (keyset paging: no OFFSET, no page token). Results
// beyond the number the local data can vouch for (the query limit) are still delivered,
// but the page then reports PARTIAL_RESULTS and how many of its items lie beyond it.
//
// Made shared by the store's `Query`; used by one thread at a time. It holds the query
// connection weakly: once the store has closed it, pages answer CANCELLED.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_QUERY_PAGE_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_QUERY_PAGE_H_

#include <cstdint>
#include <memory>

#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/store/client/common/local_title_rules.h"
#include "filesync/store/client/common/sqlite_api.h"
#include "filesync/store/client/common/sqlite_query_limit.h"

namespace vasko {

struct SqliteQueryPageOptions {
  int32_t page_size = kNoQueryLimit;
  int32_t schema_group = 0;
  int64_t root_stable_id = 0;
  int32_t cache_type = 0;  // CachedCorpusType of the corpus when the page was made
  bool use_local_title = false;
  int32_t limit = kNoQueryLimit;
};

class SqliteQueryPage : public InternalQueryPage,
                        public std::enable_shared_from_this<SqliteQueryPage> {
 public:
  static std::shared_ptr<SqliteQueryPage> Create(torvy::ds::ItemQueryRequest request,
                                                 const SqliteQueryPageOptions& options,
                                                 std::weak_ptr<SqliteDatabase> query_database,
                                                 Tracer* tracer, const LocalTitleRules* titles);

  SqliteQueryPage(torvy::ds::ItemQueryRequest request, const SqliteQueryPageOptions& options,
                  std::weak_ptr<SqliteDatabase> query_database, Tracer* tracer,
                  const LocalTitleRules* titles);

  void GetNextInternalQueryPage(PageCallback callback) override;
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override;
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  const torvy::ds::ItemQueryRequest& Query() const override { return request_; }
  void GetCachingInfo(CachingInfoCallback callback) override { callback(CachingInfo()); }
  void SetPageSize(int32_t page_size) override { options_.page_size = page_size; }
  StoreWriteMark ReadMark() const override { return read_mark_; }

 private:
  void QueryItems();
  void QuerySingleItem(SqliteDatabase* database);
  void QueryPageOfItems(SqliteDatabase* database);
  void ApplyFence(int32_t readable_count, int32_t raw_count, SqliteDatabase* database);

  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
  int32_t delivered_ = 0;
  Status status_ = Status::SUCCESS;
  torvy::ds::ItemQueryRequest request_;
  SqliteQueryPageOptions options_;
  std::unique_ptr<torvy::ds::Item> cursor_item_;
  std::weak_ptr<SqliteDatabase> query_database_;
  bool done_ = false;
  // The write mark of the connection the current response was read from, taken after it.
  StoreWriteMark read_mark_;
  Tracer* tracer_;
  const LocalTitleRules* titles_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_QUERY_PAGE_H_

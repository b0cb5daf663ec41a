/*
 * Answers one item query page by page, each call building a fresh response that carries a status,
 * a has-more flag and, past the limit, an unfenced count. A request with a stable id is a single
 * lookup; any other request becomes a SELECT whose rows are parsed, filtered and then judged by
 * `ApplyFence`. Between calls the object keeps the cursor item, the number of items delivered, the
 * status and the done flag, so its pages must be fetched in order from the same object. Once the
 * walk is done, or its status is no longer SUCCESS, further calls read nothing and return an empty
 * response with the stored status.
 */
#include "filesync/store/client/common/sqlite_query_page.h"

#include <string>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_query_limit.h"
#include "filesync/store/client/common/sqlite_select_statement_builder.h"
#include "filesync/store/client/common/sqlite_util.h"

namespace vasko {

using torvy::ds::Item;

std::shared_ptr<SqliteQueryPage> SqliteQueryPage::Create(
    torvy::ds::ItemQueryRequest request, const SqliteQueryPageOptions& options,
    std::weak_ptr<SqliteDatabase> query_database, Tracer* tracer, const LocalTitleRules* titles) {
  return std::make_shared<SqliteQueryPage>(std::move(request), options, std::move(query_database),
                                           tracer, titles);
}

SqliteQueryPage::SqliteQueryPage(torvy::ds::ItemQueryRequest request,
                                 const SqliteQueryPageOptions& options,
                                 std::weak_ptr<SqliteDatabase> query_database, Tracer* tracer,
                                 const LocalTitleRules* titles)
    : request_(std::move(request)),
      options_(options),
      query_database_(std::move(query_database)),
      tracer_(tracer),
      titles_(titles) {}

// Runs the whole query before returning and calls back on the caller's thread. `shared_from_this`
// needs a `shared_ptr` owner, so an object made on the stack would fail here.
void SqliteQueryPage::GetNextInternalQueryPage(PageCallback callback) {
  QueryItems();
  callback(shared_from_this());
}

// Leaves `response_` null, so `QueryResponse()` returns null until the next page is fetched.
std::unique_ptr<torvy::ds::ItemQueryResponse> SqliteQueryPage::ReleaseResponsePtr() {
  return std::move(response_);
}

void SqliteQueryPage::QueryItems() {
  response_ = std::make_unique<torvy::ds::ItemQueryResponse>();
  // Reset first, so that a page which reads nothing does not carry the mark of the page before it.
  read_mark_ = StoreWriteMark();
  // The locked pointer keeps the connection object alive until this page is finished.
  std::shared_ptr<SqliteDatabase> database = query_database_.lock();
  if (database == nullptr || !database->is_open()) {
    status_ = Status::CANCELLED;
    done_ = true;
  } else if (!done_ && status_ == Status::SUCCESS) {
    if (request_.has_stable_id()) {
      QuerySingleItem(database.get());
    } else {
      QueryPageOfItems(database.get());
    }
    read_mark_ = database->CurrentWriteMark();
  }
  response_->set_status(status_);
  response_->set_has_more(!done_);
}

// A tombstone, an item without an id and a deleted resource all end as PARTIAL_RESULTS with no
// item, so a missing local answer is not taken for a final one.
void SqliteQueryPage::QuerySingleItem(SqliteDatabase* database) {
  Item item;
  Status status = GetItemByStableIdInternal(request_.stable_id(), database, &item);
  if (status == Status::SUCCESS) {
    // Computed before the move below, because `item` can no longer be asked afterwards.
    const bool taken = item.has_id() && !item.is_tombstone();
    if (taken) *response_->add_item() = std::move(item);
    done_ = true;
    status_ = taken ? Status::SUCCESS : Status::PARTIAL_RESULTS;
  } else if (status == Status::DELETED_RESOURCE) {
    done_ = true;
    status_ = Status::PARTIAL_RESULTS;
  } else {
    status_ = status;
  }
}

void SqliteQueryPage::QueryPageOfItems(SqliteDatabase* database) {
  if (options_.page_size <= 0) {
    // Such a page would count as full every time and never finish.
    VASKO_LOG_ERROR("Refusing query page size %d", options_.page_size);
    status_ = Status::INVALID_ARGUMENT;
    done_ = true;
    return;
  }
  if (request_.has_sort_spec() &&
      SqliteSelectStatementBuilder::SortTypeToFieldNames(request_.sort_spec().sort_order())
          .empty()) {
    VASKO_LOG_ERROR("Sort order %d cannot be answered locally",
                    static_cast<int>(request_.sort_spec().sort_order()));
    status_ = Status::INVALID_ARGUMENT;
    done_ = true;
    return;
  }
  SelectStatementBuilderOptions builder_options;
  builder_options.schema_group = options_.schema_group;
  builder_options.root_stable_id = options_.root_stable_id;
  builder_options.use_local_title = options_.use_local_title;
  // `titles_` is used without a null check and must be set, whereas the tracer may be null.
  builder_options.case_sensitive_local_titles = titles_->AreLocalTitlesCaseSensitive();
  // Holds for exactly one parent spec that is not negated; with none, several or a negated one the
  // option stays off.
  builder_options.join_parents =
      request_.parent_specs_size() == 1 && !request_.parent_specs(0).negate();
  SqliteSelectStatementBuilder builder(request_, builder_options);
  // An unlimited page size is handed over as 0. The cursor is null on the first page, which
  // therefore starts at the beginning of the sort order.
  std::string sql = builder.Build(options_.page_size == kNoQueryLimit ? 0 : options_.page_size,
                                  cursor_item_.get());
  std::shared_ptr<TraceSpan> span;
  if (tracer_ != nullptr && tracer_->enabled()) {
    span = tracer_->StartSpan(
        VASKO_TRACE_SITE("QueryItems"), "SqliteQueryPage::QueryItems",
        {{"sql_statement", sql}, {"query_proto", "<DebugString unimplemented>"}});
  }
  // This moves the SQL text away, so the trace span above has to take its copy first.
  SelectStatement statement = database->CreateSelectStatement(std::move(sql));
  if (StatusIsError(statement.status())) {
    status_ = statement.status();
    done_ = true;
    return;
  }
  if (!builder.BindParameters(&statement)) {
    status_ = StatusIsError(statement.status()) ? statement.status() : Status::INVALID_ARGUMENT;
    done_ = true;
    return;
  }
  // Stays open until after the row loop, so its time includes reading and parsing the rows.
  std::shared_ptr<TraceSpan> execute_span;
  if (span != nullptr) {
    execute_span = tracer_->StartSpan(VASKO_TRACE_SITE("QueryItems"), "Statement::Execute", {});
  }
  SelectResult result = statement.Execute();
  int32_t raw_count = 0;
  // The cursor is the last row in sort order, whether or not it is delivered, so that
  // dropped rows (tombstones, unreadable content entries) neither end the walk early nor
  // come back on the next page. Rows are parsed straight into the response: an item is a
  // large message, and copies of it would cost more than the query.
  google::protobuf::RepeatedPtrField<Item>* items = response_->mutable_item();
  bool last_row_delivered = false;
  bool have_dropped_row = false;
  Item last_dropped_row;
  for (RowIterator row = result.begin(); row != result.end(); ++row) {
    // Counts unparsable and dropped rows too, since `ApplyFence` tells a full page from the last
    // one by this number. With page size 3 and rows A, tombstone B and unparsable C, the raw count
    // is 3, one item is delivered and the cursor is B, so the next page reads C again.
    ++raw_count;
    std::string_view bytes = row->GetBlob(0);
    Item* item = items->Add();
    if (!item->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      LogUnparsableMessage(bytes);
      items->RemoveLast();
      continue;
    }
    if (!item->is_tombstone() && AreContentEntriesValid(*item)) {
      last_row_delivered = true;
      have_dropped_row = false;
    } else {
      last_dropped_row.Swap(item);
      items->RemoveLast();
      last_row_delivered = false;
      have_dropped_row = true;
    }
  }
  execute_span.reset();
  // A read error can end the loop just as the last row does, so it is checked here, and the rows
  // gathered so far are discarded rather than passed off as a full page.
  if (StatusIsError(result.status())) {
    status_ = result.status();
    done_ = true;
    items->Clear();
    return;
  }
  if (raw_count > 0 && !last_row_delivered && !have_dropped_row) {
    // Not one row of a page parsed: there is nothing to continue after.
    VASKO_LOG_ERROR("No readable row in a page of %d rows", raw_count);
    status_ = Status::SQLITE_LOCAL_STORE_ERROR;
    done_ = true;
    items->Clear();
    return;
  }
  if (last_row_delivered) {
    // A copy is needed because the caller may take the response away before the next page is asked
    // for.
    cursor_item_ = std::make_unique<Item>(items->Get(items->size() - 1));
  } else if (have_dropped_row) {
    cursor_item_ = std::make_unique<Item>(std::move(last_dropped_row));
  }
  ApplyFence(items->size(), raw_count, database);
}

// With limit 10 and pages of 4, two full pages bring `delivered_` to 8. A third page of 4 exceeds
// the remaining 2, so it ends the walk as PARTIAL_RESULTS with 4 - 2 = 2 unfenced items.
void SqliteQueryPage::ApplyFence(int32_t readable_count, int32_t raw_count,
                                 SqliteDatabase* database) {
  const int32_t n = readable_count;
  const int32_t limit = options_.limit;
  // `delivered_` never passes a finite limit, so the subtraction stays at or above zero, while
  // adding `n` to `delivered_` instead could overflow for a large limit.
  if (limit != kNoQueryLimit && n > limit - delivered_) {
    status_ = Status::PARTIAL_RESULTS;
    done_ = true;
    response_->set_unfenced_count(n - (limit - delivered_));
  } else if (raw_count < options_.page_size) {
    // A short page is the last one. Under a finite limit it is still PARTIAL_RESULTS even if every
    // item lies within the limit. An unlimited page size makes practically any result short, so
    // one page finishes the query.
    done_ = true;
    status_ = limit == kNoQueryLimit ? Status::SUCCESS : Status::PARTIAL_RESULTS;
  } else {
    delivered_ += n;
    status_ = Status::SUCCESS;
  }
  // The folders that lead the page are taken as vouched for. With limit 0 and 6 items of which the
  // first 4 are folders, the unfenced count drops from 6 to 2. It is only ever lowered here.
  if (status_ == Status::PARTIAL_RESULTS && options_.cache_type == 1 && request_.has_sort_spec() &&
      request_.sort_spec().folders_first() &&
      IsQueryForSyncedFolder(request_, options_.root_stable_id, database)) {
    int32_t folders = 0;
    while (folders < n && response_->item(folders).mime_type() == kFolderMimeType) ++folders;
    if (n - folders < response_->unfenced_count()) response_->set_unfenced_count(n - folders);
  }
  // Comes last because it replaces the PARTIAL_RESULTS tested above. Only the status changes: the
  // items and the unfenced count stay in the response.
  if (status_ == Status::PARTIAL_RESULTS && options_.use_local_title &&
      request_.title_specs_size() > 0) {
    status_ = Status::UNAVAILABLE_RESOURCE;
  }
}

}  // namespace vasko

// `SqliteSelectStatementBuilder` turns one `ItemQueryRequest` into one SELECT over the
// `items` table that returns the column `proto`, and binds its named parameters. The query
// page builds one statement per page: a row limit and the previous page's last item (the
// keyset cursor) make the statement continue after that item in sort order.
//
// Every value taken from the request that is text (titles, MIME types, ids, property keys
// and values) is bound as a parameter; only numbers and fixed fragments are written into
// the statement text. A builder is used once, on one thread.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_SELECT_STATEMENT_BUILDER_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_SELECT_STATEMENT_BUILDER_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "filesync/base/client/common/item_constants.h"  // kFolderMimeType
#include "filesync/store/client/common/sqlite_api.h"

namespace vasko {

struct SelectStatementBuilderOptions {
  int32_t schema_group = 0;
  int64_t root_stable_id = 0;
  bool use_local_title = false;  // title filters compare `local_title`
  bool case_sensitive_local_titles = true;
  bool join_parents = false;  // the single parent filter joins `stable_parents`
};

class SqliteSelectStatementBuilder {
 public:
  SqliteSelectStatementBuilder(torvy::ds::ItemQueryRequest query,
                               const SelectStatementBuilderOptions& options);
  SqliteSelectStatementBuilder(const SqliteSelectStatementBuilder&) = delete;
  SqliteSelectStatementBuilder& operator=(const SqliteSelectStatementBuilder&) = delete;

  // The statement text; `limit` 0 or less writes no LIMIT; `cursor_item` (may be null) is
  // the last item of the previous page.
  std::string Build(int32_t limit, const torvy::ds::Item* cursor_item);
  // Binds every placeholder `Build` wrote; false when one is missing or a bind fails.
  bool BindParameters(Statement* statement);

  // The ORDER BY column expressions of a sort type; empty for types without a column.
  static std::vector<std::string> SortTypeToFieldNames(int32_t sort_type);

 private:
  bool IsFs() const { return options_.schema_group == 4; }
  void AddSortPropertyJoin();
  void AddTeamTorvyScope();
  void AddBoolFilter(bool present, bool value, const char* column, const char* fs_error,
                     bool owned_when_true);
  void AddOwner();
  void AddSharedWithMe();
  void AddDateSpecs(const google::protobuf::RepeatedPtrField<torvy::ds::DateSpec>& specs,
                    const char* column, const char* fs_error);
  void AddDateSpec(const torvy::ds::DateSpec& spec);
  void AddTitles();
  void AddTitleRegexp(const std::string& token);
  void AddMimeTypes();
  void AddInvertedMimeTypes();
  void AddParents();
  void AddAncestors();
  void AddSpaces();
  void AddLocalProperty();
  void AddPinned();
  void AddFolderFeatures();
  void AddPageCursor(const torvy::ds::Item& cursor_item);
  void AddOrderBy();
  std::string QueuePlaceholder(const char* prefix, std::deque<std::string>* queue,
                               std::string value);
  bool BindQueue(Statement* statement, const char* prefix, std::deque<std::string>* queue);

  torvy::ds::ItemQueryRequest query_;
  SelectStatementBuilderOptions options_;
  std::string sql_;
  int32_t parent_count_ = 0;
  int32_t ancestor_count_ = 0;
  bool uses_key_ = false;
  bool uses_value_ = false;
  bool uses_sort_key_ = false;
  bool uses_sort_value_ = false;
  bool cursor_written_ = false;
  std::string cursor_id_;
  std::string cursor_title_;
  std::deque<std::string> exact_titles_;
  std::deque<std::string> title_patterns_;
  std::deque<std::string> mime_types_;
  std::deque<std::string> inverted_mime_types_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_SELECT_STATEMENT_BUILDER_H_

// Answers that one connection to the local item database has read or written, kept while
// they stay true, so that a transaction need not read them again: which stable ids have no
// `items` row, which have no `item_properties` row, and which stable id is the only one that
// holds a cloud id in `stable_ids`.
//
// The answers are read and added only inside a transaction of the connection. They are kept
// exact by what SQLite reports of the connection itself: its update hook drops an answer when
// a row it describes changes (a write to `stable_ids` that the writer did not announce drops
// every cloud-id answer, since the row that changed may now hold any cloud id, and a row
// added to or changed in `item_properties` drops every answer of an item without property
// rows, since the hook does not say whose row it is, unless the store's property writer
// announced the item it writes); its rollback
// hook drops all of them (a rollback may restore rows the hook saw go); a count of changed
// rows that differs from what the hook saw (rows SQLite changes without the hook, as a
// table's truncation) drops all of them; and so does every statement other than a row write,
// an index's creation or drop, or a transaction's begin or end (a table dropped, altered or
// rebuilt). Another connection's commit is seen by `PRAGMA data_version`, read at the first
// use inside each transaction: when it moved, every answer goes.
//
// Threads: belongs to the thread of its connection (the store's executor), as the
// connection does.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_ROW_ANSWERS_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_ROW_ANSWERS_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vasko {

class SqliteRowAnswers {
 public:
  // Registers the connection's update and rollback hooks; `handle` must outlive this.
  explicit SqliteRowAnswers(sqlite3* handle);
  SqliteRowAnswers(const SqliteRowAnswers&) = delete;
  SqliteRowAnswers& operator=(const SqliteRowAnswers&) = delete;
  // Unregisters the hooks.
  ~SqliteRowAnswers();

  // True when answers may be read and added now: inside a transaction of the connection,
  // with no other connection's commit since they were gathered (checked once per
  // transaction) and no change SQLite made without the hook.
  bool Usable();

  bool KnownAbsentItem(int64_t stable_id) const { return absent_items_.count(stable_id) > 0; }
  // `stable_id` has no `items` row (just read, inside a transaction).
  void RememberAbsentItem(int64_t stable_id) { absent_items_.insert(stable_id); }

  bool KnownWithoutProperties(int64_t stable_id) const {
    return items_without_properties_.count(stable_id) > 0;
  }
  // `stable_id` has no `item_properties` row (just read, inside a transaction).
  void RememberWithoutProperties(int64_t stable_id) { items_without_properties_.insert(stable_id); }

  // The stable id of the only `stable_ids` row that holds `cloud_id`, when known.
  bool FindCloudId(const std::string& cloud_id, int64_t* stable_id) const;
  // `stable_id`'s row is the only one that holds `cloud_id` (just read or written).
  void RememberCloudId(const std::string& cloud_id, int64_t stable_id);

  // Around one statement that writes the `stable_ids` row of `stable_id` with `cloud_id`:
  // the hook then drops only the answers of that row and of that cloud id.
  void AnnounceMappingWrite(int64_t stable_id, const std::string& cloud_id);
  void EndMappingWrite() { announced_ = false; }

  // Around statements that write only `item_properties` rows of `stable_id`: the hook then
  // drops only that item's answer.
  void AnnouncePropertyWrites(int64_t stable_id) {
    properties_announced_ = true;
    announced_properties_of_ = stable_id;
  }
  void EndPropertyWrites() { properties_announced_ = false; }

  // Before the connection runs a statement that writes: see the header comment.
  void BeforeWrite(std::string_view sql);

  void Clear();

 private:
  static void OnUpdate(void* self, int operation, const char* database, const char* table,
                       sqlite3_int64 rowid);
  static void OnRollback(void* self);
  void ClearCloudIds();

  sqlite3* const handle_;
  // Whether `data_version` has been checked since the last transaction boundary.
  bool checked_ = false;
  bool have_data_version_ = false;
  int64_t data_version_ = 0;
  // The connection's count of changed rows as the hook has followed it.
  int64_t changes_ = 0;
  std::unordered_set<int64_t> absent_items_;
  std::unordered_set<int64_t> items_without_properties_;
  std::unordered_map<std::string, int64_t> stable_id_of_cloud_id_;
  std::unordered_map<int64_t, std::string> cloud_id_of_stable_id_;
  bool announced_ = false;
  bool properties_announced_ = false;
  int64_t announced_properties_of_ = 0;
  int64_t announced_stable_id_ = 0;
  std::string announced_cloud_id_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_ROW_ANSWERS_H_

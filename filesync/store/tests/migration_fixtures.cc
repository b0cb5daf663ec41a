/*
 * Builds SQLite databases in the table layout of an older schema version, fills them with a fixed
 * data set, and turns a database or its schema into sorted text lines that can be compared.
 * BuildMigrationFixture creates the tables, then the rows, then sets user_version, all in one
 * transaction. Rows are inserted by position without column names, so the version thresholds in
 * the code that creates tables and in the code that fills them have to agree. The same items, ids
 * and values reappear across versions, moved to wherever each layout keeps them. A statement that
 * fails to prepare or run prints the SQLite message and aborts the process.
 */
#include "filesync/store/tests/migration_fixtures.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/tests/store_test_util.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {
namespace testing {
namespace {

using torvy::ds::Item;
using torvy::ds::LocalOnlyProperty;

// An item counts as a folder when its mime type equals this string exactly. The comparison is made
// here in C++ and is case-sensitive, even though the mime_type column is declared NOCASE.
constexpr char kFolder[] = "application/vnd.zarnex-apps.folder";

// Has to be called right after the failing SQLite call, because sqlite3_errmsg describes the most
// recent call on the connection. Since it never returns, callers need no cleanup path for an open
// statement.
[[noreturn]] void Fail(sqlite3* db, const std::string& sql) {
  std::fprintf(stderr, "fixture statement failed: %s\n  %s\n", sqlite3_errmsg(db), sql.c_str());
  std::abort();
}

void Exec(RawDb* db, const std::string& sql) {
  if (sqlite3_exec(db->handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail(db->handle(), sql);
  }
}

}  // namespace

// Binds the values to the parameters in order and runs the statement once. A Value that holds none
// of the three tested types, such as nullptr, is not bound at all, and SQLite reads an unbound
// parameter as NULL.
void ExecWithValues(RawDb* db, const std::string& sql, const std::vector<Value>& values) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db->handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    Fail(db->handle(), sql);
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
    const int index = static_cast<int>(i) + 1;
    const Value& value = values[i];
    if (std::holds_alternative<int64_t>(value)) {
      sqlite3_bind_int64(statement, index, std::get<int64_t>(value));
    } else if (std::holds_alternative<std::string>(value)) {
      const std::string& text = std::get<std::string>(value);
      // The explicit length keeps embedded zero bytes, and SQLITE_TRANSIENT makes SQLite take its
      // own copy of the text.
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    } else if (std::holds_alternative<Blob>(value)) {
      // Blob wraps a std::string too; the separate type is what selects BLOB storage instead of
      // TEXT. DumpDatabase shows the two differently, so choosing the wrong one changes the dump.
      const std::string& bytes = std::get<Blob>(value).bytes;
      sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT);
    }
  }
  // SQLITE_DONE is the one accepted result, so a constraint violation aborts, and so would a
  // statement that returns a row.
  if (sqlite3_step(statement) != SQLITE_DONE) Fail(db->handle(), sql);
  sqlite3_finalize(statement);
}

namespace {

// A count of 3 gives "(?,?,?)".
std::string Placeholders(size_t count) {
  std::string text = "(";
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
  return text + ")";
}

// Names no columns, so values must have exactly as many entries as the table has columns, in the
// order of its CREATE TABLE text.
void InsertRow(RawDb* db, const std::string& table, const std::vector<Value>& values) {
  ExecWithValues(db, "INSERT INTO " + table + " VALUES " + Placeholders(values.size()), values);
}

// Gives the int64_t that a Value can hold, so flags are stored as INTEGER 0 or 1.
int64_t Flag(bool value) { return value ? 1 : 0; }

// The type held by the Value decides which field of the property is set. A null Value leaves a
// property that has a key but no value.
void AddProperty(Item* item, const std::string& key, const Value& value) {
  LocalOnlyProperty* property = item->add_property();
  property->set_key(key);
  if (std::holds_alternative<int64_t>(value)) {
    property->set_int_value(std::get<int64_t>(value));
  } else if (std::holds_alternative<std::string>(value)) {
    property->set_string_value(std::get<std::string>(value));
  } else if (std::holds_alternative<Blob>(value)) {
    property->set_bytes_value(std::get<Blob>(value).bytes);
  }
}

// Needed beside AddProperty because a flag passed there as int64_t would land in int_value, not in
// bool_value.
void AddBoolProperty(Item* item, const std::string& key, bool value) {
  LocalOnlyProperty* property = item->add_property();
  property->set_key(key);
  property->set_bool_value(value);
}

// Takes the first "local-title" property. An item without one yields an empty string, so the
// local_title column then holds empty text rather than NULL.
std::string LocalTitleOf(const Item& item) {
  for (const LocalOnlyProperty& property : item.property()) {
    if (property.key() == "local-title") return property.string_value();
  }
  return "";
}

// With a non-empty title, "local-title" becomes property 0, and FixtureItems relies on that index
// to change it for "doc-1". An empty title adds no property, which is how the untitled items come
// about.
Item MakeItem(const std::string& id, int64_t stable_id, const std::string& title,
              const std::string& mime_type, bool with_local_title = true) {
  Item item;
  item.set_id(id);
  item.set_stable_id(stable_id);
  item.set_title(title);
  item.set_mime_type(mime_type);
  if (with_local_title && !title.empty()) AddProperty(&item, "local-title", title);
  return item;
}

bool HasSpace(const Item& item, int space) {
  for (const auto& spec : item.space()) {
    if (spec.space() == space) return true;
  }
  return false;
}

bool HasFeature(const Item& item, const std::string& feature) {
  return std::find(item.folder_feature().begin(), item.folder_feature().end(), feature) !=
         item.folder_feature().end();
}

// The columns of the wide `items` layout from `trashed` to `subscribed`.
std::vector<Value> WideColumns(const Item& item) {
  // These 23 values follow the column order of the wide text in OldItemsTable. Spaces 1 to 4 fill
  // torvy_space, app_data_folder_space, glimra_space and android_backup_space in that order, so a
  // value moved here would silently land in another column.
  return {Flag(item.trashed()),
          Flag(item.starred()),
          Flag(item.owned_by_me()),
          item.mime_type(),
          Flag(item.mime_type() == kFolder),
          item.title(),
          Flag(item.explicitly_trashed()),
          Flag(item.hidden()),
          item.create_date_millis(),
          item.modified_date_millis(),
          item.modified_by_me_date_millis(),
          item.shared_with_me_date_millis(),
          item.last_viewed_by_me_date_millis(),
          item.quota_bytes_used(),
          item.recency_date_millis(),
          Flag(HasSpace(item, 1)),
          Flag(HasSpace(item, 2)),
          Flag(HasSpace(item, 3)),
          Flag(HasSpace(item, 4)),
          Flag(item.is_tombstone()),
          Flag(HasFeature(item, "machineRoot")),
          Flag(HasFeature(item, "arbitrarySyncFolder")),
          Flag(item.subscribed())};
}

// One `items` row in the layout of `version`.
void InsertItemRow(RawDb* db, const Item& item, int version, bool fs) {
  // All layouts start with these three columns. The partial serialization accepts an item whose
  // required fields are not all set.
  std::vector<Value> row = {item.stable_id(), item.id(), Blob{item.SerializePartialAsString()}};
  // The file-system group has the short layout from 100 on: 3 leading columns, 6 from the list
  // below and the team column make 10. The other group stays wide, with 3 + 23 + 1 = 27 columns,
  // and a file-system row before 100 has 28 because of local_title.
  const bool narrow = fs && version >= 100;
  if (narrow) {
    for (Value value : {Value(Flag(item.trashed())), Value(Flag(item.owned_by_me())),
                        Value(Flag(item.mime_type() == kFolder)), Value(Flag(item.is_tombstone())),
                        Value(LocalTitleOf(item)), Value(Flag(item.subscribed()))}) {
      row.push_back(value);
    }
  } else {
    for (const Value& value : WideColumns(item)) row.push_back(value);
    if (fs) row.push_back(LocalTitleOf(item));
  }
  // The last column refers to the team: its cloud id as text up to 101, its integer stable id from
  // 102 on. Items outside a team get NULL, since the position must be filled either way.
  if (version >= 102 && item.has_team_torvy_stable_id()) {
    row.emplace_back(item.team_torvy_stable_id());
  } else if (version < 102 && item.has_team_torvy_id()) {
    row.emplace_back(item.team_torvy_id());
  } else {
    row.emplace_back(nullptr);
  }
  InsertRow(db, "items", row);
}

// The items table for versions below 102; CreateFixtureLayout takes the final text from 102 on.
// Its column order is the one InsertItemRow writes, so the two have to change together.
std::string OldItemsTable(int version, bool fs) {
  if (fs && version >= 100) {
    return "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, "
           "proto BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, is_folder BOOLEAN NOT "
           "NULL, is_tombstone BOOLEAN NOT NULL, local_title TEXT, subscribed BOOLEAN NOT NULL, "
           "team_torvy_id TEXT)";
  }
  return std::string(
             "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, "
             "proto BLOB, trashed BOOLEAN NOT NULL, starred BOOLEAN NOT NULL, is_owner BOOLEAN NOT "
             "NULL, mime_type TEXT NOT NULL COLLATE NOCASE, is_folder BOOLEAN NOT NULL, title TEXT "
             "NOT NULL, explicitly_trashed BOOLEAN NOT NULL, hidden BOOLEAN NOT NULL, created_date "
             "INTEGER, modified_date INTEGER, modified_by_me_date INTEGER, shared_with_me_date "
             "INTEGER, viewed_by_me_date INTEGER, quota_bytes INTEGER NOT NULL, recency_date "
             "INTEGER, torvy_space BOOLEAN NOT NULL, app_data_folder_space BOOLEAN NOT NULL, "
             "glimra_space BOOLEAN NOT NULL, android_backup_space BOOLEAN NOT NULL, is_tombstone "
             "BOOLEAN NOT NULL, machine_root_folder BOOLEAN NOT NULL, arbitrary_sync_folder "
             "BOOLEAN NOT NULL, subscribed BOOLEAN NOT NULL") +
         (fs ? ", local_title TEXT" : "") + ", team_torvy_id TEXT)";
}

// ---- The data set
// ------------------------------------------------------------------

constexpr int64_t kTeamTorvyRoot = 200;
constexpr int64_t kAllocatedTeamTorvy = 1001;  // what the step to 87 allocates for "tt-2"

// The root item of a team names itself as its team: id and team id are both "tt-1", and from 87 on
// its own stable id 200 is also its team stable id. It is stored in teamtorvys up to 97 and in
// items from 98 on.
Item TeamTorvyRoot(int version) {
  Item root = MakeItem("tt-1", kTeamTorvyRoot, "Team A", kFolder);
  root.set_team_torvy_id("tt-1");
  root.set_owned_by_me(true);
  if (version >= 87) root.set_team_torvy_stable_id(kTeamTorvyRoot);
  return root;
}

// The rows of `items` at `version`.
std::vector<Item> FixtureItems(int version) {
  std::vector<Item> items;
  Item root = MakeItem("root-id", 1, "My Torvy", kFolder);
  root.set_owned_by_me(true);
  root.add_folder_feature("machineRoot");
  items.push_back(root);
  items.push_back(MakeItem("folder-1", 101, "Docs", kFolder));

  Item doc = MakeItem("doc-1", 102, "Report", "text/plain");
  // Overwrites the "local-title" that MakeItem put at index 0. With "Report" as title and
  // "Report.txt" as local title, the two columns cannot be confused unnoticed.
  doc.mutable_property(0)->set_string_value("Report.txt");
  doc.set_starred(true);
  doc.add_space()->set_space(torvy::ds::TORVY);
  doc.add_space()->set_space(torvy::ds::GLIMRA);
  doc.set_create_date_millis(1000);
  doc.set_modified_date_millis(1234);
  doc.set_quota_bytes_used(99);
  doc.set_owned_by_me(true);
  // Up to 82 the cached content is described by three separate properties. From 83 on one
  // serialized entry carries the same data: id 55, revision "rev-7", size 4096.
  if (version <= 82) {
    AddProperty(&doc, "cid", int64_t{55});
    AddProperty(&doc, "cached-revision-id", std::string("rev-7"));
    AddProperty(&doc, "cached-revision-size", int64_t{4096});
  } else {
    AddProperty(&doc, "content-entry", Blob{FixtureContentEntry().SerializeAsString()});
  }
  items.push_back(doc);

  Item local_folder = MakeItem("local-103", 103, "New folder", kFolder);
  if (version >= 96) AddBoolProperty(&local_folder, "folder_queried", true);
  items.push_back(local_folder);

  // From 98 on the team root is an ordinary row of items. For earlier versions FillFixture writes
  // it to teamtorvys instead, so a database holds it in one of the two places.
  if (version >= 98) items.push_back(TeamTorvyRoot(version));
  struct TeamItem {
    const char* id;
    int64_t stable_id;
    const char* title;
    const char* team_torvy_id;
    int64_t team_torvy_stable_id;
  };
  // Three kinds of team reference: "tt-1" has a root item, "tt-2" has no root and no stable id
  // before 87, and "local-300" has no root but is listed in stable_ids as 300 at each version.
  for (const TeamItem& team_item :
       {TeamItem{"tt-doc", 201, "Plan", "tt-1", kTeamTorvyRoot},
        TeamItem{"tt-doc-2", 202, "Plan B", "tt-2", kAllocatedTeamTorvy},
        TeamItem{"tt-doc-3", 203, "Plan C", "local-300", 300}}) {
    Item item = MakeItem(team_item.id, team_item.stable_id, team_item.title, "text/plain");
    item.set_team_torvy_id(team_item.team_torvy_id);
    // Before 87 an item knows its team by cloud id alone. From 87 on it carries both ids, so
    // "tt-doc-2" gets 1001 beside "tt-2".
    if (version >= 87) item.set_team_torvy_stable_id(team_item.team_torvy_stable_id);
    items.push_back(item);
  }
  // Untitled: the first is removed at 103, the second is kept for its pending operation.
  if (version <= 102) items.push_back(MakeItem("untitled-1", 400, "", "text/plain"));
  items.push_back(MakeItem("untitled-2", 401, "", "text/plain"));
  return items;
}

// The copy of an item kept inside an operation. From 90 on it has an empty cloud id and no parent,
// leaving the stable id and title to describe it.
Item OperationItem(const std::string& id, int64_t stable_id, const std::string& title,
                   const std::string& parent, int version) {
  Item item;
  item.set_id(version >= 90 ? "" : id);
  item.set_stable_id(stable_id);
  item.set_title(title);
  if (version < 90 && !parent.empty()) item.add_parent(parent);
  return item;
}

std::vector<Operation> FixtureOperations(int version) {
  std::vector<Operation> operations;
  // The two ranges overlap at 89, where operations carry cloud ids and stable ids together: 88 has
  // cloud ids alone, 90 stable ids alone.
  const bool stable_ids = version >= 89;
  const bool cloud_ids = version < 90;

  Operation update;  // a content upload of "doc-1"
  update.set_id(1);
  if (cloud_ids) update.set_item_id("doc-1");
  *update.mutable_initial_item() = OperationItem("doc-1", 102, "Old report", "folder-1", version);
  *update.mutable_final_item() = OperationItem("doc-1", 102, "Report", "folder-1", version);
  // Calling the mutable accessor creates the submessage, so the operation counts as a content
  // upload even before 85, when it holds no content entry.
  update.mutable_content_upload();
  if (version >= 85) {
    *update.mutable_content_upload()->mutable_content_entry() = FixtureContentEntry();
  }
  if (stable_ids) update.set_stable_id(102);
  operations.push_back(update);

  Operation create;  // creates the untitled "untitled-2"
  create.set_id(2);
  if (cloud_ids) create.set_item_id("untitled-2");
  *create.mutable_final_item() = OperationItem("untitled-2", 401, "", "", version);
  if (stable_ids) create.set_stable_id(401);
  operations.push_back(create);

  Operation move;  // a failed move of the local folder out of "folder-1"
  move.set_id(3);
  if (cloud_ids) {
    move.set_item_id("local-103");
    // The source is the folder the item leaves, matching the parent in the initial item. From 89
    // on the same folder is also given as stable id 101.
    move.set_source_item_id("folder-1");
  }
  *move.mutable_initial_item() = OperationItem("local-103", 103, "New folder", "folder-1", version);
  *move.mutable_final_item() = OperationItem("local-103", 103, "New folder", "root-id", version);
  move.set_failed_status(torvy::ds::PERMISSION_DENIED);
  if (stable_ids) {
    move.set_stable_id(103);
    move.set_source_stable_id(101);
  }
  if (version >= 94) move.set_failure_source(Operation::CLOUD);
  operations.push_back(move);

  Operation upload;  // an upload whose item has no stored content entry
  upload.set_id(4);
  if (cloud_ids) upload.set_item_id("tt-doc-3");
  upload.mutable_content_upload();
  if (version >= 85) upload.mutable_content_upload()->mutable_content_entry()->set_id(2147483647);
  upload.set_failed_status(torvy::ds::DISK_FULL);
  if (stable_ids) upload.set_stable_id(203);
  if (version >= 94) upload.set_failure_source(Operation::DEVICE);
  operations.push_back(upload);
  return operations;
}

// One row of item_properties with both possible keys, so that FillFixture can write item_id up to
// 100 and stable_id from 101 on. In this data value_type 1 goes with flags, 2 with integers, 3
// with strings and 4 with blobs.
struct PropertyRow {
  std::string item_id;
  int64_t stable_id;
  std::string key;
  Value value;
  int64_t value_type;
};

std::vector<PropertyRow> FixtureItemProperties(int version) {
  std::vector<PropertyRow> rows = {{"doc-1", 102, "pinned", int64_t{1}, 1}};
  if (version <= 102) rows.push_back({"untitled-1", 400, "pinned", int64_t{1}, 1});
  if (version <= 82) {
    rows.push_back({"doc-1", 102, "cid", int64_t{55}, 2});
    rows.push_back({"doc-1", 102, "cached-revision-id", std::string("rev-7"), 3});
    rows.push_back({"doc-1", 102, "cached-revision-size", int64_t{4096}, 2});
  } else {
    rows.push_back(
        {"doc-1", 102, "content-entry", Blob{FixtureContentEntry().SerializeAsString()}, 4});
  }
  // From 95 on these rows hold what the columns active, largest_change_id, cache_type and
  // last_used of teamtorvys held up to 94, with the same values 1, 77, 2 and 5.
  if (version >= 95) {
    rows.push_back({"tt-1", kTeamTorvyRoot, "tt-active", int64_t{1}, 1});
    rows.push_back({"tt-1", kTeamTorvyRoot, "tt-change-id", int64_t{77}, 2});
    rows.push_back({"tt-1", kTeamTorvyRoot, "tt-cache-type", int64_t{2}, 2});
    rows.push_back({"tt-1", kTeamTorvyRoot, "tt-last-used", int64_t{5}, 2});
    rows.push_back({"tt-1", kTeamTorvyRoot, "local-title", std::string("Team A"), 3});
  }
  if (version >= 96) rows.push_back({"local-103", 103, "folder_queried", int64_t{1}, 1});
  if (version <= 100) {
    // Rows the step to 101 drops: an item without a stable id, and a value of no type.
    rows.push_back({"ghost-9", 0, "pinned", int64_t{1}, 1});
    rows.push_back({"doc-1", 102, "weird", std::string("x"), 0});
  }
  return rows;
}

// Expects the tables that CreateFixtureLayout makes for the same version and group. With another
// version or group the rows may have the wrong number of columns, and the insert aborts.
void FillFixture(RawDb* db, int version, bool fs, int bulk_items) {
  for (const Item& item : FixtureItems(version)) InsertItemRow(db, item, version, fs);
  for (int i = 0; i < bulk_items; ++i) {
    // Bulk stable ids start at 10000, clear of the fixed ones, which end at 1001. For i = 0 this
    // gives item "bulk-0" with id 10000 and title "File 0", in team "tt-1" as every tenth item is,
    // and with "pinned" set to 0.
    const int64_t stable_id = 10000 + i;
    Item item =
        MakeItem("bulk-" + std::to_string(i), stable_id, "File " + std::to_string(i), "text/plain");
    item.set_modified_date_millis(1000000 + i);
    if (i % 10 == 0) {
      item.set_team_torvy_id("tt-1");
      if (version >= 87) item.set_team_torvy_stable_id(kTeamTorvyRoot);
    }
    InsertItemRow(db, item, version, fs);
    InsertRow(db, "stable_ids", {stable_id, item.id()});
    // In the file-system group stable_parents has a third column from 93 on, written as 0 here.
    // The bulk items are all children of folder 101.
    InsertRow(db, "stable_parents",
              fs && version >= 93 ? std::vector<Value>{stable_id, int64_t{101}, int64_t{0}}
                                  : std::vector<Value>{stable_id, int64_t{101}});
    InsertRow(db, "item_properties",
              {version >= 101 ? Value(stable_id) : Value(item.id()), std::string("pinned"),
               int64_t{i % 2}, int64_t{1}});
  }

  if (version <= 97) {
    const Item root = TeamTorvyRoot(version);
    const std::string proto = root.SerializePartialAsString();
    // The teamtorvys row takes three shapes: keyed by the text id up to 85, led by the stable id
    // from 86 to 94, and without the four state columns from 95 to 97.
    if (version <= 85) {
      InsertRow(db, "teamtorvys",
                {root.id(), std::string("Team A"), Blob{proto}, int64_t{1}, int64_t{77}, int64_t{2},
                 int64_t{5}});
    } else if (version <= 94) {
      InsertRow(db, "teamtorvys",
                {kTeamTorvyRoot, root.id(), root.title(), Blob{proto}, int64_t{1}, int64_t{77},
                 int64_t{2}, int64_t{5}});
    } else {
      InsertRow(db, "teamtorvys", {kTeamTorvyRoot, root.id(), root.title(), Blob{proto}});
    }
  }

  // Pairs of child and parent stable ids: {102, 101} puts "doc-1" into "folder-1".
  std::vector<std::pair<int64_t, int64_t>> links = {
      {101, 1}, {102, 101}, {103, 101}, {201, kTeamTorvyRoot}};
  if (version <= 102) links.emplace_back(400, 101);
  // A link whose item is gone: the file-system rebuild at 93 drops it.
  if (!fs || version <= 92) links.emplace_back(999, 101);
  for (const auto& [item, parent] : links) {
    if (fs && version >= 93) {
      InsertRow(db, "stable_parents", {item, parent, int64_t{0}});
    } else {
      InsertRow(db, "stable_parents", {item, parent});
    }
  }

  // The map from stable id to cloud id. 103 has a NULL cloud id. Some entries have no items row:
  // 300 at any version, 200 before 98, and 400 from 103 on, when "untitled-1" is gone but its
  // entry stays.
  std::vector<std::pair<int64_t, Value>> stable_ids = {
      {1, std::string("root-id")},     {101, std::string("folder-1")},
      {102, std::string("doc-1")},     {103, nullptr},
      {200, std::string("tt-1")},      {201, std::string("tt-doc")},
      {202, std::string("tt-doc-2")},  {203, std::string("tt-doc-3")},
      {300, std::string("local-300")}, {400, std::string("untitled-1")},
      {401, std::string("untitled-2")}};
  // "tt-2" is missing before 87, so that a stable id has to be allocated for it during migration.
  if (version >= 87) stable_ids.emplace_back(kAllocatedTeamTorvy, std::string("tt-2"));
  for (const auto& [stable_id, cloud_id] : stable_ids) {
    InsertRow(db, "stable_ids", {stable_id, cloud_id});
  }

  for (const PropertyRow& row : FixtureItemProperties(version)) {
    if (version >= 101 && row.stable_id == 0) continue;
    InsertRow(db, "item_properties",
              {version >= 101 ? Value(row.stable_id) : Value(row.item_id), row.key, row.value,
               row.value_type});
  }

  for (const Operation& operation : FixtureOperations(version)) {
    InsertRow(db, "operations", {operation.id(), Blob{operation.SerializePartialAsString()}});
  }
  // 401 is the item that the pending create operation refers to.
  if (version >= 88) InsertRow(db, "local_stable_ids", {int64_t{401}});

  // The counter holds the last id handed out. At 86 it is 1000, so the step to 87 gives "tt-2" the
  // next one, 1001; a fixture at 87 or later starts with that id already used.
  const int64_t counter = version >= 87 ? kAllocatedTeamTorvy : 1000;
  InsertRow(db, "properties", {std::string("largest_change_id"), int64_t{42}});
  InsertRow(db, "properties", {std::string("local_counter"), counter});
  if (version >= 97) {
    LocalOnlyProperty engine_version;
    engine_version.set_key("sync_engine_schema_version");
    engine_version.set_int_value(1);
    // The serialized property is passed as a std::string and is therefore stored as TEXT, while
    // the two properties above are stored as integers.
    InsertRow(db, "properties",
              {std::string("sync_engine_schema_version"), engine_version.SerializeAsString()});
  }

  // Both hashes go in first because the teamtorvy_query rows below refer to them, and that table
  // declares a foreign key on queries(hash).
  InsertRow(db, "queries", {int64_t{77}, Blob{"\x08\x01"}, int64_t{1}, int64_t{3}});
  InsertRow(db, "queries", {int64_t{78}, Blob{"\x08\x02"}, int64_t{0}, int64_t{0}});
  // From 102 on the team is given by stable id. "tt-gone" has no stable id anywhere in the data
  // set, so its row exists only in the older layout.
  if (version >= 102) {
    InsertRow(db, "teamtorvy_query", {kTeamTorvyRoot, int64_t{77}});
  } else {
    InsertRow(db, "teamtorvy_query", {std::string("tt-1"), int64_t{77}});
    InsertRow(db, "teamtorvy_query", {std::string("tt-gone"), int64_t{78}});
  }
  InsertRow(
      db, "deleted_items",
      {int64_t{500}, Blob{MakeItem("gone-1", 500, "Gone", "text/plain").SerializeAsString()}});
  InsertRow(db, "prefetched_cloud_ids", {std::string("pre-1")});
  // The limits here and on the next insert equal those under which CreateFixtureLayout creates
  // these two tables; beyond them the table does not exist and the insert would abort.
  if (version <= 81) InsertRow(db, "parents", {std::string("doc-1"), std::string("folder-1")});
  if (version <= 83) InsertRow(db, "notifications", {int64_t{1}, Blob{"\x08\x01"}});
}

// Two lower-case digits per byte, high half first, so 0x2f gives "2f". The cast to unsigned char
// keeps the index between 0 and 15 where plain char is signed.
std::string Hex(const void* data, int size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Repeated fields serialize in the order they were added, so two items with the same properties
// added in different order would differ in bytes. Sorting by key removes that difference; the
// order among equal keys is not fixed.
void SortProperties(Item* item) {
  std::sort(
      item->mutable_property()->begin(), item->mutable_property()->end(),
      [](const LocalOnlyProperty& a, const LocalOnlyProperty& b) { return a.key() < b.key(); });
}

// A serialized item or operation in canonical form; other bytes as they are.
std::string CanonicalProto(const std::string& table, const std::string& bytes) {
  if (table == "operations") {
    Operation operation;
    // Bytes that do not parse still appear in the dump as raw hex, so a damaged message shows up
    // as a difference instead of stopping the dump.
    if (!operation.ParseFromString(bytes)) return "unparsable:" + Hex(bytes.data(), bytes.size());
    // The checks matter because the mutable accessors would create a missing item, and the
    // operation would then serialize with an empty submessage it never had.
    if (operation.has_initial_item()) SortProperties(operation.mutable_initial_item());
    if (operation.has_final_item()) SortProperties(operation.mutable_final_item());
    const std::string canonical = operation.SerializeAsString();
    return "op:" + Hex(canonical.data(), static_cast<int>(canonical.size()));
  }
  Item item;
  if (!item.ParseFromString(bytes)) return "unparsable:" + Hex(bytes.data(), bytes.size());
  SortProperties(&item);
  const std::string canonical = item.SerializeAsString();
  return "item:" + Hex(canonical.data(), static_cast<int>(canonical.size()));
}

// Whitespace next to separators dropped, other runs folded to one space, quotes and "IF NOT EXISTS
// " removed: texts that differ only there create the same schema.
std::string Normalize(const std::string& sql) {
  // For example, "CREATE TABLE t ( a  INTEGER , b TEXT )" becomes "CREATE TABLE t(a INTEGER,b
  // TEXT)".
  auto separator = [](char c) { return c == ',' || c == '(' || c == ')'; };
  std::string out;
  bool pending_space = false;
  for (char c : sql) {
    if (c == '"') continue;
    if (std::isspace(static_cast<unsigned char>(c))) {
      pending_space = true;
      continue;
    }
    // A space is written only once the next character is known, and only between two
    // non-separators. Leading whitespace is dropped because out is still empty, trailing
    // whitespace because no character follows it.
    if (pending_space && !out.empty() && !separator(c) && !separator(out.back())) out += ' ';
    pending_space = false;
    out += c;
  }
  // Runs after the folding, so the phrase is found even where the source text breaks it across
  // lines. The search is case-sensitive.
  const std::string if_not_exists = "IF NOT EXISTS ";
  for (size_t at = out.find(if_not_exists); at != std::string::npos; at = out.find(if_not_exists)) {
    out.erase(at, if_not_exists.size());
  }
  return out;
}

}  // namespace

// The one content entry of the data set, shared by the properties of "doc-1" and its upload
// operation. Its id, revision and size must stay equal to the three separate values used up to 82.
LocalContentEntry FixtureContentEntry() {
  LocalContentEntry entry;
  entry.set_id(55);
  entry.set_revision_id("rev-7");
  entry.set_item_id("doc-1");
  entry.set_revision_size(4096);
  return entry;
}

// Takes the final text of a table where the requested version already has that shape and an older
// literal text otherwise. The thresholds have to match those used by FillFixture and
// InsertItemRow.
void CreateFixtureLayout(RawDb* db, int version, int schema_group) {
  const bool fs = schema_group == kSchemaGroupFs;
  // The final texts: 0 items, 1 stable_parents, 2 queries, 3 teamtorvy_query, 4 operations, 5
  // properties, 6 item_properties, 7 deleted_items, 8 prefetched_cloud_ids, 9 stable_ids, 10
  // local_stable_ids.
  const std::vector<std::string> final_tables = CreateTableStatements(schema_group);
  // The indexes into final_tables depend on the order in which CreateTableStatements returns its
  // texts, so a table inserted in the middle there shifts all later ones here.
  Exec(db, version >= 102 ? final_tables[0] : OldItemsTable(version, fs));
  // Only the file-system group ever had the two-column form, and only up to 92.
  Exec(db, !fs || version >= 93
               ? final_tables[1]
               : "CREATE TABLE stable_parents (item_stable_id INTEGER NOT NULL, parent_stable_id "
                 "INTEGER NOT NULL, PRIMARY KEY(item_stable_id, parent_stable_id))");
  Exec(db, final_tables[2]);
  Exec(db, version >= 102
               ? final_tables[3]
               : "CREATE TABLE teamtorvy_query(team_torvy_id TEXT NOT NULL, query_hash INTEGER NOT "
                 "NULL, FOREIGN KEY(query_hash) REFERENCES queries(hash) ON DELETE CASCADE)");
  Exec(db, final_tables[4]);
  Exec(db, final_tables[5]);
  // Up to 100 the two groups have the same columns but a different primary key order: item_id
  // first for the file-system group, key first for the other.
  Exec(db,
       version >= 101
           ? final_tables[6]
           : std::string("CREATE TABLE item_properties (item_id TEXT NOT NULL, key TEXT NOT NULL, "
                         "value BLOB NOT NULL, value_type INTEGER NOT NULL, PRIMARY KEY(") +
                 (fs ? "item_id, key" : "key, item_id") + "))");
  Exec(db, final_tables[7]);
  Exec(db, final_tables[8]);
  Exec(db, final_tables[9]);
  if (version >= 88) Exec(db, final_tables[10]);
  if (version <= 81) {
    Exec(db,
         "CREATE TABLE parents (item_id TEXT NOT NULL, parent_id TEXT NOT NULL, PRIMARY "
         "KEY(item_id, parent_id))");
  }
  if (version <= 83)
    Exec(db, "CREATE TABLE notifications (id INTEGER PRIMARY KEY NOT NULL, proto BLOB)");
  if (version <= 85) {
    Exec(db,
         "CREATE TABLE teamtorvys (id TEXT PRIMARY KEY NOT NULL, local_title TEXT, proto BLOB, "
         "active BOOLEAN NOT NULL, largest_change_id INTEGER NOT NULL, cache_type INTEGER NOT "
         "NULL, last_used INTEGER NOT NULL)");
  } else if (version <= 94) {
    Exec(db,
         "CREATE TABLE teamtorvys (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT "
         "NULL, local_title TEXT NOT NULL, proto BLOB, active BOOLEAN NOT NULL, largest_change_id "
         "INTEGER NOT NULL, cache_type INTEGER NOT NULL, last_used INTEGER NOT NULL)");
  } else if (version <= 97) {
    Exec(db,
         "CREATE TABLE teamtorvys (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT "
         "NULL, local_title TEXT NOT NULL, proto BLOB)");
  }
  // Indexes of the old layouts that the steps drop.
  if (version <= 90) Exec(db, "CREATE INDEX items_item_id_idx ON items (id)");
  // Valid for both groups, as the file-system items table keeps its title column until 100.
  if (version <= 92) Exec(db, "CREATE INDEX title_idx ON items (title)");
  if (fs && version <= 92) Exec(db, "CREATE INDEX local_title_idx ON items (local_title)");
  // Both indexes cover team_torvy_id text columns, which the older layouts of items and
  // teamtorvy_query have up to 101.
  if (version <= 101) {
    Exec(db, "CREATE INDEX tt_root_idx ON items (team_torvy_id)");
    Exec(db, "CREATE INDEX teamtorvy_query_idx ON teamtorvy_query (team_torvy_id)");
  }
}

// The path must not already hold these tables, since creating an existing one fails and aborts.
// The single transaction makes layout, rows and version appear together and spares a commit per
// row, which counts with many bulk items.
void BuildMigrationFixture(const std::string& path, int version, int schema_group, int bulk_items) {
  RawDb db(path);
  Exec(&db, "BEGIN");
  CreateFixtureLayout(&db, version, schema_group);
  FillFixture(&db, version, schema_group == kSchemaGroupFs, bulk_items);
  Exec(&db, "PRAGMA user_version = " + std::to_string(version));
  Exec(&db, "COMMIT");
  // From 92 on there is a second database file next to the main one with its own local_counter. It
  // holds 1001, the same value that FillFixture writes to the main properties table for these
  // versions.
  if (version >= 92) {
    RawDb counter(path + kLocalCounterPathSuffix);
    Exec(&counter, kCreatePropertiesTableSql);
    InsertRow(&counter, "properties", {std::string("local_counter"), kAllocatedTeamTorvy});
  }
}

// Gives one line per row, with tables in name order and the lines sorted within a table, so two
// databases with equal content match whatever order their rows were inserted in. Column names and
// order are part of each line.
std::vector<std::string> DumpDatabase(RawDb* db) {
  std::vector<std::string> lines;
  for (const std::string& table :
       db->Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    if (sqlite3_prepare_v2(db->handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      Fail(db->handle(), sql);
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row = table + ":";
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const std::string name = sqlite3_column_name(statement, column);
        row += " " + name + "=";
        // The stored type stays visible: the integer 1 is written as "1" and the text "1" as
        // "text:31", so a migration that changes only the type still shows.
        switch (sqlite3_column_type(statement, column)) {
          case SQLITE_NULL:
            row += "NULL";
            break;
          case SQLITE_INTEGER:
            row += std::to_string(sqlite3_column_int64(statement, column));
            break;
          case SQLITE_FLOAT:
            row += std::to_string(sqlite3_column_double(statement, column));
            break;
          case SQLITE_TEXT: {
            const char* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            // Hex keeps line breaks and zero bytes in a text from disturbing the one-line form.
            row += "text:" + Hex(text, sqlite3_column_bytes(statement, column));
            break;
          }
          default: {
            const std::string bytes(
                static_cast<const char*>(sqlite3_column_blob(statement, column)),
                sqlite3_column_bytes(statement, column));
            // Message columns are compared by meaning, through CanonicalProto; other blobs byte by
            // byte.
            const bool message =
                name == "proto" && (table == "items" || table == "operations" ||
                                    table == "deleted_items" || table == "teamtorvys");
            row +=
                message ? CanonicalProto(table, bytes) : "blob:" + Hex(bytes.data(), bytes.size());
          }
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    lines.insert(lines.end(), rows.begin(), rows.end());
  }
  return lines;
}

// Lists tables and indexes alike, each as type, name, owning table and normalized text, sorted so
// that the order of creation does not count.
std::vector<std::string> NormalizedSchema(RawDb* db) {
  std::vector<std::string> lines;
  sqlite3_stmt* statement = nullptr;
  const char* sql = "SELECT type, name, tbl_name, sql FROM sqlite_master";
  if (sqlite3_prepare_v2(db->handle(), sql, -1, &statement, nullptr) != SQLITE_OK) {
    Fail(db->handle(), sql);
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    auto text = [statement](int column) {
      const unsigned char* value = sqlite3_column_text(statement, column);
      // The sql column is NULL for indexes SQLite creates itself for UNIQUE and PRIMARY KEY
      // constraints. They are listed with the text "NULL", since a std::string cannot be built
      // from a null pointer.
      return value == nullptr ? std::string("NULL")
                              : std::string(reinterpret_cast<const char*>(value));
    };
    lines.push_back(text(0) + " " + text(1) + " on " + text(2) + ": " + Normalize(text(3)));
  }
  sqlite3_finalize(statement);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace testing
}  // namespace vasko

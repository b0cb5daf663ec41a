// Items and local queries of the SQLite store against raw sqlite3 running the same SQL
// (prepared statements reused, the same collation and REGEXP function registered). Each
// pair runs ours ("Store") and the baseline ("Raw") on the same kind of file:
//   PersistItems  N PersistItem calls in one transaction (1 to 3 parents, 3 properties);
//   WalkPages     every page of a folder of N children, sorted by title or by modified date,
//                 page sizes 50, 500 and unlimited; the counters first_page_us and
//                 last_page_us show that a page costs the same at the end of the walk as at
//                 its start (keyset paging, no OFFSET);
//   TitlePrefix   a word-prefix title query over N items;
//   Ancestor      an ancestor (recursive) query over N items in a tree.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "filesync/store/bench/store_bench_util.h"
#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_local_query.h"
#include "filesync/store/client/common/sqlite_query_page.h"
#include "filesync/store/client/common/sqlite_select_statement_builder.h"
#include "filesync/store/client/common/sqlite_store_context.h"

namespace vasko {
namespace {

using bench::Check;
using bench::MakeTempDir;
using bench::RemoveDatabase;

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;

// Cloud id given to the store as its root; Corpus also uses it as the parent of its one folder.
constexpr char kRootId[] = "root-id";

// A store with its context, on a fresh file, with a root folder.
struct OpenedStore {
  // Setup assumes that the store calls back before each call returns, since `result` is tested on
  // the next line. It starts as UNKNOWN_STATUS, so an Initialize callback that has not run aborts
  // just like a failed one.
  explicit OpenedStore(const std::string& path, int32_t schema_group = 2) {
    store = std::make_shared<SqliteStoreImpl>(path, std::make_shared<SqliteStoreCache>(), nullptr,
                                              nullptr, nullptr);
    options::InitializeOptions options;
    options.set_schema_group(static_cast<options::SchemaGroup>(schema_group));
    Status result = Status::UNKNOWN_STATUS;
    std::set<int32_t> fields;
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    store->Initialize(options, fields, nullptr, 0, [&](Status status) { result = status; });
    if (result != Status::SUCCESS) std::abort();
    store->SetRootId(kRootId, [&](Status status) { result = status; });
    if (result != Status::SUCCESS) std::abort();
    store->SetCacheType(CachedCorpusType::FULL, [](Status) {});
    // Looked up only after SetRootId has told the store about this id.
    store->GetStableId(kRootId, &root_stable_id);
    // The context points at the store and at this object's own `titles`. An OpenedStore must
    // therefore stay at one address and outlive whatever uses its context.
    context.store = store.get();
    context.titles = &titles;
    // The aliasing constructor: the pointer refers to the query database while the ownership is
    // that of the whole store, so holding the connection keeps the store alive.
    context.query_connection = std::shared_ptr<SqliteDatabase>(store, store->query_database());
  }
  std::shared_ptr<SqliteStoreImpl> store;
  DefaultLocalTitleRules titles;
  SqliteStoreContext context;
  int64_t root_stable_id = 0;
};

// An item with `parent_count` parents from `first_parent` on and, when asked, three
// local-only properties (its local title among them).
Item MakeItem(int64_t stable_id, int64_t parent_count, int64_t first_parent, int64_t modified,
              bool with_properties = false) {
  Item item;
  item.set_id("cloud-" + std::to_string(stable_id));
  item.set_stable_id(stable_id);
  // Scatters the titles so that title order differs from id order. For stable id 1000, 7,919,000
  // mod 100003 is 18763, which gives "report 18763 draft". The factor and the modulus share no
  // divisor, so the 100,000 consecutive ids of the largest corpus all get different titles.
  item.set_title("report " + std::to_string((stable_id * 7919) % 100003) + " draft");
  item.set_mime_type("text/plain");
  item.set_modified_date_millis(modified);
  item.set_subscribed(true);
  // Parents have consecutive ids: a count of 3 from 1000 gives 1000, 1001 and 1002. The cloud id
  // and the stable id of one parent must sit at the same index of the two lists.
  for (int64_t p = 0; p < parent_count; ++p) {
    item.add_parent("cloud-" + std::to_string(first_parent + p));
    item.add_parent_stable_id(first_parent + p);
  }
  if (!with_properties) return item;
  // The local title has to be the first property, because RawPersist reads it as property(0) in
  // the file-system layout.
  torvy::ds::LocalOnlyProperty* title = item.add_property();
  title->set_key("local-title");
  title->set_string_value(item.title());
  // Two integer properties follow; for item 1000 they are key0 = 1000 and key1 = 1001.
  for (int k = 0; k < 2; ++k) {
    torvy::ds::LocalOnlyProperty* property = item.add_property();
    property->set_key("key" + std::to_string(k));
    property->set_int_value(stable_id + k);
  }
  return item;
}

PersistItemOptions AllFlags() { return AllPersistFlags(); }

// --- Raw baseline ----------------------------------------------------------------------

void RawRegexp(sqlite3_context* context, int, sqlite3_value** values) {
  // Compiled patterns are kept for the life of the process. SQLite calls this function once per
  // examined row, and compiling the expression each time would swamp the cost of the query.
  static std::map<std::string, std::regex>* cache = new std::map<std::string, std::regex>();
  // SQLite turns "X REGEXP Y" into regexp(Y, X), so the pattern arrives first and the column text
  // second.
  const char* pattern = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const char* subject = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
  // Returning without setting a result yields SQL NULL. The same happens below when nothing
  // matches.
  if (pattern == nullptr || subject == nullptr) return;
  auto found = cache->find(pattern);
  if (found == cache->end()) {
    found = cache->emplace(pattern, std::regex(pattern, std::regex::ECMAScript | std::regex::icase))
                .first;
  }
  std::cmatch match;
  if (std::regex_search(subject, match, found->second)) {
    // The result is the matched text, not a 0 or 1. The pattern "(^|[^\w]|_)77" on "report 775
    // draft" matches at position 6 with length 3 and returns " 77". SQLITE_TRANSIENT makes SQLite
    // copy it, because `subject` belongs to the argument and does not outlive the call.
    sqlite3_result_text(context, subject + match.position(0), match.length(0), SQLITE_TRANSIENT);
  }
}

// A raw connection with the store's custom functions and a cache of prepared statements.
class RawConnection {
 public:
  // Opens a file whose tables an OpenedStore has already created. The function and the collations
  // have to be registered before Get prepares SQL that names them, as SQLite resolves both while
  // compiling a statement.
  explicit RawConnection(const std::string& path) {
    Check(sqlite3_open(path.c_str(), &db_), db_);
    sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db_, "regexp", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               RawRegexp, nullptr, nullptr, nullptr);
    sqlite3_create_collation(db_, "UTF8NOCASE", SQLITE_UTF8, nullptr, CompareUtf8NoCase);
    sqlite3_create_collation(db_, "CASEINSENSITIVE", SQLITE_UTF8, nullptr, CompareCaseInsensitive);
  }
  ~RawConnection() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    sqlite3_close(db_);
  }
  // Returns the one statement kept for this exact text, rewound and with no bindings. The
  // connection owns it, so callers must not finalize it. Asking again for the same text rewinds
  // the statement handed out earlier, so two uses of one text cannot overlap.
  sqlite3_stmt* Get(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) {
      sqlite3_reset(found->second);
      sqlite3_clear_bindings(found->second);
      return found->second;
    }
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), db_);
    statements_.emplace(sql, statement);
    return statement;
  }
  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }
  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// Fills parameters 3 and 4 of the property insert, the value and its type code: 3 for a string, 2
// for an integer. A property without a string value is written as an integer.
void BindProperty(sqlite3_stmt* add, const torvy::ds::LocalOnlyProperty& property) {
  if (property.has_string_value()) {
    sqlite3_bind_text(add, 3, property.string_value().data(), property.string_value().size(),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int(add, 4, 3);
  } else {
    sqlite3_bind_int64(add, 3, property.int_value());
    sqlite3_bind_int(add, 4, 2);
  }
}

// Writes one item with its id mapping, parent links and properties. The caller opens and commits
// the surrounding transaction. Statements come from the connection's cache, so after the first
// item each step costs only binding and running.
void RawPersist(RawConnection* raw, const Item& item, bool fs) {
  sqlite3* db = raw->db();
  sqlite3_stmt* lookup = raw->Get("SELECT stable_id FROM stable_ids WHERE cloud_id = ?");
  sqlite3_bind_text(lookup, 1, item.id().data(), item.id().size(), SQLITE_TRANSIENT);
  const bool known = sqlite3_step(lookup) == SQLITE_ROW;
  // The row has been seen, so the reset ends this read before the writes that follow.
  sqlite3_reset(lookup);
  if (!known) {
    sqlite3_stmt* map =
        raw->Get("INSERT OR REPLACE INTO stable_ids (stable_id, cloud_id) VALUES (?,?)");
    sqlite3_bind_int64(map, 1, item.stable_id());
    sqlite3_bind_text(map, 2, item.id().data(), item.id().size(), SQLITE_TRANSIENT);
    Check(sqlite3_step(map), db);
  }
  // The results of this lookup and of the next one are not used. They are run only so that their
  // cost is part of the baseline.
  sqlite3_stmt* deleted = raw->Get("SELECT proto FROM deleted_items WHERE stable_id = ?");
  sqlite3_bind_int64(deleted, 1, item.stable_id());
  sqlite3_step(deleted);
  sqlite3_reset(deleted);
  sqlite3_stmt* holder = raw->Get("SELECT stable_id FROM items WHERE id = ?");
  sqlite3_bind_text(holder, 1, item.id().data(), item.id().size(), SQLITE_TRANSIENT);
  sqlite3_step(holder);
  sqlite3_reset(holder);
  sqlite3_stmt* insert = raw->Get(fs ? kInsertItemFsSql : kInsertItemIosSql);
  const std::string proto = item.SerializePartialAsString();
  // The numbering follows the parameter order of the chosen insert. Both layouts start with id,
  // stable id and proto; the file-system one then ends at parameter 9 and the other at 26. A
  // change to either SQL text needs the same change in the order of the binds here.
  int i = 1;
  sqlite3_bind_text(insert, i++, item.id().data(), item.id().size(), SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert, i++, item.stable_id());
  sqlite3_bind_blob(insert, i++, proto.data(), proto.size(), SQLITE_TRANSIENT);
  if (fs) {
    // Requires an item made with properties, since an item without any has no property(0).
    const std::string& local_title = item.property(0).string_value();
    sqlite3_bind_int(insert, i++, item.trashed());
    sqlite3_bind_int(insert, i++, item.owned_by_me());
    sqlite3_bind_int(insert, i++, item.mime_type() == kFolderMimeType);
    sqlite3_bind_int(insert, i++, item.is_tombstone());
    sqlite3_bind_text(insert, i++, local_title.data(), local_title.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, i++, item.subscribed());
  } else {
    sqlite3_bind_int(insert, i++, item.trashed());
    sqlite3_bind_int(insert, i++, item.starred());
    sqlite3_bind_int(insert, i++, item.owned_by_me());
    sqlite3_bind_text(insert, i++, item.mime_type().data(), item.mime_type().size(),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, i++, item.mime_type() == kFolderMimeType);
    sqlite3_bind_text(insert, i++, item.title().data(), item.title().size(), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, i++, item.explicitly_trashed());
    sqlite3_bind_int(insert, i++, item.hidden());
    // The order of this list is the order of the parameters, so values must not be swapped or left
    // out.
    for (int64_t value :
         {item.create_date_millis(), item.modified_date_millis(), item.modified_by_me_date_millis(),
          item.shared_with_me_date_millis(), item.last_viewed_by_me_date_millis(),
          item.quota_bytes_used(), item.recency_date_millis()}) {
      sqlite3_bind_int64(insert, i++, value);
    }
    // Seven further integer parameters are filled with 0 in the baseline; skipping them would
    // shift `subscribed` to the wrong place.
    for (int k = 0; k < 7; ++k) sqlite3_bind_int(insert, i++, 0);
    sqlite3_bind_int(insert, i++, item.subscribed());
  }
  Check(sqlite3_step(insert), db);
  // The old links are removed before the current ones are added. Inserting alone would leave
  // behind links to parents that the item no longer has.
  sqlite3_stmt* unlink = raw->Get("DELETE FROM stable_parents WHERE item_stable_id = ?");
  sqlite3_bind_int64(unlink, 1, item.stable_id());
  Check(sqlite3_step(unlink), db);
  for (int64_t parent : item.parent_stable_id()) {
    // Every pass gets the same cached statement back, reset and unbound, so all of its parameters
    // are bound again for each parent.
    sqlite3_stmt* link =
        raw->Get(fs ? "INSERT OR REPLACE INTO stable_parents (item_stable_id, parent_stable_id, "
                      "local_title_hash) VALUES (?,?,?)"
                    : "INSERT OR REPLACE INTO stable_parents (item_stable_id, parent_stable_id) "
                      "VALUES (?,?)");
    sqlite3_bind_int64(link, 1, item.stable_id());
    sqlite3_bind_int64(link, 2, parent);
    if (fs) sqlite3_bind_int64(link, 3, 0);
    Check(sqlite3_step(link), db);
  }
  // Properties are replaced in the same way as the links: clear everything for the item, then
  // insert the current set.
  sqlite3_stmt* clear = raw->Get("DELETE FROM item_properties WHERE item_stable_id = ?");
  sqlite3_bind_int64(clear, 1, item.stable_id());
  Check(sqlite3_step(clear), db);
  for (const torvy::ds::LocalOnlyProperty& property : item.property()) {
    sqlite3_stmt* add = raw->Get(
        "INSERT OR REPLACE INTO item_properties (item_stable_id, key, value, value_type) VALUES "
        "(?,?,?,?)");
    sqlite3_bind_int64(add, 1, item.stable_id());
    sqlite3_bind_text(add, 2, property.key().data(), property.key().size(), SQLITE_TRANSIENT);
    BindProperty(add, property);
    Check(sqlite3_step(add), db);
  }
}

// `schema_group` 4 (file-system layout) or 2 (full layout, whose `item_properties` key
// starts with the property key: rewriting one item's properties scans the table, so bulk
// persists grow quadratically there, ours and raw alike).
void BM_PersistItems(benchmark::State& state, bool ours, int32_t schema_group) {
  const int count = static_cast<int>(state.range(0));
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/db";
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts from an empty database, so it measures inserting new items and not
    // rewriting existing ones.
    RemoveDatabase(path);
    // The store is opened for the raw variant too, because opening it is what creates the tables
    // that the raw connection writes to.
    OpenedStore opened(path, schema_group);
    std::vector<Item> items;
    items.reserve(count);
    // The parent count cycles through 1, 2 and 3: i = 0, 1, 2 give 1, 2 and 3 parents, and i = 3
    // starts again at 1.
    for (int i = 0; i < count; ++i) items.push_back(MakeItem(1000 + i, 1 + i % 3, 1000, i, true));
    std::unique_ptr<RawConnection> raw;
    if (!ours) raw = std::make_unique<RawConnection>(path);
    state.ResumeTiming();
    if (ours) {
      int64_t transaction = 0;
      // The id is passed to CommitTransaction below, so the callback has to have run by the time
      // BeginTransaction returns.
      opened.store->BeginTransaction([&](Status, int64_t id) { transaction = id; });
      SqliteItemWriter writer(opened.context);
      for (Item& item : items) {
        if (writer.PersistItem(&item, AllFlags()) != Status::SUCCESS) std::abort();
      }
      opened.store->CommitTransaction(transaction, [](Status status) {
        if (status != Status::SUCCESS) std::abort();
      });
    } else {
      raw->Exec("BEGIN TRANSACTION;");
      for (const Item& item : items) RawPersist(raw.get(), item, schema_group == 4);
      raw->Exec("END TRANSACTION;");
    }
    // Closing the raw connection and finalizing its statements stays outside the measured time.
    state.PauseTiming();
    raw.reset();
    state.ResumeTiming();
  }
  RemoveDatabase(path);
  std::filesystem::remove_all(dir);  // with whatever the store left beside the database
  // Lets the library report items per second, which makes runs of different sizes comparable.
  state.SetItemsProcessed(state.iterations() * count);
}

// A database with N children of one folder (shared by the query benchmarks of one size).
struct Corpus {
  explicit Corpus(int count) : dir(MakeTempDir()), path(dir + "/db"), opened(path) {
    int64_t transaction = 0;
    opened.store->BeginTransaction([&](Status, int64_t id) { transaction = id; });
    SqliteItemWriter writer(opened.context);
    // Folder 10 is made without generated parents, because the root's id does not follow the
    // "cloud-N" pattern. Its cloud id and stable id are added by hand instead.
    Item folder = MakeItem(10, 0, 0, 0);
    folder.set_mime_type(kFolderMimeType);
    folder.add_parent(kRootId);
    folder.add_parent_stable_id(opened.root_stable_id);
    writer.PersistItem(&folder, AllFlags());
    // Modified dates step by 37 modulo 1000, so they run through all 1000 values before repeating.
    // In a corpus of 100,000 items each date is shared by 100 of them, which gives the sort by
    // date many ties to break.
    for (int i = 0; i < count; ++i) {
      // Children of folder 10; every 100th item also has a child of its own (ancestor walk).
      Item item = MakeItem(1000 + i, 1, 10, (i * 37) % 1000);
      // The parent is replaced, not added. For i = 99, item 1099 moves from folder 10 to item
      // 1098, which is the ancestor BM_Query asks for. Folder 10 thus keeps 99 of every 100 items:
      // 990 of 1000, or 99,000 of 100,000.
      if (i % 100 == 99) {
        item.set_parent(0, "cloud-" + std::to_string(1000 + i - 1));
        item.set_parent_stable_id(0, 1000 + i - 1);
      }
      if (writer.PersistItem(&item, AllFlags()) != Status::SUCCESS) std::abort();
    }
    opened.store->CommitTransaction(transaction, [](Status) {});
  }
  ~Corpus() {
    RemoveDatabase(path);
    std::filesystem::remove_all(dir);  // with whatever the store left beside the database
  }
  // The declaration order matters, since members are initialized in it: `path` is built from
  // `dir`, and `opened` opens `path`.
  std::string dir;
  std::string path;
  OpenedStore opened;
};

Corpus* CorpusOf(int count) {
  static std::map<int, std::unique_ptr<Corpus>>* corpora =
      new std::map<int, std::unique_ptr<Corpus>>();
  // operator[] adds an empty entry for a new size, which is filled on the first request. Entries
  // are not erased, so the pointer stays valid between benchmarks. Callers fetch the corpus before
  // their timed loop, which keeps the build out of the results.
  std::unique_ptr<Corpus>& corpus = (*corpora)[count];
  if (corpus == nullptr) corpus = std::make_unique<Corpus>(count);
  return corpus.get();
}

// Asks for the children of the folder that Corpus creates, so both ids here must match its
// "cloud-10" and 10. mutable_parent_specs(0) edits the entry that the line before has just added.
ItemQueryRequest ChildrenRequest(bool by_title) {
  ItemQueryRequest request;
  request.add_parent_specs()->set_id("cloud-10");
  request.mutable_parent_specs(0)->set_stable_id(10);
  request.mutable_sort_spec()->set_sort_order(by_title ? torvy::ds::SortSpec::TITLE
                                                       : torvy::ds::SortSpec::MODIFIED_DATE);
  return request;
}

// Walks the raw pages: the builder's SQL, prepared once per text, bound by name.
int RawWalk(RawConnection* raw, const ItemQueryRequest& request, int32_t page_size,
            int64_t root_stable_id, std::vector<double>* page_micros) {
  // Null for the first page, afterwards the last item of the page before. It is the only state
  // carried from page to page, and the builder uses it to start the next page behind that item.
  std::unique_ptr<Item> cursor;
  int total = 0;
  while (true) {
    // The clock covers building the SQL, binding, stepping and parsing, so each page carries its
    // full cost and not just SQLite's share.
    const auto start = std::chrono::steady_clock::now();
    SelectStatementBuilderOptions options;
    options.schema_group = 2;
    options.root_stable_id = root_stable_id;
    options.join_parents = true;
    SqliteSelectStatementBuilder builder(request, options);
    // An unlimited walk is passed to the builder as 0. Get then prepares a statement only for a
    // text it has not seen before.
    const std::string sql = builder.Build(page_size == kNoQueryLimit ? 0 : page_size, cursor.get());
    sqlite3_stmt* statement = raw->Get(sql);
    auto bind_int = [&](const char* name, int64_t value) {
      // The index is 0 when the statement has no parameter of that name. Skipping it lets the same
      // calls serve every text the builder produces, with or without a cursor.
      int index = sqlite3_bind_parameter_index(statement, name);
      if (index != 0) sqlite3_bind_int64(statement, index, value);
    };
    auto bind_text = [&](const char* name, const std::string& value) {
      int index = sqlite3_bind_parameter_index(statement, name);
      if (index != 0)
        sqlite3_bind_text(statement, index, value.data(), value.size(), SQLITE_TRANSIENT);
    };
    bind_int(":ROOT", root_stable_id);
    bind_int(":PAR0", 10);
    if (cursor != nullptr) {
      bind_text(":OID", cursor->id());
      bind_text(":OTITLE", cursor->title());
    }
    // The baseline delivers what a page delivers: one response holding the page's items.
    int rows = 0;
    torvy::ds::ItemQueryResponse response;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // The blob belongs to SQLite and is valid only until the next step, so it is parsed into the
      // response at once.
      response.add_item()->ParseFromArray(sqlite3_column_blob(statement, 0),
                                          sqlite3_column_bytes(statement, 0));
      ++rows;
    }
    std::unique_ptr<Item> last;
    // Copied out because `response` is gone at the end of this pass, while the next page still
    // needs the item.
    if (rows > 0) last = std::make_unique<Item>(response.item(rows - 1));
    total += rows;
    page_micros->push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    // A page that is not full is the last one. With 990 children and a page size of 50, 19 full
    // pages are followed by one of 40. With 99,000 children and a size of 500, the 198th page is
    // still full, so a 199th, empty query ends the walk.
    if (rows < page_size || page_size == kNoQueryLimit) break;
    cursor = std::move(last);
  }
  return total;
}

int StoreWalk(OpenedStore* opened, ItemQueryRequest request, int32_t page_size,
              std::vector<double>* page_micros) {
  // `page` is used right after Query returns, so the callback must have run by then. The request
  // is taken by value because Query receives a mutable pointer to it.
  std::shared_ptr<InternalQueryPage> page;
  auto start = std::chrono::steady_clock::now();
  SqliteLocalQuery(opened->context)
      .Query(page_size, &request, [&](std::shared_ptr<InternalQueryPage> first) { page = first; });
  int total = 0;
  while (true) {
    page_micros->push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    const torvy::ds::ItemQueryResponse* response = page->QueryResponse();
    total += response->item_size();
    if (!response->has_more()) break;
    // The clock restarts here, so counting the items of the previous page is not charged to the
    // next one.
    start = std::chrono::steady_clock::now();
    // The page passed to the callback is ignored. The loop goes on reading `page`, and so relies
    // on this call putting the next response into that same object.
    page->GetNextInternalQueryPage([](std::shared_ptr<InternalQueryPage>) {});
  }
  return total;
}

void ReportPageCounters(benchmark::State& state, const std::vector<double>& micros) {
  // A walk of a single page, such as an unlimited one, has no first and last to compare and
  // reports no counters.
  if (micros.size() < 2) return;
  // The means cover a tenth of the pages, but at least one. For 20 pages that is 2: the first mean
  // takes pages 0 and 1, the last one 17 and 18, and page 19 is left out. With just 2 pages
  // nothing is left out, and each mean is a single page.
  const size_t tenth = std::max<size_t>(1, micros.size() / 10);
  double first = 0, last = 0;
  // The final page of a walk is short; it is left out of the "last pages" mean.
  const size_t end = micros.size() > tenth + 1 ? micros.size() - 1 : micros.size();
  for (size_t i = 0; i < tenth; ++i) first += micros[i];
  for (size_t i = end - tenth; i < end; ++i) last += micros[i];
  state.counters["first_page_us"] = first / tenth;
  state.counters["last_page_us"] = last / tenth;
  state.counters["pages"] = static_cast<double>(micros.size());
}

void BM_WalkPages(benchmark::State& state, bool ours, bool by_title) {
  const int count = static_cast<int>(state.range(0));
  // A benchmark argument of 0 stands for an unlimited page.
  const int32_t page_size =
      state.range(1) == 0 ? kNoQueryLimit : static_cast<int32_t>(state.range(1));
  Corpus* corpus = CorpusOf(count);
  std::unique_ptr<RawConnection> raw;
  if (!ours) raw = std::make_unique<RawConnection>(corpus->path);
  std::vector<double> micros;
  for (auto _ : state) {
    // Cleared on every iteration, so the page counters describe the last walk only.
    micros.clear();
    const ItemQueryRequest request = ChildrenRequest(by_title);
    int total =
        ours ? StoreWalk(&corpus->opened, request, page_size, &micros)
             : RawWalk(raw.get(), request, page_size, corpus->opened.root_stable_id, &micros);
    // Keeps the compiler from discarding a walk whose result is otherwise unused.
    benchmark::DoNotOptimize(total);
  }
  ReportPageCounters(state, micros);
}

void BM_Query(benchmark::State& state, bool ours, bool ancestor) {
  const int count = static_cast<int>(state.range(0));
  Corpus* corpus = CorpusOf(count);
  std::unique_ptr<RawConnection> raw;
  if (!ours) raw = std::make_unique<RawConnection>(corpus->path);
  ItemQueryRequest request;
  if (ancestor) {
    // Item 1098 exists in every corpus size used below and has item 1099 as its child, so the
    // recursive query has something to find.
    request.add_ancestor_specs()->set_id("cloud-1098");
    request.mutable_ancestor_specs(0)->set_stable_id(1098);
  } else {
    // Every generated title begins with "report", so the number is what narrows the result.
    request.add_title_specs()->set_title("report 77");
  }
  for (auto _ : state) {
    std::vector<double> micros;
    int total = 0;
    if (ours) {
      total = StoreWalk(&corpus->opened, request, kNoQueryLimit, &micros);
    } else {
      SelectStatementBuilderOptions options;
      options.schema_group = 2;
      options.root_stable_id = corpus->opened.root_stable_id;
      SqliteSelectStatementBuilder builder(request, options);
      // On later iterations this returns the statement of the previous one, reset and unbound,
      // which is why the parameters are bound inside the loop.
      sqlite3_stmt* statement = raw->Get(builder.Build(0, nullptr));
      sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, ":ROOT"),
                         corpus->opened.root_stable_id);
      if (ancestor) {
        sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, ":ANC0"), 1098);
      } else {
        // The title is bound as one pattern per word. A word has to follow the start of the text,
        // a non-word character or an underscore: the second pattern finds "report 77012 draft" but
        // not "report 10077 draft", where 77 comes after a digit.
        const char* pattern = "(^|[^\\w]|_)report";
        sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, ":CTITLE0"), pattern,
                          -1, SQLITE_TRANSIENT);
        const char* second = "(^|[^\\w]|_)77";
        sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, ":CTITLE1"), second,
                          -1, SQLITE_TRANSIENT);
      }
      torvy::ds::ItemQueryResponse response;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        response.add_item()->ParseFromArray(sqlite3_column_blob(statement, 0),
                                            sqlite3_column_bytes(statement, 0));
        ++total;
      }
    }
    benchmark::DoNotOptimize(total);
    // The number of rows found, which shows whether the store and the baseline returned equally
    // many.
    state.counters["results"] = total;
  }
}

// In these registrations the first flag chooses the store (true) or raw sqlite3 (false), and the
// last number is the schema group. Each Store entry has a Raw entry with the same sizes, so their
// times can be compared line by line.
BENCHMARK_CAPTURE(BM_PersistItems, StoreFs, true, 4)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PersistItems, RawFs, false, 4)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PersistItems, StoreFull, true, 2)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PersistItems, RawFull, false, 2)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);
// Every item count is combined with every page size, which makes six runs per entry.
BENCHMARK_CAPTURE(BM_WalkPages, StoreTitle, true, true)
    ->ArgsProduct({{1000, 100000}, {50, 500, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkPages, RawTitle, false, true)
    ->ArgsProduct({{1000, 100000}, {50, 500, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkPages, StoreModified, true, false)
    ->ArgsProduct({{1000, 100000}, {50, 500, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkPages, RawModified, false, false)
    ->ArgsProduct({{1000, 100000}, {50, 500, 0}})
    ->Unit(benchmark::kMillisecond);
// The second flag chooses the query: false searches by title words, true by ancestor.
BENCHMARK_CAPTURE(BM_Query, StoreTitlePrefix, true, false)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, RawTitlePrefix, false, false)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, StoreAncestor, true, true)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, RawAncestor, false, true)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

/*
 * Turns an item query into one SELECT text plus the values to bind to it. Build appends to sql_
 * clause by clause: joins, then the WHERE conditions, where most helpers add a piece that begins
 * with " AND ", then order and limit. Caller strings become named placeholders, and their values
 * wait in the builder until BindParameters binds them to the statement prepared from that text.
 * Build must run first, and each of the two runs once per builder: sql_ is not cleared, and
 * binding empties the queues. In the FS schema group several filters are logged and left out
 * instead of failing.
 */
#include "filesync/store/client/common/sqlite_select_statement_builder.h"

#include <cctype>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_local_properties.h"

namespace vasko {
namespace {

using torvy::ds::ItemQueryRequest;

const char* BoolDigit(bool value) { return value ? "1" : "0"; }

// The LIKE pattern of a MIME type filter that is not exact: "image/" matches every type
// that begins with it, anything else matches where it appears. `%`, `_` and the escape
// character in the text itself are escaped so that they match only themselves.
std::string MimeTypeLikePattern(const std::string& mime_type) {
  std::string escaped;
  escaped.reserve(mime_type.size() + 2);
  for (char c : mime_type) {
    if (c == '%' || c == '_' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  // "image/" becomes "image/%", anchored at the start, while "x_y" becomes "%x\_y%". An empty text
  // gives "%%", which matches any type that is not NULL.
  if (!mime_type.empty() && mime_type.back() == '/') return escaped + "%";
  return "%" + escaped + "%";
}

// The cursor value of the first sort column of `sort_type`, as SQL text.
std::string CursorValue(int32_t sort_type, const torvy::ds::Item& item) {
  // For the title and the id the value is a placeholder name, because text from the item must not
  // be pasted into the SQL; the other listed cases return numbers.
  switch (sort_type) {
    case 1: return std::to_string(item.modified_date_millis());
    case 2: return std::to_string(item.modified_by_me_date_millis());
    case 3: return std::to_string(item.quota_bytes_used());
    case 4: return ":OTITLE";
    case 5: return ":OID";
    case 6: return std::to_string(item.last_viewed_by_me_date_millis());
    case 7: return std::to_string(item.shared_with_me_date_millis());
    case 9: return BoolDigit(item.starred());
    case 10: return std::to_string(item.create_date_millis());
    case 11: return std::to_string(item.recency_date_millis());
    case 12: return std::to_string(item.trashed_date_millis());
    // Two columns; each is compared with the cursor item's own value of that column
    // (see AddPageCursor).
    case 13: return std::to_string(item.last_viewed_by_me_date_millis());
    default: return std::string();
  }
}

}  // namespace

SqliteSelectStatementBuilder::SqliteSelectStatementBuilder(
    ItemQueryRequest query, const SelectStatementBuilderOptions& options)
    : query_(std::move(query)), options_(options) {}

std::vector<std::string> SqliteSelectStatementBuilder::SortTypeToFieldNames(int32_t sort_type) {
  // AddOrderBy and AddPageCursor both take their columns from here, so the order and the cursor
  // condition agree on columns and collation. UTF8NOCASE is not built into SQLite and must be
  // registered on the connection.
  switch (sort_type) {
    case 1: return {"modified_date"};
    case 2: return {"modified_by_me_date"};
    case 3: return {"quota_bytes"};
    case 4: return {"title COLLATE UTF8NOCASE"};
    case 5:
      VASKO_LOG_INFO("SortSpec::RELEVANCE is not supported; sorting by ID.");
      return {"items.id"};
    case 6: return {"viewed_by_me_date"};
    case 7: return {"shared_with_me_date"};
    case 9: return {"starred"};
    case 10: return {"created_date"};
    case 11: return {"recency_date"};
    case 13: return {"viewed_by_me_date", "created_date"};
    default: return {};
  }
}

std::string SqliteSelectStatementBuilder::Build(int32_t limit, const torvy::ds::Item* cursor_item) {
  // The recursive table pairs each item with its ancestors at every depth: it starts from the
  // direct parent pairs and keeps adding children of known descendants. With c under b and b under
  // a it holds (b, a) and (c, b), then gains (c, a). UNION drops pairs already found, so a loop
  // among the parents still ends. AddAncestors reads this table and writes its conditions only
  // when the query has ancestor specs too.
  if (query_.ancestor_specs_size() > 0) {
    sql_ +=
        "WITH RECURSIVE stable_ancestors AS ( SELECT item_stable_id AS descendant_stable_id, "
        "parent_stable_id AS ancestor_stable_id FROM stable_parents UNION SELECT "
        "p.item_stable_id, a.ancestor_stable_id FROM stable_parents p JOIN stable_ancestors "
        "AS a ON p.parent_stable_id = a.descendant_stable_id) ";
  }
  sql_ += "SELECT proto FROM items ";
  if (options_.join_parents) {
    sql_ += "INNER JOIN stable_parents ON items.stable_id = stable_parents.item_stable_id ";
  }
  // Filter and sort both use the alias local_properties, so only one of the joins is written and
  // the filter wins. uses_sort_key_ then stays false, and neither the order nor the cursor refers
  // to the sort property.
  if (!query_.local_property_key().empty()) {
    sql_ +=
        "INNER JOIN item_properties local_properties ON items.stable_id = "
        "local_properties.item_stable_id ";
  } else if (query_.has_sort_spec() && query_.sort_spec().has_local_property()) {
    AddSortPropertyJoin();
  }
  // A separate alias lets the pinned test and a property filter look at two different
  // item_properties rows of the same item.
  if (query_.has_pinned()) {
    sql_ +=
        "INNER JOIN item_properties offline_local_properties ON items.stable_id = "
        "offline_local_properties.item_stable_id ";
  }
  // The null test is needed because comparing with a null team_torvy_stable_id gives NULL, which
  // would drop every item outside a team torvy. :ROOT is in every statement, so BindParameters
  // binds it without a flag.
  sql_ +=
      "WHERE stable_id != :ROOT AND (team_torvy_stable_id is null OR stable_id != "
      "team_torvy_stable_id)";
  AddTeamTorvyScope();
  if (query_.has_trashed()) {
    sql_ += " AND trashed = ";
    sql_ += BoolDigit(query_.trashed());
    if (query_.trashed() && query_.team_torvy_stable_ids_size() == 0) sql_ += " AND is_owner = 1";
  }
  AddBoolFilter(query_.has_starred(), query_.starred(),
                " AND starred = ", "FS schema group does not support querying on starred.", false);
  AddBoolFilter(query_.has_explicitly_trashed(), query_.explicitly_trashed(),
                " AND explicitly_trashed = ",
                "FS schema group does not support querying on explicitly_trashed.", true);
  AddBoolFilter(query_.has_hidden(), query_.hidden(),
                " AND hidden = ", "FS schema group does not support querying on hidden.", false);
  AddOwner();
  AddSharedWithMe();
  AddDateSpecs(query_.modified_date_specs(), " AND modified_date",
               "FS schema group does not support querying on modified date.");
  AddDateSpecs(query_.shared_with_me_date_specs(), " AND shared_with_me_date",
               "FS schema group does not support querying on shared with me date.");
  AddDateSpecs(query_.last_viewed_by_me_date_specs(), " AND viewed_by_me_date",
               "FS schema group does not support querying on viewed by me date.");
  AddTitles();
  AddMimeTypes();
  AddInvertedMimeTypes();
  AddParents();
  AddAncestors();
  AddSpaces();
  AddLocalProperty();
  AddPinned();
  AddFolderFeatures();
  // Reads uses_sort_key_ as AddSortPropertyJoin left it, so the joins must have been written by
  // now.
  if (cursor_item != nullptr) AddPageCursor(*cursor_item);
  AddOrderBy();
  if (limit >= 1) {
    sql_ += " LIMIT ";
    sql_ += std::to_string(limit);
  }
  return sql_;
}

void SqliteSelectStatementBuilder::AddSortPropertyJoin() {
  const torvy::ds::LocalOnlyProperty& property = query_.sort_spec().local_property();
  // A LEFT JOIN keeps the items without the property; their local_properties.key is NULL, which
  // AddOrderBy and AddPageCursor use to place them last. The value test belongs in the ON clause,
  // because in the WHERE clause it would remove those items.
  sql_ +=
      "LEFT JOIN item_properties local_properties ON (items.stable_id = "
      "local_properties.item_stable_id AND local_properties.key = ";
  sql_ += ":LCKS";
  if (property.has_bool_value()) {
    sql_ += " AND local_properties.value = ";
    sql_ += BoolDigit(property.bool_value());
  } else if (property.has_int_value()) {
    sql_ += " AND local_properties.value = ";
    sql_ += std::to_string(property.int_value());
  } else if (property.has_string_value()) {
    sql_ += " AND local_properties.value = ";
    sql_ += ":LCVS";
    uses_sort_value_ = true;
  }
  sql_ += ") ";
  uses_sort_key_ = true;
}

void SqliteSelectStatementBuilder::AddTeamTorvyScope() {
  if (query_.team_torvy_ids_size() == 1 && query_.team_torvy_ids(0) == kAllTeamTorvys) return;
  if (query_.team_torvy_stable_ids_size() == 0) {
    if (query_.trashed()) {
      sql_ += " AND team_torvy_stable_id is null";
    } else {
      sql_ += " AND (subscribed = 1 OR team_torvy_stable_id is null)";
    }
    return;
  }
  sql_ += " AND team_torvy_stable_id IN (";
  for (int64_t stable_id : query_.team_torvy_stable_ids()) {
    sql_ += std::to_string(stable_id);
    sql_ += ", ";
  }
  // Cuts the last ", ": ids 7 and 9 give "7, 9, " and then "7, 9". The early return above
  // guarantees at least one id, so there is a separator to cut.
  sql_.resize(sql_.size() - 2);
  sql_ += ")";
}

// `column` carries its own " AND " and " = ". owned_when_true adds the owner test only for a true
// value in a query that names no team torvy stable ids; of the filters in Build only
// explicitly_trashed asks for it.
void SqliteSelectStatementBuilder::AddBoolFilter(bool present, bool value, const char* column,
                                                 const char* fs_error, bool owned_when_true) {
  if (!present) return;
  if (IsFs()) {
    VASKO_LOG_ERROR("%s", fs_error);
    return;
  }
  sql_ += column;
  sql_ += BoolDigit(value);
  if (owned_when_true && value && query_.team_torvy_stable_ids_size() == 0) {
    sql_ += " AND is_owner = 1";
  }
}

void SqliteSelectStatementBuilder::AddOwner() {
  if (query_.owner_specs_size() != 1 || query_.owner_specs(0).user() != "me") return;
  sql_ += " AND is_owner = ";
  sql_ += query_.owner_specs(0).negate() ? "0" : "1";
}

void SqliteSelectStatementBuilder::AddSharedWithMe() {
  if (!query_.shared_with_me()) return;
  if (IsFs()) {
    VASKO_LOG_ERROR("FS schema group does not support querying on shared with me.");
    return;
  }
  sql_ += " AND is_owner = 0 AND COALESCE(shared_with_me_date, 0) > 0";
}

void SqliteSelectStatementBuilder::AddDateSpecs(
    const google::protobuf::RepeatedPtrField<torvy::ds::DateSpec>& specs, const char* column,
    const char* fs_error) {
  if (specs.empty()) return;
  if (IsFs()) {
    VASKO_LOG_ERROR("%s", fs_error);
    return;
  }
  // Each spec repeats the column, so several combine with AND into a range: comparison 5 at 1000
  // and comparison 2 at 2000 give " AND modified_date >= 1000 AND modified_date < 2000".
  for (const torvy::ds::DateSpec& spec : specs) {
    sql_ += column;
    AddDateSpec(spec);
  }
}

void SqliteSelectStatementBuilder::AddDateSpec(const torvy::ds::DateSpec& spec) {
  switch (spec.comparison()) {
    case 1: sql_ += " <= "; break;
    case 2: sql_ += " < "; break;
    case 3: sql_ += " = "; break;
    case 4: sql_ += " > "; break;
    case 5: sql_ += " >= "; break;
    default:
      VASKO_LOG_ERROR("Unknown DateSpec::Operator. Treating as LESS_EQUALS");
      sql_ += " <= ";
      break;
  }
  sql_ += std::to_string(spec.time_millis());
}

std::string SqliteSelectStatementBuilder::QueuePlaceholder(const char* prefix,
                                                           std::deque<std::string>* queue,
                                                           std::string value) {
  // The number is the queue length before the push, so names run 0, 1, 2 without gaps, which is
  // how BindQueue rebuilds them. Each prefix therefore needs a queue of its own.
  std::string name = prefix + std::to_string(queue->size());
  queue->push_back(std::move(value));
  return name;
}

void SqliteSelectStatementBuilder::AddTitles() {
  for (const torvy::ds::TitleSpec& spec : query_.title_specs()) {
    if (spec.match_kind() == 2) {
      sql_ += " AND ";
      if (spec.negate()) sql_ += "NOT ";
      sql_ += options_.use_local_title ? "local_title = " : "title = ";
      sql_ += QueuePlaceholder(":ETITLE", &exact_titles_, spec.title());
      // The explicit COLLATE decides how both sides of the = are compared. CASEINSENSITIVE, like
      // the function behind REGEXP below, has to be registered on the connection, as SQLite
      // supplies neither.
      if (options_.use_local_title && !options_.case_sensitive_local_titles) {
        sql_ += " COLLATE CASEINSENSITIVE ";
      }
      continue;
    }
    // Word prefix: every token must begin a word of the title.
    bool opened_negation = false;
    // "big_red car" gives the tokens big, red and car; repeated separators leave empty pieces,
    // which are skipped. A negated spec wraps all its tokens in one NOT ( ... ), so its titles are
    // those where at least one token fails to match. The bracket opens with the first token, so a
    // title without tokens adds nothing.
    const std::string& title = spec.title();
    size_t start = 0;
    while (start <= title.size()) {
      size_t end = title.find_first_of(" _", start);
      if (end == std::string::npos) end = title.size();
      if (end > start) {
        sql_ += " AND ";
        if (spec.negate() && !opened_negation) {
          sql_ += "NOT (";
          opened_negation = true;
        }
        AddTitleRegexp(title.substr(start, end - start));
      }
      start = end + 1;
    }
    if (opened_negation) sql_ += ")";
  }
}

void SqliteSelectStatementBuilder::AddTitleRegexp(const std::string& token) {
  // A word starts at the beginning of the title, after a character outside \w, or after an
  // underscore, which \w would otherwise count as part of the word. Nothing anchors the end, which
  // makes the token a prefix.
  std::string pattern = "(^|[^\\w]|_)";
  for (char c : token) {
    // Punctuation is escaped to match itself: a+b becomes a\+b. The cast matters because ispunct
    // is undefined for negative char values, which bytes of non-ASCII text can be.
    if (std::ispunct(static_cast<unsigned char>(c))) pattern.push_back('\\');
    pattern.push_back(c);
  }
  sql_ += options_.use_local_title ? "(local_title REGEXP " : "(title REGEXP ";
  sql_ += QueuePlaceholder(":CTITLE", &title_patterns_, std::move(pattern));
  // Any result but NULL counts as a match, so the registered function has to return NULL for a
  // mismatch; 0 would pass the test.
  sql_ += " IS NOT NULL)";
}

void SqliteSelectStatementBuilder::AddMimeTypes() {
  bool any = false;
  for (const torvy::ds::MimeTypeSpec& spec : query_.mime_type_specs()) {
    if (!spec.negate()) any = true;
  }
  if (!any) return;
  if (IsFs()) {
    VASKO_LOG_ERROR("FS schema group does not support querying on mime types.");
    return;
  }
  // Wanted types are alternatives in one bracket: an exact "text/plain" and an inexact "image/"
  // give (mime_type = :MIM0 OR mime_type LIKE :MIM1 ESCAPE '\'), with "image/%" queued for :MIM1.
  bool first = true;
  for (const torvy::ds::MimeTypeSpec& spec : query_.mime_type_specs()) {
    if (spec.negate()) continue;
    sql_ += first ? " AND (" : " OR ";
    first = false;
    sql_ += "mime_type ";
    if (spec.match_kind() == 0) {
      sql_ += "= ";
      sql_ += QueuePlaceholder(":MIM", &mime_types_, spec.mime_type());
    } else {
      sql_ += "LIKE ";
      sql_ += QueuePlaceholder(":MIM", &mime_types_, MimeTypeLikePattern(spec.mime_type()));
      sql_ += " ESCAPE '\\'";
    }
  }
  sql_ += ")";
}

void SqliteSelectStatementBuilder::AddInvertedMimeTypes() {
  bool any = false;
  for (const torvy::ds::MimeTypeSpec& spec : query_.mime_type_specs()) {
    if (spec.negate()) any = true;
  }
  if (!any) return;
  if (IsFs()) {
    VASKO_LOG_ERROR("FS schema group does not support querying on mime types.");
    return;
  }
  // An item must avoid all the unwanted types, so each gets its own AND NOT instead of a place in
  // an OR group.
  for (const torvy::ds::MimeTypeSpec& spec : query_.mime_type_specs()) {
    if (!spec.negate()) continue;
    sql_ += " AND NOT mime_type ";
    if (spec.match_kind() == 0) {
      sql_ += "= ";
      sql_ += QueuePlaceholder(":IMIM", &inverted_mime_types_, spec.mime_type());
    } else {
      sql_ += "LIKE ";
      sql_ +=
          QueuePlaceholder(":IMIM", &inverted_mime_types_, MimeTypeLikePattern(spec.mime_type()));
      sql_ += " ESCAPE '\\'";
    }
  }
}

void SqliteSelectStatementBuilder::AddParents() {
  // With the join in place, one test on the joined row replaces the subqueries. It writes only
  // :PAR0, which BindParameters fills from parent_specs(0), so this option needs a query that has
  // a parent spec.
  if (options_.join_parents) {
    sql_ += " AND parent_stable_id = ";
    sql_ += ":PAR" + std::to_string(parent_count_++);
    return;
  }
  // Each spec gets its own subquery, so an item with several parents can satisfy several specs at
  // once, which a single joined row could not. The counter follows the spec index that
  // BindParameters uses.
  for (const torvy::ds::ParentSpec& parent : query_.parent_specs()) {
    sql_ += " AND stable_id ";
    if (parent.negate()) sql_ += "NOT ";
    sql_ += "IN (SELECT item_stable_id FROM stable_parents WHERE parent_stable_id = ";
    sql_ += ":PAR" + std::to_string(parent_count_++);
    sql_ += ")";
  }
}

void SqliteSelectStatementBuilder::AddAncestors() {
  for (int i = 0; i < query_.ancestor_specs_size(); ++i) {
    sql_ +=
        " AND stable_id IN (SELECT descendant_stable_id FROM stable_ancestors WHERE "
        "ancestor_stable_id = ";
    sql_ += ":ANC" + std::to_string(ancestor_count_++);
    sql_ += ")";
  }
}

void SqliteSelectStatementBuilder::AddSpaces() {
  bool any = false;
  for (const torvy::ds::SpaceSpec& spec : query_.space_specs()) {
    if (spec.has_space() && spec.space() != 0) any = true;
  }
  if (!any) return;
  if (IsFs()) {
    VASKO_LOG_ERROR("FS schema group does not support querying on spaces.");
    return;
  }
  // Spaces are alternatives: 1 and 3 together give (torvy_space = 1 OR glimra_space = 1).
  bool first = true;
  for (const torvy::ds::SpaceSpec& spec : query_.space_specs()) {
    const char* test = nullptr;
    switch (spec.space()) {
      case 1: test = "torvy_space = 1"; break;
      case 2: test = "app_data_folder_space = 1"; break;
      case 3: test = "glimra_space = 1"; break;
      case 4: test = "android_backup_space = 1"; break;
      default: break;
    }
    if (test == nullptr) continue;
    sql_ += first ? " AND (" : " OR ";
    first = false;
    sql_ += test;
  }
  sql_ += ")";
}

void SqliteSelectStatementBuilder::AddLocalProperty() {
  if (query_.local_property_key().empty()) return;
  sql_ += " AND local_properties.key = ";
  sql_ += ":LCK";
  uses_key_ = true;
  // At most one value is tested, in the order bool, int, string. With none set, having the key is
  // enough.
  if (query_.has_local_property_bool_value()) {
    sql_ += " AND local_properties.value = ";
    sql_ += BoolDigit(query_.local_property_bool_value());
  } else if (query_.has_local_property_int_value()) {
    sql_ += " AND local_properties.value = ";
    sql_ += std::to_string(query_.local_property_int_value());
  } else if (query_.has_local_property_string_value()) {
    sql_ += " AND local_properties.value = ";
    sql_ += ":LCV";
    uses_value_ = true;
  }
}

void SqliteSelectStatementBuilder::AddPinned() {
  // Because Build uses an INNER JOIN here, an item without a "pinned" row matches neither a true
  // nor a false filter.
  if (!query_.has_pinned()) return;
  sql_ += " AND offline_local_properties.key = '";
  sql_ += "pinned";
  sql_ += "' AND offline_local_properties.value = ";
  sql_ += BoolDigit(query_.pinned());
}

void SqliteSelectStatementBuilder::AddFolderFeatures() {
  if (query_.folder_feature_specs_size() == 0) return;
  if (IsFs()) {
    VASKO_LOG_ERROR("FS schema group does not support querying on folder features.");
    return;
  }
  for (const torvy::ds::FolderFeatureSpec& spec : query_.folder_feature_specs()) {
    if (spec.feature() == kFolderFeatureMachineRoot) {
      sql_ += " AND machine_root_folder = 1";
    } else if (spec.feature() == kFolderFeatureArbitrarySyncFolder) {
      sql_ += " AND arbitrary_sync_folder = 1";
    }
  }
}

// Keyset continuation: the rows that come after `cursor_item` in the order AddOrderBy
// writes. Every level of that order has its condition here: the sort property's presence,
// folders first, each sort column, and the id tie-break.
void SqliteSelectStatementBuilder::AddPageCursor(const torvy::ds::Item& cursor_item) {
  cursor_id_ = cursor_item.id();
  cursor_written_ = true;
  if (!query_.has_sort_spec()) {
    sql_ += " AND items.id > ";
    sql_ += ":OID";
    return;
  }
  const torvy::ds::SortSpec& sort = query_.sort_spec();
  const int32_t sort_type = sort.sort_order();
  const std::string comparison = sort.direction() == 2 ? "<" : ">";
  const std::vector<std::string> fields = SortTypeToFieldNames(sort_type);
  std::vector<std::string> values;
  if (sort_type == 13) {
    // Two columns: the cursor continues after the cursor item's own pair of values, so
    // that the condition is the same lexicographic order as ORDER BY.
    values = {std::to_string(cursor_item.last_viewed_by_me_date_millis()),
              std::to_string(cursor_item.create_date_millis())};
  } else {
    values.assign(fields.size(), CursorValue(sort_type, cursor_item));
  }
  if (sort_type == 4) cursor_title_ = cursor_item.title();

  // Lexicographic "after" over the sort columns and the id.
  std::string core;
  std::string equal_prefix;
  // Each column is compared only where all earlier ones are equal, and the id decides a full tie.
  // For sort type 13, direction 2 and cursor values 50 and 20 this gives viewed_by_me_date < 50 OR
  // (viewed_by_me_date = 50 AND created_date < 20) OR (viewed_by_me_date = 50 AND created_date =
  // 20 AND items.id > :OID).
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) core += " OR ";
    if (!equal_prefix.empty()) core += "(" + equal_prefix + " AND ";
    core += fields[i] + " " + comparison + " " + values[i];
    if (!equal_prefix.empty()) core += ")";
    if (!equal_prefix.empty()) equal_prefix += " AND ";
    equal_prefix += fields[i] + " = " + values[i];
    if (i + 1 == fields.size()) {
      core += " OR (" + equal_prefix + " AND items.id > :OID)";
    }
  }
  if (fields.empty()) core = "items.id > :OID";

  std::string condition;
  // After a folder come all non-folders and the folders that core selects; after a non-folder only
  // non-folders are left, so core applies within them.
  if (sort.folders_first()) {
    if (cursor_item.mime_type() == kFolderMimeType) {
      condition = "(is_folder = 0 OR " + core + ")";
    } else {
      condition = "is_folder = 0 AND (" + core + ")";
    }
  } else {
    condition = "(" + core + ")";
  }
  if (uses_sort_key_) {
    // ORDER BY puts the items that have the sort property first.
    if (LocalPropertyMatches(sort.local_property(), cursor_item)) {
      // A cursor item with the property still has all the items without it to come; in the other
      // branch only those remain.
      condition = "(local_properties.key IS NULL OR " + condition + ")";
    } else {
      condition = "local_properties.key IS NULL AND " + condition;
    }
  }
  sql_ += " AND " + condition;
}

void SqliteSelectStatementBuilder::AddOrderBy() {
  const bool sorted = query_.has_sort_spec();
  // Paging continues by id whenever the order does not decide, so the id tie-break is
  // always part of the order of a sorted query and the whole order of an unsorted one (in
  // every schema group, so the builder takes no switch for it).
  sql_ += " ORDER BY ";
  if (sorted) {
    const torvy::ds::SortSpec& sort = query_.sort_spec();
    // SQLite sorts NULL lowest, so desc puts the items without the property at the end.
    if (uses_sort_key_) sql_ += "local_properties.key desc, ";
    if (sort.folders_first()) sql_ += "is_folder desc, ";
    const std::vector<std::string> fields = SortTypeToFieldNames(sort.sort_order());
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) sql_ += ", ";
      sql_ += fields[i];
      sql_ += sort.direction() == 1 ? " asc" : " desc";
    }
    sql_ += ", ";
  }
  // Ascending whatever the sort direction, to agree with the items.id > :OID test in
  // AddPageCursor.
  sql_ += "items.id asc";
}

bool SqliteSelectStatementBuilder::BindQueue(Statement* statement, const char* prefix,
                                             std::deque<std::string>* queue) {
  // Rebuilds the names that QueuePlaceholder gave out, oldest value first. Index 0 means the
  // statement has no such parameter; the method then returns false with the unbound values still
  // queued.
  for (int i = 0; !queue->empty(); ++i) {
    const std::string name = prefix + std::to_string(i);
    int index = statement->GetParamIndex(name.c_str());
    if (index == 0 || !statement->BindTextParam(queue->front(), index)) return false;
    queue->pop_front();
  }
  return true;
}

// Stops at the first failure and returns false, with earlier parameters already bound. The flags
// and counters set during Build keep it from asking for a name that was not written, which would
// count as a failure.
bool SqliteSelectStatementBuilder::BindParameters(Statement* statement) {
  auto bind_int64 = [statement](const char* name, int64_t value) {
    int index = statement->GetParamIndex(name);
    return index != 0 && statement->BindInt64Param(value, index);
  };
  auto bind_text = [statement](const char* name, const std::string& value) {
    int index = statement->GetParamIndex(name);
    return index != 0 && statement->BindTextParam(value, index);
  };
  if (!bind_int64(":ROOT", options_.root_stable_id)) return false;
  if (!BindQueue(statement, ":ETITLE", &exact_titles_)) return false;
  if (!BindQueue(statement, ":CTITLE", &title_patterns_)) return false;
  if (!BindQueue(statement, ":MIM", &mime_types_)) return false;
  if (!BindQueue(statement, ":IMIM", &inverted_mime_types_)) return false;
  for (int i = 0; i < parent_count_; ++i) {
    const std::string name = ":PAR" + std::to_string(i);
    if (!bind_int64(name.c_str(), query_.parent_specs(i).stable_id())) return false;
  }
  for (int i = 0; i < ancestor_count_; ++i) {
    const std::string name = ":ANC" + std::to_string(i);
    if (!bind_int64(name.c_str(), query_.ancestor_specs(i).stable_id())) return false;
  }
  if (uses_key_ && !bind_text(":LCK", query_.local_property_key())) return false;
  if (uses_value_ && !bind_text(":LCV", query_.local_property_string_value())) return false;
  if (uses_sort_key_ && !bind_text(":LCKS", query_.sort_spec().local_property().key())) {
    return false;
  }
  if (uses_sort_value_ && !bind_text(":LCVS", query_.sort_spec().local_property().string_value())) {
    return false;
  }
  // The cursor placeholders are bound whenever they were written, also to an empty text:
  // an unbound parameter is NULL and would end the walk early.
  if (cursor_written_ && !bind_text(":OID", cursor_id_)) return false;
  if (cursor_written_ && query_.has_sort_spec() && query_.sort_spec().sort_order() == 4 &&
      !bind_text(":OTITLE", cursor_title_)) {
    return false;
  }
  return true;
}

}  // namespace vasko

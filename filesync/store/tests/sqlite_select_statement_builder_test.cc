/*
 * Checks the SQL text that SqliteSelectStatementBuilder makes from an ItemQueryRequest, without
 * opening a database. A test fills a request, picks options, sends both through Build and compares
 * either the whole statement or a fragment of it. The clauses come in a fixed order: select,
 * optional join, fixed WHERE, scope, filters, cursor condition, ORDER BY, LIMIT. Values show up
 * either as named placeholders such as :PAR0 or as literal numbers, and the expected strings fix
 * which form is used. The last test skips Build and asks for the columns of a sort type directly.
 */
#include "filesync/store/client/common/sqlite_select_statement_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "filesync/base/client/base/testing/capturing_log_sink.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;

// The pieces are joined without separators, so their spaces matter: the select and join parts end
// in a blank, while the WHERE part does not and every later condition starts with " AND".
constexpr char kSelect[] = "SELECT proto FROM items ";
constexpr char kJoinParents[] =
    "INNER JOIN stable_parents ON items.stable_id = stable_parents.item_stable_id ";
// Leaves out the root and any item that is the root of its own team torvy. The null test is needed
// because in SQL stable_id != NULL is not true, so without it items outside team torvys would
// vanish.
constexpr char kWhere[] =
    "WHERE stable_id != :ROOT AND (team_torvy_stable_id is null OR stable_id != "
    "team_torvy_stable_id)";
// Default scope, expected where a request names no team torvys; the "ALL" case below shows it
// disappearing.
constexpr char kSubscribedScope[] = " AND (subscribed = 1 OR team_torvy_stable_id is null)";

// Joining stable_parents is opt-in: with the default, a parent filter has to come from a subquery
// instead.
SelectStatementBuilderOptions Options(bool join_parents = false) {
  SelectStatementBuilderOptions options;
  options.schema_group = 2;
  options.root_stable_id = 1;
  options.join_parents = join_parents;
  return options;
}

// Children of P sorted by title, folders first, not trashed.
ItemQueryRequest FolderListing() {
  ItemQueryRequest request;
  torvy::ds::ParentSpec* parent = request.add_parent_specs();
  parent->set_id("P");
  parent->set_stable_id(10);
  request.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::TITLE);
  request.mutable_sort_spec()->set_direction(torvy::ds::SortSpec::ASCENDING);
  request.mutable_sort_spec()->set_folders_first(true);
  // An explicit false yields "trashed = 0"; a request that never sets the field gets no trashed
  // condition at all.
  request.set_trashed(false);
  return request;
}

std::string Build(const ItemQueryRequest& request, const SelectStatementBuilderOptions& options,
                  int32_t limit = 0, const Item* cursor = nullptr) {
  // Each statement gets its own builder, so placeholder numbers start from 0 in every expected
  // string.
  SqliteSelectStatementBuilder builder(request, options);
  return builder.Build(limit, cursor);
}

TEST(SqliteSelectStatementBuilderTest, FolderListingFirstPage) {
  // The unique id closes the ORDER BY, which gives rows with equal titles a fixed order; paging by
  // cursor depends on that.
  EXPECT_EQ(Build(FolderListing(), Options(true), 50),
            std::string(kSelect) + kJoinParents + kWhere + kSubscribedScope +
                " AND trashed = 0 AND parent_stable_id = :PAR0 ORDER BY is_folder desc, title "
                "COLLATE UTF8NOCASE asc, items.id asc LIMIT 50");
}

TEST(SqliteSelectStatementBuilderTest, FolderListingCursorAfterFolderAndAfterFile) {
  Item folder;
  folder.set_id("f1");
  folder.set_title("Docs");
  folder.set_mime_type(kFolderMimeType);
  // Rows after the cursor in title order, with the id breaking ties. For the cursor ("Docs", f1),
  // ("docs", f2) follows through the second branch, as the titles are equal under the collation.
  // The collation must be the one in ORDER BY, or pages could skip or repeat rows.
  const std::string core =
      "title COLLATE UTF8NOCASE > :OTITLE OR (title COLLATE UTF8NOCASE = :OTITLE AND "
      "items.id > :OID)";
  const std::string head = std::string(kSelect) + kJoinParents + kWhere + kSubscribedScope +
                           " AND trashed = 0 AND parent_stable_id = :PAR0";
  const std::string tail =
      " ORDER BY is_folder desc, title COLLATE UTF8NOCASE asc, items.id asc LIMIT 50";
  // Folders sort first, so after a folder every non-folder is still to come, whatever its title.
  EXPECT_EQ(Build(FolderListing(), Options(true), 50, &folder),
            head + " AND (is_folder = 0 OR " + core + ")" + tail);
  Item file = folder;
  // Only the mime type changes, which is enough to turn the cursor from a folder into a file.
  file.set_mime_type("text/plain");
  // After a file all folders have been passed, so is_folder = 0 becomes mandatory. As a mere
  // alternative it would let a folder titled "Zoo" come back after the file "Docs".
  EXPECT_EQ(Build(FolderListing(), Options(true), 50, &file),
            head + " AND is_folder = 0 AND (" + core + ")" + tail);
}

TEST(SqliteSelectStatementBuilderTest, WordPrefixTitles) {
  ItemQueryRequest request;
  torvy::ds::TitleSpec* title = request.add_title_specs();
  title->set_title("foo bar");
  // The negation wraps the whole group: an item is excluded only if both words match, not if just
  // one does. A word counts as matched when REGEXP gives a non-null result.
  title->set_negate(true);
  const std::string expected =
      std::string(kSelect) + kWhere + kSubscribedScope +
      " AND NOT ((title REGEXP :CTITLE0 IS NOT NULL) AND (title REGEXP :CTITLE1 IS NOT NULL))"
      " ORDER BY items.id asc";
  EXPECT_EQ(Build(request, Options()), expected);
  // Separators collapse: underscores, leading and trailing blanks give the same tokens.
  request.mutable_title_specs(0)->set_title("foo__bar");
  EXPECT_EQ(Build(request, Options()), expected);
  request.mutable_title_specs(0)->set_title(" foo bar ");
  EXPECT_EQ(Build(request, Options()), expected);
  // Only separators means no words, so the title condition is dropped even though negate is still
  // set; an empty NOT () would not be valid SQL.
  request.mutable_title_specs(0)->set_title(" _ ");
  EXPECT_EQ(Build(request, Options()),
            std::string(kSelect) + kWhere + kSubscribedScope + " ORDER BY items.id asc");
}

TEST(SqliteSelectStatementBuilderTest, ExactLocalTitleCollation) {
  ItemQueryRequest request;
  request.add_title_specs()->set_title("a");
  // EXACT compares the entire title with one bound value instead of splitting it into words.
  request.mutable_title_specs(0)->set_match_kind(torvy::ds::TitleSpec::EXACT);
  SelectStatementBuilderOptions options = Options();
  options.use_local_title = true;
  options.case_sensitive_local_titles = false;
  EXPECT_NE(Build(request, options).find(" AND local_title = :ETITLE0 COLLATE CASEINSENSITIVE "),
            std::string::npos);
  options.case_sensitive_local_titles = true;
  EXPECT_EQ(Build(request, options).find("COLLATE CASEINSENSITIVE"), std::string::npos);
}

TEST(SqliteSelectStatementBuilderTest, Fragments) {
  // Each case fills an empty request, and its fragment must occur somewhere in the statement built
  // without the parent join. The fill member is a plain function pointer, so the lambdas cannot
  // capture. A fragment ending in ORDER BY also proves that no further condition follows.
  struct Case {
    const char* name;
    void (*fill)(ItemQueryRequest*);
    const char* fragment;
  } cases[] = {
      {"two parents use subqueries",
       [](ItemQueryRequest* r) {
         // One joined row holds a single parent id and could never equal both, so each parent gets
         // its own subquery and an item must be in both results.
         r->add_parent_specs()->set_id("a");
         r->add_parent_specs()->set_id("b");
       },
       " AND stable_id IN (SELECT item_stable_id FROM stable_parents WHERE parent_stable_id = "
       ":PAR0) AND stable_id IN (SELECT item_stable_id FROM stable_parents WHERE "
       "parent_stable_id = :PAR1)"},
      {"negated parent",
       [](ItemQueryRequest* r) {
         r->add_parent_specs()->set_id("a");
         r->mutable_parent_specs(0)->set_negate(true);
       },
       " AND stable_id NOT IN (SELECT"},
      {"ALL removes team torvy scope", [](ItemQueryRequest* r) { r->add_team_torvy_ids("ALL"); },
       "team_torvy_stable_id) ORDER BY"},
      {"trashed outside team torvys", [](ItemQueryRequest* r) { r->set_trashed(true); },
       " AND team_torvy_stable_id is null AND trashed = 1 AND is_owner = 1"},
      {"team torvy ids",
       [](ItemQueryRequest* r) {
         // The ids are written as literals. Unlike the trashed case above, no is_owner condition
         // is added here.
         r->add_team_torvy_stable_ids(5);
         r->add_team_torvy_stable_ids(6);
         r->set_trashed(true);
       },
       " AND team_torvy_stable_id IN (5, 6) AND trashed = 1 ORDER BY"},
      {"mime types",
       [](ItemQueryRequest* r) {
         // Wanted types are joined with OR, since an item has one mime type, while unwanted ones
         // are added with AND NOT and numbered in their own :IMIM series. CONTAINS becomes LIKE,
         // where the escape character allows a literal % or _ in the pattern.
         r->add_mime_type_specs()->set_mime_type("a/b");
         r->add_mime_type_specs()->set_mime_type("image/");
         r->mutable_mime_type_specs(1)->set_match_kind(torvy::ds::MimeTypeSpec::CONTAINS);
         r->add_mime_type_specs()->set_mime_type("pdf");
         r->mutable_mime_type_specs(2)->set_negate(true);
       },
       " AND (mime_type = :MIM0 OR mime_type LIKE :MIM1 ESCAPE '\\') AND NOT mime_type = :IMIM0"},
      {"dates",
       [](ItemQueryRequest* r) {
         // Without a comparison the bound is inclusive (<= 5), whereas GREATER is strict (> 6).
         r->add_modified_date_specs()->set_time_millis(5);
         r->add_modified_date_specs()->set_time_millis(6);
         r->mutable_modified_date_specs(1)->set_comparison(torvy::ds::DateSpec::GREATER);
       },
       " AND modified_date <= 5 AND modified_date > 6"},
      {"owner me", [](ItemQueryRequest* r) { r->add_owner_specs()->set_user("me"); },
       " AND is_owner = 1"},
      {"spaces",
       [](ItemQueryRequest* r) {
         r->add_space_specs()->set_space(torvy::ds::Space(2));
         // A spec with no space set contributes no term; the other two are joined with OR.
         r->add_space_specs();
         r->add_space_specs()->set_space(torvy::ds::Space(4));
       },
       " AND (app_data_folder_space = 1 OR android_backup_space = 1)"},
      {"local property",
       [](ItemQueryRequest* r) {
         // The key is bound, but the integer is written into the text, sign included.
         r->set_local_property_key("k");
         r->set_local_property_int_value(-3);
       },
       " AND local_properties.key = :LCK AND local_properties.value = -3"},
      {"pinned", [](ItemQueryRequest* r) { r->set_pinned(true); },
       " AND offline_local_properties.key = 'pinned' AND offline_local_properties.value = 1"},
      {"folder features",
       [](ItemQueryRequest* r) {
         r->add_folder_feature_specs()->set_feature("arbitrarySyncFolder");
         // An unrecognised feature adds no condition, so ORDER BY follows the first one directly.
         r->add_folder_feature_specs()->set_feature("other");
       },
       " AND arbitrary_sync_folder = 1 ORDER BY"},
      {"ancestors", [](ItemQueryRequest* r) { r->add_ancestor_specs()->set_id("x"); },
       " AND stable_id IN (SELECT descendant_stable_id FROM stable_ancestors WHERE "
       "ancestor_stable_id = :ANC0)"},
  };
  for (const Case& c : cases) {
    ItemQueryRequest request;
    c.fill(&request);
    const std::string sql = Build(request, Options());
    // All cases share this assertion, so the case name and full statement are printed to tell
    // failures apart.
    EXPECT_NE(sql.find(c.fragment), std::string::npos) << c.name << "\n" << sql;
  }
}

TEST(SqliteSelectStatementBuilderTest, FsGroupDropsUnsupportedFiltersWithAnError) {
  auto sink = CapturingLogSink::Install();
  ItemQueryRequest request;
  request.set_starred(true);
  request.add_mime_type_specs()->set_mime_type("x");
  request.add_space_specs()->set_space(torvy::ds::Space(1));
  SelectStatementBuilderOptions options = Options();
  options.schema_group = 4;
  const std::string sql = Build(request, options);
  // The result equals the statement for an empty request: the filters are dropped, not rejected,
  // so the query matches more rows than asked for. Each dropped filter leaves its own log line.
  EXPECT_EQ(sql, std::string(kSelect) + kWhere + kSubscribedScope + " ORDER BY items.id asc");
  EXPECT_TRUE(sink->Contains("FS schema group does not support querying on starred."));
  EXPECT_TRUE(sink->Contains("FS schema group does not support querying on mime types."));
  EXPECT_TRUE(sink->Contains("FS schema group does not support querying on spaces."));
}

TEST(SqliteSelectStatementBuilderTest, NoLimitForZeroOrLess) {
  ItemQueryRequest request;
  EXPECT_EQ(Build(request, Options(), 0).find("LIMIT"), std::string::npos);
  // A negative limit must be left out like zero.
  EXPECT_EQ(Build(request, Options(), -5).find("LIMIT"), std::string::npos);
  EXPECT_NE(Build(request, Options(), 1).find(" LIMIT 1"), std::string::npos);
}

TEST(SqliteSelectStatementBuilderTest, TwoColumnSortCursorIsLexicographic) {
  ItemQueryRequest request;
  request.mutable_sort_spec()->set_sort_order(
      torvy::ds::SortSpec::LAST_VIEWED_BY_ME_OR_CREATED_DATE);
  request.mutable_sort_spec()->set_direction(torvy::ds::SortSpec::DESCENDING);
  Item cursor;
  cursor.set_id("c");
  cursor.set_last_viewed_by_me_date_millis(7);
  cursor.set_create_date_millis(3);
  const std::string sql = Build(request, Options(), 10, &cursor);
  // Each branch fixes the earlier columns and moves on in the next. After (7, 3, "c"), the row (6,
  // 9, "a") follows by the first branch, (7, 2, "a") by the second and (7, 3, "d") by the third.
  // Descending columns use <, while the id stays ascending and uses >.
  EXPECT_NE(sql.find(" AND (viewed_by_me_date < 7 OR (viewed_by_me_date = 7 AND created_date < "
                     "3) OR (viewed_by_me_date = 7 AND created_date = 3 AND items.id > :OID))"
                     " ORDER BY viewed_by_me_date desc, created_date desc, items.id asc"),
            std::string::npos)
      << sql;
}

TEST(SqliteSelectStatementBuilderTest, SortPropertyCursorCoversPropertyPresence) {
  ItemQueryRequest request;
  request.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::MODIFIED_DATE);
  // Sorting by a local property puts rows that have the key first: SQLite treats NULL as the
  // smallest value, so desc places it last.
  request.mutable_sort_spec()->mutable_local_property()->set_key("star");
  Item with;
  with.set_id("a");
  with.set_modified_date_millis(4);
  with.add_property()->set_key("star");
  Item without = with;
  without.clear_property();
  const std::string core = "(modified_date > 4 OR (modified_date = 4 AND items.id > :OID))";
  // The cursor has the property, so all rows lacking it are still ahead, along with later rows
  // under the normal order.
  EXPECT_NE(Build(request, Options(), 5, &with)
                .find(" AND (local_properties.key IS NULL OR " + core +
                      ") ORDER BY "
                      "local_properties.key desc, modified_date asc, items.id asc"),
            std::string::npos);
  // The cursor is already among the rows without the property, so only those can follow.
  EXPECT_NE(Build(request, Options(), 5, &without)
                .find(" AND local_properties.key IS NULL AND " + core + " ORDER BY"),
            std::string::npos);
}

TEST(SqliteSelectStatementBuilderTest, SortTypesWithoutColumns) {
  // A sort type without columns gives an empty list, so code that uses the result cannot assume a
  // first element.
  EXPECT_TRUE(SqliteSelectStatementBuilder::SortTypeToFieldNames(8).empty());
  EXPECT_TRUE(SqliteSelectStatementBuilder::SortTypeToFieldNames(12).empty());
  EXPECT_EQ(SqliteSelectStatementBuilder::SortTypeToFieldNames(13).size(), 2u);
}

}  // namespace
}  // namespace vasko

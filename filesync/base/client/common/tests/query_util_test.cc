/*
 * Checks the helpers that combine, rewrite and build item queries. CombineQueries gets the closest
 * look because mime types follow their own rules there: permitted types are intersected, excluded
 * ones united, and the call fails when no permitted type is left. Other fields follow the usual
 * protobuf merge. AddMime and Mimes convert between specs and plain tuples, so whole lists can be
 * compared with their order. The remaining tests cover replacing an id, the title search that
 * stands in for full text, and the ready-made cloud queries.
 */
#include "filesync/base/client/common/query_util.h"

#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::ItemQueryRequest;
using torvy::ds::MimeTypeSpec;

// (negate, mime type, match kind) of one spec, for comparing lists.
using Mime = std::tuple<bool, std::string, int>;

// Negation and match kind are set only when they differ from the default arguments, so a plain
// spec leaves both fields absent.
void AddMime(ItemQueryRequest* q, const std::string& type, bool negate = false,
             MimeTypeSpec::MatchKind kind = MimeTypeSpec::EXACT) {
  MimeTypeSpec* spec = q->add_mime_type_specs();
  spec->set_mime_type(type);
  if (negate) spec->set_negate(true);
  if (kind != MimeTypeSpec::EXACT) spec->set_match_kind(kind);
}

std::vector<Mime> Mimes(const ItemQueryRequest& q) {
  std::vector<Mime> out;
  for (const auto& spec : q.mime_type_specs()) {
    // The match kind is kept as a number: in the expected lists below, 0 is EXACT and 1 is
    // CONTAINS.
    out.emplace_back(spec.negate(), spec.mime_type(), spec.match_kind());
  }
  return out;
}

class CombineQueriesTest : public ::testing::Test {
 protected:
  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
};

TEST_F(CombineQueriesTest, NoMimeSpecsOnEitherSide) {
  ItemQueryRequest other, target;
  ASSERT_TRUE(CombineQueries(other, &target));
  EXPECT_EQ(target.mime_type_specs_size(), 0);
}

TEST_F(CombineQueriesTest, OneSideOnly) {
  ItemQueryRequest other, target;
  // A query without mime specs restricts nothing, so the specs of the other side are taken over
  // whole.
  AddMime(&other, "x/a");
  ASSERT_TRUE(CombineQueries(other, &target));
  EXPECT_EQ(Mimes(target), (std::vector<Mime>{{false, "x/a", 0}}));

  ItemQueryRequest other2, target2;
  // Added as z before a on purpose: with nothing to combine, the target's list keeps its order and
  // isn't sorted.
  AddMime(&target2, "x/z");
  AddMime(&target2, "x/a");
  ASSERT_TRUE(CombineQueries(other2, &target2));
  EXPECT_EQ(Mimes(target2), (std::vector<Mime>{{false, "x/z", 0}, {false, "x/a", 0}}));
}

TEST_F(CombineQueriesTest, IntersectionKeepsTheOtherQuerysSpec) {
  ItemQueryRequest other, target;
  // Types are matched by name alone. "x/b" is CONTAINS here and EXACT in the target, still counts
  // as common, and the result keeps this spec with match kind 1. "x/a" and "x/c" each appear on
  // one side only and drop out.
  AddMime(&other, "x/b", false, MimeTypeSpec::CONTAINS);
  AddMime(&other, "x/a");
  AddMime(&target, "x/c");
  AddMime(&target, "x/b");
  ASSERT_TRUE(CombineQueries(other, &target));
  EXPECT_EQ(Mimes(target), (std::vector<Mime>{{false, "x/b", 1}}));
}

TEST_F(CombineQueriesTest, IntersectionIsSortedByMimeType) {
  ItemQueryRequest other, target;
  // The specs come from this query, but the result doesn't follow its order of c, a.
  AddMime(&other, "x/c");
  AddMime(&other, "x/a");
  AddMime(&target, "x/a");
  AddMime(&target, "x/c");
  ASSERT_TRUE(CombineQueries(other, &target));
  EXPECT_EQ(Mimes(target), (std::vector<Mime>{{false, "x/a", 0}, {false, "x/c", 0}}));
}

TEST_F(CombineQueriesTest, DisjointPermittedTypesFail) {
  // The second round adds exclusions on both sides, which must neither rescue the query nor change
  // the message.
  for (const bool with_negated : {false, true}) {
    SCOPED_TRACE(with_negated);
    sink_->Clear();
    ItemQueryRequest other, target;
    AddMime(&other, "x/a");
    AddMime(&target, "x/b");
    if (with_negated) {
      AddMime(&other, "y/n", true);
      AddMime(&target, "y/m", true);
    }
    // The failure has to be reported: an empty list of permitted types would read as no
    // restriction at all, the opposite of no match.
    EXPECT_FALSE(CombineQueries(other, &target));
    ASSERT_EQ(sink_->Messages().size(), 1u);
    EXPECT_EQ(sink_->Messages()[0],
              "Combined query would return no results. [<DebugString unimplemented>] "
              "[<DebugString unimplemented>]");
    EXPECT_EQ(sink_->lines()[0].severity, kLogError);
  }
}

TEST_F(CombineQueriesTest, EveryPermittedTypeExcludedFails) {
  ItemQueryRequest other, target;
  AddMime(&other, "x/a");
  // The only permitted type is excluded by the other side, so nothing could match although the
  // permitted lists themselves don't conflict.
  AddMime(&target, "x/a", true);
  EXPECT_FALSE(CombineQueries(other, &target));
}

TEST_F(CombineQueriesTest, SomePermittedTypeLeftSucceeds) {
  ItemQueryRequest other, target;
  AddMime(&other, "x/a");
  AddMime(&other, "x/b");
  AddMime(&target, "x/a", true);
  ASSERT_TRUE(CombineQueries(other, &target));
  // "x/b" is still possible, so the call succeeds. The excluded "x/a" isn't removed from the
  // permitted specs; it stays next to its negated spec, and permitted specs come before negated
  // ones.
  EXPECT_EQ(Mimes(target),
            (std::vector<Mime>{{false, "x/a", 0}, {false, "x/b", 0}, {true, "x/a", 0}}));
}

TEST_F(CombineQueriesTest, NegatedSpecsAreUnitedOnceInBytewiseOrder) {
  ItemQueryRequest other, target;
  AddMime(&other, "x/b", true, MimeTypeSpec::CONTAINS);
  AddMime(&target, "x/b", true);
  AddMime(&target, "x/a", true);
  // With exclusions only, there is no permitted list that could become empty, so this can't fail.
  ASSERT_TRUE(CombineQueries(other, &target));
  // The first x/b seen (the other query's, with its match kind) survives.
  EXPECT_EQ(Mimes(target), (std::vector<Mime>{{true, "x/a", 0}, {true, "x/b", 1}}));
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(CombineQueriesTest, OtherFieldsMergeAsMessages) {
  ItemQueryRequest other, target;
  // An explicit false is set on purpose: the merge goes by presence, so the field must arrive as
  // set and not just read as false.
  other.set_trashed(false);
  other.add_parent_specs()->set_id("other-parent");
  other.set_item_id("other-id");
  target.add_parent_specs()->set_id("target-parent");
  target.set_item_id("target-id");
  target.set_starred(true);
  ASSERT_TRUE(CombineQueries(other, &target));
  EXPECT_TRUE(target.has_trashed());
  EXPECT_FALSE(target.trashed());
  EXPECT_TRUE(target.starred());
  EXPECT_EQ(target.item_id(), "other-id");  // set singular fields of the other overwrite
  ASSERT_EQ(target.parent_specs_size(), 2);
  // Repeated fields are appended, so the target's own entries come first.
  EXPECT_EQ(target.parent_specs(0).id(), "target-parent");
  EXPECT_EQ(target.parent_specs(1).id(), "other-parent");
}

TEST(ReplaceIdInQueryTest, ReplacesParentsAndItemId) {
  ItemQueryRequest query;
  query.add_parent_specs()->set_id("old");
  query.add_parent_specs()->set_id("keep");
  // The old id occurs twice among the parents, so replacing must not stop at the first hit.
  query.add_parent_specs()->set_id("old");
  query.set_item_id("old");
  ReplaceIdInQuery("old", "new", &query);
  EXPECT_EQ(query.parent_specs(0).id(), "new");
  EXPECT_EQ(query.parent_specs(1).id(), "keep");
  EXPECT_EQ(query.parent_specs(2).id(), "new");
  EXPECT_EQ(query.item_id(), "new");
}

TEST(ReplaceIdInQueryTest, EmptyOldIdMatchesAnAbsentItemId) {
  ItemQueryRequest query;
  // An unset item id reads as the empty string, which equals the empty old id, so the query gains
  // an item id it didn't have. A caller who doesn't want that must not pass an empty old id.
  ReplaceIdInQuery("", "new", &query);
  EXPECT_TRUE(query.has_item_id());
  EXPECT_EQ(query.item_id(), "new");

  ItemQueryRequest other;
  ReplaceIdInQuery("old", "new", &other);
  EXPECT_FALSE(other.has_item_id());
}

TEST(LocalFullTextFallbackTest, FullTextBecomesTitleContains) {
  ItemQueryRequest query;
  query.add_full_text_specs()->set_text("alpha");
  auto* negated = query.add_full_text_specs();
  negated->set_text("beta");
  // Negation has to survive the conversion, or a term meant to exclude items would select them.
  negated->set_negate(true);
  // Relevance order isn't supported for local queries, so the fallback must replace it, direction
  // included.
  query.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::RELEVANCE);
  query.mutable_sort_spec()->set_direction(torvy::ds::SortSpec::DESCENDING);
  EXPECT_TRUE(HasFullTextTerms(query));

  const ItemQueryRequest fallback = MakeLocalFullTextFallback(query);
  EXPECT_FALSE(HasFullTextTerms(fallback));
  ASSERT_EQ(fallback.title_specs_size(), 2);
  EXPECT_EQ(fallback.title_specs(0).match_kind(), torvy::ds::TitleSpec::CONTAINS);
  EXPECT_EQ(fallback.title_specs(0).title(), "alpha");
  EXPECT_FALSE(fallback.title_specs(0).negate());
  EXPECT_EQ(fallback.title_specs(1).title(), "beta");
  EXPECT_TRUE(fallback.title_specs(1).negate());
  EXPECT_EQ(fallback.sort_spec().sort_order(), torvy::ds::SortSpec::TITLE);
  EXPECT_EQ(fallback.sort_spec().direction(), torvy::ds::SortSpec::ASCENDING);
  // IsInitialized() is false while a required field is missing, so this fails if the new sort spec
  // is left incomplete.
  EXPECT_TRUE(fallback.sort_spec().IsInitialized());
  EXPECT_EQ(query.full_text_specs_size(), 2);  // the original is untouched
}

TEST(LocalFullTextFallbackTest, ExistingTitleSpecsWin) {
  ItemQueryRequest query;
  query.add_full_text_specs()->set_text("alpha");
  query.add_title_specs()->set_title("given");
  const ItemQueryRequest fallback = MakeLocalFullTextFallback(query);
  // The full text term isn't added to the given title: "alpha" is dropped and only "given"
  // remains.
  ASSERT_EQ(fallback.title_specs_size(), 1);
  EXPECT_EQ(fallback.title_specs(0).title(), "given");
  EXPECT_EQ(fallback.full_text_specs_size(), 0);
  // The original had no sort spec, so the fallback sets one of its own whether or not there was
  // one to replace.
  EXPECT_TRUE(fallback.has_sort_spec());
}

TEST(QueryBuildersTest, SpacesQueries) {
  struct Case {
    int glimra;
    bool subscribed_only;
    int spaces;
    bool include_unsubscribed;
  };
  // Of the values tried, only 1 adds the second space; 2 gives a single space just as 0 does.
  for (const Case& c :
       {Case{1, true, 2, false}, Case{0, false, 1, true}, Case{2, true, 1, false}}) {
    // Both builders must produce the same spaces and flags; only restrict_to_root tells them
    // apart.
    for (const bool root : {false, true}) {
      const CloudItemQueryRequest query = root ? MakeRootSpacesQuery(c.glimra, c.subscribed_only)
                                               : MakeSpacesQuery(c.glimra, c.subscribed_only);
      EXPECT_EQ(query.restrict_to_root(), root);
      ASSERT_EQ(query.request().space_specs_size(), c.spaces);
      EXPECT_EQ(query.request().space_specs(0).space(), torvy::ds::TORVY);
      if (c.spaces == 2) {
        EXPECT_EQ(query.request().space_specs(1).space(), torvy::ds::GLIMRA);
      }
      // Presence and value are checked against the same flag: the field is either set to true or
      // left out, and is never sent as false.
      EXPECT_EQ(query.request().has_include_unsubscribed(), c.include_unsubscribed);
      EXPECT_EQ(query.request().include_unsubscribed(), c.include_unsubscribed);
    }
  }
}

TEST(QueryBuildersTest, RootAndTeamTorvyQueries) {
  const CloudItemQueryRequest folders = MakeRootFolderQuery(false);
  EXPECT_TRUE(folders.restrict_to_root());
  EXPECT_TRUE(folders.request().include_unsubscribed());
  ASSERT_EQ(folders.request().space_specs_size(), 1);
  ASSERT_EQ(folders.request().mime_type_specs_size(), 1);
  EXPECT_EQ(folders.request().mime_type_specs(0).mime_type(), "application/vnd.zarnex-apps.folder");
  EXPECT_FALSE(folders.request().mime_type_specs(0).negate());
  // Asking for subscribed items only leaves the field absent, as in the spaces queries.
  EXPECT_FALSE(MakeRootFolderQuery(true).request().has_include_unsubscribed());

  const CloudItemQueryRequest root = MakeRootItemQuery();
  // The root is asked for by its alias, so its real id needn't be known. This looks up the root
  // itself, not its children, hence no restriction to the root below.
  EXPECT_EQ(root.request().item_id(), "root");
  EXPECT_FALSE(root.restrict_to_root());

  const CloudItemQueryRequest tt = MakeTeamTorvyQuery("tt1");
  ASSERT_EQ(tt.request().team_torvy_ids_size(), 1);
  EXPECT_EQ(tt.request().team_torvy_ids(0), "tt1");
  EXPECT_EQ(tt.request().mime_type_specs_size(), 0);

  // Differs from the plain team query by the folder mime type, which that one must not have.
  const CloudItemQueryRequest tt_folders = MakeTeamTorvyFolderQuery("tt2");
  EXPECT_EQ(tt_folders.request().team_torvy_ids(0), "tt2");
  ASSERT_EQ(tt_folders.request().mime_type_specs_size(), 1);
  EXPECT_EQ(tt_folders.request().mime_type_specs(0).mime_type(),
            "application/vnd.zarnex-apps.folder");
}

TEST(CloudItemQueryRequestTest, SwapCarriesTheInMemoryFlag) {
  CloudItemQueryRequest a = MakeRootSpacesQuery(0, true);
  CloudItemQueryRequest b = MakeRootItemQuery();
  // The flag lives beside the request message, not in it. Swapping the messages alone would leave
  // each flag with the wrong query, so the checks look at both parts on both sides.
  a.Swap(&b);
  EXPECT_FALSE(a.restrict_to_root());
  EXPECT_EQ(a.request().item_id(), "root");
  EXPECT_TRUE(b.restrict_to_root());
  EXPECT_EQ(b.request().space_specs_size(), 1);
}

}  // namespace
}  // namespace vasko

#include "actions/builder/quality/actions/offline/android/jni/dialog_core_annotator.h"

#include <string>
#include <vector>

#include <android/log.h>
#include <android/log_testing.h>
#include <google/protobuf/text_format.h>

#include "actions/builder/testing/log_records.h"
#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using actions_testing::LogContains;

using quality::dialog_manager::DialogContext;
using Spans = std::vector<std::pair<int, int>>;

std::vector<std::string> Tokens(const std::string& text) { return TokenizeForMatching("", text); }

class DialogCoreAnnotatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    params_.set_dialog_context(&context_);
  }

  void SetContext(const std::string& text) {
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &context_)) << text;
  }

  DialogCoreTable Annotate(const std::string& query, bool allow_partial = true) {
    DialogCoreTable table;
    params_.raw_query = query;
    AnnotateDialogContext(allow_partial, params_, Tokens(query), &table);
    return table;
  }

  static std::string Entry(const DialogCoreTable& table, const std::string& key) {
    auto found = table.find(key);
    return found == table.end() ? "<none>" : found->second.ShortDebugString();
  }

  DialogContext context_;
  orvun::ActionConverterParams params_;
};

TEST(TokenizeForMatchingTest, NormalizesAndSplitsAtSpaces) {
  EXPECT_EQ(Tokens("Call  Mom, please!"), (std::vector<std::string>{"call", "mom", "please"}));
  EXPECT_EQ(Tokens(""), (std::vector<std::string>{""}));
  EXPECT_EQ(Tokens("Ana's"), (std::vector<std::string>{"ana"}));
}

TEST(AlignTokensTest, TableOfAlignments) {
  struct Case {
    const char* query;
    const char* synonym;
    int score;  // 0: no alignment
    int query_begin;
    int query_length;
    int synonym_begin;
    int synonym_length;
  };
  const Case cases[] = {
      {"mom", "mom", 3, 0, 1, 0, 1},
      {"call my mom", "mom", 3, 2, 1, 0, 1},
      {"mom", "my dear mom", 3, 0, 1, 2, 1},
      {"the kitchen lights", "kitchen lights", 6, 1, 2, 0, 2},
      // A gap in the query costs 2: 3 - 2 + 3.
      {"red big car", "red car", 4, 0, 3, 0, 2},
      {"apple", "banana", 0, 0, 0, 0, 0},
      {"", "mom", 0, 0, 0, 0, 0},
      {"", "", 3, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.synonym);
    const auto found = AlignTokens(Tokens(c.query), Tokens(c.synonym), AlignmentParams());
    if (c.score == 0) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].score, c.score);
    EXPECT_EQ(found[0].query_begin, c.query_begin);
    EXPECT_EQ(found[0].query_length, c.query_length);
    EXPECT_EQ(found[0].synonym_begin, c.synonym_begin);
    EXPECT_EQ(found[0].synonym_length, c.synonym_length);
  }
}

TEST(AlignTokensTest, EveryCellWithTheBestScoreEndsAnAlignment) {
  const auto found = AlignTokens(Tokens("mom or mom"), Tokens("mom"), AlignmentParams());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].query_begin, 0);
  EXPECT_EQ(found[1].query_begin, 2);
}

TEST(MatchSynonymsTest, ScoresRecordsAndTheExactFlag) {
  orvun::ActionConverterParams params;
  google::protobuf::RepeatedPtrField<std::string> synonyms;
  synonyms.Add("mom");
  synonyms.Add("banana");
  synonyms.Add("my mom");
  std::vector<SynonymMatch> matches;
  bool exact = false;
  const auto query = Tokens("call mom");
  ASSERT_TRUE(MatchSynonyms(3.0f * 2 + 1, params, query, synonyms, AlignmentParams(), &matches,
                            &exact));
  EXPECT_TRUE(exact);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_FLOAT_EQ(matches[0].score, (3.0f + 1.0f) / 7.0f);
  EXPECT_EQ(matches[0].spans, (Spans{{1, 2}}));
  // "my mom" reaches 3 over one of its two tokens.
  EXPECT_FLOAT_EQ(matches[1].score, (3.0f + 0.5f) / 7.0f);
  EXPECT_EQ(matches[1].spans, (Spans{{1, 2}}));

  matches.clear();
  exact = false;
  synonyms.Clear();
  synonyms.Add("banana");
  EXPECT_FALSE(MatchSynonyms(7, params, query, synonyms, AlignmentParams(), &matches, &exact));
  EXPECT_TRUE(matches.empty());
  EXPECT_FALSE(exact);
}

TEST(MatchSynonymsTest, KeepsEverySpanOfTheBestScore) {
  orvun::ActionConverterParams params;
  google::protobuf::RepeatedPtrField<std::string> synonyms;
  synonyms.Add("mom");
  std::vector<SynonymMatch> matches;
  bool exact = false;
  ASSERT_TRUE(MatchSynonyms(10, params, Tokens("mom or mom"), synonyms, AlignmentParams(),
                            &matches, &exact));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].spans, (Spans{{0, 1}, {2, 3}}));
}

TEST_F(DialogCoreAnnotatorTest, OneTokenQueryEqualToAnItemScoresOne) {
  SetContext(R"pb(dialog_field {
                    field_id: "contact" name { synonym: "contact" } is_prompted: true
                    item { synonym: "mobile" } item { synonym: "work" }
                  })pb");
  std::vector<SynonymMatch> matches;
  bool exact = false;
  ASSERT_TRUE(MatchSynonyms(4, params_, Tokens("mobile"), context_.dialog_field(0).item(0).synonym(),
                            AlignmentParams(), &matches, &exact));
  EXPECT_FLOAT_EQ(matches[0].score, 1.0f);

  const DialogCoreTable table = Annotate("mobile");
  EXPECT_EQ(Entry(table, "$Any-ListItem"), "field { offset: 0 id: \"contact\" } selection { offset: 0 }");
  EXPECT_EQ(Entry(table, "$Prompted-ListItem"), Entry(table, "$Any-ListItem"));
  EXPECT_EQ(Entry(table, "$Updated-ListItem"), "<none>");
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Annotate Field: 0, Item Offset: 0"));
}

TEST_F(DialogCoreAnnotatorTest, EqualMentionsAreBothAppliedAndTheLaterOneStays) {
  SetContext(R"pb(dialog_field {
                    is_prompted: true name { synonym: "song" }
                    item { synonym: "blue moon" } item { synonym: "blue sky" }
                  })pb");
  const DialogCoreTable table = Annotate("blue");
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Annotate Field: 0, Item Offset: 0"));
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Annotate Field: 0, Item Offset: 1"));
  EXPECT_EQ(Entry(table, "$Prompted-ListItem"), "field { offset: 0 } selection { offset: 1 }");
}

TEST_F(DialogCoreAnnotatorTest, RolesOfFieldsAndTasks) {
  SetContext(R"pb(dialog_task { name { synonym: "alarm" } }
                  dialog_task { name { synonym: "timer" } }
                  dialog_field { field_id: "f0" name { synonym: "label" } is_recently_updated: true }
                  dialog_field { item { synonym: "kitchen" } })pb");
  const DialogCoreTable table = Annotate("timer label kitchen");
  EXPECT_EQ(Entry(table, "$TaskName"), "task_mention { offset: 1 }");
  EXPECT_EQ(Entry(table, "$Any-FieldName"), "field { offset: 0 id: \"f0\" }");
  EXPECT_EQ(Entry(table, "$Updated-FieldName"), "field { offset: 0 id: \"f0\" }");
  EXPECT_EQ(Entry(table, "$Prompted-FieldName"), "<none>");
  // A field without a name counts as prompted, though it is not.
  EXPECT_EQ(Entry(table, "$Prompted-ListItem"), "field { offset: 1 } selection { offset: 0 }");
  EXPECT_EQ(Entry(table, "$Any-ListItem"), "field { offset: 1 } selection { offset: 0 }");
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Annotate Field: 0, Item Offset: -1"));
}

TEST_F(DialogCoreAnnotatorTest, PartialMatchesCountOnlyWithTheFlag) {
  SetContext(R"pb(dialog_field { is_prompted: true item { synonym: "the kitchen lights" } })pb");
  EXPECT_EQ(Entry(Annotate("lights", true), "$Prompted-ListItem"),
            "field { offset: 0 } selection { offset: 0 }");
  EXPECT_EQ(Annotate("lights", false).size(), 0u);

  // A one-token synonym inside a longer query is a full match.
  SetContext(R"pb(dialog_field { is_prompted: true item { synonym: "kitchen" } })pb");
  EXPECT_EQ(Entry(Annotate("turn on the kitchen", false), "$Prompted-ListItem"),
            "field { offset: 0 } selection { offset: 0 }");
}

TEST_F(DialogCoreAnnotatorTest, AStrongerClaimKeepsItsTokens) {
  // "work phone" takes both tokens (score (6 + 1) / 7); "phone" alone reaches (3 + 1) / 7
  // and is skipped, so the prompted entry stays the first item.
  SetContext(R"pb(dialog_field {
                    is_prompted: true
                    item { synonym: "work phone" } item { synonym: "phone" }
                  })pb");
  const DialogCoreTable table = Annotate("work phone");
  EXPECT_EQ(Entry(table, "$Prompted-ListItem"), "field { offset: 0 } selection { offset: 0 }");
  EXPECT_FALSE(LogContains(ANDROID_LOG_INFO, "Annotate Field: 0, Item Offset: 1"));
}

TEST_F(DialogCoreAnnotatorTest, EmptyQueriesAndEmptyContexts) {
  SetContext(R"pb(dialog_field { is_prompted: true item { synonym: "mom" } })pb");
  EXPECT_TRUE(Annotate("").empty());
  SetContext(R"pb(dialog_field { is_prompted: true item { synonym: "mom" } item { synonym: "" } })pb");
  EXPECT_EQ(Entry(Annotate(""), "$Prompted-ListItem"), "field { offset: 0 } selection { offset: 1 }");
  context_.Clear();
  context_.add_dialog_feature()->set_name("DialogCore-SelectFromList");
  EXPECT_TRUE(Annotate("mom").empty());
}

TEST_F(DialogCoreAnnotatorTest, ListSelectionMovesThePromptedItemIntoAParse) {
  nlp_semantic_parsing::AnalyzerResponse response;
  DialogCoreTable table;
  EXPECT_FALSE(ListItemSelectionFromAnnotations(&table, &response));
  EXPECT_EQ(response.parse_size(), 0);

  SetContext(R"pb(dialog_field { field_id: "x" is_prompted: true item { synonym: "mom" } })pb");
  table = Annotate("mom");
  table.erase("$Any-ListItem");
  ASSERT_TRUE(ListItemSelectionFromAnnotations(&table, &response));
  ASSERT_EQ(response.parse_size(), 1);
  EXPECT_EQ(response.parse(0).identifiers().domain(), "dialog_core");
  ASSERT_EQ(response.parse(0).interpretation_list().interpretation_size(), 1);
  EXPECT_EQ(response.parse(0)
                .interpretation_list()
                .interpretation(0)
                .GetExtension(DialogCoreMessage::dialog_core)
                .ShortDebugString(),
            "type: LIST_SELECTION_ANSWER field { offset: 0 id: \"x\" } selection { offset: 0 }");
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality

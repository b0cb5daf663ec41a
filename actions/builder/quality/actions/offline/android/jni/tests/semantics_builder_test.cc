/*
 * Checks the steps that turn a hypothesis into a protobuf message. The SEM_TAG argument and the
 * active dialog features choose a template tree. Other arguments become trees of their own, from
 * an annotator template or built by hand. References in the template are replaced by those trees
 * or their texts, and the final tree is written into the message by field name. The tests call
 * these steps singly or together through BuildModelMessage. In the trees a field is a pair: a node
 * with two children, the name and the value.
 */
#include "actions/builder/quality/actions/offline/android/jni/semantics_builder.h"

#include <string>
#include <vector>

#include <android/log.h>
#include <android/log_testing.h>
#include <google/protobuf/text_format.h>

#include "actions/builder/testing/log_records.h"
#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "nlp/semantic_parsing/proto/datetime.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using actions_testing::LogContains;
using actions_testing::ParseTextProto;

using speech::sorbelt::ActionArgument;
using speech::sorbelt::HypothesisResult;

// Template 1 writes the time-zone pair; template 2 splices the first PERSON argument's tree
// as a dialog feature and names another one by its text. Context feature 0 is unused,
// 1 is "Unused", 2 is "MusicServiceOn".
constexpr char kConfig[] = R"pb(
  semantics {
    action: "Test"
    generalized_data_tree { value: "unused" }
    generalized_data_tree {
      child { child { value: "timezone" } child { value: "template one" } }
      child { child { value: "hour" } child { value: "1" } }
    }
    generalized_data_tree {
      child {
        value: "dialog_feature"
      }
      child {
        child { value: "#" }
        child { value: "PERSON%0" }
      }
    }
    annotator_data_tree {
      child { child { value: "name" } child { value: "@" } }
      child { child { value: "value" } child { value: "2.5" } }
    }
    annotator_data_tree {
      child { child { value: "name" } child { value: "second @" } }
      child { child { value: "value" } child { value: "1" } }
    }
    context_feature { name: "zero" }
    context_feature { name: "Unused" }
    context_feature { name: "MusicServiceOn" }
  }
  semantics {
    action: "Test"
    generalized_data_tree { value: "the second entry must be ignored" }
  }
)pb";

// Holds a builder loaded with kConfig and the parameters it reads. The dialog context is shared
// with params_ by address, so a test switches features on by editing dialog_context_ and leaves
// params_ alone.
class SemanticsBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ClearLogRecords();
    ASSERT_TRUE(builder_.Init(ParseTextProto<SemanticSorbeltConfig>(kConfig)));
    // Manual date and time trees carry this zone, so the expected trees below repeat it.
    params_.time_zone = "Europe/Berlin";
    params_.set_dialog_context(&dialog_context_);
    // A separate parse of the first "Test" entry, for tests that call the template choice
    // directly. It isn't the builder's own data, so pointers into it say nothing about builder_.
    semantics_ = ParseTextProto<SemanticSorbeltConfig>(kConfig).semantics(0);
  }

  // Replaces the whole set, so an empty list switches all features off. Only names are set, and
  // that is enough for a feature to count as active.
  void SetActiveFeatures(const std::vector<std::string>& names) {
    dialog_context_.clear_dialog_feature();
    for (const std::string& name : names) dialog_context_.add_dialog_feature()->set_name(name);
  }

  SemanticsBuilder builder_;
  dialog_manager::DialogContext dialog_context_;
  orvun::ActionConverterParams params_;
  GeneralizedSemantics semantics_;
};

// Init returns false for a configuration without semantics, and later builds fail with a code and
// a log entry.
TEST_F(SemanticsBuilderTest, EmptyConfigurationFailsEveryBuild) {
  SemanticsBuilder empty;
  EXPECT_FALSE(empty.Init(SemanticSorbeltConfig()));
  nlp_semantic_parsing::datetime::AbsoluteDateTime message;
  EXPECT_EQ(empty.BuildModelMessage(ParseTextProto<HypothesisResult>(R"pb(action_name: "Test")pb"),
                                    params_, &message),
            SEMANTIC_BUILDER_NO_SEMANTICS_FOR_ACTION);
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR, "Can't find semantics for action: Test"));
  // A re-init replaces the content.
  EXPECT_FALSE(builder_.Init(SemanticSorbeltConfig()));
  // builder_ knew "Test" from SetUp. It is gone now, so even an Init that returns false drops the
  // earlier content.
  EXPECT_EQ(builder_.BuildModelMessage(ParseTextProto<HypothesisResult>(R"pb(action_name: "Test")pb"),
                                       params_, &message),
            SEMANTIC_BUILDER_NO_SEMANTICS_FOR_ACTION);
}

// A tag is a comma-separated list of candidates, each a template index that may be followed by "_"
// and the context features it needs, joined by "-". With "1,2_2", template 2 needs feature 2,
// "MusicServiceOn": when that is active 2 is chosen, otherwise the unconditional 1.
TEST_F(SemanticsBuilderTest, SelectsTemplatesByActiveContextFeatures) {
  struct Case {
    std::string sem_tag;
    std::vector<std::string> active;
    // Template 0 counts as no match: the tag "0" gives none although the tree exists.
    int expected_template;  // -1: none
    // Only a bad feature index is logged as corrupted. A bad template index such as "3" or "x"
    // just yields no template.
    bool corrupted_log;
  };
  // A candidate with features needs all of them, so "1,2_1-2" falls back to 1 when only one is
  // active. Names are compared whole, so "MusicServiceOnX" doesn't count. Among unconditional
  // candidates the leftmost wins, among applying conditional ones the rightmost. kConfig has three
  // features, so index 3 is past the end; index 0 is refused as well, and so is an empty index, as
  // in "2_" or between the dashes of "2_1--2".
  const std::vector<Case> cases = {
      {"1,2_2", {"MusicServiceOn"}, 2, false},
      {"1,2_2", {}, 1, false},
      {"1,2_2", {"MusicServiceOnX"}, 1, false},
      {"1,2_1-2", {"MusicServiceOn"}, 1, false},
      {"1,2_1-2", {"MusicServiceOn", "Unused"}, 2, false},
      {"2,1", {}, 2, false},  // the leftmost unconditional candidate
      {"2_2,1_2", {"MusicServiceOn"}, 1, false},  // the rightmost applying one
      {"0", {}, -1, false},
      {"3", {}, -1, false},
      {"", {}, -1, false},
      {"x", {}, -1, false},
      {"2_0", {}, -1, true},
      {"2_3", {}, -1, true},
      {"2_", {}, -1, true},
      {"2_1--2", {"Unused", "MusicServiceOn"}, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sem_tag);
    // The check for the corrupted-data message runs for every row, so a record from an earlier row
    // must not remain.
    platform_testing::ClearLogRecords();
    SetActiveFeatures(c.active);
    const ProgramTree* chosen = SelectGeneralizedDataTree(c.sem_tag, params_, semantics_);
    if (c.expected_template < 0) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      // Compares addresses and not contents: the result points into the semantics passed in, so it
      // is valid only as long as they are.
      EXPECT_EQ(chosen, &semantics_.generalized_data_tree(c.expected_template));
    }
    EXPECT_EQ(LogContains(ANDROID_LOG_ERROR, "Corrupted data in context indexing: "),
              c.corrupted_log);
  }
}

// The choice of template also logs the names of the active features. Only that record matters
// here, so the returned tree is ignored.
TEST_F(SemanticsBuilderTest, LogsActiveContextFeatures) {
  SetActiveFeatures({"MusicServiceOn"});
  SelectGeneralizedDataTree("1,2_2", params_, semantics_);
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Active UTF: MusicServiceOn"));
}

// kConfig has two entries for "Test". Tag "1" needs a second tree, which only the first entry has,
// so the values written here show that the later entry didn't replace it.
TEST_F(SemanticsBuilderTest, FirstConfigurationOfAnActionWins) {
  nlp_semantic_parsing::datetime::AbsoluteDateTime message;
  ASSERT_EQ(builder_.BuildModelMessage(ParseTextProto<HypothesisResult>(R"pb(
                                         action_name: "Test"
                                         action_argument { name: "SEM_TAG" value: "1" }
                                       )pb"),
                                       params_, &message),
            0);
  EXPECT_EQ(message.timezone(), "template one");
  // The tree holds the text "1"; writing it into the message turns it into a number.
  EXPECT_EQ(message.hour(), 1);
}

// Tells two failures apart: a tag that is there but selects nothing, and a hypothesis with no
// SEM_TAG argument at all.
TEST_F(SemanticsBuilderTest, SemTagFailuresReturnTheirCodes) {
  nlp_semantic_parsing::datetime::AbsoluteDateTime message;
  EXPECT_EQ(builder_.BuildModelMessage(ParseTextProto<HypothesisResult>(R"pb(
                                         action_name: "Test"
                                         action_argument { name: "SEM_TAG" value: "0" }
                                       )pb"),
                                       params_, &message),
            SEMANTIC_BUILDER_NO_GENERALIZED_DATA_TREE_FOR_SEM_TAG_VALUE);
  // The record gives the tag value, here 0, and names the context by its type.
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR, "No generalized data tree found for: 0 that matched "
                                             "context: quality.dialog_manager.DialogContext"));
  // PERSON_0 is a usable argument, but without a SEM_TAG there is no template to put it in.
  EXPECT_EQ(builder_.BuildModelMessage(ParseTextProto<HypothesisResult>(R"pb(
                                         action_name: "Test"
                                         action_argument { name: "PERSON_0" value: "x" }
                                       )pb"),
                                       params_, &message),
            SEMANTIC_BUILDER_DATA_TREE_NOT_FOUND);
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR, "Can't find generalized data tree"));
}

// PERSON_0 takes annotator tree 0, where "@" becomes the argument's value, so the tree reads name
// "anna", value 2.5. It is filed under PERSON, and PERSON%0 in template 2 pulls it in as the value
// of dialog_feature. The argument stands before SEM_TAG in the hypothesis, so the tag need not
// come first.
TEST_F(SemanticsBuilderTest, SplicesAnnotatorTreesIntoRepeatedMessages) {
  // Without this feature the tag "1,2_2" would choose template 1, which has no PERSON reference.
  SetActiveFeatures({"MusicServiceOn"});
  dialog_manager::DialogContext message;
  ASSERT_EQ(builder_.BuildModelMessage(ParseTextProto<HypothesisResult>(R"pb(
                                         action_name: "Test"
                                         action_argument { name: "PERSON_0" value: "anna" }
                                         action_argument { name: "SEM_TAG" value: "1,2_2" }
                                         action_argument { name: "PERSON_7" value: "skipped" }
                                       )pb"),
                                       params_, &message),
            0);
  // dialog_feature is a repeated field, so one pair in the tree appends one element.
  ASSERT_EQ(message.dialog_feature_size(), 1);
  EXPECT_EQ(message.dialog_feature(0).name(), "anna");
  EXPECT_DOUBLE_EQ(message.dialog_feature(0).value(), 2.5);
  // There are two annotator trees, so index 7 of PERSON_7 is too high. That argument is logged and
  // dropped, and the build still returns 0.
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR, "Semantics index out of bound!"));
}

// The number after the last "_" of an argument name is an index however many digits it
// has, as long as it is an int: a ten-digit one is out of bound and the argument is
// skipped; one past the int range is no index, and the argument gets a manual tree
// under its whole name.
TEST_F(SemanticsBuilderTest, ArgumentNameIndexesOfEveryIntLength) {
  struct Case {
    const char* name;
    bool out_of_bound;
  };
  // The rows sit on both sides of the largest int: 2147483647 is still read as an index, and
  // 2147483648, one more, is not.
  const Case cases[] = {
      {"PERSON_1000000000", true},
      {"PERSON_2147483647", true},
      {"PERSON_2147483648", false},
      {"PERSON_99999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    // Template 1 refers to no argument, so the build returns 0 whichever way the added argument is
    // handled, and only the log tells the two ways apart.
    HypothesisResult hypothesis = ParseTextProto<HypothesisResult>(R"pb(
      action_name: "Test"
      action_argument { name: "SEM_TAG" value: "1" }
    )pb");
    ActionArgument* argument = hypothesis.add_action_argument();
    argument->set_name(c.name);
    argument->set_value("anna");
    nlp_semantic_parsing::datetime::AbsoluteDateTime message;
    EXPECT_EQ(builder_.BuildModelMessage(hypothesis, params_, &message), 0);
    EXPECT_EQ(LogContains(ANDROID_LOG_ERROR, "Semantics index out of bound!"), c.out_of_bound);
    // Exactly one of the two messages is expected for each row. The warning shows the name with
    // its digits, since they were not split off as an index.
    EXPECT_EQ(LogContains(ANDROID_LOG_WARN, std::string("Annotator semantics not found : ") +
                                                c.name + ", building manual semantics."),
              !c.out_of_bound);
  }
}

// Calls the manual step directly, with arguments that have no annotator tree. Name, type and value
// together decide the shape of the tree, and an argument without a value is refused.
TEST_F(SemanticsBuilderTest, ManualArgumentTrees) {
  struct Case {
    std::string argument;
    int expected_result;
    std::string expected_tree;
  };
  // A CONTACT person gets raw_text from the unnormalized value and normalized_text from the value;
  // a TEXT person is a bare leaf. Dates may use ":" or "/", and leading zeros go: "07" becomes
  // JULY, "010" day 10. Month 0 gives NO_MONTH, and month 13 an empty name without an error. A
  // TIME needs three parts, so "09:30" is corrupted. Durations are seconds cut to whole
  // milliseconds: 1.5 gives 1500, and 0.0019 is 1.9 and gives 1. "inf" and 1e300 are refused.
  const std::vector<Case> cases = {
      {R"pb(name: "X")pb", SEMANTIC_BUILDER_ARGUMENT_NO_VALUE, ""},
      {R"pb(name: "PERSON" type: CONTACT value: "anna" unnormalized_value: "Anna")pb", 0,
       R"pb(child { child { value: "raw_text" } child { value: "Anna" } }
            child { child { value: "normalized_text" } child { value: "anna" } })pb"},
      {R"pb(name: "PERSON" type: TEXT value: "anna")pb", 0, R"pb(value: "anna")pb"},
      {R"pb(name: "ADDRESS" value: "main st")pb", 0,
       R"pb(child { value: "text" } child { value: "main st" })pb"},
      {R"pb(name: "LOCATION" type: FILLER value: "home")pb", 0,
       R"pb(child { value: "text" } child { value: "home" })pb"},
      {R"pb(name: "NONNEGATIVEINT" type: NUM value: "3")pb", 0,
       R"pb(child { value: "value" } child { value: "3" })pb"},
      {R"pb(name: "D" type: DATE_TIME value: "2018:07:04:09:05:00")pb", 0,
       R"pb(child { value: "point" }
            child {
              child { child { value: "timezone" } child { value: "Europe/Berlin" } }
              child { child { value: "year" } child { value: "2018" } }
              child { child { value: "month" } child { value: "JULY" } }
              child { child { value: "day" } child { value: "4" } }
              child { child { value: "hour" } child { value: "9" } }
              child { child { value: "minute" } child { value: "5" } }
              child { child { value: "second" } child { value: "0" } }
            })pb"},
      {R"pb(name: "D" type: TIME value: "09:30:00")pb", 0,
       R"pb(child { value: "point" }
            child {
              child { child { value: "timezone" } child { value: "Europe/Berlin" } }
              child { child { value: "hour" } child { value: "9" } }
              child { child { value: "minute" } child { value: "30" } }
              child { child { value: "second" } child { value: "0" } }
            })pb"},
      {R"pb(name: "D" type: DATE_TIME value: "2018/00/010")pb", 0,
       R"pb(child { value: "point" }
            child {
              child { child { value: "timezone" } child { value: "Europe/Berlin" } }
              child { child { value: "year" } child { value: "2018" } }
              child { child { value: "month" } child { value: "NO_MONTH" } }
              child { child { value: "day" } child { value: "10" } }
            })pb"},
      {R"pb(name: "D" type: DATE_TIME value: "2018/13/01")pb", 0,
       R"pb(child { value: "point" }
            child {
              child { child { value: "timezone" } child { value: "Europe/Berlin" } }
              child { child { value: "year" } child { value: "2018" } }
              child { child { value: "month" } child { value: "" } }
              child { child { value: "day" } child { value: "1" } }
            })pb"},
      {R"pb(name: "D" type: TIME value: "09:30")pb", SEMANTIC_BUILDER_ARGUMENT_CORRUPTED, ""},
      {R"pb(name: "T" type: DURATION value: "1.5")pb", 0,
       R"pb(child { value: "quantity" }
            child {
              child { child { value: "number" } child { value: "1500" } }
              child { child { value: "unit" } child { value: "MILLISECOND" } }
            })pb"},
      {R"pb(name: "T" type: DURATION value: "0.0019")pb", 0,
       R"pb(child { value: "quantity" }
            child {
              child { child { value: "number" } child { value: "1" } }
              child { child { value: "unit" } child { value: "MILLISECOND" } }
            })pb"},
      {R"pb(name: "T" type: DURATION value: "soon")pb", SEMANTIC_BUILDER_ARGUMENT_CORRUPTED, ""},
      {R"pb(name: "T" type: DURATION value: "inf")pb", SEMANTIC_BUILDER_ARGUMENT_CORRUPTED, ""},
      {R"pb(name: "T" type: DURATION value: "1e300")pb", SEMANTIC_BUILDER_ARGUMENT_CORRUPTED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    ProgramTree tree;
    EXPECT_EQ(BuildManualArgumentTree(ParseTextProto<ActionArgument>(c.argument), params_, &tree),
              c.expected_result);
    if (c.expected_result == 0) {
      // The expected text is parsed and printed again, so its layout and spacing don't matter. On
      // failure the tree isn't looked at.
      EXPECT_EQ(tree.ShortDebugString(), ParseTextProto<ProgramTree>(c.expected_tree).ShortDebugString());
    }
  }
}

// A CONTACTLOCATION value may hold a type after a colon. Both forms put the location first and a
// text pair second, and the type changes only what the location holds.
TEST_F(SemanticsBuilderTest, ContactLocationTreeWithAndWithoutType) {
  ProgramTree plain;
  ASSERT_EQ(BuildManualArgumentTree(
                ParseTextProto<ActionArgument>(R"pb(name: "CONTACTLOCATION" value: "Mom")pb"),
                params_, &plain),
            0);
  ASSERT_EQ(plain.child_size(), 2);
  EXPECT_EQ(plain.child(1).ShortDebugString(),
            R"(child { value: "text" } child { value: "Mom" })");
  // Each child(1) steps to the value half of a pair, so this walks down two levels to the node
  // that lists the contact's fields.
  const ProgramTree& element = plain.child(0).child(1).child(1);
  ASSERT_EQ(element.child_size(), 4);
  EXPECT_EQ(element.child(0).child(0).value(), "contact_location");
  // Without a type the location is the contact pair itself.
  EXPECT_EQ(element.child(0).child(1).child(0).value(), "contact");
  EXPECT_EQ(element.child(3).ShortDebugString(),
            R"(child { value: "type" } child { value: "CONTACT" })");

  ProgramTree typed;
  ASSERT_EQ(BuildManualArgumentTree(
                ParseTextProto<ActionArgument>(
                    R"pb(name: "CONTACTLOCATION" value: "Mom \"x\" }:home:extra")pb"),
                params_, &typed),
            0);
  // The same path as for the plain tree, continued into the value of contact_location, so the two
  // shapes can be compared.
  const ProgramTree& location = typed.child(0).child(1).child(1).child(0).child(1);
  // With the type "home" the location is a list of two pairs, led by contact_type, where the plain
  // form is one single pair.
  ASSERT_EQ(location.child_size(), 2);
  EXPECT_EQ(location.child(0).child(0).value(), "contact_type");
  EXPECT_EQ(location.child(0).child(1).child(0).child(1).value(), "home");
  // A name with quotes and braces stays one text.
  EXPECT_EQ(typed.child(1).child(1).value(), "Mom \"x\" }");
}

// Covers both kinds of reference. "@PERSON%0" inside a value stands for the text of the first
// PERSON entry, and a pair of "#" and "PERSON%0" stands for its tree.
TEST_F(SemanticsBuilderTest, BuildFinalTreeResolvesReferences) {
  SpanTable spans;
  // The table maps a name to its entries in order, and %n counts from zero. Tree and text differ
  // on purpose, so a mix-up of the two would show.
  spans["PERSON"].push_back({ParseTextProto<ProgramTree>(R"pb(value: "tree" child { value: "a" })pb"),
                             "Anna"});
  spans["PERSON"].push_back({ProgramTree(), "Ben"});
  struct Case {
    std::string templ;
    int expected_result;
    std::string expected_output;
  };
  // Text around a reference is kept, down to the double space before "now". A text reference that
  // can't be resolved empties the whole value, "call" included, and one without a %n index counts
  // as unresolved. A missing tree gives an empty tree. Neither is an error; only a "#" node
  // without exactly one name beside it is, even when it is nested.
  const std::vector<Case> cases = {
      {R"pb(value: "call @PERSON%0 and @PERSON%1  now")pb", 0,
       R"pb(value: "call Anna and Ben  now")pb"},
      {R"pb(value: "call @PERSON%2")pb", 0, R"pb(value: "")pb"},
      {R"pb(value: "call @PERSON")pb", 0, R"pb(value: "")pb"},
      {R"pb(value: "call @PLACE%0")pb", 0, R"pb(value: "")pb"},
      {R"pb(child { value: "#" } child { value: "PERSON%0" })pb", 0,
       R"pb(value: "tree" child { value: "a" })pb"},
      {R"pb(child { value: "#" } child { value: "PERSON%5" })pb", 0, ""},
      {R"pb(child { value: "#" } child { value: "PERSON%0" } child { value: "x" })pb",
       SEMANTIC_BUILDER_DATA_TREE_NODE_CORRUPTED, ""},
      {R"pb(child { value: "k" } child { child { value: "#" } })pb",
       SEMANTIC_BUILDER_DATA_TREE_NODE_CORRUPTED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    ProgramTree output;
    EXPECT_EQ(BuildFinalTree(ParseTextProto<ProgramTree>(c.templ), spans, &output), c.expected_result);
    // After an error the output has no promised content, so only the code is compared.
    if (c.expected_result == 0) {
      EXPECT_EQ(output.ShortDebugString(),
                ParseTextProto<ProgramTree>(c.expected_output).ShortDebugString());
    }
  }
}

// Writes trees straight into an AbsoluteDateTime, with no template or argument involved, so that
// each result code can be tied to the shape or value that causes it.
TEST_F(SemanticsBuilderTest, TreeToMessageResults) {
  struct Case {
    std::string tree;
    int expected_result;
    std::string expected_message;
  };
  // A node with two children is one field when the first is a plain name, as with "hour", and a
  // list when the children are pairs themselves, as with "no_such_field". A list of a single pair
  // is refused, so one field must be written as the pair itself. An enum takes its name or its
  // number: "MAY" and "5" give the same month. An empty value counts as a corrupted node, while
  // "seven" for hour is a type error. A nested message takes a list as its value.
  const std::vector<Case> cases = {
      {"", 0, ""},
      {R"pb(value: "leaf")pb", SEMANTIC_BUILDER_DATA_TREE_CHILDREN_NODE_TOO_FEW, ""},
      {R"pb(child { child { value: "hour" } child { value: "7" } })pb",
       SEMANTIC_BUILDER_DATA_TREE_CHILDREN_NODE_TOO_FEW, ""},
      {R"pb(child { value: "hour" } child { value: "7" })pb", 0, "hour: 7"},
      {R"pb(child { value: "month" } child { value: "MAY" })pb", 0, "month: MAY"},
      {R"pb(child { value: "month" } child { value: "5" })pb", 0, "month: MAY"},
      {R"pb(child { value: "is_bc" } child { value: "true" })pb", 0, "is_bc: true"},
      {R"pb(child { value: "hour" } child { value: "" })pb",
       SEMANTIC_BUILDER_DATA_TREE_NODE_CORRUPTED, ""},
      {R"pb(child { value: "hour" } child { value: "seven" })pb",
       SEMANTIC_BUILDER_MESSAGE_FIELD_VALUE_TYPE_ERROR, ""},
      {R"pb(child { value: "month" } child { value: "SMARCH" })pb",
       SEMANTIC_BUILDER_MESSAGE_FIELD_VALUE_TYPE_ERROR, ""},
      // A field the message lacks is skipped; the other pairs still apply.
      {R"pb(child { child { value: "no_such_field" } child { value: "1" } }
            child { child { value: "day" } child { value: "3" } })pb",
       0, "day: 3"},
      {R"pb(child { value: "properties" }
            child {
              child { child { value: "timezone_is_explicit" } child { value: "true" } }
              child { child { value: "expand_year_to_current" } child { value: "false" } }
            })pb",
       0, "properties { timezone_is_explicit: true expand_year_to_current: false }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    nlp_semantic_parsing::datetime::AbsoluteDateTime message;
    EXPECT_EQ(TreeToMessage(ParseTextProto<ProgramTree>(c.tree), &message), c.expected_result);
    if (c.expected_result == 0) {
      EXPECT_EQ(message.ShortDebugString(),
                ParseTextProto<nlp_semantic_parsing::datetime::AbsoluteDateTime>(c.expected_message)
                    .ShortDebugString());
    }
  }
  // An empty tree alone would give 0, so this shows that the missing message is reported even when
  // there is nothing to write.
  EXPECT_EQ(TreeToMessage(ProgramTree(), nullptr), SEMANTIC_BUILDER_INPUT_MESSAGE_NULL);
}

// Checks the log only, so the returned codes are dropped. The two failures differ: a value that
// doesn't fit ends with an error code, while an unknown field is logged and skipped.
TEST_F(SemanticsBuilderTest, FailedFieldIsLoggedWithItsCode) {
  nlp_semantic_parsing::datetime::AbsoluteDateTime message;
  TreeToMessage(ParseTextProto<ProgramTree>(R"pb(child { value: "hour" } child { value: "x" })pb"),
                &message);
  // The record names the field and gives the code as a number; "x" is no more a number for hour
  // than "seven" is in the table above.
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR, "Failed to set value for field hour. Error code is 715."));
  TreeToMessage(ParseTextProto<ProgramTree>(R"pb(child { value: "nope" } child { value: "x" })pb"),
                &message);
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR,
                          "Can't find field: nope. Continue anyway in case of auto-stripped "
                          "unused field."));
}

// Runs the whole path for a date. The name ADDRESS has no index, so the tree is built by hand, and
// the type DATE_TIME gives it the shape of a point where a plain ADDRESS would give a text pair.
// The template is nothing but a "#" reference, so that tree becomes the whole message.
TEST_F(SemanticsBuilderTest, DateTimeArgumentFillsAPointThroughATemplate) {
  // A local builder, because the fixture's own knows only the action "Test".
  SemanticsBuilder builder;
  ASSERT_TRUE(builder.Init(ParseTextProto<SemanticSorbeltConfig>(R"pb(
    semantics {
      action: "Alarm"
      generalized_data_tree {}
      generalized_data_tree { child { value: "#" } child { value: "LOCATION%0" } }
    }
  )pb")));
  // "ADDRESS" is filed under LOCATION; the date-time argument under its own name.
  nlp_semantic_parsing::datetime::DateTime message;
  // Tag "1" selects the template that refers to LOCATION%0. The ADDRESS argument is the first
  // entry under that name, so the reference finds it.
  ASSERT_EQ(builder.BuildModelMessage(ParseTextProto<HypothesisResult>(R"pb(
                                        action_name: "Alarm"
                                        action_argument { name: "SEM_TAG" value: "1" }
                                        action_argument {
                                          name: "ADDRESS"
                                          type: DATE_TIME
                                          value: "2018:07:04:09:05:00"
                                        }
                                      )pb"),
                                      params_, &message),
            0);
  // Fields are printed in the order of their field numbers, so timezone comes last although it is
  // the first pair in the tree. Its value comes from params_, since the argument holds no zone.
  EXPECT_EQ(message.ShortDebugString(),
            "point { year: 2018 month: JULY day: 4 hour: 9 minute: 5 second: 0 timezone: "
            "\"Europe/Berlin\" }");
  // The warning uses the argument's own name and not LOCATION, the name it is filed under.
  EXPECT_TRUE(LogContains(ANDROID_LOG_WARN, "Annotator semantics not found : ADDRESS, building "
                                            "manual semantics."));
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality

// Checks the file-sync schemas against the hand-kept schema manifest.

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/schema_manifest.h"

namespace filesync_proto_test {
namespace {

using ::proto_testing::CheckManifestAgainstDescriptorSets;
using ::proto_testing::DescriptorSetCheckResult;
using ::proto_testing::EnumValueNameClashes;
using ::proto_testing::JoinLines;
using ::proto_testing::ManifestEnum;
using ::proto_testing::ManifestEnumValue;
using ::proto_testing::ManifestField;
using ::proto_testing::ManifestMessage;
using ::proto_testing::ManifestParseResult;
using ::proto_testing::ParseSchemaManifest;
using ::proto_testing::ReadFileToString;
using ::proto_testing::SchemaManifest;
using ::proto_testing::SplitPathList;

// ---------------------------------------------------------------------------
// The real schemas.
// ---------------------------------------------------------------------------

class GeneratedSchemaTest : public ::testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so every test parses the manifest again and none
  // sees another's copy. A fatal failure here makes gtest skip the test body, so the tests can
  // take manifest_ as fully parsed.
  void SetUp() override {
    ManifestParseResult parsed = ParseSchemaManifest(ReadFileToString(FILESYNC_SCHEMA_MANIFEST_PATH));
    ASSERT_TRUE(parsed.errors.empty()) << "schema manifest does not parse:\n" << JoinLines(parsed.errors);
    // Moved only after the error check, because JoinLines above still reads from parsed.
    manifest_ = std::move(parsed.manifest);
  }

  SchemaManifest manifest_;
};

// Load errors and an empty file set are fatal, since a comparison made without descriptors would
// say nothing about the schemas. Mismatches are non-fatal, so one run shows all of them and still
// records the summary.
TEST_F(GeneratedSchemaTest, EveryRowMatchesTheDescriptorsAndNothingIsMissing) {
  DescriptorSetCheckResult result =
      CheckManifestAgainstDescriptorSets(manifest_, SplitPathList(FILESYNC_PROTO_DESCRIPTOR_SET_PATHS));
  ASSERT_TRUE(result.load_errors.empty()) << "descriptor sets do not load:\n" << JoinLines(result.load_errors);
  ASSERT_GT(result.file_count, 0u);
  // What was checked stays in the test's XML report (--gtest_output) rather than its output.
  std::ostringstream notes;
  // Notes go into the report only and never fail the test; the property is left out when there are
  // none.
  for (const std::string& note : result.check.notes) notes << note << "\n";
  if (!result.check.notes.empty()) RecordProperty("notes", notes.str());
  // One failure per mismatch keeps each difference a separate entry in the test result.
  for (const std::string& mismatch : result.check.mismatches) ADD_FAILURE() << mismatch;
  std::ostringstream checked;
  checked << manifest_.messages.size() << " messages, " << manifest_.enums.size() << " enums, "
          << manifest_.RowCount() << " rows checked against " << result.file_count << " files; "
          << result.check.mismatches.size() << " mismatches";
  RecordProperty("checked", checked.str());
}

// The data model states how many fields some messages have or which numbers
// are left out; the manifest must agree with those statements.
struct DeclaredNumbers {
  // Full dotted name, matched against the manifest by FindMessage or FindEnum depending on which
  // table holds the row.
  const char* declaration;
  // The range includes both ends: 2 and 2 stand for the single number 2.
  int first;
  int last;
  // Numbers left out between first and last; one outside that range has no effect.
  std::vector<int> absent;
  std::vector<int> extra;  // Numbers beyond last.
};

// Builds the range, removes absent, then adds extra. {1, 5, {}, {8}} gives 1, 2, 3, 4, 5, 8.
// Because extra comes last, a number in both lists ends up in the set.
std::set<int> Expand(const DeclaredNumbers& d) {
  std::set<int> numbers;
  for (int n = d.first; n <= d.last; ++n) numbers.insert(n);
  for (int n : d.absent) numbers.erase(n);
  numbers.insert(d.extra.begin(), d.extra.end());
  return numbers;
}

TEST_F(GeneratedSchemaTest, ManifestAgreesWithTheStatedNumberSets) {
  const std::vector<DeclaredNumbers> kMessages = {
      {"torvy.ds.Item", 1, 124, {16, 18, 32, 33, 68, 86}, {}},
      {"torvy.ds.Capabilities", 1, 28, {}, {}},
      {"torvy.ds.ItemQueryRequest", 1, 55, {28, 29, 41, 42, 45}, {}},
      {"vasko.options.InitializeOptions", 1, 78, {7, 14, 20, 21, 24, 25, 26, 38, 39}, {}},
      {"vasko.torvy_api.TorvyOptions", 2, 34, {21, 22}, {}},
      {"vasko.ContentUpload", 10, 12, {}, {}},
      {"torvy.ds.App", 1, 35, {23}, {}},
      {"torvy.ds.MutateItemResponse", 1, 21, {6, 8, 10, 14, 15}, {}},
      {"torvy.ds.CreateItemRequest", 1, 19, {15}, {}},
      {"torvy.ds.UpdateItemRequest", 1, 34, {}, {}},
      {"torvy.ds.UpdateTeamTorvyRequest", 1, 14, {9}, {}},
      {"torvy.ds.Revision", 1, 9, {6}, {}},
      {"torvy.ds.AttributeValue", 1, 14, {4, 13}, {}},
      {"torvy.ds.UserMetadata.Quota", 1, 6, {5}, {}},
      {"torvy.ds.ListChangesResponse", 1, 5, {}, {8}},
      {"torvy.ds.Action", 2, 2, {}, {5}},
      {"torvy.ds.Justification", 1, 6, {4}, {}},
      {"torvy.ds.DocumentWenlidAction", 2, 4, {}, {}},
      {"torvy.ds.EmailViewAction", 2, 3, {}, {}},
      {"torvy.ds.Icon", 2, 3, {}, {}},
  };
  for (const DeclaredNumbers& d : kMessages) {
    const ManifestMessage* message = manifest_.FindMessage(d.declaration);
    // Fatal because the pointer is dereferenced next; a missing message therefore also keeps the
    // later rows and the enum table from being checked.
    ASSERT_NE(message, nullptr) << d.declaration;
    std::set<int> listed;
    // The set ignores row order and folds repeated numbers into one, so a number listed twice
    // passes this comparison.
    for (const ManifestField& f : message->fields) listed.insert(f.number);
    EXPECT_EQ(listed, Expand(d)) << d.declaration;
  }

  const std::vector<DeclaredNumbers> kEnums = {
      {"torvy.ds.Status", 1, 93, {}, {}},
      {"vasko.FieldEvent", 0, 39, {}, {}},
      {"vasko.CachedCorpusType", 0, 3, {}, {}},
      {"torvy.ds.ItemField", 1, 128, {15, 17, 22, 23, 36, 37, 60}, {1001, 1002, 1003, 1004, 1005}},
      {"torvy.ds.SortSpec.SortType", 1, 13, {8}, {}},
      {"vasko.options.SchemaGroup", 0, 2, {}, {4}},
      {"torvy.ds.UserPref.Namespace", 1, 8, {}, {}},
      {"torvy.ds.Role", 1, 6, {}, {}},
  };
  for (const DeclaredNumbers& d : kEnums) {
    const ManifestEnum* e = manifest_.FindEnum(d.declaration);
    ASSERT_NE(e, nullptr) << d.declaration;
    std::set<int> listed;
    // Two value names that share a number count once here, as with fields.
    for (const ManifestEnumValue& v : e->values) listed.insert(v.number);
    EXPECT_EQ(listed, Expand(d)) << d.declaration;
  }
  // The lookups from here on are not null-checked: they rely on the same names being rows in the
  // tables above, where a missing one ends the test. The count also catches repeats the sets hide:
  // 128 less 7 absent plus 5 extra is 126.
  EXPECT_EQ(manifest_.FindEnum("torvy.ds.ItemField")->values.size(), 126u);
  // Reads the last stored value, so 93 has to stay the final Status entry.
  EXPECT_EQ(manifest_.FindEnum("torvy.ds.Status")->values.back().name, "");  // 93 has no name.
  // 124 less the 6 absent numbers is 118.
  EXPECT_EQ(manifest_.FindMessage("torvy.ds.Item")->fields.size(), 118u);
}

// Enum values are scoped like C++ enumerators: a top-level enum's values share
// the package, a nested enum's values the message. A manifest in which two
// enums of one scope hold the same value name describes a schema protoc
// rejects, so it cannot match the real one.
TEST_F(GeneratedSchemaTest, EnumValueNamesAreUniqueWithinTheirScope) {
  // Needs the manifest alone, no descriptor sets, and reports each clash as its own failure.
  for (const std::string& clash : EnumValueNameClashes(manifest_)) ADD_FAILURE() << clash;
}

}  // namespace
}  // namespace filesync_proto_test

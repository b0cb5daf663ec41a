// Checks the motion schemas against the hand-kept schema manifest.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/schema_manifest.h"

namespace motion_proto_test {
namespace {

using ::proto_testing::CheckManifestAgainstDescriptorSets;
using ::proto_testing::DescriptorSetCheckResult;
using ::proto_testing::EnumValueNameClashes;
using ::proto_testing::JoinLines;
using ::proto_testing::ManifestParseResult;
using ::proto_testing::ParseSchemaManifest;
using ::proto_testing::ReadFileToString;
using ::proto_testing::SchemaManifest;
using ::proto_testing::SplitPathList;

// Parses the manifest afresh for each test, so the tests share no state.
class MotionSchemaManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManifestParseResult parsed = ParseSchemaManifest(ReadFileToString(MOTION_SCHEMA_MANIFEST_PATH));
    // A fatal failure in SetUp keeps the test body from running, so no test works on a partly
    // parsed manifest. The move below comes after this check for the same reason.
    ASSERT_TRUE(parsed.errors.empty()) << "schema manifest does not parse:\n" << JoinLines(parsed.errors);
    manifest_ = std::move(parsed.manifest);
  }

  SchemaManifest manifest_;
};

TEST_F(MotionSchemaManifestTest, EveryRowMatchesTheDescriptorsAndNothingIsMissing) {
  DescriptorSetCheckResult result =
      CheckManifestAgainstDescriptorSets(manifest_, SplitPathList(MOTION_PROTO_DESCRIPTOR_SET_PATHS));
  // Stops here because a comparison against descriptors that did not load would only produce
  // misleading mismatches.
  ASSERT_TRUE(result.load_errors.empty()) << "descriptor sets do not load:\n" << JoinLines(result.load_errors);
  // A fixed count, so a descriptor set missing from the path list is noticed even if nothing else
  // fails. It has to change together with the number of schema files.
  EXPECT_EQ(result.file_count, 12u);
  // What was checked stays in the test's XML report (--gtest_output) rather than its output.
  std::ostringstream notes;
  for (const std::string& note : result.check.notes) notes << note << "\n";
  if (!result.check.notes.empty()) RecordProperty("notes", notes.str());
  // Non-fatal, so one run reports every mismatch and still records the summary below.
  for (const std::string& mismatch : result.check.mismatches) ADD_FAILURE() << mismatch;
  std::ostringstream checked;
  checked << manifest_.messages.size() << " messages, " << manifest_.enums.size() << " enums, "
          << manifest_.RowCount() << " rows checked against " << result.file_count << " files; "
          << result.check.mismatches.size() << " mismatches";
  RecordProperty("checked", checked.str());
}

TEST_F(MotionSchemaManifestTest, EnumValueNamesAreUniqueWithinTheirScope) {
  // Each clash becomes its own failure; an empty result passes.
  for (const std::string& clash : EnumValueNameClashes(manifest_)) ADD_FAILURE() << clash;
}

// The data model counts the messages and enums of the package.
TEST_F(MotionSchemaManifestTest, ManifestHoldsEveryDeclarationOfThePackage) {
  // Both totals are exact: adding or removing a message or enum in the manifest means updating
  // them here.
  EXPECT_EQ(manifest_.messages.size(), 72u);
  EXPECT_EQ(manifest_.enums.size(), 26u);
}

}  // namespace
}  // namespace motion_proto_test

// Checks the generated schemas against the hand-kept schema manifest, and
// checks the manifest checker itself on a small schema with known faults.

#include "filesync/proto/manifest/schema_manifest.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace filesync::proto_manifest {
namespace {

using ::testing::HasSubstr;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, '|')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

// Replaces the one occurrence of `from` in `text`; fails the test when it is
// not there, so that a case cannot silently test nothing.
std::string ReplaceOnce(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture text not found: " << from;
  if (at == std::string::npos) return text;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "fixture text not unique: " << from;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// ---------------------------------------------------------------------------
// The real schemas.
// ---------------------------------------------------------------------------

class GeneratedSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManifestParseResult parsed = ParseSchemaManifest(ReadFile(FILESYNC_SCHEMA_MANIFEST_PATH));
    ASSERT_TRUE(parsed.errors.empty()) << "schema manifest does not parse:\n" << Join(parsed.errors);
    manifest_ = std::move(parsed.manifest);
  }

  SchemaManifest manifest_;
};

TEST_F(GeneratedSchemaTest, EveryRowMatchesTheDescriptorsAndNothingIsMissing) {
  const std::vector<std::string> paths = SplitList(FILESYNC_PROTO_DESCRIPTOR_SET_PATHS);
  ASSERT_FALSE(paths.empty()) << "no descriptor sets were configured";
  DescriptorSetLoader loader;
  for (const std::string& path : paths) loader.AddSetFromFile(path);
  std::vector<const google::protobuf::FileDescriptor*> files = loader.BuildAll();
  ASSERT_TRUE(loader.errors().empty()) << "descriptor sets do not load:\n" << Join(loader.errors());
  ASSERT_FALSE(files.empty());

  ManifestCheckResult result = CheckSchemaManifest(manifest_, files);
  for (const std::string& note : result.notes) std::cout << "note: " << note << "\n";
  for (const std::string& mismatch : result.mismatches) ADD_FAILURE() << mismatch;
  std::cout << manifest_.messages.size() << " messages, " << manifest_.enums.size() << " enums, "
            << manifest_.RowCount() << " rows checked against " << files.size() << " files; "
            << result.mismatches.size() << " mismatches\n";
}

// The data model states how many fields some messages have or which numbers
// are left out; the manifest must agree with those statements.
struct DeclaredNumbers {
  const char* declaration;
  int first;
  int last;
  std::vector<int> absent;
  std::vector<int> extra;  // Numbers beyond last.
};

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
    ASSERT_NE(message, nullptr) << d.declaration;
    std::set<int> listed;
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
    for (const ManifestEnumValue& v : e->values) listed.insert(v.number);
    EXPECT_EQ(listed, Expand(d)) << d.declaration;
  }
  EXPECT_EQ(manifest_.FindEnum("torvy.ds.ItemField")->values.size(), 126u);
  EXPECT_EQ(manifest_.FindEnum("torvy.ds.Status")->values.back().name, "");  // 93 has no name.
  EXPECT_EQ(manifest_.FindMessage("torvy.ds.Item")->fields.size(), 118u);
}

// Enum values are scoped like C++ enumerators: a top-level enum's values share
// the package, a nested enum's values the message. A manifest in which two
// enums of one scope hold the same value name describes a schema protoc
// rejects, so it cannot match the real one.
TEST_F(GeneratedSchemaTest, EnumValueNamesAreUniqueWithinTheirScope) {
  std::map<std::string, std::string> owner;  // "scope.VALUE" -> enum
  for (const ManifestEnum& e : manifest_.enums) {
    const std::string scope = e.full_name.substr(0, e.full_name.rfind('.'));
    for (const ManifestEnumValue& v : e.values) {
      if (v.name.empty()) continue;
      auto [it, inserted] = owner.emplace(scope + "." + v.name, e.full_name);
      EXPECT_TRUE(inserted) << v.name << " is a value of both " << it->second << " and " << e.full_name;
    }
  }
}

// ---------------------------------------------------------------------------
// The checker on a small schema.
// ---------------------------------------------------------------------------

constexpr char kSampleDescriptor[] = R"pb(
  name: "test/sample.proto"
  package: "sample"
  options { optimize_for: LITE_RUNTIME }
  message_type {
    name: "Thing"
    field { name: "id" number: 1 label: LABEL_REQUIRED type: TYPE_STRING }
    field { name: "count" number: 2 label: LABEL_OPTIONAL type: TYPE_INT32 default_value: "-1" }
    field { name: "ratio" number: 3 label: LABEL_OPTIONAL type: TYPE_FLOAT default_value: "0.1" }
    field {
      name: "kind" number: 4 label: LABEL_OPTIONAL type: TYPE_ENUM
      type_name: ".sample.Thing.Kind" default_value: "BIG"
    }
    field { name: "ids" number: 5 label: LABEL_REPEATED type: TYPE_INT64 }
    field { name: "child" number: 6 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".sample.Child" }
    field {
      name: "url" number: 7 label: LABEL_OPTIONAL type: TYPE_STRING
      default_value: "https://host.test/o/token"
    }
    field { name: "mode" number: 8 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".sample.Thing.Mode" }
    field {
      name: "by_key" number: 9 label: LABEL_REPEATED type: TYPE_MESSAGE
      type_name: ".sample.Thing.ByKeyEntry"
    }
    field {
      name: "a" number: 10 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".sample.Child"
      oneof_index: 0
    }
    field { name: "b" number: 11 label: LABEL_OPTIONAL type: TYPE_STRING oneof_index: 0 }
    nested_type {
      name: "ByKeyEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".sample.Child" }
      options { map_entry: true }
    }
    enum_type {
      name: "Kind"
      value { name: "SMALL" number: 1 }
      value { name: "BIG" number: 2 }
    }
    enum_type {
      name: "Mode"
      value { name: "MODE_A" number: 0 }
      value { name: "MODE_B" number: 1 }
    }
    oneof_decl { name: "choice" }
  }
  message_type { name: "Child" }
)pb";

constexpr char kSampleManifest[] = R"(
schema test/sample.proto
message sample.Thing
1 id string required ""
2 count int32 optional -1
3 ratio float optional 0.1
4 kind sample.Thing.Kind optional BIG
5 ids int64 repeated
6 child sample.Child optional
7 url string optional ~"https://?*/o/token"
8 - enum(0-1) optional 0
9 by_key map<string,sample.Child> repeated
10 a sample.Child oneof
11 b string oneof ""
end
enum sample.Thing.Kind
1 SMALL
2 BIG
end
message sample.Child
end
)";

struct CheckerCase {
  const char* what;
  const char* manifest_from;
  const char* manifest_to;
  const char* descriptor_from;
  const char* descriptor_to;
  std::vector<const char*> expected;  // One substring per expected mismatch.
  size_t expected_notes;
};

ManifestCheckResult RunChecker(const std::string& manifest_text, const std::string& descriptor_text,
                               std::vector<std::string>* setup_errors) {
  ManifestParseResult parsed = ParseSchemaManifest(manifest_text);
  setup_errors->insert(setup_errors->end(), parsed.errors.begin(), parsed.errors.end());
  google::protobuf::FileDescriptorProto file;
  if (!google::protobuf::TextFormat::ParseFromString(descriptor_text, &file)) {
    setup_errors->push_back("descriptor text does not parse");
  }
  DescriptorSetLoader loader;
  loader.AddFile(file, "fixture");
  std::vector<const google::protobuf::FileDescriptor*> files = loader.BuildAll();
  setup_errors->insert(setup_errors->end(), loader.errors().begin(), loader.errors().end());
  return CheckSchemaManifest(parsed.manifest, files);
}

TEST(SchemaManifestCheckerTest, ReportsEachKindOfDifference) {
  const std::vector<CheckerCase> kCases = {
      {"matching schema", "", "", "", "", {}, 0},
      {"wrong default", "2 count int32 optional -1", "2 count int32 optional 0", "", "",
       {"sample.Thing field 2 defaults to -1, expected 0"}, 0},
      {"wrong name", "1 id string", "1 key string", "", "",
       {"field 1 is named 'id', expected 'key'"}, 0},
      {"wrong number", "5 ids int64 repeated", "12 ids int64 repeated", "", "",
       {"field 12 (ids) is missing (a field 'ids' has number 5)",
        "field 5 'ids' is not in the manifest"}, 0},
      {"wrong scalar type", "5 ids int64", "5 ids int32", "", "",
       {"field 5 has type int64, expected int32"}, 0},
      {"wrong label", "1 id string required", "1 id string optional", "", "",
       {"field 1 is required, expected optional"}, 0},
      {"wrong float default", "optional 0.1", "optional 0.2", "", "",
       {"field 3 defaults to 0.1"}, 0},
      {"wrong enum default", "optional BIG", "optional SMALL", "", "",
       {"field 4 defaults to BIG (2), expected SMALL"}, 0},
      {"wrong url default", "o/token\"", "o/auth\"", "", "",
       {"field 7 defaults to \"https://host.test/o/token\""}, 0},
      {"anonymous enum lacks a value", "enum(0-1)", "enum(0-2)", "", "",
       {"sample.Thing.Mode lacks value 2"}, 0},
      {"anonymous enum has an extra value", "enum(0-1)", "enum(0)", "", "",
       {"declares MODE_B = 1, which the data model does not"}, 0},
      {"enum value missing from the manifest", "2 BIG\n", "", "", "",
       {"sample.Thing.Kind declares BIG = 2, which is not in the manifest"}, 0},
      {"enum value renamed", "1 SMALL", "1 TINY", "", "",
       {"sample.Thing.Kind value 1 is named SMALL, expected TINY"}, 0},
      {"message missing from the manifest", "message sample.Child\nend\n", "", "", "",
       {"message sample.Child is not in the manifest"}, 0},
      {"manifest message missing from the schema", "message sample.Child\n",
       "message sample.Gone\nend\nmessage sample.Child\n", "", "",
       {"message sample.Gone is missing"}, 0},
      {"wrong map value", "map<string,sample.Child>", "map<string,sample.Thing>", "", "",
       {"field 9 map value is sample.Child, expected sample.Thing"}, 0},
      {"oneof member listed as optional", "10 a sample.Child oneof", "10 a sample.Child optional", "", "",
       {"field 10 is oneof, expected optional", "oneof choice has 2 fields, the manifest 1"}, 0},
      {"wrong message type", "6 child sample.Child", "6 child sample.Thing", "", "",
       {"field 6 has type sample.Child, expected sample.Thing"}, 0},
      {"wrong file", "schema test/sample.proto", "schema test/other.proto", "", "",
       {"message sample.Thing is declared in test/sample.proto, expected test/other.proto",
        "enum sample.Thing.Kind is declared in test/sample.proto",
        "message sample.Child is declared in test/sample.proto"}, 0},
      {"unreferenced enum", "8 - enum(0-1) optional 0", "8 - int32 optional 0", "", "",
       {"field 8 has type sample.Thing.Mode, expected int32",
        "enum sample.Thing.Mode is neither in the manifest nor the type of an enum(...) field"}, 0},
      {"packed repeated field", "", "",
       "name: \"ids\" number: 5 label: LABEL_REPEATED type: TYPE_INT64",
       "name: \"ids\" number: 5 label: LABEL_REPEATED type: TYPE_INT64 options { packed: true }",
       {"field 5 is declared packed"}, 0},
      {"extra field in the schema", "", "",
       "oneof_decl { name: \"choice\" }",
       "oneof_decl { name: \"choice\" }\n field { name: \"x\" number: 99 label: LABEL_OPTIONAL type: TYPE_BOOL }",
       {"sample.Thing field 99 'x' is not in the manifest"}, 0},
      {"full runtime", "", "", "options { optimize_for: LITE_RUNTIME }", "",
       {"test/sample.proto: not compiled for the lite runtime"}, 0},
      {"uint64 for int64 is a note, not a mismatch", "", "",
       "number: 5 label: LABEL_REPEATED type: TYPE_INT64", "number: 5 label: LABEL_REPEATED type: TYPE_UINT64",
       {}, 1},
  };
  for (const CheckerCase& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> setup_errors;
    ManifestCheckResult result =
        RunChecker(ReplaceOnce(kSampleManifest, c.manifest_from, c.manifest_to),
                   ReplaceOnce(kSampleDescriptor, c.descriptor_from, c.descriptor_to), &setup_errors);
    ASSERT_TRUE(setup_errors.empty()) << Join(setup_errors);
    EXPECT_EQ(result.mismatches.size(), c.expected.size()) << Join(result.mismatches);
    for (const char* expected : c.expected) {
      EXPECT_THAT(result.mismatches, ::testing::Contains(HasSubstr(expected))) << Join(result.mismatches);
    }
    EXPECT_EQ(result.notes.size(), c.expected_notes) << Join(result.notes);
  }
}

TEST(SchemaManifestCheckerTest, ConflictingCopiesOfAFileAreRefused) {
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(kSampleDescriptor, &file));
  DescriptorSetLoader loader;
  EXPECT_TRUE(loader.AddFile(file, "first"));
  EXPECT_TRUE(loader.AddFile(file, "identical copy"));
  file.mutable_message_type(0)->mutable_field(1)->set_default_value("-2");
  EXPECT_FALSE(loader.AddFile(file, "changed copy"));
  EXPECT_THAT(loader.errors(), ::testing::ElementsAre(HasSubstr("test/sample.proto differs")));
  EXPECT_FALSE(loader.AddSerializedSet("\xff\xff", "garbage"));
  EXPECT_FALSE(loader.AddSetFromFile("/nonexistent/x.desc"));
}

TEST(SchemaManifestParserTest, ReportsEveryMalformedLine) {
  const std::string text =
      "schema a.proto\n"
      "message p.M\n"
      "1 a int32 optional\n"          // 3: scalar without default
      "2 b int32 sometimes 0\n"       // 4: unknown label
      "3 c string repeated \"\"\n"    // 5: repeated with a default
      "4 d enum(3-1) optional 3\n"    // 6: empty range
      "5 e bool optional false\n"
      "5 f bool optional false\n"     // 8: number twice
      "6 \"open string optional\n"    // 9: unterminated quote
      "end\n"
      "7 g bool optional false\n"     // 11: outside a declaration
      "enum p.E\n"
      "1 ONE\n"
      "1 UNO\n"                       // 14: value twice
      "message p.M\n"                 // 15: missing end, declared twice
      "end\n";
  ManifestParseResult result = ParseSchemaManifest(text);
  EXPECT_THAT(result.errors,
              ::testing::ElementsAre(
                  HasSubstr("line 3: a singular scalar needs its default"), HasSubstr("line 4: unknown label"),
                  HasSubstr("line 5: a repeated field has no default"), HasSubstr("line 6: malformed enum"),
                  HasSubstr("line 8: field 5 listed twice"), HasSubstr("line 9: unterminated quote"),
                  HasSubstr("line 11: row outside"), HasSubstr("line 14: value 1 listed twice"),
                  HasSubstr("line 15: 'message' inside an open declaration"),
                  HasSubstr("line 15: p.M is declared twice")));
  ASSERT_EQ(result.manifest.messages.size(), 2u);
  EXPECT_EQ(result.manifest.messages[0].fields.size(), 2u);  // Both rows numbered 5.
}

TEST(SchemaManifestParserTest, ReadsQuotedDefaultsWithBlanksAndUnnamedRows) {
  ManifestParseResult result = ParseSchemaManifest(
      "schema a.proto\nmessage p.M\n1 - string optional \"a b\"  # comment\nend\n"
      "enum p.E\n0 -\nend\n");
  ASSERT_TRUE(result.errors.empty()) << Join(result.errors);
  const ManifestField& field = result.manifest.messages[0].fields[0];
  EXPECT_EQ(field.name, "");
  EXPECT_EQ(*field.default_value, "\"a b\"");
  EXPECT_EQ(result.manifest.enums[0].values[0].name, "");
  EXPECT_EQ(result.manifest.RowCount(), 2u);
}

}  // namespace
}  // namespace filesync::proto_manifest

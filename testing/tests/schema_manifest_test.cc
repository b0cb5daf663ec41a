// Checks the schema manifest checker itself, on a small schema with known
// faults, and its parser on malformed manifests.

#include "testing/schema_manifest.h"

#include <string>
#include <vector>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace proto_testing {
namespace {

using ::testing::HasSubstr;

// Replaces the one occurrence of `from` in `text`; fails the test when it is
// not there, so that a case cannot silently test nothing.
std::string ReplaceOnce(const std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` means that the case leaves this fixture alone. It has to return before the
  // search: find("") matches at 0 and again at 1, so the uniqueness check below would fail.
  if (from.empty()) return text;
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture text not found: " << from;
  if (at == std::string::npos) return text;
  // Searching from at + 1 rather than past the match also catches an overlapping second
  // occurrence. The failure is only recorded: the first occurrence is still replaced and the case
  // runs on.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "fixture text not unique: " << from;
  return text.substr(0, at) + to + text.substr(at + from.size());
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

// One edit of the fixtures and what the checker must then say. The two from/to pairs go through
// ReplaceOnce, one for the manifest and one for the descriptor, so a non-empty `from` must occur
// exactly once in its fixture, and an empty one leaves that fixture unchanged.
struct CheckerCase {
  const char* what;
  const char* manifest_from;
  const char* manifest_to;
  const char* descriptor_from;
  const char* descriptor_to;
  std::vector<const char*> expected;  // One substring per expected mismatch.
  // Notes are differences that the checker reports apart from mismatches. Only their number is
  // compared, not their text.
  size_t expected_notes;
};

// Parses both texts, builds the descriptors and compares them. Problems with the inputs do not
// stop it: they are appended to `setup_errors` and the check still runs on whatever was read. The
// result therefore means something only when `setup_errors` is empty, which the caller has to
// check first.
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
  // Read after BuildAll, so that errors recorded while adding the file and while building are both
  // collected.
  setup_errors->insert(setup_errors->end(), loader.errors().begin(), loader.errors().end());
  return CheckSchemaManifest(parsed.manifest, files);
}

// Runs the checker once per case, each time from fresh copies of the two fixtures, so that no edit
// carries over into the next case. A case passes only if the number of mismatches is exact and its
// expected substrings are found, which also catches follow-on reports that one edit should not
// cause.
TEST(SchemaManifestCheckerTest, ReportsEachKindOfDifference) {
  // Some edits rightly give more than one mismatch. Moving row 5 to number 12 leaves manifest
  // field 12 without a counterpart and schema field 5 without a row, hence two. In the extension
  // cases the descriptor's `end` is exclusive while the manifest's last number is inclusive: start
  // 100, end 200 is the row `extensions 100 199`, start 12, end 13 is the single number 12, and
  // end 536870912 corresponds to `max`.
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
      {"packed on both sides", "5 ids int64 repeated", "5 ids int64 repeated packed",
       "name: \"ids\" number: 5 label: LABEL_REPEATED type: TYPE_INT64",
       "name: \"ids\" number: 5 label: LABEL_REPEATED type: TYPE_INT64 options { packed: true }",
       {}, 0},
      {"packed only in the manifest", "5 ids int64 repeated", "5 ids int64 repeated packed", "", "",
       {"field 5 is written one element per tag; the manifest declares it packed"}, 0},
      {"extension range on both sides", "11 b string oneof \"\"\n",
       "11 b string oneof \"\"\nextensions 100 199\nextensions 20000 max\n",
       "oneof_decl { name: \"choice\" }",
       "oneof_decl { name: \"choice\" }\n extension_range { start: 100 end: 200 }\n"
       " extension_range { start: 20000 end: 536870912 }",
       {}, 0},
      {"extension range only in the schema", "", "",
       "oneof_decl { name: \"choice\" }",
       "oneof_decl { name: \"choice\" }\n extension_range { start: 12 end: 13 }",
       {"sample.Thing declares the extension range 12, which is not in the manifest"}, 0},
      {"extension range only in the manifest", "11 b string oneof \"\"\n",
       "11 b string oneof \"\"\nextensions 20000 max\n", "", "",
       {"sample.Thing lacks the extension range 20000 to max"}, 0},
      {"extension range of another size", "11 b string oneof \"\"\n",
       "11 b string oneof \"\"\nextensions 100 150\n",
       "oneof_decl { name: \"choice\" }",
       "oneof_decl { name: \"choice\" }\n extension_range { start: 100 end: 200 }",
       {"lacks the extension range 100 to 150", "declares the extension range 100 to 199"}, 0},
      {"uint64 for int64 is a note, not a mismatch", "", "",
       "number: 5 label: LABEL_REPEATED type: TYPE_INT64", "number: 5 label: LABEL_REPEATED type: TYPE_UINT64",
       {}, 1},
  };
  for (const CheckerCase& c : kCases) {
    // The cases share the assertions below, so without this a failure would not tell which of them
    // it belongs to.
    SCOPED_TRACE(c.what);
    std::vector<std::string> setup_errors;
    ManifestCheckResult result =
        RunChecker(ReplaceOnce(kSampleManifest, c.manifest_from, c.manifest_to),
                   ReplaceOnce(kSampleDescriptor, c.descriptor_from, c.descriptor_to), &setup_errors);
    // Ends the whole test, later cases included: with a fixture that does not parse or build, the
    // mismatches would say nothing about the checker.
    ASSERT_TRUE(setup_errors.empty()) << JoinLines(setup_errors);
    // The substrings below cannot reveal an additional, unexpected mismatch; the count does. For
    // the "matching schema" case it is the check that nothing was reported.
    EXPECT_EQ(result.mismatches.size(), c.expected.size()) << JoinLines(result.mismatches);
    for (const char* expected : c.expected) {
      // Contains ignores the position, so the cases do not depend on the order in which the
      // checker reports.
      EXPECT_THAT(result.mismatches, ::testing::Contains(HasSubstr(expected))) << JoinLines(result.mismatches);
    }
    // Keeps the two severities apart: uint64 in the schema for int64 in the manifest must give one
    // note and no mismatch, and the other cases must give no note.
    EXPECT_EQ(result.notes.size(), c.expected_notes) << JoinLines(result.notes);
  }
}

// Adding the same file name again is accepted while the content is identical and refused once it
// differs, here by a single default value. The last two calls cover input that cannot be read at
// all.
TEST(SchemaManifestCheckerTest, ConflictingCopiesOfAFileAreRefused) {
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(kSampleDescriptor, &file));
  DescriptorSetLoader loader;
  EXPECT_TRUE(loader.AddFile(file, "first"));
  EXPECT_TRUE(loader.AddFile(file, "identical copy"));
  // These are positions, not field numbers: message 0 is Thing, and its field at index 1 is
  // `count`, number 2, whose default goes from -1 to -2.
  file.mutable_message_type(0)->mutable_field(1)->set_default_value("-2");
  EXPECT_FALSE(loader.AddFile(file, "changed copy"));
  // Exactly one error also proves that the identical copy added none. The check stands before the
  // two calls below because their failures may record errors too.
  EXPECT_THAT(loader.errors(), ::testing::ElementsAre(HasSubstr("test/sample.proto differs")));
  // Both bytes have the continuation bit set, so the first tag of the message never ends and
  // parsing must fail.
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

TEST(SchemaManifestParserTest, ReportsMalformedPackedAndExtensionRows) {
  const std::string text =
      "extensions 1\n"                 // 1: outside a message
      "schema a.proto\n"
      "message p.M\n"
      "1 a string repeated packed\n"   // 4: strings are not packed
      "2 b p.Other repeated packed\n"  // 5: messages are not packed
      "3 c int32 repeated packed\n"
      "extensions 5 3\n"               // 7: empty range
      "extensions 0\n"                 // 8: below the first field number
      "extensions 10 20\n"
      "extensions 20 max\n"            // 10: overlaps 10 to 20
      "extensions 30 40 50\n"          // 11: too many numbers
      "end\n";
  ManifestParseResult result = ParseSchemaManifest(text);
  EXPECT_THAT(result.errors,
              ::testing::ElementsAre(HasSubstr("line 1: 'extensions' outside a message"),
                                     HasSubstr("line 4: strings and bytes cannot be packed"),
                                     HasSubstr("line 5: only repeated scalars and enums can be packed"),
                                     HasSubstr("line 7: an extension range is"),
                                     HasSubstr("line 8: an extension range is"),
                                     HasSubstr("line 10: extension range overlaps another"),
                                     HasSubstr("line 11: an extension range is")));
  ASSERT_EQ(result.manifest.messages.size(), 1u);
  const ManifestMessage& message = result.manifest.messages[0];
  ASSERT_EQ(message.fields.size(), 1u);
  EXPECT_TRUE(message.fields[0].packed);
  // The word `packed` stands where a singular row has its default, and must not be taken for one.
  EXPECT_FALSE(message.fields[0].default_value.has_value());
  ASSERT_EQ(message.extension_ranges.size(), 2u);  // The overlapping range is kept, and reported.
  EXPECT_EQ(message.extension_ranges[0].first, 10);
  EXPECT_EQ(message.extension_ranges[0].last, 20);
  // `max` becomes 536870911, that is 2^29 - 1, the largest field number protobuf allows. It is
  // inclusive, one less than the exclusive end used in the descriptor fixtures above.
  EXPECT_EQ(message.extension_ranges[1].last, 536870911);
}

// Covers the parts of a row that a plain split at blanks would get wrong: a quoted default with a
// blank inside it and a trailing comment. It also covers `-` as the name, for a field and for an
// enum value.
TEST(SchemaManifestParserTest, ReadsQuotedDefaultsWithBlanksAndUnnamedRows) {
  ManifestParseResult result = ParseSchemaManifest(
      "schema a.proto\nmessage p.M\n1 - string optional \"a b\"  # comment\nend\n"
      "enum p.E\n0 -\nend\n");
  // Stops before the lines below index into the lists, whose entries may be absent if a row was
  // refused.
  ASSERT_TRUE(result.errors.empty()) << JoinLines(result.errors);
  const ManifestField& field = result.manifest.messages[0].fields[0];
  EXPECT_EQ(field.name, "");
  // The quotes stay part of the stored default, and the comment behind it does not. The text is
  // kept as written in the manifest, not as the bare string value.
  EXPECT_EQ(*field.default_value, "\"a b\"");
  EXPECT_EQ(result.manifest.enums[0].values[0].name, "");
  // One field row and one enum value make two; the schema, message, enum and end lines are not
  // counted.
  EXPECT_EQ(result.manifest.RowCount(), 2u);
}

}  // namespace
}  // namespace proto_testing

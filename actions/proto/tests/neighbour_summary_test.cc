// The neighbour summaries: the builder's and the verticals' documents list, field by
// field, what they use of the data-model messages (name, number, label, type, some
// defaults, enum values, extensions). manifest/neighbour_summaries.txt holds those lists
// as the extractor read them; every entry must match the generated pool, or stand in
// manifest/summary_disagreements.txt with the schema's own reading. The schema holds
// where the two differ; the disagreement list is the name map of the builder's code.

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include "actions/proto/testing/manifest_files.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A field's type as the summaries write it: the scalar name or the full type name.
std::string TypeOf(const FieldDescriptor* field) {
  if (field->message_type() != nullptr) return field->message_type()->full_name();
  if (field->enum_type() != nullptr) return field->enum_type()->full_name();
  return field->type_name();
}

// The summaries name types in full or by their last names ("ActionStatus").
bool TypeMatches(const std::string& summary, const std::string& schema) {
  if (summary == schema) return true;
  return schema.size() > summary.size() &&
         schema.compare(schema.size() - summary.size() - 1, std::string::npos,
                        "." + summary) == 0;
}

std::string LabelOf(const FieldDescriptor* field) {
  switch (field->label()) {
    case FieldDescriptor::LABEL_REQUIRED:
      return "required";
    case FieldDescriptor::LABEL_REPEATED:
      return "repeated";
    default:
      return "optional";
  }
}

// The default a field reads while absent, declared or not, as text.
std::string DefaultOf(const FieldDescriptor* field) {
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      return field->default_value_bool() ? "true" : "false";
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(field->default_value_int32());
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(field->default_value_int64());
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(field->default_value_uint32());
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(field->default_value_uint64());
    case FieldDescriptor::CPPTYPE_ENUM:
      return field->default_value_enum()->name();
    case FieldDescriptor::CPPTYPE_STRING:
      return field->default_value_string();
    default:
      return "-";
  }
}

// The schema's reading of what one summary entry speaks of, in the entry's own form
// without document and line; "absent" when the schema has no such thing.
struct Reading {
  std::string schema;  // The schema's reading.
  bool agrees;         // Whether the summary entry says the same.
};

Reading ReadField(const std::vector<std::string>& w) {
  // field DOC LINE MESSAGE NAME NUMBER LABEL TYPE DEFAULT
  const auto* message = DescriptorPool::generated_pool()->FindMessageTypeByName(w[3]);
  if (message == nullptr) return {"absent", false};
  const FieldDescriptor* field = message->FindFieldByNumber(std::stoi(w[5]));
  if (field == nullptr) return {"absent", false};
  const std::string label = LabelOf(field);
  const std::string type = TypeOf(field);
  const std::string default_text = field->is_repeated() ? "-" : DefaultOf(field);
  const bool label_agrees =
      w[6] == "-" ? !field->is_repeated() : w[6] == label;
  const bool agrees = field->name() == w[4] && label_agrees && TypeMatches(w[7], type) &&
                      (w[8] == "-" || w[8] == default_text);
  return {"field " + w[3] + " " + field->name() + " " + w[5] + " " + label + " " + type +
              " " + (w[8] == "-" ? "-" : default_text),
          agrees};
}

Reading ReadValue(const std::vector<std::string>& w) {
  // value DOC LINE ENUM NAME NUMBER
  const EnumDescriptor* enum_type = DescriptorPool::generated_pool()->FindEnumTypeByName(w[3]);
  if (enum_type == nullptr) return {"absent", false};
  const auto* value = enum_type->FindValueByNumber(std::stoi(w[5]));
  if (value == nullptr) return {"absent", false};
  return {"value " + w[3] + " " + value->name() + " " + w[5], value->name() == w[4]};
}

Reading ReadExtension(const std::vector<std::string>& w) {
  // extension DOC LINE EXTENDEE NAME NUMBER TYPE SCOPE
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const auto* extendee = pool->FindMessageTypeByName(w[3]);
  if (extendee == nullptr) return {"absent", false};
  const FieldDescriptor* extension = pool->FindExtensionByNumber(extendee, std::stoi(w[5]));
  if (extension == nullptr) return {"absent", false};
  const std::string scope =
      extension->extension_scope() == nullptr ? "-" : extension->extension_scope()->full_name();
  const bool agrees = extension->name() == w[4] && TypeMatches(w[6], TypeOf(extension)) &&
                      (w[7] == "-" || w[7] == scope);
  return {"extension " + w[3] + " " + extension->name() + " " + w[5] + " " +
              TypeOf(extension) + " " + (w[7] == "-" ? "-" : scope),
          agrees};
}

Reading ReadType(const std::vector<std::string>& w) {
  // type DOC LINE TYPE SCHEMA_FILE
  const auto* message = DescriptorPool::generated_pool()->FindMessageTypeByName(w[3]);
  if (message == nullptr) return {"absent", false};
  return {"type " + w[3] + " " + message->file()->name(), message->file()->name() == w[4]};
}

Reading ReadEntry(const std::vector<std::string>& w) {
  static const std::map<std::string, size_t> kWidths = {
      {"field", 9}, {"value", 6}, {"extension", 8}, {"type", 5}};
  const auto width = kWidths.find(w.empty() ? "" : w[0]);
  if (width == kWidths.end() || w.size() != width->second) return {"unreadable entry", false};
  if (w[0] == "field") return ReadField(w);
  if (w[0] == "value") return ReadValue(w);
  if (w[0] == "extension") return ReadExtension(w);
  return ReadType(w);
}

// An entry without its line number: the key of the disagreement list.
std::string KeyOf(const std::vector<std::string>& w) {
  std::string key = w[0] + " " + w[1];
  for (size_t i = 3; i < w.size(); ++i) key += " " + w[i];
  return key;
}

class NeighbourSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(actions_proto_testing::ReadManifestLines("neighbour_summaries.txt", &entries_,
                                                         &error))
        << error;
    std::vector<std::string> listed;
    ASSERT_TRUE(actions_proto_testing::ReadManifestLines("summary_disagreements.txt", &listed,
                                                         &error))
        << error;
    // "SUMMARY ENTRY WITHOUT ITS LINE => SCHEMA READING"
    for (const std::string& line : listed) {
      const size_t arrow = line.find(" => ");
      ASSERT_NE(arrow, std::string::npos) << line;
      ASSERT_TRUE(disagreements_.emplace(line.substr(0, arrow), line.substr(arrow + 4)).second)
          << "listed twice: " << line;
    }
  }

  std::vector<std::string> entries_;
  std::map<std::string, std::string> disagreements_;
};

TEST_F(NeighbourSummaryTest, EveryEntryMatchesThePoolOrIsAListedDisagreement) {
  std::set<std::string> used;
  std::map<std::string, int> per_document;
  for (const std::string& line : entries_) {
    const std::vector<std::string> words = Split(line);
    const Reading reading = ReadEntry(words);
    ASSERT_NE(reading.schema, "unreadable entry") << line;
    ++per_document[words[1]];
    const std::string key = KeyOf(words);
    const auto listed = disagreements_.find(key);
    if (reading.agrees) {
      EXPECT_EQ(listed, disagreements_.end())
          << "listed as a disagreement, but the schema agrees: " << key;
      continue;
    }
    if (listed == disagreements_.end()) {
      ADD_FAILURE() << "the summary disagrees with the schema and is not listed:\n  " << key
                    << " => " << reading.schema;
      continue;
    }
    EXPECT_EQ(listed->second, reading.schema) << "the listed schema reading is stale: " << key;
    used.insert(key);
  }
  for (const auto& [key, schema] : disagreements_) {
    EXPECT_EQ(used.count(key), 1u) << "a listed disagreement without its summary entry: " << key;
  }
  // Both documents' lists were read.
  EXPECT_GT(per_document["builder"], 900);
  EXPECT_GT(per_document["verticals"], 700);
}

// The check itself: a summary entry that misnames a field, gives it another number's
// type, or names a value the enum does not have, is a disagreement.
TEST(NeighbourSummaryReadingTest, MisreadEntriesDisagree) {
  const std::vector<std::string> wrong[] = {
      Split("field x 1 nlp_semantic_parsing.models.planning.Planning selection 4 repeated "
            "Anchor -"),
      Split("field x 1 nlp_semantic_parsing.models.media.Medium is_brindle 7 - bool true"),
      Split("field x 1 orvun.ActionV2 execute 1 repeated bool -"),
      Split("value x 1 nlp_semantic_parsing.models.planning.Planning.PlanIntent EXPERIMENTAL 10"),
      Split("extension x 1 orvun.ActionV2 action_input 109594883 orvun.StringFactoryInput -"),
      Split("type x 1 orvun.ActionV2 quality/orvun/api/proto/modular_action.proto")};
  for (const auto& words : wrong) EXPECT_FALSE(ReadEntry(words).agrees) << KeyOf(words);
  const std::vector<std::string> right[] = {
      Split("field x 1 nlp_semantic_parsing.models.planning.Planning intent 4 - PlanIntent -"),
      Split("field x 1 nlp_semantic_parsing.models.media.Medium is_brindle 7 - bool false"),
      Split("value x 1 nlp_semantic_parsing.models.planning.Planning.PlanIntent MORNING_BRIEF 10"),
      Split("extension x 1 orvun.ActionV2 string_factory_action_input 109594883 "
            "orvun.StringFactoryInput orvun.StringFactoryExtension"),
      Split("type x 1 orvun.ActionV2 quality/orvun/api/proto/action_v2.proto")};
  for (const auto& words : right) EXPECT_TRUE(ReadEntry(words).agrees) << KeyOf(words);
}

}  // namespace

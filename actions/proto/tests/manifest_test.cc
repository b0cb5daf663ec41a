// The independent schema check: every file of the committed manifests (written from
// the data-model tables, never from the .proto files) must match what protoc built
// into the generated pool, down to declaration order, defaults and whether they are
// declared, oneofs, extensions, ranges, imports and the compared options.

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "actions/proto/testing/manifest_files.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::DescriptorProto;
using google::protobuf::EnumDescriptorProto;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::FileDescriptorSet;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::util::MessageDifferencer;

// What the comparison leaves out, and why. Everything else of the descriptors is
// compared; Normalize() below is exactly this list.
struct Exemption {
  // ExemptionsSayWhy prints this as the label of a failing entry.
  const char* what;
  // ExemptionsSayWhy asks for more than 10 characters here, so an entry with a blank or token
  // reason fails.
  const char* why;
};
// Nothing in the comparison reads this table, so adding or removing a row changes no result.
// Normalize() and its helpers hold the matching steps as separate code, and a row and its step
// have to be changed together.
constexpr Exemption kExemptions[] = {
    {"order of messages, enums and extensions within a file or message",
     "the tables fix the declaration order of fields and enum values only"},
    {"json_name", "every JSON name is the default one, derived from the field name"},
    {"file options other than optimize_for and cc_enable_arenas",
     "generator options of other languages do not affect the generated classes"},
    {"custom options (unknown fields of an options message)",
     "their declarations are not part of this schema set"},
    {"source_code_info", "comments and source spans"},
    {"syntax field", "checked on the FileDescriptor itself, which reports proto2 as such"},
    {"value names of orvun_hqp.MediaActionTriggeringInfo.MediaDataSource",
     "the tables give only UNKNOWN = 0 and leave the other 24 names open; numbers and "
     "order are compared"},
    {"name and package of the one schema file the tables give by its role only",
     "the tables describe it as the empty schema of an advertising e-mail opt-out service "
     "in a package of its own; ReadManifest fills in the names this library gives it"},
    {"declaration order of orvun.ActionType after its first value",
     "the tables fix UNKNOWN_ACTION_TYPE = 0 as the first value and leave the order of the "
     "others open; the first value and the set of names and numbers are compared"},
};

// The enum whose value names the tables leave open, as (package, message, enum).
constexpr const char* kOpenNamesPackage = "orvun_hqp";
// Normalize() looks for this name among the top-level messages of the package, and for the enum
// among that message's direct children. If either moved to another level, the value names would be
// compared again.
constexpr const char* kOpenNamesMessage = "MediaActionTriggeringInfo";
constexpr const char* kOpenNamesEnum = "MediaDataSource";
// The enum whose value order after the first the tables leave open, as (package, enum).
constexpr const char* kOpenOrderPackage = "orvun";
// Looked up among the file's top-level enums; a nested enum of the same name keeps its strict
// order.
constexpr const char* kOpenOrderEnum = "ActionType";

// Reorders the element pointers inside the repeated field, so no message is copied. The
// differencer pairs repeated elements by index, so both sides need a common order first: {B, A}
// against {A, B} would otherwise report both entries as different.
template <typename T>
void SortByName(google::protobuf::RepeatedPtrField<T>* items) {
  std::sort(items->pointer_begin(), items->pointer_end(),
            [](const T* a, const T* b) { return a->name() < b->name(); });
}

// Drops the custom options of `holder` (unknown fields of its options message), and
// the options message itself when nothing is left in it.
template <typename Holder>
void DropCustomOptions(Holder* holder) {
  // Without this return, mutable_options() would create an empty options message, and its mere
  // presence would count as a difference against a side that has none.
  if (!holder->has_options()) return;
  holder->mutable_options()->mutable_unknown_fields()->Clear();
  // Zero bytes means that no option is set. An option written out with its default value, such as
  // deprecated = false, still takes bytes in these proto2 messages, so it stays and is compared.
  if (holder->options().ByteSizeLong() == 0) holder->clear_options();
}

// Serves plain fields and extensions alike. Number, label, type, default value and oneof index are
// left untouched and so take part in the comparison.
void NormalizeField(google::protobuf::FieldDescriptorProto* field) {
  field->clear_json_name();
  DropCustomOptions(field);
}

// The values keep their declaration order here; Normalize() relaxes it later for a single enum.
void NormalizeEnum(EnumDescriptorProto* enum_type) {
  DropCustomOptions(enum_type);
  for (auto& value : *enum_type->mutable_value()) DropCustomOptions(&value);
}

// Recurses through the nested types, map entries among them, so the same exemptions apply at each
// depth of a message tree.
void NormalizeMessage(DescriptorProto* message) {
  for (auto& field : *message->mutable_field()) NormalizeField(&field);
  for (auto& extension : *message->mutable_extension()) NormalizeField(&extension);
  for (auto& enum_type : *message->mutable_enum_type()) NormalizeEnum(&enum_type);
  for (auto& nested : *message->mutable_nested_type()) NormalizeMessage(&nested);
  // Types and extensions are sorted, but fields and oneofs stay in place. Their order is part of
  // the comparison, and a field's oneof_index is a position in the oneof list, which a sort would
  // turn into a wrong reference.
  SortByName(message->mutable_nested_type());
  SortByName(message->mutable_enum_type());
  SortByName(message->mutable_extension());
  DropCustomOptions(message);
}

// Edits the file in place and has to run on both sides of a comparison. A call on one side alone
// would report the exempted parts as differences.
void Normalize(FileDescriptorProto* file) {
  file->clear_source_code_info();
  file->clear_syntax();
  for (auto& message : *file->mutable_message_type()) NormalizeMessage(&message);
  for (auto& enum_type : *file->mutable_enum_type()) NormalizeEnum(&enum_type);
  for (auto& extension : *file->mutable_extension()) NormalizeField(&extension);
  SortByName(file->mutable_message_type());
  SortByName(file->mutable_enum_type());
  SortByName(file->mutable_extension());
  if (file->package() == kOpenNamesPackage) {
    for (auto& message : *file->mutable_message_type()) {
      if (message.name() != kOpenNamesMessage) continue;
      for (auto& enum_type : *message.mutable_enum_type()) {
        if (enum_type.name() != kOpenNamesEnum) continue;
        // With the names cleared on both sides, the numbers and their sequence are still compared,
        // so an inserted or moved value shows up.
        for (auto& value : *enum_type.mutable_value()) value.clear_name();
      }
    }
  }
  if (file->package() == kOpenOrderPackage) {
    for (auto& enum_type : *file->mutable_enum_type()) {
      // With no values, pointer_begin() + 1 below would lie past the end; with a single value
      // there is nothing to reorder.
      if (enum_type.name() != kOpenOrderEnum || enum_type.value_size() < 2) continue;
      auto* values = enum_type.mutable_value();
      // Starts at the second element, so the first value is still compared by position. Values 0,
      // 7, 3 become 0, 3, 7 on both sides, and each name then meets the one with the same number.
      std::sort(values->pointer_begin() + 1, values->pointer_end(),
                [](const auto* a, const auto* b) { return a->number() < b->number(); });
    }
  }
  if (file->has_options()) {
    // Copying through the has tests preserves whether an option is declared: optimize_for = SPEED
    // written out stays different from no optimize_for, although both read as SPEED.
    google::protobuf::FileOptions kept;
    if (file->options().has_optimize_for()) kept.set_optimize_for(file->options().optimize_for());
    if (file->options().has_cc_enable_arenas()) {
      kept.set_cc_enable_arenas(file->options().cc_enable_arenas());
    }
    *file->mutable_options() = kept;
    // A file that had nothing but generator options for other languages ends up without an options
    // message, like a manifest entry that declares none.
    if (kept.ByteSizeLong() == 0) file->clear_options();
  }
}

// Reports each difference with a path of names ("message_type[FeatureSet].field[name]
// .default_value"), so a mismatch says where it is without counting indexes. The
// differencer hands each report the innermost messages compared; the path is named by
// walking it from the two roots.
class NamedPathReporter : public MessageDifferencer::Reporter {
 public:
  // Holds references to both roots and a pointer to the list, so all three must outlive the
  // reporter. The roots must be the messages given to Compare(), in the same order, because paths
  // are resolved against them.
  NamedPathReporter(const Message& built_root, const Message& manifest_root,
                    std::vector<std::string>* out)
      : built_root_(built_root), manifest_root_(manifest_root), out_(out) {}

  // Added means present in the second argument of Compare(), which Differences() makes the
  // manifest. Hence the manifest root and the new_index side of the path.
  void ReportAdded(const Message&, const Message& manifest_side,
                   const std::vector<MessageDifferencer::SpecificField>& path) override {
    out_->push_back("only in the manifest: " + Name(manifest_root_, path, true) + " = " +
                    Value(manifest_side, path.back(), true));
  }
  // The mirror case: the element exists in the first message, so the path is followed by index
  // from the built root.
  void ReportDeleted(const Message& built, const Message&,
                     const std::vector<MessageDifferencer::SpecificField>& path) override {
    out_->push_back("only in the schema: " + Name(built_root_, path, false) + " = " +
                    Value(built, path.back(), false));
  }
  void ReportModified(const Message& built, const Message& manifest_side,
                      const std::vector<MessageDifferencer::SpecificField>& path) override {
    // A modified message is reported through its modified fields.
    const FieldDescriptor* field = path.back().field;
    // Without this return, one changed field number would be reported for itself and again for the
    // field and message elements around it.
    if (field != nullptr && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) return;
    out_->push_back(Name(built_root_, path, false) + ": " + Value(built, path.back(), false) +
                    " in the schema, " + Value(manifest_side, path.back(), true) +
                    " in the manifest");
  }

 private:
  // The flag has to match the root: true reads new_index and goes with the manifest, false reads
  // index and goes with the built file. Steps for message_type, field and number could give
  // "message_type[LatLng].field[lat_degrees].number".
  static std::string Name(const Message& root,
                          const std::vector<MessageDifferencer::SpecificField>& path,
                          bool second) {
    std::string text;
    const Message* current = &root;
    for (const auto& step : path) {
      // An unknown field has no descriptor to name or to descend through, so the walk ends here.
      if (step.field == nullptr) {
        text += ".<unknown field>";
        break;
      }
      if (!text.empty()) text += ".";
      text += step.field->name();
      const int index = second ? step.new_index : step.index;
      // Stays null for a scalar step or an index outside the list. The brackets then show the
      // index, and later steps do not try to descend.
      const Message* next = nullptr;
      if (current != nullptr && step.field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        const Reflection* reflection = current->GetReflection();
        if (!step.field->is_repeated()) {
          // For an unset field this is the default instance, so the pointer is valid either way.
          next = &reflection->GetMessage(*current, step.field);
        } else if (index >= 0 && index < reflection->FieldSize(*current, step.field)) {
          next = &reflection->GetRepeatedMessage(*current, step.field, index);
        }
      }
      if (step.field->is_repeated()) {
        const FieldDescriptor* name =
            next == nullptr ? nullptr : next->GetDescriptor()->FindFieldByName("name");
        // Elements without a set string name fall back to their index: an import shows as
        // dependency[2], and an enum value whose name Normalize() cleared as value[3].
        if (name != nullptr && name->type() == FieldDescriptor::TYPE_STRING &&
            next->GetReflection()->HasField(*next, name)) {
          text += "[" + next->GetReflection()->GetString(*next, name) + "]";
        } else {
          text += "[" + std::to_string(index) + "]";
        }
      }
      current = next;
    }
    return text;
  }

  // The value of the last step, read from the innermost message that holds it.
  static std::string Value(const Message& holder, const MessageDifferencer::SpecificField& step,
                           bool second) {
    const FieldDescriptor* field = step.field;
    // Reflection treats a field of another message type as a fatal error, so a holder that does
    // not own the step's field gives a question mark instead.
    if (field == nullptr || field->containing_type() != holder.GetDescriptor()) return "?";
    const Reflection* reflection = holder.GetReflection();
    const int index = second ? step.new_index : step.index;
    google::protobuf::TextFormat::Printer printer;
    // Keeps a whole message value on one line of the report.
    printer.SetSingleLineMode(true);
    std::string value;
    if (field->is_repeated()) {
      if (index < 0 || index >= reflection->FieldSize(holder, field)) return "?";
      printer.PrintFieldValueToString(holder, field, index, &value);
    } else if (!reflection->HasField(holder, field)) {
      // Printing an unset field would show its default and hide that the two sides differ in
      // presence.
      return "<unset>";
    } else {
      // TextFormat expects index -1 for a field that is not repeated.
      printer.PrintFieldValueToString(holder, field, -1, &value);
    }
    return value;
  }

  const Message& built_root_;
  const Message& manifest_root_;
  std::vector<std::string>* out_;
};

// An empty result means that the two are equal. The differencer keeps its default settings:
// repeated fields are matched by position, and a field set to its default differs from an unset
// one, so a default declared on one side shows up. Both arguments are expected to have passed
// through Normalize().
std::vector<std::string> Differences(const FileDescriptorProto& built,
                                     const FileDescriptorProto& manifest) {
  std::vector<std::string> out;
  NamedPathReporter reporter(built, manifest, &out);
  MessageDifferencer differencer;
  differencer.ReportDifferencesTo(&reporter);
  // The returned bool is not needed, since the reporter has filled the list. The argument order
  // gives "added" and "deleted" their meaning in the reporter.
  differencer.Compare(built, manifest);
  return out;
}

class ManifestTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(actions_proto_testing::ReadManifest(GetParam(), &manifest_, &error)) << error;
    // An empty set would let the loops in the tests pass without comparing anything. A fatal
    // failure in SetUp() also keeps the test body from running.
    ASSERT_GT(manifest_.file_size(), 0);
  }

  FileDescriptorSet manifest_;
};

// Each expected file is looked up by name, copied out of the pool, normalized like its manifest
// entry and compared. The differences of a file go into one failure message, and the loop
// continues with the next file unless a lookup fails.
TEST_P(ManifestTest, EveryFileMatchesTheGeneratedPool) {
  for (const FileDescriptorProto& expected : manifest_.file()) {
    SCOPED_TRACE(expected.name());
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(expected.name());
    ASSERT_NE(file, nullptr) << "not in the generated pool";
    // Syntax is checked before normalizing, which clears it. A manifest entry without a syntax
    // would pass as proto2 here, so the next check demands that it be written out.
    EXPECT_EQ(file->syntax(), expected.syntax() == "proto3" ? FileDescriptor::SYNTAX_PROTO3
                                                             : FileDescriptor::SYNTAX_PROTO2);
    EXPECT_TRUE(expected.syntax() == "proto2" || expected.syntax() == "proto3")
        << expected.syntax();

    FileDescriptorProto built;
    file->CopyTo(&built);
    // A copy, because normalizing edits in place and the manifest entry is const.
    FileDescriptorProto wanted = expected;
    Normalize(&built);
    Normalize(&wanted);
    const std::vector<std::string> differences = Differences(built, wanted);
    std::string report;
    for (const std::string& d : differences) report += "  " + expected.name() + ": " + d + "\n";
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences:\n" << report;
  }
}

// Tests the packed option as declared, so even packed = false fails. The effective encoding is a
// separate matter: repeated numbers in a proto3 file are packed with no option present.
TEST_P(ManifestTest, NoFieldIsPackedAndNoFileDeclaresAService) {
  for (const FileDescriptorProto& expected : manifest_.file()) {
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(expected.name());
    ASSERT_NE(file, nullptr) << expected.name();
    EXPECT_EQ(file->service_count(), 0) << expected.name();
    FileDescriptorProto built;
    file->CopyTo(&built);
    actions_proto_testing::ForEachMessage(
        built, [&](const std::string& name, const DescriptorProto& message) {
          for (const auto& field : message.field()) {
            EXPECT_FALSE(field.options().has_packed()) << name << "." << field.name();
          }
        });
  }
}

// The group name becomes the suffix of the test name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Groups, ManifestTest,
                         ::testing::ValuesIn(actions_proto_testing::ManifestGroups()),
                         [](const auto& info) { return info.param; });

// The final equality works in both directions: a compiled schema without a manifest entry breaks
// it, and so does a manifest entry that is not compiled.
TEST(ManifestFilesTest, TheManifestsCoverEverySchemaTheLibraryCompiles) {
  std::set<std::string> in_manifests;
  for (const std::string& group : actions_proto_testing::ManifestGroups()) {
    FileDescriptorSet set;
    std::string error;
    ASSERT_TRUE(actions_proto_testing::ReadManifest(group, &set, &error)) << error;
    for (const auto& file : set.file()) {
      // A file listed in two groups would be counted twice in the totals further down.
      EXPECT_TRUE(in_manifests.insert(file.name()).second) << file.name() << " twice";
    }
  }
  std::set<std::string> compiled;
  // The macro is a single string of file names separated by semicolons, split here into a set.
  std::stringstream list(ACTIONS_PROTO_SCHEMAS);
  for (std::string name; std::getline(list, name, ';');) compiled.insert(name);
  EXPECT_EQ(in_manifests, compiled);
}

TEST(ManifestFilesTest, ExemptionsSayWhy) {
  for (const Exemption& exemption : kExemptions) {
    EXPECT_GT(std::string(exemption.why).size(), 10u) << exemption.what;
  }
}

// Counts of each group, taken from the generated pool.
struct GroupCounts {
  // Passed to ReadManifest() and reused as the test name.
  std::string group;
  int files;
  int messages;     // Map entries not included.
  int map_entries;
  // Top-level and nested enums together.
  int enums;
  // Declared at file level or inside messages; they do not add to fields.
  int extensions;
  int fields;       // Fields of map entries not included.
};

// gtest finds this by argument-dependent lookup and prints the group name in place of the raw
// bytes of the struct.
void PrintTo(const GroupCounts& counts, std::ostream* out) { *out << counts.group; }

class GroupCountTest : public ::testing::TestWithParam<GroupCounts> {};

// The manifest supplies just the file names; the numbers come from the pool. A schema and its
// manifest that change in step still have to match this table.
TEST_P(GroupCountTest, CountsMatch) {
  const GroupCounts& want = GetParam();
  FileDescriptorSet set;
  std::string error;
  ASSERT_TRUE(actions_proto_testing::ReadManifest(want.group, &set, &error)) << error;
  GroupCounts got{want.group, 0, 0, 0, 0, 0, 0};
  for (const auto& expected : set.file()) {
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(expected.name());
    ASSERT_NE(file, nullptr) << expected.name();
    FileDescriptorProto built;
    file->CopyTo(&built);
    ++got.files;
    got.enums += built.enum_type_size();
    got.extensions += built.extension_size();
    actions_proto_testing::ForEachMessage(
        built, [&](const std::string&, const DescriptorProto& message) {
          // Nested enums and extensions are added here and the top-level ones above, so each is
          // counted once.
          got.enums += message.enum_type_size();
          got.extensions += message.extension_size();
          // A map field compiles into a repeated field plus a synthetic nested message with a key
          // and a value. The field counts in its parent, while the entry and its two fields stay
          // out of messages and fields.
          if (message.options().map_entry()) {
            ++got.map_entries;
          } else {
            ++got.messages;
            got.fields += message.field_size();
          }
        });
  }
  EXPECT_EQ(got.files, want.files);
  EXPECT_EQ(got.messages, want.messages);
  EXPECT_EQ(got.map_entries, want.map_entries);
  EXPECT_EQ(got.enums, want.enums);
  EXPECT_EQ(got.extensions, want.extensions);
  EXPECT_EQ(got.fields, want.fields);
}

// The rows add up to the library totals tested next: 138 files, 109 extensions, and 420 messages
// plus 5 map entries for 425 message types. The 2543 fields here become 2553 there, with two
// fields for each map entry.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupCountTest,
    ::testing::Values(GroupCounts{"localization", 1, 1, 0, 1, 0, 1},
                      GroupCounts{"values", 13, 38, 0, 16, 10, 157},
                      GroupCounts{"feature_configuration", 2, 16, 1, 3, 0, 88},
                      GroupCounts{"leaves", 10, 21, 1, 12, 1, 99},
                      GroupCounts{"dialog_manager", 18, 34, 1, 20, 15, 119},
                      GroupCounts{"parse_imports", 12, 17, 0, 7, 0, 86},
                      GroupCounts{"semantic_parse", 9, 13, 0, 0, 0, 81},
                      GroupCounts{"semantic_datetime", 4, 14, 0, 7, 0, 63},
                      GroupCounts{"semantic_models", 10, 24, 0, 21, 4, 113},
                      GroupCounts{"contacts", 6, 39, 0, 12, 6, 165},
                      GroupCounts{"action_v2", 1, 26, 0, 6, 8, 187},
                      GroupCounts{"modular_action", 2, 45, 0, 11, 31, 219},
                      GroupCounts{"answers", 7, 27, 0, 1, 14, 94},
                      GroupCounts{"discourse_context", 7, 11, 0, 3, 0, 71},
                      GroupCounts{"request_params", 1, 5, 1, 4, 0, 443},
                      GroupCounts{"builder_interface", 15, 17, 0, 4, 0, 90},
                      GroupCounts{"assistant_small", 9, 1, 0, 0, 1, 2},
                      GroupCounts{"string_factory", 2, 3, 1, 2, 3, 5},
                      GroupCounts{"camera", 1, 5, 0, 6, 2, 23},
                      GroupCounts{"local", 1, 10, 0, 2, 4, 73},
                      GroupCounts{"media", 1, 26, 0, 5, 1, 194},
                      GroupCounts{"planning", 1, 13, 0, 9, 1, 71},
                      GroupCounts{"communication", 2, 11, 0, 14, 5, 68},
                      GroupCounts{"decision_logs", 3, 3, 0, 1, 3, 31}),
    [](const auto& info) { return info.param.group; });

// The totals of the whole library, counted over every file of the manifests as the
// generated pool holds it.
TEST(LibraryTotalsTest, FilesTypesFieldsExtensionsAndOptions) {
  int files = 0;
  int message_types = 0;  // Map entries included.
  int fields = 0;         // Fields of map entries included.
  int extensions = 0;
  int maps = 0;
  int message_set_types = 0;
  int interpretation_extensions = 0;
  std::vector<std::string> without_messages;
  std::vector<std::string> enum_only;
  std::vector<std::string> proto3;
  std::set<std::string> without_arenas;
  for (const std::string& group : actions_proto_testing::ManifestGroups()) {
    FileDescriptorSet set;
    std::string error;
    ASSERT_TRUE(actions_proto_testing::ReadManifest(group, &set, &error)) << error;
    for (const auto& expected : set.file()) {
      const FileDescriptor* file =
          DescriptorPool::generated_pool()->FindFileByName(expected.name());
      ASSERT_NE(file, nullptr) << expected.name();
      FileDescriptorProto built;
      file->CopyTo(&built);
      ++files;
      EXPECT_EQ(built.service_size(), 0) << built.name();
      if (file->syntax() == FileDescriptor::SYNTAX_PROTO3) proto3.push_back(built.name());
      if (built.message_type_size() == 0) {
        without_messages.push_back(built.name());
        // Extensions are not looked at, so a file with enums and extensions but no message would
        // land here too.
        if (built.enum_type_size() > 0) enum_only.push_back(built.name());
      } else if (!built.options().has_cc_enable_arenas() ||
                 !built.options().cc_enable_arenas()) {
        // The option as the file declares it: protobuf 3.21 defaults it to true.
        without_arenas.insert(built.name());
      }
      // Shared by file-level extensions and those nested in messages, so both add to the same
      // totals.
      auto count_extension = [&](const google::protobuf::FieldDescriptorProto& extension) {
        ++extensions;
        // Descriptor protos hold a resolved type name with a leading dot; without it nothing would
        // match.
        if (extension.extendee() == ".nlp_semantic_parsing.InterpretationList.Interpretation") {
          ++interpretation_extensions;
        }
      };
      for (const auto& extension : built.extension()) count_extension(extension);
      auto check_enum = [&](const EnumDescriptorProto& enum_type) {
        EXPECT_FALSE(enum_type.options().allow_alias()) << enum_type.name();
      };
      for (const auto& enum_type : built.enum_type()) check_enum(enum_type);
      actions_proto_testing::ForEachMessage(
          built, [&](const std::string& name, const DescriptorProto& message) {
            ++message_types;
            fields += message.field_size();
            if (message.options().map_entry()) ++maps;
            if (message.options().message_set_wire_format()) ++message_set_types;
            for (const auto& extension : message.extension()) count_extension(extension);
            for (const auto& enum_type : message.enum_type()) check_enum(enum_type);
            (void)name;
          });
    }
  }
  EXPECT_EQ(files, 138);
  EXPECT_EQ(message_types, 425);
  EXPECT_EQ(fields, 2553);
  EXPECT_EQ(extensions, 109);
  EXPECT_EQ(maps, 5);
  EXPECT_EQ(message_set_types, 1);
  // Of these 20 files, 7 have enums, which leaves 13 with neither a message nor an enum.
  EXPECT_EQ(without_messages.size(), 20u);
  EXPECT_EQ(enum_only.size(), 7u);
  // Comparing the whole list also fixes the number of proto3 files at one.
  EXPECT_EQ(proto3, std::vector<std::string>{"zarnex/assistant/eap/assistant_builder_service.proto"});
  EXPECT_EQ(interpretation_extensions, 17);
  const std::set<std::string> listed_without_arenas = {
      "wireless/android/dulvex/cloudqueue/proto/cloud_queue_seed.proto",
      "speech/grammar/sorbelt/sorbelt_tagger_results.proto",
      "quality/orvun/api/proto/modular_action_internal.proto",
      "quality/dialog_manager/proto/schema.proto",
      "quality/dialog_manager/proto/form_schema.proto",
      "quality/actions/proto/app_metadata_kolvex.proto",
      "quality/actions/offline/parsing/sorbelt_semantics.proto",
      "quality/actions/offline/data/offline_action_data.proto",
      "quality/actions/offline/android/jni/offline_action_converter_params.proto",
      "quality/actions/offline/android/jni/offline_action_building_result.proto",
      "quality/actions/common/configuration/feature_specification.proto",
      "quality/actions/common/configuration/feature_set_map.proto",
      "nlp/semantic_parsing/proto/model_message_search.proto",
      "net/proto2/bridge/proto/message_set.proto"};
  EXPECT_EQ(without_arenas, listed_without_arenas);
}

// The files that declare no type are each found by name, and hold nothing but their
// package, options and imports.
TEST(LibraryTotalsTest, TypeFreeFilesAreRegisteredByName) {
  const char* const kTypeFree[] = {
      "nlp/tolv/document/document.proto",
      "nlp/nmt/aligner/server/aligner_service.proto",
      "galvor/generic-servlet.proto",
      "location/extractor/server/proto/serverio.proto",
      "learning/pholvar/api/pholvar.proto",
      "prelwick/rpc/client.proto",
      "zarnex/assistant/eap/assistant_builder_service.proto",
      actions_proto_testing::kUnnamedFileName};
  for (const char* name : kTypeFree) {
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    // Counts are not negative, so a sum of zero means that each of the four is zero.
    EXPECT_EQ(file->message_type_count() + file->enum_type_count() + file->extension_count() +
                  file->service_count(),
              0)
        << name;
  }
  const FileDescriptor* unnamed =
      DescriptorPool::generated_pool()->FindFileByName(actions_proto_testing::kUnnamedFileName);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->package(), actions_proto_testing::kUnnamedFilePackage);
  EXPECT_EQ(unnamed->dependency_count(), 0);
  // SPEED is the default, so this value also shows that the option was declared.
  EXPECT_EQ(unnamed->options().optimize_for(), google::protobuf::FileOptions::CODE_SIZE);
}

TEST(LocalizableMessageIdTest, ValuesSpanGapsAndDeprecatedMarks) {
  const auto* id =
      DescriptorPool::generated_pool()->FindEnumTypeByName("orvun.LocalizableMessage.Id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->value_count(), 1160);
  // Starting from a real value makes the later check that the lowest is 0 depend on the enum
  // itself.
  int lowest = id->value(0)->number();
  int highest = lowest;
  std::vector<std::string> deprecated;
  std::set<int> numbers;
  for (int i = 0; i < id->value_count(); ++i) {
    const auto* value = id->value(i);
    lowest = std::min(lowest, value->number());
    highest = std::max(highest, value->number());
    EXPECT_TRUE(numbers.insert(value->number()).second) << value->name();
    if (value->options().deprecated()) deprecated.push_back(value->name());
  }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 1326);
  // 1326 - 0 + 1 gives 1327 possible numbers; less 1160 values, 167 are gaps. The subtraction
  // holds because the loop has checked that the numbers are distinct.
  EXPECT_EQ(highest - lowest + 1 - id->value_count(), 167);
  // These are 41 of the 167 gaps; the other 126 lie above them.
  for (int gap = 1; gap <= 41; ++gap) EXPECT_EQ(numbers.count(gap), 0u) << gap;
  EXPECT_EQ(deprecated.size(), 7u);
  EXPECT_NE(std::find(deprecated.begin(), deprecated.end(), "CHAT_CARD_TITLE"),
            deprecated.end());
}

}  // namespace

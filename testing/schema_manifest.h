// Schema manifest: a hand-kept table of every message, field and enum value of
// a set of schemas, and the check of that table against the descriptors that
// protoc writes for the .proto files.
//
// Generated messages that are stored serialized or cross a process or JNI
// boundary turn a field number, type, label or default that differs from the
// data model into silent corruption. Round trips through the generated code
// cannot see such a difference; comparing the descriptors with a table
// transcribed separately can.
//
// Manifest text, one directive per line ('#' starts a comment):
//   schema <file-glob>          the schema file (path below the import root,
//                               with .proto) of the declarations that follow
//   message <full.Name>         starts a message; field rows follow
//   enum <full.Name>            starts an enum; value rows follow
//   <number> <name|-> <type> <label> [<default>|packed]   a field row
//   extensions <first> [<last>|max]   an extension range of the open message
//                               (inclusive; one number when <last> is absent)
//   <number> <NAME|->           an enum value row
//   end                         closes the open message or enum
// '-' marks a field or value left unnamed: everything but its name is checked.
// <type> is a scalar type, the full name of a message or enum, map<K,V>, or
// 'enum(<numbers>)' for an enum whose type name is free. <label> is optional,
// required, repeated or oneof. A singular scalar gives the value it reads
// when absent; a repeated scalar may say 'packed', and is otherwise expected
// to be written one element per tag. A message with no 'extensions' line must
// declare no extension range.
//
// Test-only code, shared by the schema tests of every subsystem: it needs the
// full protobuf runtime (descriptors), which the shipped libraries of the
// lite-runtime subsystems never link. Not thread-safe; use from one thread.

#ifndef TESTING_SCHEMA_MANIFEST_H_
#define TESTING_SCHEMA_MANIFEST_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>

namespace proto_testing {

enum class ManifestLabel { kOptional, kRequired, kRepeated, kOneof };

// One field row: "<number> <name|-> <type> <label> [<default>]".
struct ManifestField {
  int line = 0;
  int number = 0;
  std::string name;  // Empty when the data model leaves the field unnamed.
  std::string type;  // Scalar, full type name, map<K,V> or enum(<numbers>).
  ManifestLabel label = ManifestLabel::kOptional;
  std::optional<std::string> default_value;  // As written, quotes included.
  bool packed = false;  // Repeated scalars only: written as one packed block.
};

// One enum value row: "<number> <NAME|->".
struct ManifestEnumValue {
  int line = 0;
  int number = 0;
  std::string name;  // Empty when the data model leaves the value unnamed.
};

// One "extensions <first> [<last>|max]" row; both ends inclusive.
struct ManifestExtensionRange {
  int line = 0;
  int first = 0;
  int last = 0;
};

struct ManifestMessage {
  int line = 0;
  std::string full_name;
  std::string schema_glob;  // The file the message must be declared in.
  std::vector<ManifestField> fields;
  std::vector<ManifestExtensionRange> extension_ranges;
};

struct ManifestEnum {
  int line = 0;
  std::string full_name;
  std::string schema_glob;
  std::vector<ManifestEnumValue> values;
};

struct SchemaManifest {
  std::vector<ManifestMessage> messages;
  std::vector<ManifestEnum> enums;

  const ManifestMessage* FindMessage(const std::string& full_name) const;
  const ManifestEnum* FindEnum(const std::string& full_name) const;
  // Field rows plus enum value rows.
  size_t RowCount() const;
};

struct ManifestParseResult {
  SchemaManifest manifest;
  std::vector<std::string> errors;  // "line N: ..." for every malformed line.
};

// Parses the manifest text. Every malformed line is reported; the rows that
// parse are kept.
ManifestParseResult ParseSchemaManifest(const std::string& text);

// Owns the descriptors of one or more serialized FileDescriptorSets (as
// protoc --descriptor_set_out --include_imports writes them). A file that
// several sets include is loaded once; copies that differ are an error.
class DescriptorSetLoader {
 public:
  DescriptorSetLoader();
  DescriptorSetLoader(const DescriptorSetLoader&) = delete;
  DescriptorSetLoader& operator=(const DescriptorSetLoader&) = delete;
  ~DescriptorSetLoader();

  // Adds the files of one serialized set. Returns false and appends to
  // errors() when the bytes do not parse or a file conflicts.
  bool AddSerializedSet(const std::string& bytes, const std::string& origin);
  bool AddSetFromFile(const std::string& path);
  bool AddFile(const google::protobuf::FileDescriptorProto& file,
               const std::string& origin);

  // Builds every added file. Files that do not build are reported in
  // errors() and left out.
  std::vector<const google::protobuf::FileDescriptor*> BuildAll();

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  // Destroyed in reverse order: the pool refers to the collector and the
  // database.
  google::protobuf::SimpleDescriptorDatabase database_;
  std::unique_ptr<google::protobuf::DescriptorPool::ErrorCollector> collector_;
  std::unique_ptr<google::protobuf::DescriptorPool> pool_;
  std::vector<std::string> file_names_;
  std::vector<std::string> errors_;
};

struct ManifestCheckResult {
  // Every difference between the manifest and the descriptors, one line each,
  // naming the manifest line where there is one.
  std::vector<std::string> mismatches;
  // Differences the data model leaves to the implementer (int64 written as
  // uint64); reported, not counted as mismatches.
  std::vector<std::string> notes;
};

// Checks every manifest row against the descriptors of `files` (and the files
// they import), and that every message, field, enum and enum value declared
// in `files` has a row. Files under google/protobuf/ are not checked for
// completeness.
ManifestCheckResult CheckSchemaManifest(
    const SchemaManifest& manifest,
    const std::vector<const google::protobuf::FileDescriptor*>& files);

struct DescriptorSetCheckResult {
  ManifestCheckResult check;
  std::vector<std::string> load_errors;  // Sets that do not read or build.
  size_t file_count = 0;                 // Files checked, imports included.
};

// Loads the descriptor sets at `descriptor_set_paths` and checks `manifest`
// against every file they hold.
DescriptorSetCheckResult CheckManifestAgainstDescriptorSets(
    const SchemaManifest& manifest, const std::vector<std::string>& descriptor_set_paths);

// Enum values are scoped like C++ enumerators: a top-level enum's values share
// the package, a nested enum's values the message. Returns one line for every
// value name that two enums of one scope hold; protoc rejects such a schema,
// so a manifest with a clash cannot describe the real one.
std::vector<std::string> EnumValueNameClashes(const SchemaManifest& manifest);

// Helpers of the tests that run the check.

// The whole content of a file; empty when it cannot be read.
std::string ReadFileToString(const std::string& path);

// Splits a '|'-separated list of paths (the form a compile definition can
// carry, where ';' would split the definition), dropping empty items.
std::vector<std::string> SplitPathList(const std::string& list);

// The lines, each indented on a line of its own, for failure messages.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace proto_testing

#endif  // TESTING_SCHEMA_MANIFEST_H_

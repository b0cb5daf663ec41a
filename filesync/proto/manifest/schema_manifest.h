// Schema manifest: a hand-kept table of every message, field and enum value of
// the file-sync core's schemas, and the check of that table against the
// descriptors that protoc writes for the .proto files.
//
// The generated messages are stored serialized and cross the JNI boundary, so
// a field number, type, label or default that differs from the data model is
// silent corruption. Round trips through the generated code cannot see such a
// difference; comparing the descriptors with a table transcribed separately
// can. The table format is described at the top of schema_manifest.txt.
//
// Test-only code: it needs the full protobuf runtime (descriptors), which the
// shipped libraries never link. Not thread-safe; use from one thread.

#ifndef FILESYNC_PROTO_MANIFEST_SCHEMA_MANIFEST_H_
#define FILESYNC_PROTO_MANIFEST_SCHEMA_MANIFEST_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>

namespace filesync::proto_manifest {

enum class ManifestLabel { kOptional, kRequired, kRepeated, kOneof };

// One field row: "<number> <name|-> <type> <label> [<default>]".
struct ManifestField {
  int line = 0;
  int number = 0;
  std::string name;  // Empty when the data model leaves the field unnamed.
  std::string type;  // Scalar, full type name, map<K,V> or enum(<numbers>).
  ManifestLabel label = ManifestLabel::kOptional;
  std::optional<std::string> default_value;  // As written, quotes included.
};

// One enum value row: "<number> <NAME|->".
struct ManifestEnumValue {
  int line = 0;
  int number = 0;
  std::string name;  // Empty when the data model leaves the value unnamed.
};

struct ManifestMessage {
  int line = 0;
  std::string full_name;
  std::string schema_glob;  // The file the message must be declared in.
  std::vector<ManifestField> fields;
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

}  // namespace filesync::proto_manifest

#endif  // FILESYNC_PROTO_MANIFEST_SCHEMA_MANIFEST_H_

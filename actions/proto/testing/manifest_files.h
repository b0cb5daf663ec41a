// Test-only access to the committed manifests of the action message library's
// schema check (actions/proto/manifest/<group>.pbtxt): one FileDescriptorSet in
// text format per schema group, written from the data-model tables by
// manifest/extract_manifest.py, never from the .proto files.
//
// Needs only the full protobuf runtime, so a test that must not link the
// generated messages (the load probe) can use it. Thread-compatible.

#ifndef ACTIONS_PROTO_TESTING_MANIFEST_FILES_H_
#define ACTIONS_PROTO_TESTING_MANIFEST_FILES_H_

#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.pb.h>

namespace actions_proto_testing {

// The schema groups that have a manifest, in the order their files import each other.
const std::vector<std::string>& ManifestGroups();

// The one schema file that the tables give by its role only (an empty schema of the
// advertising e-mail opt-out service): its manifest entry has no name and no package,
// and ReadManifest fills in these, the names this library gives it.
extern const char kUnnamedFileName[];
extern const char kUnnamedFilePackage[];

// Reads the manifest of `group`, the unnamed file's name and package filled in. Returns
// false and fills `error` when the file is missing or does not parse.
bool ReadManifest(const std::string& group, google::protobuf::FileDescriptorSet* out,
                  std::string* error);

// Reads the lines of a plain text file of the manifest directory, without the empty lines
// and the "#" comment lines.
bool ReadManifestLines(const std::string& file_name, std::vector<std::string>* lines,
                       std::string* error);

// Reads a text-format message from a file of the manifest directory.
bool ReadManifestText(const std::string& file_name, google::protobuf::Message* out,
                      std::string* error);

// Calls `visit` with the full name and declaration of every message of `file`,
// nested messages (map entries included) after their outer message.
void ForEachMessage(
    const google::protobuf::FileDescriptorProto& file,
    const std::function<void(const std::string&, const google::protobuf::DescriptorProto&)>&
        visit);

// Calls `visit` with the full name and declaration of every extension of `file`,
// in file scope or nested in a message.
void ForEachExtension(
    const google::protobuf::FileDescriptorProto& file,
    const std::function<void(const std::string&,
                             const google::protobuf::FieldDescriptorProto&)>& visit);

}  // namespace actions_proto_testing

#endif  // ACTIONS_PROTO_TESTING_MANIFEST_FILES_H_

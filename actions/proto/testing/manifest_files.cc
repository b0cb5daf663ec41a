/*
 * Loads manifests from the directory that ACTIONS_PROTO_MANIFEST_DIR names at compile time and
 * walks the descriptors in them. ReadManifest parses a group's file through ReadManifestText, then
 * gives the nameless file entry its name and package. ForEachMessage and ForEachExtension build
 * full names from that package, so a manifest goes through ReadManifest before it is walked. The
 * readers return false and fill the caller's error string on failure, and leave that string
 * untouched on success.
 */
#include "actions/proto/testing/manifest_files.h"

#include <fstream>
#include <sstream>

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

namespace actions_proto_testing {
namespace {

using google::protobuf::DescriptorProto;
using google::protobuf::FieldDescriptorProto;
using google::protobuf::FileDescriptorProto;

// Collects parse errors with their line and column.
class CollectingErrors : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    text_ += "line " + std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " +
             message + "\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

void VisitMessage(
    const std::string& scope, const DescriptorProto& message,
    const std::function<void(const std::string&, const DescriptorProto&)>& visit) {
  // The scope must not be empty: a file without a package would give names that start with a dot.
  const std::string full_name = scope + "." + message.name();
  visit(full_name, message);
  for (const DescriptorProto& nested : message.nested_type()) {
    VisitMessage(full_name, nested, visit);
  }
}

void VisitExtensions(
    const std::string& scope, const DescriptorProto& message,
    const std::function<void(const std::string&, const FieldDescriptorProto&)>& visit) {
  const std::string full_name = scope + "." + message.name();
  // An extension is named after the message that declares it, not the message it extends.
  for (const FieldDescriptorProto& extension : message.extension()) {
    visit(full_name + "." + extension.name(), extension);
  }
  for (const DescriptorProto& nested : message.nested_type()) {
    VisitExtensions(full_name, nested, visit);
  }
}

}  // namespace

const std::vector<std::string>& ManifestGroups() {
  // Built once on first use and never freed, so the returned reference stays valid even while
  // other statics are destroyed at exit.
  static const std::vector<std::string>* const groups =
      new std::vector<std::string>{"localization",  "values",        "feature_configuration",
                                     "leaves",        "dialog_manager", "parse_imports",
                                     "semantic_parse", "semantic_datetime", "semantic_models",
                                     "contacts", "action_v2", "modular_action", "answers",
                                     "discourse_context", "request_params",
                                     "builder_interface", "assistant_small", "string_factory",
                                     "camera", "local", "media", "planning", "communication",
                                     "decision_logs"};
  return *groups;
}

bool ReadManifestLines(const std::string& file_name, std::vector<std::string>* lines,
                       std::string* error) {
  const std::string path = std::string(ACTIONS_PROTO_MANIFEST_DIR) + "/" + file_name;
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  // Cleared only once the file is open; after a failed open the caller's old lines are still
  // there.
  lines->clear();
  for (std::string line; std::getline(in, line);) {
    // Only a "#" in the first column marks a comment; an indented one, or a line of spaces, is
    // kept as data.
    if (line.empty() || line[0] == '#') continue;
    lines->push_back(line);
  }
  return true;
}

bool ReadManifestText(const std::string& file_name, google::protobuf::Message* out,
                      std::string* error) {
  const std::string path = std::string(ACTIONS_PROTO_MANIFEST_DIR) + "/" + file_name;
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  google::protobuf::TextFormat::Parser parser;
  CollectingErrors errors;
  // The parser keeps only a pointer to the collector, which therefore has to live until parsing
  // ends.
  parser.RecordErrorsTo(&errors);
  // Parsing clears the message first, so nothing merges with earlier contents; after a failure it
  // may be partly filled.
  if (!parser.ParseFromString(text.str(), out)) {
    *error = path + " does not parse:\n" + errors.text();
    return false;
  }
  return true;
}

const char kUnnamedFileName[] = "ads/email_opt_out/email_opt_out_service.proto";
const char kUnnamedFilePackage[] = "ads_email_opt_out";

bool ReadManifest(const std::string& group, google::protobuf::FileDescriptorSet* out,
                  std::string* error) {
  if (!ReadManifestText(group + ".pbtxt", out, error)) return false;
  for (FileDescriptorProto& file : *out->mutable_file()) {
    // Tests presence, so each entry without a name gets the same pair.
    if (!file.has_name()) {
      file.set_name(kUnnamedFileName);
      file.set_package(kUnnamedFilePackage);
    }
  }
  return true;
}

void ForEachMessage(
    const FileDescriptorProto& file,
    const std::function<void(const std::string&, const DescriptorProto&)>& visit) {
  for (const DescriptorProto& message : file.message_type()) {
    VisitMessage(file.package(), message, visit);
  }
}

void ForEachExtension(
    const FileDescriptorProto& file,
    const std::function<void(const std::string&, const FieldDescriptorProto&)>& visit) {
  for (const FieldDescriptorProto& extension : file.extension()) {
    visit(file.package() + "." + extension.name(), extension);
  }
  for (const DescriptorProto& message : file.message_type()) {
    VisitExtensions(file.package(), message, visit);
  }
}

}  // namespace actions_proto_testing

/*
 * Parses a text manifest of proto2 messages, enums and extension ranges and compares it in both
 * directions with protobuf descriptors. ParseSchemaManifest() turns lines into rows;
 * DescriptorSetLoader gathers serialized descriptor sets in a database and builds them in a pool;
 * ManifestChecker looks the rows up in the files' pools, then walks the files for declarations
 * that no row covers. CheckManifestAgainstDescriptorSets() chains loading and checking. Problems
 * are collected as text and the work goes on, so one run can show many of them. Descriptors belong
 * to the loader's pool, so the loader must outlive their use.
 */
#include "testing/schema_manifest.h"

#include <fnmatch.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include <google/protobuf/descriptor.pb.h>

namespace proto_testing {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::FileDescriptorSet;

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

const std::set<std::string>& ScalarTypes() {
  // Allocated once and never deleted, so the set stays usable while other statics are destroyed at
  // exit. The spellings equal those of FieldDescriptor::TypeName(), which lets TypeMatches()
  // compare plain strings.
  static const std::set<std::string>* const kTypes = new std::set<std::string>{
      "double", "float",   "int32",    "int64",    "uint32",
      "uint64", "sint32",  "sint64",   "fixed32",  "fixed64",
      "sfixed32", "sfixed64", "bool",   "string",   "bytes"};
  return *kTypes;
}

bool IsScalarType(const std::string& type) {
  return ScalarTypes().count(type) != 0;
}

// Succeeds only if the number takes up the whole text: for "12x" strtoll stops at the 'x', `end`
// falls short and the call fails. *value may be overwritten even on failure.
bool ParseInt(const std::string& text, long long* value) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a stale value from an
  // earlier call would reject a good number without this reset.
  errno = 0;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

// Works as ParseInt() does. strtod also takes exponents, "inf" and "nan", while a value too large
// for a double, such as 1e999, sets errno and fails.
bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size();
}

// Splits a line into tokens at blanks; a token that starts with '"' or '~"'
// runs to the next '"' and may hold blanks.
bool Tokenize(const std::string& line, std::vector<std::string>* tokens) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    // A '#' opens a comment only where a token would start: in a#b it belongs to the token, and
    // inside quotes it is text.
    if (line[i] == '#') break;
    size_t start = i;
    // For ~"a b" the quote is at i + 1, and the search for the closing one begins behind it.
    // `start` stays at i, so the token keeps its '~' and its quotes, by which CheckDefault() tells
    // a glob from a plain string.
    size_t quote = line[i] == '"' ? i : (line.compare(i, 2, "~\"") == 0 ? i + 1 : std::string::npos);
    if (quote != std::string::npos) {
      size_t close = line.find('"', quote + 1);
      // Tokens found before the open quote are already in *tokens; ParseSchemaManifest() drops the
      // whole line.
      if (close == std::string::npos) return false;
      i = close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    tokens->push_back(line.substr(start, i - start));
  }
  return true;
}

// One number an enum(...) type allows; ranges are expanded into one entry per number.
struct EnumSpecValue {
  int number;
  std::string name;  // Empty when only the number is fixed.
};

// Parses the inside of "enum(...)": comma-separated numbers, ranges "a-b" and
// "number=NAME" entries.
bool ParseEnumSpec(const std::string& type, std::vector<EnumSpecValue>* values) {
  // The shortest form has seven characters, as in "enum(0)". The substr below drops the five of
  // "enum(" and the closing parenthesis.
  if (type.size() < 7 || type.compare(0, 5, "enum(") != 0 || type.back() != ')') return false;
  std::stringstream list(type.substr(5, type.size() - 6));
  std::string item;
  while (std::getline(list, item, ',')) {
    long long first = 0;
    long long last = 0;
    size_t eq = item.find('=');
    // The search starts at 1 so that a leading minus stays a sign: "-3" is one number, and "-3--1"
    // splits at index 2 into -3 and -1.
    size_t dash = item.find('-', 1);
    if (eq != std::string::npos) {
      if (!ParseInt(item.substr(0, eq), &first) || eq + 1 == item.size()) return false;
      values->push_back({static_cast<int>(first), item.substr(eq + 1)});
      continue;
    }
    if (dash != std::string::npos) {
      if (!ParseInt(item.substr(0, dash), &first) || !ParseInt(item.substr(dash + 1), &last) ||
          last < first) {
        return false;
      }
    } else {
      if (!ParseInt(item, &first)) return false;
      last = first;
    }
    // Both bounds are included: "0-2,5=FIVE" ends as 0, 1 and 2 with empty names, then 5 with the
    // name FIVE.
    for (long long n = first; n <= last; ++n) values->push_back({static_cast<int>(n), ""});
  }
  return !values->empty();
}

// Leaves *label alone when the text is not one of the four words.
bool ParseLabel(const std::string& text, ManifestLabel* label) {
  static const std::map<std::string, ManifestLabel>* const kLabels =
      new std::map<std::string, ManifestLabel>{{"optional", ManifestLabel::kOptional},
                                               {"required", ManifestLabel::kRequired},
                                               {"repeated", ManifestLabel::kRepeated},
                                               {"oneof", ManifestLabel::kOneof}};
  auto it = kLabels->find(text);
  if (it == kLabels->end()) return false;
  *label = it->second;
  return true;
}

// Inverse of ParseLabel(), for messages. The "?" after the switch is reached only by a value
// outside the enum.
const char* LabelName(ManifestLabel label) {
  switch (label) {
    case ManifestLabel::kOptional: return "optional";
    case ManifestLabel::kRequired: return "required";
    case ManifestLabel::kRepeated: return "repeated";
    case ManifestLabel::kOneof: return "oneof";
  }
  return "?";
}

// Decides by exclusion: what is not a scalar, map<...> or enum(...) is taken as a full type name.
// That name may belong to a message or to a declared enum; only the descriptors can tell which.
bool IsMessageTypeReference(const std::string& type) {
  return !IsScalarType(type) && type.compare(0, 4, "map<") != 0 && type.compare(0, 5, "enum(") != 0;
}

// Validates one field row's shape; returns an empty string or the error.
std::string ValidateFieldRow(const ManifestField& field) {
  if (field.number < 1 || field.number > 536870911) return "field number out of range";
  if (field.type.compare(0, 4, "map<") == 0) {
    // Descriptors report map fields as repeated, so CheckLabel() would find a mismatch under
    // another label.
    if (field.label != ManifestLabel::kRepeated) return "a map field is repeated";
  } else if (field.type.compare(0, 5, "enum(") == 0) {
    std::vector<EnumSpecValue> values;
    if (!ParseEnumSpec(field.type, &values)) return "malformed enum(...) type";
  }
  // Requiring a dot also catches a misspelled scalar: "int23" is reported here, with its line, and
  // not later as a type mismatch.
  if (IsMessageTypeReference(field.type) && field.type.find('.') == std::string::npos) {
    return "type '" + field.type + "' is neither a scalar nor a full type name";
  }
  const bool singular = field.label != ManifestLabel::kRepeated;
  const bool scalar_or_enum = IsScalarType(field.type) || field.type.compare(0, 5, "enum(") == 0;
  if (!singular && field.default_value) return "a repeated field has no default";
  // ParseSchemaManifest() sets `packed` on repeated rows alone, so only the element type is left
  // to test.
  if (field.packed && !scalar_or_enum) return "only repeated scalars and enums can be packed";
  if (field.packed && (field.type == "string" || field.type == "bytes")) {
    return "strings and bytes cannot be packed";
  }
  // Types given by full name are exempt: the name does not tell an enum, which has a default, from
  // a message, which has none.
  if (singular && scalar_or_enum && !field.default_value) return "a singular scalar needs its default";
  return "";
}

// This is 2^29 - 1, the highest field number protobuf allows.
constexpr int kMaxFieldNumber = 536870911;

// "extensions 100" covers the single number 100, "extensions 100 199" includes both ends, and
// "extensions 100 max" runs to kMaxFieldNumber. *range is written only on success.
bool ParseExtensionRange(const std::vector<std::string>& tokens, int line,
                         ManifestExtensionRange* range) {
  if (tokens.size() != 2 && tokens.size() != 3) return false;
  long long first = 0;
  long long last = 0;
  if (!ParseInt(tokens[1], &first)) return false;
  if (tokens.size() == 2) {
    last = first;
  } else if (tokens[2] == "max") {
    last = kMaxFieldNumber;
  } else if (!ParseInt(tokens[2], &last)) {
    return false;
  }
  if (first < 1 || last < first || last > kMaxFieldNumber) return false;
  *range = {line, static_cast<int>(first), static_cast<int>(last)};
  return true;
}

}  // namespace

// Linear search; of two declarations with the same name the first is returned. The pointer leads
// into `messages`, so it holds only while that list is unchanged.
const ManifestMessage* SchemaManifest::FindMessage(const std::string& full_name) const {
  for (const ManifestMessage& message : messages) {
    if (message.full_name == full_name) return &message;
  }
  return nullptr;
}

// Knows the declared enums only. An enum(...) field type has no entry here, which is why
// CheckEnumListed() also consults anonymous_enums_.
const ManifestEnum* SchemaManifest::FindEnum(const std::string& full_name) const {
  for (const ManifestEnum& e : enums) {
    if (e.full_name == full_name) return &e;
  }
  return nullptr;
}

// Counts field rows and enum value rows; declaration headers and extension ranges are left out.
size_t SchemaManifest::RowCount() const {
  size_t rows = 0;
  for (const ManifestMessage& message : messages) rows += message.fields.size();
  for (const ManifestEnum& e : enums) rows += e.values.size();
  return rows;
}

// Reads line by line with at most one declaration open: `message` or `enumeration` is set, or
// neither. A bad line is recorded and parsing goes on, so a manifest that comes with errors may
// lack rows or hold duplicates; look at `errors` before relying on it.
ManifestParseResult ParseSchemaManifest(const std::string& text) {
  ManifestParseResult result;
  std::istringstream input(text);
  std::string line;
  int line_number = 0;
  std::string schema;
  // Points at the last element of its list. It is null again before the next push_back, which
  // could move the elements, and is then set anew.
  ManifestMessage* message = nullptr;
  ManifestEnum* enumeration = nullptr;
  // Messages and enums share this set because they share one space of full names in protobuf.
  std::set<std::string> declared;
  // Captures line_number by reference, so an error carries the line being read at the time of the
  // call.
  auto error = [&](const std::string& what) {
    result.errors.push_back("line " + std::to_string(line_number) + ": " + what);
  };

  while (std::getline(input, line)) {
    ++line_number;
    std::vector<std::string> tokens;
    if (!Tokenize(line, &tokens)) {
      error("unterminated quote");
      continue;
    }
    if (tokens.empty()) continue;
    const std::string& head = tokens[0];

    if (head == "schema" || head == "message" || head == "enum") {
      // A forgotten 'end' costs one error here: the open declaration is closed, and the new line
      // is then handled as usual.
      if (message != nullptr || enumeration != nullptr) {
        error("'" + head + "' inside an open declaration (missing 'end')");
        message = nullptr;
        enumeration = nullptr;
      }
      // After a malformed 'message' or 'enum' line nothing is open, so the numbered rows below it
      // are reported as well. A malformed 'schema' line leaves the earlier schema in force.
      if (tokens.size() != 2) {
        error("'" + head + "' takes one argument");
        continue;
      }
      if (head == "schema") {
        // Applies to the declarations below until the next 'schema' line. It is a glob, which
        // CheckDeclaringFile() matches against the name of the declaring file.
        schema = tokens[1];
        continue;
      }
      if (schema.empty()) error("declaration before any 'schema' line");
      // A duplicate is reported but still opened, so that its rows are read in place and not
      // reported as stray ones.
      if (!declared.insert(tokens[1]).second) error(tokens[1] + " is declared twice");
      if (head == "message") {
        result.manifest.messages.push_back({line_number, tokens[1], schema, {}, {}});
        message = &result.manifest.messages.back();
      } else {
        result.manifest.enums.push_back({line_number, tokens[1], schema, {}});
        enumeration = &result.manifest.enums.back();
      }
      continue;
    }
    if (head == "end") {
      if (message == nullptr && enumeration == nullptr) error("'end' without a declaration");
      message = nullptr;
      enumeration = nullptr;
      continue;
    }

    if (head == "extensions") {
      // An open enum ends here too, since `message` is null then.
      if (message == nullptr) {
        error("'extensions' outside a message");
        continue;
      }
      ManifestExtensionRange range;
      if (!ParseExtensionRange(tokens, line_number, &range)) {
        error("an extension range is 'extensions <first> [<last>|max]' with 1 <= first <= last");
        continue;
      }
      for (const ManifestExtensionRange& r : message->extension_ranges) {
        // Two inclusive ranges overlap when each begins no later than the other ends: 100-199 and
        // 199-300 share 199.
        if (range.first <= r.last && r.first <= range.last) error("extension range overlaps another");
      }
      message->extension_ranges.push_back(range);
      continue;
    }
    long long number = 0;
    // A line that is no directive must start with a number. A sign is accepted, so enum values can
    // be negative; ValidateFieldRow() refuses negative field numbers.
    if (!ParseInt(head, &number)) {
      error("unknown directive '" + head + "'");
      continue;
    }
    if (enumeration != nullptr) {
      if (tokens.size() != 2) {
        error("an enum value row is '<number> <NAME|->'");
        continue;
      }
      for (const ManifestEnumValue& v : enumeration->values) {
        if (v.number == number) error("value " + head + " listed twice");
      }
      // A "-" becomes an empty name, on which CheckEnum() compares the number only.
      enumeration->values.push_back(
          {line_number, static_cast<int>(number), tokens[1] == "-" ? "" : tokens[1]});
      continue;
    }
    if (message == nullptr) {
      error("row outside a message or enum");
      continue;
    }
    // Tokens end at blanks, so a map type has to be written without any, as in map<int32,string>;
    // a blank inside would shift the columns.
    if (tokens.size() != 4 && tokens.size() != 5) {
      error("a field row is '<number> <name|-> <type> <label> [<default>]'");
      continue;
    }
    ManifestField field;
    field.line = line_number;
    field.number = static_cast<int>(number);
    field.name = tokens[1] == "-" ? "" : tokens[1];
    field.type = tokens[2];
    if (!ParseLabel(tokens[3], &field.label)) {
      error("unknown label '" + tokens[3] + "'");
      continue;
    }
    if (tokens.size() == 5) {
      // On a repeated row the fifth column can only be "packed"; other text is kept as a default,
      // which ValidateFieldRow() then refuses. On a singular row "packed" is an ordinary default,
      // for instance the name of an enum value.
      if (field.label == ManifestLabel::kRepeated && tokens[4] == "packed") {
        field.packed = true;
      } else {
        field.default_value = tokens[4];
      }
    }
    std::string problem = ValidateFieldRow(field);
    if (!problem.empty()) {
      error(problem);
      continue;
    }
    // Unnamed rows are compared by number alone. A duplicate is reported and still added.
    for (const ManifestField& f : message->fields) {
      if (f.number == field.number) error("field " + head + " listed twice");
      if (!field.name.empty() && f.name == field.name) error("field name " + field.name + " listed twice");
    }
    message->fields.push_back(std::move(field));
  }
  if (message != nullptr || enumeration != nullptr) error("missing 'end' at the end of the file");
  return result;
}

// ---------------------------------------------------------------------------
// Loading descriptor sets
// ---------------------------------------------------------------------------

namespace {

// Passes the pool's build errors on to a list that it does not own and that must outlive it.
class CollectingErrorCollector : public google::protobuf::DescriptorPool::ErrorCollector {
 public:
  explicit CollectingErrorCollector(std::vector<std::string>* errors) : errors_(errors) {}
  void AddError(const std::string& filename, const std::string& element_name,
                const google::protobuf::Message*, ErrorLocation,
                const std::string& message) override {
    errors_->push_back(filename + ": " + element_name + ": " + message);
  }

 private:
  std::vector<std::string>* errors_;
};

}  // namespace

DescriptorSetLoader::DescriptorSetLoader() = default;
DescriptorSetLoader::~DescriptorSetLoader() = default;

// Several sets may carry the same import. A second copy is accepted if it serializes to the same
// bytes, and it is not recorded again, so BuildAll() returns a file once. A copy that differs is
// an error, and the first one stays.
bool DescriptorSetLoader::AddFile(const FileDescriptorProto& file, const std::string& origin) {
  FileDescriptorProto existing;
  if (database_.FindFileByName(file.name(), &existing)) {
    if (existing.SerializeAsString() != file.SerializeAsString()) {
      errors_.push_back(origin + ": " + file.name() + " differs from an earlier copy");
      return false;
    }
    return true;
  }
  if (!database_.Add(file)) {
    errors_.push_back(origin + ": cannot add " + file.name());
    return false;
  }
  file_names_.push_back(file.name());
  return true;
}

bool DescriptorSetLoader::AddSerializedSet(const std::string& bytes, const std::string& origin) {
  FileDescriptorSet set;
  if (!set.ParseFromString(bytes)) {
    errors_.push_back(origin + ": not a serialized FileDescriptorSet");
    return false;
  }
  bool ok = true;
  // AddFile() stands to the left of && so that it still runs for the remaining files after a
  // failure; the other order would stop at the first.
  for (const FileDescriptorProto& file : set.file()) ok = AddFile(file, origin) && ok;
  return ok;
}

bool DescriptorSetLoader::AddSetFromFile(const std::string& path) {
  // A descriptor set is binary data, so the stream must not translate line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors_.push_back(path + ": cannot open");
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return AddSerializedSet(bytes.str(), path);
}

// Builds files in the order they were added and leaves out those that fail, naming them in
// addition to what the collector recorded. The descriptors belong to pool_: a further BuildAll()
// or the end of the loader makes the returned pointers invalid.
std::vector<const FileDescriptor*> DescriptorSetLoader::BuildAll() {
  // The old pool holds a raw pointer to the old collector, so it goes first, before the collector
  // is replaced.
  pool_.reset();
  collector_ = std::make_unique<CollectingErrorCollector>(&errors_);
  // The pool fetches files from database_ on demand, so looking up one file also builds its
  // imports, whatever the order of file_names_.
  pool_ = std::make_unique<google::protobuf::DescriptorPool>(&database_, collector_.get());
  std::vector<const FileDescriptor*> files;
  for (const std::string& name : file_names_) {
    const FileDescriptor* file = pool_->FindFileByName(name);
    if (file == nullptr) {
      errors_.push_back(name + ": does not build");
      continue;
    }
    files.push_back(file);
  }
  return files;
}

// ---------------------------------------------------------------------------
// Checking
// ---------------------------------------------------------------------------

namespace {

// Compares one manifest with one list of built files and gathers the findings in result_. Row
// checks look from the manifest to the descriptors, and CheckCompleteness() looks the other way.
class ManifestChecker {
 public:
  ManifestChecker(const SchemaManifest& manifest, const std::vector<const FileDescriptor*>& files)
      : manifest_(manifest), files_(files) {}

  // The order matters: message rows fill anonymous_enums_, which CheckCompleteness() reads. Run
  // earlier, it would report enums that only an enum(...) field describes. result_ is moved out at
  // the end, so a checker serves one run.
  ManifestCheckResult Run() {
    for (const FileDescriptor* file : files_) {
      if (IsLibraryFile(file)) continue;
      CheckFile(file);
    }
    for (const ManifestMessage& message : manifest_.messages) CheckMessage(message);
    for (const ManifestEnum& e : manifest_.enums) CheckEnum(e);
    for (const FileDescriptor* file : files_) {
      if (IsLibraryFile(file)) continue;
      CheckCompleteness(file);
    }
    return std::move(result_);
  }

 private:
  // The prefix has 16 characters. Protobuf's own files can be in a descriptor set as imports, and
  // they are bound neither by the manifest nor by the rules of CheckFile().
  static bool IsLibraryFile(const FileDescriptor* file) {
    return file->name().compare(0, 16, "google/protobuf/") == 0;
  }

  void Mismatch(int line, const std::string& what) {
    result_.mismatches.push_back((line > 0 ? "manifest line " + std::to_string(line) + ": " : "") + what);
  }

  // Records a difference that is tolerated, apart from the mismatches; TypeMatches() is the one
  // caller.
  void Note(int line, const std::string& what) {
    result_.notes.push_back("manifest line " + std::to_string(line) + ": " + what);
  }

  // Asks the pool of each file in turn, as the files need not share one; the first hit wins. A
  // pool also knows imports, so the result may come from a file that is not in files_. With no
  // files nothing is found, and the rows are reported as missing.
  const Descriptor* FindMessageDescriptor(const std::string& name) const {
    for (const FileDescriptor* file : files_) {
      const Descriptor* d = file->pool()->FindMessageTypeByName(name);
      if (d != nullptr) return d;
    }
    return nullptr;
  }

  const EnumDescriptor* FindEnumDescriptor(const std::string& name) const {
    for (const FileDescriptor* file : files_) {
      const EnumDescriptor* d = file->pool()->FindEnumTypeByName(name);
      if (d != nullptr) return d;
    }
    return nullptr;
  }

  void CheckFile(const FileDescriptor* file) {
    if (file->syntax() != FileDescriptor::SYNTAX_PROTO2) {
      Mismatch(0, file->name() + ": syntax is not proto2");
    }
    // A file that leaves the option out reports SPEED, protobuf's default, so it has to state
    // LITE_RUNTIME itself.
    if (file->options().optimize_for() != google::protobuf::FileOptions::LITE_RUNTIME) {
      Mismatch(0, file->name() + ": not compiled for the lite runtime (optimize_for LITE_RUNTIME)");
    }
    if (file->extension_count() > 0) {
      Mismatch(0, file->name() + ": declares extensions, which the data model has none of");
    }
  }

  void CheckDeclaringFile(int line, const std::string& what, const FileDescriptor* file,
                          const std::string& glob) {
    if (fnmatch(glob.c_str(), file->name().c_str(), FNM_PATHNAME) != 0) {
      Mismatch(line, what + " is declared in " + file->name() + ", expected " + glob);
    }
  }

  // Goes both ways: rows are looked up in the descriptor, then the descriptor's fields in
  // `listed`. The number is the key, as it identifies a field on the wire; the name is compared
  // afterwards.
  void CheckMessage(const ManifestMessage& row) {
    const Descriptor* message = FindMessageDescriptor(row.full_name);
    if (message == nullptr) {
      Mismatch(row.line, "message " + row.full_name + " is missing");
      return;
    }
    CheckDeclaringFile(row.line, "message " + row.full_name, message->file(), row.schema_glob);

    std::set<int> listed;
    const google::protobuf::OneofDescriptor* oneof = nullptr;
    int oneof_rows = 0;
    for (const ManifestField& field_row : row.fields) {
      listed.insert(field_row.number);
      const FieldDescriptor* field = message->FindFieldByNumber(field_row.number);
      const std::string where = row.full_name + " field " + std::to_string(field_row.number);
      if (field == nullptr) {
        std::string hint;
        if (!field_row.name.empty()) {
          // The same name under another number suggests a renumbered field, so the message says
          // where it went.
          const FieldDescriptor* by_name = message->FindFieldByName(field_row.name);
          if (by_name != nullptr) hint = " (a field '" + field_row.name + "' has number " +
                                         std::to_string(by_name->number()) + ")";
        }
        Mismatch(field_row.line, where + " (" + (field_row.name.empty() ? "unnamed" : field_row.name) +
                                     ") is missing" + hint);
        continue;
      }
      CheckField(field_row, field, where);
      if (field_row.label == ManifestLabel::kOneof) {
        ++oneof_rows;
        // The first oneof row fixes the oneof, and later ones must belong to it, so the manifest
        // describes one oneof per message. A row whose field is in no oneof is left to
        // CheckLabel().
        if (oneof == nullptr) oneof = field->containing_oneof();
        if (field->containing_oneof() != nullptr && field->containing_oneof() != oneof) {
          Mismatch(field_row.line, where + " is in oneof " + field->containing_oneof()->name() +
                                       ", not with the other oneof fields");
        }
      }
    }
    // With three fields in the oneof and two rows labelled oneof, 3 != 2 is reported. Rows whose
    // field was not found are not counted.
    if (oneof != nullptr && oneof->field_count() != oneof_rows) {
      Mismatch(row.line, row.full_name + " oneof " + oneof->name() + " has " +
                             std::to_string(oneof->field_count()) + " fields, the manifest " +
                             std::to_string(oneof_rows));
    }
    for (int i = 0; i < message->field_count(); ++i) {
      const FieldDescriptor* field = message->field(i);
      if (listed.count(field->number()) == 0) {
        Mismatch(row.line, row.full_name + " field " + std::to_string(field->number()) + " '" +
                               field->name() + "' is not in the manifest");
      }
    }
    CheckExtensionRanges(row, message);
  }

  // 100 and 100 give "100", 100 and 199 give "100 to 199", and 100 and 536870911 give "100 to
  // max".
  static std::string RangeText(int first, int last) {
    if (first == last) return std::to_string(first);
    return std::to_string(first) + " to " + (last == kMaxFieldNumber ? "max" : std::to_string(last));
  }

  // Takes each manifest range out of the declared set and reports what is left. Ranges must agree
  // exactly: a row for 100 to 199 is not met by a descriptor that declares 100 to 149 and 150 to
  // 199.
  void CheckExtensionRanges(const ManifestMessage& row, const Descriptor* message) {
    std::set<std::pair<int, int>> declared;
    for (int i = 0; i < message->extension_range_count(); ++i) {
      const Descriptor::ExtensionRange* range = message->extension_range(i);
      // A declared "100 to 199" arrives as start 100 and end 200 and is stored as {100, 199}, the
      // form of the manifest's rows.
      declared.insert({range->start, range->end - 1});  // The descriptor's end is exclusive.
    }
    for (const ManifestExtensionRange& r : row.extension_ranges) {
      if (declared.erase({r.first, r.last}) == 0) {
        Mismatch(r.line, row.full_name + " lacks the extension range " + RangeText(r.first, r.last));
      }
    }
    for (const auto& [first, last] : declared) {
      Mismatch(row.line, row.full_name + " declares the extension range " + RangeText(first, last) +
                             ", which is not in the manifest");
    }
  }

  void CheckField(const ManifestField& row, const FieldDescriptor* field, const std::string& where) {
    if (!row.name.empty() && field->name() != row.name) {
      Mismatch(row.line, where + " is named '" + field->name() + "', expected '" + row.name + "'");
    }
    CheckLabel(row, field, where);
    // Reads the declared option, which is false when absent; proto2 writes repeated fields
    // unpacked unless told otherwise.
    const bool packed = field->is_repeated() && field->options().packed();
    if (packed && !row.packed) {
      Mismatch(row.line, where + " is declared packed; the manifest writes it one element per tag");
    } else if (!packed && row.packed) {
      Mismatch(row.line, where + " is written one element per tag; the manifest declares it packed");
    }
    CheckType(row, field, where);
    if (row.default_value) CheckDefault(row, field, where);
  }

  void CheckLabel(const ManifestField& row, const FieldDescriptor* field, const std::string& where) {
    // A member of a oneof carries the optional label in its descriptor, so the oneof has to be
    // asked for separately; without that step it would pass as a plain optional field.
    ManifestLabel actual = ManifestLabel::kOptional;
    if (field->is_required()) {
      actual = ManifestLabel::kRequired;
    } else if (field->is_repeated()) {
      actual = ManifestLabel::kRepeated;
    } else if (field->containing_oneof() != nullptr) {
      actual = ManifestLabel::kOneof;
    }
    if (actual != row.label) {
      Mismatch(row.line, where + " is " + LabelName(actual) + ", expected " + LabelName(row.label));
    }
  }

  // The name a field's type is written under in the manifest, for messages.
  static std::string ActualTypeName(const FieldDescriptor* field) {
    // TypeName() would only say "message" or "group" here, so the full name of the type is used.
    if (field->type() == FieldDescriptor::TYPE_MESSAGE || field->type() == FieldDescriptor::TYPE_GROUP) {
      return field->message_type()->full_name();
    }
    if (field->type() == FieldDescriptor::TYPE_ENUM) return field->enum_type()->full_name();
    return FieldDescriptor::TypeName(field->type());
  }

  // Compares a single type (scalar or full name) with a field; used for plain
  // fields and for the key and value of map entries.
  bool TypeMatches(const std::string& expected, const FieldDescriptor* field, int line,
                   const std::string& where) {
    // The exception below works one way: a row with uint64 is not met by an int64 field. sint64 is
    // not covered either, since its zigzag encoding differs on the wire.
    std::string actual = ActualTypeName(field);
    if (actual == expected) return true;
    // The data model leaves the signedness of 64-bit varints to the
    // implementer; their wire form is the same.
    if (expected == "int64" && actual == "uint64") {
      Note(line, where + " is uint64 where the data model writes int64 (same wire form)");
      return true;
    }
    return false;
  }

  void CheckType(const ManifestField& row, const FieldDescriptor* field, const std::string& where) {
    const std::string actual = ActualTypeName(field);
    if (row.type.compare(0, 4, "map<") == 0) {
      CheckMapType(row, field, where);
      return;
    }
    // A map field is a repeated message of a generated entry type. Without this test the mismatch
    // would name that entry type and not say that the field is a map.
    if (field->is_map()) {
      Mismatch(row.line, where + " is a map, expected " + row.type);
      return;
    }
    if (row.type.compare(0, 5, "enum(") == 0) {
      CheckAnonymousEnum(row, field, where);
      return;
    }
    if (!TypeMatches(row.type, field, row.line, where)) {
      Mismatch(row.line, where + " has type " + actual + ", expected " + row.type);
    }
  }

  void CheckMapType(const ManifestField& row, const FieldDescriptor* field, const std::string& where) {
    // map_key() and map_value() below make sense only for the entry type of a map, so other fields
    // must leave here.
    if (!field->is_map()) {
      Mismatch(row.line, where + " has type " + ActualTypeName(field) + " and is not a map, expected " +
                             row.type);
      return;
    }
    // "map<int32,string>" has 17 characters; the 12 from position 4 are "int32,string", which the
    // comma splits into key and value. Without a comma the value is empty and matches no type.
    const std::string inner = row.type.substr(4, row.type.size() - 5);
    const size_t comma = inner.find(',');
    const std::string key = inner.substr(0, comma);
    const std::string value = comma == std::string::npos ? "" : inner.substr(comma + 1);
    const Descriptor* entry = field->message_type();
    if (!TypeMatches(key, entry->map_key(), row.line, where)) {
      Mismatch(row.line, where + " map key is " + ActualTypeName(entry->map_key()) + ", expected " + key);
    }
    if (!TypeMatches(value, entry->map_value(), row.line, where)) {
      Mismatch(row.line,
               where + " map value is " + ActualTypeName(entry->map_value()) + ", expected " + value);
    }
  }

  void CheckAnonymousEnum(const ManifestField& row, const FieldDescriptor* field, const std::string& where) {
    if (field->type() != FieldDescriptor::TYPE_ENUM) {
      Mismatch(row.line, where + " has type " + ActualTypeName(field) + ", expected an enum");
      return;
    }
    const EnumDescriptor* e = field->enum_type();
    // Registered before the values are compared, so an enum with wrong values is not reported a
    // second time as unlisted.
    anonymous_enums_.insert(e->full_name());
    std::vector<EnumSpecValue> expected_values;
    // The result can be ignored for a row that ParseSchemaManifest() accepted: ValidateFieldRow()
    // has parsed the same text before.
    ParseEnumSpec(row.type, &expected_values);
    std::set<int> expected;
    for (const EnumSpecValue& v : expected_values) {
      expected.insert(v.number);
      const auto* value = e->FindValueByNumber(v.number);
      if (value == nullptr) {
        Mismatch(row.line, where + " enum " + e->full_name() + " lacks value " + std::to_string(v.number));
      } else if (!v.name.empty() && value->name() != v.name) {
        Mismatch(row.line, where + " enum " + e->full_name() + " value " + std::to_string(v.number) +
                               " is named " + value->name() + ", expected " + v.name);
      }
    }
    for (int i = 0; i < e->value_count(); ++i) {
      if (expected.count(e->value(i)->number()) == 0) {
        Mismatch(row.line, where + " enum " + e->full_name() + " declares " + e->value(i)->name() + " = " +
                               std::to_string(e->value(i)->number()) + ", which the data model does not");
      }
    }
  }

  // Compares the default in effect, declared or not: without a declaration the descriptor gives
  // zero, false, an empty string or the first enum value. A row with default 0 therefore accepts
  // an int32 field that declares none.
  void CheckDefault(const ManifestField& row, const FieldDescriptor* field, const std::string& where) {
    const std::string& text = *row.default_value;
    auto wrong = [&](const std::string& actual) {
      Mismatch(row.line, where + " defaults to " + actual + ", expected " + text);
    };
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
      case FieldDescriptor::CPPTYPE_INT64:
      case FieldDescriptor::CPPTYPE_UINT32:
      case FieldDescriptor::CPPTYPE_UINT64: {
        // long long holds the int32, uint32 and int64 ranges, so one comparison serves these types
        // without loss.
        long long expected = 0;
        if (!ParseInt(text, &expected)) {
          Mismatch(row.line, where + ": default " + text + " is not an integer");
          return;
        }
        long long actual = 0;
        switch (field->cpp_type()) {
          case FieldDescriptor::CPPTYPE_INT32: actual = field->default_value_int32(); break;
          case FieldDescriptor::CPPTYPE_INT64: actual = field->default_value_int64(); break;
          case FieldDescriptor::CPPTYPE_UINT32: actual = field->default_value_uint32(); break;
          default: actual = static_cast<long long>(field->default_value_uint64()); break;
        }
        if (actual != expected) wrong(std::to_string(actual));
        return;
      }
      case FieldDescriptor::CPPTYPE_FLOAT:
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        double expected = 0;
        if (!ParseDouble(text, &expected)) {
          Mismatch(row.line, where + ": default " + text + " is not a number");
          return;
        }
        // A float default is compared in float precision: 0.1f is what the
        // generated code stores for a declared 0.1.
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) {
          if (field->default_value_float() != static_cast<float>(expected)) {
            wrong(std::to_string(field->default_value_float()));
          }
        } else if (field->default_value_double() != expected) {
          wrong(std::to_string(field->default_value_double()));
        }
        return;
      }
      case FieldDescriptor::CPPTYPE_BOOL:
        if (text != "true" && text != "false") {
          Mismatch(row.line, where + ": default " + text + " is not true or false");
        } else if (field->default_value_bool() != (text == "true")) {
          wrong(field->default_value_bool() ? "true" : "false");
        }
        return;
      case FieldDescriptor::CPPTYPE_STRING: {
        const std::string& actual = field->default_value_string();
        // The shortest glob is ~"" with three characters; a lone ~" is refused below as unquoted.
        const bool glob = text.size() >= 3 && text[0] == '~';
        // ~"a*" has 5 characters, and the 2 from position 2 are a*; "ab" with its quotes has 4,
        // and the 2 from position 1 are ab.
        const std::string body =
            text.size() >= 2 && text.back() == '"' ? text.substr(glob ? 2 : 1, text.size() - (glob ? 3 : 2)) : "";
        // A string default must keep its quotes; a bare word is an error. In the glob comparison
        // the flags are 0, unlike in CheckDeclaringFile(), so here a '*' matches '/' too.
        if (text.size() < 2 || text.back() != '"' || (text[0] != '"' && !glob)) {
          Mismatch(row.line, where + ": default " + text + " is not a quoted string");
        } else if (glob ? fnmatch(body.c_str(), actual.c_str(), 0) != 0 : actual != body) {
          wrong("\"" + actual + "\"");
        }
        return;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        const auto* value = field->default_value_enum();
        long long number = 0;
        // The row may name the enum value or give its number: 1 is compared with the number, RED
        // with the name.
        if (ParseInt(text, &number)) {
          if (value->number() != number) wrong(value->name() + " (" + std::to_string(value->number()) + ")");
        } else if (value->name() != text) {
          wrong(value->name() + " (" + std::to_string(value->number()) + ")");
        }
        return;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // ValidateFieldRow() lets such a row through, because a full type name alone does not show
        // that it is a message.
        Mismatch(row.line, where + " is a message and has no default, the manifest gives " + text);
        return;
    }
  }

  // Matches by number in both directions, as CheckMessage() does for fields, and accepts no
  // aliases.
  void CheckEnum(const ManifestEnum& row) {
    const EnumDescriptor* e = FindEnumDescriptor(row.full_name);
    if (e == nullptr) {
      Mismatch(row.line, "enum " + row.full_name + " is missing");
      return;
    }
    CheckDeclaringFile(row.line, "enum " + row.full_name, e->file(), row.schema_glob);
    std::set<int> listed;
    for (const ManifestEnumValue& v : row.values) {
      listed.insert(v.number);
      // For a number with aliases this returns the value declared first; the later ones are caught
      // by `seen` below.
      const auto* value = e->FindValueByNumber(v.number);
      const std::string where = row.full_name + " value " + std::to_string(v.number);
      if (value == nullptr) {
        std::string hint;
        if (!v.name.empty()) {
          const auto* by_name = e->FindValueByName(v.name);
          if (by_name != nullptr) hint = " (" + v.name + " has number " + std::to_string(by_name->number()) + ")";
        }
        Mismatch(v.line, where + " (" + (v.name.empty() ? "unnamed" : v.name) + ") is missing" + hint);
      } else if (!v.name.empty() && value->name() != v.name) {
        Mismatch(v.line, where + " is named " + value->name() + ", expected " + v.name);
      }
    }
    std::set<int> seen;
    for (int i = 0; i < e->value_count(); ++i) {
      const auto* value = e->value(i);
      // With A = 0 and B = 0 the second insert of 0 fails and B is reported, even if the manifest
      // lists 0.
      if (!seen.insert(value->number()).second) {
        Mismatch(row.line, row.full_name + " value " + value->name() + " is an alias of number " +
                               std::to_string(value->number()));
      } else if (listed.count(value->number()) == 0) {
        Mismatch(row.line, row.full_name + " declares " + value->name() + " = " +
                               std::to_string(value->number()) + ", which is not in the manifest");
      }
    }
  }

  void CheckCompleteness(const FileDescriptor* file) {
    // std::function gives the lambda a name by which it can call itself for nested messages. A
    // message that is not in the manifest is reported and still descended into, so its nested
    // types are checked too.
    std::function<void(const Descriptor*)> visit_message = [&](const Descriptor* message) {
      if (message->options().map_entry()) return;  // Checked through its map field.
      if (manifest_.FindMessage(message->full_name()) == nullptr) {
        Mismatch(0, file->name() + ": message " + message->full_name() + " is not in the manifest");
      }
      for (int i = 0; i < message->nested_type_count(); ++i) visit_message(message->nested_type(i));
      for (int i = 0; i < message->enum_type_count(); ++i) CheckEnumListed(file, message->enum_type(i));
    };
    for (int i = 0; i < file->message_type_count(); ++i) visit_message(file->message_type(i));
    for (int i = 0; i < file->enum_type_count(); ++i) CheckEnumListed(file, file->enum_type(i));
  }

  void CheckEnumListed(const FileDescriptor* file, const EnumDescriptor* e) {
    if (manifest_.FindEnum(e->full_name()) != nullptr) return;
    if (anonymous_enums_.count(e->full_name()) != 0) return;  // Checked through its fields.
    Mismatch(0, file->name() + ": enum " + e->full_name() +
                    " is neither in the manifest nor the type of an enum(...) field");
  }

  // The manifest and the file list are referenced, not copied, so both must outlive the checker.
  const SchemaManifest& manifest_;
  const std::vector<const FileDescriptor*>& files_;
  // Full names of enums reached through enum(...) rows, filled by CheckAnonymousEnum() and read by
  // CheckEnumListed().
  std::set<std::string> anonymous_enums_;
  ManifestCheckResult result_;
};

}  // namespace

ManifestCheckResult CheckSchemaManifest(const SchemaManifest& manifest,
                                        const std::vector<const FileDescriptor*>& files) {
  return ManifestChecker(manifest, files).Run();
}

DescriptorSetCheckResult CheckManifestAgainstDescriptorSets(
    const SchemaManifest& manifest, const std::vector<std::string>& descriptor_set_paths) {
  DescriptorSetCheckResult result;
  DescriptorSetLoader loader;
  // The return values can be dropped: a failure is also in loader.errors(), which is copied below
  // once BuildAll() has added its own.
  for (const std::string& path : descriptor_set_paths) loader.AddSetFromFile(path);
  std::vector<const FileDescriptor*> files = loader.BuildAll();
  result.load_errors = loader.errors();
  // Without paths nothing could fail to load, so the empty list is made an error of its own.
  if (descriptor_set_paths.empty()) result.load_errors.push_back("no descriptor sets were given");
  result.file_count = files.size();
  // Runs despite load errors, so messages of a file that did not load can also appear as missing.
  // It has to finish before the loader, which owns the descriptors, is destroyed on return.
  result.check = CheckSchemaManifest(manifest, files);
  return result;
}

// Protobuf scopes enum values as C++ does, as siblings of their enum, so two enums with the same
// parent cannot share a value name. Unnamed values are skipped.
std::vector<std::string> EnumValueNameClashes(const SchemaManifest& manifest) {
  std::vector<std::string> clashes;
  std::map<std::string, std::string> owner;  // "scope.VALUE" -> enum
  for (const ManifestEnum& e : manifest.enums) {
    // For "a.b.Color" the scope is "a.b", and its value RED is filed as "a.b.RED". A RED in
    // "a.b.Light" then clashes; one in "a.c.Light" does not.
    const std::string scope = e.full_name.substr(0, e.full_name.rfind('.'));
    for (const ManifestEnumValue& v : e.values) {
      if (v.name.empty()) continue;
      // On a clash emplace() leaves the first owner in place, so a third enum with the name is
      // reported against the first as well.
      auto [it, inserted] = owner.emplace(scope + "." + v.name, e.full_name);
      if (!inserted) {
        clashes.push_back("manifest line " + std::to_string(v.line) + ": " + v.name + " is a value of both " +
                          it->second + " and " + e.full_name);
      }
    }
  }
  return clashes;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFileToString(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// "a||b|" gives a and b: empty items are dropped, and an empty list gives no items.
std::vector<std::string> SplitPathList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, '|')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// Each line is indented by two blanks and ends in a newline; no lines give an empty string.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

}  // namespace proto_testing

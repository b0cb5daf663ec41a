/*
 * Builds a model message from a hypothesis with the semantics that Init loaded for its action.
 * BuildModelMessage first gives each usable argument a tree in a span table, while the SEM_TAG
 * argument selects a template; BuildFinalTree then pastes spans into the template, and
 * TreeToMessage writes the result into the message by reflection. All stages share one tree form:
 * a node with two children whose first child has a value is a field name with its value, and any
 * other node with children is a list of such pairs. Templates name spans as "<span
 * name>%<position>", counted from 0.
 */
#include "actions/builder/quality/actions/offline/android/jni/semantics_builder.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include "absl/strings/numbers.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/proto/datetime_common.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using speech::sorbelt::ActionArgument;

// The argument of this name carries the template choice, such as "2,5_1-3", and is not itself a
// span.
constexpr char kSemTag[] = "SEM_TAG";
// The one span name under which templates find every kind of location.
constexpr char kLocation[] = "LOCATION";

bool IsLocationSpanName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"BUSINESS",     "CATEGORIES",        "ALIASES",
                                                "ADDRESSES",    "LOCAL_PLACES",      "POINT_OF_INTEREST",
                                                "ADDRESS"};
  for (std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// Splits keeping empty parts: "a,,b" gives "a", "", "b".
std::vector<std::string> SplitKeepEmpty(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  // The rest is appended even when empty, so the result has at least one part and callers may read
  // parts[0] unchecked; "" gives one empty part.
  parts.emplace_back(text.substr(start));
  return parts;
}

// A decimal integer of digits only (no sign, no spaces), fitting an int. Its length is
// checked by value, not by digit count, so a ten-digit index is still an index.
std::optional<int> ParseIndex(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after every digit, so the 64-bit value never gets near overflow however long the
    // text is: "2147483647" passes, "2147483648" is refused.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<int>(value);
}

// Argument contents are what the user said: log lines show their type and size only.
ProgramTree Leaf(std::string value) {
  ProgramTree leaf;
  leaf.set_value(std::move(value));
  return leaf;
}

// The field form that TreeToMessage reads: first child the name, second the value. An empty field
// name would make it read the node as a list.
ProgramTree Pair(std::string field, ProgramTree value) {
  ProgramTree pair;
  pair.add_child()->set_value(std::move(field));
  *pair.add_child() = std::move(value);
  return pair;
}

ProgramTree Pair(std::string field, const char* value) { return Pair(std::move(field), Leaf(value)); }
ProgramTree Pair(std::string field, const std::string& value) {
  return Pair(std::move(field), Leaf(value));
}

// The list form, meant for two or more pairs. TreeToMessage refuses a node with a single child, so
// a message with one field must be given as a bare Pair instead.
ProgramTree Node(std::vector<ProgramTree> children) {
  ProgramTree node;
  for (ProgramTree& child : children) *node.add_child() = std::move(child);
  return node;
}

// The contact-location tree, built node by node so that no text of the user can change
// its shape.
ProgramTree ContactLocationTree(const std::string& value) {
  // "Ann:home" gives the name "Ann" and the contact type "home"; a value without a colon is all
  // name, and parts after the second are ignored.
  const std::vector<std::string> parts = SplitKeepEmpty(value, ':');
  const std::string& name = parts[0];
  ProgramTree contact = Node({
      Pair("annotation_source", "PERSONAL_CONTACT"),
      Pair("contact_data",
           Node({Pair("has_address_for_device_contacts", "true"), Pair("source", "DEVICE_CONTACT")})),
      Pair("is_personal_contact", "true"),
      Pair("name", name),
      Pair("normalized_text", name),
      Pair("raw_text", name),
  });
  ProgramTree contact_group = Node({Pair("contact", std::move(contact)), Pair("raw_text", name)});
  ProgramTree location;
  if (parts.size() < 2) {
    // With only one field the pair itself stands for the location; wrapped in Node it would have
    // one child and be refused.
    location = Pair("contact", std::move(contact_group));
  } else {
    const std::string& type = parts[1];
    location = Node({Pair("contact_type", Node({Pair("raw_text", type), Pair("original_text", type),
                                                Pair("normalized_text", type)})),
                     Pair("contact", std::move(contact_group))});
  }
  ProgramTree element = Node({Pair("contact_location", std::move(location)),
                              Pair("source", "GRAMMAR"), Pair("text", name),
                              Pair("type", "CONTACT")});
  return Node({Pair("basic_location", Pair("element", std::move(element))), Pair("text", name)});
}

// Text format takes a leading zero in an integer as octal, so "08" would be rejected and "010"
// read as 8. "08" becomes "8" and "00" becomes "0"; a lone "0" stays, and only one zero is
// dropped.
std::string DropOneLeadingZero(const std::string& number) {
  if (number.size() >= 2 && number[0] == '0') return number.substr(1);
  return number;
}

// Gives the enum name for the number, or "" when it is not a number or names no month, as with
// "13". SetScalarField later refuses the empty name, so the fault shows up there and not here.
std::string MonthName(const std::string& number) {
  int month = 0;
  if (!absl::SimpleAtoi(number, &month)) return "";
  const auto* value =
      nlp_semantic_parsing::datetime::Month_descriptor()->FindValueByNumber(month);
  return value == nullptr ? "" : value->name();
}

// The number of parts decides the form. "2024:03:05:07:08:09" has six colon parts and gives year
// 2024, the name of month 3, day 5, hour 7, minute 8, second 9; three colon parts are a time and
// three slash parts a date. Fields of the absent half are left out, not set to zero. The parts are
// not checked to be numbers here.
int DateTimeTree(const ActionArgument& argument, const orvun::ActionConverterParams& params,
                 ProgramTree* tree) {
  std::vector<std::string> date;  // year, month, day
  std::vector<std::string> time;  // hour, minute, second
  const std::vector<std::string> colon_parts = SplitKeepEmpty(argument.value(), ':');
  if (colon_parts.size() == 6) {
    date.assign(colon_parts.begin(), colon_parts.begin() + 3);
    time.assign(colon_parts.begin() + 3, colon_parts.end());
  } else if (colon_parts.size() == 3) {
    time = colon_parts;
  } else {
    std::vector<std::string> slash_parts = SplitKeepEmpty(argument.value(), '/');
    if (slash_parts.size() != 3) {
      LOG(ERROR) << "DateTime argument should be hh:mm:ss, YYYY/MM/DD or YYYY:MM:DD:hh:mm:ss, "
                 << argument.ShortDebugString();
      return SEMANTIC_BUILDER_ARGUMENT_CORRUPTED;
    }
    date = std::move(slash_parts);
  }
  std::vector<ProgramTree> fields;
  // Added in each form, so the node has at least four children and is read as a list.
  fields.push_back(Pair("timezone", params.time_zone));
  if (!date.empty()) {
    fields.push_back(Pair("year", DropOneLeadingZero(date[0])));
    fields.push_back(Pair("month", MonthName(DropOneLeadingZero(date[1]))));
    fields.push_back(Pair("day", DropOneLeadingZero(date[2])));
  }
  if (!time.empty()) {
    fields.push_back(Pair("hour", DropOneLeadingZero(time[0])));
    fields.push_back(Pair("minute", DropOneLeadingZero(time[1])));
    fields.push_back(Pair("second", DropOneLeadingZero(time[2])));
  }
  *tree = Pair("point", Node(std::move(fields)));
  return 0;
}

int DurationTree(const ActionArgument& argument, ProgramTree* tree) {
  double seconds = 0;
  // A value that is not finite or whose milliseconds leave the 64-bit range is refused
  // like one that is not a number: its conversion would be undefined.
  const bool parsed = absl::SimpleAtod(argument.value(), &seconds) && std::isfinite(seconds) &&
                      std::fabs(seconds * 1000) < 9.2e18;
  if (!parsed) {
    LOG(ERROR) << "Duration argument is not a number: " << argument.ShortDebugString();
    return SEMANTIC_BUILDER_ARGUMENT_CORRUPTED;
  }
  // The cast drops any fraction of a millisecond: "1.5" gives 1500 and "0.0019" gives 1.
  const int64_t millis = static_cast<int64_t>(seconds * 1000);
  *tree = Pair("quantity", Node({Pair("number", std::to_string(millis)),
                                 Pair("unit", "MILLISECOND")}));
  return 0;
}

// Replaces only a value that is exactly "@", at any depth; a longer value such as "@PERSON%0"
// stays. It inserts the normalized value, whereas ResolveValue inserts the unnormalized one.
void ReplaceArgumentValue(const std::string& value, ProgramTree* tree) {
  if (tree->has_value() && tree->value() == "@") tree->set_value(value);
  for (ProgramTree& child : *tree->mutable_child()) ReplaceArgumentValue(value, &child);
}

// The entry that a reference "<span name>%<position>" names, or null (logged).
const SpanEntry* ResolveReference(std::string_view reference, const SpanTable& spans) {
  // Splits at the last percent sign, so "PERSON%1" means the second entry under "PERSON".
  const size_t percent = reference.rfind('%');
  std::optional<int> position;
  if (percent != std::string_view::npos) position = ParseIndex(reference.substr(percent + 1));
  // Covers both a reference with no percent sign and one with nothing but digits missing or spoilt
  // after it, such as "PERSON%" or "PERSON%x".
  if (!position.has_value()) {
    LOG(ERROR) << "Malformed argument value:" << reference;
    return nullptr;
  }
  const auto it = spans.find(std::string(reference.substr(0, percent)));
  if (it == spans.end() || static_cast<size_t>(*position) >= it->second.size()) {
    LOG(ERROR) << "No semantics found for argument:" << reference;
    return nullptr;
  }
  // Points into `spans`, so it must not be kept past a change to the table.
  return &it->second[*position];
}

// `value` with every "@"-token replaced by the referenced argument's text; empty when a
// reference does not resolve.
std::string ResolveValue(const std::string& value, const SpanTable& spans) {
  // Empty tokens are kept so that joining restores runs of spaces exactly. A reference must be a
  // whole token: "call @PERSON%0 now" is resolved, while "(@PERSON%0)" is plain text.
  std::vector<std::string> tokens = SplitKeepEmpty(value, ' ');
  for (std::string& token : tokens) {
    if (token.empty() || token[0] != '@') continue;
    const SpanEntry* entry = ResolveReference(std::string_view(token).substr(1), spans);
    if (entry == nullptr) {
      LOG(ERROR) << "Can't find annotation info for span: " << token;
      // One unresolved token discards the whole text, since a sentence with a gap would be
      // misleading; as a field's value, the empty result makes SetScalarField fail.
      return "";
    }
    token = entry->unnormalized_value;
  }
  return absl::StrJoin(tokens, " ");
}

// Writes one value into a field that is not a message. An empty value is an error even for a
// string field, which is how an unresolved reference comes to light.
int SetScalarField(const FieldDescriptor& field, const std::string& value, Message* message) {
  if (value.empty()) return SEMANTIC_BUILDER_DATA_TREE_NODE_CORRUPTED;
  const Reflection* reflection = message->GetReflection();
  // Strings bypass the text-format parser, which would demand quotes and interpret escapes in what
  // the user said.
  if (field.type() == FieldDescriptor::TYPE_STRING || field.type() == FieldDescriptor::TYPE_BYTES) {
    if (field.is_repeated()) {
      reflection->AddString(message, &field, value);
    } else {
      reflection->SetString(message, &field, value);
    }
    return 0;
  }
  // Parse errors are reported through the returned code, not printed by the parser.
  class SilentErrors : public google::protobuf::io::ErrorCollector {
   public:
    void AddError(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
  };
  SilentErrors errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  // Numbers, booleans and enum names such as "MILLISECOND" are read here according to the field's
  // own type.
  if (!parser.ParseFieldValueFromString(value, &field, message)) {
    return SEMANTIC_BUILDER_MESSAGE_FIELD_VALUE_TYPE_ERROR;
  }
  return 0;
}

}  // namespace

// Gives type name and size only, so that a message can be logged without its contents.
std::string DescribeMessage(const google::protobuf::Message& message) {
  return DescribeMessage(message, message.ByteSizeLong());
}

std::string DescribeMessage(const google::protobuf::Message& message, size_t byte_size) {
  return message.GetTypeName() + " (" + std::to_string(byte_size) + " bytes)";
}

SemanticsBuilder& SemanticsBuilder::Instance() {
  // Allocated once and never deleted, so it remains usable by threads still running while the
  // process exits.
  static SemanticsBuilder* const instance = new SemanticsBuilder();
  return *instance;
}

// Replaces whatever was loaded before, even when the new config is empty and the result is false.
// BuildModelMessage reads the map without a lock, so loading must be finished before builds start.
bool SemanticsBuilder::Init(const SemanticSorbeltConfig& config) {
  semantics_by_action_.clear();
  semantics_by_action_.max_load_factor(1.0f);
  for (const GeneralizedSemantics& semantics : config.semantics()) {
    // For a repeated action the first entry is kept and later ones are ignored.
    auto [it, inserted] = semantics_by_action_.try_emplace(semantics.action(), semantics);
    // The name is already the map key, so the stored copy can do without it.
    if (inserted) it->second.clear_action();
  }
  return !semantics_by_action_.empty();
}

// Needs a SEM_TAG argument that selects a template, at any place among the arguments; if there are
// several, the last one counts. Other arguments that yield no tree are logged and skipped, and the
// build fails over them only if the template needs them.
int SemanticsBuilder::BuildModelMessage(const speech::sorbelt::HypothesisResult& hypothesis,
                                        const orvun::ActionConverterParams& params,
                                        Message* model_message) const {
  const auto found = semantics_by_action_.find(hypothesis.action_name());
  if (found == semantics_by_action_.end()) {
    LOG(ERROR) << "Can't find semantics for action: " << hypothesis.action_name();
    return SEMANTIC_BUILDER_NO_SEMANTICS_FOR_ACTION;
  }
  const GeneralizedSemantics& semantics = found->second;

  SpanTable spans;
  const ProgramTree* templ = nullptr;
  for (const ActionArgument& argument : hypothesis.action_argument()) {
    const std::string& name = argument.name();
    if (name == kSemTag) {
      templ = SelectGeneralizedDataTree(argument.value(), params, semantics);
      if (templ == nullptr) {
        LOG(ERROR) << "No generalized data tree found for: " << argument.value()
                   << " that matched context: " << DescribeMessage(params.dialog_context());
        VLOG(2) << "Dialog context: " << params.dialog_context().ShortDebugString();
        return SEMANTIC_BUILDER_NO_GENERALIZED_DATA_TREE_FOR_SEM_TAG_VALUE;
      }
      continue;
    }

    std::string span_name = name;
    std::optional<int> index;
    // A numeric suffix selects a prepared tree: "PERSON_3" is span "PERSON" with tree 3.
    // "LOCAL_PLACES" has no number after its underscore, so it keeps its whole name and gets a
    // manual tree.
    const size_t underscore = name.rfind('_');
    if (underscore != std::string::npos) {
      index = ParseIndex(std::string_view(name).substr(underscore + 1));
      if (index.has_value()) span_name = name.substr(0, underscore);
    }

    ProgramTree tree;
    if (index.has_value()) {
      // Only the upper bound needs a test, as ParseIndex never gives a negative number. Index 0 is
      // valid here, unlike in SelectGeneralizedDataTree.
      if (*index >= semantics.annotator_data_tree_size()) {
        LOG(ERROR) << "Semantics index out of bound!";
        // A skipped argument takes no position in the span table, so the next one of that name
        // moves up: if the first of two PERSON arguments is skipped, PERSON%0 is the second.
        continue;
      }
      // Copied, because the placeholder is filled in next and the loaded semantics are shared by
      // later builds.
      tree = semantics.annotator_data_tree(*index);
    } else {
      LOG(WARNING) << "Annotator semantics not found : " << name << ", building manual semantics.";
      if (BuildManualArgumentTree(argument, params, &tree) != 0) {
        LOG(ERROR) << "Failed to find semantics for sorbelt validator: "
                   << argument.ShortDebugString();
        continue;
      }
    }
    ReplaceArgumentValue(argument.value(), &tree);
    // Location kinds share one count: "BUSINESS_1" followed by "ADDRESS_4" become LOCATION%0 and
    // LOCATION%1. This comes after the suffix is cut, as only bare names are recognized.
    if (IsLocationSpanName(span_name)) span_name = kLocation;
    spans[span_name].push_back(SpanEntry{std::move(tree), argument.unnormalized_value()});
  }

  // Checked after the loop because the tag may follow the arguments it refers to.
  if (templ == nullptr) {
    LOG(ERROR) << "Can't find generalized data tree";
    return SEMANTIC_BUILDER_DATA_TREE_NOT_FOUND;
  }
  LOG(INFO) << "Building final datatree from:\n" << templ->ShortDebugString();
  ProgramTree final_tree;
  if (const int result = BuildFinalTree(*templ, spans, &final_tree); result != 0) {
    LOG(ERROR) << "Failed to build final data tree";
    return result;
  }
  LOG(INFO) << "Converting datatree to message:\n" << final_tree.ShortDebugString();
  return TreeToMessage(final_tree, model_message);
}

// Stands in for a prepared tree when the argument name has no index. Most cases need both the type
// and the name to match; a CONTACT argument with an unlisted name, for example, falls through to a
// plain leaf holding its value.
int BuildManualArgumentTree(const ActionArgument& argument,
                            const orvun::ActionConverterParams& params, ProgramTree* tree) {
  using speech::sorbelt::ArgumentType;
  if (!argument.has_value()) return SEMANTIC_BUILDER_ARGUMENT_NO_VALUE;
  const ArgumentType type = argument.type();
  const std::string& name = argument.name();
  if (type == speech::sorbelt::CONTACT &&
      (name == "PERSON" || name == "PERSONSG" || name == "CONTACT")) {
    *tree = Node({Pair("raw_text", argument.unnormalized_value()),
                  Pair("normalized_text", argument.value())});
  } else if ((type == speech::sorbelt::USER_DEFINED && IsLocationSpanName(name)) ||
             (type == speech::sorbelt::FILLER && name == kLocation)) {
    *tree = Pair("text", argument.value());
  } else if (type == speech::sorbelt::USER_DEFINED && name == "CONTACTLOCATION") {
    *tree = ContactLocationTree(argument.value());
  } else if (type == speech::sorbelt::TIME || type == speech::sorbelt::DATE_TIME) {
    // Times and durations are chosen by type alone, whatever the argument is called.
    return DateTimeTree(argument, params, tree);
  } else if (type == speech::sorbelt::DURATION) {
    return DurationTree(argument, tree);
  } else if (type == speech::sorbelt::NUM && name == "NONNEGATIVEINT") {
    *tree = Pair("value", argument.value());
  } else {
    *tree = Leaf(argument.value());
  }
  return 0;
}

// Picks the template for the current dialog. In "2,5_1-3", tree 5 needs context features 1 and 3
// both active and tree 2 is the fallback. A conditional candidate that applies beats an
// unconditional one wherever it stands; among conditional ones the last listed wins, among
// unconditional ones the first.
const ProgramTree* SelectGeneralizedDataTree(const std::string& sem_tag_value,
                                             const orvun::ActionConverterParams& params,
                                             const GeneralizedSemantics& semantics) {
  const std::vector<std::string> candidates = SplitKeepEmpty(sem_tag_value, ',');
  std::string choice;
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const size_t underscore = it->find('_');
    if (underscore == std::string::npos) {
      // Only noted, not final: the scan goes on, so a conditional candidate listed earlier can
      // still replace it.
      choice = *it;
      continue;
    }
    bool applies = true;
    for (const std::string& feature :
         SplitKeepEmpty(std::string_view(*it).substr(underscore + 1), '-')) {
      const std::optional<int> index = ParseIndex(feature);
      // A bad feature index rejects the whole tag, even if another candidate would fit. Numbering
      // starts at 1, so 0 is refused; so is "5_", whose feature list is one empty part.
      if (!index.has_value() || *index < 1 || *index >= semantics.context_feature_size()) {
        LOG(ERROR) << "Corrupted data in context indexing: " << feature;
        return nullptr;
      }
      const std::string& wanted = semantics.context_feature(*index).name();
      bool active = false;
      for (const auto& dialog_feature : params.dialog_context().dialog_feature()) {
        if (dialog_feature.name() == wanted) {
          active = true;
          break;
        }
      }
      if (active) {
        LOG(INFO) << "Active UTF: " << wanted;
      } else {
        applies = false;
      }
    }
    if (applies) {
      choice = it->substr(0, underscore);
      break;
    }
  }
  // When no candidate applied, `choice` is still empty and fails to parse, which gives null. Tree
  // numbers start at 1 too.
  const std::optional<int> index = ParseIndex(choice);
  if (!index.has_value() || *index < 1 || *index >= semantics.generalized_data_tree_size()) {
    return nullptr;
  }
  return &semantics.generalized_data_tree(*index);
}

// Copies the template, resolving "@" tokens in values and replacing each node of the form ("#",
// reference) by the referenced span's tree.
int BuildFinalTree(const ProgramTree& templ, const SpanTable& spans, ProgramTree* output) {
  if (templ.has_value()) output->set_value(ResolveValue(templ.value(), spans));
  if (templ.child_size() > 0 && templ.child(0).value() == "#") {
    if (templ.child_size() != 2) {
      LOG(ERROR) << "Replaceable subtree is not binary";
      return SEMANTIC_BUILDER_DATA_TREE_NODE_CORRUPTED;
    }
    const SpanEntry* entry = ResolveReference(templ.child(1).value(), spans);
    if (entry == nullptr) {
      LOG(WARNING) << "Can't find annotator info for: " << templ.child(1).value();
      // An absent span leaves this node empty without failing. TreeToMessage then creates an empty
      // sub-message for a message field, but refuses the empty value for a scalar one.
      return 0;
    }
    // The span's root takes the place of the "#" node itself, so no extra level appears. The tree
    // is copied as it is and not expanded again, so "#" or "@" in the user's words has no effect.
    if (entry->tree.has_value()) output->set_value(entry->tree.value());
    for (const ProgramTree& child : entry->tree.child()) *output->add_child() = child;
    return 0;
  }
  for (const ProgramTree& child : templ.child()) {
    if (const int result = BuildFinalTree(child, spans, output->add_child()); result != 0) {
      return result;
    }
  }
  return 0;
}

// Applies a tree to a message recursively. It stops at the first error, and fields written before
// that stay in the message.
int TreeToMessage(const ProgramTree& tree, Message* message) {
  if (message == nullptr) return SEMANTIC_BUILDER_INPUT_MESSAGE_NULL;
  // An empty node means nothing to set and succeeds, which lets an absent span pass.
  if (tree.child_size() == 0 && !tree.has_value()) return 0;
  // Also catches a leaf with a value but no field name, which has no place in a message.
  if (tree.child_size() < 2) {
    LOG(ERROR) << "#children in tree node is <2:" << tree.ShortDebugString();
    return SEMANTIC_BUILDER_DATA_TREE_CHILDREN_NODE_TOO_FEW;
  }
  // A list of exactly two pairs also has two children, but its first child is a pair without a
  // value of its own, so it goes on to the loop below.
  if (tree.child_size() == 2 && !tree.child(0).value().empty()) {
    const std::string& name = tree.child(0).value();
    const FieldDescriptor* field = message->GetDescriptor()->FindFieldByName(name);
    if (field == nullptr) {
      LOG(ERROR) << "Can't find field: " << name
                 << ". Continue anyway in case of auto-stripped unused field.";
      // Skips the field together with its whole subtree, and the remaining fields are still set.
      return 0;
    }
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      const int result = SetScalarField(*field, tree.child(1).value(), message);
      if (result != 0) {
        LOG(ERROR) << "Failed to set value for field " << name << ". Error code is " << result
                   << ".";
      }
      return result;
    }
    const Reflection* reflection = message->GetReflection();
    // A repeated field gets a new element for each pair, so two "recipient" pairs make two
    // recipients; a singular field named twice is filled further in the same sub-message.
    Message* sub_message = field->is_repeated() ? reflection->AddMessage(message, field)
                                                : reflection->MutableMessage(message, field);
    if (sub_message == nullptr) return SEMANTIC_BUILDER_MESSAGE_CANNOT_MODIFY;
    return TreeToMessage(tree.child(1), sub_message);
  }
  for (const ProgramTree& child : tree.child()) {
    if (const int result = TreeToMessage(child, message); result != 0) return result;
  }
  return 0;
}

}  // namespace offline
}  // namespace actions
}  // namespace quality

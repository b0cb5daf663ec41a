// ResourceSetData: binds one localized message to the parameter description of each of
// its placeholders, and fills a FormattedValue with the message id and its parameters.
//
// The placeholder names of every message that has placeholders come from a compiled-in
// table (162 messages), built once on first use and read-only afterwards; any thread may
// build ResourceSetData values. A ResourceSetData is a plain value, one thread at a time.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_RESOURCE_SET_DATA_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_RESOURCE_SET_DATA_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quality/orvun/api/proto/formatted_value.pb.h"

namespace quality {
namespace actions {
namespace utils {

// How one placeholder is filled.
struct PlaceholderSpec {
  // The action's key of the value; resolved to an argument id when filling.
  int32_t key = 0;
  orvun::FormattedParameter::Transformation transformation = orvun::FormattedParameter::NONE;
  // List rendering for list-valued placeholders; not owned, may be null.
  const orvun::ListFormat* list_format = nullptr;
  // Used only together with `list_format`.
  std::vector<int32_t> list_item_positions;
};

class ResourceSetData {
 public:
  ResourceSetData() = default;
  // One PlaceholderSpec per placeholder name of the message, in the table's order: the caller's
  // entry for that name, or the default one. `specs_by_name` is read, not kept.
  ResourceSetData(int32_t message_id, const std::map<std::string, PlaceholderSpec>& specs_by_name);
  ResourceSetData(ResourceSetData&&) = default;
  ResourceSetData& operator=(ResourceSetData&&) = default;

  // Writes the message id and one parameter per placeholder whose key is mapped (an
  // argument id below 0 leaves argument_id unset). True when every key was mapped, and
  // at once for message id 0. A null `value` for another id is logged and false.
  bool FillFormattedValue(const std::map<int32_t, int32_t>& argument_id_by_key,
                          orvun::FormattedValue* value) const;

  int32_t message_id() const { return message_id_; }
  const std::vector<PlaceholderSpec>& placeholders() const { return placeholders_; }

 private:
  int32_t message_id_ = 0;
  std::vector<PlaceholderSpec> placeholders_;
};

// The placeholder names of a message in text order; empty for a message without any.
const std::vector<std::string>& PlaceholderNames(int32_t message_id);
// The number of messages in the table.
size_t PlaceholderTableSize();

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_RESOURCE_SET_DATA_H_

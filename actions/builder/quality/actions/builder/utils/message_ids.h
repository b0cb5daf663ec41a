// Writing a localized-message id that arrives as a number. The id field is a closed
// enum; reflection sets it (0 included) whatever the number, so a value the schema does
// not name travels on the wire as written instead of being lost.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_MESSAGE_IDS_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_MESSAGE_IDS_H_

#include <cstdint>

#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace utils {

inline void SetMessageId(int32_t id, orvun::LocalizableMessage* message) {
  message->GetReflection()->SetEnumValue(
      message, orvun::LocalizableMessage::descriptor()->FindFieldByName("id"), id);
}

// The formatted value's string_value_l10n.id.
inline void SetMessageId(int32_t id, orvun::FormattedValue* value) {
  SetMessageId(id, value->mutable_string_value_l10n());
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_MESSAGE_IDS_H_

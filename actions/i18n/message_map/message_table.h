// The compiled-in texts of the message map: for each locale one list of
// LocalizableMessage texts and one of translation-console texts, and the locale-independent
// table from knowledge-graph entity ids to translation-console message ids.
//
// Everything here is constant data, generated at build time from the reviewed tables in
// texts/ (tools/message_table checks them); any thread may read it at any time. Texts are
// NUL-terminated UTF-8 and live for the whole process.
#ifndef ACTIONS_I18N_MESSAGE_MAP_MESSAGE_TABLE_H_
#define ACTIONS_I18N_MESSAGE_MAP_MESSAGE_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "absl/types/span.h"

namespace quality {
namespace actions {
namespace offline {

// One row: a message id and its text.
struct MessageText {
  int32_t id;
  const char* text;
};

// The two lists of one locale.
struct LocaleTexts {
  const char* locale;  // "fr-FR", ..., "en-US"
  const MessageText* localizable;
  size_t localizable_count;
  const MessageText* console;
  size_t console_count;

  absl::Span<const MessageText> LocalizableRows() const {
    return absl::MakeConstSpan(localizable, localizable_count);
  }
  absl::Span<const MessageText> ConsoleRows() const {
    return absl::MakeConstSpan(console, console_count);
  }
};

// The locale sets in the order in which a requested locale is compared with them; the last
// is en-US, which also serves every locale without a set of its own.
absl::Span<const LocaleTexts> LocaleTextSets();

// The en-US set (the last of LocaleTextSets()).
const LocaleTexts& EnglishTexts();

// One entry of the entity-id table: position 0 the display name's message id, position 1
// the description's, both of the translation-console list.
struct EntityIdEntry {
  const char* key;
  const int32_t* message_ids;
  size_t count;
};

// The nine entries, the same for every locale.
absl::Span<const EntityIdEntry> EntityIdTable();

}  // namespace offline
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_I18N_MESSAGE_MAP_MESSAGE_TABLE_H_

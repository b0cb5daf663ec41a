// MessageMap: replaces the language-neutral text references in a built action by the
// texts of the device locale.
//
// A built orvun.ActionV2 tree carries three kinds of reference: a LocalizableMessage in
// every field named "<target>_l10n", whose text goes into the sibling string field
// <target>; a TranslationConsoleString, whose `text` is filled from its `message_id`; and a
// Category, whose display name and description are found through its knowledge-graph
// entity id. Texts come from the compiled-in tables of message_table.h and are copied
// verbatim, placeholders ("%1$s"), markup and line feeds included.
//
// One instance per process (GetInstance), created empty and never destroyed. Any thread
// may call any method: locale loads take the lock exclusively for the whole fill, each
// lookup takes it shared for one probe, and Localize holds it across no walk, so a walk
// that overlaps a locale switch may mix texts of two locales, each text whole. Localize
// writes only the message it is given, which the caller must not share during the walk.
//
// Failures are statuses with the values of quality.actions.offline.OfflineActionErrorCode,
// each also logged at ERROR; nothing throws.
#ifndef ACTIONS_I18N_MESSAGE_MAP_MESSAGE_MAP_H_
#define ACTIONS_I18N_MESSAGE_MAP_MESSAGE_MAP_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"

namespace quality {
namespace actions {
namespace offline {

class MessageMap {
 public:
  enum MAPPING_TYPE {
    TRANSLATION_CONSOLE_STRING = 0,
    LOCALIZABLE_MESSAGE = 1,
    NUM_MAPPING_TYPE = 2,
  };

  // The process-wide instance, created empty on the first call and never destroyed.
  static MessageMap& GetInstance();

  // An empty map of its own; production code uses GetInstance().
  MessageMap() = default;
  MessageMap(const MessageMap&) = delete;
  MessageMap& operator=(const MessageMap&) = delete;

  // Loads the two tables of `locale`, compared byte for byte with "fr-FR", "it-IT",
  // "de-DE" and "es-ES"; anything else loads en-US and is stored as "en-US". A request for
  // the locale already loaded changes nothing.
  void FillLocaleMessages(const std::string& locale);

  // Loads the entity-id table (the same for every locale); done on every locale update.
  void FillEntityIds();

  // Localizes the tree of `message` in place; 0 or the first failure's status. Fields
  // localized before a failure stay localized, later ones are untouched.
  int Localize(google::protobuf::Message* message);

  // The loaded locale; empty before the first load.
  std::string locale() const;

  // How many times the tables were built, for tests of repeated updates.
  int64_t table_builds() const;

  // The text of `id` in the loaded table of `type`: 0, 907 without such a table, 902
  // without a text.
  int LookupMapping(int type, int id, std::string* text) const;

  // The message id at `index` of the entity-id entry `key`: 0 or 902.
  int LookupResource(const std::string& key, int index, int* id) const;

 private:
  using Table = absl::flat_hash_map<int32_t, const char*>;

  int LocalizeLocalizableMessage(google::protobuf::Message* message,
                                 const google::protobuf::FieldDescriptor* field);
  int LocalizeTranslationConsoleString(google::protobuf::Message* message,
                                       const google::protobuf::FieldDescriptor* field);
  int LocalizeCategory(google::protobuf::Message* message,
                       const google::protobuf::FieldDescriptor* field);
  const google::protobuf::FieldDescriptor* LocalizeField(
      const google::protobuf::Message& message, const google::protobuf::FieldDescriptor* field,
      int* status) const;
  int LookupResourceText(const google::protobuf::Message& category, int index,
                         std::string* text) const;

  std::map<int, std::unique_ptr<Table>> message_mappings_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<std::string, std::vector<int32_t>> str_resources_map
      ABSL_GUARDED_BY(mutex_);
  std::string locale_ ABSL_GUARDED_BY(mutex_);
  int64_t table_builds_ ABSL_GUARDED_BY(mutex_) = 0;
  mutable absl::Mutex mutex_;
};

}  // namespace offline
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_I18N_MESSAGE_MAP_MESSAGE_MAP_H_

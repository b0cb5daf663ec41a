/*
 * Walks a protobuf message by reflection and replaces the text references it meets with texts of
 * the loaded locale. Submessage fields are sorted by type: three kinds of reference go to
 * handlers, other submessages are walked in turn, and the first failing status ends the walk. The
 * handlers read two shared tables, one from type and id to text and one from entity key to message
 * ids. A Category needs both, so FillLocaleMessages and FillEntityIds must have run before one can
 * be localized; the other two kinds need just the first.
 */
#include "actions/i18n/message_map/message_map.h"

#include <utility>

#include "absl/strings/match.h"
#include "actions/i18n/message_map/message_table.h"
#include "base/logging.h"
#include "google/protobuf/reflection.h"
#include "quality/actions/offline/proto/offline_action_error_code.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/vimbary_structured_response.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr char kL10nSuffix[] = "_l10n";
// sizeof counts the closing NUL, hence the minus 1: the length is 5, so "title_l10n" (10
// characters) is cut to "title".
constexpr size_t kL10nSuffixLength = sizeof(kL10nSuffix) - 1;

// Built actions are generated messages, so their types are the generated descriptors.
bool IsMessageOf(const FieldDescriptor* field, const Descriptor* type) {
  return field->message_type() == type;
}

// A field of the submessage's own type by name; null if the schema lacks it.
const FieldDescriptor* Field(const Message& message, const char* name) {
  return message.GetDescriptor()->FindFieldByName(name);
}

// The `id` of a LocalizableMessage: NONE (0) when unset.
int LocalizableId(const Message& localizable) {
  const FieldDescriptor* id = Field(localizable, "id");
  if (id == nullptr) return 0;
  return localizable.GetReflection()->GetEnumValue(localizable, id);
}

// Selects the table set of a requested locale: exact names only, en-US otherwise.
const LocaleTexts& SelectLocale(const std::string& locale) {
  const absl::Span<const LocaleTexts> sets = LocaleTextSets();
  // The last set is left out because the fallback below returns it; writing i + 1 on the left also
  // keeps an empty span from wrapping size() - 1 around.
  for (size_t i = 0; i + 1 < sets.size(); ++i) {
    if (locale == sets[i].locale) return sets[i];
  }
  return EnglishTexts();
}

// Builds one table in row order; a repeated id keeps its first text.
template <typename Table>
std::unique_ptr<Table> BuildTable(absl::Span<const MessageText> rows) {
  auto table = std::make_unique<Table>();
  table->reserve(rows.size());
  // The table holds the text pointers, not copies, which works because the texts live as long as
  // the process. A null text is stored like the others and turned down in LookupMapping.
  for (const MessageText& row : rows) table->emplace(row.id, row.text);
  return table;
}

// Runs `localize` on the submessage of a singular field or on each element of a repeated
// one (the schema has none of these repeated; the walk treats one element by element),
// stopping at the first failure.
template <typename Localize>
int ForEachElement(Message* message, const FieldDescriptor* field, Localize localize) {
  const Reflection* reflection = message->GetReflection();
  if (!field->is_repeated()) return localize(reflection->MutableMessage(message, field));
  for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
    const int status = localize(reflection->MutableRepeatedMessage(message, field, i));
    if (status != OK) return status;
  }
  return static_cast<int>(OK);
}

}  // namespace

MessageMap& MessageMap::GetInstance() {
  // Initialization of a local static runs once, even when several threads get here together.
  static MessageMap* const instance = new MessageMap();
  return *instance;
}

void MessageMap::FillLocaleMessages(const std::string& locale) {
  absl::MutexLock lock(&mutex_);
  // Tested under the lock, so two threads asking for one locale do not both build it. locale_
  // holds the stored name: after "pt-BR" it is "en-US", so a second "pt-BR" builds again. Without
  // the emptiness test, a request for an empty name would match a new map and load nothing.
  if (!locale_.empty() && locale_ == locale) return;
  // This frees the old tables, so no lookup may keep an iterator into them past its lock; readers
  // wait until both new ones are in.
  message_mappings_.clear();
  const LocaleTexts& texts = SelectLocale(locale);
  locale_ = texts.locale;  // "en-US" for every locale without tables of its own
  message_mappings_[LOCALIZABLE_MESSAGE] = BuildTable<Table>(texts.LocalizableRows());
  message_mappings_[TRANSLATION_CONSOLE_STRING] = BuildTable<Table>(texts.ConsoleRows());
  ++table_builds_;
}

void MessageMap::FillEntityIds() {
  absl::MutexLock lock(&mutex_);
  str_resources_map.clear();
  for (const EntityIdEntry& entry : EntityIdTable()) {
    // Key and ids are copied. For a repeated key assign would replace the earlier ids, so the last
    // entry counts, the reverse of BuildTable.
    str_resources_map[entry.key].assign(entry.message_ids, entry.message_ids + entry.count);
  }
}

int64_t MessageMap::table_builds() const {
  absl::ReaderMutexLock lock(&mutex_);
  return table_builds_;
}

std::string MessageMap::locale() const {
  absl::ReaderMutexLock lock(&mutex_);
  // Returned by value, since a reference could be read after the lock is released, while a load
  // rewrites the string.
  return locale_;
}

// Types are judged on fields, not on the message passed in: a Category given as the root is walked
// like a plain message and keeps its names.
int MessageMap::Localize(Message* message) {
  if (message == nullptr) {
    LOG(ERROR) << "Cannot perform localization on a null message!";
    return MESSAGE_MAP_RECEIVE_NULL_MESSAGE;
  }
  const Reflection* reflection = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // The list is taken before anything changes, so clearing a reference or setting a target that
  // was unset does not disturb the loop.
  reflection->ListFields(*message, &fields);  // set fields and extensions, by number
  int status = OK;
  for (const FieldDescriptor* field : fields) {
    if (status != OK) break;
    // Groups have their own type value, TYPE_GROUP, and are skipped here together with scalars and
    // strings.
    if (field->type() != FieldDescriptor::TYPE_MESSAGE) continue;
    if (IsMessageOf(field, orvun::LocalizableMessage::descriptor())) {
      status = LocalizeLocalizableMessage(message, field);
      if (status == OK) {
        // The reference goes away on success alone; after a failure it stays, so a later Localize
        // would try it again.
        reflection->ClearField(message, field);
      } else {
        LOG(ERROR) << "Failed to localize field \"" << field->full_name() << "\".";
      }
    } else if (IsMessageOf(field, orvun::TranslationConsoleString::descriptor())) {
      status = LocalizeTranslationConsoleString(message, field);
      if (status != OK) {
        LOG(ERROR) << "Failed to localize TranslationConsoleString: " << field->full_name();
      }
    } else if (IsMessageOf(field, orvun::Category::descriptor())) {
      status = LocalizeCategory(message, field);
      if (status != OK) {
        LOG(ERROR) << "Failed to localize strings in Category: " << field->full_name();
      }
    } else if (field->is_repeated()) {
      for (int i = 0; status == OK && i < reflection->FieldSize(*message, field); ++i) {
        status = Localize(reflection->MutableRepeatedMessage(message, field, i));
      }
    } else {
      status = Localize(reflection->MutableMessage(message, field));
    }
  }
  return status;
}

// Finds the sibling string field that a reference writes to. The result is null exactly when
// *status is not OK.
const FieldDescriptor* MessageMap::LocalizeField(const Message& message,
                                                 const FieldDescriptor* field,
                                                 int* status) const {
  *status = OK;
  const std::string& name = field->name();
  if (!absl::EndsWith(name, kL10nSuffix)) {
    LOG(ERROR) << "The LocalizableMessage field \"" << field->full_name()
               << "\" does not end with \"l10n\", don't know how to process this field.";
    *status = MESSAGE_MAP_FIELD_NOT_END_IN_L10N;
    return nullptr;
  }
  const std::string target_name = name.substr(0, name.size() - kL10nSuffixLength);
  const Descriptor* type = message.GetDescriptor();
  const FieldDescriptor* target = type->FindFieldByName(target_name);
  if (target == nullptr) {
    LOG(ERROR) << "target_field \"" << target_name << "\" for \"" << type->full_name()
               << "\" points to a nonexistent field";
    *status = MESSAGE_MAP_TARGET_FIELD_NOT_EXIST;
    return nullptr;
  }
  if (target->type() != FieldDescriptor::TYPE_STRING) {
    LOG(ERROR) << "expected target field \"" << target->full_name()
               << "\" to have type string (or repeated string)";
    *status = MESSAGE_MAP_TARGET_FIELD_TYPE_NOT_STRING;
    return nullptr;
  }
  // Needed for the calls that follow: protobuf reflection aborts the process when SetString meets
  // a repeated field or AddString a singular one.
  if (target->is_repeated() != field->is_repeated()) {
    LOG(ERROR) << "expected either both or neither of \"" << target->full_name() << "\" and \""
               << field->full_name() << "\" to be repeated";
    *status = MESSAGE_MAP_FIELD_TYPE_NOT_REPEATED;
    return nullptr;
  }
  return target;
}

int MessageMap::LocalizeLocalizableMessage(Message* message, const FieldDescriptor* field) {
  int status = OK;
  const FieldDescriptor* target = LocalizeField(*message, field, &status);
  if (status != OK) return status;
  const Reflection* reflection = message->GetReflection();
  if (!field->is_repeated()) {
    std::string text;
    status = LookupMapping(LOCALIZABLE_MESSAGE,
                           LocalizableId(reflection->GetMessage(*message, field)), &text);
    if (status != OK) return status;
    reflection->SetString(message, target, std::move(text));
    return OK;
  }
  // All texts first, so a failure leaves the target as it was.
  const int count = reflection->FieldSize(*message, field);
  std::vector<std::string> texts(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    status = LookupMapping(LOCALIZABLE_MESSAGE,
                           LocalizableId(reflection->GetRepeatedMessage(*message, field, i)),
                           &texts[static_cast<size_t>(i)]);
    if (status != OK) return status;
  }
  // AddString appends, so without this four old values and three new ones would make seven.
  reflection->ClearField(message, target);
  for (std::string& text : texts) reflection->AddString(message, target, std::move(text));
  return OK;
}

// Fills `text` inside the submessage and leaves the ids there, so unlike a LocalizableMessage the
// field is not cleared. In a repeated field the elements before a failing one keep their new text.
int MessageMap::LocalizeTranslationConsoleString(Message* message,
                                                 const FieldDescriptor* field) {
  return ForEachElement(message, field, [this](Message* console) {
    const FieldDescriptor* message_id = Field(*console, "message_id");
    std::string text;
    const int status = LookupMapping(
        TRANSLATION_CONSOLE_STRING, console->GetReflection()->GetInt32(*console, message_id),
        &text);
    if (status != OK) return status;
    console->GetReflection()->SetString(console, Field(*console, "text"), std::move(text));
    return static_cast<int>(OK);
  });
}

int MessageMap::LocalizeCategory(Message* message, const FieldDescriptor* field) {
  return ForEachElement(message, field, [this](Message* category) {
    static const char* const kTargets[] = {"display_name", "display_description"};
    // The index picks both the target name and the position in the entity-id entry: "/m/01jpn4"
    // has 44831 for the name and 44832 for the description. The name is already written if the
    // description fails.
    for (int index = 0; index < 2; ++index) {
      std::string text;
      const int status = LookupResourceText(*category, index, &text);
      if (status != OK) return status;
      category->GetReflection()->SetString(category, Field(*category, kTargets[index]),
                                           std::move(text));
    }
    return static_cast<int>(OK);
  });
}

int MessageMap::LookupResourceText(const Message& category, int index,
                                   std::string* text) const {
  const std::string key =
      category.GetReflection()->GetString(category, Field(category, "category_id"));
  int id = 0;
  // The two lookups lock one after the other, because absl::Mutex is not reentrant. A locale
  // switch in between decides which locale's text comes back; the id is the same in both.
  const int status = LookupResource(key, index, &id);
  if (status != OK) return status;
  return LookupMapping(TRANSLATION_CONSOLE_STRING, id, text);
}

int MessageMap::LookupResource(const std::string& key, int index, int* id) const {
  absl::ReaderMutexLock lock(&mutex_);
  const auto entry = str_resources_map.find(key);
  if (entry == str_resources_map.end()) {
    LOG(ERROR) << "There is no mapping for key \"" << key << "\" in str_resources_map. \n";
    return MESSAGE_MAP_FIELD_NO_MAPPING;
  }
  // With one id in the entry, index 0 passes and index 1 is refused. *id is written on success
  // alone.
  if (index < 0 || static_cast<size_t>(index) >= entry->second.size()) {
    LOG(ERROR) << "Index \"" << index << " for  " << key << " out of boundary. \n";
    return MESSAGE_MAP_FIELD_NO_MAPPING;
  }
  *id = entry->second[static_cast<size_t>(index)];
  return OK;
}

int MessageMap::LookupMapping(int type, int id, std::string* text) const {
  absl::ReaderMutexLock lock(&mutex_);
  const auto table = message_mappings_.find(type);
  if (table == message_mappings_.end()) {
    LOG(ERROR) << "message_mappings_ has no mapping type: " << type;
    return MESSAGE_MAP_TYPE_NOT_EXIST;
  }
  const auto row = table->second->find(id);
  if (row == table->second->end()) {
    LOG(ERROR) << "There is no mapping for id \"" << id << "\" in message mapping type: " << type
               << "\n";
    return MESSAGE_MAP_FIELD_NO_MAPPING;
  }
  if (row->second == nullptr) {
    LOG(ERROR) << "The mapping for id \"" << id << "\" in mapping type: " << type
               << " is nullptr \n";
    return MESSAGE_MAP_FIELD_NO_MAPPING;
  }
  // Copied while the lock is held; on the failure paths above *text keeps its old value.
  text->assign(row->second);
  return OK;
}

}  // namespace offline
}  // namespace actions
}  // namespace quality

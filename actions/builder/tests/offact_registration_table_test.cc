// The load-time registrations of liboffact_jni, checked over the same objects the library
// links: every row of the registration table whose class is linked resolves each of its
// aliases, in the action or the factory registry as its kind says, to its class and file,
// and its creator is there (a factory's creator makes a factory). A row whose class is not
// linked yet must not have left any alias behind, so a half-linked vertical is caught as
// well. The generic error space is registered at load, and the verticals' other load-time
// records hold what they must.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/util/task/status.h"
#include "actions/i18n/identifiers/language_code_converter.h"
#include "actions/verticals/communication/chat_action.h"
#include "actions/verticals/help/help.h"
#include "actions/verticals/productivity/productivity_factory.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace {

enum class Kind { kAction, kFactory };

struct Row {
  int order;
  const char* class_name;
  Kind kind;
  const char* filename;
  std::vector<std::string> aliases;  // as registered: prefixes included
};

std::vector<std::string> Prefixed(const char* prefix, const std::vector<std::string>& names) {
  std::vector<std::string> aliases;
  for (const std::string& name : names) aliases.push_back(prefix + name);
  return aliases;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Row>& Table() {
  static const std::vector<Row>* const rows = new std::vector<Row>{
      {1, "SetUpMyDeviceAction", Kind::kAction, "quality/actions/verticals/device/device_bootstrap",
       {"bootstrap_nearby_device"}},
      {2, "CommunicationActionFactory", Kind::kFactory,
       "quality/actions/verticals/communication/communication_factory",
       Join(Prefixed("interp_id_", {"travel_action", "call_action", "send_message_action",
                                    "update_social_network_action", "search_message_action",
                                    "query_classification", "unimplemented_communication_action",
                                    "search_contact_action"}),
            Prefixed("action_type_",
                     {"ADD_CONTACT", "PHONE_CALL_CONTACT", "PHONE_CALL_NUMBER", "CHAT_MESSAGE",
                      "EMAIL", "GENERIC_SEND_MESSAGE", "NAVIGATE_TO_CONTACT", "READ_NOTIFICATION",
                      "REDIAL", "REPLY_TO_NOTIFICATION", "SEARCH_CONTACT", "SEARCH_TEXT_MESSAGE",
                      "SEND_SCREENSHOT", "SHOW_MISSED_CALLS", "SMS", "UPDATE_SOCIAL_NETWORK",
                      "VIDEO_CALL"}))},
      {3, "DeviceAction", Kind::kAction, "quality/actions/verticals/device/device",
       {"change_device_setting"}},
      {4, "HelpAction", Kind::kAction, "quality/actions/verticals/help/help",
       {"discoverability", "Help"}},
      {5, "LocalActionFactory", Kind::kFactory, "quality/actions/verticals/local/local_factory",
       Prefixed("interp_id_", {"map_settings_action", "travel_action_needing_context"})},
      {6, "MediaActionFactory", Kind::kFactory, "quality/actions/verticals/media/media_factory",
       Join({"interp_id_media_action"},
            Prefixed("action_type_", {"OPEN_BOOK", "OPEN_URL", "PLAY_MOVIE", "PLAY_MUSIC",
                                      "PLAY_PODCAST", "PLAY_RAW_VIDEO", "PLAY_TV_SHOW"}))},
      {7, "PlanningFactory", Kind::kFactory,
       "quality/actions/verticals/productivity/productivity_factory",
       Join({"interp_id_planning"},
            Prefixed("action_type_",
                     {"ADD_CALENDAR_EVENT", "DISABLE_ALARM", "CREATE_LIST", "DELETE_ALARM",
                      "DO_NOT_DISTURB", "RESUME_TIMER", "SELF_NOTE", "SET_ALARM", "SET_TIMER",
                      "STOP_TIMER", "SHOW_ALARM", "SHOW_LIST", "SNOOZE_ALARM", "ADD_REMINDER",
                      "START_STOPWATCH", "DELETE_LIST", "SHOW_NOTES"}))},
      {8, "TakePhotoAction", Kind::kAction,
       "quality/actions/verticals/third_party/take_photo_action", {"photo_capture"}},
      {9, "RecordVideoAction", Kind::kAction,
       "quality/actions/verticals/third_party/record_video_action", {"video_capture"}},
  };
  return *rows;
}

// The registry calls a row needs, whichever registry its kind names.
struct RowRegistry {
  explicit RowRegistry(Kind kind) : kind(kind) {}
  bool HasObject(const std::string& name) const {
    return kind == Kind::kAction ? ActionRegisterer::Get().HasObject(name)
                                 : ActionFactoryRegisterer::Get().HasObject(name);
  }
  bool HasAlias(const std::string& alias) const {
    return kind == Kind::kAction ? ActionRegisterer::Get().HasAlias(alias)
                                 : ActionFactoryRegisterer::Get().HasAlias(alias);
  }
  std::string AliasTarget(const std::string& alias) const {
    return kind == Kind::kAction ? ActionRegisterer::Get().GetAliasTarget(alias)
                                 : ActionFactoryRegisterer::Get().GetAliasTarget(alias);
  }
  std::string Filename(const std::string& name) const {
    return kind == Kind::kAction ? ActionRegisterer::Get().ObjectFilename(name)
                                 : ActionFactoryRegisterer::Get().ObjectFilename(name);
  }
  Kind kind;
};

// The rows whose classes the library links today (all nine); a row that comes later starts
// outside this list, where the check below holds it to leaving no alias behind.
constexpr int kLinkedRows[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

bool IsLinked(int order) {
  for (int linked : kLinkedRows) {
    if (linked == order) return true;
  }
  return false;
}

TEST(OffactRegistrationTableTest, EveryLinkedRowResolvesAllItsAliases) {
  for (const Row& row : Table()) {
    if (!IsLinked(row.order)) continue;
    SCOPED_TRACE(row.class_name);
    const RowRegistry registry(row.kind);
    ASSERT_TRUE(registry.HasObject(row.class_name));
    EXPECT_EQ(registry.Filename(row.class_name), row.filename);
    for (const std::string& alias : row.aliases) {
      SCOPED_TRACE(alias);
      ASSERT_TRUE(registry.HasAlias(alias));
      EXPECT_EQ(registry.AliasTarget(alias), row.class_name);
    }
    // The other registry knows neither the class nor its aliases.
    const RowRegistry other(row.kind == Kind::kAction ? Kind::kFactory : Kind::kAction);
    EXPECT_FALSE(other.HasObject(row.class_name));
    for (const std::string& alias : row.aliases) EXPECT_FALSE(other.HasAlias(alias)) << alias;
  }
}

TEST(OffactRegistrationTableTest, LinkedFactoriesCreateAFactory) {
  for (const Row& row : Table()) {
    if (!IsLinked(row.order) || row.kind != Kind::kFactory) continue;
    SCOPED_TRACE(row.class_name);
    // GetCreator stops the process for an unknown name, so ask first.
    ASSERT_TRUE(ActionFactoryRegisterer::Get().HasObject(row.class_name));
    ActionFactoryCreator* creator = ActionFactoryRegisterer::Get().GetCreator(row.class_name);
    ASSERT_NE(creator, nullptr);
    const std::unique_ptr<ActionFactory> factory(creator->Run());
    EXPECT_NE(factory, nullptr);
  }
  for (const Row& row : Table()) {
    if (!IsLinked(row.order) || row.kind != Kind::kAction) continue;
    SCOPED_TRACE(row.class_name);
    ASSERT_TRUE(ActionRegisterer::Get().HasObject(row.class_name));
    EXPECT_NE(ActionRegisterer::Get().GetCreator(row.class_name), nullptr);
  }
}

// A row whose class is not linked must leave nothing behind: an alias without its class
// would send requests to a class the builder cannot create. Once a vertical links its
// class, its row joins kLinkedRows and the check above.
TEST(OffactRegistrationTableTest, RowsNotLinkedLeaveNoAlias) {
  for (const Row& row : Table()) {
    if (IsLinked(row.order)) continue;
    SCOPED_TRACE(row.class_name);
    const RowRegistry registry(row.kind);
    EXPECT_FALSE(registry.HasObject(row.class_name))
        << "linked now: add row " << row.order << " to kLinkedRows";
    for (const std::string& alias : row.aliases) EXPECT_FALSE(registry.HasAlias(alias)) << alias;
  }
}

TEST(OffactRegistrationTableTest, TheGenericErrorSpaceIsRegisteredAtLoad) {
  bool generic = false;
  for (const util::ErrorSpace::Accessor accessor : util::ErrorSpace::RegisteredAccessors()) {
    std::string name;
    accessor()->SpaceName(&name);
    generic = generic || name == "generic";
  }
  EXPECT_TRUE(generic);
}

// The other records the verticals make at load: the chat media in their order, the help
// action's built-in examples, the productivity app chooser's selection record, and the
// process-wide language converter with its und code.
TEST(OffactRegistrationTableTest, TheVerticalsLoadTimeRecords) {
  EXPECT_EQ(ChatAction::ChatMediumOrder(),
            (std::vector<std::string>{"whatsapp", "wechat", "viber", "trellum", "telegram",
                                      "nextplus"}));
  EXPECT_EQ(HelpAction::BuiltInExamples(),
            (std::unordered_set<std::string>{
                "Do not disturb me", "Turn up the brightness", "Open accessibility settings",
                "Turn on NFC", "Turn on battery saver", "Turn off airplane mode",
                "Open Calendar app", "Open Vostrel", "Call Dad on speakerphone",
                "Show my alarms", "Turn off my alarm", "Send an email"}));
  const utils::PromptSpec& record = PlanningFactory::AppSelectionRecord();
  EXPECT_EQ(record.display_message_id, 760);
  EXPECT_EQ(record.interaction, -1);
  EXPECT_EQ(record.vocalized_message_ids, (std::vector<int32_t>{759, 759, 759, 759}));
  const i18n_identifiers::LanguageCode& und = i18n_identifiers::GetUndeterminedLanguageCode();
  EXPECT_EQ(&und, &i18n_identifiers::LanguageCodeConverter::GetInstance().FromOther("und"));
}

}  // namespace
}  // namespace actions
}  // namespace quality

// Localize over real ActionV2 trees: every message type that holds `*_l10n` fields is
// reached from an ActionV2 through the schema's own fields and extensions, and threads
// that localize while another switches locales only ever see whole texts of one locale.
#include <atomic>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "actions/i18n/message_map/message_map.h"
#include "actions/i18n/message_map/message_table.h"
#include "gmock/gmock.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "quality/actions/proto/punt_info.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/stub_action.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The message types with `*_l10n` fields and those fields, as the schema holds them.
const std::map<std::string, std::vector<std::string>>& L10nTable() {
  // The lists add up to 30 fields, the number the first test checks at its end, so a new row
  // changes both. ContactInformation.ZarnexAccount is left out because its reference has no target
  // field, and one such failure would end the whole walk.
  static const auto* const table = new std::map<std::string, std::vector<std::string>>{
      {"orvun.StubAction",
       {"title_l10n", "description_l10n", "punt_error_message_l10n", "punt_tts_l10n",
        "help_query_l10n"}},
      {"orvun.Argument", {"label_l10n"}},
      {"orvun.EntityArgument", {"type_l10n"}},
      {"orvun.GenericEntity", {"title_l10n", "description_l10n", "type_l10n"}},
      {"orvun.DateArgument.Date", {"label_l10n"}},
      {"orvun.TimeOfDayArgument.TimeOfDay", {"label_l10n"}},
      {"orvun.GroupArgument.Group", {"label_l10n"}},
      {"orvun.UserIntent",
       {"deprecated_title_l10n", "deprecated_service_selection_title_l10n",
        "app_category_name_l10n"}},
      {"orvun.FormattedValue", {"string_value_l10n", "array_value_l10n"}},
      {"orvun.ServerString", {"string_value_l10n"}},
      {"orvun.ListFormat",
       {"two_item_format_l10n", "start_format_l10n", "middle_format_l10n", "end_format_l10n",
        "list_item_string_value_l10n"}},
      {"orvun.ArdelQuery.ArdelClientEntity", {"type_l10n"}},
      {"orvun.UnsupportedAction", {"explanation_l10n", "text_to_speech_string_l10n"}},
      {"quality.actions.PuntInfo", {"error_message_l10n", "redirect_message_l10n"}},
      {"quality.actions.ActionAlternative", {"title_l10n"}},
  };
  return *table;
}

// The shortest chain of fields (extensions included) from `root` to `target`; empty when
// there is none (or when the target is the root).
std::vector<const FieldDescriptor*> PathTo(const Descriptor* target,
                                           const Descriptor* root = orvun::ActionV2::descriptor()) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  // Doubles as the set of types already seen, which ends the search in a schema whose types
  // contain each other.
  std::map<const Descriptor*, std::vector<const FieldDescriptor*>> paths;
  std::queue<const Descriptor*> queue;
  paths[root] = {};
  queue.push(root);
  while (!queue.empty()) {
    const Descriptor* type = queue.front();
    queue.pop();
    // Types leave the queue in order of distance, so the first path stored for a type is a
    // shortest one.
    if (type == target) return paths[type];
    std::vector<const FieldDescriptor*> fields;
    for (int i = 0; i < type->field_count(); ++i) fields.push_back(type->field(i));
    pool->FindAllExtensions(type, &fields);
    for (const FieldDescriptor* field : fields) {
      // Groups are left out as in Localize, so a path found here is one the walk can take.
      if (field->type() != FieldDescriptor::TYPE_MESSAGE) continue;
      const Descriptor* next = field->message_type();
      if (paths.count(next) != 0) continue;
      // References into a std::map survive insertion, so paths[type] can be copied while
      // paths[next] is created.
      paths[next] = paths[type];
      paths[next].push_back(field);
      queue.push(next);
    }
  }
  return {};
}

// A singular field gives back the submessage it already has, so paths with a common start share
// it; a repeated field gets a new element at each call. Earlier pointers stay valid while elements
// are added, as protobuf allocates the elements of a repeated message field one by one.
Message* Descend(Message* message, const FieldDescriptor* field) {
  const Reflection* reflection = message->GetReflection();
  return field->is_repeated() ? reflection->AddMessage(message, field)
                              : reflection->MutableMessage(message, field);
}

void SetId(Message* localizable, int id) {
  localizable->GetReflection()->SetEnumValue(
      localizable, localizable->GetDescriptor()->FindFieldByName("id"), id);
}

// Takes the first row with the id, as BuildTable does for a repeated one. A missing row gives a
// marker and not an empty string, which can be a real text.
std::string TextOf(const LocaleTexts& set, int id) {
  for (const MessageText& row : set.LocalizableRows()) {
    if (row.id == id) return row.text;
  }
  return "<none>";
}

class LocalizeTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    map_.FillLocaleMessages("en-US");
    map_.FillEntityIds();
  }
  MessageMap map_;
};

TEST_F(LocalizeTreeTest, EveryL10nMessageInsideOneActionV2) {
  using orvun::LocalizableMessage;
  const int kSingular = LocalizableMessage::ALARM_CANCELED_SARNITH;
  const int kRepeated[] = {LocalizableMessage::ALARM_TIME_LABEL,
                           LocalizableMessage::TIMER_PERFORM_SARNITH};
  orvun::ActionV2 action;
  // PuntInfo, and the ActionAlternative inside it, hang off no ActionV2 field: the builder
  // localizes a PuntInfo as a message of its own.
  quality::actions::PuntInfo punt;
  // Points into `action` or `punt`, so neither may be moved or cleared before the checks at the
  // end.
  struct Filled {
    Message* holder;
    const FieldDescriptor* target;
  };
  std::vector<Filled> filled;
  std::set<std::string> outside_action;
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const auto& [type_name, l10n_fields] : L10nTable()) {
    const Descriptor* type = pool->FindMessageTypeByName(type_name);
    ASSERT_NE(type, nullptr) << type_name;
    Message* holder = &action;
    std::vector<const FieldDescriptor*> path = PathTo(type);
    // ActionV2 is not in the table, so an empty path here means that the type is out of its reach.
    // The second search starts at PuntInfo, where an empty path is right for PuntInfo itself.
    if (path.empty()) {
      outside_action.insert(type_name);
      holder = &punt;
      path = PathTo(type, punt.GetDescriptor());
      ASSERT_TRUE(!path.empty() || type == punt.GetDescriptor()) << type_name;
    }
    // The path is walked once per type, so the references of a type sit in one holder, next to
    // their targets.
    for (const FieldDescriptor* field : path) holder = Descend(holder, field);
    for (const std::string& name : l10n_fields) {
      const FieldDescriptor* field = type->FindFieldByName(name);
      ASSERT_NE(field, nullptr) << type_name << "." << name;
      if (field->is_repeated()) {
        for (int id : kRepeated) SetId(Descend(holder, field), id);
      } else {
        SetId(Descend(holder, field), kSingular);
      }
      // 5 is the length of "_l10n": "punt_tts_l10n" gives "punt_tts".
      filled.push_back({holder, type->FindFieldByName(name.substr(0, name.size() - 5))});
    }
  }
  // Fails when a schema change makes one of these reachable from ActionV2, or puts another type
  // out of its reach.
  EXPECT_EQ(outside_action,
            (std::set<std::string>{"quality.actions.ActionAlternative", "quality.actions.PuntInfo"}));
  ASSERT_EQ(map_.Localize(&action), 0);
  ASSERT_EQ(map_.Localize(&punt), 0);
  for (const Filled& f : filled) {
    const Reflection* reflection = f.holder->GetReflection();
    if (f.target->is_repeated()) {
      ASSERT_EQ(reflection->FieldSize(*f.holder, f.target), 2) << f.target->full_name();
      EXPECT_EQ(reflection->GetRepeatedString(*f.holder, f.target, 0), "When:");
      EXPECT_EQ(reflection->GetRepeatedString(*f.holder, f.target, 1), "Setting timer...");
    } else {
      EXPECT_EQ(reflection->GetString(*f.holder, f.target), "Alarm canceled")
          << f.target->full_name();
    }
  }
  // No reference is left anywhere in the trees.
  const std::string text = action.DebugString() + punt.DebugString();
  // DebugString prints set fields by name, so a reference that was not cleared would show up here.
  EXPECT_EQ(text.find("_l10n"), std::string::npos) << text;
  EXPECT_EQ(filled.size(), 30u);  // every *_l10n field of the schema but ZarnexAccount's
}

// The reference sits below the action, so 903 also shows that a nested failure comes back through
// the recursion unchanged.
TEST_F(LocalizeTreeTest, ZarnexAccountInsideAnActionFailsWith903) {
  const Descriptor* type =
      DescriptorPool::generated_pool()->FindMessageTypeByName("orvun.ContactInformation.ZarnexAccount");
  ASSERT_NE(type, nullptr);
  const std::vector<const FieldDescriptor*> path = PathTo(type);
  ASSERT_FALSE(path.empty());
  orvun::ActionV2 action;
  Message* holder = &action;
  for (const FieldDescriptor* field : path) holder = Descend(holder, field);
  SetId(Descend(holder, type->FindFieldByName("string_value_l10n")),
        orvun::LocalizableMessage::ALARM_CANCELED_SARNITH);
  EXPECT_EQ(map_.Localize(&action), 903);
}

TEST_F(LocalizeTreeTest, ThreadsLocalizeWhileTheLocaleSwitches) {
  using orvun::LocalizableMessage;
  const int kIds[] = {LocalizableMessage::ALARM_CANCELED_SARNITH,
                      LocalizableMessage::REMINDER_CONFIRM_EYES_FREE_MONTH_DOM_YEAR_TIME_TTS,
                      LocalizableMessage::ADD_CALENDAR_SIGNED_OUT_ERROR_MESSAGE};
  // Every acceptable text of each id: one per locale set.
  std::map<int, std::set<std::string>> allowed;
  for (int id : kIds) {
    // At most five texts for an id; texts that are equal in two locales fall together.
    for (const LocaleTexts& set : LocaleTextSets()) allowed[id].insert(TextOf(set, id));
  }
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    const char* const locales[] = {"de-DE", "fr-FR", "en-US", "it-IT", "es-ES", "pt-BR"};
    // 300 rounds go through the six names 50 times. Each name differs from the one stored by the
    // round before ("pt-BR" is stored as "en-US", and "de-DE" follows), so no round takes the
    // early return of FillLocaleMessages.
    for (int round = 0; round < 300; ++round) {
      map_.FillLocaleMessages(locales[round % 6]);
      map_.FillEntityIds();
    }
    // Set after the last switch; until then the workers keep walking past their 50 rounds.
    stop = true;
  });
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  std::atomic<int> walks{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      // At least a few walks per thread even when the switcher finishes first.
      for (int i = 0; i < 50 || !stop; ++i) {
        orvun::ActionV2 action;
        orvun::StubAction* stub = action.MutableExtension(orvun::StubAction::stub_action);
        stub->mutable_title_l10n()->set_id(static_cast<LocalizableMessage::Id>(kIds[0]));
        stub->mutable_description_l10n()->set_id(static_cast<LocalizableMessage::Id>(kIds[1]));
        stub->mutable_punt_tts_l10n()->set_id(static_cast<LocalizableMessage::Id>(kIds[2]));
        // Counted in an atomic and checked after the join, which keeps the assertions on the
        // test's own thread.
        if (map_.Localize(&action) != 0) ++failures;
        const orvun::StubAction& done = action.GetExtension(orvun::StubAction::stub_action);
        // Each text is tested against its own set, since one walk may take its three texts from
        // different locales; a text mixed from two locales would be in none.
        if (allowed[kIds[0]].count(done.title()) == 0 ||
            allowed[kIds[1]].count(done.description()) == 0 ||
            allowed[kIds[2]].count(done.punt_tts()) == 0) {
          ++failures;
        }
        ++walks;
      }
    });
  }
  // The switcher comes first because the workers stop on the flag it sets. The counters are read
  // after the last join, when no thread changes them any more.
  switcher.join();
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  // Four workers with at least 50 walks each.
  EXPECT_GE(walks.load(), 200);
}

TEST(MessageMapInstanceTest, OneInstancePerProcess) {
  MessageMap& first = MessageMap::GetInstance();
  MessageMap& second = MessageMap::GetInstance();
  // Compares addresses, as equal content would not prove a single object.
  EXPECT_EQ(&first, &second);
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality

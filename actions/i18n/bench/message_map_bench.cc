// Message map costs against their baselines, in one binary:
//  - Localize of the call-a-contact ActionV2 and of a reminder ActionV2, against a bare
//    recursive ListFields walk of the same message (the lower bound of any reflection
//    walk) and TextFormat::PrintToString (a full reflection walk). Every iteration copies
//    the fixture first, in all three, since Localize changes its message; BM_CopyOnly
//    measures that copy alone.
//  - A locale switch, against building an absl::flat_hash_map from the same pairs; and an
//    update with the locale already loaded.
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "actions/i18n/message_map/message_map.h"
#include "actions/i18n/message_map/message_table.h"
#include "actions/proto/testing/call_contact_action.h"
#include "benchmark/benchmark.h"
#include "google/protobuf/text_format.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"
#include "quality/orvun/api/proto/stub_action.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using orvun::LocalizableMessage;

// A reminder as the productivity vertical builds it: labelled arguments, prompts and a
// card title by reference, a stub title and description.
orvun::ActionV2 ReminderAction() {
  orvun::ActionV2 action;
  action.set_action_id("reminder-1");
  action.set_initial_query("remind me to buy milk tomorrow at 9");
  orvun::StubAction* stub = action.MutableExtension(orvun::StubAction::stub_action);
  stub->mutable_title_l10n()->set_id(LocalizableMessage::REMINDER_CARD_TITLE);
  stub->mutable_description_l10n()->set_id(LocalizableMessage::REMINDER_PERFORM_SARNITH);
  orvun::ModularAction* modular = action.MutableExtension(orvun::ModularAction::modular_action);
  const LocalizableMessage::Id labels[] = {LocalizableMessage::REMINDER_SUBJECT_LABEL,
                                           LocalizableMessage::REMINDER_DATE_LABEL,
                                           LocalizableMessage::REMINDER_TIME_LABEL,
                                           LocalizableMessage::REMINDER_RECURRENCE_LABEL};
  int id = 1;
  for (LocalizableMessage::Id label : labels) {
    orvun::Argument* argument = modular->add_argument();
    argument->set_id(id++);
    argument->mutable_label_l10n()->set_id(label);
  }
  orvun::UserIntent* intent = modular->add_user_intent();
  intent->mutable_deprecated_title_l10n()->set_id(LocalizableMessage::REMINDER_SET_LABEL);
  intent->add_required_argument_id(1);
  orvun::ActionPrompts* prompts = modular->mutable_prompts();
  orvun::ResourceSet* confirm = prompts->add_confirm_set();
  confirm->mutable_vocalized_prompt()->mutable_string_value_l10n()->set_id(
      LocalizableMessage::REMINDER_CONFIRM_EYES_FREE_DAY_TIME_TTS);
  confirm->mutable_display_prompt()->mutable_string_value_l10n()->set_id(
      LocalizableMessage::REMINDER_CONFIRM_SARNITH);
  return action;
}

orvun::ActionV2 CallAction() {
  orvun::ActionV2 action;
  actions_proto_testing::FillCallContactAction(&action);
  return action;
}

// Reads every set field and enters every submessage: what any walk over the tree pays.
int64_t ListFieldsWalk(const Message& message) {
  std::vector<const FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  int64_t visited = static_cast<int64_t>(fields.size());
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      const int size = message.GetReflection()->FieldSize(message, field);
      for (int i = 0; i < size; ++i) {
        visited += ListFieldsWalk(message.GetReflection()->GetRepeatedMessage(message, field, i));
      }
    } else {
      visited += ListFieldsWalk(message.GetReflection()->GetMessage(message, field));
    }
  }
  return visited;
}

MessageMap& LoadedMap() {
  static MessageMap* const map = [] {
    auto* loaded = new MessageMap();
    loaded->FillLocaleMessages("de-DE");
    loaded->FillEntityIds();
    return loaded;
  }();
  return *map;
}

template <orvun::ActionV2 (*Fixture)()>
void BM_Localize(benchmark::State& state) {
  const orvun::ActionV2 fixture = Fixture();
  MessageMap& map = LoadedMap();
  orvun::ActionV2 action;
  for (auto _ : state) {
    action.CopyFrom(fixture);
    benchmark::DoNotOptimize(map.Localize(&action));
  }
}

template <orvun::ActionV2 (*Fixture)()>
void BM_ListFieldsWalkBaseline(benchmark::State& state) {
  const orvun::ActionV2 fixture = Fixture();
  orvun::ActionV2 action;
  for (auto _ : state) {
    action.CopyFrom(fixture);
    benchmark::DoNotOptimize(ListFieldsWalk(action));
  }
}

template <orvun::ActionV2 (*Fixture)()>
void BM_TextFormatPrintBaseline(benchmark::State& state) {
  const orvun::ActionV2 fixture = Fixture();
  orvun::ActionV2 action;
  std::string text;
  for (auto _ : state) {
    action.CopyFrom(fixture);
    google::protobuf::TextFormat::PrintToString(action, &text);
    benchmark::DoNotOptimize(text);
  }
}

// The copy that every iteration above starts with, to read the others net of it.
template <orvun::ActionV2 (*Fixture)()>
void BM_CopyOnly(benchmark::State& state) {
  const orvun::ActionV2 fixture = Fixture();
  orvun::ActionV2 action;
  for (auto _ : state) {
    action.CopyFrom(fixture);
    benchmark::DoNotOptimize(action);
  }
}

BENCHMARK_TEMPLATE(BM_CopyOnly, CallAction);
BENCHMARK_TEMPLATE(BM_Localize, CallAction);
BENCHMARK_TEMPLATE(BM_ListFieldsWalkBaseline, CallAction);
BENCHMARK_TEMPLATE(BM_TextFormatPrintBaseline, CallAction);
BENCHMARK_TEMPLATE(BM_CopyOnly, ReminderAction);
BENCHMARK_TEMPLATE(BM_Localize, ReminderAction);
BENCHMARK_TEMPLATE(BM_ListFieldsWalkBaseline, ReminderAction);
BENCHMARK_TEMPLATE(BM_TextFormatPrintBaseline, ReminderAction);

// Two loads per iteration, alternating so that neither is the loaded locale.
void BM_LocaleSwitch(benchmark::State& state) {
  MessageMap map;
  for (auto _ : state) {
    map.FillLocaleMessages("de-DE");
    map.FillLocaleMessages("fr-FR");
  }
}
BENCHMARK(BM_LocaleSwitch);

// The same two table pairs built as plain hash maps.
void BM_FlatHashMapBuildBaseline(benchmark::State& state) {
  const LocaleTexts* german = nullptr;
  const LocaleTexts* french = nullptr;
  for (const LocaleTexts& set : LocaleTextSets()) {
    if (std::string(set.locale) == "de-DE") german = &set;
    if (std::string(set.locale) == "fr-FR") french = &set;
  }
  for (auto _ : state) {
    for (const LocaleTexts* set : {german, french}) {
      absl::flat_hash_map<int32_t, const char*> localizable;
      localizable.reserve(set->localizable_count);
      for (const MessageText& row : set->LocalizableRows()) localizable.emplace(row.id, row.text);
      absl::flat_hash_map<int32_t, const char*> console;
      console.reserve(set->console_count);
      for (const MessageText& row : set->ConsoleRows()) console.emplace(row.id, row.text);
      benchmark::DoNotOptimize(localizable);
      benchmark::DoNotOptimize(console);
    }
  }
}
BENCHMARK(BM_FlatHashMapBuildBaseline);

void BM_UpdateWithLoadedLocale(benchmark::State& state) {
  MessageMap map;
  map.FillLocaleMessages("de-DE");
  for (auto _ : state) map.FillLocaleMessages("de-DE");
}
BENCHMARK(BM_UpdateWithLoadedLocale);

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality

BENCHMARK_MAIN();

// The productivity dialogs end to end, as the app drives them. Every turn of a scenario
// file goes the request path's way: its hypothesis is converted with the semantics
// configuration's productivity templates, its params become the converter params (with the
// previous turn's action and dialog turn intent as the follow-on context, driver
// ACTION_PROMPT), the action is constructed from the parse or the previous ActionV2, applies
// the follow-on parse, finalizes and builds, and the ActionV2 is localized with the real
// message map and sent through a serialize and parse. Each locale's results are compared
// with its golden file; PRODUCTIVITY_SCENARIOS_WRITE_GOLDENS (the
// actions_verticals_productivity_update_goldens target) rewrites the files instead, to be
// reviewed before they are committed.
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "actions/builder/quality/actions/offline/android/jni/offline_action_params.h"
#include "actions/builder/quality/actions/offline/android/jni/offline_interpretation.h"
#include "actions/builder/quality/actions/offline/android/jni/semantics_builder.h"
#include "actions/builder/testing/golden_sections.h"
#include "actions/i18n/message_map/message_map.h"
#include "actions/verticals/productivity/productivity_factory.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "offact_scenario.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::google::protobuf::TextFormat;
using ::google::protobuf::util::MessageDifferencer;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::quality::actions::builder_testing::Scenario;
using ::quality::actions::builder_testing::ScenarioFile;
using ::quality::actions::builder_testing::ScenarioTurn;

// The clock of every turn: 2018-07-04 09:05:00 UTC, the request path's test clock.
constexpr int64_t kNowMs = 1530695100000;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << path;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

template <typename T>
T ReadTextProto(const std::string& path) {
  T message;
  EXPECT_TRUE(TextFormat::ParseFromString(ReadFile(path), &message)) << path;
  return message;
}

std::string DataPath(const std::string& name) {
  return std::string(PRODUCTIVITY_TEST_DATA) + "/" + name;
}

// The five locales with their language and time zone, as the app sends them.
struct Locale {
  const char* code;
  i18n::languages::Language language;
  const char* time_zone;
};
void PrintTo(const Locale& locale, std::ostream* out) { *out << locale.code; }

constexpr Locale kLocales[] = {
    {"de-DE", i18n::languages::GERMAN, "Europe/Berlin"},
    {"en-US", i18n::languages::ENGLISH, "America/Los_Angeles"},
    {"es-ES", i18n::languages::SPANISH, "Europe/Madrid"},
    {"fr-FR", i18n::languages::FRENCH, "Europe/Paris"},
    {"it-IT", i18n::languages::ITALIAN, "Europe/Rome"},
};

// One locale's goldens: "### <scenario> / turn <n>" sections, each the turn's ActionV2 as a
// textproto; a turn that builds no action has an empty section.
class Goldens {
 public:
  explicit Goldens(const std::string& locale)
      : path_(DataPath("productivity_goldens/" + locale + ".textproto")),
        writing_(std::getenv("PRODUCTIVITY_SCENARIOS_WRITE_GOLDENS") != nullptr) {
    if (writing_) return;
    std::istringstream file(ReadFile(path_));
    sections_ = actions_testing::ReadGoldenSections(file);
  }

  ~Goldens() {
    if (!writing_) return;
    std::ofstream file(path_);
    file << "# The productivity scenarios' results in this locale, one section per turn;\n"
            "# rewritten only by actions_verticals_productivity_update_goldens, after review.\n";
    for (const auto& [name, text] : written_) file << "\n### " << name << "\n" << text;
  }

  void Expect(const std::string& name, const orvun::ActionV2& action) {
    if (writing_) {
      TextFormat::PrintToString(action, &written_[name]);
      return;
    }
    const auto section = sections_.find(name);
    ASSERT_NE(section, sections_.end()) << "no golden section " << name;
    orvun::ActionV2 golden;
    ASSERT_TRUE(TextFormat::ParseFromString(section->second, &golden)) << name;
    EXPECT_TRUE(MessageDifferencer::Equals(action, golden)) << name << ":\n"
                                                            << action.DebugString();
  }

 private:
  const std::string path_;
  const bool writing_;
  std::map<std::string, std::string> sections_;
  std::map<std::string, std::string> written_;
};

const dialog_manager::DialogTurnIntent& TurnIntentOf(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
      .GetExtension(orvun::StringFactoryInputAction::action_input)
      .dialog_turn_intent();
}

// Drives one scenario in one locale; the built ActionV2 of every turn (empty when a turn
// builds none), after localization and a serialize and parse.
class TurnDriver {
 public:
  TurnDriver(const offline::SemanticsBuilder& semantics, const Locale& locale)
      : semantics_(semantics), locale_(locale) {
    message_map_.FillLocaleMessages(locale.code);
    message_map_.FillEntityIds();
  }

  orvun::ActionV2 Turn(const ScenarioTurn& turn) {
    offline::OfflineActionConverterParams request = turn.params();
    request.set_locale_code(locale_.code);
    request.set_language_code(locale_.code);
    request.set_language(locale_.language);
    request.set_time_zone(locale_.time_zone);
    const bool follow_on = previous_ != nullptr;
    if (follow_on) {
      knowledge_context::ClientDiscourseContext* context = request.mutable_client_context();
      *context->add_actions() = *previous_;
      auto* presented = context->mutable_dialog_state()->add_presented_dialog_turn_intents();
      presented->set_dialog_turn_driver(dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
      *presented->mutable_dialog_turn_intent() = TurnIntentOf(*previous_);
      offline::CreateFollowOnContext(&request);
    }
    // The request path's params live as long as the turn's action.
    auto input = std::make_unique<volumbrex::ActionInput>();
    auto opt_in = std::make_unique<knowledge_context::ClientOptInContext>();
    auto params = std::make_unique<orvun::ActionConverterParams>();
    offline::BuildActionConverterParams(
        request, nullptr, [] { return kNowMs; }, input.get(), opt_in.get(), params.get());
    input->MergeFrom(turn.action_input());

    nlp_semantic_parsing::AnalyzerResponse response;
    std::string debug;
    const int code = offline::BuildOfflineInterpretation(turn.hypothesis(), *params, semantics_,
                                                         &response, &debug);
    EXPECT_TRUE(code == 0 || code == 1) << code << " " << debug;
    EXPECT_GT(response.parse_size(), 0) << debug;

    std::unique_ptr<Action> action;
    if (follow_on) {
      action = PlanningFactory().CreateAction(params.get(), nullptr, previous_.get());
      EXPECT_NE(action, nullptr);
      if (action == nullptr) return {};
      // As the build road does: the dialog-state form first, then the plain one.
      EXPECT_TRUE(action->ApplyParsesWithDialogState(params->dialog_context().dialog_state(),
                                                     response, &debug) ||
                  action->ApplyParses(response, &debug))
          << debug;
    } else {
      EXPECT_GT(response.parse_size(), 0);
      if (response.parse_size() == 0) return {};
      interpretation_ = response.parse(0).interpretation_list().interpretation(0);
      action = PlanningFactory().CreateAction(params.get(), &interpretation_, nullptr);
      EXPECT_NE(action, nullptr);
      if (action == nullptr) return {};
    }
    action->FinalizeAction(&debug);
    std::unique_ptr<orvun::ActionV2> built = action->GetActionV2(&debug);
    kept_inputs_.push_back(std::move(input));
    kept_opt_ins_.push_back(std::move(opt_in));
    kept_params_.push_back(std::move(params));
    if (built == nullptr) return {};
    EXPECT_EQ(message_map_.Localize(built.get()), 0);
    auto result = std::make_unique<orvun::ActionV2>();
    EXPECT_TRUE(result->ParseFromString(built->SerializeAsString()));
    previous_ = std::move(result);
    return *previous_;
  }

 private:
  const offline::SemanticsBuilder& semantics_;
  const Locale& locale_;
  offline::MessageMap message_map_;
  Interpretation interpretation_;
  std::unique_ptr<orvun::ActionV2> previous_;
  std::vector<std::unique_ptr<volumbrex::ActionInput>> kept_inputs_;
  std::vector<std::unique_ptr<knowledge_context::ClientOptInContext>> kept_opt_ins_;
  std::vector<std::unique_ptr<orvun::ActionConverterParams>> kept_params_;
};

// What the last turn of each scenario must give, on top of its golden: its type, whether
// it executes, and a text its ActionV2 must hold and one it must not.
struct Outcome {
  int action_type;  // 0: no action built
  bool execute;
  const char* holds;
  const char* lacks;
};

const std::map<std::string, Outcome>& Outcomes() {
  static const auto* outcomes = new std::map<std::string, Outcome>{
      // The yes is a planning CONFIRM delta, which saves the list from its list prompt; the
      // second item is the one removed.
      {"list of two items, an added one, a removal and a yes",
       {orvun::CREATE_LIST, true, "value: \"butter\"", "value: \"eggs\""}},
      {"note without text, then its text", {orvun::SELF_NOTE, true, "call mom", "buy"}},
      {"note with explicit confirmation, a no, a new text and a yes",
       {orvun::SELF_NOTE, true, "value: \"buy honey\"", "value: \"buy milk\""}},
      {"do not disturb for 90 minutes from Android 23",
       {orvun::DO_NOT_DISTURB, true, "do_not_disturb_mode_minutes", "UNKNOWN"}},
      // 13.114 reports the offline do-not-disturb as supported from Android 23 only.
      {"do not disturb for 90 minutes from Android 22", {0, false, "", "do_not_disturb"}},
      {"cancel alarm", {orvun::DISABLE_ALARM, true, "DISMISS_ALARM", "SNOOZE"}},
      {"stop timer", {orvun::STOP_TIMER, true, "PAUSE_TIMER", "RESET_TIMER"}},
      {"show list", {orvun::SHOW_LIST, true, "shopping", "CREATE_LIST"}},
      {"show reminders", {orvun::SHOW_REMINDER, true, "SHOW_REMINDER", "ADD_REMINDER"}},
      {"alarm at seven", {orvun::SET_ALARM, true, "android.intent.extra.alarm.HOUR", "SET_TIMER"}},
      {"timer of ten minutes", {orvun::SET_TIMER, true, "time_ms: 600000", "SET_ALARM"}},
      {"reminder asked for its trigger, then confirmed",
       {orvun::ADD_REMINDER, true, "value: \"call mom\"", "REMINDER_TRIGGER_GET"}},
      {"calendar event asked for its date, then confirmed",
       {orvun::ADD_CALENDAR_EVENT, true, "value: \"team lunch\"", "DATE_GET"}},
  };
  return *outcomes;
}

class ProductivityScenariosTest : public testing::TestWithParam<Locale> {
 protected:
  static void SetUpTestSuite() {
    semantics_ = new offline::SemanticsBuilder();
    ASSERT_TRUE(semantics_->Init(ReadTextProto<offline::SemanticSorbeltConfig>(
        DataPath("productivity_semantics.textproto"))));
    scenarios_ = new ScenarioFile(
        ReadTextProto<ScenarioFile>(DataPath("productivity_scenarios.textproto")));
  }
  static void TearDownTestSuite() {
    delete semantics_;
    delete scenarios_;
  }
  static offline::SemanticsBuilder* semantics_;
  static ScenarioFile* scenarios_;
};
offline::SemanticsBuilder* ProductivityScenariosTest::semantics_ = nullptr;
ScenarioFile* ProductivityScenariosTest::scenarios_ = nullptr;

TEST_P(ProductivityScenariosTest, EveryScenarioMatchesItsGoldens) {
  Goldens goldens(GetParam().code);
  ASSERT_EQ(scenarios_->scenario_size(), static_cast<int>(Outcomes().size()));
  for (const Scenario& scenario : scenarios_->scenario()) {
    SCOPED_TRACE(scenario.name());
    const auto outcome = Outcomes().find(scenario.name());
    ASSERT_NE(outcome, Outcomes().end());
    TurnDriver driver(*semantics_, GetParam());
    orvun::ActionV2 last;
    for (int i = 0; i < scenario.turn_size(); ++i) {
      last = driver.Turn(scenario.turn(i));
      goldens.Expect(scenario.name() + " / turn " + std::to_string(i + 1), last);
      // Every dialog turn but the last one waits for the user's answer.
      if (i + 1 < scenario.turn_size()) {
        EXPECT_FALSE(last.interaction_info().execute()) << "turn " << i + 1;
        EXPECT_TRUE(last.interaction_info().expecting_spoken_response()) << "turn " << i + 1;
      }
    }
    if (outcome->second.action_type == 0) {
      EXPECT_FALSE(last.has_metadata());
    } else {
      EXPECT_EQ(last.metadata().action_type(), outcome->second.action_type);
    }
    EXPECT_EQ(last.interaction_info().execute(), outcome->second.execute);
    const std::string text = last.DebugString();
    EXPECT_NE(text.find(outcome->second.holds), std::string::npos) << outcome->second.holds;
    EXPECT_EQ(text.find(outcome->second.lacks), std::string::npos) << outcome->second.lacks;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ProductivityScenariosTest, testing::ValuesIn(kLocales),
                         [](const testing::TestParamInfo<Locale>& info) {
                           std::string name = info.param.code;
                           name.erase(name.find('-'), 1);
                           return name;
                         });

}  // namespace
}  // namespace actions
}  // namespace quality

#include "actions/verticals/local/qvt_action.h"

#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;

constexpr char kSettings[] = "[nlp_semantic_parsing.local.MapSettingsAction.map_settings_action]";
constexpr char kNeedingContext[] =
    "[nlp_semantic_parsing.local.TravelActionNeedingContext.travel_action_needing_context]";

struct CommandRow {
  const char* body;  // inside the extension's braces
  int act;
};

void ExpectCommands(const char* extension, const CommandRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].body);
    const auto interpretation =
        ParseTextProto<Interpretation>(std::string(extension) + " { " + rows[i].body + " }");
    EXPECT_EQ(QvtAction::CommandNumber(interpretation), rows[i].act);
  }
}

TEST(QvtActionCommandTest, MapSettings) {
  const CommandRow kRows[] = {
      {"state { voice_guidance: true }", 2},
      {"state { voice_guidance: true } deactivate: true", 1},
      {"state { traffic: true }", 3},
      {"state { traffic: true } deactivate: true", 4},
      {"state { satellite: true }", 5},
      {"state { satellite: true } deactivate: true", 6},
      {"state { default_map: true }", 6},
      {"state { default_map: true } deactivate: true", -1},
      {"state { follow_mode: true }", 28},
      {"state { follow_mode: true } deactivate: true", -1},
      {"state { alternate_routes: true }", 7},
      {"state { alternate_routes: true } deactivate: true", -1},
      {"state { route_overview: true }", 8},
      {"state { route_overview: true } deactivate: true", -1},
      // The first field in table order decides.
      {"state { route_overview: true traffic: true }", 3},
      {"state { satellite: true voice_guidance: true } deactivate: true", 1},
      // A state with none of the table's fields falls through to the commands.
      {"state { cycling: true } exit_navigation: true", 9},
      {"exit_navigation: true go_back: true", 9},
      {"go_back: true send_feedback: true", 17},
      {"send_feedback: true", 20},
      {"state { street_view: true }", -1},
      {"", -1},
  };
  ExpectCommands(kSettings, kRows, sizeof(kRows) / sizeof(kRows[0]));
}

TEST(QvtActionCommandTest, TravelNeedingContext) {
  const CommandRow kRows[] = {
      {"are_we_there_yet_easter_egg: true candidate_location: \"x\"", 29},
      {"candidate_location: \"Main St\" route_point: DESTINATION", -1},
      {"route_point: DESTINATION", 27},
      {"route_point: DESTINATION request_type { name: true duration: true }", 27},
      {"route_point: DESTINATION request_type { duration: true distance: true }", 15},
      {"route_point: DESTINATION request_type { distance: true arrival_time: true }", 14},
      {"route_point: DESTINATION request_type { arrival_time: true }", 16},
      {"route_point: DESTINATION request_type { traffic: true }", -1},
      {"route_point: NEXT_TURN", 11},
      {"route_point: NEXT_TURN request_type { duration: true }", 13},
      {"route_point: NEXT_TURN request_type { distance: true traffic: true }", 12},
      {"route_point: NEXT_TURN request_type { traffic: true arrival_time: true }", 22},
      {"route_point: NEXT_TURN request_type { arrival_time: true }", 13},
      {"route_point: NEXT_TURN request_type { directions: true }", -1},
      {"route_point: CURRENT_ROAD", 21},
      {"route_point: CURRENT_ROAD request_type { traffic: true }", 22},
      {"route_point: CURRENT_ROAD request_type { duration: true }", -1},
      {"request_type { duration: true directions: true }", 15},
      {"request_type { distance: true }", 14},
      {"request_type { arrival_time: true traffic: true }", 16},
      {"request_type { traffic: true directions: true }", 22},
      {"request_type { directions: true }", 19},
      {"request_type { name: true }", -1},
      {"route_constraint { route_option: TOLLS enable: true }", 36},
      {"route_constraint { route_option: TOLLS }", 35},
      {"route_constraint { route_option: HIGHWAYS enable: true }", 40},
      {"route_constraint { route_option: HIGHWAYS }", 39},
      {"route_constraint { route_option: FERRIES enable: true }", 38},
      {"route_constraint { route_option: FERRIES }", 37},
      {"", -1},
  };
  ExpectCommands(kNeedingContext, kRows, sizeof(kRows) / sizeof(kRows[0]));
}

TEST(QvtActionCommandTest, MapSettingsBeforeTravelAndNeitherIsNone) {
  const auto both = ParseTextProto<Interpretation>(
      std::string(kSettings) + " { state { traffic: true } } " + kNeedingContext +
      " { route_point: NEXT_TURN }");
  EXPECT_EQ(QvtAction::CommandNumber(both), 3);
  EXPECT_EQ(QvtAction::CommandNumber(Interpretation()), -1);
}

TEST(QvtActionCommandTest, ActionTypeOfEveryCommand) {
  // Transcribed range by range: 1-2 nav, 3-6 map, 7-9 nav, 10 none, 11-16 nav, 17 map,
  // 18 none, 19 nav, 20 map, 21-23 nav, 24 none, 25-29 nav, 30-34 none, 35-40 nav.
  struct Range {
    int first;
    int last;
    int32_t type;
  };
  const int32_t kNav = orvun::QVT_NAV_UI_ACTION;
  const int32_t kMap = orvun::QVT_MAP_UI_ACTION;
  const Range kRanges[] = {{1, 2, kNav},   {3, 6, kMap},   {7, 9, kNav},   {10, 10, 0},
                           {11, 16, kNav}, {17, 17, kMap}, {18, 18, 0},    {19, 19, kNav},
                           {20, 20, kMap}, {21, 23, kNav}, {24, 24, 0},    {25, 29, kNav},
                           {30, 34, 0},    {35, 40, kNav}};
  int covered = 0;
  for (const Range& range : kRanges) {
    for (int command = range.first; command <= range.last; ++command) {
      SCOPED_TRACE(command);
      EXPECT_EQ(QvtAction::ActionTypeOfCommand(command), range.type);
      ++covered;
    }
  }
  EXPECT_EQ(covered, 40);
  for (const int outside : {-1, 0, 41, 1000}) {
    EXPECT_EQ(QvtAction::ActionTypeOfCommand(outside), 0) << outside;
  }
  EXPECT_EQ(QvtAction::VeUiTypeOfActionType(kMap), 18455);
  EXPECT_EQ(QvtAction::VeUiTypeOfActionType(kNav), 18454);
  EXPECT_EQ(QvtAction::VeUiTypeOfActionType(0), 0);
  EXPECT_EQ(QvtAction::VeUiTypeOfActionType(orvun::QVT_NAVIGATION), 0);
}

TEST(QvtActionTest, VoiceGuidanceOffBuildsTheNavigationCommand) {
  const auto interpretation = ParseTextProto<Interpretation>(
      std::string(kSettings) + " { state { voice_guidance: true } deactivate: true }");
  volumbrex::ActionInput input;
  input.set_assisted_app_package("com.zarnex.android.apps.qvt.car");
  orvun::ActionConverterParams params;
  params.set_action_input(&input);
  QvtAction action(&params, &interpretation);
  EXPECT_EQ(action.act(), 1);
  EXPECT_EQ(action.action_type(), orvun::QVT_NAV_UI_ACTION);
  EXPECT_EQ(action.ve_ui_type(), 18454);
  const std::unique_ptr<orvun::ActionV2> built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const auto expected = ParseTextProto<orvun::ActionV2>(R"pb(
    execute: true
    suggested_delay_ms: 0
    metadata {
      action_type: QVT_NAV_UI_ACTION
      parsed_action_type: QVT_NAV_UI_ACTION
      qvt_navigating: false
    }
    interaction_info { execute: true suggested_delay_ms: 0 }
    [orvun.ModularAction.modular_action] {
      user_intent {
        execute_info {
          fallback_group: 1
          ve_ui_type: 18454
          [orvun.AndroidIntentExecutionInfo.android_intent_info] {
            action: "android.intent.action.VIEW"
            pkg { string_value: "com.zarnex.android.apps.qvt.car" }
            data { string_value: "zarnex.maps:?act=1" }
            extra {
              key: "is_using_assisted_app_package"
              type: BOOLEAN
              value { string_value: "true" }
            }
          }
        }
      }
    })pb");
  EXPECT_EQ(built->DebugString(), expected.DebugString());
}

TEST(QvtActionTest, TrafficOnIsAMapCommandForEveryPackage) {
  const auto interpretation =
      ParseTextProto<Interpretation>(std::string(kSettings) + " { state { traffic: true } }");
  orvun::ActionConverterParams params;
  QvtAction action(&params, &interpretation);
  EXPECT_EQ(action.action_type(), orvun::QVT_MAP_UI_ACTION);
  EXPECT_EQ(action.ve_ui_type(), 18455);
  const auto built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const auto& intent = built->GetExtension(orvun::ModularAction::modular_action).user_intent(0);
  ASSERT_EQ(intent.execute_info_size(), 6);
  EXPECT_EQ(intent.execute_info(5)
                .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                .data()
                .string_value(),
            "zarnex.maps:?act=3");
}

TEST(QvtActionTest, NoCommandBuildsNothing) {
  const auto default_map_off = ParseTextProto<Interpretation>(
      std::string(kSettings) + " { state { default_map: true } deactivate: true }");
  const auto candidate = ParseTextProto<Interpretation>(
      std::string(kNeedingContext) + " { candidate_location: \"Main St\" }");
  orvun::ActionConverterParams params;
  for (const Interpretation* interpretation : {&default_map_off, &candidate}) {
    QvtAction action(&params, interpretation);
    EXPECT_EQ(action.act(), -1);
    EXPECT_EQ(action.action_type(), 0);
    EXPECT_EQ(action.GetActionV2Impl(nullptr), nullptr);
  }
  // Without an interpretation the lookup fails and there is no command either.
  QvtAction without(&params, nullptr);
  EXPECT_EQ(without.act(), -1);
  EXPECT_EQ(without.GetActionV2Impl(nullptr), nullptr);
}

}  // namespace
}  // namespace actions
}  // namespace quality

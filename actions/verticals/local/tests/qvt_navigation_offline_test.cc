#include "actions/verticals/local/qvt_navigation_offline.h"

#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;

constexpr char kTravel[] = "[nlp_semantic_parsing.local.TravelAction.travel_action]";

TEST(QvtNavigationOfflineTest, DestinationTextByParse) {
  struct Row {
    const char* name;
    std::string interpretation;
    bool has_travel;
    const char* destination;
  };
  const Row kRows[] = {
      {"no travel action", "", false, ""},
      {"travel without destination", std::string(kTravel) + " { origin { text: \"home\" } }", true,
       ""},
      {"destination without text",
       std::string(kTravel) + " { destination { basic_location { } } }", true, ""},
      {"destination text", std::string(kTravel) + " { destination { text: \" Main St \" } }",
       true, " Main St "},
      {"empty destination text", std::string(kTravel) + " { destination { text: \"\" } }", true,
       ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const auto interpretation = ParseTextProto<Interpretation>(row.interpretation);
    orvun::ActionConverterParams params;
    QvtNavigationOffline action(&params, &interpretation, nullptr);
    EXPECT_EQ(action.travel_action() != nullptr, row.has_travel);
    EXPECT_EQ(action.GetDestinationText(), row.destination);
    EXPECT_EQ(action.action_type(), orvun::QVT_NAVIGATION);
    EXPECT_EQ(action.name(), "QvtNavigation");
  }
}

TEST(QvtNavigationOfflineTest, NullInterpretationHasNoDestination) {
  orvun::ActionConverterParams params;
  QvtNavigationOffline action(&params, nullptr, nullptr);
  EXPECT_EQ(action.travel_action(), nullptr);
  EXPECT_EQ(action.GetDestinationText(), "");
  EXPECT_NE(action.GetActionV2Impl(nullptr), nullptr);
}

TEST(QvtNavigationOfflineTest, NavigationIntentWithEncodedDestination) {
  const auto interpretation = ParseTextProto<Interpretation>(
      std::string(kTravel) + " { destination { text: \"Bar & Grill #2\" } }");
  orvun::ActionConverterParams params;
  QvtNavigationOffline action(&params, &interpretation, nullptr);
  const std::unique_ptr<orvun::ActionV2> built = action.GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  const auto expected = ParseTextProto<orvun::ActionV2>(R"pb(
    execute: true
    suggested_delay_ms: 0
    eligible_for_no_results_ui: true
    metadata { action_type: QVT_NAVIGATION parsed_action_type: QVT_NAVIGATION }
    interaction_info { execute: true suggested_delay_ms: 0 }
    [orvun.ModularAction.modular_action] {
      user_intent {
        execute_info {
          [orvun.AndroidIntentExecutionInfo.android_intent_info] {
            action: "android.intent.action.VIEW"
            pkg { string_value: "com.zarnex.android.apps.maps" }
            data { string_value: "zarnex.navigation:q=Bar+%26+Grill+%232" }
            extra { key: "noconfirm" type: BOOLEAN value { string_value: "true" } }
            extra { key: "forcescreenon" type: BOOLEAN value { string_value: "true" } }
            qvt_pending_intent_extra: "sender"
          }
        }
        canceled {
          primary_execution_info {
            [orvun.AndroidIntentExecutionInfo.android_intent_info] {
              action: "android.intent.action.VIEW"
              pkg { string_value: "com.zarnex.android.apps.maps" }
              data { string_value: "zarnex.navigation:q=Bar+%26+Grill+%232" }
              extra { key: "noconfirm" type: BOOLEAN value { string_value: "true" } }
              extra { key: "forcescreenon" type: BOOLEAN value { string_value: "true" } }
              qvt_pending_intent_extra: "sender"
            }
          }
          prompt { display_prompt { string_value_l10n { id: 708 } } }
        }
      }
    })pb");
  EXPECT_EQ(built->DebugString(), expected.DebugString());
  // The spoken destination, unencoded, for the prompts.
  const auto& parameters = action.string_factory_input().parameters();
  ASSERT_EQ(parameters.size(), 1u);
  ASSERT_EQ(parameters.count("destination"), 1u);
  EXPECT_EQ(parameters.at("destination").string_value(), "Bar & Grill #2");
}

TEST(QvtNavigationOfflineTest, AssistedMapsBuildOnlyForTheMapsPackage) {
  struct Row {
    const char* assisted;
    bool marked;
  };
  // The intent names the maps package: only that assisted package marks it; another maps
  // build leaves it as it is.
  const Row kRows[] = {{"com.zarnex.android.apps.maps", true},
                       {"com.zarnex.android.apps.qvt.car", false},
                       {"org.example.maps", false}};
  const auto interpretation =
      ParseTextProto<Interpretation>(std::string(kTravel) + " { destination { text: \"Home\" } }");
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.assisted);
    volumbrex::ActionInput input;
    input.set_assisted_app_package(row.assisted);
    orvun::ActionConverterParams params;
    params.set_action_input(&input);
    QvtNavigationOffline action(&params, &interpretation, nullptr);
    const auto built = action.GetActionV2Impl(nullptr);
    const auto& intent = built->GetExtension(orvun::ModularAction::modular_action)
                             .user_intent(0)
                             .execute_info(0)
                             .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    EXPECT_EQ(intent.pkg().string_value(), "com.zarnex.android.apps.maps");
    EXPECT_EQ(intent.extra_size(), row.marked ? 3 : 2);
    if (row.marked) {
      EXPECT_EQ(intent.extra(2).key(), "is_using_assisted_app_package");
    }
  }
}

}  // namespace
}  // namespace actions
}  // namespace quality

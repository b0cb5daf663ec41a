#include "actions/verticals/local/local_factory.h"

#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "quality/actions/proto/action_flow_state.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;

constexpr char kSettings[] = "[nlp_semantic_parsing.local.MapSettingsAction.map_settings_action]";
constexpr char kNeedingContext[] =
    "[nlp_semantic_parsing.local.TravelActionNeedingContext.travel_action_needing_context]";
constexpr char kTravel[] = "[nlp_semantic_parsing.local.TravelAction.travel_action]";

std::unique_ptr<ActionFactory> NewFactory() {
  auto& registry = ActionFactoryRegisterer::Get();
  return std::unique_ptr<ActionFactory>(registry.GetCreator("LocalActionFactory")->Run());
}

TEST(LocalActionFactoryTest, RegisteredWithFileAndAliases) {
  auto& registry = ActionFactoryRegisterer::Get();
  ASSERT_NE(registry.GetCreator("LocalActionFactory"), nullptr);
  EXPECT_EQ(registry.ObjectFilename("LocalActionFactory"),
            "quality/actions/verticals/local/local_factory");
  for (const char* alias :
       {"interp_id_map_settings_action", "interp_id_travel_action_needing_context"}) {
    SCOPED_TRACE(alias);
    ASSERT_TRUE(registry.HasAlias(alias));
    EXPECT_EQ(registry.GetAliasTarget(alias), "LocalActionFactory");
  }
  EXPECT_FALSE(registry.HasAlias("interp_id_travel_action"));
}

TEST(LocalActionFactoryTest, CreatesByInterpretationAndReroute) {
  struct Row {
    const char* name;
    std::string interpretation;
    int32_t initiation_type;
    int32_t previous_type;  // 0: no previous action
    bool created;
  };
  const std::string alternate = std::string(kSettings) + " { state { alternate_routes: true } }";
  const std::string traffic = std::string(kSettings) + " { state { traffic: true } }";
  const Row kRows[] = {
      {"map settings", traffic, 0, 0, true},
      {"needing context", std::string(kNeedingContext) + " { route_point: NEXT_TURN }", 0, 0, true},
      {"needing context without a command", std::string(kNeedingContext) + " { }", 0, 0, true},
      {"travel action is not local", std::string(kTravel) + " { destination { text: \"x\" } }", 0,
       0, false},
      {"nothing", "", 0, 0, false},
      {"alternate routes outside a reroute", alternate, 0, 0, true},
      {"alternate routes in a client-triggered reroute", alternate, orvun::QVT_PROMPTED_REROUTE,
       0, false},
      {"alternate routes after a reroute action", alternate, 0, orvun::QVT_PROMPTED_REROUTE,
       false},
      {"alternate routes off in a reroute", std::string(kSettings) +
                                                " { state { alternate_routes: false } }",
       orvun::QVT_PROMPTED_REROUTE, 0, true},
      {"other settings in a reroute", traffic, orvun::QVT_PROMPTED_REROUTE,
       orvun::QVT_PROMPTED_REROUTE, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const auto interpretation = ParseTextProto<Interpretation>(row.interpretation);
    ActionFlowState flow;
    if (row.initiation_type != 0) {
      flow.mutable_client_triggered_action()->set_initiation_type(row.initiation_type);
    }
    orvun::ActionConverterParams params;
    params.set_action_flow_state(&flow);
    orvun::ActionV2 previous;
    if (row.previous_type != 0) {
      previous.mutable_metadata()->set_action_type(
          static_cast<orvun::ActionType>(row.previous_type));
    }
    std::unique_ptr<Action> action = NewFactory()->CreateAction(
        &params, &interpretation, row.previous_type != 0 ? &previous : nullptr);
    EXPECT_EQ(action != nullptr, row.created);
    // The action never carries the previous ActionV2.
    if (action != nullptr) {
      EXPECT_FALSE(action->has_previous_action());
    }
  }
  EXPECT_EQ(NewFactory()->CreateAction(nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace actions
}  // namespace quality

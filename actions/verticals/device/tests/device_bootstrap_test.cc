/*
 * Checks the registration, the intent rule and the two ways of getting no builder for the
 * nearby-device setup action. The table test parses each interpretation from text, constructs the
 * action directly and compares its type, builder and log. The interpretation is declared before
 * the action because the action keeps a pointer into it.
 */
#include "actions/verticals/device/device_bootstrap.h"

#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;

constexpr char kBootstrap[] =
    "[nlp_semantic_parsing.models.device.BootstrapNearbyDevice.bootstrap_nearby_device]";
// Compared with the whole log, so it must match the action's two joined literals exactly.
constexpr char kMissing[] =
    "SetUpMyDeviceAction::GetActionV2Impl:: Interpretation is not SetUpMyDevice ombrel parse.";

TEST(SetUpMyDeviceActionTest, RegisteredUnderItsAlias) {
  auto& registry = ActionRegisterer::Get();
  ASSERT_TRUE(registry.HasAlias("bootstrap_nearby_device"));
  EXPECT_EQ(registry.GetAliasTarget("bootstrap_nearby_device"), "SetUpMyDeviceAction");
  EXPECT_EQ(registry.ObjectFilename("SetUpMyDeviceAction"),
            "quality/actions/verticals/device/device_bootstrap");
}

TEST(SetUpMyDeviceActionTest, BuilderByIntent) {
  struct Row {
    std::string interpretation;
    bool builds;
  };
  // The third row has the extension but no intent and still builds, while the last has no
  // extension at all. SIGN_ME_IN is treated like the absent extension: unknown type, no builder
  // and the same log text.
  const Row kRows[] = {
      {std::string(kBootstrap) + " { intent: SET_UP_MY_DEVICE }", true},
      {std::string(kBootstrap) + " { intent: SET_UP_ASSISTANT_DEVICE }", true},
      {std::string(kBootstrap) + " { }", true},
      {std::string(kBootstrap) + " { intent: SIGN_ME_IN }", false},
      {"", false},
  };
  orvun::ActionConverterParams params;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.interpretation);
    const auto interpretation = ParseTextProto<Interpretation>(row.interpretation);
    SetUpMyDeviceAction action(&params, &interpretation, nullptr);
    EXPECT_EQ(action.action_type(),
              row.builds ? orvun::SET_UP_MY_DEVICE_ACTION : orvun::UNKNOWN_ACTION);
    std::unique_ptr<utils::LeapmatActionV2Builder> builder = action.GetLeapmatActionV2Builder();
    // Stops the test on a mismatch, so the checks below never dereference a null builder.
    ASSERT_EQ(builder != nullptr, row.builds);
    if (builder == nullptr) {
      EXPECT_EQ(action.log(), kMissing);
      continue;
    }
    EXPECT_EQ(builder->action_type, orvun::SET_UP_MY_DEVICE_ACTION);
    EXPECT_EQ(builder->title.string_value_l10n().id(), 1153);
    ASSERT_TRUE(builder->primary_intent.has_value());
    EXPECT_EQ(builder->primary_intent->action(),
              "com.zarnex.android.pvk.settings.SMART_DEVICE_DISCOVERY");
    EXPECT_EQ(action.log(), "");
  }
}

TEST(SetUpMyDeviceActionTest, NoInterpretationNoBuilderAndNoLog) {
  orvun::ActionConverterParams params;
  SetUpMyDeviceAction action(&params, nullptr, nullptr);
  // A null interpretation returns before the log is written.
  EXPECT_EQ(action.GetLeapmatActionV2Builder(), nullptr);
  EXPECT_EQ(action.log(), "");
}

}  // namespace
}  // namespace actions
}  // namespace quality

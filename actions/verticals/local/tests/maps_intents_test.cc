#include "actions/verticals/local/maps_intents.h"

#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;

volumbrex::ActionInput WithAssisted(const char* package) {
  volumbrex::ActionInput input;
  if (package != nullptr) input.set_assisted_app_package(package);
  return input;
}

const orvun::AndroidIntentExecutionInfo& IntentOf(const orvun::ExecutionInfo& info) {
  return info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

TEST(UsesAssistedMapsAppTest, PrefixOrTheMapsPackage) {
  struct Row {
    const char* package;  // null: not set
    bool expected;
  };
  const Row kRows[] = {
      {nullptr, false},
      {"", false},
      {"com.zarnex.android.apps.qvt", true},
      {"com.zarnex.android.apps.qvt.car", true},
      // A prefix test: anything that begins with the maps prefix counts.
      {"com.zarnex.android.apps.qvtlite", true},
      {"com.zarnex.android.apps.maps", true},
      {"com.zarnex.android.apps.maps.beta", false},
      {"com.zarnex.android.apps", false},
      {"org.example.maps", false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.package == nullptr ? "(unset)" : row.package);
    EXPECT_EQ(UsesAssistedMapsApp(WithAssisted(row.package)), row.expected);
  }
}

TEST(MapsIntentsTest, SixPackagesInPreferenceOrderWithoutAssistedApp) {
  orvun::ModularAction modular;
  AddQvtExecutionInfos(WithAssisted("org.example.maps"), "zarnex.maps:?act=3", 18455, &modular);
  ASSERT_EQ(modular.user_intent_size(), 1);
  const std::vector<std::string> kPackages = {
      "com.zarnex.android.apps.qvt.dev",     "com.zarnex.android.apps.qvt.car",
      "com.zarnex.android.apps.qvt.qp",      "com.zarnex.android.apps.qvt.quelpin",
      "com.zarnex.android.apps.qvt",         "com.zarnex.android.apps.maps"};
  const orvun::UserIntent& intent = modular.user_intent(0);
  ASSERT_EQ(intent.execute_info_size(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const orvun::ExecutionInfo& info = intent.execute_info(i);
    EXPECT_EQ(info.fallback_group(), i + 1);
    EXPECT_EQ(info.ve_ui_type(), 18455);
    EXPECT_EQ(IntentOf(info).action(), "android.intent.action.VIEW");
    EXPECT_EQ(IntentOf(info).pkg().string_value(), kPackages[i]);
    EXPECT_EQ(IntentOf(info).data().string_value(), "zarnex.maps:?act=3");
    EXPECT_EQ(IntentOf(info).extra_size(), 0);
  }
}

TEST(MapsIntentsTest, AssistedPackageAloneAndMarked) {
  orvun::ModularAction modular;
  AddQvtExecutionInfos(WithAssisted("com.zarnex.android.apps.qvt.car"), "zarnex.maps:?act=1",
                       18454, &modular);
  const auto expected = ParseTextProto<orvun::ModularAction>(R"pb(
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
    })pb");
  EXPECT_EQ(modular.DebugString(), expected.DebugString());
}

TEST(MapsIntentsTest, CanceledStateHasTheIntentsWithoutMark) {
  orvun::ModularAction modular;
  AddQvtCanceledExecutionInfos(WithAssisted("com.zarnex.android.apps.maps"), "zarnex.maps:?act=9",
                               18454, &modular);
  ASSERT_EQ(modular.user_intent_size(), 1);
  const orvun::ExecutionState& canceled = modular.user_intent(0).canceled();
  ASSERT_EQ(canceled.primary_execution_info_size(), 1);
  EXPECT_EQ(IntentOf(canceled.primary_execution_info(0)).pkg().string_value(),
            "com.zarnex.android.apps.maps");
  EXPECT_EQ(IntentOf(canceled.primary_execution_info(0)).extra_size(), 0);
  EXPECT_EQ(modular.user_intent(0).execute_info_size(), 0);

  // Without an assisted app: the six packages, into the existing first user intent.
  orvun::ModularAction two_intents;
  two_intents.add_user_intent();
  two_intents.add_user_intent();
  AddQvtCanceledExecutionInfos(WithAssisted(nullptr), "zarnex.maps:?act=9", 18454, &two_intents);
  EXPECT_EQ(two_intents.user_intent(0).canceled().primary_execution_info_size(), 6);
  EXPECT_FALSE(two_intents.user_intent(1).has_canceled());
}

TEST(MapsIntentsTest, SetQvtIntentLeavesDataOutForAnEmptyUri) {
  orvun::ExecutionInfo info;
  SetQvtIntent("com.zarnex.android.apps.maps", "", 4, 7, &info);
  EXPECT_EQ(info.fallback_group(), 4);
  EXPECT_EQ(info.ve_ui_type(), 7);
  EXPECT_FALSE(IntentOf(info).has_data());
}

TEST(ApplyAssistedMapsAppTest, PackageAndMarkByCase) {
  struct Row {
    const char* name;
    const char* assisted;    // null: none
    const char* intent_pkg;  // null: the intent has no package
    const char* expected_pkg;  // null: still none
    bool marked;
  };
  const Row kRows[] = {
      {"no assisted app", nullptr, nullptr, nullptr, false},
      {"assisted app not a maps build", "org.example.maps", nullptr, nullptr, false},
      {"no package takes the assisted one", "com.zarnex.android.apps.qvt.car", nullptr,
       "com.zarnex.android.apps.qvt.car", true},
      {"same package is marked", "com.zarnex.android.apps.maps", "com.zarnex.android.apps.maps",
       "com.zarnex.android.apps.maps", true},
      {"another maps build stays untouched", "com.zarnex.android.apps.qvt.car",
       "com.zarnex.android.apps.maps", "com.zarnex.android.apps.maps", false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    orvun::AndroidIntentExecutionInfo intent;
    if (row.intent_pkg != nullptr) intent.mutable_pkg()->set_string_value(row.intent_pkg);
    ApplyAssistedMapsApp(WithAssisted(row.assisted), &intent);
    EXPECT_EQ(intent.has_pkg(), row.expected_pkg != nullptr);
    if (row.expected_pkg != nullptr) {
      EXPECT_EQ(intent.pkg().string_value(), row.expected_pkg);
    }
    ASSERT_EQ(intent.extra_size(), row.marked ? 1 : 0);
    if (row.marked) {
      EXPECT_EQ(intent.extra(0).key(), "is_using_assisted_app_package");
      EXPECT_EQ(intent.extra(0).type(), orvun::AndroidBundleKeyValue::BOOLEAN);
      EXPECT_EQ(intent.extra(0).value().string_value(), "true");
    }
  }
}

TEST(FormEncodeQueryComponentTest, Table) {
  struct Row {
    const char* text;
    const char* encoded;
  };
  const Row kRows[] = {
      {"", ""},
      {"1234 5th Str.", "1234+5th+Str."},
      {"Bar & Grill #2", "Bar+%26+Grill+%232"},
      {"a?b=c%d", "a%3Fb%3Dc%25d"},
      {"A-Z_a.z~09", "A-Z_a.z~09"},
      {"+/", "%2B%2F"},
      {"Straße", "Stra%C3%9Fe"},
      {"  ", "++"},
      {"\n\t", "%0A%09"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(FormEncodeQueryComponent(row.text), row.encoded);
  }
}

}  // namespace
}  // namespace actions
}  // namespace quality

/*
 * Checks which defaults a new parameter object carries, and that null records read as default
 * instances with an error line for each read.
 */
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"

#include <string>

#include <android/log_testing.h>

#include "actions/i18n/identifiers/default_localization.h"
#include "gtest/gtest.h"

namespace orvun {
namespace {

// Matches the message with its leading space and closing newline, so a longer message that merely
// starts with these words is not counted.
int UnexpectedNullLines() {
  int count = 0;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    if (record.text.find(" unexpected null\n") != std::string::npos) ++count;
  }
  return count;
}

TEST(ActionConverterParamsTest, Defaults) {
  // Lines recorded earlier would otherwise enter the count at the end of this test.
  platform_testing::ClearLogRecords();
  const ActionConverterParams params;
  EXPECT_EQ(params.raw_query, "");
  EXPECT_EQ(params.language, i18n::languages::UNKNOWN_LANGUAGE);
  EXPECT_FALSE(params.offline);
  EXPECT_EQ(params.current_time_ms, -1);
  EXPECT_EQ(params.tts_modality, 0);
  EXPECT_EQ(params.client_opt_in_context, nullptr);
  EXPECT_EQ(params.localization, &DefaultLocalization::Get());
  EXPECT_EQ(params.language_code, &i18n_identifiers::GetUndeterminedLanguageCode());
  EXPECT_EQ(params.language_code->ToString(), "und");
  EXPECT_EQ(params.feature_set_map, &quality::actions::FeatureSetMap::default_instance());
  // Compares addresses, so an equal copy of the default message would fail here.
  EXPECT_EQ(&params.action_input(), &volumbrex::ActionInput::default_instance());
  EXPECT_EQ(&params.action_flow_state(), &quality::actions::ActionFlowState::default_instance());
  EXPECT_EQ(&params.dialog_context(), &quality::dialog_manager::DialogContext::default_instance());
  EXPECT_EQ(UnexpectedNullLines(), 0);  // default instances are not null
}

TEST(ActionConverterParamsTest, NullRecordsReadAsDefaultsWithAnErrorLine) {
  ActionConverterParams params;
  volumbrex::ActionInput input;
  input.set_is_offline_action_request(true);
  params.set_action_input(&input);
  EXPECT_TRUE(params.action_input().is_offline_action_request());

  params.set_action_input(nullptr);
  params.set_action_flow_state(nullptr);
  params.set_dialog_context(nullptr);
  // Cleared after the setters and before the reads, so the count below covers just the three
  // getter calls.
  platform_testing::ClearLogRecords();
  EXPECT_EQ(&params.action_input(), &volumbrex::ActionInput::default_instance());
  EXPECT_EQ(&params.action_flow_state(), &quality::actions::ActionFlowState::default_instance());
  EXPECT_EQ(&params.dialog_context(), &quality::dialog_manager::DialogContext::default_instance());
  // Each getter ran once on a null pointer and logged one line, hence 3.
  EXPECT_EQ(UnexpectedNullLines(), 3);
}

}  // namespace
}  // namespace orvun

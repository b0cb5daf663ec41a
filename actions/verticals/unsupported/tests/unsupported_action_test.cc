/*
 * Checks which statuses give an explanation card, what the card holds, and which log lines the
 * card functions write. Results are compared as whole protos or as null, and log text is read back
 * through a capture that the logging tests clear before they count. Two pieces of state outlive a
 * single test in one process: the verbose level, which is set back to 0 after use, and the call
 * counter behind the rate-limited warning. The language tests are written around that counter.
 */
#include "actions/verticals/unsupported/unsupported_action.h"

#include <android/log_testing.h>

#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "base/vlog_is_on.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::google::protobuf::util::MessageDifferencer;
using Status = volumbrex::AndroidNativeActionStatus;

// Counts records, not occurrences: a record that holds the text twice adds one. The total runs
// from the last ClearLogRecords, so callers clear first or compare with an earlier count.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

TEST(CreateUnsupportedActionV2Test, StatusTable) {
  struct Case {
    int status;
    bool latest;
    int explanation;  // 0: no action
  };
  // The device row sets latest to true and still expects a card, because that flag matters for the
  // version status alone. 77 stands for a number with no case of its own and shares the default
  // branch with UNSUPPORTED_LANGUAGE.
  const Case kCases[] = {
      {Status::SUPPORTED, false, 0},
      {Status::DISABLED, false, 0},
      {Status::UNSUPPORTED_VERSION, true, 0},
      {Status::UNSUPPORTED_VERSION, false, 545},
      {Status::UNSUPPORTED_DEVICE, true, 547},
      {Status::UNSUPPORTED_COUNTRY, false, 546},
      {Status::UNSUPPORTED_LANGUAGE, false, 0},
      {77, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.status << " latest " << c.latest);
    volumbrex::ActionInput input;
    input.set_is_latest_launched_version(c.latest);
    const auto action = CreateUnsupportedActionV2(input, c.status);
    if (c.explanation == 0) {
      EXPECT_EQ(action, nullptr);
      continue;
    }
    // Has to be an ASSERT, as the pointer is dereferenced below; a null here also ends the
    // remaining rows.
    ASSERT_NE(action, nullptr);
    auto expected = ParseTextProto<orvun::ActionV2>(
        "execute: false interaction_info { execute: false } metadata { action_type: PUNT }");
    expected.MutableExtension(orvun::UnsupportedAction::unsupported_action)
        ->mutable_explanation_l10n()
        ->set_id(static_cast<orvun::LocalizableMessage::Id>(c.explanation));
    // Equals compares the whole message, so an extra field, such as a spoken message set to NONE,
    // would fail the row too.
    EXPECT_TRUE(MessageDifferencer::Equals(*action, expected)) << action->DebugString();
  }
}

TEST(CreateUnsupportedActionV2Test, LogLines) {
  platform_testing::ClearLogRecords();
  volumbrex::ActionInput latest;
  latest.set_is_latest_launched_version(true);
  EXPECT_EQ(CreateUnsupportedActionV2(latest, Status::UNSUPPORTED_VERSION), nullptr);
  EXPECT_EQ(CreateUnsupportedActionV2(latest, Status::DISABLED), nullptr);
  // Quiet while verbose logging is off.
  EXPECT_TRUE(platform_testing::LogRecords().empty());
  base_logging::SetVLOGLevel("unsupported_action", 1);
  CreateUnsupportedActionV2(latest, Status::UNSUPPORTED_VERSION);
  CreateUnsupportedActionV2(latest, Status::DISABLED);
  // The level belongs to the process, so it goes back to 0 before other tests run. The SUPPORTED
  // line checked below is a plain warning and appears at level 0.
  base_logging::SetVLOGLevel("unsupported_action", 0);
  EXPECT_EQ(LinesContaining("Not returning an outdated version message to user with latest "
                            "version of the application."),
            1);
  EXPECT_EQ(LinesContaining("Not returning an action proto for disabled action."), 1);
  CreateUnsupportedActionV2(latest, Status::SUPPORTED);
  EXPECT_EQ(LinesContaining("Trying to build an UnsupportedAction for the SUPPORTED action status."),
            1);
}

TEST(CreateUnsupportedActionV2Test, LanguageLogsEveryTwentiethCall) {
  platform_testing::ClearLogRecords();
  volumbrex::ActionInput input;
  // Under CTest each test runs in its own process, so the site's first call is this
  // test's first: lines on calls 1, 21 and 41. Run together with the others, the site
  // has counted before; the gaps stay 20.
  std::vector<int> logged_calls;
  int lines = 0;
  for (int call = 1; call <= 60; ++call) {
    EXPECT_EQ(CreateUnsupportedActionV2(input, Status::UNSUPPORTED_LANGUAGE), nullptr);
    const int now = LinesContaining("Failed to handle status UNSUPPORTED_LANGUAGE");
    // A changed count means this very call wrote the line, which turns totals into call numbers.
    if (now != lines) logged_calls.push_back(call);
    lines = now;
  }
  ASSERT_EQ(logged_calls.size(), 3u);
  // After StatusTable alone, the site has been reached twice (UNSUPPORTED_LANGUAGE and 77), so its
  // 21st call is call 19 here and the lines fall on 19, 39 and 59.
  EXPECT_LE(logged_calls[0], 20);
  EXPECT_EQ(logged_calls[1] - logged_calls[0], 20);
  EXPECT_EQ(logged_calls[2] - logged_calls[1], 20);
}

TEST(CreateUnsupportedActionV2Test, LanguageFirstCallLogs) {
  // Alone in its process (as CTest runs it) the first call writes the line.
  if (testing::UnitTest::GetInstance()->test_to_run_count() != 1) GTEST_SKIP();
  platform_testing::ClearLogRecords();
  CreateUnsupportedActionV2(volumbrex::ActionInput(), Status::UNSUPPORTED_LANGUAGE);
  EXPECT_EQ(LinesContaining("Failed to handle status UNSUPPORTED_LANGUAGE"), 1);
}

TEST(BuildUnsupportedActionV2Test, SpokenMessageAndNone) {
  // The explanation alone decides whether there is a card; a valid spoken message doesn't rescue a
  // NONE explanation.
  EXPECT_EQ(BuildUnsupportedActionV2(orvun::LocalizableMessage::NONE, 549), nullptr);
  const auto action = BuildUnsupportedActionV2(548, 549);
  ASSERT_NE(action, nullptr);
  const auto& unsupported = action->GetExtension(orvun::UnsupportedAction::unsupported_action);
  EXPECT_EQ(unsupported.explanation_l10n().id(), 548);
  EXPECT_EQ(unsupported.text_to_speech_string_l10n().id(), 549);
  EXPECT_FALSE(action->has_suggested_delay_ms());
}

}  // namespace
}  // namespace actions
}  // namespace quality

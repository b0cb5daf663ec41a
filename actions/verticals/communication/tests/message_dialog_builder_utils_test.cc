/*
 * Checks the prompt lookup, the prompt-type mapping, the expected-answer features and the copy of
 * a previous ActionV2 for the message dialog. Tables feed fixed inputs and compare exact texts and
 * orders, so a change of wording has to be made here as well. Log checks go through the shared
 * record list of platform_testing, which a test clears before it counts. One test also replaces
 * the shared log clock and puts nullptr back at its end.
 */
#include "actions/verticals/communication/message_dialog_builder_utils.h"

#include <android/log_testing.h>

#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "base/logging.h"
#include "actions/builder/util/task/status.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"

namespace quality {
namespace actions {
namespace communication {
namespace {

using ::actions_testing::ParseTextProto;
using SearchMessageAction = nlp_semantic_parsing::models::communication::SearchMessageAction;

constexpr char kMissing[] = "Prompts and expected user responses are missing.";

// Counts records, not occurrences: a record that holds the text twice still adds one. The list is
// shared, so callers clear it first to get an exact number.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

// The features of the intent as "name=weight" texts, in order.
std::vector<std::string> Features(const dialog_manager::DialogTurnIntent& intent) {
  std::vector<std::string> features;
  for (const auto& feature : intent.user_turn_feature()) {
    // The weight is cast to an integer because std::to_string of a floating-point value appends
    // six decimals, and "=1000000000" would no longer match.
    features.push_back(feature.feature_name() + "=" +
                       std::to_string(static_cast<long long>(feature.feature_weight())));
  }
  return features;
}

// An independent transcription of the points: kind, position, the four prompts, the
// expected answers and the condition.
struct Point {
  int kind;
  int read_index;
  int last_index;
  const char* prompt;
  const char* reprompt;
  const char* no_match;
  const char* help;
  std::vector<int> expected;
  const char* condition;
};

// The answer codes depend on the position. At 1 of 2 a kind 3 point expects 1 and 3, at 2 of 2 it
// expects 1 and 4. Kind 1 changes in the same way: 5 with last index 5 takes the closing words,
// while 2 with last index 0 still gets the words for a next message.
const Point kPoints[] = {
    {3, 0, 0, "Do you want to hear it?", "Hear it or is that it for now?",
     "Sorry, hear it or is that it for now?", "Just say \"hear it\" or \"I'm done.\"", {1, 4},
     ""},
    {3, 1, 2, "Do you want to hear it or skip it?", "Hear it or skip it?",
     "Sorry, hear it or skip it?", "Just say \"hear it\" or \"skip it.\"", {1, 3},
     "PROMPT_HEAR_SKIP"},
    {3, 2, 2, "Do you want to hear it or is that it for now?", "Hear it or is that it for now?",
     "Sorry, hear it or is that it for now?", "Just say \"hear it\" or \"I'm done.\"", {1, 4},
     "PROMPT_HEAR_DONE"},
    {1, 0, 0, "Do you want to reply, repeat it, or is that it for now?",
     "Reply, repeat it, or is that if for now?",
     "Sorry, reply, repeat it, or is that it for now?",
     "Just say \"reply,\" \"repeat it,\" or \"I'm done.\"", {2, 1, 4},
     "PROMPT_REPLY_REPEAT_DONE"},
    {1, 2, 0, "Do you want to reply, repeat it, or go on to the next one?",
     "Reply, repeat it, or next?", "Sorry, reply, repeat it, or next?",
     "Just say \"reply,\" \"repeat it,\" or \"next.\"", {2, 1, 3}, "PROMPT_REPLY_REPEAT_SKIP"},
    {1, 5, 5, "Do you want to reply, repeat it, or is that it for now?",
     "Reply, repeat it, or is that if for now?",
     "Sorry, reply, repeat it, or is that it for now?",
     "Just say \"reply,\" \"repeat it,\" or \"I'm done.\"", {2, 1, 4},
     "PROMPT_REPLY_REPEAT_DONE"},
};

TEST(MessagePromptTableTest, MatchesTranscription) {
  for (const Point& p : kPoints) {
    SCOPED_TRACE(std::to_string(p.kind) + " " + std::to_string(p.read_index) + "/" +
                 std::to_string(p.last_index));
    const auto spec = GetPromptSpec(p.kind, p.read_index, p.last_index);
    // ASSERT ends the test on a failed lookup, since the value() calls below need an ok result.
    ASSERT_TRUE(spec.ok());
    EXPECT_EQ(spec.value().prompt, p.prompt);
    EXPECT_EQ(spec.value().reprompt, p.reprompt);
    EXPECT_EQ(spec.value().no_match_prompt, p.no_match);
    EXPECT_EQ(spec.value().help_prompt, p.help);
    // Compared as vectors, so order counts as well as content: {2, 1, 4} and {1, 2, 4} are
    // different results.
    EXPECT_EQ(std::vector<int>(spec.value().expected_answers.begin(),
                               spec.value().expected_answers.end()),
              p.expected);
    EXPECT_EQ(GetPromptCondition(p.kind, p.read_index, p.last_index), p.condition);
  }
}

TEST(MessagePromptTableTest, MissingPointIsNotFoundAndWarnsOncePerMinute) {
  // Static storage lets the clock lambda read the variable without a capture.
  static int64_t fake_nanos = 0;
  // Starts at 2^62 ns, about 4.6e18, which leaves room below the int64_t maximum of about 9.2e18
  // for the 61 seconds added later.
  fake_nanos = int64_t{1} << 62;
  base_logging::SetLogClockForTesting([] { return fake_nanos; });
  platform_testing::ClearLogRecords();
  // Four kinds with two calls each make eight misses, but a call site logs once within the minute,
  // so the count below is 2.
  for (int kind : {0, 2, 4, -1}) {
    const auto spec = GetPromptSpec(kind, 1, 2);
    ASSERT_FALSE(spec.ok());
    EXPECT_EQ(spec.status().code(), util::error::NOT_FOUND);
    EXPECT_EQ(spec.status().message(), kMissing);
    EXPECT_EQ(GetPromptCondition(kind, 0, 0), "");
  }
  // One line from each of the two sites within the minute.
  EXPECT_EQ(LinesContaining(kMissing), 2);
  // Moves 61 seconds on, just past the one-minute limit. Only GetPromptSpec is called after this,
  // so one line is added and the total becomes 3.
  fake_nanos += int64_t{61} * 1000 * 1000 * 1000;
  GetPromptSpec(0, 0, 0);
  EXPECT_EQ(LinesContaining(kMissing), 3);
  // The clock is shared by the process; left in place, the fixed time would reach later tests.
  base_logging::SetLogClockForTesting(nullptr);
}

TEST(PromptTypeToKindTest, Table) {
  EXPECT_EQ(PromptTypeToKind(orvun::SearchMessageActionData()), 0);
  EXPECT_EQ(PromptTypeToKind(ParseTextProto<orvun::SearchMessageActionData>(
                "prompt_type: UNSPECIFIED")),
            0);
  EXPECT_EQ(PromptTypeToKind(ParseTextProto<orvun::SearchMessageActionData>("prompt_type: READ")),
            1);
  EXPECT_EQ(PromptTypeToKind(ParseTextProto<orvun::SearchMessageActionData>("prompt_type: SKIP")),
            3);
  // A value above SKIP sent by a newer client arrives as an unknown field: no prompt type.
  orvun::SearchMessageActionData newer;
  ASSERT_TRUE(newer.ParseFromString(std::string("\x08\x07", 2)));
  EXPECT_EQ(PromptTypeToKind(newer), 0);
}

TEST(AddExpectedAnswersTest, Table) {
  struct Case {
    const char* name;
    int kind;
    bool has_previous;
    int read_index;
    int last_index;
    std::vector<std::string> features;
  };
  // Prompted answers weigh 10^9 and the unprompted feature 10^7, a ratio of 100 to 1.
  const std::string high = "=1000000000";
  const std::string low = "=10000000";
  // Without a previous action only Read is prompted, even at 1 of 2, where the prompt table also
  // expects 3. With one, the features follow the numeric order of the codes and not the table's
  // order: {2, 1, 3} comes out as Read, Reply, Skip.
  const Case cases[] = {
      {"first turn", 3, false, 1, 2,
       {"SearchMessageAction-Prompted-Read" + high, "SearchMessageAction-Unprompted" + low}},
      {"only message", 3, true, 0, 0,
       {"SearchMessageAction-Prompted-Read" + high, "SearchMessageAction-Prompted-Cancel" + high,
        "SearchMessageAction-Unprompted" + low}},
      {"more follow after reading", 1, true, 1, 3,
       {"SearchMessageAction-Prompted-Read" + high, "SearchMessageAction-Prompted-Reply" + high,
        "SearchMessageAction-Prompted-Skip" + high, "SearchMessageAction-Unprompted" + low}},
      {"no prompt type", 0, true, 0, 0, {"SearchMessageAction-Unprompted" + low}},
  };
  for (const Case& c : cases) {
    dialog_manager::DialogTurnIntent intent;
    AddExpectedAnswers(c.kind, c.has_previous, &intent, c.read_index, c.last_index);
    EXPECT_EQ(Features(intent), c.features) << c.name;
  }
}

TEST(CopyAnswerFromPreviousActionV2Test, CopiesTypesAndModularAnswer) {
  platform_testing::ClearLogRecords();
  EXPECT_EQ(CopyAnswerFromPreviousActionV2(nullptr), nullptr);
  EXPECT_EQ(LinesContaining("Attempting to get ActionV2 from the previous action, but "
                            "previous_action_v2() is null."),
            1);

  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::PHONE_CALL_CONTACT);
  previous.mutable_metadata()->set_parsed_action_type(orvun::PHONE_CALL_NUMBER);
  // Set so that the has_server_state check below means something: a copy of the whole metadata
  // would carry this field along and fail.
  previous.mutable_metadata()->set_server_state("not copied");
  // Touching answer_prompts makes the extension present with an empty submessage in it, enough to
  // tell a copied answer from a missing one.
  previous.MutableExtension(orvun::ModularAnswer::modular_answer)->mutable_answer_prompts();
  const std::string answer_bytes =
      previous.GetExtension(orvun::ModularAnswer::modular_answer).SerializeAsString();
  const auto copy = CopyAnswerFromPreviousActionV2(&previous);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->metadata().action_type(), orvun::PHONE_CALL_CONTACT);
  EXPECT_EQ(copy->metadata().parsed_action_type(), orvun::PHONE_CALL_NUMBER);
  EXPECT_FALSE(copy->metadata().has_server_state());
  EXPECT_TRUE(copy->HasExtension(orvun::ModularAnswer::modular_answer));
  EXPECT_EQ(copy->GetExtension(orvun::ModularAnswer::modular_answer).SerializeAsString(),
            answer_bytes);

  // Without metadata the copy carries the default types.
  const auto bare = CopyAnswerFromPreviousActionV2(&orvun::ActionV2::default_instance());
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->metadata().action_type(), orvun::ActionV2Metadata().action_type());
}

}  // namespace
}  // namespace communication
}  // namespace actions
}  // namespace quality

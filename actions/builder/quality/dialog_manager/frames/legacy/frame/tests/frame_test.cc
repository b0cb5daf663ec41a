/*
 * Drives frames and the dialog utilities together, from the rules of a single frame up to prompt
 * counters that travel through a serialized dialog state. TestFrame plays the concrete frame:
 * tests set its value and read back what its hooks saw. StateNamed builds previous states that go
 * in through SetPreviousFrameState, and merged results are read from the FrameOutput and FrameSet
 * that ResolveSubframeOutputs fills. A state has to stay alive while its frame is being read,
 * since the frame keeps only a pointer.
 */
#include "actions/builder/quality/dialog_manager/frames/legacy/frame/frame.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <android/log.h>
#include <android/log_testing.h>

#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace quality {
namespace dialog_manager {
namespace {

using ::google::protobuf::TextFormat;

// Has to match the text in ResolveSubframeOutputs byte for byte, since the expected debug strings
// are built from it.
constexpr char kSignature[] =
    "void quality::dialog_manager::ResolveSubframeOutputs(const std::vector<Frame *> &, "
    "quality::dialog_manager::FrameOutput *, quality::dialog_manager::FrameSet *, string *)";

// A frame with a settable value that prompts SET while unsatisfied and adds one
// additional render info named after itself; records the state hook.
class TestFrame : public Frame {
 public:
  TestFrame(std::string id, bool required) : Frame(std::move(id), required) {}
  bool HasValue() const override { return has_value; }
  bool PopulateExclusiveRenderInfo(FrameRenderInfo* info) override {
    // Looks only at this frame's own state, so prompted() can become true on a frame that does not
    // win the turn.
    if (IsSatisfied()) return false;
    info->set_message_type(FrameRenderInfo::SET);
    info->set_field_id(id());
    set_prompted(true);
    return true;
  }
  bool PopulateAdditionalRenderInfo(
      google::protobuf::RepeatedPtrField<FrameRenderInfo>* infos) override {
    infos->Add()->set_field_id(id() + "-extra");
    return true;
  }
  void OnPreviousFrameStateSet(const FrameState& state) override {
    hooked_state = &state;
    // Keeps the address stored at the moment of the call, which lets a test tell whether the hook
    // ran before or after the assignment.
    stored_when_hooked = &previous_frame_state();
  }
  bool has_value = false;
  const FrameState* hooked_state = nullptr;
  const FrameState* stored_when_hooked = nullptr;
};

FrameState StateNamed(const std::string& name, int total, int no_match) {
  FrameState state;
  state.mutable_frame_id()->set_frame_name(name);
  state.set_total_prompt_count(total);
  state.set_no_match_prompt_count(no_match);
  return state;
}

TEST(FrameTest, SatisfiedTable) {
  // The last column is the expected answer. The fourth row is optional and has a value yet is
  // unsatisfied, because the hold is tested first.
  const struct {
    bool required, on_hold, has_value, satisfied;
  } kCases[] = {
      {true, false, true, true},   {true, false, false, false}, {false, false, false, true},
      {false, true, true, false},  {true, true, true, false},
  };
  for (const auto& c : kCases) {
    TestFrame frame("f", c.required);
    frame.set_on_hold(c.on_hold);
    frame.has_value = c.has_value;
    EXPECT_EQ(frame.IsSatisfied(), c.satisfied)
        << c.required << c.on_hold << c.has_value;
  }
  Frame base("b", true);
  EXPECT_FALSE(base.HasValue());
  const util::Status status = base.ConsumeInput();
  EXPECT_EQ(status.code(), 12);
  EXPECT_EQ(status.message(), "ConsumeInput has not been overridden by subclass");
}

TEST(FrameTest, PreviousStateAcceptedOnlyByName) {
  TestFrame frame("a", true);
  FrameState foreign = StateNamed("b", 4, 1);
  EXPECT_FALSE(frame.SetPreviousFrameState(&foreign));
  EXPECT_FALSE(frame.SetPreviousFrameState(nullptr));
  // Has no frame id at all, so has_frame_id refuses it before any name is compared.
  FrameState unnamed;
  EXPECT_FALSE(frame.SetPreviousFrameState(&unnamed));
  // Three refusals have left the stored pointer as it was and the hook uncalled.
  EXPECT_EQ(&frame.previous_frame_state(), &FrameState::default_instance());
  EXPECT_EQ(frame.hooked_state, nullptr);
  // Byte for byte: a prefix or another case is foreign.
  FrameState prefix = StateNamed("a ", 1, 0);
  EXPECT_FALSE(frame.SetPreviousFrameState(&prefix));

  FrameState own = StateNamed("a", 2, 0);
  (*own.mutable_counters())["z"] = 1;
  (*own.mutable_counters())["m"] = 2;
  ASSERT_TRUE(frame.SetPreviousFrameState(&own));
  EXPECT_EQ(&frame.previous_frame_state(), &own);
  // The hook runs before the state is stored.
  EXPECT_EQ(frame.hooked_state, &own);
  EXPECT_EQ(frame.stored_when_hooked, &FrameState::default_instance());
  // Names are gathered in a std::set, so they come back sorted and without the counts.
  EXPECT_EQ(frame.counter_names(), (std::set<std::string>{"m", "z"}));
}

TEST(FrameIdToStringTest, PathThenName) {
  FrameId id;
  ASSERT_TRUE(TextFormat::ParseFromString(
      "frame_name: 'c' frame_path { path_part: 'a' path_part: 'b' }", &id));
  EXPECT_EQ(FrameIdToString(id), "a.b.c");
  id.clear_frame_path();
  EXPECT_EQ(FrameIdToString(id), "c");
}

TEST(ResolveSubframeOutputsTest, FirstUnsatisfiedFrameWins) {
  TestFrame first("first", true);
  TestFrame second("second", true);
  TestFrame done("done", true);
  done.has_value = true;
  FrameState first_state = StateNamed("first", 2, 0);
  FrameState second_state = StateNamed("second", 1, 3);
  ASSERT_TRUE(first.SetPreviousFrameState(&first_state));
  ASSERT_TRUE(second.SetPreviousFrameState(&second_state));
  FrameOutput output;
  FrameSet frame_set;
  std::string debug;
  // done is satisfied and first is not, so first wins although it is second in the list; the null
  // is skipped without ending the loop, and second is still merged.
  ResolveSubframeOutputs({&done, &first, nullptr, &second}, &output, &frame_set, &debug);
  EXPECT_EQ(debug, std::string(kSignature) + ": A null frame is passed");
  EXPECT_EQ(output.exclusive_render_info().ShortDebugString(),
            "message_type: SET field_id: \"first\"");
  EXPECT_EQ(frame_set.exclusive_frame_id(), "first");
  // Four pointers less the null give three entries, in list order; the satisfied frame adds its
  // extra as well.
  ASSERT_EQ(output.additional_render_info_size(), 3);
  EXPECT_EQ(output.additional_render_info(0).field_id(), "done-extra");
  EXPECT_EQ(output.additional_render_info(2).field_id(), "second-extra");
  ASSERT_EQ(frame_set.frame_state_size(), 3);
  EXPECT_EQ(frame_set.frame_state(0).frame_id().frame_name(), "done");
  // Two prompts before and one now, without a no-match.
  EXPECT_EQ(frame_set.frame_state(1).total_prompt_count(), 3);
  EXPECT_EQ(frame_set.frame_state(1).no_match_prompt_count(), 0);
  // The second unsatisfied frame keeps its total and loses its no-match count.
  EXPECT_EQ(frame_set.frame_state(2).total_prompt_count(), 1);
  // Presence is tested because the count is cleared; a stored 0 would read the same through the
  // getter.
  EXPECT_FALSE(frame_set.frame_state(2).has_no_match_prompt_count());
  EXPECT_TRUE(first.prompted());
  // Its prompt was built by GetFrameOutput and then dropped, since every non-null frame is asked
  // for its output.
  EXPECT_TRUE(second.prompted());
}

TEST(ResolveSubframeOutputsTest, NoMatchCountsAndSaturation) {
  TestFrame frame("f", true);
  // Selects the no-match branch, so the total stays 1 while the no-match count, already at
  // INT32_MAX, must not wrap.
  frame.set_no_match(true);
  FrameState state = StateNamed("f", 1, INT32_MAX);
  ASSERT_TRUE(frame.SetPreviousFrameState(&state));
  FrameOutput output;
  FrameSet frame_set;
  ResolveSubframeOutputs({&frame}, &output, &frame_set, nullptr);
  EXPECT_EQ(frame_set.frame_state(0).total_prompt_count(), 1);
  EXPECT_EQ(frame_set.frame_state(0).no_match_prompt_count(), INT32_MAX);
}

TEST(ResolveSubframeOutputsTest, MisuseIsReported) {
  TestFrame frame("f", true);
  FrameSet frame_set;
  FrameOutput output;
  std::string debug;
  // The calls ahead of the child process pass a debug text: the child runs these lines again, and
  // a null here would use up the single warning before the log is cleared.
  ResolveSubframeOutputs({&frame}, nullptr, &frame_set, &debug);
  EXPECT_EQ(debug, std::string(kSignature) + ": Output parameters FrameOutput or FrameSet are null");
  debug.clear();
  ResolveSubframeOutputs({}, &output, &frame_set, &debug);
  EXPECT_EQ(debug, std::string(kSignature) + ": Received an empty frames vector");
  EXPECT_EQ(frame_set.frame_state_size(), 0);

  // A null debug text is warned once per process: in a process of its own (the thread-safe
  // style re-runs the program up to here, so no earlier test has used up the warning), three
  // calls without a debug text and one with it log the warning exactly once. The style
  // holds for this test only: GoogleTest restores its flags when a test ends.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child hands its count back as the exit code: 1 means one warning from four calls.
  EXPECT_EXIT(
      {
        platform_testing::ClearLogRecords();
        for (int call = 0; call < 3; ++call) {
          ResolveSubframeOutputs({&frame}, &output, &frame_set, nullptr);
        }
        ResolveSubframeOutputs({&frame}, &output, &frame_set, &debug);
        int warnings = 0;
        for (const auto& record : platform_testing::LogRecords()) {
          // Filters by priority and text so that other log records do not change the count.
          if (record.priority == ANDROID_LOG_WARN &&
              record.text.find("Passed debug_info is null") != std::string::npos) {
            ++warnings;
          }
        }
        std::exit(warnings);
      },
      ::testing::ExitedWithCode(1), "");
}

// Three turns of one frame that is never answered: each turn's frame set goes to the
// client and comes back serialized in the next dialog state.
TEST(CollectFrameStatesTest, CountersOverThreeTurnsThroughTheWire) {
  std::string wire;
  for (int turn = 1; turn <= 3; ++turn) {
    // Declared before the frames, so it is destroyed after them; they hold pointers into it.
    DialogState dialog_state;
    if (!wire.empty()) {
      ASSERT_TRUE(dialog_state.ParseFromString(wire));
    }
    // New frames each turn, so a count can survive only through wire.
    TestFrame title("title", true);
    TestFrame other("other", false);
    CollectFrameStates(dialog_state, {&title, nullptr, &other});
    if (turn > 1) {
      // The pointer leads into the dialog state, not a copy.
      const FrameSet& set = dialog_state.presented_dialog_turn_intents(1)
                                .dialog_turn_intent()
                                .GetExtension(FrameSet::frame_set);
      EXPECT_EQ(&title.previous_frame_state(), &set.frame_state(0));
    }
    FrameOutput output;
    FrameSet frame_set;
    std::string debug;
    ResolveSubframeOutputs({&title, &other}, &output, &frame_set, &debug);
    // Turn 1 starts from the default 0 and gives 1; turn 2 reads 1 back and gives 2; turn 3 gives
    // 3.
    EXPECT_EQ(frame_set.frame_state(0).total_prompt_count(), turn);
    DialogState next;
    // An intent without a frame set comes first and is passed over.
    next.add_presented_dialog_turn_intents()->mutable_dialog_turn_intent()->set_reprompt_count(9);
    *next.add_presented_dialog_turn_intents()
         ->mutable_dialog_turn_intent()
         ->MutableExtension(FrameSet::frame_set) = frame_set;
    wire = next.SerializeAsString();
  }
}

TEST(CollectFrameStatesTest, LastMatchStaysAndEmptySetsArePassedOver) {
  DialogState dialog_state;
  ASSERT_TRUE(TextFormat::ParseFromString(
      "presented_dialog_turn_intents { dialog_turn_intent {"
      "  [quality.dialog_manager.FrameSet.frame_set] { exclusive_frame_id: 'x' } } }"
      "presented_dialog_turn_intents { dialog_turn_intent {"
      "  [quality.dialog_manager.FrameSet.frame_set] {"
      "    frame_state { frame_id { frame_name: 'a' } total_prompt_count: 1 }"
      "    frame_state { frame_id { frame_name: 'a' } total_prompt_count: 5 } } } }"
      "presented_dialog_turn_intents { dialog_turn_intent {"
      "  [quality.dialog_manager.FrameSet.frame_set] {"
      "    frame_state { frame_id { frame_name: 'a' } total_prompt_count: 7 } } } }",
      &dialog_state));
  TestFrame frame("a", true);
  // The first set has an exclusive id but no states and is passed over; the second hands over 1
  // and then 5; the third, with 7, is never reached.
  CollectFrameStates(dialog_state, {&frame});
  EXPECT_EQ(frame.previous_frame_state().total_prompt_count(), 5);
  TestFrame none("a", true);
  CollectFrameStates(DialogState(), {&none});
  EXPECT_EQ(&none.previous_frame_state(), &FrameState::default_instance());
}

TEST(FindFrameStateTest, ActionPromptWinsWhateverTheOrder) {
  for (bool action_prompt_first : {true, false}) {
    DialogState state;
    auto add = [&state](PresentedDialogTurnIntent::DialogTurnDriver driver, int count) {
      auto* presented = state.add_presented_dialog_turn_intents();
      presented->set_dialog_turn_driver(driver);
      presented->mutable_dialog_turn_intent()->set_reprompt_count(count);
    };
    // Exactly one of the two conditional calls runs, putting ACTION_PROMPT before or after VIAPI.
    // Its rank 0 beats 2 both ways, so the count is 1 and not 2.
    if (action_prompt_first) add(PresentedDialogTurnIntent::ACTION_PROMPT, 1);
    add(PresentedDialogTurnIntent::VIAPI, 2);
    if (!action_prompt_first) add(PresentedDialogTurnIntent::ACTION_PROMPT, 1);
    EXPECT_EQ(GetRepromptCount(state), 1);
  }
}

}  // namespace
}  // namespace dialog_manager
}  // namespace quality

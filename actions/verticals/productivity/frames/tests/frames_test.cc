#include <memory>
#include <string>

#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/productivity/frames/confirmation_frame.h"
#include "actions/verticals/productivity/frames/string_frame.h"
#include "gtest/gtest.h"

namespace quality {
namespace dialog_manager {
namespace {

FrameState StateNamed(const std::string& name, int total) {
  FrameState state;
  state.mutable_frame_id()->set_frame_name(name);
  state.set_total_prompt_count(total);
  return state;
}

TEST(StringFrameTest, RenderTable) {
  const struct {
    bool required, on_hold;
    const char* value;
    bool prompts;
    FrameRenderInfo::MessageType type;
  } kCases[] = {
      {true, false, "", true, FrameRenderInfo::SET},
      {true, false, "milk", false, FrameRenderInfo::UNSPECIFIED},
      {true, true, "milk", true, FrameRenderInfo::UPDATE},  // reopened with a value
      {false, false, "", false, FrameRenderInfo::UNSPECIFIED},
      {false, true, "", true, FrameRenderInfo::SET},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.required << c.on_hold << c.value);
    StringFrame frame("title", c.required);
    frame.set_on_hold(c.on_hold);
    frame.set_value(c.value);
    FrameRenderInfo info;
    EXPECT_EQ(frame.PopulateExclusiveRenderInfo(&info), c.prompts);
    EXPECT_EQ(frame.prompted(), c.prompts);
    EXPECT_EQ(info.message_type(), c.type);
    EXPECT_EQ(info.has_field_id(), c.prompts);
    if (c.prompts) {
      EXPECT_EQ(info.field_id(), "title");
    }
  }
}

TEST(ConfirmationFrameTest, RenderTable) {
  const struct {
    int previous_total;  // -1: no previous state
    bool no_match;
    FrameRenderInfo::MessageType type;
  } kCases[] = {
      {-1, false, FrameRenderInfo::SET}, {0, false, FrameRenderInfo::SET},
      {1, true, FrameRenderInfo::SET},   {1, false, FrameRenderInfo::UPDATE},
      {2, true, FrameRenderInfo::UPDATE}, {2, false, FrameRenderInfo::UPDATE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.previous_total << c.no_match);
    ConfirmationFrame frame("confirmation", false);
    EXPECT_TRUE(frame.required());
    FrameState state = StateNamed("confirmation", c.previous_total);
    if (c.previous_total >= 0) {
      ASSERT_TRUE(frame.SetPreviousFrameState(&state));
    }
    frame.set_no_match(c.no_match);
    FrameRenderInfo info;
    ASSERT_TRUE(frame.PopulateExclusiveRenderInfo(&info));
    EXPECT_EQ(info.message_type(), c.type);
    EXPECT_EQ(info.field_id(), "confirmation");
  }
}

TEST(ConfirmationFrameTest, AnswersAndOptionality) {
  ConfirmationFrame optional("confirmation", true);
  EXPECT_FALSE(optional.required());
  EXPECT_TRUE(optional.IsSatisfied());

  ConfirmationFrame declined("confirmation", false);
  declined.set_confirmed(ConfirmationFrame::kDeclined);
  EXPECT_TRUE(declined.IsSatisfied());
  std::unique_ptr<FrameOutput> declined_output = declined.GetFrameOutput();
  EXPECT_EQ(declined_output->additional_render_info_size(), 0);
  EXPECT_FALSE(declined_output->exclusive_render_info().has_message_type());

  ConfirmationFrame confirmed("confirmation", false);
  confirmed.set_confirmed(ConfirmationFrame::kConfirmed);
  std::unique_ptr<FrameOutput> output = confirmed.GetFrameOutput();
  ASSERT_EQ(output->additional_render_info_size(), 1);
  EXPECT_EQ(output->additional_render_info(0).ShortDebugString(),
            "message_type: CREATE field_id: \"confirmation\"");
}

// A note and its confirmation over the resolver: the note prompts first, the confirmation
// follows once the note has a text, and a confirmed frame adds CREATE.
TEST(FramesTest, NoteThenConfirmation) {
  StringFrame note("note", true);
  ConfirmationFrame confirmation("confirmation", false);
  FrameOutput output;
  FrameSet frame_set;
  std::string debug;
  ResolveSubframeOutputs({&note, &confirmation}, &output, &frame_set, &debug);
  EXPECT_EQ(frame_set.exclusive_frame_id(), "note");
  EXPECT_EQ(output.exclusive_render_info().message_type(), FrameRenderInfo::SET);

  StringFrame answered("note", true);
  answered.set_value("buy milk");
  ConfirmationFrame asking("confirmation", false);
  FrameOutput second;
  FrameSet second_set;
  ResolveSubframeOutputs({&answered, &asking}, &second, &second_set, &debug);
  EXPECT_EQ(second_set.exclusive_frame_id(), "confirmation");
  EXPECT_EQ(second_set.frame_state(1).total_prompt_count(), 1);

  ConfirmationFrame yes("confirmation", false);
  ASSERT_TRUE(yes.SetPreviousFrameState(&second_set.frame_state(1)));
  yes.set_confirmed(ConfirmationFrame::kConfirmed);
  FrameOutput third;
  FrameSet third_set;
  ResolveSubframeOutputs({&answered, &yes}, &third, &third_set, &debug);
  EXPECT_FALSE(third_set.has_exclusive_frame_id());
  ASSERT_EQ(third.additional_render_info_size(), 1);
  EXPECT_EQ(third.additional_render_info(0).message_type(), FrameRenderInfo::CREATE);
  EXPECT_EQ(debug, "");
}

}  // namespace
}  // namespace dialog_manager
}  // namespace quality

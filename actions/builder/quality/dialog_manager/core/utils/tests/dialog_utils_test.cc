#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quality {
namespace dialog_manager {
namespace {

using Driver = PresentedDialogTurnIntent::DialogTurnDriver;

struct Presented {
  bool has_intent;
  Driver driver;
  int reprompt_count;
};

DialogState StateOf(const std::vector<Presented>& entries) {
  DialogState state;
  for (const Presented& entry : entries) {
    PresentedDialogTurnIntent* presented = state.add_presented_dialog_turn_intents();
    presented->set_dialog_turn_driver(entry.driver);
    if (entry.has_intent) presented->mutable_dialog_turn_intent()->set_reprompt_count(entry.reprompt_count);
  }
  return state;
}

TEST(DialogUtilsTest, NothingPresentedFindsNothing) {
  DialogTurnIntent out;
  out.set_reprompt_count(9);
  EXPECT_FALSE(FindFrameState(DialogState(), &out));
  EXPECT_EQ(out.reprompt_count(), 9);
  EXPECT_EQ(GetRepromptCount(DialogState()), 0);
}

TEST(DialogUtilsTest, TheDriverRankDecides) {
  struct Case {
    std::vector<Presented> entries;
    int chosen_reprompt_count;
  };
  const Case cases[] = {
      // ACTION_PROMPT wins over VIAPI in either order.
      {{{true, PresentedDialogTurnIntent::VIAPI, 1}, {true, PresentedDialogTurnIntent::ACTION_PROMPT, 2}}, 2},
      {{{true, PresentedDialogTurnIntent::ACTION_PROMPT, 2}, {true, PresentedDialogTurnIntent::VIAPI, 1}}, 2},
      // The ranks in order: IN_FOCUS_SERVER over VIAPI over CDC_TRIGGERED over PRELWICK.
      {{{true, PresentedDialogTurnIntent::PRELWICK, 1}, {true, PresentedDialogTurnIntent::CDC_TRIGGERED, 2},
        {true, PresentedDialogTurnIntent::VIAPI, 3}, {true, PresentedDialogTurnIntent::IN_FOCUS_SERVER, 4}}, 4},
      {{{true, PresentedDialogTurnIntent::CDC_TRIGGERED, 1}, {true, PresentedDialogTurnIntent::PRELWICK, 2}}, 1},
      // Ties keep the earlier entry.
      {{{true, PresentedDialogTurnIntent::VIAPI, 1}, {true, PresentedDialogTurnIntent::VIAPI, 2}}, 1},
      // An unranked driver never replaces an earlier entry, but a ranked one replaces it.
      {{{true, PresentedDialogTurnIntent::PRELWICK, 1}, {true, PresentedDialogTurnIntent::UNKNOWN_DRIVER, 2}}, 1},
      {{{true, PresentedDialogTurnIntent::OUT_OF_FOCUS_SERVER, 1}, {true, PresentedDialogTurnIntent::PRELWICK, 2}}, 2},
      // Entries without an intent: the last of them wins among themselves, and a later
      // entry with an intent replaces one without only by rank.
      {{{false, PresentedDialogTurnIntent::ACTION_PROMPT, 0}, {false, PresentedDialogTurnIntent::VIAPI, 0}}, 0},
      {{{false, PresentedDialogTurnIntent::UNKNOWN_DRIVER, 0}, {true, PresentedDialogTurnIntent::VIAPI, 2}}, 2},
      {{{false, PresentedDialogTurnIntent::ACTION_PROMPT, 0}, {true, PresentedDialogTurnIntent::VIAPI, 2}}, 0},
      {{{true, PresentedDialogTurnIntent::VIAPI, 2}, {false, PresentedDialogTurnIntent::ACTION_PROMPT, 0}}, 2},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const DialogState state = StateOf(cases[i].entries);
    DialogTurnIntent out;
    EXPECT_TRUE(FindFrameState(state, &out)) << i;
    EXPECT_EQ(out.reprompt_count(), cases[i].chosen_reprompt_count) << i;
    EXPECT_EQ(GetRepromptCount(state), cases[i].chosen_reprompt_count) << i;
  }
}

}  // namespace
}  // namespace dialog_manager
}  // namespace quality

// Message dialog builder utilities: the fixed tables of the message read-out dialog, in
// which the user is asked, before or after a message is read, whether to hear it, skip it,
// reply, repeat it or stop. They give the expected answers and the prompt condition of each
// dialog point, mark a dialog turn intent with the answers expected next, and copy the
// answer of the previous turn when the action repeats itself.
//
// The tables are built once per process on first use (thread-safe function-local statics)
// and only read afterwards, so every function may be called from any thread.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_MESSAGE_DIALOG_BUILDER_UTILS_H_
#define ACTIONS_VERTICALS_COMMUNICATION_MESSAGE_DIALOG_BUILDER_UTILS_H_

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/util/task/statusor.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"

namespace quality {
namespace actions {
namespace communication {

using UserResponse = nlp_semantic_parsing::models::communication::SearchMessageAction::UserResponse;

// The prompts of one dialog point (English texts) and the answers it expects, in order.
struct MessagePromptSpec {
  std::string prompt;
  std::string reprompt;
  std::string no_match_prompt;
  std::string help_prompt;
  std::vector<UserResponse> expected_answers;
};

// `kind` is the answer that led to the point: READ_MSG after a message was read, SKIP_MSG
// for the first prompt or after a skip. The position comes from the index of the message in
// focus and that of the last message shown. A point missing from the table gives
// NotFoundError and a warning at most once a minute.
util::StatusOr<MessagePromptSpec> GetPromptSpec(int kind, int read_index, int last_index);

// The string-factory condition of the point; empty for the only-message prompt and for a
// missing point (which warns at most once a minute).
std::string GetPromptCondition(int kind, int read_index, int last_index);

// The answer kind of the client's prompt type: 0 when absent or unknown, READ_MSG for READ
// and SKIP_MSG for SKIP.
int PromptTypeToKind(const orvun::SearchMessageActionData& data);

// Adds to `intent` a high-weight user-turn feature for each answer expected next, and one
// low-weight "unprompted" feature when some answer is not expected. A first turn (no
// previous action) expects only READ_MSG.
void AddExpectedAnswers(int kind, bool has_previous_action,
                        dialog_manager::DialogTurnIntent* intent, int read_index,
                        int last_index);

// A new ActionV2 with the previous one's action types and modular answer; null (and an
// ERROR line) without a previous ActionV2.
std::unique_ptr<orvun::ActionV2> CopyAnswerFromPreviousActionV2(
    const orvun::ActionV2* previous_action_v2);

}  // namespace communication
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_MESSAGE_DIALOG_BUILDER_UTILS_H_

#include "actions/verticals/communication/message_dialog_builder_utils.h"

#include <algorithm>
#include <map>
#include <utility>

#include "actions/builder/util/task/status.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "base/logging.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"

namespace quality {
namespace actions {
namespace communication {

namespace {

using SearchMessageAction = nlp_semantic_parsing::models::communication::SearchMessageAction;
using DialogPoint = std::pair<int, int>;  // (kind, position)

constexpr char kMissingPoint[] = "Prompts and expected user responses are missing.";

// 2 when more messages follow the one in focus; otherwise 1 for the last of several
// messages and 0 for the only one.
int Position(int read_index, int last_index) {
  if (read_index != last_index) return 2;
  return read_index != 0 ? 1 : 0;
}

const std::map<DialogPoint, MessagePromptSpec>& PromptSpecs() {
  static const std::map<DialogPoint, MessagePromptSpec> specs = [] {
    const MessagePromptSpec reply_done = {
        "Do you want to reply, repeat it, or is that it for now?",
        "Reply, repeat it, or is that if for now?",
        "Sorry, reply, repeat it, or is that it for now?",
        "Just say \"reply,\" \"repeat it,\" or \"I'm done.\"",
        {SearchMessageAction::REPLY_MSG, SearchMessageAction::READ_MSG,
         SearchMessageAction::CANCEL}};
    return std::map<DialogPoint, MessagePromptSpec>{
        {{3, 0},
         {"Do you want to hear it?", "Hear it or is that it for now?",
          "Sorry, hear it or is that it for now?", "Just say \"hear it\" or \"I'm done.\"",
          {SearchMessageAction::READ_MSG, SearchMessageAction::CANCEL}}},
        {{3, 2},
         {"Do you want to hear it or skip it?", "Hear it or skip it?",
          "Sorry, hear it or skip it?", "Just say \"hear it\" or \"skip it.\"",
          {SearchMessageAction::READ_MSG, SearchMessageAction::SKIP_MSG}}},
        {{3, 1},
         {"Do you want to hear it or is that it for now?", "Hear it or is that it for now?",
          "Sorry, hear it or is that it for now?", "Just say \"hear it\" or \"I'm done.\"",
          {SearchMessageAction::READ_MSG, SearchMessageAction::CANCEL}}},
        {{1, 0}, reply_done},
        {{1, 2},
         {"Do you want to reply, repeat it, or go on to the next one?",
          "Reply, repeat it, or next?", "Sorry, reply, repeat it, or next?",
          "Just say \"reply,\" \"repeat it,\" or \"next.\"",
          {SearchMessageAction::REPLY_MSG, SearchMessageAction::READ_MSG,
           SearchMessageAction::SKIP_MSG}}},
        {{1, 1}, reply_done},
    };
  }();
  return specs;
}

const std::map<DialogPoint, std::string>& PromptConditions() {
  static const std::map<DialogPoint, std::string> conditions = {
      {{3, 0}, ""},
      {{3, 2}, "PROMPT_HEAR_SKIP"},
      {{3, 1}, "PROMPT_HEAR_DONE"},
      {{1, 0}, "PROMPT_REPLY_REPEAT_DONE"},
      {{1, 2}, "PROMPT_REPLY_REPEAT_SKIP"},
      {{1, 1}, "PROMPT_REPLY_REPEAT_DONE"},
  };
  return conditions;
}

// The feature suffix of each answer other than NONE, in declaration order.
const char* AnswerName(UserResponse answer) {
  switch (answer) {
    case SearchMessageAction::READ_MSG:
      return "Read";
    case SearchMessageAction::REPLY_MSG:
      return "Reply";
    case SearchMessageAction::SKIP_MSG:
      return "Skip";
    case SearchMessageAction::CANCEL:
      return "Cancel";
    default:
      return "";
  }
}

}  // namespace

util::StatusOr<MessagePromptSpec> GetPromptSpec(int kind, int read_index, int last_index) {
  const auto& specs = PromptSpecs();
  const auto it = specs.find({kind, Position(read_index, last_index)});
  if (it == specs.end()) {
    LOG_EVERY_N_SEC(WARNING, 60) << kMissingPoint;
    return util::NotFoundError(kMissingPoint);
  }
  return it->second;
}

std::string GetPromptCondition(int kind, int read_index, int last_index) {
  const auto& conditions = PromptConditions();
  const auto it = conditions.find({kind, Position(read_index, last_index)});
  if (it == conditions.end()) {
    LOG_EVERY_N_SEC(WARNING, 60) << kMissingPoint;
    return std::string();
  }
  return it->second;
}

int PromptTypeToKind(const orvun::SearchMessageActionData& data) {
  if (!data.has_prompt_type()) return 0;
  switch (data.prompt_type()) {
    case orvun::SearchMessageActionData::READ:
      return SearchMessageAction::READ_MSG;
    case orvun::SearchMessageActionData::SKIP:
      return SearchMessageAction::SKIP_MSG;
    default:
      return 0;
  }
}

void AddExpectedAnswers(int kind, bool has_previous_action,
                        dialog_manager::DialogTurnIntent* intent, int read_index,
                        int last_index) {
  std::vector<UserResponse> expected;
  if (!has_previous_action) {
    expected.push_back(SearchMessageAction::READ_MSG);
  } else {
    util::StatusOr<MessagePromptSpec> spec = GetPromptSpec(kind, read_index, last_index);
    if (spec.ok()) expected = spec.value().expected_answers;
  }
  bool some_unexpected = false;
  const auto* values = SearchMessageAction::UserResponse_descriptor();
  for (int i = 0; i < values->value_count(); ++i) {
    const auto answer = static_cast<UserResponse>(values->value(i)->number());
    if (answer == SearchMessageAction::NONE) continue;
    if (std::find(expected.begin(), expected.end(), answer) != expected.end()) {
      utils::AddUserTurnFeatureHigh(
          std::string("SearchMessageAction-Prompted-") + AnswerName(answer), intent);
    } else {
      some_unexpected = true;
    }
  }
  if (some_unexpected) {
    utils::AddUserTurnFeatureLow("SearchMessageAction-Unprompted", intent);
  }
}

std::unique_ptr<orvun::ActionV2> CopyAnswerFromPreviousActionV2(
    const orvun::ActionV2* previous_action_v2) {
  if (previous_action_v2 == nullptr) {
    LOG(ERROR) << "Attempting to get ActionV2 from the previous action, but "
                  "previous_action_v2() is null.";
    return nullptr;
  }
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(previous_action_v2->metadata().action_type());
  action->mutable_metadata()->set_parsed_action_type(
      previous_action_v2->metadata().parsed_action_type());
  action->MutableExtension(orvun::ModularAnswer::modular_answer)
      ->MergeFrom(previous_action_v2->GetExtension(orvun::ModularAnswer::modular_answer));
  return action;
}

}  // namespace communication
}  // namespace actions
}  // namespace quality

// quality::actions::SearchMessageAction: finds the user's text messages on the device and
// reads them out one by one. The first turn turns the parse into an on-device index query
// that the client runs; the results come back in the previous action's modular answer, and
// the follow-on turns read the next message, skip it, reply to it by SMS or stop. Created by
// the communication factory; one object per build request, on the request's thread.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_SEARCH_MESSAGE_H_
#define ACTIONS_VERTICALS_COMMUNICATION_SEARCH_MESSAGE_H_

#include <memory>
#include <string>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/util/task/statusor.h"
#include "actions/verticals/communication/message_actions.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/proto/model_message_search.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"

namespace quality {
namespace actions {

class SearchMessageAction : public Action {
 public:
  using Model = ::nlp_semantic_parsing::models::communication::SearchMessageAction;
  using MessageSearch = ::nlp_semantic_parsing::models::message_search::MessageSearch;
  using Recipient = ::nlp_semantic_parsing::models::communication::Recipient;

  SearchMessageAction(const orvun::ActionConverterParams* params,
                      const Interpretation* interpretation, const orvun::ActionV2* previous_action);
  ~SearchMessageAction() override;

  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // The values of the parse: the model's own field, else its message_search's.
  util::StatusOr<MessageSearch::MessageType> GetMessageType() const;
  util::StatusOr<Recipient> GetSender() const;
  util::StatusOr<Recipient> GetRecipient() const;
  util::StatusOr<std::string> GetContent() const;
  util::StatusOr<MessageSearch::MessageLabel> GetLabel() const;
  util::StatusOr<MessageSearch::EntityLabel> GetEntity() const;
  util::StatusOr<int> GetMaxMessageCount() const;

  // The on-device query of a first turn; null (with the reason in `debug`) when the parse
  // asks for something the index cannot answer.
  std::unique_ptr<orvun::ClientQuery> BuildClientQuery(std::string* debug) const;

  bool dialog_enabled() const { return dialog_enabled_; }
  int user_response() const { return user_response_; }
  int read_index() const { return read_index_; }
  int last_index() const { return last_index_; }
  const quality::dialog_manager::DialogTurnIntent& dialog_turn_intent() const {
    return dialog_turn_intent_;
  }

 private:
  std::unique_ptr<orvun::ActionV2> BuildFirstTurnActionV2(std::string* debug);
  std::unique_ptr<orvun::ActionV2> BuildReplyActionV2(std::string* debug);
  void FillServerData(orvun::ActionV2* action, std::string* debug);
  void BuildPrompts(const orvun::ModularAnswer& answer, std::string* debug);
  void AddInitialPrompts();
  bool HasDateTime() const;

  const Model* search_message_model_ = nullptr;
  quality::dialog_manager::DialogTurnIntent dialog_turn_intent_;
  std::unique_ptr<SMSAction> reply_action_;
  Interpretation reply_interpretation_;
  int user_response_ = 0;
  std::unique_ptr<orvun::SearchMessageActionData> previous_search_data_;
  bool has_response_ = false;
  bool dialog_enabled_ = false;
  int read_index_ = 0;
  int last_index_ = 0;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_SEARCH_MESSAGE_H_

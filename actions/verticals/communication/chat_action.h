// quality::actions::ChatAction: a chat message through the maker's messaging app Trellum or
// through a whitelisted external chat app. The whitelisted apps come from the offline action
// data; the action finds an app's config by its lower-cased name or its package, picks the
// contact method (a Trellum account or an app-specific endpoint), and builds the chat
// intents. The generic send-message action borrows BuildAllChatUserIntents and
// BuildChatProviders, the notification reply BuildChatUserIntentsForPackage and
// BuildReplyIntent.
//
// One build request, its thread. The two maps are built once per action and never change.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_CHAT_ACTION_H_
#define ACTIONS_VERTICALS_COMMUNICATION_CHAT_ACTION_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "actions/verticals/communication/send_message_action.h"
#include "quality/actions/offline/data/offline_action_data.pb.h"
#include "quality/actions/proto/third_party_chat_app_whitelist.pb.h"
#include "quality/orvun/api/proto/provider.pb.h"

namespace quality {
namespace actions {

class ChatAction : public SendMessageAction {
 public:
  using ChatAppConfig = ::quality::actions::proto::ThirdPartyChatAppConfig;

  // The chat media tried first, in this order, by BuildAllChatUserIntents.
  static const std::vector<std::string>& ChatMediumOrder();

  // `action_data` is the process's offline action data (not owned; null when none is
  // loaded), whose chat whitelist fills the maps.
  ChatAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
             const orvun::ActionV2* previous_action,
             const quality::actions::offline::OfflineActionData* action_data = nullptr);
  ~ChatAction() override;

  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<orvun::UserIntent> GetUserIntents() override;
  std::vector<orvun::Argument> GetArguments() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
  // 4 (a Trellum account) or 5 (an app-specific endpoint); always true.
  bool GetContactMethod(int* contact_method) override;
  bool FillContactFromRecipient(const Recipient& recipient,
                                const orvun::ContactReference* previous_reference,
                                std::string* debug) override;
  bool FillModularActionFromInterpretation(const MessageModel& model, std::string* debug) override;
  bool UsesServerTts() override;

  // The medium the user named is in the client's chat whitelist.
  bool IsChatMediumWhitelisted(const std::string& name, std::string* debug) const;
  bool IsInterpretationMediumWhitelisted(std::string* debug) const;

  void BuildAllChatUserIntents(std::vector<orvun::UserIntent>* out) const;
  void BuildChatUserIntentsForPackage(std::vector<orvun::UserIntent>* out,
                                      const std::string& package) const;
  void BuildChatProviders(std::vector<orvun::Provider>* out) const;
  // The reply through a notification's pending intent; nothing when `intent` already has
  // an execute info.
  void BuildReplyIntent(const std::string& pending_intent_token,
                        const std::vector<std::string>& remote_input_keys, int32_t argument_id,
                        orvun::UserIntent* intent) const;

  // The config of the action's chat app, or null.
  const ChatAppConfig* ChatAppOfAction() const;
  const ChatAppConfig* FindByName(const std::string& name) const;
  const ChatAppConfig* FindByPackage(const std::string& package) const;
  // The name of the medium the interpretation names (its annotated app's, else its text).
  std::string InterpretationMediumName() const;
  bool IsExternalChat();

 protected:
  void AddOwnConditions() override;
  void AddOptInRequirement(orvun::ModularAction* modular_action) override;

 private:
  using ConfigMap = std::unordered_map<std::string, ChatAppConfig, Action::RegistryKeyHasher>;

  bool StartedFromWhitelistedApp() const;
  bool HasPromptKey() const;
  void FillCommonChatIntent(orvun::UserIntent* intent) const;
  orvun::UserIntent TrellumIntent() const;
  orvun::UserIntent ExternalChatIntent(const ChatAppConfig& config) const;
  orvun::UserIntent MediumIntent(const std::string& name, const ChatAppConfig& config) const;
  void FillProvider(const ChatAppConfig& config, orvun::Provider* provider) const;

  ConfigMap chat_apps_by_name_;
  ConfigMap chat_apps_by_package_;
  // The whitelisted names in whitelist order, for the apps outside the medium order.
  std::vector<std::string> whitelist_order_;
  int provider_execution_info_id_ = 1;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_CHAT_ACTION_H_

// The offline action data of the chat dialog tests: a chat whitelist of one external app.
// Test-only; any thread.
#ifndef ACTIONS_VERTICALS_TESTING_CHAT_WHITELIST_H_
#define ACTIONS_VERTICALS_TESTING_CHAT_WHITELIST_H_

#include <string>

#include "quality/actions/offline/data/offline_action_data.pb.h"

namespace actions_verticals_testing {

// The whitelist of the one app `name` in package `package`: its send component is
// "<package>/.Send" and its contact data type "vnd.<package>.profile".
inline quality::actions::offline::OfflineActionData OneChatAppWhitelist(
    const std::string& name, const std::string& package) {
  quality::actions::offline::OfflineActionData data;
  auto* app = data.mutable_third_party_chat_app_whitelist()->add_third_party_chat_app();
  app->set_ombrel_name(name);
  app->set_pkg(package);
  app->set_component(package + "/.Send");
  app->set_data_mimetype("vnd." + package + ".profile");
  return data;
}

}  // namespace actions_verticals_testing

#endif  // ACTIONS_VERTICALS_TESTING_CHAT_WHITELIST_H_

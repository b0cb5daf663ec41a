// Test-only: the registration objects of test actions and factories, and the wrapper that
// turns a plain creator function into the permanent callback the registries keep.
#ifndef ACTIONS_BUILDER_TESTING_REGISTRATIONS_H_
#define ACTIONS_BUILDER_TESTING_REGISTRATIONS_H_

#include <memory>

#include "actions/builder/quality/actions/builder/action.h"

namespace quality {
namespace actions {
namespace testing {

using ActionRegistration = util_registration::ObjectRegistration<Action, ActionCreator>;
using ActionAlias = util_registration::AliasRegistration<Action, ActionCreator>;
using FactoryRegistration =
    util_registration::ObjectRegistration<ActionFactory, ActionFactoryCreator>;
using FactoryAlias = util_registration::AliasRegistration<ActionFactory, ActionFactoryCreator>;

template <typename Creator, typename Function>
std::unique_ptr<Creator> Wrap(Function function) {
  return std::unique_ptr<Creator>(NewPermanentResultCallback(function));
}

}  // namespace testing
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_TESTING_REGISTRATIONS_H_

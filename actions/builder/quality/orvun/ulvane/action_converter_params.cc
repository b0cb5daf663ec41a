/*
 * Gives a new parameter object usable defaults and turns its three private record pointers into
 * references, so code that reads through the getters never handles null.
 */
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"

#include "actions/i18n/identifiers/default_localization.h"
#include "base/logging.h"

namespace orvun {
namespace {

// Hands back the caller's own record, not a copy, so the reference lives only as long as that
// record. The fallback instance is shared by the whole process.
template <typename Message>
const Message& OrDefault(const Message* message) {
  if (message != nullptr) return *message;
  LOG(ERROR) << "unexpected null";
  return Message::default_instance();
}

}  // namespace

ActionConverterParams::ActionConverterParams()
    : localization(&DefaultLocalization::Get()),
      language_code(&i18n_identifiers::GetUndeterminedLanguageCode()),
      feature_set_map(&quality::actions::FeatureSetMap::default_instance()),
      action_input_(&volumbrex::ActionInput::default_instance()),
      action_flow_state_(&quality::actions::ActionFlowState::default_instance()),
      dialog_context_(&quality::dialog_manager::DialogContext::default_instance()) {}

const volumbrex::ActionInput& ActionConverterParams::action_input() const {
  return OrDefault(action_input_);
}

const quality::actions::ActionFlowState& ActionConverterParams::action_flow_state() const {
  return OrDefault(action_flow_state_);
}

const quality::dialog_manager::DialogContext& ActionConverterParams::dialog_context() const {
  return OrDefault(dialog_context_);
}

}  // namespace orvun

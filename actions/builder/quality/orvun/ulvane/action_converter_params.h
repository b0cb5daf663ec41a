// orvun::ActionConverterParams: the request context every action reads (query text,
// language and locale, time zone and clock, the client's ActionInput flags, the dialog
// state of a follow-on turn, the feature configuration).
//
// One instance per build request, owned by the build flow together with the records it
// points to; it owns none of them. Read-only while actions run, so the actions of one
// request may read it from the request's thread. The functions that fill it from the
// client's offline params live with the JNI layer.
#ifndef ACTIONS_BUILDER_QUALITY_ORVUN_ULVANE_ACTION_CONVERTER_PARAMS_H_
#define ACTIONS_BUILDER_QUALITY_ORVUN_ULVANE_ACTION_CONVERTER_PARAMS_H_

#include <cstdint>
#include <string>

#include "actions/i18n/identifiers/language_code_converter.h"
#include "actions/i18n/identifiers/localization.h"
#include "i18n/languages/proto/languages.pb.h"
#include "quality/actions/common/configuration/feature_set_map.pb.h"
#include "quality/actions/offline/data/offline_action_data.pb.h"
#include "quality/actions/proto/action_flow_state.pb.h"
#include "quality/conversational/discourse/client_opt_in_context.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/orvun/api/proto/latlng.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace orvun {

class ActionConverterParams {
 public:
  ActionConverterParams();

  std::string raw_query;
  i18n::languages::Language language = i18n::languages::UNKNOWN_LANGUAGE;
  std::string base_language;
  // Up to three characters; "ZZ" when the region is undetermined.
  std::string region;
  bool offline = false;
  std::string display_email;
  std::string time_zone;
  int64_t current_time_ms = -1;
  const knowledge_context::ClientOptInContext* client_opt_in_context = nullptr;
  int tts_modality = 0;  // volumbrex.TextToSpeechModality.Modality
  orvun::LatLng location;
  // The process-wide orvun::DefaultLocalization unless set.
  const i18n_localization::Localization* localization;
  // The und code unless set.
  const i18n_identifiers::LanguageCode* language_code;
  // The built-in feature configuration; null when it failed to load.
  const quality::actions::FeatureSetMap* feature_set_map;
  // The offline action data the app handed over at start-up (help data, chat-app
  // whitelist); null when none is loaded.
  const quality::actions::offline::OfflineActionData* action_data = nullptr;

  // The pointed-to record; a null pointer logs "unexpected null" at ERROR and gives the
  // message's default instance. All three start at the default instance.
  const volumbrex::ActionInput& action_input() const;
  const quality::actions::ActionFlowState& action_flow_state() const;
  const quality::dialog_manager::DialogContext& dialog_context() const;

  void set_action_input(const volumbrex::ActionInput* action_input) {
    action_input_ = action_input;
  }
  void set_action_flow_state(const quality::actions::ActionFlowState* state) {
    action_flow_state_ = state;
  }
  void set_dialog_context(const quality::dialog_manager::DialogContext* context) {
    dialog_context_ = context;
  }
  // The raw pointer, which may be null (the accessor above never is).
  const volumbrex::ActionInput* action_input_pointer() const { return action_input_; }

 private:
  const volumbrex::ActionInput* action_input_;
  const quality::actions::ActionFlowState* action_flow_state_;
  const quality::dialog_manager::DialogContext* dialog_context_;
};

}  // namespace orvun

#endif  // ACTIONS_BUILDER_QUALITY_ORVUN_ULVANE_ACTION_CONVERTER_PARAMS_H_

/*
 * Runs one media action per call and carries the dialog from call to call in the request context.
 * The params point at the driver's own input and context, so an action sees the intent presented
 * after the turn before it. The context is replaced only once the new action is built.
 */
#include "actions/verticals/testing/media_turn_driver.h"

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/media/media.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"

namespace actions_verticals_testing {

using ::actions_testing::ParseTextProto;

MediaTurnDriver::MediaTurnDriver()
    : input_(ParseTextProto<volumbrex::ActionInput>("enable_ambiguous_intent_media_dialog: true")) {
  params_.set_action_input(&input_);
  params_.set_dialog_context(&context_);
}

std::unique_ptr<orvun::ActionV2> MediaTurnDriver::Turn(const std::string& interpretation,
                                                       const std::string& domain,
                                                       const std::string& answer) {
  const auto parsed = ParseTextProto<quality::actions::Interpretation>(interpretation);
  quality::actions::MediaAction action(&params_, interpretation.empty() ? nullptr : &parsed, nullptr);
  // Read before the follow-on parse is applied, so it reflects construction alone.
  last_valid_ = action.valid();
  if (!domain.empty()) {
    const auto response = ParseTextProto<nlp_semantic_parsing::AnalyzerResponse>(
        "parse { identifiers { domain: '" + domain + "' } interpretation_list { interpretation { " + answer +
        " } } }");
    action.ApplyParses(response, nullptr);
  }
  // On this return bail_out_ and the context still hold an earlier turn's values, while
  // last_valid_ is already this turn's.
  if (!action.FinalizeAction(nullptr)) return nullptr;
  auto built = action.GetActionV2Impl(nullptr);
  action.AddFollowOnInteractionInfo(built->mutable_interaction_info());
  bail_out_ = action.media_dialog().bail_out();
  // The client presents the turn's first dialog response bid on the next request.
  context_.Clear();
  const auto& bids = built->interaction_info().GetExtension(
      quality::dialog_manager::DialogResponseBids::dialog_response_bids);
  // Without a bid the context stays empty and the next turn has no presented intent.
  if (bids.dialog_response_bid_size() > 0) {
    *context_.mutable_dialog_state()->add_presented_dialog_turn_intents()->mutable_dialog_turn_intent() =
        bids.dialog_response_bid(0).dialog_turn_intent();
  }
  return built;
}

}  // namespace actions_verticals_testing

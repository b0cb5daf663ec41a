// Test support of the action verticals: one request's context as the build flow wires it
// (the client's ActionInput, the dialog context, the action flow state and the converter
// params pointing at them), and the follow-on analyzer response whose "communication" parse
// holds one interpretation. Test code only, on the test's thread.
#ifndef ACTIONS_VERTICALS_TESTING_REQUEST_CONTEXT_H_
#define ACTIONS_VERTICALS_TESTING_REQUEST_CONTEXT_H_

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "quality/actions/proto/action_flow_state.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace actions_verticals_testing {

struct RequestContext {
  RequestContext() {
    params.set_action_input(&input);
    params.set_dialog_context(&context);
    params.set_action_flow_state(&flow);
  }
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  volumbrex::AndroidNativeActionStatus* status() {
    return input.mutable_android_native_action_status();
  }

  volumbrex::ActionInput input;
  quality::dialog_manager::DialogContext context;
  quality::actions::ActionFlowState flow;
  orvun::ActionConverterParams params;
};

// A follow-on response whose "communication" parse holds `interpretation` alone.
inline nlp_semantic_parsing::AnalyzerResponse CommunicationFollowOn(
    const quality::actions::Interpretation& interpretation) {
  nlp_semantic_parsing::AnalyzerResponse response;
  nlp_semantic_parsing::AnalyzerResponse::Parse* parse = response.add_parse();
  parse->mutable_identifiers()->set_domain("communication");
  *parse->mutable_interpretation_list()->add_interpretation() = interpretation;
  return response;
}

}  // namespace actions_verticals_testing

#endif  // ACTIONS_VERTICALS_TESTING_REQUEST_CONTEXT_H_

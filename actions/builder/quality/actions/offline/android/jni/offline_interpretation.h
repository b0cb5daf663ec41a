// Hypothesis conversion of the offline builder: turns the grammar parser's hypothesis
// (an action name and typed arguments) into the semantic-parse form the action builder
// dispatches on: one parse whose domain follows from the action name, with one
// interpretation carrying the vertical's model message as an extension. Three simple
// actions are filled from their arguments directly, all others through the semantics
// builder. A failed follow-on may still become a dialog-core list selection, or else a
// forced reprompt.
//
// Called on a build's thread. The only process-wide state is the flag
// OfflineInterpretationUsed, which goes from false to true and is read by the open-app
// action from any thread.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_INTERPRETATION_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_INTERPRETATION_H_

#include <string>

#include "actions/builder/quality/actions/offline/android/jni/semantics_builder.h"
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "nlp/semantic_parsing/interpretation.pb.h"
#include "speech/grammar/sorbelt/sorbelt_tagger_results.pb.h"

namespace quality {
namespace actions {
namespace offline {

using OfflineInterpretation = nlp_semantic_parsing::InterpretationList_Interpretation;

// True once a conversion made its model message through the semantics builder or
// converted "OpenApp"; never reset.
bool OfflineInterpretationUsed();

// The request's conversion with the follow-on rules: 0 or 1 on success, else an
// OfflineActionErrorCode value.
int BuildOfflineInterpretation(const speech::sorbelt::HypothesisResult& hypothesis,
                               const orvun::ActionConverterParams& params,
                               const SemanticsBuilder& semantics_builder,
                               nlp_semantic_parsing::AnalyzerResponse* response,
                               std::string* debug);

// Appends one parse with its interpretation and model message to `response`; 0 or an
// OfflineActionErrorCode value.
int ConvertHypothesis(const speech::sorbelt::HypothesisResult& hypothesis,
                      const orvun::ActionConverterParams& params,
                      const SemanticsBuilder& semantics_builder,
                      nlp_semantic_parsing::AnalyzerResponse* response, std::string* debug);

// The new parse of the action name's domain, appended to `response`; null, leaving the
// response alone, when the name has no domain.
nlp_semantic_parsing::AnalyzerResponse::Parse* AddDomainParse(
    const speech::sorbelt::HypothesisResult& hypothesis,
    nlp_semantic_parsing::AnalyzerResponse* response);

// The argument-driven conversions of "CallContact"/"CallNumber", "SendTextToContact"
// and "OpenApp".
int FillCallRecipient(const speech::sorbelt::HypothesisResult& hypothesis,
                      OfflineInterpretation* interpretation, std::string* debug);
int FillSendText(const speech::sorbelt::HypothesisResult& hypothesis,
                 OfflineInterpretation* interpretation);
int FillOpenApp(const speech::sorbelt::HypothesisResult& hypothesis,
                OfflineInterpretation* interpretation, std::string* debug);

// The follow-on rescue: a free-text answer (score exactly 0.5) to a list prompt becomes
// a "dialog_core" list-selection parse. True when it added one.
bool TryListSelectionInterpretation(const speech::sorbelt::HypothesisResult& hypothesis,
                                    const orvun::ActionConverterParams& params,
                                    nlp_semantic_parsing::AnalyzerResponse* response);

}  // namespace offline
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_INTERPRETATION_H_

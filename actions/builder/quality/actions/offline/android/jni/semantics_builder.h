// Semantics builder of the offline builder: fills a vertical's model message from a
// grammar hypothesis by data instead of code. The configuration handed over by Java holds,
// per action name, templates written as program trees; a build picks a template (possibly
// by the active dialog features), splices the arguments' own trees and texts into it and
// writes the result into the model message by field name through reflection.
//
// One process-wide instance. `Init` and builds run on the app's JNI threads without a
// lock: the caller runs `Init` before any build and never at the same time as one. The
// free functions keep no state and may be called from any thread.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_SEMANTICS_BUILDER_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_SEMANTICS_BUILDER_H_

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "quality/actions/offline/parsing/sorbelt_semantics.pb.h"
#include "quality/actions/offline/proto/offline_action_error_code.pb.h"
#include "speech/grammar/sorbelt/sorbelt_tagger_results.pb.h"

namespace quality {
namespace actions {
namespace offline {

// One argument's contribution to a span: its tree and its unnormalized text.
struct SpanEntry {
  ProgramTree tree;
  std::string unnormalized_value;
};

// Per build: span name to the contributing arguments, in argument order.
using SpanTable = std::unordered_map<std::string, std::vector<SpanEntry>>;

class SemanticsBuilder {
 public:
  // The process-wide instance, created on first use.
  static SemanticsBuilder& Instance();

  SemanticsBuilder() = default;
  SemanticsBuilder(const SemanticsBuilder&) = delete;
  SemanticsBuilder& operator=(const SemanticsBuilder&) = delete;

  // Replaces the content with `config`; the first entry for an action wins. True when at
  // least one action is configured.
  bool Init(const SemanticSorbeltConfig& config);

  // Fills `model_message` from `hypothesis`; 0 on success, else an
  // OfflineActionErrorCode value.
  int BuildModelMessage(const speech::sorbelt::HypothesisResult& hypothesis,
                        const orvun::ActionConverterParams& params,
                        google::protobuf::Message* model_message) const;

 private:
  std::unordered_map<std::string, GeneralizedSemantics> semantics_by_action_;
};

// The template that a SEM_TAG value selects under the dialog features of `params`, or null.
// The rightmost candidate whose context features are all active wins; without one the
// leftmost unconditional candidate. Template index 0 is never chosen.
const ProgramTree* SelectGeneralizedDataTree(const std::string& sem_tag_value,
                                             const orvun::ActionConverterParams& params,
                                             const GeneralizedSemantics& semantics);

// The argument tree that an argument without an annotator tree gets, or a non-zero error
// code (logged only) when none can be built.
int BuildManualArgumentTree(const speech::sorbelt::ActionArgument& argument,
                            const orvun::ActionConverterParams& params, ProgramTree* tree);

// Resolves the span references of `templ` against `spans` into `output`; 0 or an error code.
int BuildFinalTree(const ProgramTree& templ, const SpanTable& spans, ProgramTree* output);

// Type and byte size of a message, for log lines that must not print its content.
std::string DescribeMessage(const google::protobuf::Message& message);
// The same text with a size already known, such as the one a ByteSizeLong() of an enclosing
// message has just cached, so that a log line costs no walk of a large message.
std::string DescribeMessage(const google::protobuf::Message& message, size_t byte_size);

// Writes `tree` into `message` by field name; 0 or an error code.
int TreeToMessage(const ProgramTree& tree, google::protobuf::Message* message);

}  // namespace offline
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_SEMANTICS_BUILDER_H_

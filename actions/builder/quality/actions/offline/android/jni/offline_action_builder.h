// The build road of the offline builder: from one grammar hypothesis and the request's
// offline params to a localized, post-processed ActionV2 that is supported offline, or an
// OfflineActionErrorCode. The JNI entry points (offline_action_builder_jni.cc) call it.
//
// Process state (OfflineProcessState): the semantics builder, the offline action data
// and the clock. Init calls publish a new immutable object by an atomic swap of a
// shared pointer; every build takes one snapshot of each, so a re-init while builds run
// frees nothing they use. Builds themselves share nothing else and may run on any
// number of threads at once.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_ACTION_BUILDER_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_ACTION_BUILDER_H_

#include <memory>
#include <string>

#include "actions/builder/quality/actions/offline/android/jni/offline_action_params.h"
#include "actions/builder/quality/actions/offline/android/jni/semantics_builder.h"
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "actions/i18n/message_map/message_map.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "quality/actions/offline/android/jni/offline_action_converter_params.pb.h"
#include "quality/actions/offline/data/offline_action_data.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "speech/grammar/sorbelt/sorbelt_tagger_results.pb.h"

namespace quality {
namespace actions {
namespace offline {

// The process-wide objects the Java calls set and every build reads.
class OfflineProcessState {
 public:
  // The one instance, created on first use and never destroyed.
  static OfflineProcessState& Instance();

  OfflineProcessState();
  OfflineProcessState(const OfflineProcessState&) = delete;
  OfflineProcessState& operator=(const OfflineProcessState&) = delete;

  // Never null: an empty builder (every build gives 704) until one is published.
  std::shared_ptr<const SemanticsBuilder> semantics() const;
  void PublishSemantics(std::shared_ptr<const SemanticsBuilder> semantics);

  // Null until data is published.
  std::shared_ptr<const OfflineActionData> action_data() const;
  void PublishActionData(std::shared_ptr<const OfflineActionData> data);

  // The clock of the converter params: the phone's real-time clock unless a test build
  // replaced it at load.
  WallClockMillis clock() const;
  void SetClockForTesting(WallClockMillis clock);

 private:
  std::shared_ptr<const SemanticsBuilder> semantics_;
  std::shared_ptr<const OfflineActionData> action_data_;
  std::shared_ptr<const WallClockMillis> clock_;
};

// What one build reads besides its request.
struct OfflineBuildEnvironment {
  const SemanticsBuilder* semantics_builder = nullptr;
  // Null when no action data is loaded.
  const OfflineActionData* action_data = nullptr;
  WallClockMillis clock;
  MessageMap* message_map = nullptr;
};

// The whole build road; 0 or 1 on success (then `output` holds the action), else an
// OfflineActionErrorCode value.
int BuildOfflineAction(const OfflineBuildEnvironment& environment,
                       const speech::sorbelt::HypothesisResult& hypothesis,
                       const OfflineActionConverterParams& params, orvun::ActionV2* output,
                       std::string* debug);

// Builds the actions of `response` (or of the previous turn's action), finalizes the
// first one and localizes and post-processes its ActionV2 into `output`.
int BuildActionWithActionBuilder(const nlp_semantic_parsing::AnalyzerResponse& response,
                                 const orvun::ActionConverterParams& converter_params,
                                 MessageMap* message_map, orvun::ActionV2* output,
                                 std::string* debug);

// True when the previous action of the client context did not expect a spoken answer,
// so that a new request starts afresh.
bool IsPreviousActionIgnored(const OfflineActionConverterParams& params);

// The watch gate: true when `tickmere_version` names version 1.0.6 or later after
// "TKH/", compared part by part as integers.
bool WatchVersionAllowsModularAction(const std::string& tickmere_version);

// Whether the built action can run offline for this request.
bool IsSupportedOffline(const orvun::ActionV2& action, const OfflineActionConverterParams& params);

}  // namespace offline
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_ACTION_BUILDER_H_

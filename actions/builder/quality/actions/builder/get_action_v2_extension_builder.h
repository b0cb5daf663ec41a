// The last step of every build: the ActionV2 extensions that finish a built action (a
// voice-interaction delay fix, a punt card, the referrer extra, the caching key, and any
// extension registered for the device and action type), applied in rank order through
// an ActionV2Mutator.
//
// Extensions and the mutator are made per call and used by the calling thread only; the
// extension registry is read without locks.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_GET_ACTION_V2_EXTENSION_BUILDER_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_GET_ACTION_V2_EXTENSION_BUILDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "actions/builder/util/registration/registerer.h"
#include "base/callback.h"
#include "quality/actions/proto/punt_info.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/execution_client.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

// The changes an extension may make to the ActionV2 being finished.
class ActionV2Mutator {
 public:
  // `params` may be null; `action` is not owned and outlives the mutator.
  ActionV2Mutator(const orvun::ActionConverterParams* params, uint32_t app_package_hint,
                  std::unique_ptr<quality::actions::PuntInfo> punt_info, orvun::ActionV2* action);
  ActionV2Mutator(const ActionV2Mutator&) = delete;
  ActionV2Mutator& operator=(const ActionV2Mutator&) = delete;
  virtual ~ActionV2Mutator();

  virtual void SetSuggestedDelay(int32_t delay_ms);
  // Runs the action at once; `skip_confirmation` 1 drops every user intent's confirmation
  // and required arguments, `perform_key` 1 makes the string-factory key ACTION_PERFORM.
  virtual void ExecuteImmediately(int32_t skip_confirmation, int32_t perform_key);
  virtual void SetVoiceInteractionDelay();
  virtual void SetDemandSpaceUi(bool supported);
  virtual void SetExecutionClient(const std::vector<orvun::ExecutionClient::Device>& devices);
  virtual void SetConfirmation(orvun::UserIntent::Confirmation confirmation);
  // Turns the action into one that opens the app `package` (nothing for an empty one).
  virtual void TurnIntoOpenAppAction(const std::string& package, const std::string& app_name,
                                     const std::string& suggested_query, const std::string& url);
  virtual void SetCachingKey(int32_t key);
  virtual void ResetContactRelationships();
  virtual void AddAndroidPackageToAllBlacklists(const std::string& package);

  const orvun::ActionConverterParams* params() const { return params_; }
  uint32_t app_package_hint() const { return app_package_hint_; }
  const quality::actions::PuntInfo* punt_info() const { return punt_info_.get(); }
  orvun::ActionV2* action() { return action_; }

  // Every execution info of the modular action: per user intent its execute and edit
  // infos, then the primary infos of done, error, canceled and uncertain_result.
  static std::vector<orvun::ExecutionInfo*> ExecutionInfos(orvun::ModularAction* modular);

 private:
  orvun::ModularAction* modular() {
    return action_->MutableExtension(orvun::ModularAction::modular_action);
  }

  const orvun::ActionConverterParams* params_;
  uint32_t app_package_hint_;
  std::unique_ptr<quality::actions::PuntInfo> punt_info_;
  orvun::ActionV2* action_;
};

// One finishing step with its rank (GetActionV2ExtensionRank.Rank); lower ranks apply
// first.
class GetActionV2Extension {
 public:
  explicit GetActionV2Extension(int32_t rank) : rank_(rank) {}
  GetActionV2Extension(const GetActionV2Extension&) = delete;
  GetActionV2Extension& operator=(const GetActionV2Extension&) = delete;
  virtual ~GetActionV2Extension() = default;

  virtual void Apply(ActionV2Mutator* mutator, std::string* debug) = 0;
  int32_t rank() const { return rank_; }

 private:
  const int32_t rank_;
};

class SonvikGetActionV2Extension : public GetActionV2Extension {
 public:
  SonvikGetActionV2Extension();
  void Apply(ActionV2Mutator* mutator, std::string* debug) override;
};

class VoiceInteractionGetActionV2Extension : public GetActionV2Extension {
 public:
  VoiceInteractionGetActionV2Extension();
  void Apply(ActionV2Mutator* mutator, std::string* debug) override;
};

class PuntCardGetActionV2Extension : public GetActionV2Extension {
 public:
  PuntCardGetActionV2Extension();
  void Apply(ActionV2Mutator* mutator, std::string* debug) override;
};

class AddReferrerActionV2Extension : public GetActionV2Extension {
 public:
  AddReferrerActionV2Extension();
  void Apply(ActionV2Mutator* mutator, std::string* debug) override;
  // "android-app://<package>/https/<host>", from the build settings.
  static std::string ReferrerUri();
};

class StreamParsingGetActionV2Extension : public GetActionV2Extension {
 public:
  StreamParsingGetActionV2Extension();
  void Apply(ActionV2Mutator* mutator, std::string* debug) override;
  // CityHash32 XOR 0x5B of the deterministic serialization of a copy without event_id
  // and with every modular-action argument cleared.
  static int32_t CachingKey(const orvun::ActionV2& action);
  // The bytes that CachingKey hashes.
  static std::string CachingKeyInput(const orvun::ActionV2& action);
  // The same bytes, computed on the action itself: its event_id and arguments are set
  // aside while it is serialized and then put back, so the action ends as it began and
  // no copy of it is made.
  static std::string CachingKeyInputInPlace(orvun::ActionV2* action);
};

// Extensions registered for a device and action type, under "<device>__<type>" with
// "all" on either side; none is registered in this deliverable.
using GetActionV2ExtensionCreator = ResultCallback<GetActionV2Extension*>;
using GetActionV2ExtensionRegisterer =
    util_registration::Registerer<GetActionV2Extension, GetActionV2ExtensionCreator>;

// The device an extension is chosen for (an assistant.api.core_types.SurfaceType.Type).
int32_t ExtensionDevice(const orvun::ActionConverterParams& params);

// Applies the registered and built-in extensions to `action` in rank order. Without
// converter parameters none applies.
void ApplyActionV2Extensions(const orvun::ActionConverterParams* params, uint32_t app_package_hint,
                             std::unique_ptr<quality::actions::PuntInfo> punt_info,
                             orvun::ActionV2* action, std::string* debug);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_GET_ACTION_V2_EXTENSION_BUILDER_H_

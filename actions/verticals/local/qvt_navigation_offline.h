// quality::actions::QvtNavigationOffline: the action that starts navigation in the maps app
// to a spoken destination when a travel request is handled on the device. The
// communication action factory creates it for a travel_action interpretation that names no
// contact. One object per build request, on the request's thread.
#ifndef ACTIONS_VERTICALS_LOCAL_QVT_NAVIGATION_OFFLINE_H_
#define ACTIONS_VERTICALS_LOCAL_QVT_NAVIGATION_OFFLINE_H_

#include <memory>
#include <string>

#include "actions/builder/quality/actions/builder/action.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"

namespace quality {
namespace actions {

class QvtNavigationOffline : public Action {
 public:
  // `interpretation` must not be null; its travel_action extension, when present, is read
  // in place (the interpretation outlives the action). The action type is QVT_NAVIGATION.
  QvtNavigationOffline(const orvun::ActionConverterParams* params,
                       const Interpretation* interpretation,
                       const orvun::ActionV2* previous_action);

  // The destination's text as the parse holds it; empty without a travel parse, a
  // destination or a destination text.
  std::string GetDestinationText() const;

  // Slot 14: a VIEW intent of "zarnex.navigation:q=" and the form-encoded destination for
  // the maps app (or the assisted maps build), the same intent when canceled, and the
  // spoken destination as the string-factory parameter "destination".
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // Null when the interpretation had no travel_action.
  const nlp_semantic_parsing::local::TravelAction* travel_action() const { return travel_action_; }

 private:
  const nlp_semantic_parsing::local::TravelAction* travel_action_ = nullptr;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_LOCAL_QVT_NAVIGATION_OFFLINE_H_

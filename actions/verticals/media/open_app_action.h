// quality::actions::OpenAppAction: the media action for a request that only names an app
// ("open <app>"). It picks one app of the spoken medium's app annotation, builds a
// play-media ActionV2 of type OPEN_APP (or an app-store details page when only a name and a
// package are known, or the unsupported card when the store back end is off) and, for an
// interpretation of the grammar-parse conversion, rewrites it into a modular action with
// one app argument and one user intent.
//
// Created by the media factory for one build request and used on that request's thread.
// The grammar-parse conversion flag is process-wide; its reader is installed once at load
// by the request path and may be read from any thread.
#ifndef ACTIONS_VERTICALS_MEDIA_OPEN_APP_ACTION_H_
#define ACTIONS_VERTICALS_MEDIA_OPEN_APP_ACTION_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "absl/strings/string_view.h"
#include "actions/builder/quality/actions/builder/action.h"
#include "logs/proto/orvun_hqp/media_action_triggering_info.pb.h"
#include "nlp/semantic_parsing/proto/app_annotation.pb.h"
#include "quality/actions/proto/app_info.pb.h"
#include "quality/actions/proto/app_ranking_signals.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {

// The request path's "an interpretation came from the grammar-parse conversion" flag.
// Without an installed reader the flag reads false.
using ConversionFlagReader = bool (*)();
void InstallGrammarParseConversionFlag(ConversionFlagReader reader);
bool GrammarParseConversionUsed();

// The app store's details page for `package`, or "" when the package is not a Java
// package name.
std::string AppStoreDetailsUrl(absl::string_view package);

class OpenAppAction : public Action {
 public:
  OpenAppAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                const orvun::ActionV2* previous_action);
  ~OpenAppAction() override;

  // True for a supported media parse with one medium that names an app and asks for no
  // specific audio, video or book.
  static bool IsOpenAppInterpretation(const Interpretation& interpretation,
                                      const volumbrex::ActionInput& input);

  // The best app of `annotation` (a pointer into it, null when none is usable); appends
  // one ranking signal per usable app to `signals`.
  static const AppInfo* SelectAppInfo(const nlp_semantic_parsing::AppAnnotation& annotation,
                                      std::vector<AppRankingSignal>* signals);
  // Scores every signal and sorts the list by score, highest first; equal scores keep
  // their order.
  static void RankAppSignals(const std::unordered_set<std::string>& wanted_actions,
                             const std::unordered_map<std::string, float>& boosts,
                             std::vector<AppRankingSignal>* signals);

  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // The chosen app; null when none is valid.
  const AppInfo* app_info() const { return app_info_.get(); }
  const std::vector<AppRankingSignal>& app_ranking_signals() const { return signals_; }

 private:
  const volumbrex::ActionInput& input() const;
  orvun_hqp::MediaActionTriggeringInfo* triggering_info();
  bool BuildFromOmbrelOnly(std::string* debug);
  bool AddAppStoreDetailsAction();
  void PopulateActionV2(orvun::ActionV2* action);
  bool SuppressNoMatchingAppsUi() const;
  bool ConvertToModularAction(orvun::ActionV2* action);

  std::unique_ptr<AppInfo> app_info_;
  std::string app_name_;
  bool low_confidence_ = false;
  bool buy_intent_ = false;
  bool rent_intent_ = false;
  bool modular_action_enabled_ = false;
  std::vector<AppRankingSignal> signals_;
  std::vector<orvun::ActionV2> action_v2_list_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_OPEN_APP_ACTION_H_

// quality::actions::MediaAction: a request to play media (a song, album, artist, genre,
// playlist, movie, game or TV show, or music in general). It reads the interpretation's
// media parse, the state of an ongoing media dialog and the candidate play-media ActionV2
// messages of the request; FinalizeAction picks and annotates the best candidate (or, for
// an offline request, generates one from the interpretation alone, possibly through the
// client-side music override) and, where the client supports modular play-media actions,
// converts it into a modular action with the music entity argument, the intents that play
// it, the app choice and the prompts.
//
// Created by the media factory for one build request and used on that request's thread.
#ifndef ACTIONS_VERTICALS_MEDIA_MEDIA_H_
#define ACTIONS_VERTICALS_MEDIA_MEDIA_H_

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/verticals/media/media_dialog_utility.h"
#include "actions/verticals/media/utils/media_intent_builder.h"
#include "actions/verticals/media/utils/provider_utils_lite.h"
#include "logs/proto/orvun_hqp/action_decision_info.pb.h"
#include "nlp/semantic_parsing/interpretation.pb.h"
#include "quality/actions/proto/app_info.pb.h"
#include "quality/actions/proto/app_ranking_signals.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

class MediaAction : public Action {
 public:
  MediaAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
              const orvun::ActionV2* previous_action);
  ~MediaAction() override;

  void SetActionConverterParams(const orvun::ActionConverterParams* params) override;
  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  bool FinalizeAction(std::string* debug) override;
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<std::string> GetRequestedAppPackages() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // The candidates the builder produced for the request; FinalizeAction narrows them to one.
  void AddCandidateAction(const orvun::ActionV2& candidate) { candidate_actions_.push_back(candidate); }
  const std::vector<orvun::ActionV2>& candidate_actions() const { return candidate_actions_; }

  bool valid() const { return valid_; }
  const std::string& song_title() const { return song_title_; }
  const std::string& artist_name() const { return artist_name_; }
  const std::string& album_name() const { return album_name_; }
  const std::string& playlist_name() const { return playlist_name_; }
  const std::string& query_text() const { return query_text_; }
  const std::string& primary_entity_name() const { return primary_entity_name_; }
  int special_playlist() const { return special_playlist_; }
  bool longtail_mood() const { return longtail_mood_; }
  const std::string& genre_name() const { return genre_name_; }
  const std::string& genre_mid() const { return genre_mid_; }
  bool unspecified_music() const { return unspecified_music_; }
  const std::string& video_title() const { return video_title_; }
  bool low_confidence() const { return low_confidence_; }
  const MediaDialogUtility& media_dialog() const { return *media_dialog_; }
  const orvun_hqp::ActionDecisionInfo& decision_info() const;

  // The names of a music item that go into the search text, joined with one blank.
  static std::string JoinMusicItemNames(const orvun::PlayMediaAction::MusicItem& item);
  // True for no packages or a list with the music app.
  static bool AllowsMusicApp(const std::vector<std::string>& packages);
  // `a`'s tokens joined with blanks when the two names tokenize alike, else "".
  static std::string ReconcileName(const std::string& a, const std::string& b);
  static void AddMusicPrompts(const orvun::PlayMediaAction::MusicItem& item, int modality,
                              bool unspecified, orvun::ActionPrompts* prompts);
  static void SetNoAppPrompt(bool non_default_modality, orvun::ActionPrompts* prompts);
  static void AddCastDeviceArgument(bool cast, orvun::ModularAction* modular);
  static void SetStringFactoryConditions(orvun::ActionV2* action);
  static bool ShouldUseClientEntity(const volumbrex::ActionInput& input, int modality,
                                    const orvun::ActionConverterParams& params, int language,
                                    const std::vector<std::string>& packages);
  // The music item of the request as the device would search it, or null; `annotated`
  // tells whether the song came from text, `packages` which apps were named.
  static std::unique_ptr<orvun::PlayMediaAction::MusicItem> FindClientMusicEntity(
      const nlp_semantic_parsing::InterpretationList& interpretations, const AppInfo* requested_app,
      bool* annotated, std::vector<std::string>* packages);

 private:
  const volumbrex::ActionInput& input() const;
  const volumbrex::AndroidNativeActionStatus& native_status() const;
  int modality() const;
  orvun_hqp::ActionDecisionInfo* mutable_decision_info();
  orvun_hqp::MediaActionTriggeringInfo* triggering_info();
  bool media_dialog_active() const;
  bool IsUnsupportedCastRequest() const;

  bool ReadMediaDialogState(const Interpretation* interpretation,
                            const dialog_manager::DialogState& dialog_state);
  bool ReadMediaInterpretation(const Interpretation& interpretation);
  void JoinEntityNames();
  bool GenerateOfflineCandidate(std::string* debug);
  void AnnotateCandidate(orvun::ActionV2* candidate);
  bool ChooseResult(std::string* debug);

  // The modular form (built on the chosen result) and the client-side music override.
  bool ConvertToModularAction(orvun::ActionV2* action);
  bool FillModularAction(const orvun::PlayMediaAction& play, orvun::ModularAction* modular);
  bool TryClientSideMusicOverride();
  void AddCarMusicIntents(const orvun::PlayMediaAction::MusicItem& item,
                          const utils::PackageList& user_whitelist, int argument_id,
                          utils::MediaIntentBuilder* builder);

  std::vector<orvun::ActionV2> candidate_actions_;
  bool valid_ = false;
  utils::ProviderHelperLite provider_helper_;
  bool media_dialog_enabled_ = false;
  bool cast_request_ = false;
  bool modular_action_enabled_ = false;
  std::string song_title_;
  std::string artist_name_;
  std::string album_name_;
  std::string playlist_name_;
  std::string query_text_;
  std::string primary_entity_name_;
  int special_playlist_ = 0;
  bool longtail_mood_ = false;
  std::string genre_name_;
  std::string genre_mid_;
  bool unspecified_music_ = false;
  bool downloaded_only_ = false;
  bool library_only_ = false;
  std::string video_title_;
  int score_type_ = 0;
  bool low_confidence_ = false;
  std::unique_ptr<MediaDialogUtility> media_dialog_;
  std::unique_ptr<AppInfo> requested_app_;
  std::vector<AppRankingSignal> signals_;
  nlp_semantic_parsing::InterpretationList interpretation_copy_;
  const nlp_semantic_parsing::InterpretationList* interpretations_ = nullptr;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_MEDIA_H_

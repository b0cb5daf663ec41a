/*
 * Turns one media request into a single play-media ActionV2. The constructor fills the entity
 * names from an ongoing media dialog or from the parse and decides valid_, which gates
 * ApplyParses, FinalizeAction and AddFollowOnInteractionInfo. Candidates gather in
 * candidate_actions_, or are generated there for an offline request; FinalizeAction annotates
 * them, keeps one and, where the client supports it, hands it on for modular conversion. On a
 * follow-on turn ApplyParses must run before FinalizeAction, since its provider answer or new
 * names change what is built. Code that changes an entity name has to call JoinEntityNames
 * afterwards, because the query text is derived from the names.
 */
#include "actions/verticals/media/media.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/verticals/media/open_app_action.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/media/utils/media_action_utils.h"
#include "actions/verticals/media/utils/media_annotation_utils.h"
#include "actions/verticals/media/utils/media_app_intents.h"
#include "actions/verticals/media/utils/media_utils.h"
#include "base/logging.h"
#include "i18n/languages/proto/languages.pb.h"
#include "logs/proto/orvun_hqp/action_suppression_info.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/orvun/api/internal/proto/play_media_action_extensions.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

namespace media = ::nlp_semantic_parsing::models::media;
using MediaParse = media::MediaAction;
using Modality = volumbrex::TextToSpeechModality;
using State = dialog_manager::MediaDialogStateInfo;
using Status = volumbrex::AndroidNativeActionStatus;

// Prefix shared by the build-log lines of FinalizeAction and ChooseResult, spelled out so that
// both log the same function name.
constexpr char kFinalizeSignature[] = "virtual bool quality::actions::MediaAction::FinalizeAction(string *)";
// Spoken through the canceled prompt of the first user intent once the media dialog reports
// bail_out().
constexpr char kBailOutText[] =
    "Since I'm having trouble understanding, you might want to try again when it's safe to use "
    "your screen.";
// GenerateOfflineCandidate casts these two numbers to MediaContentType without a check, so they
// have to stay in step with that enum.
constexpr int kPersonalizedMix = 6;
constexpr int kGenreMix = 7;

// A null debug string turns logging off, which spares the callers their own null checks.
void Append(std::string* debug, absl::string_view text) {
  if (debug != nullptr) debug->append(text.data(), text.size());
}

// The first letter of the text and every letter after a blank upper-cased (ASCII only).
std::string CapitalizeWords(std::string text) {
  bool word_start = true;
  for (char& c : text) {
    if (word_start) c = absl::ascii_toupper(static_cast<unsigned char>(c));
    // Only a blank starts a new word: "hip-hop soul" becomes "Hip-hop Soul", with the letter after
    // the hyphen left alone.
    word_start = c == ' ';
  }
  return text;
}

// Returns a reference in both cases; the default instance lives for the whole program, so callers
// may hold the reference even when there are no params.
const dialog_manager::DialogState& DialogStateOf(const orvun::ActionConverterParams* params) {
  return params != nullptr ? params->dialog_context().dialog_state()
                           : dialog_manager::DialogState::default_instance();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// True for exactly one listed source that is the store. An empty list, the store next to another
// source, or the store listed twice all give false.
bool OnlyFromStore(const orvun::PlayMediaAction& play) {
  const auto& sources = play.GetExtension(orvun::MediaDataSourceInfo::data_source_info).media_source();
  return sources.size() == 1 && sources.Get(0) == orvun::MediaDataSourceInfo::VENDRA_STORE;
}
#pragma GCC diagnostic pop

}  // namespace

// The order of the steps matters: the cast flag, the params and the requested app must be in place
// before ReadMediaInterpretation runs, because it rejects requests on the strength of all three.
MediaAction::MediaAction(const orvun::ActionConverterParams* params,
                         const Interpretation* interpretation,
                         const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action),
      provider_helper_(previous_action),
      media_dialog_(std::make_unique<MediaDialogUtility>()) {
  if (interpretation != nullptr && interpretation->HasExtension(MediaParse::media_action)) {
    const MediaParse& parse = interpretation->GetExtension(MediaParse::media_action);
    cast_request_ = parse.medium_size() > 0 && parse.medium(0).is_brindle();
  }
  // Sets modular_action_enabled_, which the next block reads to decide whether to keep a copy of
  // the interpretation.
  SetActionConverterParams(params);
  if (interpretation != nullptr) {
    if (modular_action_enabled_) {
      *interpretation_copy_.add_interpretation() = *interpretation;
      // Points into this object's own copy, so it does not depend on the caller's interpretation
      // staying alive. It stays null without modular support, and GenerateOfflineCandidate then
      // skips the client-side override.
      interpretations_ = &interpretation_copy_;
    }
    const MediaParse& parse = interpretation->GetExtension(MediaParse::media_action);
    if (parse.medium_size() > 0 && parse.medium(0).has_app_annotation()) {
      const AppInfo* chosen = OpenAppAction::SelectAppInfo(parse.medium(0).app_annotation(), &signals_);
      if (chosen != nullptr) requested_app_ = std::make_unique<AppInfo>(*chosen);
    }
  }
  // The sources are tried in order and the first success ends the search. When the dialog state is
  // accepted, or the previous action was already PLAY_MUSIC, the interpretation is not read into
  // the entity fields, so those fields may be empty on a valid follow-on action.
  valid_ = ReadMediaDialogState(interpretation, DialogStateOf(params)) ||
           (previous_action != nullptr && previous_action->metadata().action_type() == orvun::PLAY_MUSIC) ||
           (interpretation != nullptr && ReadMediaInterpretation(*interpretation));
}

MediaAction::~MediaAction() = default;

void MediaAction::SetActionConverterParams(const orvun::ActionConverterParams* params) {
  Action::SetActionConverterParams(params);
  // Without an action input there are no client capabilities to read, so the action is invalidated
  // and modular output switched off. A later call with usable params refreshes the modular flag
  // but does not set valid_ back to true.
  if (params == nullptr || params->action_input_pointer() == nullptr) {
    LOG_EVERY_N(ERROR, 60) << "The ActionConverterParams or the ActionInput in the params is NULL.";
    valid_ = false;
    modular_action_enabled_ = false;
    return;
  }
  modular_action_enabled_ =
      native_status().modular_action_play_media_status() == Status::SUPPORTED;
}

// Falls back to an empty default input, so the status and flag checks built on it work without
// params and see each field at its default.
const volumbrex::ActionInput& MediaAction::input() const {
  return action_converter_params() != nullptr ? action_converter_params()->action_input()
                                              : volumbrex::ActionInput::default_instance();
}

const Status& MediaAction::native_status() const { return input().android_native_action_status(); }

int MediaAction::modality() const {
  return action_converter_params() != nullptr ? action_converter_params()->tts_modality : 0;
}

const orvun_hqp::ActionDecisionInfo& MediaAction::decision_info() const {
  return extra_data().GetExtension(orvun_hqp::ActionDecisionInfo::message_set_extension);
}

// Creates the extension on first use, whereas decision_info() reads a default without adding
// anything. Calling this just to look would leave an empty message in the extra data.
orvun_hqp::ActionDecisionInfo* MediaAction::mutable_decision_info() {
  return mutable_extra_data()->MutableExtension(orvun_hqp::ActionDecisionInfo::message_set_extension);
}

orvun_hqp::MediaActionTriggeringInfo* MediaAction::triggering_info() {
  return mutable_decision_info()->mutable_media_action_triggering_info();
}

// The state alone is not enough: the client must also have the dialog enabled, a flag that
// ReadMediaDialogState sets from the input.
bool MediaAction::media_dialog_active() const {
  const int state = media_dialog_->current_state();
  return media_dialog_enabled_ && (state == State::HAS_PLAY_INTENT || state == State::HAS_ENTITY_NAME ||
                                   state == State::HAS_PLAY_PODCAST_INTENT);
}

bool MediaAction::IsUnsupportedCastRequest() const {
  return cast_request_ && native_status().play_x_on_brindle_status() != Status::SUPPORTED;
}

// Returns false, leaving the names untouched, when the dialog is off, the params are missing or
// the state is none of the three accepted ones. The utility is rebuilt before the state check, so
// later calls see the new dialog even after a false return.
bool MediaAction::ReadMediaDialogState(const Interpretation* interpretation,
                                       const dialog_manager::DialogState& dialog_state) {
  media_dialog_enabled_ = input().enable_ambiguous_intent_media_dialog();
  if (!media_dialog_enabled_ || action_converter_params() == nullptr) return false;
  media_dialog_ = std::make_unique<MediaDialogUtility>(interpretation, dialog_state,
                                                        *action_converter_params());
  const int state = media_dialog_->current_state();
  if (state != State::HAS_PLAY_INTENT && state != State::HAS_ENTITY_NAME &&
      state != State::HAS_PLAY_PODCAST_INTENT) {
    return false;
  }
  // Takes one name only, song before artist before album. ApplyParses differs here: it takes over
  // each name that is not empty.
  if (!media_dialog_->song_name().empty()) {
    song_title_ = media_dialog_->song_name();
  } else if (!media_dialog_->artist_name().empty()) {
    artist_name_ = media_dialog_->artist_name();
  } else if (!media_dialog_->album_name().empty()) {
    album_name_ = media_dialog_->album_name();
  }
  JoinEntityNames();
  set_name("PlayMedia");
  set_action_type(orvun::PLAY_MUSIC);
  return true;
}

bool MediaAction::ReadMediaInterpretation(const Interpretation& interpretation) {
  if (!interpretation.HasExtension(MediaParse::media_action)) return false;
  const MediaParse& parse = interpretation.GetExtension(MediaParse::media_action);
  // Accepts exactly one audio entity, no video or literature, and at most one medium. One audio
  // plus one video adds up to 2 and is rejected, as are buying, renting and casting to a client
  // without support for it.
  if (!utils::IsSupportedMediaQuery(parse) || IsUnsupportedCastRequest() || parse.medium_size() > 1 ||
      parse.audio_size() + parse.video_size() + parse.literature_size() > 1 || parse.buy_intent() ||
      parse.audio_size() != 1 || parse.rent_intent()) {
    return false;
  }
  downloaded_only_ = parse.downloaded_intent();
  library_only_ = parse.library_only_intent();
  const media::Audio& audio = parse.audio(0);
  if (audio.has_radio() || audio.has_book() || audio.has_podcast() || audio.has_news_topic()) {
    return false;
  }
  // A request to avoid explicit content is turned down unless the media dialog is enabled.
  if (((audio.has_no_explicit_audio() && audio.no_explicit_audio()) || parse.no_explicit_intent()) &&
      !media_dialog_enabled_) {
    return false;
  }
  if (audio.album().latest() || audio.album().favorite() || audio.song().latest() ||
      audio.song().favorite() || audio.artist().favorite()) {
    return false;
  }
  // The size check above leaves at most one medium here. A cast target needs no app; any other
  // medium must resolve to a package, either its own or that of requested_app_, and the client
  // must be able to play music on a named app.
  for (const media::Medium& medium : parse.medium()) {
    if (medium.is_brindle()) continue;
    const bool no_app = medium.package_size() == 0 &&
                        (requested_app_ == nullptr || requested_app_->package_name().empty());
    if (no_app || native_status().play_music_on_app_status() != Status::SUPPORTED) return false;
  }

  low_confidence_ = utils::IsAnnotatedFromText(parse);
  bool found = false;
  if (audio.has_song()) {
    song_title_ = audio.song().raw_text();
    found = true;
  }
  if (audio.has_artist()) {
    artist_name_ = audio.artist().raw_text();
    found = true;
  }
  if (audio.has_album()) {
    album_name_ = audio.album().raw_text();
    found = true;
  }
  // At most one video-like title is taken, movie before game before TV show, and it is added to
  // any song, artist or album already found.
  const std::string* video = audio.has_movie()     ? &audio.movie().raw_text()
                             : audio.has_game()    ? &audio.game().raw_text()
                             : audio.has_tv_show() ? &audio.tv_show().raw_text()
                                                   : nullptr;
  if (video != nullptr) {
    video_title_ = *video;
    score_type_ = audio.score_type();
    found = true;
  }
  if (audio.has_playlist()) {
    const media::MusicPlaylist& playlist = audio.playlist();
    const std::string& name =
        !playlist.normalized_text().empty() ? playlist.normalized_text() : playlist.raw_text();
    found = true;
    // No named package counts as the music app. With the music app and a second package the flag
    // turns false, and the playlist name then replaces the song title as a low-confidence guess;
    // the special and mood fields stay unset, so the offline playlist branches are not taken.
    bool only_music_app = true;
    for (const std::string& package : GetRequestedAppPackages()) {
      if (package != utils::kMusicPackage) only_music_app = false;
    }
    if (only_music_app) {
      playlist_name_ = name;
      special_playlist_ = playlist.special();
      longtail_mood_ = playlist.longtail_mood();
    } else {
      song_title_ = name;
      low_confidence_ = true;
    }
  }
  // The genre matters only when nothing more specific was found: an artist with a genre keeps just
  // the artist. With neither, the request stays "some music" and unspecified_music_ remains true.
  unspecified_music_ = !found;
  if (!found && audio.has_genre()) {
    const media::MusicGenre& genre = audio.genre();
    genre_name_ = CapitalizeWords(!genre.qref().display_name().empty() ? genre.qref().display_name()
                                                                      : genre.raw_text());
    genre_mid_ = genre.qref().plindor_mid();
    unspecified_music_ = false;
  }
  JoinEntityNames();
  set_name("PlayMedia");
  set_action_type(orvun::PLAY_MUSIC);
  return true;
}

// Derives the search text from the names in a fixed order, the first non-empty one being the
// primary entity. Song "Blue" and artist "Moon" give query_text_ "Blue Moon" and
// primary_entity_name_ "Blue". With no names at all it returns early and keeps the earlier values.
void MediaAction::JoinEntityNames() {
  std::vector<std::string> names;
  for (const std::string* name : {&song_title_, &album_name_, &video_title_, &artist_name_,
                                  &playlist_name_, &genre_name_}) {
    if (!name->empty()) names.push_back(*name);
  }
  if (names.empty()) return;
  query_text_ = std::string(absl::StripAsciiWhitespace(absl::StrJoin(names, " ")));
  primary_entity_name_ = names.front();
}

// The resolved app wins outright; only without one are the first medium's packages listed, and
// then just for a parse with audio. An empty list means that no app was named or that the
// interpretation could not be had.
std::vector<std::string> MediaAction::GetRequestedAppPackages() {
  std::vector<std::string> packages;
  const util::StatusOr<const Interpretation*> interpretation = GetInterpretation();
  if (!interpretation.ok()) return packages;
  if (requested_app_ != nullptr && !requested_app_->package_name().empty()) {
    packages.push_back(requested_app_->package_name());
    return packages;
  }
  const MediaParse& parse = (*interpretation)->GetExtension(MediaParse::media_action);
  if (parse.audio_size() > 0 && parse.medium_size() > 0) {
    for (const std::string& package : parse.medium(0).package()) {
      if (!package.empty()) packages.push_back(package);
    }
  }
  return packages;
}

// The media dialog gets the parses first, and the provider helper sees them only if the dialog did
// not take them. If the helper accepts them without a provider answer, the reprompt count may go
// up.
bool MediaAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                              std::string* debug) {
  if (!valid_) return false;
  if (media_dialog_->ApplyFollowOnParses(response)) {
    // Only non-empty names replace the stored ones, so a turn that supplies just the artist keeps
    // the song known from before.
    if (!media_dialog_->song_name().empty()) song_title_ = media_dialog_->song_name();
    if (!media_dialog_->artist_name().empty()) artist_name_ = media_dialog_->artist_name();
    if (!media_dialog_->album_name().empty()) album_name_ = media_dialog_->album_name();
    JoinEntityNames();
    return true;
  }
  const dialog_manager::DialogState& dialog_state = DialogStateOf(action_converter_params());
  if (!provider_helper_.ApplyParses(dialog_state, response, debug)) return false;
  if (!provider_helper_.HasProviderAnswer()) MaybeIncrementRepromptCount(dialog_state, debug);
  return true;
}

void MediaAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  if (!valid_ || interaction_info == nullptr) return;
  // WriteDialogTurn runs first and its turn stands alone only while no provider was consulted.
  // Otherwise the fields below are written as well, so that the client acts at once and expects no
  // spoken reply.
  if (media_dialog_->WriteDialogTurn(interaction_info, triggering_info()) &&
      provider_helper_.provider_helper().dialog_state() == utils::ProviderHelper::NOT_CONSULTED) {
    return;
  }
  interaction_info->set_client_should_decide_interaction(true);
  interaction_info->set_execute(true);
  interaction_info->set_suggested_delay_ms(0);
  interaction_info->set_expecting_spoken_response(false);
  interaction_info->set_is_follow_on(has_previous_action());
  interaction_info->set_cancel(cancel());
}

std::unique_ptr<orvun::ActionV2> MediaAction::GetActionV2Impl(std::string* /*debug*/) {
  if (candidate_actions_.empty()) return nullptr;
  return std::make_unique<orvun::ActionV2>(candidate_actions_.front());
}

bool MediaAction::FinalizeAction(std::string* debug) {
  const volumbrex::ActionInput& action_input = input();
  // If generation adds nothing, the list stays empty and the dialog branch further down decides
  // the outcome.
  if (action_input.is_offline_action_request() && candidate_actions_.empty()) {
    GenerateOfflineCandidate(debug);
    const std::vector<std::string> apps = GetRequestedAppPackages();
    for (orvun::ActionV2& candidate : candidate_actions_) {
      utils::AddOpenWithApps(apps, action_input, action_input.output_scraper_info(), &candidate);
    }
  }
  if (!valid_) {
    Append(debug, "Action is not enabled.");
    return false;
  }
  // A provider follow-on repeats the previous action with its provider argument updated. It
  // replaces all candidates and returns early, so it is neither annotated again nor converted.
  if (previous_action() != nullptr &&
      provider_helper_.provider_helper().dialog_state() != utils::ProviderHelper::NOT_CONSULTED) {
    orvun::ActionV2 copy = *previous_action();
    provider_helper_.UpdateProviderArgument(action_converter_params(), &copy);
    candidate_actions_.clear();
    candidate_actions_.push_back(std::move(copy));
    return true;
  }
  if (candidate_actions_.empty()) {
    // With no candidates only a dialog can supply an action: a play intent builds one from the
    // search, and an entity name repeats the previous action. The podcast intent passes this check
    // but builds nothing, so the result is false.
    if (!media_dialog_active()) return false;
    std::unique_ptr<orvun::ActionV2> dialog_action;
    if (media_dialog_->current_state() == State::HAS_PLAY_INTENT) {
      dialog_action = BuildPlayFromSearchActionV2(*media_dialog_);
    } else if (media_dialog_->current_state() == State::HAS_ENTITY_NAME) {
      if (previous_action() == nullptr) return false;
      dialog_action = std::make_unique<orvun::ActionV2>(*previous_action());
    }
    if (dialog_action == nullptr) return false;
    if (media_dialog_->bail_out()) {
      orvun::ModularAction* modular =
          dialog_action->MutableExtension(orvun::ModularAction::modular_action);
      if (modular->user_intent_size() > 0) {
        orvun::ExecutionState* canceled = modular->mutable_user_intent(0)->mutable_canceled();
        if (canceled->prompt_size() == 0) canceled->add_prompt();
        // A literal English text: it bypasses the message map in every locale.
        canceled->mutable_prompt(0)->mutable_vocalized_prompt()->set_string_value(kBailOutText);
      }
    }
    candidate_actions_.push_back(std::move(*dialog_action));
    return true;
  }
  if (low_confidence_) triggering_info()->set_low_confidence_parse(true);
  if (!GetRequestedAppPackages().empty()) mutable_decision_info()->set_is_explicit_app(true);
  // Must come before ChooseResult, which reads the confidence flag that the annotation fills in.
  for (orvun::ActionV2& candidate : candidate_actions_) AnnotateCandidate(&candidate);
  if (!ChooseResult(debug)) return false;

  // Taken only after ChooseResult, because that call empties and refills the vector and would
  // leave earlier pointers dangling.
  orvun::ActionV2* result = &candidate_actions_.front();
  const orvun::PlayMediaAction& play = result->GetExtension(orvun::PlayMediaAction::play_media_action);
  const std::string kolbrin_deeplink = utils::GetKolbrinDeeplink(play);
  // A cast request needs a Kolbrin deeplink to play from; the AT_HOME modality is exempt.
  if (cast_request_ && kolbrin_deeplink.empty() && modality() != Modality::AT_HOME) {
    Append(debug, absl::StrCat(kFinalizeSignature, ": ",
                               "Cast specific music action is suppressed because there are no "
                               "Kolbrin deeplinks.",
                               "\n"));
    return false;
  }
  if (OnlyFromStore(play)) {
    orvun_hqp::MediaActionTriggeringInfo* info = triggering_info();
    info->set_data_source(orvun_hqp::MediaActionTriggeringInfo::STORE_CATALOG);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!kolbrin_deeplink.empty()) info->mutable_pobrel_triggering_info()->set_has_kolbrin_deeplink(true);
    if (!play.GetExtension(orvun::MediaDataSourceInfo::data_source_info).primary_entity_mid().empty()) {
      info->mutable_pobrel_triggering_info()->set_has_mid(true);
    }
#pragma GCC diagnostic pop
  }
  if (action_input.is_offline_action_request() && action_input.enable_leapmat_actions_for_media()) {
    const Status status_copy = native_status();
    // When confirmation is not skipped, the delay set by AnnotateCandidate is replaced with 0.
    if (!utils::MaybeSkipConfirmation(result, status_copy, has_previous_action(), true)) {
      utils::SetSuggestedDelay(result, 0);
    }
  }
  // A result that already carries a modular action is kept as it is, as is any result for a client
  // without modular support.
  if (!modular_action_enabled_ || result->HasExtension(orvun::ModularAction::modular_action)) return true;
  return ConvertToModularAction(result);
}

void MediaAction::AnnotateCandidate(orvun::ActionV2* candidate) {
  const int delay = input().action_delay_ms();
  candidate->set_execute(true);
  candidate->set_suggested_delay_ms(delay);
  candidate->mutable_interaction_info()->set_execute(true);
  candidate->mutable_interaction_info()->set_suggested_delay_ms(delay);
  candidate->mutable_metadata()->set_action_type(orvun::PLAY_MUSIC);
  candidate->mutable_metadata()->set_parsed_action_type(orvun::PLAY_MUSIC);
  orvun::PlayMediaAction* play = candidate->MutableExtension(orvun::PlayMediaAction::play_media_action);
  // A confidence already set on the candidate is kept; only a missing one is derived from
  // low_confidence_.
  if (!candidate->metadata().has_high_confidence_interpretation()) {
    candidate->mutable_metadata()->set_high_confidence_interpretation(!low_confidence_);
  }
  if (candidate->metadata().high_confidence_interpretation()) candidate->set_eligible_for_no_results_ui(true);
  // The video title shares the MusicAlbum relation with the album, so a request with both yields
  // two arguments of that relation.
  const std::pair<const char*, const std::string*> kArguments[] = {
      {"SongTitle", &song_title_}, {"MusicAlbum", &album_name_}, {"MusicAlbum", &video_title_},
      {"MusicArtist", &artist_name_}};
  for (const auto& [relation, value] : kArguments) {
    if (!value->empty()) utils::AddParseArgument(relation, *value, play);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const int mode = modality();
  if (play->whitelisted_app_package_size() > 0 && mode != Modality::EYES_FREE &&
      mode != Modality::EYES_FREE_NAVIGATING && mode != Modality::AT_HOME) {
    candidate->set_eligible_for_no_matching_apps_ui(false);
  }
  if (!play->has_suggested_query() && !query_text_.empty()) {
    play->set_suggested_query(query_text_);
    if (!play->has_name()) play->set_name(query_text_);
  }
  if (!play->has_suggested_query_for_vendra_music() && !primary_entity_name_.empty()) {
    play->set_suggested_query_for_vendra_music(primary_entity_name_);
  }
  std::string* deeplink = nullptr;
  // The loops do not stop at a match, so the last non-empty Android deeplink of the Kolbrin
  // provider is the one used.
  for (auto& provider : *play->mutable_provider_info()) {
    if (provider.provider_mid() != utils::kKolbrinProviderMid) continue;
    for (auto& info : *provider.mutable_deeplink_info()) {
      if (!info.deeplink().empty() &&
          utils::DeeplinkSupportsPlatform(info, media::DeeplinkInfo::ANDROID_PLATFORM)) {
        deeplink = info.mutable_deeplink();
      }
    }
  }
  // The suffix is appended in place, then the result becomes the only kolbrin_url: for an album,
  // link D turns into D&feature=va-album in both spots. It begins with "&", so D is expected to
  // have a query part already. A second run on the same candidate would append it again.
  if (deeplink != nullptr) {
    switch (utils::GetMusicEntityKind(play->music_item())) {
      case utils::ALBUM:
        deeplink->append("&feature=va-album");
        break;
      case utils::ARTIST:
        deeplink->append("&feature=va-artist");
        break;
      case utils::SONG:
        deeplink->append("&feature=va-song");
        break;
      default:
        deeplink->append("&feature=va-radio");
        break;
    }
    play->mutable_music_item()->clear_kolbrin_url();
    play->mutable_music_item()->add_kolbrin_url(*deeplink);
  }
#pragma GCC diagnostic pop
}

// A confident first candidate is kept, except when the language is not English and its only source
// is the store; that case and a low-confidence one go through the matching. If nothing matches, a
// suppression reason is recorded and the candidates stay in place.
bool MediaAction::ChooseResult(std::string* debug) {
  const orvun::ActionV2& first = candidate_actions_.front();
  const orvun::ActionV2* result = &first;
  const int language =
      action_converter_params() != nullptr ? action_converter_params()->language : 0;
  // The candidate choice reads a repeated field; the candidates are copied into one only
  // when it runs.
  const auto choose = [this]() -> const orvun::ActionV2* {
    google::protobuf::RepeatedPtrField<orvun::ActionV2> candidates(candidate_actions_.begin(),
                                                                  candidate_actions_.end());
    const orvun::ActionV2* best = utils::FindBestMatchingMediaAction(candidates);
    // The match points into the local copy, which dies with this lambda, so it is translated by
    // index to the same element of candidate_actions_.
    for (int i = 0; i < candidates.size(); ++i) {
      if (&candidates.Get(i) == best) return &candidate_actions_[i];
    }
    return nullptr;
  };
  if (first.metadata().high_confidence_interpretation()) {
    if (language != i18n::languages::ENGLISH &&
        OnlyFromStore(first.GetExtension(orvun::PlayMediaAction::play_media_action))) {
      result = choose();
    }
  } else {
    result = choose();
    Append(debug, "MusicAction not suppressed.\n");
  }
  if (result == nullptr) {
    mutable_decision_info()->add_suppression_info()->set_reason(
        orvun_hqp::ActionSuppressionInfo::ARGUMENTS_DO_NOT_MATCH_QUERY_ENTITIES);
    return false;
  }
  // The result points into the vector, so the element is moved out before clear() destroys it. The
  // pointer difference is its index, 2 for the third candidate.
  orvun::ActionV2 chosen = std::move(candidate_actions_[result - candidate_actions_.data()]);
  candidate_actions_.clear();
  candidate_actions_.push_back(std::move(chosen));
  // The whole message goes to the verbose log only; the build log names its type and size.
  VLOG(2) << "The best PlayMediaAction: " << candidate_actions_.front().DebugString();
  Append(debug, absl::StrCat(kFinalizeSignature, ": ", "The best PlayMediaAction: ", "orvun.ActionV2 (",
                             candidate_actions_.front().ByteSizeLong(), " bytes)", "\n"));
  return true;
}

// Tries the most specific reading first: special playlist, mood, unspecified music, genre, then
// the client-side override. The first four mark the candidate as high confidence; the plain
// fallback leaves that open, and AnnotateCandidate derives it from low_confidence_.
bool MediaAction::GenerateOfflineCandidate(std::string* debug) {
  const volumbrex::ActionInput& action_input = input();
  orvun::ActionV2 candidate;
  utils::SetExecute(&candidate, true);
  utils::SetSuggestedDelay(&candidate, action_input.action_delay_ms());
  orvun::PlayMediaAction* play = candidate.MutableExtension(orvun::PlayMediaAction::play_media_action);
  const Status& status = native_status();
  // Zero means no special playlist. A kind without a type name ends the generation with no
  // candidate added.
  if (special_playlist_ != 0) {
    const std::string type = utils::GetSpecialPlaylistTypeName(special_playlist_);
    if (type.empty()) {
      LOG_EVERY_N_SEC(ERROR, 60) << "Unsupported playlist type: " << type;
      return false;
    }
    play->mutable_music_item()->set_special_playlist_type(type);
    play->mutable_music_item()->set_is_playlist(true);
    play->set_suggested_query(playlist_name_);
    candidate.mutable_metadata()->set_high_confidence_interpretation(true);
  } else if (longtail_mood_) {
    // No query is set here; AnnotateCandidate later fills it from query_text_ if that is not
    // empty.
    play->mutable_music_item()->set_is_unspecified(true);
    play->mutable_music_item()->set_is_playlist(true);
    candidate.mutable_metadata()->set_high_confidence_interpretation(true);
  } else if (status.play_some_music_status() == Status::SUPPORTED && unspecified_music_) {
    play->set_content_type(static_cast<assistant::verticals::media::MediaContentType>(kPersonalizedMix));
    play->mutable_music_item()->set_is_unspecified(true);
    if (library_only_) play->mutable_music_item()->set_library_only_intent(true);
    if (downloaded_only_) play->mutable_music_item()->set_downloaded_intent(true);
    Append(debug, "Generated unspecified music action.\n");
    candidate.mutable_metadata()->set_high_confidence_interpretation(true);
    utils::AddMusicDeeplinks("", play, true);
  } else if (status.play_genre_music_status() == Status::SUPPORTED && !genre_name_.empty()) {
    play->set_content_type(static_cast<assistant::verticals::media::MediaContentType>(kGenreMix));
    play->set_name(genre_name_);
    play->mutable_music_item()->set_genre(genre_name_);
    play->set_suggested_query(genre_name_);
    Append(debug, "Generated play-genre action.");
    candidate.mutable_metadata()->set_high_confidence_interpretation(true);
  } else if (interpretations_ != nullptr && TryClientSideMusicOverride()) {
    Append(debug, "Generated PlayMusicEntity action with only offline interpretation.");
    // The local candidate is dropped on this path, and the ON_DEVICE data source below is not
    // recorded here.
    return true;
  }
  // Called for its side effect: it makes the music item present even when no branch above touched
  // it.
  play->mutable_music_item();
  candidate_actions_.push_back(std::move(candidate));
  Append(debug, "Generated media action using only the Ombrel interpretation.");
  triggering_info()->set_data_source(orvun_hqp::MediaActionTriggeringInfo::ON_DEVICE);
  return true;
}

}  // namespace actions
}  // namespace quality

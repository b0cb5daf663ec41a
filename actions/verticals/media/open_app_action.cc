/*
 * Turns a parse that names one app into an ActionV2 that opens it. The constructor checks the
 * parse, copies the chosen app into app_info_ and records the intents; GetActionV2Impl later does
 * the building, and a null app_info_ is how the constructor tells it to produce nothing. The built
 * action lives in action_v2_list_, is completed in place by PopulateActionV2 and, when the
 * process-wide conversion flag reads true, goes to ConvertToModularAction, which replaces the
 * play-media extension. Request settings come from the converter params throughout, so those must
 * outlive the object.
 */
#include "actions/verticals/media/open_app_action.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/common/configuration/config_derivation.h"
#include "actions/verticals/media/utils/client_media_search.h"
#include "actions/verticals/media/utils/hosts.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/media/utils/media_action_utils.h"
#include "actions/verticals/media/utils/media_app_intents.h"
#include "actions/verticals/media/utils/media_intent_builder.h"
#include "actions/verticals/media/utils/media_utils.h"
#include "actions/verticals/unsupported/unsupported_action.h"
#include "logs/proto/orvun_hqp/action_decision_info.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/actions/common/configuration/feature_set_map.pb.h"
#include "quality/orvun/api/internal/proto/play_media_action_extensions.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using MediaParse = ::nlp_semantic_parsing::models::media::MediaAction;
using Status = volumbrex::AndroidNativeActionStatus;
using Modality = volumbrex::TextToSpeechModality;

constexpr char kSignature[] =
    "virtual orvun::ActionV2 *quality::actions::OpenAppAction::GetActionV2Impl(string *)";
constexpr char kMainAction[] = "android.intent.action.MAIN";
// Ties the modular action together: the argument carries this id, and the user intent's
// required-argument list and the open and store intents refer to it by the same number.
constexpr int kAppArgumentId = 1;
constexpr int kAppEntityType = 4;
constexpr int kAppEntityStyle = 3;
constexpr int kAppArgumentVeUiType = 7353;
constexpr int kOpenAppModularVeUiType = 7352;

// Null until a reader is installed. It is atomic because installing and reading may happen on
// different threads.
std::atomic<ConversionFlagReader> conversion_flag_reader{nullptr};

// Accepts a null debug string, so callers can log without testing for one.
void AppendToDebug(std::string* debug, absl::string_view text) {
  if (debug != nullptr) debug->append(text.data(), text.size());
}

// [A-Za-z][A-Za-z0-9_]* words, at least two, joined by dots.
bool IsJavaPackageName(absl::string_view name) {
  // Counts the words as they start, while word_start tells whether the next character must open
  // one. "com.example" gives two words and passes; "com" fails with one word, "com..x" fails at
  // the second dot, and "com.x." fails at the end because word_start is still true. The empty
  // string fails the same way.
  int words = 0;
  bool word_start = true;
  for (char c : name) {
    if (c == '.') {
      if (word_start) return false;
      word_start = true;
      continue;
    }
    if (word_start) {
      if (!absl::ascii_isalpha(c)) return false;
      word_start = false;
      ++words;
    } else if (!absl::ascii_isalnum(c) && c != '_') {
      return false;
    }
  }
  return !word_start && words >= 2;
}

std::string PercentEncode(absl::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The bytes are read as unsigned so that those from 0x80 up give table indexes from 0 to 15. A
  // space (0x20) becomes "%20", and the two UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    if (absl::ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0xF]);
    }
  }
  return encoded;
}

// Tests field presence, not content. An audio entry with none of these fields set names nothing to
// play, which lets IsOpenAppInterpretation still accept a parse that has such an entry beside an
// app package.
bool AudioNamesContent(const nlp_semantic_parsing::models::media::Audio& audio) {
  return audio.has_song() || audio.has_artist() || audio.has_album() || audio.has_genre() ||
         audio.has_radio() || audio.has_playlist() || audio.has_movie() || audio.has_podcast() ||
         audio.has_game() || audio.has_tv_show();
}

bool HasDeviceContentSource(const AppInfo& app) {
  for (const AppInfo::SourceData& source : app.source_data()) {
    if (source.source() == AppInfo::DEVICE_CONTENT) return true;
  }
  return false;
}

// Groups watches with the eyes-free modalities for store placement and prompts.
// SuppressNoMatchingAppsUi does not use this grouping, since it handles the watch as a case of its
// own.
bool IsEyesFreeOrWatch(int modality) {
  return utils::IsEyesFreeModality(modality) || modality == Modality::WATCH;
}

}  // namespace

void InstallGrammarParseConversionFlag(ConversionFlagReader reader) {
  // A later install replaces the earlier reader, and null turns the flag off again.
  conversion_flag_reader.store(reader);
}

bool GrammarParseConversionUsed() {
  // The pointer is loaded once, so the null test and the call use the same reader even if another
  // thread installs a new one in between.
  const ConversionFlagReader reader = conversion_flag_reader.load();
  return reader != nullptr && reader();
}

std::string AppStoreDetailsUrl(absl::string_view package) {
  // This check bounds what can reach the URL: a name that passes holds just ASCII letters, digits,
  // underscores and dots, so "com.example.app" comes out of PercentEncode unchanged. Callers must
  // treat the empty result as "no store page".
  if (!IsJavaPackageName(package)) return "";
  return absl::StrCat(utils::HttpsUrl(utils::AppStoreWebHost(), "/store/apps/details?id="),
                      PercentEncode(package));
}

OpenAppAction::OpenAppAction(const orvun::ActionConverterParams* params,
                             const Interpretation* interpretation,
                             const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  // input() dereferences the params, so nothing below may run without them. app_info_ stays null,
  // and GetActionV2Impl returns before it needs them.
  if (params == nullptr) return;
  const volumbrex::ActionInput& action_input = input();
  modular_action_enabled_ =
      action_input.android_native_action_status().modular_action_open_app_status() ==
      Status::SUPPORTED;
  if (interpretation == nullptr || !IsOpenAppInterpretation(*interpretation, action_input)) return;
  set_name("OpenApp");
  set_action_type(orvun::OPEN_APP);

  const MediaParse& parse = interpretation->GetExtension(MediaParse::media_action);
  low_confidence_ = utils::IsAnnotatedFromText(parse);
  // A parse annotated from text is accepted just for offline requests. For the others this return
  // leaves app_info_ null, so no action is built.
  if (low_confidence_ && !action_input.is_offline_action_request()) return;
  buy_intent_ = parse.buy_intent();
  rent_intent_ = parse.rent_intent();
  // IsOpenAppInterpretation has already required exactly one medium, so index 0 exists.
  const nlp_semantic_parsing::models::media::Medium& medium = parse.medium(0);
  app_name_ = medium.raw_text();

  if (medium.has_app_annotation()) {
    // The chosen AppInfo points into the interpretation: copy what is kept.
    const AppInfo* chosen = SelectAppInfo(medium.app_annotation(), &signals_);
    // An annotation without a usable app ends here with app_info_ null; there is no fallback to
    // the medium's raw text or packages.
    if (chosen == nullptr) return;
    app_info_ = std::make_unique<AppInfo>();
    if (action_input.enable_app_annotator_for_open_app_actions()) {
      *app_info_ = *chosen;
    } else {
      // With the annotator switched off just the name is kept. The missing package then rules out
      // a store details page, and the missing source data means PopulateActionV2 does not mark the
      // app as owned.
      app_info_->set_app_name(chosen->app_name());
    }
    return;
  }
  // Without an annotation the app is known by the spoken text alone, which IsOpenAppInterpretation
  // has guaranteed to be non-empty in this case. A package is taken when there is exactly one;
  // with two or more, none is picked.
  app_info_ = std::make_unique<AppInfo>();
  app_info_->set_app_name(medium.raw_text());
  if (medium.package_size() == 1) app_info_->set_package_name(medium.package(0));
}

OpenAppAction::~OpenAppAction() = default;

bool OpenAppAction::IsOpenAppInterpretation(const Interpretation& interpretation,
                                            const volumbrex::ActionInput& input) {
  if (!interpretation.HasExtension(MediaParse::media_action)) return false;
  const MediaParse& parse = interpretation.GetExtension(MediaParse::media_action);
  if (!utils::IsSupportedMediaQuery(parse) || parse.search_with_mic_intent() ||
      parse.video_size() > 0 || parse.literature_size() > 0 || parse.medium_size() != 1) {
    return false;
  }
  const nlp_semantic_parsing::models::media::Medium& medium = parse.medium(0);
  // A parse with audio entries passes only under narrow conditions: the assistant play-media
  // setting is off, the medium has a package, and the first audio entry names no content. The
  // music package, and the two Kolbrin packages when their radio back end is enabled, are then
  // turned away as well.
  if (parse.audio_size() > 0) {
    if (input.enable_play_media_triggering_for_assistant() || medium.package_size() == 0 ||
        AudioNamesContent(parse.audio(0))) {
      return false;
    }
    const std::string& package = medium.package(0);
    if (package == utils::kMusicPackage) return false;
    if (input.enable_kolbrin_radio_backend() &&
        (package == utils::kKolbrinPackage || package == utils::kKolbrinMusicPackage)) {
      return false;
    }
  }
  if (medium.is_explicitly_website()) return false;
  // Either spoken text or at least one annotated app is needed, or the constructor would have no
  // name to work with.
  return !medium.raw_text().empty() || medium.app_annotation().app_info_size() > 0;
}

const AppInfo* OpenAppAction::SelectAppInfo(const nlp_semantic_parsing::AppAnnotation& annotation,
                                            std::vector<AppRankingSignal>* signals) {
  // Maps each package back to its AppInfo, because the sort reorders the signals and they carry
  // the package name, not the pointer. The pointers lead into the annotation, which must outlive
  // the returned result.
  std::unordered_map<std::string, const AppInfo*> by_package;
  for (const AppInfo& app : annotation.app_info()) {
    if (app.package_name().empty()) continue;
    // An app known from QUINDLE alone is not usable. One that has a second source entry stays in,
    // whatever that source is.
    if (app.source_data_size() == 1 && app.source_data(0).source() == AppInfo::QUINDLE) continue;
    by_package[app.package_name()] = &app;
    AppRankingSignal signal;
    signal.set_package_name(app.package_name());
    signal.mutable_app_metadata()->set_package_name(app.package_name());
    signal.set_query_app_name(app.app_name());
    signal.mutable_app_metadata()->set_display_name(app.display_name());
    for (const AppInfo::SourceData& source : app.source_data()) {
      // Keeps the highest positive confidence: 0.2, 0.7 and 0.5 leave 0.7. If no source has a
      // positive value the field stays unset, and RankAppSignals adds nothing for it.
      if (source.confidence() > 0 && (!signal.has_confidence() || source.confidence() > signal.confidence())) {
        signal.set_confidence(source.confidence());
      }
      if (source.source() == AppInfo::DEVICE_CONTENT) signal.set_installed(true);
      if (source.install() > 0 && source.install() > signal.app_metadata().num_installs()) {
        signal.mutable_app_metadata()->set_num_installs(source.install());
      }
    }
    signals->push_back(std::move(signal));
  }
  // Ranks the whole list, so it should be empty on entry, as the constructor's signals_ is. An
  // older entry that came out first with a package absent from this annotation would make the
  // lookup below return null.
  RankAppSignals({kMainAction}, {}, signals);
  if (signals->empty()) return nullptr;
  return by_package[signals->front().package_name()];
}

void OpenAppAction::RankAppSignals(const std::unordered_set<std::string>& wanted_actions,
                                   const std::unordered_map<std::string, float>& boosts,
                                   std::vector<AppRankingSignal>* signals) {
  // The score is a sum. An installed app gets 2 if the query name equals its display name,
  // ignoring ASCII case, and otherwise 1; a wanted intent action adds 3 once, however many filters
  // match; confidence and the package's boost come on top. So an installed app with a matching
  // name and confidence 0.5 scores 2.5 and beats one that is not installed with 0.9. Two empty
  // names also count as equal.
  for (AppRankingSignal& signal : *signals) {
    float score = 0.0f;
    if (signal.installed()) {
      score = absl::AsciiStrToLower(signal.query_app_name()) ==
                      absl::AsciiStrToLower(signal.app_metadata().display_name())
                  ? 2.0f
                  : 1.0f;
    }
    bool wanted = false;
    for (const auto& activity : signal.app_metadata().activity()) {
      for (const auto& filter : activity.intent_filter()) {
        for (const std::string& action : filter.action()) {
          if (wanted_actions.count(action) != 0) wanted = true;
        }
      }
    }
    if (wanted) score += 3.0f;
    if (signal.has_confidence()) score += signal.confidence();
    const auto boost = boosts.find(signal.package_name());
    if (boost != boosts.end()) score += boost->second;
    signal.set_score(score);
  }
  std::stable_sort(signals->begin(), signals->end(),
                   [](const AppRankingSignal& a, const AppRankingSignal& b) {
                     return a.score() > b.score();
                   });
}

// Valid only with non-null converter params. A non-null app_info_ implies them, so GetActionV2Impl
// tests that first.
const volumbrex::ActionInput& OpenAppAction::input() const {
  return action_converter_params()->action_input();
}

// The mutable accessors create the nested messages on demand, so calling this marks them as
// present in the extra data even if no field is set afterwards.
orvun_hqp::MediaActionTriggeringInfo* OpenAppAction::triggering_info() {
  return mutable_extra_data()
      ->MutableExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
      ->mutable_media_action_triggering_info();
}

std::unique_ptr<orvun::ActionV2> OpenAppAction::GetActionV2Impl(std::string* debug) {
  if (app_info_ == nullptr) {
    AppendToDebug(debug, absl::StrCat(kSignature, ": ", "No valid AppInfo for OpenApp.", "\n"));
    return nullptr;
  }
  AppendToDebug(debug, absl::StrCat("OpenAppAction::GetActionV2: Selected AppInfo: ",
                             app_info_->ShortDebugString()));
  const volumbrex::ActionInput& action_input = input();
  const Status& status = action_input.android_native_action_status();
  // On the new UI, buying or renting is handled only through the universal install UI; without
  // that setting no action is returned, not even the unsupported one.
  if ((buy_intent_ || rent_intent_) && status.new_vostrom_ui() == Status::SUPPORTED &&
      !action_input.use_apps_universal_ui_for_install_app()) {
    AppendToDebug(debug, "OpenAppAction::GetActionV2: Buy or rent intent doesn't work for vostrom UI.");
    return nullptr;
  }
  // The list is filled by the first call that gets this far. BuildFromOmbrelOnly adds at most one
  // entry, so front() below is the action just built.
  if (action_v2_list_.empty()) {
    if (BuildFromOmbrelOnly(debug)) {
      AppendToDebug(debug,
             "OpenAppAction::GetActionV2: Generated media action using only the Ombrel "
             "interpretation.");
      triggering_info()->set_data_source(orvun_hqp::MediaActionTriggeringInfo::ON_DEVICE);
    }
    // With the back end off and nothing built, the unsupported card stands in. It may itself be
    // null, in which case control falls through to the empty-list return.
    if (action_v2_list_.empty() &&
        !GetConfigValue(action_converter_params(), FeatureSetMap::MEDIA, "enable_pobrel_backend")) {
      std::unique_ptr<orvun::ActionV2> unsupported =
          CreateUnsupportedActionV2(action_input, Status::UNSUPPORTED_VERSION);
      if (unsupported != nullptr) {
        AppendToDebug(debug, "OpenAppAction::GetActionV2: Triggering UnsupportedAction.");
        return unsupported;
      }
    }
    if (action_v2_list_.empty()) {
      AppendToDebug(debug, "OpenAppAction::GetActionV2: ActionV2 list is empty.");
      return nullptr;
    }
  }
  orvun::ActionV2* action = &action_v2_list_.front();
  if (low_confidence_) {
    // Sets low confidence only where no value exists yet, so the true that BuildFromOmbrelOnly
    // writes for a tickmere request survives.
    if (!action->metadata().has_high_confidence_interpretation()) {
      action->mutable_metadata()->set_high_confidence_interpretation(false);
    }
    triggering_info()->set_low_confidence_parse(true);
  }
  PopulateActionV2(action);
  // The result is not needed: when the conversion declines, the action still holds its play-media
  // extension and is returned in that form.
  if (GrammarParseConversionUsed()) ConvertToModularAction(action);
  // The caller owns a copy, while the original stays in action_v2_list_.
  return std::make_unique<orvun::ActionV2>(*action);
}

bool OpenAppAction::BuildFromOmbrelOnly(std::string* debug) {
  const volumbrex::ActionInput& action_input = input();
  // This test comes first, so on the new UI with modular actions even a tickmere request is
  // refused unless it is offline.
  if (action_input.android_native_action_status().new_vostrom_ui() == Status::SUPPORTED &&
      modular_action_enabled_ && !action_input.is_offline_action_request()) {
    AppendToDebug(debug,
           "Generating OpenApp action using only Ombrel interpretation is not supported for "
           "modular action on new vostrom UI.");
    return false;
  }
  if (!action_input.is_tickmere_request() &&
      !GetConfigValue(action_converter_params(), FeatureSetMap::MEDIA, "enable_pobrel_backend")) {
    AppendToDebug(debug,
           "Generating OpenApp action using only Ombrel interpretation is not supported for this "
           "request.");
    return false;
  }
  // The store page is preferred because it carries both package and URL. The fallback below knows
  // just the name and leaves the item's package empty, so ConvertToModularAction will accept it
  // for offline requests only.
  if (AddAppStoreDetailsAction()) return true;
  orvun::ActionV2& action = action_v2_list_.emplace_back();
  orvun::PlayMediaAction* play = action.MutableExtension(orvun::PlayMediaAction::play_media_action);
  play->set_name(app_info_->app_name());
  play->mutable_app_item()->set_name(app_info_->app_name());
  if (action_input.is_tickmere_request()) {
    action.mutable_metadata()->set_high_confidence_interpretation(true);
  }
  return true;
}

bool OpenAppAction::AddAppStoreDetailsAction() {
  // Both values are required: the name labels the item and the package makes the link. Nothing is
  // added to the list before the last check passes, so a false result leaves the list as it was
  // and the caller can add its own entry.
  if (app_info_->app_name().empty() || app_info_->package_name().empty()) return false;
  // Only a Java package name goes into the store link; another value gets no store page.
  const std::string url = AppStoreDetailsUrl(app_info_->package_name());
  if (url.empty()) return false;
  orvun::ActionV2& action = action_v2_list_.emplace_back();
  orvun::PlayMediaAction* play = action.MutableExtension(orvun::PlayMediaAction::play_media_action);
  play->set_name(app_info_->app_name());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  play->set_url(url);
#pragma GCC diagnostic pop
  play->mutable_app_item()->set_name(app_info_->app_name());
  play->mutable_app_item()->set_package_name(app_info_->package_name());
  return true;
}

bool OpenAppAction::SuppressNoMatchingAppsUi() const {
  const int modality = action_converter_params()->tts_modality;
  // The order decides: watch and offline requests keep the no-matching-apps UI even with a buy
  // intent. After them, a buy, rent or low-confidence request suppresses it in every modality, so
  // a car request to buy an app returns true and a plain one returns false. Modalities other than
  // the four listed below suppress it by default.
  if (modality == Modality::WATCH || input().is_offline_action_request()) return false;
  if (buy_intent_ || rent_intent_ || low_confidence_) return true;
  return modality != Modality::EYES_FREE && modality != Modality::EYES_FREE_NAVIGATING &&
         modality != Modality::CAR && modality != Modality::AT_HOME;
}

void OpenAppAction::PopulateActionV2(orvun::ActionV2* action) {
  const volumbrex::ActionInput& action_input = input();
  action->mutable_metadata()->set_action_type(orvun::OPEN_APP);
  action->set_execute(true);
  action->mutable_interaction_info()->set_execute(true);
  action->mutable_interaction_info()->set_client_should_decide_interaction(true);
  if (SuppressNoMatchingAppsUi()) action->set_eligible_for_no_matching_apps_ui(false);
  // The no-delay setting overrides the delay that came with the request.
  const int delay =
      GetConfigValue(action_converter_params(), FeatureSetMap::MEDIA, "open_app_no_delay_enabled")
          ? 0
          : action_input.action_delay_ms();
  utils::SetSuggestedDelay(action, delay);

  orvun::PlayMediaAction* play = action->MutableExtension(orvun::PlayMediaAction::play_media_action);
  if (!app_name_.empty()) play->set_suggested_query(app_name_);
  // Depends on the source data copied from the annotation. The ownership set here is read again by
  // ConvertToModularAction, so this method has to run before it.
  if (HasDeviceContentSource(*app_info_)) play->set_ownership_status(orvun::PlayMediaAction::OWNED);
  if (utils::ShouldRenderInAppsUniversalUi(action_input, *action)) {
    play->MutableExtension(orvun::MediaDataSourceInfo::data_source_info)
        ->set_render_in_apps_universal_ui(true);
  }
  // A parse with both intents is treated as a purchase; one flag at most is added.
  if (buy_intent_) {
    play->add_intent_flag(orvun::PlayMediaAction::INTENT_PURCHASE);
  } else if (rent_intent_) {
    play->add_intent_flag(orvun::PlayMediaAction::INTENT_RENT);
  }
}

bool OpenAppAction::ConvertToModularAction(orvun::ActionV2* action) {
  // Each early return comes before the action is touched, so false means it is unchanged.
  if (!modular_action_enabled_ || action == nullptr ||
      !action->HasExtension(orvun::PlayMediaAction::play_media_action)) {
    return false;
  }
  const orvun::ActionConverterParams& params = *action_converter_params();
  const volumbrex::ActionInput& action_input = input();
  // play and item refer into the extension that is cleared at the end, so everything taken from
  // them must be used before that point.
  const orvun::PlayMediaAction& play = action->GetExtension(orvun::PlayMediaAction::play_media_action);
  const orvun::PlayMediaAction::AppItem& item = play.app_item();
  const bool universal_ui =
      play.GetExtension(orvun::MediaDataSourceInfo::data_source_info).render_in_apps_universal_ui();
  // An online request needs a package to open and must not be meant for the universal UI. An
  // offline request is converted in either case.
  if ((item.package_name().empty() || universal_ui) && !action_input.is_offline_action_request()) {
    return false;
  }
  const bool new_ui =
      action_input.android_native_action_status().new_vostrom_ui() == Status::SUPPORTED;
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);

  orvun::Argument* argument = modular->add_argument();
  utils::FillMediaEntityArgument(new_ui, play.suggested_query(), 0, item.name(), 0, {},
                                 kAppEntityType, play.item_image_url(),
                                 orvun::PRE_VOSTROM_OPEN_APP, kAppEntityStyle,
                                 kAppArgumentVeUiType, argument);
  argument->set_id(kAppArgumentId);

  orvun::UserIntent* user_intent = modular->add_user_intent();
  user_intent->add_required_argument_id(kAppArgumentId);
  user_intent->set_required_confirmation(orvun::UserIntent::IMPLICIT);
  if (new_ui) {
    utils::SetMessageId(orvun::LocalizableMessage::OPEN_THIS_APP_CARD_TITLE,
                        user_intent->mutable_deprecated_title_l10n());
    utils::SetMessageId(orvun::LocalizableMessage::OPEN_THIS_APP_CARD_TITLE,
                        user_intent->mutable_title());
  }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  utils::MediaIntentBuilder builder(false, &play.whitelisted_app_package(),
                                    &play.user_whitelisted_app_package(), &action_input,
                                    params.tts_modality, user_intent);
  // Read here so that the deprecated field is used inside the region where its warning is switched
  // off.
  const std::string store_url = play.url();
#pragma GCC diagnostic pop

  if (new_ui && !play.suggested_query().empty() &&
      GetConfigValue(&params, FeatureSetMap::MEDIA, "enable_client_side_app_override")) {
    utils::AddAppSearchQueries(play.suggested_query(), action_input.is_tickmere_request(),
                               action_input.is_android_tv_request(),
                               action_input.apps_corpus_migrated_to_pvkcore(),
                               argument->MutableExtension(orvun::EntityArgument::entity_argument));
    // The fallback group is written to the last execute_info entry, so it must be set right after
    // the call that adds the intent and before another one is added.
    const auto add_open_from_argument = [&](bool use_component, int fallback_group,
                                            orvun::Source source) {
      utils::AddOpenAppFromArgumentIntent(kAppArgumentId, use_component, user_intent, source);
      user_intent->mutable_execute_info()->rbegin()->set_fallback_group(fallback_group);
    };
    // A tickmere request gets three intents in this order: client without component in group 2,
    // companion with component in group 3, and client with component in group 2. Other requests
    // get just the last of these.
    if (action_input.is_tickmere_request()) {
      add_open_from_argument(false, 2, orvun::CLIENT);
      add_open_from_argument(true, 3, orvun::COMPANION);
      add_open_from_argument(true, 2, orvun::CLIENT);
    } else {
      add_open_from_argument(true, 2, orvun::CLIENT);
    }
  }

  const utils::StoreIntentPlacement store =
      utils::GetStoreIntentPlacement(action_input, IsEyesFreeOrWatch(params.tts_modality), play);
  // The placement sets the order of calls: a primary store intent is added before the open-app
  // intents and a secondary one after them. Any other placement adds none. The store package joins
  // the fallback packages only when primary, ahead of the app's own package.
  if (store == utils::PRIMARY) {
    utils::AddAppStoreIntent(&builder, kAppArgumentId, store_url);
    user_intent->mutable_android_preferred_app_info()->add_fallback_app_package(
        utils::kAppStorePackage);
  }
  utils::AddOpenAppIntents(&builder, kAppArgumentId, item.package_name());
  // The app's own package is a fallback only when the app is owned or rented; the empty test
  // matters for offline requests, which can get here without a package.
  if ((play.ownership_status() == orvun::PlayMediaAction::OWNED ||
       play.ownership_status() == orvun::PlayMediaAction::RENTED) &&
      !item.package_name().empty()) {
    user_intent->mutable_android_preferred_app_info()->add_fallback_app_package(
        item.package_name());
  }
  if (store == utils::SECONDARY) utils::AddAppStoreIntent(&builder, kAppArgumentId, store_url);

  utils::AddOpenAppFollowUps(true, false, user_intent);
  utils::SetMediaOpenAppPrompts(new_ui, IsEyesFreeOrWatch(params.tts_modality),
                                SuppressNoMatchingAppsUi(), item.name(),
                                modular->mutable_prompts());
  utils::ApplyLeapmatOrAutoExecution(action_input, has_previous_action(), action);

  utils::SetMessageId(orvun::LocalizableMessage::OPEN_THIS_APP_CARD_TITLE,
                      user_intent->mutable_done()->add_prompt()->mutable_display_prompt());
  modular->set_ve_ui_type(kOpenAppModularVeUiType);
  if (action_input.is_tickmere_request()) utils::RunOnPrimaryAndCompanion(action, user_intent);
  // Has to stay last among the uses of play and item, since clearing the extension ends their
  // contents. From here on the action carries the modular form in its place.
  action->ClearExtension(orvun::PlayMediaAction::play_media_action);
  return true;
}

}  // namespace actions
}  // namespace quality

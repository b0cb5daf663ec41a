// The modular form of MediaAction's result and the client-side music override: the music
// entity argument, the intents that play the music, the app choice, the cast device
// argument, the prompts and the card texts.
#include <algorithm>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/common/configuration/config_derivation.h"
#include "actions/verticals/media/media.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/verticals/media/open_app_action.h"
#include "actions/verticals/media/utils/client_media_search.h"
#include "actions/verticals/media/utils/hosts.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/media/utils/media_action_utils.h"
#include "actions/verticals/media/utils/media_app_intents.h"
#include "actions/verticals/media/utils/media_utils.h"
#include "base/logging.h"
#include "i18n/languages/proto/languages.pb.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "quality/actions/common/configuration/feature_set_map.pb.h"
#include "quality/orvun/api/internal/proto/play_media_action_extensions.pb.h"
#include "quality/orvun/api/proto/argument_constraint.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/selection.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

namespace media = ::nlp_semantic_parsing::models::media;
using MusicItem = orvun::PlayMediaAction::MusicItem;
using Modality = volumbrex::TextToSpeechModality;
using Status = volumbrex::AndroidNativeActionStatus;
using Transformation = orvun::FormattedParameter;

constexpr int kEntityArgumentId = 1;
constexpr int kEntityPurpose = 35;
constexpr int kCastArgumentId = 2;
constexpr int kMusicModularVeUiType = 7342;
constexpr int kTitledEntityVeUiType = 8940;
constexpr int kSecondBuilderFirstId = 100;
constexpr char kMusicStickyKey[] = "audio/music";
constexpr char kPlaceholderMusicImage[] = "/actions/media/ic_placeholder_music_entity.png";
constexpr char kErrorIcon[] = "/images/icons/material/system/2x/error_grey600_48dp.png";

// Message ids of the media prompts.
enum : int {
  kPlayGenericCardTitle = 705,
  kPlaySomeMusicCardTitle = 718,
  kPlayThisAlbumCardTitle = 720,
  kPlayThisSongCardTitle = 722,
  kPlayPlaylistCardTitle = 601,
  kPlayThisArtistCardTitle = 721,
  kGenreLabel = 889,
  kAlbumLabel = 888,
  kSongLabel = 891,
  kPlaylistLabel = 890,
  kArtistLabel = 559,
  kMusicTitle = 417,
  kNoDefaultAppEyesFreeTts = 640,
  kNoAppAvailable = 685,
  kAppSelectionMusicAppTts = 1177,
  kCanceledTts = 1161,
  kPlayMusicCardTitle = 554,
  kPlayMusicServiceSelectionTitle = 567,
  kPlayGenericServiceSelectionTitle = 706,
  kPlayMusicNameTts = 47,
  kEyesFreeConfirmAppName = 1238,
  kPlayingGeneric = 723,
  kEyesFreeThumbsUp = 1243,
  kEyesFreeFallback = 1240,
  kEyesFreeNoAppName = 1239,
  kEyesFreeStation = 1242,
  kEyesFreeAnything = 1241,
  kPlayMusicTts = 44,
  kGenericShortConfirmTts = 1163,
  kPlayingMusic = 724,
  kDeviceLabel = 1142,
  kDeviceSearchCardTitle = 1143,
  kDeviceDisambig = 1141,
};

// The per-kind constants of the music entity argument.
struct KindConstants {
  int card_title;
  int ve_ui_type;
  int done_label;  // 0: none
};

KindConstants ConstantsOf(utils::MusicEntityKind kind) {
  switch (kind) {
    case utils::GENRE:
      return {kPlaySomeMusicCardTitle, 7346, kGenreLabel};
    case utils::ALBUM:
      return {kPlayThisAlbumCardTitle, 7344, kAlbumLabel};
    case utils::SONG:
      return {kPlayThisSongCardTitle, 7345, kSongLabel};
    case utils::PLAYLIST:
      return {kPlayPlaylistCardTitle, 7849, kPlaylistLabel};
    case utils::ARTIST:
      return {kPlayThisArtistCardTitle, 7343, kArtistLabel};
    case utils::UNSPECIFIED:
      return {kPlaySomeMusicCardTitle, 7347, 0};
    default:
      return {kPlayGenericCardTitle, 8940, 0};
  }
}

// The display name, the subtitle lines and the entity name of a kind.
void NamesOf(utils::MusicEntityKind kind, const MusicItem& item, const std::string& query,
             std::string* display, std::vector<std::string>* subtitles, std::string* entity) {
  switch (kind) {
    case utils::GENRE:
      *display = *entity = item.genre();
      break;
    case utils::ALBUM:
      *display = *entity = item.album();
      if (!item.artist().empty()) subtitles->push_back(item.artist());
      break;
    case utils::SONG:
      *display = *entity = item.song();
      if (!item.artist().empty()) subtitles->push_back(item.artist());
      if (!item.album().empty()) subtitles->push_back(item.album());
      break;
    case utils::PLAYLIST:
      *display = *entity = item.playlist();
      break;
    case utils::ARTIST:
      *display = *entity = item.artist();
      break;
    case utils::UNSPECIFIED:
      break;
    default:
      *display = query;
      break;
  }
}

bool IsEyesFreeLike(int modality) {
  return modality == Modality::EYES_FREE || modality == Modality::EYES_FREE_NAVIGATING ||
         modality == Modality::CAR || modality == Modality::AT_HOME;
}

orvun::FormattedParameter StringParameter(const std::string& text) {
  return utils::MakeStringParameter(text);
}

void SetVocalized(orvun::ResourceSet* set, int message_id,
                  const std::vector<orvun::FormattedParameter>& parameters) {
  orvun::FormattedValue* value = set->mutable_vocalized_prompt();
  value->Clear();
  utils::SetMessageId(message_id, value);
  for (const orvun::FormattedParameter& parameter : parameters) *value->add_parameter() = parameter;
}

void SetMusicTitles(orvun::UserIntent* user_intent) {
  utils::SetMessageId(kPlayMusicCardTitle, user_intent->mutable_deprecated_title_l10n());
  utils::SetMessageId(kPlayMusicServiceSelectionTitle,
                      user_intent->mutable_deprecated_service_selection_title_l10n());
  orvun::FormattedParameter* parameter = user_intent->mutable_title()->add_parameter();
  parameter->set_transformation(Transformation::ENTITY_TYPE);
  user_intent->mutable_title()->mutable_parameter(0)->set_argument_id(kEntityArgumentId);
  utils::SetMessageId(kPlayMusicServiceSelectionTitle, user_intent->mutable_service_selection_title());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const utils::PackageList& Whitelist(const orvun::PlayMediaAction& play) {
  return play.whitelisted_app_package();
}
const utils::PackageList& UserWhitelist(const orvun::PlayMediaAction& play) {
  return play.user_whitelisted_app_package();
}
std::string StoreUrl(const orvun::PlayMediaAction& play) { return play.url(); }
#pragma GCC diagnostic pop

bool HasClientConstraint(const orvun::ExecutionInfo& info) {
  for (const orvun::ArgumentConstraint& constraint : info.argument_constraint()) {
    if (constraint.HasExtension(orvun::EntityArgumentConstraint::entity_argument_constraint) &&
        constraint.GetExtension(orvun::EntityArgumentConstraint::entity_argument_constraint)
                .required_source() == orvun::CLIENT) {
      return true;
    }
  }
  return false;
}

bool IsVideoAppView(const orvun::ExecutionInfo& info) {
  const auto& intent = info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  const std::string& package = intent.pkg().string_value();
  return (package == utils::kKolbrinPackage || package == utils::kKolbrinMusicPackage) &&
         intent.action() == "android.intent.action.VIEW";
}

}  // namespace

std::string MediaAction::JoinMusicItemNames(const MusicItem& item) {
  std::vector<std::string> names;
  for (const std::string* name : {&item.song(), &item.playlist(), &item.album(), &item.podcast(),
                                  &item.artist(), &item.genre(), &item.radio_channel()}) {
    if (!name->empty()) names.push_back(*name);
  }
  return absl::StrJoin(names, " ");
}

bool MediaAction::AllowsMusicApp(const std::vector<std::string>& packages) {
  return packages.empty() ||
         std::find(packages.begin(), packages.end(), utils::kMusicPackage) != packages.end();
}

std::string MediaAction::ReconcileName(const std::string& a, const std::string& b) {
  const std::vector<std::string> tokens = utils::TokenizeMediaName(a);
  return tokens == utils::TokenizeMediaName(b) ? absl::StrJoin(tokens, " ") : std::string();
}

void MediaAction::SetNoAppPrompt(bool non_default_modality, orvun::ActionPrompts* prompts) {
  orvun::ResourceSet* set = prompts->mutable_no_app_available_set();
  if (non_default_modality) {
    utils::SetMessageId(kNoDefaultAppEyesFreeTts, set->mutable_vocalized_prompt());
  } else {
    utils::SetMessageId(kNoAppAvailable, set->mutable_display_prompt());
  }
}

void MediaAction::AddMusicPrompts(const MusicItem& item, int modality, bool unspecified,
                                  orvun::ActionPrompts* prompts) {
  if (prompts->perform_set_size() == 0) prompts->add_perform_set();
  orvun::ResourceSet* set = prompts->mutable_perform_set(0);
  const orvun::FormattedParameter app =
      utils::MakeTransformationParameter(Transformation::CONSTANT_PREFERRED_APP_NAME);
  if (modality == Modality::CAR) {
    std::string name;
    for (const std::string* candidate : {&item.song(), &item.album(), &item.artist(), &item.genre()}) {
      if (!candidate->empty()) {
        name = *candidate;
        break;
      }
    }
    if (name.empty() && item.special_playlist_type() == "THUMBS_UP") {
      SetVocalized(set, kEyesFreeThumbsUp, {});
    } else {
      if (name.empty()) name = item.playlist();
      if (name.empty()) {
        SetVocalized(set, kEyesFreeFallback, {});
      } else {
        SetVocalized(set, kEyesFreeNoAppName, {StringParameter(name)});
      }
    }
  } else if (modality != Modality::DEFAULT) {
    const std::string* named = !item.song().empty()     ? &item.song()
                               : !item.album().empty()  ? &item.album()
                               : !item.artist().empty() ? &item.artist()
                                                        : nullptr;
    if (named != nullptr) {
      SetVocalized(set, kEyesFreeConfirmAppName, {app, StringParameter(*named)});
    } else if (!item.genre().empty()) {
      SetVocalized(set, kEyesFreeStation, {app});
    } else if (item.special_playlist_type() == "THUMBS_UP") {
      SetVocalized(set, kEyesFreeThumbsUp, {});
    } else if (!item.playlist().empty()) {
      SetVocalized(set, kEyesFreeConfirmAppName, {app, StringParameter(item.playlist())});
    } else if (!item.podcast().empty()) {
      if (modality == Modality::EYES_FREE || modality == Modality::EYES_FREE_NAVIGATING ||
          modality == Modality::AT_HOME) {
        SetVocalized(set, kEyesFreeConfirmAppName, {app, StringParameter(item.podcast())});
      } else {
        SetVocalized(set, kEyesFreeFallback, {});
      }
    } else if (unspecified) {
      SetVocalized(set, kEyesFreeAnything, {app});
    } else {
      SetVocalized(set, kEyesFreeFallback, {});
    }
  } else {
    const bool plain = item.artist().empty() && item.genre().empty() && item.playlist().empty() &&
                       !unspecified;
    SetVocalized(set, plain ? kPlayMusicTts : kGenericShortConfirmTts, {});
  }
  utils::SetMessageId(kPlayingMusic, set->mutable_display_prompt());
  SetNoAppPrompt(modality != Modality::DEFAULT, prompts);
}

void MediaAction::AddCastDeviceArgument(bool cast, orvun::ModularAction* modular) {
  if (!cast) return;
  orvun::Argument* argument = modular->add_argument();
  argument->set_id(kCastArgumentId);
  argument->set_ve_ui_type(11756);
  utils::SetMessageId(kDeviceLabel, argument->mutable_formatted_label());
  orvun::EntityArgument* entity = argument->MutableExtension(orvun::EntityArgument::entity_argument);
  entity->mutable_render_info()->set_style(orvun::LARGE_PORTRAIT_IMAGE);
  orvun::ClientQuery* query = entity->add_client_query();
  query->MutableExtension(orvun::CastDeviceQuery::cast_device_query);
  utils::SetMessageId(kDeviceSearchCardTitle, query->mutable_processing_set()->mutable_display_prompt());

  orvun::ArgumentPrompt* prompt = modular->mutable_prompts()->add_prompt();
  prompt->set_prompted_argument_id(kCastArgumentId);
  orvun::UndefinedArgumentPrompt* undefined =
      prompt->MutableExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt);
  // Literal English texts: they bypass the message map in every locale.
  orvun::ResourceSet* not_found = undefined->add_resource_set();
  not_found->mutable_display_prompt()->set_string_value("That device couldn't be found");
  not_found->mutable_vocalized_prompt()->set_string_value(
      "Actually, I couldn't find that device. You might want to check your connection and try "
      "again.");
  orvun::ModalState* modal = not_found->MutableExtension(orvun::ModalState::modal_state);
  modal->mutable_pick_label()->set_string_value("Try again");
  modal->set_image_url(utils::HttpsUrl(utils::StaticContentHost(), kErrorIcon));
  modal->set_ve_ui_type(12885);
  orvun::ResourceSet* choose = undefined->add_resource_set();
  utils::SetMessageId(kDeviceDisambig, choose->mutable_display_prompt());
  choose->mutable_vocalized_prompt()->set_string_value("To choose a device, tap one on the screen.");
  choose->set_minimum_number_of_items(2);

  for (orvun::UserIntent& user_intent : *modular->mutable_user_intent()) {
    user_intent.add_required_argument_id(kCastArgumentId);
    orvun::AndroidPreferredAppInformation* preferred = user_intent.mutable_android_preferred_app_info();
    preferred->clear_fallback_app_package();
    preferred->add_fallback_app_package(utils::kKolbrinPackage);
    preferred->clear_sticky_app_key();
  }
}

void MediaAction::SetStringFactoryConditions(orvun::ActionV2* action) {
  orvun::StringFactoryInput* input =
      action->MutableExtension(orvun::StringFactoryExtension::string_factory_action_input);
  input->set_alternative_number(-1);
  input->add_condition("NONE");
  input->add_condition("COARSE_TTS");
}

bool MediaAction::ShouldUseClientEntity(const volumbrex::ActionInput& input, int modality,
                                        const orvun::ActionConverterParams& params, int language,
                                        const std::vector<std::string>& packages) {
  if (!input.enable_unannotated_music_triggering()) return false;
  const bool other_app =
      !packages.empty() &&
      std::find(packages.begin(), packages.end(), utils::kKolbrinPackage) == packages.end();
  if (!IsEyesFreeLike(modality)) return other_app;
  // An English-only rule: the spoken forms of "play" in other languages are not matched.
  bool spoken = false;
  if (language == i18n::languages::ENGLISH) {
    for (const char* prefix : {"play ", "listen to ", "ok zarnex play ", "ok zarnex listen to "}) {
      if (absl::StartsWithIgnoreCase(params.raw_query, prefix)) spoken = true;
    }
  }
  return other_app || spoken;
}

std::unique_ptr<MusicItem> MediaAction::FindClientMusicEntity(
    const nlp_semantic_parsing::InterpretationList& interpretations, const AppInfo* requested_app,
    bool* annotated, std::vector<std::string>* packages) {
  *annotated = false;
  packages->clear();
  const media::MediaAction* parse = utils::SelectMediaInterpretation(interpretations);
  if (parse == nullptr || parse->audio_size() == 0 || !parse->open_intent() || parse->buy_intent() ||
      parse->rent_intent()) {
    return nullptr;
  }
  const media::Audio& audio = parse->audio(0);
  *annotated = audio.song().is_annotated_from_text();
  if (audio.song().raw_text().empty() && audio.album().raw_text().empty() &&
      audio.artist().raw_text().empty() && audio.playlist().raw_text().empty() &&
      audio.podcast().raw_text().empty() && audio.radio().raw_text().empty()) {
    return nullptr;
  }
  if (parse->medium_size() == 1) {
    if (requested_app != nullptr && !requested_app->package_name().empty()) {
      packages->push_back(requested_app->package_name());
      return utils::BuildMusicItem(*parse);
    }
    if (parse->medium(0).package_size() == 0) return nullptr;
    packages->assign(parse->medium(0).package().begin(), parse->medium(0).package().end());
  }
  return utils::BuildMusicItem(*parse);
}

bool MediaAction::ConvertToModularAction(orvun::ActionV2* action) {
  if (!action->GetExtension(orvun::PlayMediaAction::play_media_action).has_music_item()) return false;
  const orvun::PlayMediaAction& play = action->GetExtension(orvun::PlayMediaAction::play_media_action);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  modular->mutable_render_info()->set_render_use_another_app_action_button(true);
  if (!FillModularAction(play, modular)) {
    action->ClearExtension(orvun::ModularAction::modular_action);
    // The play-media action holds what the user asked for: its full text only at verbosity 2.
    LOG_EVERY_N_SEC(ERROR, 60) << "Failed to convert from the PlayMediaAction to the ModularAction: "
                               << play.GetTypeName() << " (" << play.ByteSizeLong() << " bytes)";
    VLOG(2) << "Unconverted PlayMediaAction: " << play.ShortDebugString();
    return false;
  }
  const volumbrex::ActionInput& action_input = input();
  if (action_input.enable_leapmat_actions_for_media()) {
    if (utils::GetLastUsedAppPackage(play) == utils::kMusicPackage &&
        action_input.use_media_control_execution_info_for_play_music()) {
      utils::MakeAutoExecutable(action);
    } else {
      const Status status_copy = native_status();
      if (!utils::MaybeSkipConfirmation(action, status_copy, has_previous_action(), true)) {
        utils::SetSuggestedDelay(action, 0);
      }
    }
  }
  action->set_eligible_for_no_results_ui(action->metadata().high_confidence_interpretation());
  action->mutable_interaction_info()->set_client_should_decide_interaction(!media_dialog_active());
  AddCastDeviceArgument(cast_request_, modular);

  utils::PromptSpec no_app_prompt;
  if (modality() != Modality::DEFAULT) {
    no_app_prompt.interaction = orvun::ResourceSet::STOP;
    no_app_prompt.vocalized_message_ids = {kNoDefaultAppEyesFreeTts};
  } else {
    no_app_prompt.display_message_id = kNoAppAvailable;
  }
  if (provider_helper_.AddProviderArgument(kAppSelectionMusicAppTts, no_app_prompt,
                                           action_converter_params(), action) &&
      modular->user_intent_size() > 0) {
    orvun::ProviderArgument* providers =
        modular->mutable_provider_argument()->MutableExtension(orvun::ProviderArgument::provider_argument);
    if (providers->provider_size() == 0 && !providers->has_provider_selection()) {
      std::vector<orvun::Provider> found;
      std::vector<orvun::ListItem> client, video_app, rest;
      const orvun::UserIntent& first = modular->user_intent(0);
      for (int i = 0; i < first.execute_info_size(); ++i) {
        const orvun::ExecutionInfo& info = first.execute_info(i);
        orvun::Provider provider;
        provider.set_execution_info_id(info.id());
        found.push_back(provider);
        orvun::ListItem item;
        item.set_list_index(i);
        item.set_selection_type(orvun::ListItem::NOT_SELECTED);
        if (HasClientConstraint(info)) {
          client.push_back(item);
        } else if (IsVideoAppView(info)) {
          video_app.push_back(item);
        } else {
          rest.push_back(item);
        }
      }
      if (!video_app.empty()) {
        for (const orvun::Provider& provider : found) *providers->add_provider() = provider;
        orvun::ListSelection* ranking = providers->mutable_provider_selection();
        for (const auto* group : {&client, &video_app, &rest}) {
          for (const orvun::ListItem& item : *group) *ranking->add_ranking() = item;
        }
      }
    }
  }
  SetStringFactoryConditions(action);
  action->ClearExtension(orvun::PlayMediaAction::play_media_action);
  return true;
}

bool MediaAction::FillModularAction(const orvun::PlayMediaAction& play, orvun::ModularAction* modular) {
  if (interpretations_ == nullptr) return false;
  const volumbrex::ActionInput& action_input = input();
  const bool new_ui = native_status().new_vostrom_ui() == Status::SUPPORTED;
  const MusicItem& item = play.music_item();
  const utils::MusicEntityKind kind = utils::GetMusicEntityKind(item);
  const KindConstants constants = ConstantsOf(kind);
  const int mode = modality();
  std::string display, entity_name;
  std::vector<std::string> subtitles;
  NamesOf(kind, item, play.suggested_query(), &display, &subtitles, &entity_name);
  const bool music_title = kind == utils::UNSPECIFIED || (kind == utils::ANY && play.suggested_query().empty());

  int layout = kind == utils::ARTIST ? orvun::PRE_VOSTROM_PLAY_MUSIC_ARTIST : orvun::PRE_VOSTROM_PLAY_MUSIC_GENERAL;
  int style = kind == utils::ARTIST ? orvun::LARGE_LANDSCAPE_IMAGE : orvun::LARGE_PORTRAIT_IMAGE;
  std::string image;
  if (action_input.use_pobrel_image_for_media_actions()) {
    image = play.item_image_url();
    if (new_ui && image.empty()) image = utils::HttpsUrl(utils::StaticContentHost(), kPlaceholderMusicImage);
  } else if (!new_ui) {
    image = utils::HttpsUrl(utils::StaticContentHost(), kPlaceholderMusicImage);
    layout = orvun::PRE_VOSTROM_PLAY_MUSIC_GENERAL;
  } else {
    style = orvun::LARGE_PORTRAIT_IMAGE;
    if (!subtitles.empty()) subtitles = {absl::StrJoin(subtitles, " - ")};
  }

  orvun::Argument* entity_argument = nullptr;
  if (!(kind == utils::UNSPECIFIED && action_input.client_supports_zero_argument_ui())) {
    entity_argument = modular->add_argument();
    utils::FillMediaEntityArgument(new_ui, play.suggested_query(), constants.card_title,
                                   music_title ? "" : display, music_title ? kMusicTitle : 0,
                                   subtitles, -1, image, layout, style, constants.ve_ui_type,
                                   entity_argument);
    entity_argument->set_id(kEntityArgumentId);
    entity_argument->set_purpose(kEntityPurpose);
  }

  bool annotated = false;
  std::vector<std::string> packages;
  std::unique_ptr<MusicItem> client_item =
      FindClientMusicEntity(*interpretations_, requested_app_.get(), &annotated, &packages);
  const bool use_client =
      GetConfigValue(action_converter_params(), FeatureSetMap::MEDIA, "enable_client_side_music_override") &&
      client_item != nullptr && item.special_playlist_type().empty() && AllowsMusicApp(packages);

  orvun::UserIntent* user_intent = modular->add_user_intent();
  user_intent->set_required_confirmation(orvun::UserIntent::IMPLICIT);
  utils::SetMessageId(kCanceledTts, user_intent->mutable_canceled()->add_prompt()->mutable_vocalized_prompt());
  orvun::AndroidPreferredAppInformation* preferred = user_intent->mutable_android_preferred_app_info();
  const std::string last_used = utils::GetLastUsedAppPackage(play);
  if (!last_used.empty()) {
    preferred->add_fallback_app_package(last_used);
  } else if (Whitelist(play).empty() || !GetRequestedAppPackages().empty()) {
    preferred->set_sticky_app_key(kMusicStickyKey);
  } else if (utils::IsWhitelistedAppPackage(play, utils::kKolbrinPackage) &&
             utils::IsWhitelistedAppPackage(play, utils::kMusicPackage)) {
    preferred->set_sticky_app_key(kMusicStickyKey);
  }
  if (action_input.enable_generic_music_for_lg_mobile()) preferred->set_sticky_app_key(kMusicStickyKey);

  if (new_ui) {
    SetMusicTitles(user_intent);
    if (constants.done_label != 0) {
      utils::SetMessageId(constants.done_label,
                          user_intent->mutable_done()->add_prompt()->mutable_display_prompt());
    }
    if (!entity_name.empty()) {
      user_intent->mutable_done()->add_secondary_display_text()->set_string_value(entity_name);
    }
  }

  const utils::StoreIntentPlacement store =
      utils::GetStoreIntentPlacement(action_input, mode != Modality::DEFAULT, play);
  utils::MediaIntentBuilder builder(cast_request_, &Whitelist(play), &UserWhitelist(play), &action_input,
                                    mode, user_intent, &play, play.suggested_query(), kind);
  const std::string account =
      play.GetExtension(orvun::ProviderSelectionInfo::provider_selection_info).kvo_account_for_deeplink();
  if (mode != Modality::CAR) {
    if (entity_argument != nullptr && use_client) {
      orvun::PlayMediaAction client_play = play;
      *client_play.mutable_music_item() = *client_item;
      utils::MediaIntentBuilder client_builder(cast_request_, &Whitelist(play), &UserWhitelist(play),
                                               &action_input, mode, user_intent, &client_play,
                                               JoinMusicItemNames(*client_item),
                                               utils::GetMusicEntityKind(*client_item));
      // The two builders' ids never collide: the first counts from 1, this one from 100.
      client_builder.next_execution_id = kSecondBuilderFirstId;
      utils::AddMusicSearchResultIntents(&client_builder, kEntityArgumentId, account);
      utils::AddGenericPlayFromSearchIntents(&client_builder, kEntityArgumentId, false, true);
    }
    if (entity_argument != nullptr && store == utils::PRIMARY) {
      utils::AddAppStoreIntent(&builder, kEntityArgumentId, StoreUrl(play));
      preferred->add_fallback_app_package(utils::kAppStorePackage);
    }
    utils::AddRadioAppIntents(&builder);
    if (action_input.use_media_control_execution_info_for_play_music()) {
      utils::AddMusicMediaControlIntent(&builder, play.suggested_query_for_vendra_music(), account);
    }
    const bool music_app =
        utils::AddMusicPlayFromSearchIntents(&builder, play.suggested_query_for_vendra_music(), account);
    const bool video_app = utils::AddKolbrinIntents(&builder);
    utils::AddKolbrinMusicDeeplinkIntents(&builder);
    int remaining = 0;
    for (const std::string& package : Whitelist(play)) {
      if ((music_app && package == utils::kMusicPackage) || (video_app && package == utils::kKolbrinPackage)) {
        continue;
      }
      ++remaining;
    }
    if (Whitelist(play).empty() || remaining > 0) utils::AddGenericPlayFromSearchIntents(&builder);
    if (entity_argument != nullptr && store == utils::SECONDARY) {
      utils::AddAppStoreIntent(&builder, kEntityArgumentId, StoreUrl(play));
    }
  } else {
    AddCarMusicIntents(item, UserWhitelist(play), use_client ? kEntityArgumentId : -1, &builder);
  }
  if (IsEyesFreeLike(mode) && preferred->fallback_app_package_size() == 0 &&
      GetRequestedAppPackages().empty()) {
    preferred->add_fallback_app_package(utils::kMusicPackage);
  }
  utils::AddOpenAppFollowUps(true, false, user_intent);
  if (entity_argument != nullptr && use_client) {
    const int language = action_converter_params()->language;
    orvun::EntityArgument* entities = entity_argument->MutableExtension(orvun::EntityArgument::entity_argument);
    utils::AddMusicItemClientSearch(item, static_cast<utils::Language>(language), -1, entities);
    utils::AddMusicClientSearches(*client_item, *interpretations_, static_cast<utils::Language>(language),
                                  annotated ? 1 : 0, entities);
    if (packages.empty()) preferred->set_prefer_on_device_app_from_argument_id(entity_argument->id());
  }
  MusicItem prompt_item = item;
  if (client_item != nullptr) {
    prompt_item.set_song(ReconcileName(client_item->song(), item.song()));
    prompt_item.set_playlist(ReconcileName(client_item->playlist(), item.playlist()));
    prompt_item.set_album(ReconcileName(client_item->album(), item.album()));
    prompt_item.set_artist(ReconcileName(client_item->artist(), item.artist()));
    prompt_item.set_genre(ReconcileName(client_item->genre(), item.genre()));
  }
  AddMusicPrompts(prompt_item, mode, unspecified_music_, modular->mutable_prompts());
  modular->set_ve_ui_type(kMusicModularVeUiType);
  return true;
}

void MediaAction::AddCarMusicIntents(const MusicItem& item, const utils::PackageList& user_whitelist,
                                     int argument_id, utils::MediaIntentBuilder* builder) {
  if (argument_id != -1) utils::AddMusicDeeplinkArgumentIntents(builder, argument_id);
  const bool has_music_app = std::find(user_whitelist.begin(), user_whitelist.end(),
                                       utils::kMusicPackage) != user_whitelist.end();
  if (!has_music_app && !item.is_playlist()) {
    utils::AddGenericPlayFromSearchIntents(builder);
  } else {
    utils::AddMusicMediaControlIntent(builder, "", "");
  }
}

bool MediaAction::TryClientSideMusicOverride() {
  const volumbrex::ActionInput& action_input = input();
  if (action_input.holdback_play_media_triggering_in_search() ||
      (!GetConfigValue(action_converter_params(), FeatureSetMap::MEDIA, "enable_client_side_music_override") &&
       !action_input.enable_unannotated_music_triggering())) {
    return false;
  }
  const orvun::ActionConverterParams& params = *action_converter_params();
  const int mode = params.tts_modality;
  const int language = params.language;
  const media::MediaAction* parse = utils::SelectMediaInterpretation(*interpretations_);
  std::unique_ptr<AppInfo> app;
  if (parse != nullptr && parse->medium_size() > 0) {
    std::vector<AppRankingSignal> signals;
    const AppInfo* chosen = OpenAppAction::SelectAppInfo(parse->medium(0).app_annotation(), &signals);
    if (chosen != nullptr) app = std::make_unique<AppInfo>(*chosen);
  }
  bool annotated = false;
  std::vector<std::string> packages;
  std::unique_ptr<MusicItem> client_item =
      FindClientMusicEntity(*interpretations_, app.get(), &annotated, &packages);
  if (client_item == nullptr) return false;

  orvun::ActionV2 action;
  orvun::ModularAction* modular = action.MutableExtension(orvun::ModularAction::modular_action);
  const bool new_ui = native_status().new_vostrom_ui() == Status::SUPPORTED;
  orvun::Argument* argument = modular->add_argument();
  argument->set_id(kEntityArgumentId);
  orvun::EntityArgument* entities = argument->MutableExtension(orvun::EntityArgument::entity_argument);
  entities->mutable_render_info()->set_play_media_layout(orvun::PRE_VOSTROM_PLAY_MUSIC_GENERAL);
  if (new_ui) entities->mutable_render_info()->set_style(orvun::LARGE_PORTRAIT_IMAGE);

  orvun::UserIntent* user_intent = modular->add_user_intent();
  user_intent->add_required_argument_id(kEntityArgumentId);
  user_intent->set_required_confirmation(orvun::UserIntent::IMPLICIT);
  if (new_ui) SetMusicTitles(user_intent);

  utils::PackageList package_list(packages.begin(), packages.end());
  orvun::PlayMediaAction play;
  *play.mutable_music_item() = *client_item;
  const utils::MusicEntityKind kind = utils::GetMusicEntityKind(*client_item);
  utils::MediaIntentBuilder builder(false, &package_list, &package_list, &action_input, mode, user_intent,
                                    &play, JoinMusicItemNames(*client_item), kind);
  if (mode != Modality::CAR) {
    utils::AddMusicPlayFromSearchIntents(&builder);
    utils::AddMusicSearchResultIntents(&builder, kEntityArgumentId, "");
    utils::AddKolbrinIntents(&builder);
    utils::AddGenericPlayFromSearchIntents(&builder);
  } else {
    AddCarMusicIntents(*client_item, package_list, kEntityArgumentId, &builder);
  }

  std::string title, subtitle;
  const bool titled = ShouldUseClientEntity(action_input, mode, params, language, packages) &&
                      utils::GetMusicItemTitleAndSubtitle(*client_item, &title, &subtitle);
  if (titled) {
    orvun::GenericEntity* entity = entities->add_value();
    entity->set_title(title);
    if (!subtitle.empty()) entity->set_description(subtitle);
    utils::SetMessageId(kPlayGenericCardTitle, entity->mutable_type_l10n());
    argument->set_ve_ui_type(kTitledEntityVeUiType);
    utils::SetMessageId(kPlayGenericServiceSelectionTitle, user_intent->mutable_service_selection_title());
  }
  orvun::AndroidPreferredAppInformation* preferred = user_intent->mutable_android_preferred_app_info();
  if (IsEyesFreeLike(mode) && packages.empty()) preferred->add_fallback_app_package(utils::kMusicPackage);
  preferred->set_sticky_app_key(kMusicStickyKey);
  utils::AddOpenAppFollowUps(true, false, user_intent);
  if (packages.empty()) preferred->set_prefer_on_device_app_from_argument_id(kEntityArgumentId);
  if (AllowsMusicApp(packages)) {
    utils::AddMusicClientSearches(*client_item, *interpretations_, static_cast<utils::Language>(language),
                                  annotated ? 1 : 0, entities);
  }
  if (entities->value_size() == 0 && entities->client_query_size() == 0) return false;

  orvun::ActionPrompts* prompts = modular->mutable_prompts();
  if (titled) {
    if (prompts->perform_set_size() == 0) prompts->add_perform_set();
    orvun::ResourceSet* set = prompts->mutable_perform_set(0);
    if (mode == Modality::CAR || mode == Modality::DEFAULT) {
      SetVocalized(set, kPlayMusicNameTts, {StringParameter(title)});
    } else {
      SetVocalized(set, kEyesFreeConfirmAppName,
                   {utils::MakeTransformationParameter(Transformation::CONSTANT_PREFERRED_APP_NAME),
                    StringParameter(title)});
    }
    utils::SetMessageId(kPlayingGeneric, set->mutable_display_prompt());
    SetNoAppPrompt(mode != Modality::DEFAULT, prompts);
  } else {
    AddMusicPrompts(*client_item, mode, unspecified_music_, prompts);
  }

  triggering_info()->set_data_source(static_cast<orvun_hqp::MediaActionTriggeringInfo::MediaDataSource>(5));
  if (annotated) triggering_info()->set_low_confidence_parse(true);
  valid_ = true;
  modular_action_enabled_ = true;
  set_action_type(orvun::PLAY_MUSIC);
  set_execute(true);
  utils::SetExecute(&action, true);
  utils::SetSuggestedDelay(&action, action_input.action_delay_ms());
  modular->set_ve_ui_type(kMusicModularVeUiType);
  SetStringFactoryConditions(&action);
  candidate_actions_.push_back(std::move(action));
  return true;
}

}  // namespace actions
}  // namespace quality

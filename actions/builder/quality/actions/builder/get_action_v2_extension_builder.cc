#include "actions/builder/quality/actions/builder/get_action_v2_extension_builder.h"

#include <algorithm>
#include <utility>

#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/builder/quality/actions/common/punt_card/punt_card.h"
#include "actions/builder/util/hash/string_hash.h"
#include "actions/builder/util/task/statusor.h"
#include "assistant/api/core_types/device_type.pb.h"
#include "base/logging.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "quality/actions/builder/get_action_v2_extension.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/stub_action.pb.h"

#ifndef ACTIONS_REFERRER_PACKAGE
#define ACTIONS_REFERRER_PACKAGE "com.example.assistant"
#endif
#ifndef ACTIONS_REFERRER_HOST
#define ACTIONS_REFERRER_HOST "search.example"
#endif

namespace quality {
namespace actions {
namespace {

using Rank = GetActionV2ExtensionRank;
using Surface = assistant::api::core_types::SurfaceType;

void Append(std::string* debug, const char* text) {
  if (debug != nullptr) *debug += text;
}

std::string SurfaceName(int32_t device) {
  const google::protobuf::EnumValueDescriptor* value = Surface::Type_descriptor()->FindValueByNumber(device);
  return value == nullptr ? std::to_string(device) : value->name();
}

std::string ActionTypeName(int32_t type) {
  const google::protobuf::EnumValueDescriptor* value = orvun::ActionType_descriptor()->FindValueByNumber(type);
  return value == nullptr ? std::to_string(type) : value->name();
}

util::StatusOr<std::unique_ptr<GetActionV2Extension>> CreateRegisteredExtension(
    const std::string& key, const std::string& device, const std::string& type) {
  const GetActionV2ExtensionRegisterer& registry = GetActionV2ExtensionRegisterer::Get();
  if (registry.HasAlias(key)) {
    const std::string& name = registry.GetAliasTarget(key);
    if (registry.HasObject(name)) {
      std::unique_ptr<GetActionV2Extension> extension(registry.GetCreator(name)->Run());
      if (extension != nullptr) return extension;
    }
  }
  if (VLOG_IS_ON(1)) {
    LOG(INFO) << "Couldn't create Extension: " << key << " for device: " << device << " ActionType " << type;
  }
  return util::NotFoundError("Could not create extension");
}

int32_t HashCachingKeyInput(const std::string& bytes) {
  return static_cast<int32_t>(util::CityHash32(bytes.data(), bytes.size()) ^ 0x5Bu);
}

}  // namespace

// ---- ActionV2Mutator ----

ActionV2Mutator::ActionV2Mutator(const orvun::ActionConverterParams* params, uint32_t app_package_hint,
                                 std::unique_ptr<quality::actions::PuntInfo> punt_info, orvun::ActionV2* action)
    : params_(params), app_package_hint_(app_package_hint), punt_info_(std::move(punt_info)), action_(action) {}

ActionV2Mutator::~ActionV2Mutator() = default;

std::vector<orvun::ExecutionInfo*> ActionV2Mutator::ExecutionInfos(orvun::ModularAction* modular) {
  std::vector<orvun::ExecutionInfo*> infos;
  for (orvun::UserIntent& intent : *modular->mutable_user_intent()) {
    for (orvun::ExecutionInfo& info : *intent.mutable_execute_info()) infos.push_back(&info);
    for (orvun::ExecutionInfo& info : *intent.mutable_edit_info()) infos.push_back(&info);
    orvun::ExecutionState* states[] = {
        intent.has_done() ? intent.mutable_done() : nullptr,
        intent.has_error() ? intent.mutable_error() : nullptr,
        intent.has_canceled() ? intent.mutable_canceled() : nullptr,
        intent.has_uncertain_result() ? intent.mutable_uncertain_result() : nullptr,
    };
    for (orvun::ExecutionState* state : states) {
      if (state == nullptr) continue;
      for (orvun::ExecutionInfo& info : *state->mutable_primary_execution_info()) infos.push_back(&info);
    }
  }
  return infos;
}

void ActionV2Mutator::SetSuggestedDelay(int32_t delay_ms) {
  action_->mutable_interaction_info()->set_suggested_delay_ms(delay_ms);
}

void ActionV2Mutator::ExecuteImmediately(int32_t skip_confirmation, int32_t perform_key) {
  orvun::InteractionInfo* interaction = action_->mutable_interaction_info();
  interaction->set_execute(true);
  interaction->set_tts_is_eligible_for_background(true);
  interaction->set_expecting_spoken_response(false);
  interaction->set_suggested_delay_ms(0);
  if (skip_confirmation == 1) {
    for (orvun::UserIntent& intent : *modular()->mutable_user_intent()) {
      intent.set_required_confirmation(orvun::UserIntent::NONE);
      intent.clear_required_argument_id();
    }
  }
  if (perform_key == 1 && action_->HasExtension(orvun::StringFactoryExtension::string_factory_action_input)) {
    action_->MutableExtension(orvun::StringFactoryExtension::string_factory_action_input)
        ->mutable_resource_set_key()
        ->set_key(orvun::ResourceSetKey::ACTION_PERFORM);
  }
}

void ActionV2Mutator::SetVoiceInteractionDelay() {
  action_->mutable_interaction_info()->set_suggested_delay_ms(1);
  action_->mutable_interaction_info()->set_tts_is_eligible_for_background(false);
}

void ActionV2Mutator::SetDemandSpaceUi(bool supported) {
  modular()->mutable_render_info()->MutableExtension(orvun::CogwenRenderInfo::cogwen_render_info)->set_supports_demand_space_ui(supported);
}

void ActionV2Mutator::SetExecutionClient(const std::vector<orvun::ExecutionClient::Device>& devices) {
  for (orvun::ExecutionInfo* info : ExecutionInfos(modular())) {
    for (orvun::ExecutionClient::Device device : devices) info->mutable_execution_client()->add_device(device);
  }
}

void ActionV2Mutator::SetConfirmation(orvun::UserIntent::Confirmation confirmation) {
  for (orvun::UserIntent& intent : *modular()->mutable_user_intent()) intent.set_required_confirmation(confirmation);
}

void ActionV2Mutator::TurnIntoOpenAppAction(const std::string& package, const std::string& app_name,
                                            const std::string& suggested_query, const std::string& url) {
  if (package.empty()) return;
  action_->Clear();
  orvun::PlayMediaAction* media = action_->MutableExtension(orvun::PlayMediaAction::play_media_action);
  media->set_name(app_name);
  media->set_suggested_query(suggested_query);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  media->set_url(url);  // still what the open-app conversion reads
#pragma GCC diagnostic pop
  media->mutable_app_item()->set_package_name(package);
  action_->mutable_metadata()->set_action_type(orvun::OPEN_APP);
  action_->mutable_metadata()->set_parsed_action_type(orvun::OPEN_APP);
  action_->set_execute(true);
  action_->set_suggested_delay_ms(0);
  action_->set_eligible_for_no_results_ui(true);
  action_->mutable_interaction_info()->set_execute(true);
  action_->mutable_interaction_info()->set_suggested_delay_ms(0);
  action_->set_eligible_for_no_matching_apps_ui(false);
  const utils::OpenAppConversion conversion = utils::InstalledOpenAppConversion();
  if (conversion == nullptr) {
    LOG(ERROR) << "The open-app conversion is not linked in; the action stays a play-media action.";
    return;
  }
  if (params_ == nullptr) {
    LOG(ERROR) << "No converter params for the open-app conversion.";
    return;
  }
  conversion(action_, *params_, false);
}

void ActionV2Mutator::SetCachingKey(int32_t key) { action_->mutable_metadata()->set_caching_key(key); }

void ActionV2Mutator::ResetContactRelationships() {
  for (orvun::Argument& argument : *modular()->mutable_argument()) {
    if (!argument.HasExtension(orvun::ContactArgument::contact_argument)) continue;
    orvun::ContactArgument* contact = argument.MutableExtension(orvun::ContactArgument::contact_argument);
    if (!contact->has_value()) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    contact->mutable_value()->set_is_relationship(false);  // clients still read it
#pragma GCC diagnostic pop
    contact->mutable_value()->set_relationship_state(static_cast<orvun::ContactReference::RelationshipState>(0));
  }
}

void ActionV2Mutator::AddAndroidPackageToAllBlacklists(const std::string& package) {
  for (orvun::ExecutionInfo* info : ExecutionInfos(modular())) {
    if (!info->HasExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)) continue;
    info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)->add_blacklisted_pkg()->set_string_value(package);
  }
}

// ---- The built-in extensions ----

SonvikGetActionV2Extension::SonvikGetActionV2Extension() : GetActionV2Extension(Rank::SONVIK) {}

void SonvikGetActionV2Extension::Apply(ActionV2Mutator*, std::string*) {}

VoiceInteractionGetActionV2Extension::VoiceInteractionGetActionV2Extension()
    : GetActionV2Extension(Rank::VOICE_INTERACTION_API) {}

void VoiceInteractionGetActionV2Extension::Apply(ActionV2Mutator* mutator, std::string*) {
  if (mutator->params() == nullptr || mutator->params()->action_input().disable_tts_and_suggested_delay_bugfix()) return;
  const orvun::ModularAction& modular = mutator->action()->GetExtension(orvun::ModularAction::modular_action);
  for (const orvun::UserIntent& intent : modular.user_intent()) {
    for (const orvun::ExecutionInfo& info : intent.execute_info()) {
      if (info.HasExtension(orvun::AndroidIntentExecutionInfo::android_intent_info) &&
          info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info).should_start_voice_activity()) {
        mutator->SetVoiceInteractionDelay();
        return;
      }
    }
  }
}

PuntCardGetActionV2Extension::PuntCardGetActionV2Extension() : GetActionV2Extension(Rank::PUNT_CARD_RANK) {}

void PuntCardGetActionV2Extension::Apply(ActionV2Mutator* mutator, std::string* debug) {
  Append(debug, "Maybe generating punt card from extension.\n");
  const orvun::ActionConverterParams* params = mutator->params();
  if (params == nullptr || params->action_input().android_native_action_status().generate_punt_cards_status() !=
                               volumbrex::AndroidNativeActionStatus::SUPPORTED) {
    Append(debug, "Punt cards not supported; no punt generated.");
    return;
  }
  std::unique_ptr<quality::actions::PuntInfo> punt_info;
  if (mutator->punt_info() != nullptr) {
    punt_info = std::make_unique<quality::actions::PuntInfo>(*mutator->punt_info());
  }
  std::unique_ptr<orvun::ActionV2> card;
  BuildPuntCard(&card, &punt_info, *params, *mutator->action(), debug);
  if (card != nullptr) mutator->action()->Swap(card.get());
}

AddReferrerActionV2Extension::AddReferrerActionV2Extension() : GetActionV2Extension(Rank::ADD_REFERRER) {}

std::string AddReferrerActionV2Extension::ReferrerUri() {
  return std::string("android-app://") + ACTIONS_REFERRER_PACKAGE + "/https/" + ACTIONS_REFERRER_HOST;
}

void AddReferrerActionV2Extension::Apply(ActionV2Mutator* mutator, std::string*) {
  orvun::ActionV2* action = mutator->action();
  orvun::ModularAction* modular = nullptr;
  if (action->HasExtension(orvun::ModularAction::modular_action)) {
    modular = action->MutableExtension(orvun::ModularAction::modular_action);
  } else if (action->HasExtension(orvun::StubAction::stub_action) &&
             action->GetExtension(orvun::StubAction::stub_action).action_on_click().HasExtension(
                 orvun::ModularAction::modular_action)) {
    modular = action->MutableExtension(orvun::StubAction::stub_action)
                  ->mutable_action_on_click()
                  ->MutableExtension(orvun::ModularAction::modular_action);
  } else {
    return;
  }
  const std::string referrer = ReferrerUri();
  for (orvun::ExecutionInfo* info : ActionV2Mutator::ExecutionInfos(modular)) {
    if (!info->HasExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)) continue;
    utils::AddStringParameter("android.intent.extra.REFERRER_NAME", referrer,
                              info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info));
  }
}

StreamParsingGetActionV2Extension::StreamParsingGetActionV2Extension()
    : GetActionV2Extension(Rank::ACTION_V2_CACHING_KEY_RANK) {}

std::string StreamParsingGetActionV2Extension::CachingKeyInput(const orvun::ActionV2& action) {
  orvun::ActionV2 copy = action;
  return CachingKeyInputInPlace(&copy);
}

std::string StreamParsingGetActionV2Extension::CachingKeyInputInPlace(orvun::ActionV2* action) {
  // Set aside what the key leaves out: the event id, and the contents of each argument
  // (an argument still counts, as an empty message).
  const bool had_event_id = action->has_event_id();
  std::string event_id;
  if (had_event_id) {
    event_id.swap(*action->mutable_event_id());
    action->clear_event_id();
  }
  orvun::ModularAction* modular = nullptr;
  google::protobuf::RepeatedPtrField<orvun::Argument> arguments;
  if (action->HasExtension(orvun::ModularAction::modular_action)) {
    modular = action->MutableExtension(orvun::ModularAction::modular_action);
    arguments.Swap(modular->mutable_argument());
    for (int i = 0; i < arguments.size(); ++i) modular->add_argument();
  }
  // Maps serialize in key order only when asked to, and equal actions need equal keys.
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    action->SerializePartialToCodedStream(&coded);  // computes the sizes it writes
  }
  if (modular != nullptr) modular->mutable_argument()->Swap(&arguments);
  if (had_event_id) action->mutable_event_id()->swap(event_id);
  return bytes;
}

int32_t StreamParsingGetActionV2Extension::CachingKey(const orvun::ActionV2& action) {
  return HashCachingKeyInput(CachingKeyInput(action));
}

void StreamParsingGetActionV2Extension::Apply(ActionV2Mutator* mutator, std::string*) {
  mutator->SetCachingKey(HashCachingKeyInput(CachingKeyInputInPlace(mutator->action())));
}

// ---- Applying them ----

int32_t ExtensionDevice(const orvun::ActionConverterParams& params) {
  const volumbrex::ActionInput& input = params.action_input();
  if (input.is_tickmere_request()) return Surface::WRISTO;
  switch (params.tts_modality) {
    case 1:
      return Surface::EYESFREE_AKVO;
    case 3:
      return Surface::ANDROID_AUTO;
    case 5:
      return Surface::ZARNEX_HOME;
    default:
      return input.has_device_type() ? input.device_type() : Surface::UNKNOWN;
  }
}

void ApplyActionV2Extensions(const orvun::ActionConverterParams* params, uint32_t app_package_hint,
                             std::unique_ptr<quality::actions::PuntInfo> punt_info, orvun::ActionV2* action,
                             std::string* debug) {
  Append(debug, "\nMaybe applying extensions on ActionV2.\n");
  if (params == nullptr) return;
  const volumbrex::ActionInput& input = params->action_input();
  const int32_t device = ExtensionDevice(*params);
  if (device != input.device_type() && !(device == Surface::WRISTO && input.device_type() == Surface::IOS_KVO)) {
    LOG_EVERY_N(WARNING, 100) << "Inconsistent device type in action_input: device set to " << device
                              << " but ActionInput.device_type is set to " << input.device_type();
  }

  std::vector<std::unique_ptr<GetActionV2Extension>> extensions;
  const std::string device_name = SurfaceName(device);
  const std::string type_name = ActionTypeName(action->metadata().action_type());
  for (const std::string& key :
       {device_name + "__all", "all__" + type_name, device_name + "__" + type_name}) {
    util::StatusOr<std::unique_ptr<GetActionV2Extension>> extension =
        CreateRegisteredExtension(key, device_name, type_name);
    if (extension.ok()) extensions.push_back(std::move(extension).value());
  }
  extensions.push_back(std::make_unique<SonvikGetActionV2Extension>());
  extensions.push_back(std::make_unique<VoiceInteractionGetActionV2Extension>());
  extensions.push_back(std::make_unique<PuntCardGetActionV2Extension>());
  extensions.push_back(std::make_unique<AddReferrerActionV2Extension>());
  extensions.push_back(std::make_unique<StreamParsingGetActionV2Extension>());
  std::sort(extensions.begin(), extensions.end(),
            [](const std::unique_ptr<GetActionV2Extension>& a, const std::unique_ptr<GetActionV2Extension>& b) {
              return a->rank() < b->rank();
            });
  ActionV2Mutator mutator(params, app_package_hint, std::move(punt_info), action);
  for (const std::unique_ptr<GetActionV2Extension>& extension : extensions) extension->Apply(&mutator, debug);
}

}  // namespace actions
}  // namespace quality

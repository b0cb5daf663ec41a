/*
 * Turns a parsed help request into either a card or a list of sentences to speak. The constructor
 * notes the help type and whether it counts as a trigger; GetActionV2Impl then applies the
 * client's switches, has the help data copied, filtered and translated, and marks the result for
 * the help type. The spoken form is derived from the finished card and replaces it, so both go
 * through the same filtering and translation. The shared help data is copied before any edit,
 * which keeps it intact for later requests.
 */
#include "actions/verticals/help/help.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "actions/verticals/help/help_randomness.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "assistant/api/core_types/device_type.pb.h"
#include "base/callback.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/proto/model_discoverability.pb.h"
#include "quality/actions/offline/data/offline_action_data.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"
#include "quality/orvun/api/proto/zemlo.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::discoverability::Discoverability;
using Example = orvun::HelpAction::Feature::Example;
using Surface = assistant::api::core_types::SurfaceType;
using Modality = volumbrex::TextToSpeechModality;

constexpr char kFile[] = "quality/actions/verticals/help/help";
constexpr size_t kSpokenExamples = 6;

// The built-in examples exist before the action registers below (same file, earlier).
const std::unordered_set<std::string>* const kBuiltInExamples = new std::unordered_set<std::string>{
    "Do not disturb me",     "Turn up the brightness", "Open accessibility settings",
    "Turn on NFC",           "Turn on battery saver",  "Turn off airplane mode",
    "Open Calendar app",     "Open Vostrel",           "Call Dad on speakerphone",
    "Show my alarms",        "Turn off my alarm",      "Send an email",
};

Action* NewHelpAction(const orvun::ActionConverterParams* params,
                      const Interpretation* interpretation, const orvun::ActionV2* previous) {
  return new HelpAction(params, interpretation, previous);
}

using Registration = util_registration::ObjectRegistration<Action, ActionCreator>;
using Alias = util_registration::AliasRegistration<Action, ActionCreator>;
// A permanent callback survives being run, which is needed because one creator serves every action
// built under this name.
const Registration kRegistration(
    "HelpAction", kFile,
    std::unique_ptr<ActionCreator>(NewPermanentResultCallback(&NewHelpAction)));
const Alias kAliases[] = {{"discoverability", "HelpAction", kFile}, {"Help", "HelpAction", kFile}};

// Eyes-free for the help answer: the spoken modalities, the car included.
bool IsSpokenModality(int modality) {
  return modality == Modality::EYES_FREE || modality == Modality::EYES_FREE_NAVIGATING ||
         modality == Modality::CAR || modality == Modality::AT_HOME;
}

bool IsSuppressedSurface(int device_type) {
  return device_type == Surface::WEKU_AKVO || device_type == Surface::WEKU_AKVO_TOLMAR_OS ||
         device_type == Surface::WEKU_ANDROID_TABLET || device_type == Surface::WEKU_ANDROID_LITE;
}

// Keeps, in order, the examples that `keep` accepts (it may also edit them) and deletes the
// rest. Examples move by pointer; swapping whole messages would go field by field.
template <typename Keep>
void KeepExamples(google::protobuf::RepeatedPtrField<Example>* examples, Keep keep) {
  // Everything before `kept` has been accepted and everything from `kept` up to `i` rejected, so a
  // swap only sends a rejected example backwards. With A, B, C, D and B and C refused, D swaps
  // with B to give A, D, C, B, and the last two are deleted.
  int kept = 0;
  for (int i = 0; i < examples->size(); ++i) {
    if (!keep(examples->Mutable(i))) continue;
    if (i != kept) examples->SwapElements(i, kept);
    ++kept;
  }
  examples->DeleteSubrange(kept, examples->size() - kept);
}

}  // namespace

HelpAction::HelpAction(const orvun::ActionConverterParams* params,
                       const Interpretation* interpretation, const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_name("discoverability");
  set_action_type(orvun::HELP);
  if (interpretation != nullptr && interpretation->HasExtension(Discoverability::discoverability)) {
    help_type_ = interpretation->GetExtension(Discoverability::discoverability).help_type();
    // The comparison is by enum number, so types numbered above HOTWORD leave the action
    // untriggered. Without the extension the flag stays false, which is what tells a missing parse
    // from a help type of 0.
    triggered_ = help_type_ <= Discoverability::HOTWORD;
  }
}

const std::unordered_set<std::string>& HelpAction::BuiltInExamples() { return *kBuiltInExamples; }

const volumbrex::ActionInput& HelpAction::input() const {
  return action_converter_params() != nullptr ? action_converter_params()->action_input()
                                              : volumbrex::ActionInput::default_instance();
}

bool HelpAction::IsDiscoverabilityTriggered(std::string* debug) {
  const char* line = "\nDiscoverability grammar triggered. ";
  bool triggered = true;
  if (!triggered_) {
    line = "\nDiscoverability grammar not triggered. ";
    triggered = false;
  } else if (help_type_ == Discoverability::GREETING && !input().enable_implicit_help_action()) {
    line = "\nHelpType in interp is GREETING but not enabled. ";
    triggered = false;
  } else if (help_type_ == Discoverability::APPRECIATION &&
             !input().enable_appreciation_help_action()) {
    line = "\nHelpType in interp is APPRECIATION but not enabled. ";
    triggered = false;
  }
  if (debug != nullptr) debug->append(line);
  return triggered;
}

std::unique_ptr<orvun::ActionV2> HelpAction::GetActionV2Impl(std::string* debug) {
  if (!IsDiscoverabilityTriggered(debug)) return nullptr;
  if (input().enable_vorla_on_talk()) return nullptr;
  if (IsSuppressedSurface(input().device_type()) && !input().is_offline_action_request()) {
    if (debug != nullptr) debug->append("\nHelpAction is suppressed for WEKU on Vantrel.");
    return nullptr;
  }
  orvun::Zemlo answer;
  utils::AddActionV2(false, 0, &answer);
  auto action = std::make_unique<orvun::ActionV2>();
  action->Swap(answer.mutable_action_v2(0));
  action->mutable_metadata()->set_action_type(orvun::HELP);
  action->mutable_metadata()->set_parsed_action_type(orvun::HELP);

  const orvun::ActionConverterParams* params = action_converter_params();
  const std::string base_language = params != nullptr ? params->base_language : std::string();
  const std::string region = params != nullptr ? params->region : std::string();
  orvun::HelpAction* help = action->MutableExtension(orvun::HelpAction::help_action);
  action->mutable_metadata()->mutable_server_info_placeholder()->mutable_help_action_data();
  // Filling has to come before marking: FillHelpFeatures clears the message and copies the data
  // over it, which would wipe an is_implicit or is_appreciation flag set earlier.
  FillHelpFeatures(base_language, region, help);
  ApplyHelpType(help, action.get());

  const int modality = params != nullptr ? params->tts_modality : Modality::DEFAULT;
  // A card without features is returned as it is even in a spoken modality. One that has features
  // but nothing speakable still becomes a spoken answer, with an empty example list.
  if (!IsSpokenModality(modality) || help->feature_size() == 0) return action;

  // Shuffling pointers leaves the card itself in order. They point into the help extension, so
  // they may be used only until it is cleared below.
  std::vector<const orvun::HelpAction::Feature*> features;
  features.reserve(help->feature_size());
  for (const orvun::HelpAction::Feature& feature : help->feature()) features.push_back(&feature);
  HelpShuffle::Default().Shuffle(&features);
  const int64_t seconds = absl::ToUnixSeconds(utils::GetCurrentTime(params));
  std::vector<std::string> spoken;
  for (const orvun::HelpAction::Feature* feature : features) {
    if (spoken.size() >= kSpokenExamples) break;
    std::vector<const std::string*> speakable;
    for (const Example& example : feature->example()) {
      if (IsSpeakableExample(example, BuiltInExamples())) speakable.push_back(&example.query());
    }
    // Skipping here also protects the modulo below from a divisor of zero, and a skipped feature
    // does not use up one of the six places.
    if (speakable.empty()) continue;
    // HelpPickDraw depends on nothing but the second, so all features of one answer share the same
    // draw and their index differs by list size: a draw of 17 gives index 2 among five examples
    // and index 1 among four.
    const int64_t draw = HelpPickDraw(seconds);
    spoken.push_back(*speakable[static_cast<size_t>(draw) % speakable.size()]);
  }
  // The texts in `spoken` are copies, so they outlive the card. is_implicit and is_appreciation go
  // with the extension, while expecting_spoken_response sits on the action and stays.
  action->ClearExtension(orvun::HelpAction::help_action);
  action->MutableExtension(orvun::ModularAnswer::modular_answer);
  GetOrCreateActionState()
      ->AddParameterListValues("help_answer_examples", spoken)
      .SetKey(orvun::ResourceSetKey::ACTION_PERFORM);
  return action;
}

// Has to run on translated examples, since has_query is false for those that found no translation
// and the built-in check compares the final text. An action name, type or id lifts that check:
// "Turn on NFC" alone is refused, with an id it passes.
bool HelpAction::IsSpeakableExample(const Example& example,
                                    const std::unordered_set<std::string>& built_in) {
  if (example.substitution_size() > 0) return false;
  if (!example.has_query()) return false;
  if (!example.has_offline_action_name() && !example.has_action_type() && !example.has_id()) {
    return built_in.count(example.query()) == 0;
  }
  return true;
}

void HelpAction::ApplyHelpType(orvun::HelpAction* help, orvun::ActionV2* action) {
  switch (help_type_) {
    case Discoverability::APPRECIATION:
      help->set_is_appreciation(true);
      break;
    case Discoverability::GREETING:
      help->set_is_implicit(true);
      break;
    case Discoverability::HOTWORD:
      if (input().reopen_mic_after_hotword_help()) {
        action->mutable_interaction_info()->set_expecting_spoken_response(true);
      }
      break;
    default:
      break;
  }
}

void HelpAction::FillHelpFeatures(const std::string& base_language, const std::string& region,
                                  orvun::HelpAction* help) {
  const orvun::ActionConverterParams* params = action_converter_params();
  const offline::OfflineActionData* data = params != nullptr ? params->action_data : nullptr;
  // On this path `help` is left untouched, so the caller goes on with an empty card instead of
  // failing.
  if (data == nullptr || !data->has_help_action_data()) {
    LOG(ERROR) << "Cannot retrieve correct help action config from OfflineActionDataModule.";
    return;
  }
  help->Clear();
  help->CopyFrom(data->help_action_data());
  const std::unordered_set<std::string> enabled(input().offline_enabled_actions().begin(),
                                                input().offline_enabled_actions().end());
  const std::unordered_set<int> suppressed_types(input().offline_suppressed_action_types().begin(),
                                                 input().offline_suppressed_action_types().end());
  const std::unordered_set<int32_t> suppressed_ids(input().offline_suppressed_voice_tips().begin(),
                                                   input().offline_suppressed_voice_tips().end());
  for (orvun::HelpAction::Feature& feature : *help->mutable_feature()) {
    KeepExamples(feature.mutable_example(), [&](const Example* example) {
      // The action names form an allow list and the other two are deny lists, so an empty
      // offline_enabled_actions drops each example that has a name, while empty suppression lists
      // drop nothing. An example named "call" with id 7 is dropped when "call" is not enabled,
      // even if 7 is not suppressed.
      const bool passes =
          (!example->has_offline_action_name() || enabled.count(example->offline_action_name()) > 0) &&
          (!example->has_action_type() || suppressed_types.count(example->action_type()) == 0) &&
          (!example->has_id() || suppressed_ids.count(example->id()) == 0);
      if (!passes && example->has_id()) LOG(INFO) << example->id() << " is disabled";
      return passes;
    });
  }

  // Base language "en" and region "US" give "en_US". An empty region gives an empty locale, which
  // the lookups treat as having no full locale to match.
  const std::string locale = region.empty() ? std::string() : base_language + "_" + region;
  for (orvun::HelpAction::Feature& feature : *help->mutable_feature()) {
    DropUnusedLocaleExamples(&feature, base_language, locale);
    // A feature without localized_tts keeps its plain tts, but one whose list has no match loses
    // it.
    if (feature.localized_tts_size() > 0) {
      if (!PickLocalizedText(base_language, locale, feature.localized_tts(), feature.mutable_tts())) {
        feature.clear_tts();
      }
      feature.clear_localized_tts();
    }
    for (Example& example : *feature.mutable_example()) {
      // mutable_query marks the query as present even when nothing gets written, so a failed
      // lookup must clear it or has_query would stay true. The example remains on the card without
      // a query.
      if (!PickLocalizedText(base_language, locale, example.localized_query(),
                             example.mutable_query())) {
        if (example.localized_query_size() == 0) {
          LOG(WARNING) << "HelpAction_Feature_Example doesn't have any localized_query.";
        } else {
          LOG_EVERY_N(WARNING, 20) << "Could not find localized query for " << "language \""
                                   << base_language << "\" and locale \"" << locale << "\""
                                   << " and query: " << example.localized_query(0).text();
        }
        example.clear_query();
      }
      example.clear_localized_query();
      if (example.has_localized_image()) example.clear_localized_image();
    }
  }
}

void HelpAction::DropUnusedLocaleExamples(orvun::HelpAction::Feature* feature,
                                          const std::string& base_language,
                                          const std::string& locale) {
  KeepExamples(feature->mutable_example(), [&](Example* example) {
    for (const std::string& text : example->unused_locale()) {
      if (text == base_language || (!locale.empty() && text == locale)) return false;
    }
    example->clear_unused_locale();
    return true;
  });
}

bool HelpAction::PickLocalizedText(
    const std::string& base_language, const std::string& locale,
    const google::protobuf::RepeatedPtrField<orvun::LocalizedString>& entries,
    std::string* target) {
  bool found = false;
  for (const orvun::LocalizedString& entry : entries) {
    if (entry.locale() == base_language) {
      *target = entry.text();
      // No early return here, because an entry for the full locale may still follow and takes
      // precedence. For "en", "en_US", "en" with locale "en_US" the second entry wins; with an
      // empty locale the last one does.
      found = true;
    }
    // Without the emptiness check, an entry that has no locale set would match an empty locale.
    if (!locale.empty() && entry.locale() == locale) {
      *target = entry.text();
      return true;
    }
  }
  return found;
}

}  // namespace actions
}  // namespace quality

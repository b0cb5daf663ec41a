// quality::actions::HelpAction: answers what-can-you-do requests offline. It turns the help
// data that the app handed over at start-up into a help card, cut down to what this device
// runs offline and translated into the request's language; on an eyes-free request the
// card becomes a short spoken answer naming up to six example requests picked at random.
// Registered at load as "HelpAction" (aliases "discoverability" and "Help"); one object per
// build request, on the request's thread.
#ifndef ACTIONS_VERTICALS_HELP_HELP_H_
#define ACTIONS_VERTICALS_HELP_HELP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "actions/builder/quality/actions/builder/action.h"
#include "google/protobuf/repeated_field.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace quality {
namespace actions {

class HelpAction : public Action {
 public:
  HelpAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
             const orvun::ActionV2* previous_action);

  // Slot 14: the help card or the spoken answer; null when the request is not a help
  // request, its help type is disabled, or the surface suppresses help.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  int32_t help_type() const { return help_type_; }
  bool triggered() const { return triggered_; }

  // The built-in examples that are read out only when they carry an action name, type or id.
  static const std::unordered_set<std::string>& BuiltInExamples();

  // Drops the examples whose unused_locale names the base language or the (non-empty)
  // locale, and empties the unused_locale lists of the others.
  static void DropUnusedLocaleExamples(orvun::HelpAction::Feature* feature,
                                       const std::string& base_language, const std::string& locale);
  // The first entry for the full locale, else the last for the base language; false when
  // none matched (the target is then unchanged).
  static bool PickLocalizedText(const std::string& base_language, const std::string& locale,
                                const google::protobuf::RepeatedPtrField<orvun::LocalizedString>& entries,
                                std::string* target);
  static bool IsSpeakableExample(const orvun::HelpAction::Feature::Example& example,
                                 const std::unordered_set<std::string>& built_in);

 private:
  bool IsDiscoverabilityTriggered(std::string* debug);
  void FillHelpFeatures(const std::string& base_language, const std::string& region,
                        orvun::HelpAction* help);
  void ApplyHelpType(orvun::HelpAction* help, orvun::ActionV2* action);
  const volumbrex::ActionInput& input() const;

  int32_t help_type_ = 0;
  bool triggered_ = false;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_HELP_HELP_H_

/*
 * Builds the Android VIEW intents that open a maps URI and picks the packages that receive them.
 * The execute and canceled paths both run through AddMapsIntents, which calls back for a fresh
 * execution info per intent, so the package choice and fallback groups are the same in both.
 * ApplyAssistedMapsApp serves callers that built their own intent. Nothing is kept between calls;
 * results go into the caller's messages.
 */
#include "actions/verticals/local/maps_intents.h"

#include "absl/strings/match.h"

namespace quality {
namespace actions {
namespace {

constexpr char kViewAction[] = "android.intent.action.VIEW";
// As a prefix this covers the first five entries of kMapsAppPackages; the sixth is matched whole
// through kMapsPackage.
constexpr char kQvtPackagePrefix[] = "com.zarnex.android.apps.qvt";
constexpr char kMapsPackage[] = "com.zarnex.android.apps.maps";

orvun::AndroidIntentExecutionInfo* IntentOf(orvun::ExecutionInfo* info) {
  return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

// The maps intents of AddMapsAppExecutionInfos, appended by `add`; the assisted package's
// intent is marked when `mark` is set.
template <typename AddExecutionInfo>
void AddMapsIntents(const volumbrex::ActionInput& input, absl::string_view uri, int32_t ve_ui_type,
                    bool mark, AddExecutionInfo add) {
  // Without an assisted maps app each known package gets its own group, from 1 for the ".qvt.dev"
  // build to 6 for ".apps.maps". With one, a single intent in group 1 replaces the whole list.
  if (!UsesAssistedMapsApp(input)) {
    int32_t group = 1;
    for (const char* package : kMapsAppPackages) {
      SetQvtIntent(package, uri, group++, ve_ui_type, add());
    }
    return;
  }
  orvun::ExecutionInfo* info = add();
  SetQvtIntent(input.assisted_app_package(), uri, 1, ve_ui_type, info);
  // IntentOf returns the extension that SetQvtIntent has just filled, so the mark joins that
  // intent and does not start a new one.
  if (mark) MarkAssistedAppPackage(IntentOf(info));
}

}  // namespace

// The order is behavior: AddMapsIntents numbers the fallback groups by position, so moving an
// entry changes its group.
const std::array<const char*, 6> kMapsAppPackages = {
    "com.zarnex.android.apps.qvt.dev",     "com.zarnex.android.apps.qvt.car",
    "com.zarnex.android.apps.qvt.qp",      "com.zarnex.android.apps.qvt.quelpin",
    "com.zarnex.android.apps.qvt",         "com.zarnex.android.apps.maps",
};

bool UsesAssistedMapsApp(const volumbrex::ActionInput& input) {
  if (!input.has_assisted_app_package()) return false;
  const std::string& package = input.assisted_app_package();
  return absl::StartsWith(package, kQvtPackagePrefix) || package == kMapsPackage;
}

void BuildQvtActionV2(const volumbrex::ActionInput& input, absl::string_view uri,
                      int32_t action_type, int32_t ve_ui_type, orvun::ActionV2* action) {
  // The execute flag and the zero delay are written twice, on the action and on its interaction
  // info; keep the two in step.
  action->set_execute(true);
  action->set_suggested_delay_ms(0);
  action->mutable_interaction_info()->set_execute(true);
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  action->mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(action_type));
  action->mutable_metadata()->set_parsed_action_type(static_cast<orvun::ActionType>(action_type));
  AddQvtExecutionInfos(input, uri, ve_ui_type,
                       action->MutableExtension(orvun::ModularAction::modular_action));
}

void AddQvtExecutionInfos(const volumbrex::ActionInput& input, absl::string_view uri,
                          int32_t ve_ui_type, orvun::ModularAction* modular_action) {
  // Appends a user intent on every call, so a second call on the same modular action yields a
  // second user intent.
  AddMapsAppExecutionInfos(input, uri, ve_ui_type, modular_action->add_user_intent());
}

void AddMapsAppExecutionInfos(const volumbrex::ActionInput& input, absl::string_view uri,
                              int32_t ve_ui_type, orvun::UserIntent* user_intent) {
  AddMapsIntents(input, uri, ve_ui_type, /*mark=*/true,
                 [user_intent] { return user_intent->add_execute_info(); });
}

void AddQvtCanceledExecutionInfos(const volumbrex::ActionInput& input, absl::string_view uri,
                                  int32_t ve_ui_type, orvun::ModularAction* modular_action) {
  // Index 0 must exist before it is accessed below. Call this after AddQvtExecutionInfos: in the
  // other order that function appends its own user intent, and the canceled state sits on a
  // different one from the execute infos.
  if (modular_action->user_intent_size() == 0) modular_action->add_user_intent();
  orvun::ExecutionState* canceled = modular_action->mutable_user_intent(0)->mutable_canceled();
  AddMapsIntents(input, uri, ve_ui_type, /*mark=*/false,
                 [canceled] { return canceled->add_primary_execution_info(); });
}

void SetQvtIntent(absl::string_view package, absl::string_view uri, int32_t fallback_group,
                  int32_t ve_ui_type, orvun::ExecutionInfo* execution_info) {
  execution_info->set_fallback_group(fallback_group);
  execution_info->set_ve_ui_type(ve_ui_type);
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(execution_info);
  intent->set_action(kViewAction);
  intent->mutable_pkg()->set_string_value(std::string(package));
  // With an empty URI the data field stays unset and is not present as an empty string.
  if (!uri.empty()) intent->mutable_data()->set_string_value(std::string(uri));
}

// The value travels as the string "true", with the type field telling that it is a boolean. Each
// call appends another extra, so mark an intent once.
void MarkAssistedAppPackage(orvun::AndroidIntentExecutionInfo* intent) {
  orvun::AndroidBundleKeyValue* extra = intent->add_extra();
  extra->set_key("is_using_assisted_app_package");
  extra->set_type(orvun::AndroidBundleKeyValue::BOOLEAN);
  extra->mutable_value()->set_string_value("true");
}

void ApplyAssistedMapsApp(const volumbrex::ActionInput& input,
                          orvun::AndroidIntentExecutionInfo* intent) {
  if (!UsesAssistedMapsApp(input)) return;
  // Package presence decides the case. With ".apps.qvt" assisted, an intent without a package is
  // sent there and marked, while one already set to ".apps.maps" keeps its package and gets no
  // mark.
  if (!intent->has_pkg()) {
    intent->mutable_pkg()->set_string_value(input.assisted_app_package());
    MarkAssistedAppPackage(intent);
  } else if (intent->pkg().string_value() == input.assisted_app_package()) {
    MarkAssistedAppPackage(intent);
  }
}

// Works byte by byte, so a multi-byte character becomes several escapes: "a b&é" in UTF-8 gives
// "a+b%26%C3%A9". A literal "+" becomes "%2B" and so stays distinct from an encoded space.
std::string FormEncodeQueryComponent(absl::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could turn negative and index
    // outside kHex.
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      encoded.push_back(c);
    } else if (byte == ' ') {
      encoded.push_back('+');
    } else {
      encoded.push_back('%');
      // The high four bits come first: 0x26 gives '2', then '6'.
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

}  // namespace actions
}  // namespace quality

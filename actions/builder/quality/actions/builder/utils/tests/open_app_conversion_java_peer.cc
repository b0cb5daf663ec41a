// Test-only JNI library of the open-app conversion's Java check: the play-media action
// for an app name goes through the ActionV2 mutator's slot 10 (the real conversion hook)
// and the message map of the given locale, and Java reads the bytes back. Called from the
// test's one Java thread only.
#include <jni.h>

#include <string>

#include "actions/builder/quality/actions/builder/get_action_v2_extension_builder.h"
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "actions/i18n/message_map/message_map.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace {

std::string ToString(JNIEnv* env, jstring text) {
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return {};
  std::string copy(chars);
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

jbyteArray ToBytes(JNIEnv* env, const std::string& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

}  // namespace

// The converted and localized action, or null when the conversion did not run or the
// message map failed.
extern "C" JNIEXPORT jbyteArray JNICALL
Java_openapp_OpenAppConversionPeerTest_convertedAction(JNIEnv* env, jclass, jstring locale) {
  volumbrex::ActionInput input;
  input.mutable_android_native_action_status()->set_modular_action_open_app_status(
      volumbrex::AndroidNativeActionStatus::SUPPORTED);
  input.mutable_android_native_action_status()->set_new_vostrom_ui(
      volumbrex::AndroidNativeActionStatus::SUPPORTED);
  input.set_enable_client_side_app_override(true);
  orvun::ActionConverterParams params;
  params.set_action_input(&input);
  orvun::ActionV2 action;
  quality::actions::ActionV2Mutator mutator(&params, 0, nullptr, &action);
  mutator.TurnIntoOpenAppAction("com.example.maps", "Maps", "maps",
                                "market://details?id=com.example.maps");
  if (action.HasExtension(orvun::PlayMediaAction::play_media_action)) return nullptr;
  quality::actions::offline::MessageMap map;
  map.FillLocaleMessages(ToString(env, locale));
  map.FillEntityIds();
  if (map.Localize(&action) != 0) return nullptr;
  return ToBytes(env, action.SerializeAsString());
}

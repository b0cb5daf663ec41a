// The four native methods of
// com.zarnex.android.apps.kvo.staticplugins.offline.OfflineActionBuilder, resolved by the
// Java runtime under their exported names (the library has no JNI_OnLoad and registers
// nothing). They run on the app's Java threads; bad input never throws into Java but
// ends in a log line and a false, null or error-code result. No JNI call is made while
// an exception is pending.

#include <jni.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "actions/builder/quality/actions/offline/android/jni/offline_action_builder.h"
#include "actions/builder/quality/actions/offline/android/jni/offline_action_params.h"
#include "base/logging.h"
#include "quality/actions/offline/android/jni/offline_action_building_result.pb.h"
#include "quality/actions/offline/proto/offline_action_error_code.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

// The elements of a Java byte array for one scope, given back when it ends: inputs with
// JNI_ABORT (nothing to copy back), an array being filled with 0 once committed.
class ScopedByteArray {
 public:
  ScopedByteArray(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {
    if (array_ == nullptr) return;
    length_ = env_->GetArrayLength(array_);
    elements_ = env_->GetByteArrayElements(array_, nullptr);
  }
  ScopedByteArray(const ScopedByteArray&) = delete;
  ScopedByteArray& operator=(const ScopedByteArray&) = delete;
  ~ScopedByteArray() {
    if (elements_ != nullptr) env_->ReleaseByteArrayElements(array_, elements_, release_mode_);
  }

  // Null when the array is null or its elements were unavailable.
  jbyte* data() const { return elements_; }
  jsize length() const { return length_; }
  // The elements are copied back on release.
  void Commit() { release_mode_ = 0; }

  template <typename Message>
  bool ParseInto(Message* message) const {
    return message->ParseFromArray(elements_, static_cast<int>(length_));
  }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* elements_ = nullptr;
  jsize length_ = 0;
  jint release_mode_ = JNI_ABORT;
};

// Writes exactly `size` bytes of `message` into `data` from the sizes its last
// ByteSizeLong() cached; never past `size`, and false when the bytes do not fill it.
bool SerializeWithCachedSizes(const google::protobuf::MessageLite& message, void* data,
                              size_t size) {
  google::protobuf::io::ArrayOutputStream stream(data, static_cast<int>(size));
  google::protobuf::io::CodedOutputStream coded(&stream);
  message.SerializeWithCachedSizes(&coded);
  coded.Trim();
  return !coded.HadError() && static_cast<size_t>(coded.ByteCount()) == size;
}

// Serializes `result` into a new Java array. `size` is what result.ByteSizeLong() returned
// with nothing changed since: the serialization reuses the sizes that call cached, which
// for these reflection-based messages saves a whole second walk of the action.
jbyteArray SerializeSizedResult(JNIEnv* env, const OfflineActionBuildingResult& result,
                                size_t size) {
  // An exception left by a failed array access stays pending for Java to see.
  if (env->ExceptionCheck()) return nullptr;
  if (size > static_cast<size_t>(INT32_MAX)) {
    LOG(ERROR) << "OfflineActionBuildingResult serialization failed.";
    return nullptr;
  }
  jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
  if (array == nullptr) {
    LOG(ERROR) << "result_bytearray.GetMutable() failed.";
    return nullptr;
  }
  {
    ScopedByteArray bytes(env, array);
    if (bytes.data() == nullptr) {
      LOG(ERROR) << "result_bytearray.GetMutable() failed.";
    } else if (!SerializeWithCachedSizes(result, bytes.data(), size)) {
      LOG(ERROR) << "OfflineActionBuildingResult serialization failed.";
    } else {
      bytes.Commit();
      return array;
    }
  }
  if (!env->ExceptionCheck()) env->DeleteLocalRef(array);
  return nullptr;
}

jbyteArray SerializeResult(JNIEnv* env, const OfflineActionBuildingResult& result) {
  return SerializeSizedResult(env, result, result.ByteSizeLong());
}

// Sets the code even when the enum lacks it (it then travels as an unknown value).
void SetErrorCode(int code, OfflineActionBuildingResult* result) {
  if (OfflineActionErrorCode_IsValid(code)) {
    result->set_error_code(static_cast<OfflineActionErrorCode>(code));
    return;
  }
  const auto* field = result->GetDescriptor()->FindFieldByName("error_code");
  result->GetReflection()->SetEnumValue(result, field, code);
}

jbyteArray ErrorResult(JNIEnv* env, int code) {
  OfflineActionBuildingResult result;
  SetErrorCode(code, &result);
  return SerializeResult(env, result);
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality

using quality::actions::offline::BuildOfflineAction;
using quality::actions::offline::DescribeMessage;
using quality::actions::offline::OfflineActionBuildingResult;
using quality::actions::offline::OfflineActionConverterParams;
using quality::actions::offline::OfflineActionData;
using quality::actions::offline::OfflineBuildEnvironment;
using quality::actions::offline::OfflineProcessState;
using quality::actions::offline::ScopedByteArray;
using quality::actions::offline::SemanticsBuilder;
using quality::actions::offline::SemanticSorbeltConfig;

extern "C" JNIEXPORT jboolean JNICALL
Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_initNativeActionBuilder(
    JNIEnv* env, jobject /*class or object*/, jbyteArray config_bytearray) {
  if (config_bytearray == nullptr) {
    LOG(ERROR) << "config_bytearray cannot be null";
    return JNI_FALSE;
  }
  SemanticSorbeltConfig config;
  jsize length = 0;
  {
    ScopedByteArray bytes(env, config_bytearray);
    if (bytes.data() == nullptr) {
      LOG(ERROR) << "GetByteArrayElements failed.";
      return JNI_FALSE;
    }
    if (!bytes.ParseInto(&config)) {
      LOG(ERROR) << "config_bytearray parse failed";
      return JNI_FALSE;
    }
    length = bytes.length();
  }
  LOG(INFO) << "Initializing semantics for offline actions with config size:" << length;
  auto semantics = std::make_shared<SemanticsBuilder>();
  const bool initialized = semantics->Init(config);
  OfflineProcessState::Instance().PublishSemantics(std::move(semantics));
  return initialized ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL
Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_nativeUpdateMessageMapLocale(
    JNIEnv* env, jobject /*class or object*/, jstring locale) {
  // A null locale changes nothing.
  if (locale == nullptr) return;
  const char* chars = env->GetStringUTFChars(locale, nullptr);
  if (chars == nullptr) return;  // OutOfMemoryError pending for Java.
  const std::string tag(chars);
  env->ReleaseStringUTFChars(locale, chars);
  auto& message_map = quality::actions::offline::MessageMap::GetInstance();
  message_map.FillLocaleMessages(tag);
  message_map.FillEntityIds();
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_initNativeActionBuilderActionData(
    JNIEnv* env, jobject /*class or object*/, jbyteArray data_bytes) {
  auto data = std::make_shared<OfflineActionData>();
  jsize length = 0;
  {
    ScopedByteArray bytes(env, data_bytes);
    if (bytes.data() == nullptr) {
      LOG(ERROR) << "GetByteArrayElements failed.";
      return JNI_FALSE;
    }
    if (!bytes.ParseInto(data.get())) {
      LOG(ERROR) << "data_bytes parse failed";
      return JNI_FALSE;
    }
    length = bytes.length();
  }
  LOG(INFO) << "Initializing action data bytes for offline actions with size:" << length;
  OfflineProcessState::Instance().PublishActionData(std::move(data));
  return length > 0 ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT jbyteArray JNICALL
Java_com_zarnex_android_apps_kvo_staticplugins_offline_OfflineActionBuilder_nativeBuildAction(
    JNIEnv* env, jobject /*class or object*/, jbyteArray hypothesis_bytearray,
    jbyteArray offline_action_converter_params_bytearray) {
  using quality::actions::offline::ErrorResult;
  if (hypothesis_bytearray == nullptr) {
    LOG(ERROR) << "hypothesis_bytearray cannot be null";
    return ErrorResult(env, quality::actions::offline::HYPOTHESIS_CORRUPTED);
  }
  if (offline_action_converter_params_bytearray == nullptr) {
    LOG(ERROR) << "offline_action_converter_params_bytearray cannot be null";
    return nullptr;
  }
  speech::sorbelt::HypothesisResult hypothesis;
  {
    ScopedByteArray bytes(env, hypothesis_bytearray);
    if (bytes.data() == nullptr) {
      LOG(ERROR) << "hypothesis_bytearray GetByteArrayElements failed.";
      return ErrorResult(env, quality::actions::offline::HYPOTHESIS_CORRUPTED);
    }
    if (!bytes.ParseInto(&hypothesis)) {
      LOG(ERROR) << "hypothesis_bytearray parse failed";
      return ErrorResult(env, quality::actions::offline::HYPOTHESIS_CORRUPTED);
    }
  }
  OfflineActionConverterParams params;
  {
    ScopedByteArray bytes(env, offline_action_converter_params_bytearray);
    if (bytes.data() == nullptr) {
      LOG(ERROR) << "offline_action_converter_params_bytearray GetByteArrayElements failed.";
      return nullptr;
    }
    if (!bytes.ParseInto(&params)) {
      LOG(ERROR) << "offline_action_converter_params_bytearray parse failed";
      return nullptr;
    }
  }

  if (params.has_client_context() && !quality::actions::offline::IsPreviousActionIgnored(params)) {
    quality::actions::offline::CreateFollowOnContext(&params);
  } else {
    LOG(INFO) << "ActionFlowState and DialogContext ignored from creating, either because CDC is "
                 "null, or current action is a new action, so previous ActionV2 is ignored.";
  }
  LOG(INFO) << "Building native action with sorbelt hypothesis: " << DescribeMessage(hypothesis);
  VLOG(2) << "Hypothesis: " << hypothesis.ShortDebugString();
  LOG(INFO) << "Building native action with offline_action_converter_params: "
            << DescribeMessage(params);
  VLOG(2) << "Params: " << params.ShortDebugString();

  // One snapshot of each process-wide object for the whole build.
  OfflineProcessState& state = OfflineProcessState::Instance();
  const std::shared_ptr<const SemanticsBuilder> semantics = state.semantics();
  const std::shared_ptr<const OfflineActionData> action_data = state.action_data();
  OfflineBuildEnvironment environment;
  environment.semantics_builder = semantics.get();
  environment.action_data = action_data.get();
  environment.clock = state.clock();
  environment.message_map = &quality::actions::offline::MessageMap::GetInstance();

  OfflineActionBuildingResult result;
  std::string debug;
  const int code = BuildOfflineAction(environment, hypothesis, params, result.mutable_action_v2(), &debug);
  LOG(INFO) << "Offline action building debug info: " << debug;
  quality::actions::offline::SetErrorCode(code, &result);
  if (code == quality::actions::offline::OK || code == quality::actions::offline::FORCE_REPROMPT) {
    // One size walk of the finished result: the two log lines read the sizes it caches in
    // the action and its prompts, and the serialization reuses them.
    const size_t size = result.ByteSizeLong();
    const orvun::ActionV2& action = result.action_v2();
    LOG(INFO) << "ActionV2 native build successful with code: " << code << ". with ActionV2 = \n"
              << DescribeMessage(action, static_cast<size_t>(action.GetCachedSize()));
    VLOG(2) << "ActionV2: " << action.ShortDebugString();
    const auto& prompts = action.GetExtension(orvun::ModularAction::modular_action).prompts();
    LOG(INFO) << "ActionV2 prompts: \n"
              << DescribeMessage(prompts, static_cast<size_t>(prompts.GetCachedSize()));
    VLOG(2) << "Prompts: " << prompts.ShortDebugString();
    return quality::actions::offline::SerializeSizedResult(env, result, size);
  }
  LOG(ERROR) << "Action building failed. Error code: " << code;
  result.clear_action_v2();
  return quality::actions::offline::SerializeResult(env, result);
}

// Test-only JNI library of the Java peer check: the C++ side of the builder's messages,
// on the full runtime. Called from the test's one Java thread only.
//
// Messages are named by their full schema name and found in the generated pool, so the
// Java test drives every message the builder exchanges through the same few functions.

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>

#include "actions/proto/testing/call_contact_action.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "logs/proto/orvun_hqp/action_decision_info.pb.h"
#include "logs/proto/orvun_hqp/action_suppression_info.pb.h"
#include "logs/proto/orvun_hqp/communication_triggering_info.pb.h"
#include "net/proto2/bridge/proto/message_set.pb.h"
#include "quality/actions/offline/android/jni/offline_action_building_result.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::Reflection;

std::string ToString(JNIEnv* env, jstring text) {
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return {};
  std::string copy(chars);
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

std::string ToBytes(JNIEnv* env, jbyteArray array) {
  std::string bytes(static_cast<size_t>(env->GetArrayLength(array)), '\0');
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<jbyte*>(bytes.data()));
  return bytes;
}

jbyteArray ToJava(JNIEnv* env, const std::string& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

// A new empty message of the named type, or null (with IllegalArgumentException pending)
// when the pool has no such message.
std::unique_ptr<Message> NewMessage(JNIEnv* env, jstring name) {
  const std::string full_name = ToString(env, name);
  const Descriptor* descriptor =
      DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (descriptor == nullptr) {
    env->ThrowNew(env->FindClass("java/lang/IllegalArgumentException"),
                  ("no message " + full_name).c_str());
    return nullptr;
  }
  return std::unique_ptr<Message>(
      MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

// Unknown fields of the message and of every message inside it, extensions included.
int CountUnknownFields(const Message& message) {
  const Reflection* reflection = message.GetReflection();
  int count = reflection->GetUnknownFields(message).field_count();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        count += CountUnknownFields(reflection->GetRepeatedMessage(message, field, i));
      }
    } else {
      count += CountUnknownFields(reflection->GetMessage(message, field));
    }
  }
  return count;
}

}  // namespace

extern "C" {

// Parses the bytes as the named message with the checked parse and serializes it again;
// null when the parse fails (a required field missing, malformed bytes).
JNIEXPORT jbyteArray JNICALL Java_actionsproto_JavaPeerTest_reserialize(
    JNIEnv* env, jclass, jstring name, jbyteArray bytes) {
  std::unique_ptr<Message> message = NewMessage(env, name);
  if (message == nullptr) return nullptr;
  if (!message->ParseFromString(ToBytes(env, bytes))) return nullptr;
  return ToJava(env, message->SerializeAsString());
}

// Unknown fields anywhere in the parsed message; -1 when the bytes do not parse.
JNIEXPORT jint JNICALL Java_actionsproto_JavaPeerTest_unknownFieldCount(
    JNIEnv* env, jclass, jstring name, jbyteArray bytes) {
  std::unique_ptr<Message> message = NewMessage(env, name);
  if (message == nullptr) return -1;
  if (!message->ParseFromString(ToBytes(env, bytes))) return -1;
  return CountUnknownFields(*message);
}

// The shared call-contact action, as C++ builds it.
JNIEXPORT jbyteArray JNICALL Java_actionsproto_JavaPeerTest_callContactAction(JNIEnv* env,
                                                                             jclass) {
  orvun::ActionV2 action;
  actions_proto_testing::FillCallContactAction(&action);
  return ToJava(env, action.SerializeAsString());
}

// The string-factory input the builder attaches to a result's action: the confirmation
// prompt with the contact as parameter, and one prompt operation.
void AttachStringFactoryInput(orvun::ActionV2* action) {
  orvun::StringFactoryInput* input =
      action->MutableExtension(orvun::StringFactoryExtension::string_factory_action_input);
  input->mutable_resource_set_key()->set_key(orvun::ResourceSetKey::ACTION_CONFIRM);
  (*input->mutable_parameters())["contact"].set_string_value("mum");
  input->MutableExtension(orvun::StringFactoryInputAction::action_input)
      ->add_operation(orvun::StringFactoryInputAction::CLEAR_ALL_VOCAL_PROMPTS);
}

// A building result with the given code; codes 0 and 1 carry the call-contact action
// with its string-factory input.
JNIEXPORT jbyteArray JNICALL Java_actionsproto_JavaPeerTest_buildingResult(JNIEnv* env,
                                                                          jclass,
                                                                          jint code) {
  quality::actions::offline::OfflineActionBuildingResult result;
  if (!quality::actions::offline::OfflineActionErrorCode_IsValid(code)) {
    env->ThrowNew(env->FindClass("java/lang/IllegalArgumentException"), "undeclared code");
    return nullptr;
  }
  result.set_error_code(static_cast<quality::actions::offline::OfflineActionErrorCode>(code));
  if (code == 0 || code == 1) {
    actions_proto_testing::FillCallContactAction(result.mutable_action_v2());
    AttachStringFactoryInput(result.mutable_action_v2());
  }
  return ToJava(env, result.SerializeAsString());
}

// A log message set with an action decision (a suppression and the communication
// signals inside it) and the communication signals as a record of their own.
JNIEXPORT jbyteArray JNICALL Java_actionsproto_JavaPeerTest_decisionLogSet(JNIEnv* env,
                                                                          jclass) {
  proto2::bridge::MessageSet set;
  orvun_hqp::ActionDecisionInfo* decision =
      set.MutableExtension(orvun_hqp::ActionDecisionInfo::message_set_extension);
  decision->set_is_contextual_action_triggered(true);
  decision->set_parsed_action_type(orvun::PHONE_CALL_CONTACT);
  orvun_hqp::ActionSuppressionInfo* suppression = decision->add_suppression_info();
  suppression->set_action_type(orvun::PHONE_CALL_CONTACT);
  suppression->set_reason(orvun_hqp::ActionSuppressionInfo::AT_HOME_MODE);
  decision->mutable_communication_triggering_info()->set_randomized_tts_seed(-7);
  set.MutableExtension(orvun_hqp::CommunicationTriggeringInfo::message_set_extension)
      ->set_is_audio_messaging(true);
  return ToJava(env, set.SerializeAsString());
}

// A building result whose outcome is an undeclared code (777, kept unknown under field
// 2) and which carries an unknown field 900 = 7.
JNIEXPORT jbyteArray JNICALL Java_actionsproto_JavaPeerTest_resultWithUnknowns(JNIEnv* env,
                                                                              jclass) {
  quality::actions::offline::OfflineActionBuildingResult result;
  result.mutable_unknown_fields()->AddVarint(2, 777);
  result.mutable_unknown_fields()->AddVarint(900, 7);
  return ToJava(env, result.SerializeAsString());
}

}  // extern "C"

// Test-only helpers over the generated action messages: a fresh message of a type named
// by its full name, and the keys and length-delimited fields of hand-written wire bytes.
//
// Header-only; needs the full protobuf runtime and, for NewMessage to find a type, the
// message library linked into the test. Any thread.

#ifndef ACTIONS_PROTO_TESTING_GENERATED_MESSAGES_H_
#define ACTIONS_PROTO_TESTING_GENERATED_MESSAGES_H_

#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "testing/wire_bytes.h"

namespace actions_proto_testing {

// A new, empty message of the generated type `full_name`, or null if no such type is
// linked.
inline std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& full_name) {
  const auto* descriptor =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (descriptor == nullptr) return nullptr;
  return std::unique_ptr<google::protobuf::Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

// The key of a length-delimited field.
inline std::string LengthKey(int64_t number) { return proto_testing::Varint((number << 3) | 2); }

// Field `number` holding `content` as a length-delimited field.
inline std::string Delimited(int64_t number, const std::string& content) {
  return LengthKey(number) + proto_testing::Varint(static_cast<int64_t>(content.size())) +
         content;
}

}  // namespace actions_proto_testing

#endif  // ACTIONS_PROTO_TESTING_GENERATED_MESSAGES_H_

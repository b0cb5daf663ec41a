// Test helper of the message tests: a factory of an empty message of one type, for tables
// whose rows name the type they parse into. Any thread.
#ifndef FILESYNC_PROTO_TESTS_NEW_MESSAGE_H_
#define FILESYNC_PROTO_TESTS_NEW_MESSAGE_H_

#include <memory>

#include <google/protobuf/message_lite.h>

namespace filesync_proto_test {

template <typename M>
std::unique_ptr<google::protobuf::MessageLite> Make() {
  return std::make_unique<M>();
}

}  // namespace filesync_proto_test

#endif  // FILESYNC_PROTO_TESTS_NEW_MESSAGE_H_

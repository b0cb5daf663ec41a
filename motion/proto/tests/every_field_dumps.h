// Hand-written wire dumps of every message of the motion schemas with every field set,
// shared by the golden-byte and default tests. Test code only; any thread.

#ifndef MOTION_PROTO_TESTS_EVERY_FIELD_DUMPS_H_
#define MOTION_PROTO_TESTS_EVERY_FIELD_DUMPS_H_

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message_lite.h>

namespace motion_proto_test {

// A new, empty message of type M, for tables of cases over several message types.
template <typename M>
std::unique_ptr<google::protobuf::MessageLite> Make() {
  return std::make_unique<M>();
}

struct EveryFieldDump {
  const char* message;  // The C++ class name, for failure messages.
  std::unique_ptr<google::protobuf::MessageLite> (*make)();
  // The size of the unknown fields a message of this type holds.
  size_t (*unknown_bytes)(const google::protobuf::MessageLite& message);
  const char* hex;  // The dump, as hex pairs.
};

// One entry per message of the package, in schema order.
const std::vector<EveryFieldDump>& EveryFieldDumps();

// The dump of the message whose type name ("video.stabilization.CameraMotion") is given;
// null when there is none.
const EveryFieldDump* FindEveryFieldDump(const std::string& type_name);

}  // namespace motion_proto_test

#endif  // MOTION_PROTO_TESTS_EVERY_FIELD_DUMPS_H_

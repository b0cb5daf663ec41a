// The check of the schema fuzzers (libFuzzer targets, one thread): bytes that parse as a
// message are written, read and written again, and the writes must give the same bytes
// (nothing is lost or reordered after the first read, unknown data included). Any
// difference aborts, which the fuzzer reports with the input.
//
// One difference is the runtime's own and is allowed once: an enum value outside the enum
// read from a packed field is kept as the 64-bit varint it was, but the same value read
// from an unpacked field (as the first write puts it) is kept as its 32-bit value sign
// extended. So the second write may differ from the first; the third must equal the
// second, byte for byte.
#ifndef TESTING_MESSAGE_ROUND_TRIP_H_
#define TESTING_MESSAGE_ROUND_TRIP_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/message_lite.h"

namespace base_testing {

// Deterministic, so that map entries come out in key order.
inline std::string SerializeDeterministic(const google::protobuf::MessageLite& message) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    if (!message.SerializePartialToCodedStream(&coded)) std::abort();
  }
  return out;
}

// Parses the bytes as a message of the prototype's type and checks the round trip, the
// required-field check against the checked parse, copy and clear. Returns the parsed
// message, or null when the bytes do not parse.
inline std::unique_ptr<google::protobuf::MessageLite> CheckMessageRoundTrip(
    const google::protobuf::MessageLite& prototype, const uint8_t* data, size_t size) {
  using google::protobuf::MessageLite;
  std::unique_ptr<MessageLite> first(prototype.New());
  if (!first->ParsePartialFromArray(data, static_cast<int>(size))) return nullptr;
  const std::string first_write = SerializeDeterministic(*first);
  if (first_write.size() != first->ByteSizeLong()) std::abort();

  std::unique_ptr<MessageLite> reread(prototype.New());
  if (!reread->ParsePartialFromString(first_write)) std::abort();
  const std::string written = SerializeDeterministic(*reread);
  std::unique_ptr<MessageLite> second(prototype.New());
  if (!second->ParsePartialFromString(written)) std::abort();
  if (SerializeDeterministic(*second) != written) std::abort();
  if (second->IsInitialized() != first->IsInitialized()) std::abort();
  // The checked parse agrees with the required-field check.
  std::unique_ptr<MessageLite> checked(prototype.New());
  if (checked->ParseFromString(written) != first->IsInitialized()) std::abort();

  // Copy and clear must not disturb the content either.
  std::unique_ptr<MessageLite> copy(prototype.New());
  copy->CheckTypeAndMergeFrom(*second);
  if (SerializeDeterministic(*copy) != written) std::abort();
  copy->Clear();
  if (copy->ByteSizeLong() != 0) std::abort();
  return second;
}

}  // namespace base_testing

#endif  // TESTING_MESSAGE_ROUND_TRIP_H_

// Test-only: parses a text-format message and records a test failure when the text does
// not parse, so that a typo in a fixture fails the test instead of passing an empty message.
#ifndef ACTIONS_BUILDER_TESTING_TEXT_PROTO_H_
#define ACTIONS_BUILDER_TESTING_TEXT_PROTO_H_

#include <string>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace actions_testing {

template <typename Message>
Message ParseTextProto(const std::string& text) {
  Message message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

}  // namespace actions_testing

#endif  // ACTIONS_BUILDER_TESTING_TEXT_PROTO_H_

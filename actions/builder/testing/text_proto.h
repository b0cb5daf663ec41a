// Test-only: parses text-format messages for fixtures and test data. A text that does not
// parse is a test failure (ParseTextProto) or an error with the parser's own messages
// (ParseTextFormat), so that a typo in a fixture fails the test instead of passing an
// empty message. The parser's warnings (fixtures set deprecated fields on purpose, since
// the code under test still reads them) are dropped, and nothing is printed on the way.
#ifndef ACTIONS_BUILDER_TESTING_TEXT_PROTO_H_
#define ACTIONS_BUILDER_TESTING_TEXT_PROTO_H_

#include <string>

#include "google/protobuf/io/tokenizer.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace actions_testing {

// Parses `text` into `*message`. On failure returns false and, if `errors` is not null,
// sets it to the parser's errors, one "line:column: message" per line.
inline bool ParseTextFormat(const std::string& text, google::protobuf::Message* message,
                            std::string* errors = nullptr) {
  class Collector : public google::protobuf::io::ErrorCollector {
   public:
    void AddError(int line, google::protobuf::io::ColumnNumber column,
                  const std::string& message) override {
      text += std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message + "\n";
    }
    void AddWarning(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
    std::string text;
  };
  Collector collector;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&collector);
  const bool parsed = parser.ParseFromString(text, message);
  if (errors != nullptr) *errors = collector.text;
  return parsed;
}

template <typename Message>
Message ParseTextProto(const std::string& text) {
  Message message;
  std::string errors;
  EXPECT_TRUE(ParseTextFormat(text, &message, &errors)) << errors << text;
  return message;
}

}  // namespace actions_testing

#endif  // ACTIONS_BUILDER_TESTING_TEXT_PROTO_H_

/*
 * Covers both states of a result: a held value, including a move-only one, and an error that is
 * kept or substituted. Reading the value of a failed result must end the process, so those cases
 * run as death tests, and the replacement of an OK status is also checked through the captured
 * log.
 */
#include "actions/builder/util/task/statusor.h"

#include <memory>
#include <string>
#include <utility>

#include <android/log_testing.h>

#include "gtest/gtest.h"

namespace util {
namespace {

// Skips everything up to the first blank of a record, then wants an exact match including the
// newline, so a line that merely contains the text is not counted.
int CountLines(const std::string& text) {
  int count = 0;
  for (const platform_testing::LogRecord& record : platform_testing::LogRecordsWithTag("native")) {
    const size_t blank = record.text.find(' ');
    if (blank != std::string::npos && record.text.substr(blank + 1) == text + "\n") ++count;
  }
  return count;
}

TEST(StatusOrTest, AValueIsOk) {
  StatusOr<std::string> result(std::string("value"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), "value");
  EXPECT_EQ(result->size(), 5u);
  *result = "changed";
  EXPECT_EQ(*result, "changed");
  EXPECT_EQ(result.status().ToString(), "OK");
}

TEST(StatusOrTest, MoveOnlyValues) {
  StatusOr<std::unique_ptr<int>> result(std::make_unique<int>(7));
  ASSERT_TRUE(result.ok());
  // The std::move selects the rvalue overload of value(); the lvalue overloads return a reference,
  // from which a unique_ptr cannot be copied.
  std::unique_ptr<int> taken = std::move(result).value();
  EXPECT_EQ(*taken, 7);
}

TEST(StatusOrTest, AnErrorIsKept) {
  const StatusOr<int> result(NotFoundError("No interpretation"));
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.status().ToString(), "generic::not_found: No interpretation");
}

TEST(StatusOrTest, AnOkStatusBecomesInternalWithAnErrorLine) {
  // Drops records left by earlier tests, so the count of 1 below belongs to this construction.
  platform_testing::ClearLogRecords();
  // Braces matter: with parentheses this line would declare a function named result.
  const StatusOr<int> result{Status()};
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.status().code(), error::INTERNAL);
  EXPECT_EQ(result.status().message(),
            "An OK status is not a valid constructor argument to StatusOr<T>");
  EXPECT_EQ(CountLines("An OK status is not a valid constructor argument to StatusOr<T>"), 1);
}

TEST(StatusOrDeathTest, ReadingTheValueOfAnErrorStops) {
  const StatusOr<int> result(InternalError("boom"));
  EXPECT_DEATH(result.value(),
               "Attempting to fetch value instead of handling error generic::internal: boom");
  StatusOr<std::string> text(Status(17, ""));
  // The arrow operator goes through value(), so it stops in the same way. The status has no
  // message, hence nothing after the colon and blank.
  EXPECT_DEATH(text->size(),
               "Attempting to fetch value instead of handling error generic::17: ");
}

}  // namespace
}  // namespace util

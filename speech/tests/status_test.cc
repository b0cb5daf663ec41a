/*
 * Pins down the exact text that statuses and error codes print, and the rules of the registry that
 * gives codes their names. A status prints its code through that registry, falling back to the
 * bare number for an unknown code, and then prints any sub-result after itself. The registry is
 * shared by the whole process and registering is permanent, so each test that registers a code
 * does so in a child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "speech/common/error_code.h"
#include "speech/common/status.h"

namespace trovi {
namespace {

std::string Printed(const Status& status) {
  std::ostringstream out;
  out << status;
  return out.str();
}

// `label` appears just in the failure message, to tell which row of the table went wrong.
struct PrintCase {
  const char* label;
  Status status;
  const char* printed;
};

// The sign of the code decides the wording: 3 prints as a success and -5 as an error, though
// neither has a name. An error without text, whether absent, empty or null, prints <no msg>, while
// a success without text prints nothing in its place.
TEST(StatusTest, PrintedForms) {
  const PrintCase cases[] = {
      {"default", Status(), "*** Success status SUCCESS ***\n"},
      {"success code", Status(SUCCESS), "*** Success status SUCCESS ***\n"},
      {"error alone", Status(THREADPOOL_SCHEDULE_FAILED),
       "*** Error status trovi::THREADPOOL_SCHEDULE_FAILED: <no msg> ***\n"},
      {"error with text", Status(CREATE_THREAD_FAILED, "Resource temporarily unavailable"),
       "*** Error status trovi::CREATE_THREAD_FAILED: Resource temporarily unavailable ***\n"},
      {"empty text", Status(INTERRUPTED, ""), "*** Error status trovi::INTERRUPTED: <no msg> ***\n"},
      {"null text", Status(INTERRUPTED, nullptr),
       "*** Error status trovi::INTERRUPTED: <no msg> ***\n"},
      {"positive unregistered", Status(3), "*** Success status 3 ***\n"},
      {"success with text", Status(SUCCESS, "fine"), "*** Success status SUCCESS: fine ***\n"},
      {"negative unregistered", Status(-5), "*** Error status -5: <no msg> ***\n"},
      {"speech space", Status(FILE_NOT_FOUND),
       "*** Error status speech::FILE_NOT_FOUND: <no msg> ***\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printed(c.status), c.printed) << c.label;
}

// A negative code carries a message object even when no text was given, so its text is empty
// rather than the pointer null. For zero and positive codes without text the pointer is null, and
// callers must check it.
TEST(StatusTest, MessagePresence) {
  EXPECT_EQ(Status(7).message(), nullptr);
  EXPECT_EQ(Status().message(), nullptr);
  ASSERT_NE(Status(-1).message(), nullptr);
  EXPECT_EQ(Status(-1).message()->text, "");
  Status original(INVALID_PARAMETER, "bad");
  Status copy = original;
  EXPECT_EQ(copy.code(), INVALID_PARAMETER);
  EXPECT_EQ(copy.message(), original.message());  // shared, not copied
}

TEST(StatusTest, SubResultPrintsAsItsOwnLine) {
  Status outer(JOIN_THREAD_FAILED, "outer");
  Status inner(INTERRUPTED);
  // The chain is built from the inside out: `inner` gets its own sub-result before it is attached
  // to `outer`, so the result does not depend on whether attaching copies it.
  inner.set_sub_result(Status(5));
  outer.set_sub_result(inner);
  EXPECT_EQ(Printed(outer),
            "*** Error status trovi::JOIN_THREAD_FAILED: outer ***\n"
            "With Sub-Res:\n"
            "*** Error status trovi::INTERRUPTED: <no msg> ***\n"
            "With Sub-Res:\n"
            "*** Success status 5 ***\n");
}

TEST(ErrorCodeTest, EveryLoadedCodeHasItsName) {
  // Names carry the prefix of the space they were registered in, except SUCCESS, which has none.
  // The last entry has no registered name and comes back as its decimal number.
  const std::pair<int32_t, const char*> cases[] = {
      {INITIALIZATION_ERROR, "trovi::INITIALIZATION_ERROR"},
      {INVARIANT_VIOLATED, "trovi::INVARIANT_VIOLATED"},
      {CREATE_THREAD_FAILED, "trovi::CREATE_THREAD_FAILED"},
      {INTERRUPTED, "trovi::INTERRUPTED"},
      {END_OF_STREAM, "trovi::END_OF_STREAM"},
      {PULL_REQUEST, "trovi::PULL_REQUEST"},
      {UNREGISTERED_CLASS, "trovi::UNREGISTERED_CLASS"},
      {CLASS_TYPE_MISMATCH, "trovi::CLASS_TYPE_MISMATCH"},
      {BAD_ALIGNMENTS, "trovi::BAD_ALIGNMENTS"},
      {LOGGING_DISABLED, "trovi::LOGGING_DISABLED"},
      {FILE_NOT_FOUND, "speech::FILE_NOT_FOUND"},
      {MMAP_READ_ERROR, "speech::MMAP_READ_ERROR"},
      {SUCCESS, "SUCCESS"},
      {-73507, "-73507"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(ErrorCodeToString(code), name);
}

TEST(ErrorCodeTest, EntryPrintedForm) {
  std::ostringstream out;
  // The second entry has no description, so the colon is dropped as well. Streaming both in a row
  // shows that each ends its own line.
  out << ErrorCodeInfo{"trovi", "INTERRUPTED", INTERRUPTED, "Thread interrupted"}
      << ErrorCodeInfo{"x", "Y", -9, ""};
  EXPECT_EQ(out.str(), "trovi::INTERRUPTED (-73524): Thread interrupted\nx::Y (-9)\n");
}

// The registration runs in a child process: the registry cannot drop a code, and a code left
// in this process's registry would make the case abort when it runs again in the same process
// (--gtest_repeat), since registering a code twice is fatal.
TEST(ErrorCodeTest, NewCodeRegistersOnce) {
  EXPECT_EXIT(
      {
        RegisterErrorCode("test", "FRESH", -99001, "Fresh");
        std::fprintf(stderr, "[%s]\n", ErrorCodeToString(-99001).c_str());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[test::FRESH\\]");
  EXPECT_EQ(ErrorCodeToString(-99001), "-99001");  // this process's registry is untouched
}

using ErrorCodeDeathTest = ::testing::Test;

// The code is already taken by INITIALIZATION_ERROR, and the message must name both the refused
// entry and the existing one. Parentheses are escaped because the expected text is a regular
// expression.
TEST(ErrorCodeDeathTest, DuplicateCodeAborts) {
  EXPECT_DEATH(RegisterErrorCode("other", "AGAIN", -73501, "Again"),
               "error_code:64 ; cannot register error code other::AGAIN \\(-73501\\): Again\n"
               " because an error with the same code already exists: "
               "trovi::INITIALIZATION_ERROR \\(-73501\\): Initialization Error");
}

TEST(ErrorCodeDeathTest, NonNegativeCodeAborts) {
  EXPECT_DEATH(RegisterErrorCode("test", "POSITIVE", 5, "Positive"),
               "error_code:59 Check failed: code < 0 ; cannot register non-negative error code "
               "test::POSITIVE \\(5\\): Positive");
  // Zero is the boundary: the check is code < 0, so it is refused just like a positive code. The
  // pattern needs to match only part of the output.
  EXPECT_DEATH(RegisterErrorCode("test", "ZERO", 0, ""), "non-negative error code test::ZERO");
}

}  // namespace
}  // namespace trovi

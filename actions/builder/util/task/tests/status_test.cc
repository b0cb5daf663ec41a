/*
 * Checks what a status reports for canonical, unknown and negative codes, when it needs a shared
 * record, and that the generic space is registered at load. The expected texts are exact,
 * including the blank left after the colon when there is no message.
 */
#include "actions/builder/util/task/status.h"

#include <string>

#include "gtest/gtest.h"

namespace util {
namespace {

TEST(StatusTest, ToStringAndCanonicalCodeOfEveryKindOfCode) {
  struct Case {
    int32_t code;
    const char* message;
    const char* text;
    int32_t canonical;
  };
  // Codes 17, 21 and -4 are not canonical, so they print as decimals and map to 2. Code 20 prints
  // as "unknown" yet is canonical and keeps its own number.
  const Case cases[] = {
      {0, "", "OK", 0},
      {0, "dropped", "OK", 0},
      {5, "", "generic::not_found: ", 5},
      {5, "No interpretation", "generic::not_found: No interpretation", 5},
      {3, "bad", "generic::invalid_argument: bad", 3},
      {16, "who", "generic::unauthenticated: who", 16},
      {17, "x", "generic::17: x", 2},
      {20, "reserved", "generic::unknown: reserved", 20},
      {21, "", "generic::21: ", 2},
      {-4, "neg", "generic::-4: neg", 2},
  };
  for (const Case& c : cases) {
    const Status status(c.code, c.message);
    EXPECT_EQ(status.ToString(), c.text) << c.code << " " << c.message;
    EXPECT_EQ(status.CanonicalCode(), c.canonical) << c.code;
    EXPECT_EQ(status.ok(), c.code == 0);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.error_space(), GenericErrorSpace::Get());
  }
}

TEST(StatusTest, OnlyANonOkCodeWithAMessageAllocates) {
  EXPECT_FALSE(Status(5, "").HasSharedRecordForTesting());
  EXPECT_FALSE(Status(0, "message").HasSharedRecordForTesting());
  EXPECT_EQ(Status(0, "message").message(), "");
  const Status with_message = NotFoundError("No interpretation");
  EXPECT_TRUE(with_message.HasSharedRecordForTesting());
  const Status copy = with_message;
  // Equal addresses, not just equal texts, show that a copy shares the record instead of
  // duplicating the message.
  EXPECT_EQ(&copy.message(), &with_message.message());
  // Without a record there is no string to own, so both statuses return a reference to the same
  // empty string.
  EXPECT_EQ(&Status(5, "").message(), &Status().message());
}

TEST(StatusTest, HelpersAndTheGenericSpace) {
  EXPECT_EQ(NotFoundError("m").code(), error::NOT_FOUND);
  EXPECT_EQ(InternalError("m").ToString(), "generic::internal: m");
  // The initial text proves that SpaceName replaces the contents instead of appending to them.
  std::string name = "overwritten";
  GenericErrorSpace::Get()->SpaceName(&name);
  EXPECT_EQ(name, "generic");
  EXPECT_EQ(GenericErrorSpace::Get()->String(0), "OK");
  EXPECT_EQ(GenericErrorSpace::Get()->String(13), "internal");
}

TEST(StatusTest, TheGenericSpaceIsRegisteredOnceAtLoad) {
  const std::vector<ErrorSpace::Accessor> accessors = ErrorSpace::RegisteredAccessors();
  ASSERT_EQ(accessors.size(), 1u);
  EXPECT_EQ(accessors[0](), GenericErrorSpace::Get());
}

}  // namespace
}  // namespace util

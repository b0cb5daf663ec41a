/*
 * Checks the code table, the generic texts and the tagged status word, with a stand-alone space
 * type in place of a real one. The word tests cover both forms, inline and shared record, and tell
 * them apart through has_shared_record and through the space and message address they return. The
 * last two tests exercise the reference count, first through copies, moves and self-assignment,
 * then from several threads at once.
 */
#include "base/util/status/status_core.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace status_core {
namespace {

struct FakeSpace {
  const char* name;
};
const FakeSpace kDefaultSpace{"default"};
// The two spaces are compared by address, so a test can tell a stored space from the default
// passed to space().
const FakeSpace kOtherSpace{"other"};

using Word = TaggedStatusWord<FakeSpace>;

TEST(StatusCoreTest, CanonicalCodesAreZeroToSixteenAndTwenty) {
  // Runs past both ends of the table and past 32, where a shift without a range test would go
  // wrong.
  for (int32_t code = -3; code <= 40; ++code) {
    const bool expected = (code >= 0 && code <= 16) || code == 20;
    EXPECT_EQ(IsCanonicalCode(code), expected) << code;
  }
  EXPECT_FALSE(IsCanonicalCode(INT32_MIN));
  EXPECT_FALSE(IsCanonicalCode(INT32_MAX));
}

TEST(StatusCoreTest, NamesAndGenericTexts) {
  struct Case {
    int32_t code;
    const char* name;
    const char* text;
  };
  // 17, 19 and 21 have no canonical bit and print as decimals, while 20 has the bit but no name,
  // so it prints as "unknown".
  const Case cases[] = {
      {0, "OK", "OK"},
      {1, "CANCELLED", "cancelled"},
      {2, "UNKNOWN", "unknown"},
      {3, "INVALID_ARGUMENT", "invalid_argument"},
      {4, "DEADLINE_EXCEEDED", "deadline_exceeded"},
      {5, "NOT_FOUND", "not_found"},
      {6, "ALREADY_EXISTS", "already_exists"},
      {7, "PERMISSION_DENIED", "permission_denied"},
      {8, "RESOURCE_EXHAUSTED", "resource_exhausted"},
      {9, "FAILED_PRECONDITION", "failed_precondition"},
      {10, "ABORTED", "aborted"},
      {11, "OUT_OF_RANGE", "out_of_range"},
      {12, "UNIMPLEMENTED", "unimplemented"},
      {13, "INTERNAL", "internal"},
      {14, "UNAVAILABLE", "unavailable"},
      {15, "DATA_LOSS", "data_loss"},
      {16, "UNAUTHENTICATED", "unauthenticated"},
      {17, "UNKNOWN", "17"},
      {19, "UNKNOWN", "19"},
      {20, "UNKNOWN", "unknown"},
      {21, "UNKNOWN", "21"},
      {-1, "UNKNOWN", "-1"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(CanonicalCodeName(c.code), c.name) << c.code;
    EXPECT_EQ(GenericCodeText(c.code), c.text) << c.code;
  }
}

TEST(StatusCoreTest, OnlyACodeWithAMessageMakesARecord) {
  const Word ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.code(), 0);

  // Code 0 returns from the constructor before the message or space is looked at, so both are
  // dropped.
  const Word ok_with_message(0, "dropped", &kOtherSpace);
  EXPECT_TRUE(ok_with_message.ok());
  EXPECT_FALSE(ok_with_message.has_shared_record());
  EXPECT_EQ(ok_with_message.message(), "");

  const Word inline_word(5, "", &kOtherSpace);
  EXPECT_FALSE(inline_word.ok());
  EXPECT_FALSE(inline_word.has_shared_record());
  EXPECT_EQ(inline_word.code(), 5);
  // An inline word has no room for a space: kOtherSpace is lost and the caller's default comes
  // back.
  EXPECT_EQ(inline_word.space(&kDefaultSpace), &kDefaultSpace);
  // Compares addresses, to show that the one shared empty string is returned and not a fresh copy.
  EXPECT_EQ(&inline_word.message(), &EmptyMessage());

  // -7 shifted left is -14, still even, and the arithmetic shift back restores the sign.
  const Word negative(-7, "", &kOtherSpace);
  EXPECT_EQ(negative.code(), -7);
  EXPECT_FALSE(negative.ok());

  const Word record(INT32_MAX, "why", &kOtherSpace);
  EXPECT_TRUE(record.has_shared_record());
  EXPECT_EQ(record.code(), INT32_MAX);
  EXPECT_EQ(record.message(), "why");
  EXPECT_EQ(record.space(&kDefaultSpace), &kOtherSpace);
}

// On a 32-bit word the code shifted left by one has no room for the top bits of every
// int32 code: those codes must still read back as given and never as OK.
TEST(StatusCoreTest, EveryCodeWithoutAMessageReadsBackAsGiven) {
  // With 32 bits, INT32_MIN shifted left by one gives 0, the OK word, and 1 << 30 reads back as
  // -(1 << 30), so both need a record. -(1 << 30) is the lowest code that still fits inline, and
  // the value one below it is the first that does not.
  for (const int32_t code : {1, -1, -7, INT32_MAX, INT32_MIN, int32_t{1} << 30,
                             -(int32_t{1} << 30), -(int32_t{1} << 30) - 1}) {
    SCOPED_TRACE(code);
    const Word word(code, "", &kOtherSpace);
    EXPECT_FALSE(word.ok());
    EXPECT_EQ(word.code(), code);
    EXPECT_EQ(word.message(), "");
    const Word copy = word;
    EXPECT_EQ(copy.code(), code);
  }
}

TEST(StatusCoreTest, CopiesShareTheRecordAndTheLastFreesIt) {
  // Leaks or double frees show under the sanitizer build.
  Word original(13, "shared", &kOtherSpace);
  Word copy = original;
  // Equal addresses prove that the copy points at the same record.
  EXPECT_EQ(&copy.message(), &original.message());
  Word assigned;
  assigned = copy;
  const Word& assigned_alias = assigned;
  // The count is raised before the old record is released, so it never reaches 0 on the way.
  assigned = assigned_alias;  // self-assignment keeps the record
  EXPECT_EQ(assigned.message(), "shared");
  Word moved = std::move(original);
  EXPECT_TRUE(original.ok());  // NOLINT(bugprone-use-after-move): moved-from is OK
  EXPECT_EQ(moved.message(), "shared");
  // Drops one holder of the first record and takes over the temporary's; the other holders must
  // still read "shared".
  copy = Word(3, "other", &kOtherSpace);
  EXPECT_EQ(copy.code(), 3);
  Word& moved_alias = moved;
  // The alias hides the self-move from compiler warnings; without the address test in the operator
  // the word would end up 0.
  moved = std::move(moved_alias);  // self-move keeps the record
  EXPECT_EQ(moved.message(), "shared");
  EXPECT_EQ(assigned.message(), "shared");
}

// Each thread raises and drops the count 1000 times while source keeps its own reference, so the
// record must outlive them all.
TEST(StatusCoreTest, CopiesReleasedOnManyThreads) {
  const Word source(9, "threads", &kOtherSpace);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&source] {
      for (int j = 0; j < 1000; ++j) {
        Word copy = source;
        ASSERT_EQ(copy.message(), "threads");
      }
    });
  }
  // The threads hold a reference to source, so they must end before it goes out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(source.message(), "threads");
}

}  // namespace
}  // namespace status_core

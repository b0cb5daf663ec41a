#include "filesync/base/util/status.h"

#include <cerrno>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace util {
namespace {

TEST(StatusTest, CodeZeroIsOkAndDropsMessage) {
  Status status(0, "ignored");
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(status.error_code(), 0);
  EXPECT_EQ(status.error_message(), "");
  EXPECT_FALSE(status.HasSharedRecordForTesting());
  EXPECT_EQ(status.ToString(), "generic::OK: ");
  EXPECT_EQ(Status().ToString(), "generic::OK: ");
  EXPECT_EQ(sizeof(Status), sizeof(void*));
}

TEST(StatusTest, InlineAndSharedForms) {
  Status inline_status(5, "");
  EXPECT_FALSE(inline_status.ok());
  EXPECT_EQ(inline_status.error_code(), 5);
  EXPECT_EQ(inline_status.error_message(), "");
  EXPECT_FALSE(inline_status.HasSharedRecordForTesting());
  EXPECT_EQ(inline_status.error_space(), GenericErrorSpace::Get());
  EXPECT_EQ(inline_status.ToString(), "generic::not_found: ");

  Status shared = NotFoundError("no such item");
  EXPECT_TRUE(shared.HasSharedRecordForTesting());
  EXPECT_EQ(shared.error_code(), 5);
  EXPECT_EQ(shared.canonical_code(), error::NOT_FOUND);
  EXPECT_EQ(shared.ToString(), "generic::not_found: no such item");
}

TEST(StatusTest, InvalidAndUnnamedCodes) {
  Status seventeen(17, "m");
  EXPECT_EQ(seventeen.canonical_code(), error::UNKNOWN);
  EXPECT_EQ(seventeen.ToString(), "generic::17: m");
  Status twenty(20, "");
  EXPECT_EQ(twenty.canonical_code(), 20);
  EXPECT_EQ(GenericErrorSpace::Get()->CodeToString(20), "unknown");
  EXPECT_EQ(Status(-3, "").canonical_code(), error::UNKNOWN);
  EXPECT_EQ(Status(-3, "").error_code(), -3);
}

TEST(StatusTest, CodeNamesAndValidity) {
  EXPECT_STREQ(ErrorCodeName(0), "OK");
  EXPECT_STREQ(ErrorCodeName(16), "UNAUTHENTICATED");
  EXPECT_STREQ(ErrorCodeName(2), "UNKNOWN");
  EXPECT_STREQ(ErrorCodeName(20), "UNKNOWN");
  EXPECT_STREQ(ErrorCodeName(17), "UNKNOWN");
  EXPECT_STREQ(ErrorCodeName(-1), "UNKNOWN");
  for (int code = -2; code <= 22; ++code) {
    EXPECT_EQ(error::IsValidCode(code), (code >= 0 && code <= 16) || code == 20) << code;
  }
  EXPECT_EQ(GenericErrorSpace::Get()->CodeToString(error::FAILED_PRECONDITION),
            "failed_precondition");
}

TEST(StatusTest, ConvenienceConstructorsCarryTheirCodes) {
  const std::pair<Status, int32_t> cases[] = {
      {CancelledError("m"), 1},         {UnknownError("m"), 2},
      {InvalidArgumentError("m"), 3},   {DeadlineExceededError("m"), 4},
      {NotFoundError("m"), 5},          {AlreadyExistsError("m"), 6},
      {PermissionDeniedError("m"), 7},  {ResourceExhaustedError("m"), 8},
      {FailedPreconditionError("m"), 9}, {AbortedError("m"), 10},
      {OutOfRangeError("m"), 11},       {UnimplementedError("m"), 12},
      {InternalError("m"), 13},         {UnavailableError("m"), 14},
      {DataLossError("m"), 15},         {UnauthenticatedError("m"), 16},
  };
  for (const auto& [status, code] : cases) {
    EXPECT_EQ(status.error_code(), code);
    EXPECT_EQ(status.error_message(), "m");
  }
}

TEST(StatusTest, CopiesShareTheRecordAndReleaseOnce) {
  // Run under the sanitizer build: a double free or a leak fails the test.
  for (int order = 0; order < 2; ++order) {
    auto* first = new Status(InternalError("shared"));
    auto* second = new Status(*first);
    EXPECT_EQ(second->error_message(), "shared");
    if (order == 0) {
      delete first;
      EXPECT_EQ(second->error_message(), "shared");
      delete second;
    } else {
      delete second;
      EXPECT_EQ(first->error_message(), "shared");
      delete first;
    }
  }
  Status a = InternalError("a");
  Status b = AbortedError("b");
  a = b;
  b = Status();
  EXPECT_EQ(a.error_message(), "b");
  const Status& a_alias = a;
  a = a_alias;  // self-assignment keeps the record alive
  EXPECT_EQ(a.error_message(), "b");
  Status moved = std::move(a);
  EXPECT_TRUE(a.ok());  // NOLINT(bugprone-use-after-move): documented state
  EXPECT_EQ(moved.error_message(), "b");
}

TEST(StatusTest, CopiesAcrossThreads) {
  Status original = UnavailableError("busy");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([original] {
      for (int i = 0; i < 1000; ++i) {
        Status copy = original;
        ASSERT_EQ(copy.error_code(), error::UNAVAILABLE);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(original.error_message(), "busy");
}

TEST(ErrorSpaceTest, RegisteredAtLoadInOrder) {
  const auto spaces = ErrorSpace::RegisteredSpaces();
  ASSERT_EQ(spaces.size(), 2u);
  EXPECT_EQ(spaces[0]->SpaceName(), "generic");
  EXPECT_EQ(spaces[1]->SpaceName(), "util::PosixErrorSpace");
}

TEST(PosixErrorSpaceTest, ErrnoTable) {
  const std::pair<int, int32_t> cases[] = {
      {0, error::OK},
      {ECANCELED, error::CANCELLED},
      {EINVAL, error::INVALID_ARGUMENT},
      {ENOPROTOOPT, error::INVALID_ARGUMENT},
      {ETIMEDOUT, error::DEADLINE_EXCEEDED},
      {ENOENT, error::NOT_FOUND},
      {EEXIST, error::ALREADY_EXISTS},
      {EACCES, error::PERMISSION_DENIED},
      {ENOKEY, error::PERMISSION_DENIED},
      {ENOSPC, error::RESOURCE_EXHAUSTED},
      {EDQUOT, error::RESOURCE_EXHAUSTED},
      {EBADF, error::FAILED_PRECONDITION},
      {EISNAM, error::FAILED_PRECONDITION},
      {ESTALE, error::ABORTED},
      {EOVERFLOW, error::OUT_OF_RANGE},
      {EOPNOTSUPP, error::UNIMPLEMENTED},
      {EAGAIN, error::UNAVAILABLE},
      {EHOSTUNREACH, error::UNAVAILABLE},
      {EIO, error::UNKNOWN},
      {EKEYEXPIRED, error::UNKNOWN},
      {130, error::UNKNOWN},
      {-1, error::UNKNOWN},
  };
  for (const auto& [errno_value, code] : cases) {
    EXPECT_EQ(PosixErrorSpace::CanonicalCodeForErrno(errno_value), code) << errno_value;
  }
  EXPECT_EQ(PosixErrorSpace::Get()->CodeToString(ENOENT), "No such file or directory");
  EXPECT_EQ(PosixErrorSpace::Get()->SpaceName(), "util::PosixErrorSpace");
}

}  // namespace
}  // namespace util

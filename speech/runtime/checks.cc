/*
 * Holds the failure paths of the check macros: both integer forms log through LogIntCheckFailure,
 * and only the aborting one then ends the process.
 */
#include "speech/runtime/checks.h"

#include <cstdlib>

#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace checks_internal {

void CheckTrueFailed(const char* site, int line, const char* condition) {
  VoxletLogError("%s:%d CHECK_TRUE(%s)\n", site, line, condition);
  std::abort();
}

void LogIntCheckFailure(const char* site, int line, const char* op, const char* a_text,
                        long a, const char* b_text, long b) {
  // For n = 9 checked against 8 the text is CHECK_INT_LE(n, 8), followed by n=9 and 8=8.
  VoxletLogError("%s:%d CHECK_INT_%s(%s, %s)\n%s=%ld\n%s=%ld\n", site, line, op, a_text,
                 b_text, a_text, a, b_text, b);
}

void IntCheckFailed(const char* site, int line, const char* op, const char* a_text, long a,
                    const char* b_text, long b) {
  LogIntCheckFailure(site, line, op, a_text, a, b_text, b);
  std::abort();
}

}  // namespace checks_internal
}  // namespace voxlet

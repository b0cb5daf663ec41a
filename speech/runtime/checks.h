// Checks of the audio modules. A failed check writes one line to the voxlet log naming the
// module's source site, the line, the condition text and (for integer comparisons) both
// operands. The VOXLET_CHECK_* forms then abort; the VOXLET_EXPECT_* forms return false
// instead, for checks whose operands come from configuration data, where the caller turns
// the failure into a failed creation. Callable from any thread.
//
// The macros carry a VOXLET_ prefix and take the module site and line as arguments: the
// library also links the base runtime's CHECK family, and the logged site names the module
// ("decimation/structs_alloc:104"), not this build's file layout.
#ifndef SPEECH_RUNTIME_CHECKS_H_
#define SPEECH_RUNTIME_CHECKS_H_

namespace voxlet {
namespace checks_internal {

[[noreturn]] void CheckTrueFailed(const char* site, int line, const char* condition);
void LogIntCheckFailure(const char* site, int line, const char* op, const char* a_text,
                        long a, const char* b_text, long b);
[[noreturn]] void IntCheckFailed(const char* site, int line, const char* op,
                                 const char* a_text, long a, const char* b_text, long b);

}  // namespace checks_internal
}  // namespace voxlet

// Aborting forms, with the site and line given explicitly.
#define VOXLET_CHECK_TRUE(site, line, condition)                                        \
  do {                                                                                  \
    if (!(condition)) ::voxlet::checks_internal::CheckTrueFailed(site, line, #condition); \
  } while (0)

#define VOXLET_CHECK_INT_OP_(site, line, name, op, a, b)                                 \
  do {                                                                                  \
    const long voxlet_check_a_ = static_cast<long>(a);                                  \
    const long voxlet_check_b_ = static_cast<long>(b);                                  \
    if (!(voxlet_check_a_ op voxlet_check_b_)) {                                        \
      ::voxlet::checks_internal::IntCheckFailed(site, line, name, #a, voxlet_check_a_,  \
                                                #b, voxlet_check_b_);                   \
    }                                                                                   \
  } while (0)

#define VOXLET_CHECK_INT_LE(site, line, a, b) VOXLET_CHECK_INT_OP_(site, line, "LE", <=, a, b)
#define VOXLET_CHECK_INT_EQ(site, line, a, b) VOXLET_CHECK_INT_OP_(site, line, "EQ", ==, a, b)
#define VOXLET_CHECK_INT_GE(site, line, a, b) VOXLET_CHECK_INT_OP_(site, line, "GE", >=, a, b)
#define VOXLET_CHECK_INT_GT(site, line, a, b) VOXLET_CHECK_INT_OP_(site, line, "GT", >, a, b)

// Logging forms: an expression that is true when the check holds.
namespace voxlet {
namespace checks_internal {
inline bool ExpectInt(bool holds, const char* site, int line, const char* op,
                      const char* a_text, long a, const char* b_text, long b) {
  if (!holds) LogIntCheckFailure(site, line, op, a_text, a, b_text, b);
  return holds;
}
}  // namespace checks_internal
}  // namespace voxlet

#define VOXLET_EXPECT_INT_OP_(site, name, op, a, b)                                      \
  ::voxlet::checks_internal::ExpectInt(static_cast<long>(a) op static_cast<long>(b), site, \
                                       __LINE__, name, #a, static_cast<long>(a), #b,     \
                                       static_cast<long>(b))

#define VOXLET_EXPECT_INT_LE(site, a, b) VOXLET_EXPECT_INT_OP_(site, "LE", <=, a, b)
#define VOXLET_EXPECT_INT_EQ(site, a, b) VOXLET_EXPECT_INT_OP_(site, "EQ", ==, a, b)
#define VOXLET_EXPECT_INT_GE(site, a, b) VOXLET_EXPECT_INT_OP_(site, "GE", >=, a, b)
#define VOXLET_EXPECT_INT_GT(site, a, b) VOXLET_EXPECT_INT_OP_(site, "GT", >, a, b)

#endif  // SPEECH_RUNTIME_CHECKS_H_

/*
 * Exercises command line flags from stored value to by-name setting: parsing, the set modes,
 * validators, change callbacks, retired names, and flags taken from files or from the environment.
 * The by-name tests obtain a record through RegisteredFlag(), change it with SetFlagByName(), and
 * compare the returned message, the captured stderr and the value rendered by Format(). The
 * registry is shared by the whole process, so a flag keeps its value and its modified state from
 * one test to the next, and most tests use names of their own. Cases that end the process run in
 * death tests, whose registrations vanish with the child process.
 */
#include "base/commandlineflags.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <android/log.h>
#include <android/log_testing.h>

#include "testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base_flags {
namespace {

using ::testing::HasSubstr;

// Ordinary flags of these builds: nameless, reached through their own storage.
BASE_DEFINE_bool(test_bool, false, "");
BASE_DEFINE_int32(test_int32, 300, "");
BASE_DEFINE_string(test_string, "abc", "");
BASE_DEFINE_double(test_double, 0.5, "");

// A registered record with a name, as the by-name operations need.
template <typename T>
FlagObject* NewNamedFlag(const char* name, FlagValueOps ops, const char* file = "test.cc",
                         const char* type_name = "") {
  // Builds the record without registering it; the death tests hand it to RegisterFlag()
  // themselves. The file and type name are parameters because the duplicate-definition messages
  // quote them.
  return new FlagObject(name, kFlagHelpPlaceholder, file, type_name, ops, nullptr);
}

// The registered record of that name, registering it on first use (the registry lives as
// long as the process, and the tests share it).
FlagObject* RegisteredFlag(const char* name, FlagValueOps ops) {
  {
    // FindFlagLocked() expects the registry mutex to be held. The block releases it before the new
    // record is built and registered below.
    absl::MutexLock lock(GetFlagRegistry()->mutex());
    // An existing record is returned as it is and ops is ignored, so callers that share a name, as
    // several do with "flagfile", must pass the same ops.
    if (FlagObject* existing = GetFlagRegistry()->FindFlagLocked(name)) return existing;
  }
  FlagObject* flag = new FlagObject(name, kFlagHelpPlaceholder, "test.cc", "", ops, nullptr);
  GetFlagRegistry()->RegisterFlag(flag, true);
  return flag;
}

std::string Format(FlagObject* flag) {
  // The value is initialized before current_value is read, since a flag that nobody has used yet
  // may not have its value set up.
  InitializeFlag(flag);
  std::string text;
  // The ops function takes untyped pointers; for kFormat the last one must point to a std::string,
  // which receives the text.
  flag->value_ops(FlagOp::kFormat, flag->current_value, &text);
  return text;
}

TEST(FlagValueTest, DefaultsAndMirror) {
  EXPECT_FALSE(FLAGS_test_bool.Get());
  EXPECT_EQ(FLAGS_test_int32.Get(), 300);
  EXPECT_EQ(FLAGS_test_string.Get(), "abc");
  EXPECT_EQ(FLAGS_test_double.Get(), 0.5);
  // Checked after Get() has run above, by which time the mirror must hold a real value instead of
  // the uninitialized marker.
  EXPECT_NE(FLAGS_test_int32.object()->mirror.load(), kFlagMirrorUninitialized);
  EXPECT_STREQ(FLAGS_test_int32.object()->name, "");
}

TEST(FlagValueTest, SetPublishesAndMarksModified) {
  FLAGS_test_int32.Set(-7);
  EXPECT_EQ(FLAGS_test_int32.Get(), -7);
  EXPECT_TRUE(FLAGS_test_int32.object()->modified);
  // Puts back 300, because DefaultsAndMirror reads the same flag and the tests may run in another
  // order. The modified mark is not reset.
  FLAGS_test_int32.Set(300);
}

TEST(FlagParseTest, Bool) {
  const struct {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {
      {"1", true, true},     {"t", true, true},    {"True", true, true},   {"y", true, true},
      {"yes", true, true},   {"0", true, false},   {"F", true, false},     {"false", true, false},
      {"N", true, false},    {"no", true, false},  {"2", false, false},    {"yess", false, false},
      {"", false, false},
#if defined(BASE_FILESYNC_BUILD)
      // The file-sync build compares the whole text, blanks included.
      {" YES ", false, false},
#else
      {" YES ", true, true},
#endif
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected result, so a parser that returns true without writing
    // the value is caught. For "yes" it starts as false and must become true.
    bool value = !c.value;
    EXPECT_EQ(ParseBoolFlag(c.text, &value), c.ok) << "'" << c.text << "'";
    // The output is compared for accepted texts alone; what a rejected text leaves in value is not
    // part of the test.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(FlagParseTest, Integers) {
  int32_t i32 = 0;
  // Hexadecimal needs its prefix, in either case: 0x1F is 1 * 16 + 15 = 31. Without the prefix,
  // "1F" is read as decimal and fails at the F.
  EXPECT_TRUE(ParseInt32Flag("0x1F", &i32));
  EXPECT_EQ(i32, 31);
  EXPECT_TRUE(ParseInt32Flag("0X1f", &i32));
  EXPECT_EQ(i32, 31);
  EXPECT_FALSE(ParseInt32Flag("1F", &i32));
  // Blanks on both sides are accepted around a number.
  EXPECT_TRUE(ParseInt32Flag(" 42 ", &i32));
  EXPECT_EQ(i32, 42);
  EXPECT_TRUE(ParseInt32Flag("-5", &i32));
  EXPECT_EQ(i32, -5);
  EXPECT_TRUE(ParseInt32Flag("+5", &i32));
  // 4294967296 is 2^32, too large for 32 bits. A parser that just cut off the upper bits would
  // store 0 and report success. The 64-bit parser below takes the same text.
  EXPECT_FALSE(ParseInt32Flag("4294967296", &i32));
  EXPECT_FALSE(ParseInt32Flag("", &i32));
  int64_t i64 = 0;
  EXPECT_TRUE(ParseInt64Flag("4294967296", &i64));
  EXPECT_EQ(i64, 4294967296LL);
  uint64_t u64 = 0;
  // The C library's strtoull accepts a minus sign and wraps "-1" to the largest value, so an
  // unsigned parser has to refuse the sign itself.
  EXPECT_FALSE(ParseUint64Flag("-1", &u64));
  // This is 2^64 - 1, the largest value that fits, so the upper limit itself must be accepted.
  EXPECT_TRUE(ParseUint64Flag("18446744073709551615", &u64));
  EXPECT_EQ(u64, 18446744073709551615ULL);
}

TEST(FlagParseTest, DoubleFormatsWithSeventeenDigits) {
  // Seventeen significant digits are enough to tell any two doubles apart, so the printed text
  // reads back as the same value. The price is that 0.1 shows as 0.10000000000000001.
  FlagObject* flag = RegisteredFlag("double_for_format", &DoubleFlagOps);
  EXPECT_EQ(SetFlagByName("double_for_format", "0.1", SET_FLAGS_VALUE),
            "double_for_format set to 0.10000000000000001\n");
  double value;
  // Characters left over after the number make the whole text invalid, while blanks around it do
  // not.
  EXPECT_FALSE(ParseDoubleFlag("0.1x", &value));
  EXPECT_TRUE(ParseDoubleFlag(" 1e3 ", &value));
  EXPECT_EQ(value, 1000.0);
  (void)flag;
}

TEST(SetFlagByNameTest, ModesAndErrors) {
  FlagObject* flag = RegisteredFlag("modes_flag", &Int32FlagOps);
  // A message that reports a change ends in a newline. When SET_FLAG_IF_DEFAULT leaves a modified
  // flag alone, the message below gives the kept value, 5, without one.
  EXPECT_EQ(SetFlagByName("modes_flag", "5", SET_FLAGS_VALUE), "modes_flag set to 5\n");
  EXPECT_EQ(Format(flag), "5");
  // Modified already: set-if-default keeps the value.
  EXPECT_EQ(SetFlagByName("modes_flag", "9", SET_FLAG_IF_DEFAULT), "modes_flag set to 5");
  EXPECT_EQ(Format(flag), "5");
  // The default changes; the modified value stays.
  EXPECT_EQ(SetFlagByName("modes_flag", "7", SET_FLAGS_DEFAULT), "modes_flag set to 7\n");
  // The message above speaks of 7, but that is the new default; the current value is still 5.
  EXPECT_EQ(Format(flag), "5");

  ::testing::internal::CaptureStderr();
  // A text that cannot be parsed gives an empty result and an error on stderr, and leaves the
  // value at 5. The two blanks before "flag" in the expected text are part of the message.
  EXPECT_EQ(SetFlagByName("modes_flag", "seven", SET_FLAGS_VALUE), "");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR: illegal value 'seven' specified for  flag 'modes_flag'"));
  EXPECT_EQ(Format(flag), "5");
  // An unknown name also gives an empty result, so callers can't tell it from a bad value by the
  // return value alone.
  EXPECT_EQ(SetFlagByName("no_such_flag", "1", SET_FLAGS_VALUE), "");
}

TEST(SetFlagByNameTest, SetDefaultOnUnmodifiedFlagSetsValueToo) {
  // Needs a flag that no other test has set, since a modified flag would keep its value when the
  // default changes.
  FlagObject* flag = RegisteredFlag("fresh_default", &Int32FlagOps);
  EXPECT_EQ(SetFlagByName("fresh_default", "11", SET_FLAGS_DEFAULT),
            "fresh_default set to 11\n");
  // Setting the default to 11 moved the current value too, but did not count as a modification.
  // That is why SET_FLAG_IF_DEFAULT still takes effect below and stores 12.
  EXPECT_EQ(Format(flag), "11");
  EXPECT_EQ(SetFlagByName("fresh_default", "12", SET_FLAG_IF_DEFAULT),
            "fresh_default set to 12\n");
}

// Returning true accepts the value. 4 % 2 is 0 and passes; 3 % 2 is 1 and -3 % 2 is -1, so odd
// numbers of either sign are refused.
bool RejectOdd(const char* /*name*/, int32_t value) { return value % 2 == 0; }

TEST(SetFlagByNameTest, ValidatorRejectsAndFlagStays) {
  FlagObject* flag = RegisteredFlag("even_flag", &Int32FlagOps);
  // Validators are attached through the address of the flag's value, not through its name, so the
  // address has to come from the record.
  const int32_t* address = static_cast<const int32_t*>(FlagValueAddress(flag));
  EXPECT_TRUE(RegisterValidateFunction(address, &RejectOdd));
  EXPECT_TRUE(RegisterValidateFunction(address, &RejectOdd));  // same one again
  // Sampled after the validator is registered, so that the comparisons below cover just the two
  // sets: the refused 3 adds nothing, the accepted 4 adds exactly one.
  const uint32_t changes = flag->change_count;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SetFlagByName("even_flag", "3", SET_FLAGS_VALUE), "");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR: failed validation of new value '3' for flag 'even_flag'"));
  EXPECT_EQ(flag->change_count, changes);
  EXPECT_EQ(SetFlagByName("even_flag", "4", SET_FLAGS_VALUE), "even_flag set to 4\n");
  EXPECT_EQ(flag->change_count, changes + 1);
}

TEST(RegisterValidateFunctionTest, UnknownAddressFails) {
  // An ordinary variable that belongs to no registered flag, so the lookup by address finds
  // nothing.
  static int32_t not_a_flag = 0;
  // Earlier log records are dropped first, because the test expects exactly one record, the
  // warning from this call.
  platform_testing::ClearLogRecords();
  EXPECT_FALSE(RegisterValidateFunction(&not_a_flag, &RejectOdd));
  const std::vector<platform_testing::LogRecord> records = platform_testing::LogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_WARN);
  EXPECT_THAT(records[0].text, HasSubstr("Ignoring RegisterValidateFunction() for flag pointer 0x"));
  EXPECT_THAT(records[0].text, HasSubstr(": no flag found at that address"));
}

// Shared by both callbacks below; each part of the test sets it back to 0 before it counts.
int callback_runs = 0;
void CountingCallback() { ++callback_runs; }

// A change callback that itself sets a flag by name. It must not run under the registry
// mutex, or this would deadlock.
void ReentrantCallback() {
  ++callback_runs;
  SetFlagByName("reentrant_target", "1", SET_FLAGS_VALUE);
}

TEST(ChangeCallbackTest, RunsAfterChangeAndMaySetFlagsByName) {
  FlagObject* counted = RegisteredFlag("counted_flag", &BoolFlagOps);
  // The callback belongs to this one record, so setting other flags does not raise the count.
  SetFlagChangeCallback(counted, &CountingCallback);
  callback_runs = 0;
  SetFlagByName("counted_flag", "true", SET_FLAGS_VALUE);
  EXPECT_EQ(callback_runs, 1);
  ::testing::internal::CaptureStderr();
  // "maybe" does not parse, so nothing changes and the callback must not run: the count stays at
  // 1.
  SetFlagByName("counted_flag", "maybe", SET_FLAGS_VALUE);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR: illegal value 'maybe' specified for  flag 'counted_flag'"));
  EXPECT_EQ(callback_runs, 1);

  // The target has to be registered before the source is set, since the source's callback looks it
  // up by name.
  FlagObject* target = RegisteredFlag("reentrant_target", &BoolFlagOps);
  FlagObject* source = RegisteredFlag("reentrant_source", &BoolFlagOps);
  SetFlagChangeCallback(source, &ReentrantCallback);
  callback_runs = 0;
  SetFlagByName("reentrant_source", "1", SET_FLAGS_VALUE);
  // One run, not two: the nested set changes the target, which has no callback of its own. The
  // target reading true shows that the nested call completed.
  EXPECT_EQ(callback_runs, 1);
  EXPECT_TRUE(ReadBoolFlag(target));
}

TEST(RetiredFlagTest, SecondRetiredRegistrationIsAccepted) {
  // Retiring a name twice is tolerated, unlike two normal definitions or a normal definition of a
  // retired name, both of which end the process in the death test below.
  RegisterRetiredBoolFlag("retired_twice");
  RegisterRetiredBoolFlag("retired_twice");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SetFlagByName("retired_twice", "1", SET_FLAGS_VALUE), "");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR: accessing retired flag 'retired_twice'"));
}

TEST(RetiredFlagTest, TracerDebugRefcountsIsRegisteredAtLoad) {
  ::testing::internal::CaptureStderr();
  // The test registers nothing itself, so the retired name must already be in the registry when
  // the tests start.
  EXPECT_EQ(SetFlagByName("tracer_debug_refcounts", "1", SET_FLAGS_VALUE), "");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("accessing retired flag 'tracer_debug_refcounts'"));
}

TEST(FlagRegistryDeathTest, DuplicateDefinitionsExit) {
  // Each block runs in a child process, so its registrations do not reach the parent's registry or
  // the next block. The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_EXIT(
      {
        GetFlagRegistry()->RegisterFlag(NewNamedFlag<int>("dup", &Int32FlagOps, "a.cc"), false);
        GetFlagRegistry()->RegisterFlag(NewNamedFlag<int>("dup", &Int32FlagOps, "b.cc"), false);
      },
      ::testing::ExitedWithCode(1),
      "ERROR: flag 'dup' was defined more than once \\(in files 'a.cc' and 'b.cc'\\)");
  // When the two definitions also differ in type, the message names both types.
  EXPECT_EXIT(
      {
        GetFlagRegistry()->RegisterFlag(
            NewNamedFlag<int>("typed", &Int32FlagOps, "a.cc", "int32"), false);
        GetFlagRegistry()->RegisterFlag(
            NewNamedFlag<int>("typed", &BoolFlagOps, "b.cc", "bool"), false);
      },
      ::testing::ExitedWithCode(1),
      "with types 'int32' and 'bool', respectively");
  // The same name from the same file gets a message of its own, as two differing files can't be
  // named.
  EXPECT_EXIT(
      {
        GetFlagRegistry()->RegisterFlag(NewNamedFlag<int>("same", &Int32FlagOps, "a.cc"), false);
        GetFlagRegistry()->RegisterFlag(NewNamedFlag<int>("same", &Int32FlagOps, "a.cc"), false);
      },
      ::testing::ExitedWithCode(1), "something wrong with flag 'same' in file 'a.cc'");
  // The order matters here: the name is retired first and then defined normally, and the message
  // names the file of the normal definition.
  EXPECT_EXIT(
      {
        RegisterRetiredBoolFlag("was_retired");
        GetFlagRegistry()->RegisterFlag(NewNamedFlag<int>("was_retired", &BoolFlagOps, "n.cc"),
                                        false);
      },
      ::testing::ExitedWithCode(1),
      "retired flag 'was_retired' was defined normally in file 'n.cc'");
}

class FlagFileTest : public ::testing::Test {
 protected:
  // Creates or overwrites a file in the test's directory and returns its full path, which is what
  // the "flagfile" flag takes as its value.
  std::string WriteFile(const std::string& name, const std::string& contents) {
    const std::string path = dir_.File(name);
    FILE* file = fopen(path.c_str(), "w");
    fputs(contents.c_str(), file);
    fclose(file);
    return path;
  }

  base_testing::TempDir dir_;
};

TEST_F(FlagFileTest, FilterLinesSelectFollowingFlags) {
  // A line without a leading dash is a program name filter for the flags after it. file_a comes
  // before any filter and is applied. "some_other_program" does not match, so file_b is skipped.
  // "UNKNOWN" matches the program name expected by ProgramNameTest, so "--nofile_c" is applied,
  // the "no" prefix meaning false.
  FlagObject* a = RegisteredFlag("file_a", &Int32FlagOps);
  FlagObject* b = RegisteredFlag("file_b", &Int32FlagOps);
  FlagObject* c = RegisteredFlag("file_c", &BoolFlagOps);
  FlagObject* flagfile = RegisteredFlag("flagfile", &StringFlagOps);
  (void)flagfile;
  const std::string path = WriteFile(
      "flags_filter.txt",
      "# comment\n--file_a=3\nsome_other_program\n-file_b=4\n\nUNKNOWN\n--nofile_c\n");
  ::testing::internal::CaptureStderr();
  // Setting "flagfile" processes the file at once, and the returned message also carries those of
  // the flags set from it.
  const std::string result = SetFlagByName("flagfile", path.c_str(), SET_FLAGS_VALUE);
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(result, HasSubstr("file_a set to 3"));
  EXPECT_THAT(result, ::testing::Not(HasSubstr("file_b")));
  EXPECT_EQ(Format(a), "3");
  // Still zero: the 4 stood under a filter that did not match.
  EXPECT_EQ(Format(b), "0");
  EXPECT_EQ(Format(c), "false");
  EXPECT_THAT(result, HasSubstr("file_c set to false"));
}

TEST_F(FlagFileTest, UnknownFlagIsReportedAndProcessingGoesOn) {
  FlagObject* d = RegisteredFlag("file_d", &BoolFlagOps);
  RegisteredFlag("flagfile", &StringFlagOps);
  // The unknown flag comes first, so file_d can become true only if processing continues past the
  // error. A bool flag without "=" is set to true.
  const std::string path = WriteFile("flags_unknown.txt", "--missing=1\n--file_d\n");
  ::testing::internal::CaptureStderr();
  SetFlagByName("flagfile", path.c_str(), SET_FLAGS_VALUE);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR: flag 'missing' specified in " + path + " does not exist"));
  EXPECT_EQ(Format(d), "true");
}

TEST(FlagListDeathTest, BadEntriesExit) {
  // GoogleTest runs suites whose names end in DeathTest before the others, so "flagfile" is not
  // yet registered by FlagFileTest when the child defines it. Otherwise the child would exit with
  // the duplicate-definition message instead.
  EXPECT_EXIT(
      {
        GetFlagRegistry()->RegisterFlag(NewNamedFlag<int>("flagfile", &StringFlagOps), false);
        SetFlagByName("flagfile", "a,,b", SET_FLAGS_VALUE);
      },
      ::testing::ExitedWithCode(1), "ERROR: empty flaglist entry");
  // A file that can't be opened also ends the process with code 1, in contrast to an unknown flag
  // inside a readable file, which is just reported.
  EXPECT_EXIT(
      {
        GetFlagRegistry()->RegisterFlag(NewNamedFlag<int>("flagfile", &StringFlagOps), false);
        SetFlagByName("flagfile", "/no/such/flag/file", SET_FLAGS_VALUE);
      },
      ::testing::ExitedWithCode(1), "/no/such/flag/file");
}

TEST(EnvironmentFlagsTest, FromEnvAndTryFromEnv) {
  FlagObject* e = RegisteredFlag("env_flag", &Int32FlagOps);
  RegisteredFlag("fromenv", &StringFlagOps);
  RegisteredFlag("tryfromenv", &StringFlagOps);
  // Clears any value inherited from the surrounding environment, so the first lookups find
  // nothing.
  unsetenv("FLAGS_env_flag");
  ::testing::internal::CaptureStderr();
  // The value names a flag, and the variable read is that name with "FLAGS_" in front. If it is
  // missing, "fromenv" reports an error while "tryfromenv" below stays silent.
  SetFlagByName("fromenv", "env_flag", SET_FLAGS_VALUE);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR: FLAGS_env_flag not found in environment"));
  ::testing::internal::CaptureStderr();
  SetFlagByName("tryfromenv", "env_flag", SET_FLAGS_VALUE);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  setenv("FLAGS_env_flag", "77", 1);
  // The variable holds 77, so env_flag itself becomes 77 and its message is part of the result.
  const std::string result = SetFlagByName("tryfromenv", "env_flag", SET_FLAGS_VALUE);
  EXPECT_THAT(result, HasSubstr("env_flag set to 77"));
  EXPECT_EQ(Format(e), "77");
  // A variable whose value is "fromenv" would send the lookup back to the same variable without
  // end, so this is reported instead of followed.
  setenv("FLAGS_env_flag", "fromenv", 1);
  ::testing::internal::CaptureStderr();
  SetFlagByName("fromenv", "env_flag", SET_FLAGS_VALUE);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("infinite recursion on environment flag 'env_flag'"));
  // The environment belongs to the whole process, so the variable is removed again.
  unsetenv("FLAGS_env_flag");
}

TEST(ProgramNameTest, DefaultIsUnknown) {
  // The "UNKNOWN" filter line in FilterLinesSelectFollowingFlags relies on this same name.
  EXPECT_STREQ(ProgramInvocationShortName(), "UNKNOWN");
}

}  // namespace
}  // namespace base_flags

/*
 * Tests program start-up: named initializers, the policy for installing signal handlers, the
 * message for a pure virtual call, and the conditions for releasing memory in the background. An
 * initializer registers itself when it is constructed, is found by type and name, and runs its
 * body when it is first required. The signal tests change process-wide switches and the
 * signal_groups flag, which their fixture resets after each test. Fatal cases run in a child
 * process through EXPECT_DEATH.
 */
#include "base/init_zarnex.h"

#include <signal.h>

#include <string>
#include <vector>

#include <android/log_testing.h>

#include "base/logging.h"
#include "base/zarnexinit.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Outside any unnamed namespace: with internal linkage the compiler may assume that the
// pure method is never called and skip straight to the override.
namespace a {
class B;
void CallPure(B* object);
// Through a volatile pointer, so the compiler cannot see which function runs.
void (*volatile call_pure)(B*) = &CallPure;

class B {
 public:
  // While this constructor runs, the object is still a B, even when a C is being built, so the
  // virtual call lands on the pure method and not on the override in C.
  B() { call_pure(this); }
  virtual ~B() = default;
  virtual void Pure() = 0;
};
// Defined after the class because the call needs B to be complete; the declaration above lets the
// pointer be set up earlier.
void CallPure(B* object) { object->Pure(); }
class C : public B {
 public:
  void Pure() override {}
};
}  // namespace a

namespace base_init {
namespace {

int test_module_runs = 0;
void TestModuleBody() { ++test_module_runs; }

// A global object, so it registers itself during static initialization, before the tests start.
ZarnexInitializer test_module("module", "init_test_module", &TestModuleBody);

TEST(ZarnexInitializerTest, RegistrationDoesNotRunTheBody) {
  EXPECT_EQ(FindInitializer("module", "init_test_module"), &test_module);
  // Depends on running before RequireRunsOnce, which runs the body and leaves the count at 1 and
  // done() true for the rest of the process. GoogleTest runs the tests of a suite in the order
  // they are defined unless told to shuffle.
  EXPECT_EQ(test_module_runs, 0);
  EXPECT_FALSE(test_module.done());
}

TEST(ZarnexInitializerTest, LibraryModulesAreRegistered) {
  EXPECT_NE(FindInitializer("module", "logging"), nullptr);
  EXPECT_NE(FindInitializer("module", "command_line_flags_parsing"), nullptr);
  EXPECT_NE(FindInitializer("module", "command_line_flags_parsed"), nullptr);
  EXPECT_NE(FindInitializer("module", "malloc_memory_release_thread"), nullptr);
}

TEST(ZarnexInitializerTest, RequireRunsOnce) {
  REQUIRE_MODULE_INITIALIZED(init_test_module);
  // The second request finds the module done and must not run the body again, so the count below
  // is 1 and not 2.
  REQUIRE_MODULE_INITIALIZED(init_test_module);
  EXPECT_EQ(test_module_runs, 1);
  EXPECT_TRUE(test_module.done());
}

void Nothing() {}

TEST(ZarnexInitializerDeathTest, DuplicateNameIsFatal) {
  // The library has already registered "logging" for this type, as LibraryModulesAreRegistered
  // checks, so one more registration is enough to clash.
  EXPECT_DEATH(
      { ZarnexInitializer second("module", "logging", &Nothing); },
      "There is more than one initializer with name 'logging'");
}

TEST(ZarnexInitializerDeathTest, LateRegistrationOnlyLogs) {
  // The type is marked as executed before the initializer is built, which is what makes the
  // registration late. It is logged and the process goes on, so no child process is needed.
  MarkInitializerTypeExecuted("late_type");
  platform_testing::ClearLogRecords();
  ZarnexInitializer late("late_type", "late_one", &Nothing);
  const std::vector<platform_testing::LogRecord> records = platform_testing::LogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0].text,
              ::testing::HasSubstr("Registering initializer 'late_one' too late: some "
                                   "initializers of type 'late_type' have executed"));
}

TEST(ZarnexInitializerDeathTest, FlagParsingGuardsAreFatal) {
  // Either request is fatal when it is made outside the flag parsing that InitZarnex performs. The
  // expected message is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing),
               "Check failed: doing_command_line_flags_parsing Can't call "
               "REQUIRE_MODULE_INITIALIZED\\(command_line_flags_parsing\\): InitZarnex does it "
               "for you.");
  EXPECT_DEATH(REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed),
               "Check failed: after_command_line_flags_parsing Can't call "
               "REQUIRE_MODULE_INITIALIZED\\(command_line_flags_parsed\\)");
}

TEST(ZarnexInitializerTest, LoggingModuleAppliesVmodule) {
  // The flag is set before the module is required, because the module's body is what applies it.
  base_logging::FLAGS_vmodule = "init_vmodule_probe=4";
  RequireModuleInitialized("logging");
  base_logging::VLogSite site(base_logging::kVLogSiteInitial);
  // The pattern names the file without directory or extension, so "init_vmodule_probe" matches
  // "x/init_vmodule_probe.cc", and level 4 is within the limit of 4.
  EXPECT_TRUE(base_logging::VLogSiteIsOn(&site, 4, "x/init_vmodule_probe.cc"));
  base_logging::FLAGS_vmodule.clear();
}

class SignalPolicyTest : public ::testing::Test {
 protected:
  // These settings are process-wide, so each test must leave them as the next one expects to find
  // them.
  void TearDown() override {
    SetSignalGroupSwitch(false);
    SetFailureSignalsEnabled(true);
    FLAGS_signal_groups.Set("failure,profiling,timers,stackdump");
  }
};

TEST_F(SignalPolicyTest, Defaults) {
  EXPECT_TRUE(SignalGroupEnabled("hup", SIGHUP));
  EXPECT_TRUE(SignalGroupEnabled("pipe", SIGPIPE));
  EXPECT_FALSE(SignalGroupEnabled("stackdump", 30));
  EXPECT_FALSE(ShouldInstallSignalHandler("stackdump", 30));
}

TEST_F(SignalPolicyTest, SwitchOnAndDashedEntries) {
  SetSignalGroupSwitch(true);
  // With the switch on, the list decides: "stackdump" is listed and enabled, the dash turns "pipe"
  // off, and "profiling" is not mentioned and so is off.
  FLAGS_signal_groups.Set("stackdump,-pipe");
  EXPECT_TRUE(SignalGroupEnabled("stackdump", 30));
  EXPECT_FALSE(SignalGroupEnabled("pipe", SIGPIPE));
  EXPECT_FALSE(SignalGroupEnabled("profiling", 27));
  // An entry can also be a signal number, which then matches whatever the group is called.
  FLAGS_signal_groups.Set("30");
  EXPECT_TRUE(SignalGroupEnabled("anything", 30));
}

TEST_F(SignalPolicyTest, SwitchOffOnlyDashesApply) {
  // With the switch off, the dash still disables "hup", but listing "stackdump" does not enable
  // it.
  FLAGS_signal_groups.Set("-hup,stackdump");
  EXPECT_FALSE(SignalGroupEnabled("hup", SIGHUP));
  EXPECT_FALSE(SignalGroupEnabled("stackdump", 30));
}

TEST_F(SignalPolicyTest, ForeignHandlerBlocksInstallation) {
  SetSignalGroupSwitch(true);
  struct sigaction action = {};
  action.sa_handler = [](int) {};
  struct sigaction old;
  // The previous handler is saved so that it can be put back before the last check.
  sigaction(SIGUSR2, &action, &old);
  EXPECT_FALSE(ShouldInstallSignalHandler("usr2", SIGUSR2) &&
               SignalGroupEnabled("usr2", SIGUSR2));
  // Even a group that is listed must not replace a handler installed by someone else.
  FLAGS_signal_groups.Set("usr2");
  EXPECT_FALSE(ShouldInstallSignalHandler("usr2", SIGUSR2));
  sigaction(SIGUSR2, &old, nullptr);
  // The list still contains "usr2", so the one thing that changed is the handler; with the old one
  // back, installation is allowed.
  EXPECT_TRUE(ShouldInstallSignalHandler("usr2", SIGUSR2));
}

TEST_F(SignalPolicyTest, FailureSignals) {
  for (int signal_number : {4, 5, 6, 7, 8, 11, 15}) {
    EXPECT_TRUE(IsHandledFailureSignal(signal_number)) << signal_number;
  }
  EXPECT_FALSE(IsHandledFailureSignal(2));
  // Turning the failure signals off makes 11, accepted in the loop above, count as not handled.
  SetFailureSignalsEnabled(false);
  EXPECT_FALSE(IsHandledFailureSignal(11));
}

TEST(PureVirtualDeathTest, NamesTheClass) {
  // Building the object is enough to trigger the call. The message names B, not C, because B's
  // constructor is the one running.
  EXPECT_DEATH({ a::C c; },
               "C\\+\\+ pure virtual method on class a::B invoked in constructor/destructor; ");
}

TEST(MemoryReleaserTest, StaysOffWhenThreadsAreNotAllowedOrRateIsZero) {
  // Either condition alone must keep the releaser off. The first call has threads forbidden; the
  // second allows them again but has a rate of 0.
  SetThreadCreationAllowed(false);
  MemoryReleaser();
  EXPECT_FALSE(MemoryReleaserStarted());
  SetThreadCreationAllowed(true);
  SetMemoryReleaseRate(0);
  MemoryReleaser();
  EXPECT_FALSE(MemoryReleaserStarted());
  // Leaves a rate above zero behind for whatever runs later in the process.
  SetMemoryReleaseRate(1048576);
}

}  // namespace
}  // namespace base_init

// The program's start-up against a synchronous fake init and a simulated /proc, and its loop
// over a socket pair and over the abstract socket: reply framing, malformed frames, poll
// time-outs, reconnection and an absent server.
#include "factory_test/remotebench/program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/clock.h"
#include "cutils/properties.h"
#include "cutils/sockets.h"
#include "factory_test/common/testing/creation_orders.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/rb_log.h"
#include "factory_test/remotebench/services.h"
#include "factory_test/remotebench/testing/fake_hal_modules.h"
#include "factory_test/remotebench/tests/frame.h"
#include "sys/system_properties_testing.h"
#include "testing/hang_guard.h"

namespace remotebench {
namespace {

using remotebench_testing::Frame;
using remotebench_testing::Logged;

int LoggedCount(const std::string& text) {
  int n = 0;
  for (const auto& r : platform_testing::LogRecords()) n += r.text.find(text) != std::string::npos ? 1 : 0;
  return n;
}

int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
  return n;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remotebench_testing::ResetStandIns(0.0001);
    platform_testing::ClearSystemProperties();
    // The phone's power files: start-up takes the program's wake lock through them.
    for (const char* f : {"/sys/power/wake_lock", "/sys/power/wake_unlock", "/sys/power/state"}) root_.Write(f, "");
    // A fake init that answers each request at once, so the order is all there is to see.
    platform_testing::SetPropertyWatcher([this](const std::string& name, const std::string& value) {
      if (name != "ctl.start" && name != "ctl.stop") return;
      requests_.push_back(name.substr(4) + " " + value);
      property_set(("init.svc." + value).c_str(), name == "ctl.start" ? "running" : "stopped");
    });
  }
  void TearDown() override {
    platform_testing::SetPropertyWatcher(nullptr);
    platform_testing::ClearSystemProperties();
    android_platform::SetTimeScale(1.0);
  }
  ProgramOptions Options() {
    ProgramOptions options;
    options.modules = modules_.Loader();
    options.at = [this](int slot, const char* command, char* answer, int size) {
      at_calls_.push_back(std::to_string(slot) + " " + command);
      std::snprintf(answer, static_cast<size_t>(size), "+EUICC: 0,1\r\nOK\r\n");
      return 0;
    };
    return options;
  }

  factory_testing::FactoryRoot root_{false};
  remotebench_testing::FakeHalModules modules_;
  std::vector<std::string> requests_;
  std::vector<std::string> at_calls_;
};

TEST_F(ProgramTest, StartUpStopsTheFrameworkThroughInitInOrder) {
  for (const char* service : {"bootanim", "netd", "surfaceflinger", "zygote"}) {
    property_set((std::string("init.svc.") + service).c_str(), "running");
  }
  property_set("init.svc.media", "stopped");
  root_.Write("/proc/120/status", "Name:\tsystem_server_helper\nState:\tS\n");
  root_.Write("/proc/345/status", "Name:\tsystem_server\nState:\tS\n");
  root_.Write("/proc/self/status", "Name:\tsystem_server\n");  // not a process id
  std::filesystem::create_directories(root_.Host("/proc/77"));  // no status file: skipped

  Program program(Options());
  EXPECT_EQ(program.test_Init(), 0);
  EXPECT_EQ(requests_, (std::vector<std::string>{"start media", "stop bootanim", "stop netd", "stop surfaceflinger",
                                                 "stop zygote"}));
  const auto commands = android_platform_testing::ShellCommands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "kill -15 345"), commands.end());  // recorded, never sent
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("kill", 0) == 0; }),
            1);
  EXPECT_TRUE(Logged("system_service pid = 345"));
  EXPECT_EQ(root_.Read("/sys/power/wake_lock"), "wl_remotebench");

  // Every built-in handler is in its slot; 4, 14, 19, 20 and 24 to 31 stay empty.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const bool empty = slot == 4 || slot == 14 || slot == 19 || slot == 20 || slot >= 24;
    EXPECT_EQ(program.table().HasHandler(slot), !empty) << slot;
  }
  program.StartDisplay();
  ASSERT_FALSE(modules_.light_calls.empty());
  EXPECT_EQ(modules_.light_calls.back().light, "backlight");
  EXPECT_EQ(modules_.light_calls.back().state.color & 0xFF, 50u);

  // SIGHUP runs the release once; the next delivery would take the default action. The
  // debug file gets the signal's line, its number written as a plain decimal.
  root_.Write("/data/.keep", "");
  dbgMsg2FileEnable(true);
  rb_log(ANDROID_LOG_INFO, kLoopTag, "before the signal\n");  // opens the debug file
  raise(SIGHUP);
  dbgMsg2FileEnable(false);
  dbgMsg2FileClose();
  EXPECT_NE(root_.Read("/data/remotebench.log").find("W signalProcess(): On signal: 1\n"), std::string::npos)
      << root_.Read("/data/remotebench.log");
  EXPECT_EQ(root_.Read("/sys/power/wake_unlock"), "wl_remotebench");
  struct sigaction now = {};
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  signal(SIGABRT, SIG_DFL);
}

// /proc lists its entries in an order of its own: whatever it is, of several processes with
// the name the first in number order is taken (pid 9 before pid 10 and pid 345).
TEST(PidByNameTest, TakesTheFirstProcessInNumberOrderWhateverTheListing) {
  const std::vector<int> pids = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 100, 345, 1000, 4000};
  for (const auto& c : factory_testing::CreationOrders(pids)) {
    SCOPED_TRACE(c.name);
    factory_testing::FactoryRoot root(false);
    root.Write("/proc/1/status", "Name:\tinit\n");
    for (int pid : c.created) root.Write("/proc/" + std::to_string(pid) + "/status", "Name:\tsystem_server\n");
    EXPECT_EQ(utilGetPidByName("system_server"), 9);
    EXPECT_EQ(utilGetPidByName("init"), 1);
  }
}

TEST_F(ProgramTest, ZygoteThatWillNotStopLeavesSystemServerAlone) {
  platform_testing::SetPropertyWatcher(nullptr);  // init answers nothing
  property_set("init.svc.zygote", "running");
  root_.Write("/proc/345/status", "Name:\tsystem_server\n");
  EXPECT_EQ(utilDisableService("zygote"), -1);
  EXPECT_EQ(LoggedCount("svc 'zygote' status = running"), 3);  // three requests, no fourth read
  EXPECT_EQ(utilDisableService("absent"), -1);
  EXPECT_EQ(utilGetPidByName("system_server"), 345);
  EXPECT_EQ(utilGetPidByName("system"), -1);  // whole names only
  Program program(Options());
  program.test_Init();
  const auto commands = android_platform_testing::ShellCommands();
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("kill", 0) == 0; }),
            0);
  signal(SIGHUP, SIG_DFL);
  signal(SIGABRT, SIG_DFL);
}

// The loop's side of one connection, served on a thread over a socket pair.
class ConnectionTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    program_ = std::make_unique<Program>(Options());
    program_->test_Init();
    server_ = std::thread([this] {
      std::atomic<bool> never{false};
      program_->RunOne(ends_[1], never);
    });
  }
  void TearDown() override {
    close(ends_[0]);
    server_.join();
    close(ends_[1]);
    program_.reset();
    signal(SIGHUP, SIG_DFL);
    signal(SIGABRT, SIG_DFL);
    ProgramTest::TearDown();
  }
  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(ends_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  bool ReadExactly(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t r = read(ends_[0], out + done, n - done);
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
  // One reply: the result word and its data.
  std::pair<int32_t, std::vector<uint8_t>> Reply() {
    uint8_t word[4];
    if (!ReadExactly(word, 4)) return {INT32_MIN, {}};
    int32_t result;
    std::memcpy(&result, word, 4);
    std::vector<uint8_t> data(result > 0 ? static_cast<size_t>(result) : 0);
    if (!data.empty() && !ReadExactly(data.data(), data.size())) return {INT32_MIN, {}};
    return {result, data};
  }
  std::pair<int32_t, std::vector<uint8_t>> Ask(const std::vector<uint8_t>& frame) {
    Send(frame);
    return Reply();
  }

  int ends_[2] = {-1, -1};
  std::unique_ptr<Program> program_;
  std::thread server_;
};

TEST_F(ConnectionTest, RepliesAreAWordAndThatManyBytes) {
  auto [result, data] = Ask(Frame(4));  // an empty slot
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(data.empty());
  std::tie(result, data) = Ask(Frame(0x20));
  EXPECT_EQ(result, -1);
  std::tie(result, data) = Ask(Frame(0, {0}));
  EXPECT_GT(result, 0);
  EXPECT_EQ(std::string(data.begin(), data.end()).rfind("Remotebench Version: RemoteBench for android", 0), 0u);
  EXPECT_EQ(data.back() != 0, true);  // without its zero
  std::tie(result, data) = Ask(Frame(3, {5}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(data, std::vector<uint8_t>{2});
  std::tie(result, data) = Ask(Frame(9, {1}));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(at_calls_, std::vector<std::string>{"1 AT+EUICC?"});
  std::tie(result, data) = Ask(Frame(1, {2}));
  EXPECT_EQ(result, 6);
  EXPECT_EQ(data, (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0, 0}));
}

TEST_F(ConnectionTest, MalformedFramesAnswerErrorsAndTheLoopGoesOn) {
  for (size_t n = 1; n < 8; ++n) {
    std::vector<uint8_t> frame = Frame(0, {0});
    frame.resize(n);
    auto [result, data] = Ask(frame);
    EXPECT_EQ(result, -1) << n;
  }
  std::vector<uint8_t> lying = Frame(3, {5});
  lying[4] = 0xFF;  // a length beyond what came
  EXPECT_EQ(Ask(lying).first, 1);
  EXPECT_EQ(Ask(Frame(3, {5}, 'x')).first, 1);  // a wrong type is logged and served
  EXPECT_TRUE(Logged("Asserted"));
  EXPECT_EQ(Ask(Frame(40)).first, -1);
  // Two frames in one write are one request; one frame in two writes is two.
  std::vector<uint8_t> two = Frame(3, {5});
  std::vector<uint8_t> second = Frame(1, {2});
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(Ask(two).first, 1);
  std::vector<uint8_t> whole = Frame(3, {5});
  EXPECT_EQ(Ask(std::vector<uint8_t>(whole.begin(), whole.begin() + 5)).first, -1);
  EXPECT_EQ(Ask(std::vector<uint8_t>(whole.begin() + 5, whole.end())).first, -1);
  EXPECT_EQ(Ask(Frame(3, {5})).first, 1);  // still serving
  // Poll time-outs (30 s, scaled) keep the connection.
  const int timeouts = LoggedCount("poll() timeout: 30000 ms");
  hang_guard::AwaitTrue([&] { return LoggedCount("poll() timeout: 30000 ms") >= timeouts + 3; },
                          R"(LoggedCount("poll() timeout: 30000 ms") >= timeouts + 3)");
  EXPECT_EQ(Ask(Frame(3, {5})).first, 1);
}

TEST_F(ProgramTest, AbsentServerIsRetriedEverySecondWithoutLeaks) {
  setenv("FT_SOCKET_PREFIX", (std::filesystem::path(root_.path()).filename().string() + "_").c_str(), 1);
  Program program(Options());
  const int before = OpenDescriptors();
  std::atomic<bool> stop{false};
  std::thread loop([&] { program.RunLoop(stop); });
  hang_guard::AwaitTrue([&] { return LoggedCount("error: sck = -1") >= 20; },
                          R"(LoggedCount("error: sck = -1") >= 20)");
  stop = true;
  loop.join();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_GE(LoggedCount("error: sck = -1, errno = 111"), 20);  // ECONNREFUSED
  unsetenv("FT_SOCKET_PREFIX");
}

TEST_F(ProgramTest, ServerCloseBringsAReconnectAndAFreshGreeting) {
  setenv("FT_SOCKET_PREFIX", (std::filesystem::path(root_.path()).filename().string() + "_").c_str(), 1);
  int server = socket_local_server(kServerSocket, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  ASSERT_GE(server, 0);
  Program program(Options());
  std::atomic<bool> stop{false};
  std::thread loop([&] { program.RunLoop(stop); });
  for (int round = 0; round < 3; ++round) {
    int conn = accept(server, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    char greeting[14] = {};
    size_t got = 0;
    while (got < 13) {
      ssize_t n = read(conn, greeting + got, 13 - got);
      ASSERT_GT(n, 0);
      got += static_cast<size_t>(n);
    }
    EXPECT_STREQ(greeting, "ImRemotebench");
    if (round == 2) stop = true;
    close(conn);
  }
  loop.join();
  close(server);
  EXPECT_EQ(LoggedCount("aha, im connect to server."), 3);
  unsetenv("FT_SOCKET_PREFIX");
}

}  // namespace
}  // namespace remotebench

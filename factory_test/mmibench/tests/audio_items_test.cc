// The main loopback and receiver items and the audio test channel: the pipe's reader
// records each command; partial writes go on, a pipe nobody drains is given up after 1 s,
// and the fallback pipe serves when the first has no reader.
#include "factory_test/mmibench/audio_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "android_platform/devices_testing.h"
#include "android_platform/mixer_testing.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/modem_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {
namespace {

// A FIFO at a phone path with a reader end open in this process.
class AudioPipe {
 public:
  AudioPipe(const factory_testing::FactoryRoot& root, const char* phone_path) {
    std::string host = root.Host(phone_path);
    std::filesystem::create_directories(host.substr(0, host.rfind('/')));
    EXPECT_EQ(mkfifo(host.c_str(), 0600), 0);
    fd_ = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~AudioPipe() { close(fd_); }
  void Shrink(int bytes) { fcntl(fd_, F_SETPIPE_SZ, bytes); }
  // Everything written so far.
  std::string Drain() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class AudioItemsTest : public ModemPhoneTest {};

TEST_F(AudioItemsTest, CommandsReachTheFirstPipeOrTheFallback) {
  EXPECT_EQ(SendAudioTestCmd(nullptr, 4), -1);
  EXPECT_EQ(SendAudioTestCmd("out_devices_test=0", 18), -1);  // no pipe at all
  AudioPipe fallback(root_, kAudioPipeFallback);
  EXPECT_EQ(SendAudioTestCmd("out_devices_test=0", 18), 18);
  EXPECT_EQ(fallback.Drain(), "out_devices_test=0");
  AudioPipe first(root_, kAudioPipe);
  EXPECT_EQ(SendAudioTestCmd("abc", 3), 3);
  EXPECT_EQ(first.Drain(), "abc");
  EXPECT_EQ(fallback.Drain(), "");
}

TEST_F(AudioItemsTest, PartialWritesGoOnAndAnUndrainedPipeIsGivenUp) {
  AudioPipe pipe(root_, kAudioPipe);
  pipe.Shrink(4096);
  std::string big(20000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::atomic<bool> done{false};
  // Real time while the reader drains: a busy machine may leave it unscheduled for longer
  // than a scaled second.
  android_platform::SetTimeScale(1);
  // The writer's end is read before the drain: a drain that began after the writer
  // returned has seen every byte, so stopping on it never leaves the last chunk unread.
  std::thread reader([&] {
    hang_guard::AwaitTrue(
        [&] {
          bool writer_returned = done.load();
          std::string part = pipe.Drain();
          received += part;
          return received.size() >= big.size() || (part.empty() && writer_returned);
        },
        "the audio command's bytes or its return");
  });
  EXPECT_EQ(SendAudioTestCmd(big.data(), static_cast<int>(big.size())), 20000);
  done = true;
  reader.join();
  EXPECT_EQ(received, big);
  android_platform::SetTimeScale(0.001);

  // Nobody reads: what fits is written, then the command is given up after 1 s (scaled).
  auto start = android_platform::MonotonicNow();
  int written = SendAudioTestCmd(big.data(), static_cast<int>(big.size()));
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 20000);
  EXPECT_GE(android_platform::MonotonicNow() - start, android_platform::Scaled(std::chrono::seconds(1)));
}

TEST_F(AudioItemsTest, ReceiverPlaysUntilTheVerdict) {
  AudioPipe pipe(root_, kAudioPipe);
  auto item = std::async(std::launch::async, [] { return test_receiver_start(); });
  AwaitButtonWait();
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
  EXPECT_EQ(Verdict(12), RL_FAIL);
  EXPECT_EQ(pipe.Drain(),
            "out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;"
            "filepath=/system/media/engtest_sample.pcm;out_devices_test=0");
}

TEST_F(AudioItemsTest, MainLoopbackRoutesMicToSpeaker) {
  auto item = std::async(std::launch::async, [] { return test_mainloopback_start(); });
  AwaitButtonWait();
  PressKey(KEY_VOLUMEDOWN);
  EXPECT_EQ(item.get(), RL_PASS);
  EXPECT_EQ(Verdict(9), RL_PASS);
  EXPECT_EQ(Loops(), (std::vector<std::string>{"0,0,0,0,0,0", "1,1,8,2,3,0", "4,,,,,,2,1", "0,1,8,2,3,0"}));
}

class SoundTriggerTest : public PhoneTest {
 protected:
  void SetUp() override {
    android_platform_testing::ResetMixers();
    PhoneTest::SetUp();
    android_platform::SetTimeScale(0.01);
    android_platform_testing::SetMixerControls(0, {"micbias2 power"});
    root_.Write("/dev/rt5512", "dsp rt5512\n");
    root_.Write("/system/etc/mmibench/SMicTD1.dat", kFirmware);
  }
  void TearDown() override {
    PhoneTest::TearDown();
    android_platform_testing::ResetMixers();
  }
  // What the program wrote to the DSP, once the item has closed it.
  static std::string DspBytes(int peer) {
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = read(peer, buffer, sizeof(buffer))) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
  }
  static std::vector<int> BiasValues() {
    std::vector<int> values;
    for (const auto& w : android_platform_testing::MixerWrites()) values.push_back(w.value);
    return values;
  }
  static int StopRequests() {
    int n = 0;
    for (const auto& c : android_platform_testing::DeviceCalls()) n += c.call == "ioctl" && c.argument == 2;
    return n;
  }
  static constexpr const char* kFirmware = "FW\x01\x02\x03firmware";
};

TEST_F(SoundTriggerTest, WakeUpPasses) {
  auto item = std::async(std::launch::async, [] { return test_soundtrigger_start(); });
  AwaitButtonWait(1);
  int peer = android_platform_testing::DevicePeer("/dev/rt5512");
  ASSERT_GE(peer, 0);
  PressKey(KEY_VIR_NEXT_PAGE);  // Start
  AwaitButtonWait(2);
  ASSERT_EQ(write(peer, "\x01", 1), 1);
  EXPECT_EQ(item.get(), RL_PASS);
  EXPECT_EQ(Verdict(46), RL_PASS);
  EXPECT_EQ(DspBytes(peer), std::string("0") + kFirmware + "1" + "0");
  EXPECT_EQ(BiasValues(), (std::vector<int>{1, 0}));
  EXPECT_EQ(StopRequests(), 1);
  EXPECT_EQ(android_platform_testing::OpenMixers(), 0);
}

TEST_F(SoundTriggerTest, SilentDspTimesOutAfterThirtyOneSeconds) {
  auto item = std::async(std::launch::async, [] { return test_soundtrigger_start(); });
  AwaitButtonWait(1);
  PressKey(KEY_VIR_NEXT_PAGE);
  auto start = android_platform::MonotonicNow();
  EXPECT_EQ(item.get(), RL_FAIL);
  EXPECT_GE(android_platform::MonotonicNow() - start, android_platform::Scaled(std::chrono::seconds(31)));
  EXPECT_EQ(CountLogs("mmitest tel test failed"), 1);
  EXPECT_EQ(StopRequests(), 1);
}

TEST_F(SoundTriggerTest, FailKeyAtStartOrMissingFirmwareNeverStartsRecognition) {
  auto item = std::async(std::launch::async, [] { return test_soundtrigger_start(); });
  AwaitButtonWait(1);
  int peer = android_platform_testing::DevicePeer("/dev/rt5512");
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
  EXPECT_EQ(DspBytes(peer), std::string("0") + kFirmware + "0");
  EXPECT_EQ(BiasValues(), (std::vector<int>{0}));
  EXPECT_EQ(StopRequests(), 0);

  unlink(root_.Host("/system/etc/mmibench/SMicTD1.dat").c_str());
  platform_testing::ClearLogRecords();
  EXPECT_EQ(test_soundtrigger_start(), RL_FAIL);
  EXPECT_EQ(CountLogs("load dsp firmware fail"), 1);
  EXPECT_EQ(CountLogs("mmitest waite key"), 0);
}

}  // namespace
}  // namespace mmibench_testing

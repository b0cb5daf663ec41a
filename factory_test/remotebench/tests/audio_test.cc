#include "factory_test/remotebench/audio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "android_platform/clock.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/testing/fake_audio_service.h"
#include "factory_test/remotebench/tests/frame.h"
#include "testing/hang_guard.h"

namespace remotebench {
namespace {

using remotebench_testing::FakeAudioService;
using remotebench_testing::Logged;

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override { remotebench_testing::ResetStandIns(0.0001); }
  void TearDown() override { android_platform::SetTimeScale(1.0); }

  int In(std::vector<uint8_t> payload) {
    return audio_.testAudioIN(payload.data(), static_cast<int>(payload.size()), rsp_, sizeof(rsp_));
  }
  // The playback steps print to standard output; the fixture keeps what they printed.
  int Out(std::vector<uint8_t> payload) {
    ::testing::internal::CaptureStdout();
    const int result =
        audio_.testAudioOUT(payload.data(), static_cast<int>(payload.size()), rsp_, sizeof(rsp_));
    printed_ += ::testing::internal::GetCapturedStdout();
    return result;
  }
  std::string TakePrinted() { return std::exchange(printed_, std::string()); }
  // Runs `call` on a handler thread and answers its key wait with `key`. Real time here: the
  // key goes in while the handler waits (after it emptied the queue), with 10 s to spare.
  int Answered(int key, const std::function<int()>& call) {
    android_platform::SetTimeScale(1.0);
    int result = 0;
    std::atomic<bool> done{false};
    std::thread handler([&] {
      result = call();
      done = true;
    });
    hang_guard::AwaitTrue([&] { return keys_.waiters() != 0 || done; },
                            R"(keys_.waiters() != 0 || done)");
    remotebench_testing::PressKey(keys_, key);
    handler.join();
    android_platform::SetTimeScale(0.0001);
    return result;
  }

  // The capture's clock: it moves only by the capture's own sleeps, as on a machine where
  // a read takes no time, so a capture's time-out ends after the same reads on any machine.
  // Each sleep lets the service write the next of `written_while_capture_sleeps_`.
  CaptureClock CaptureTime() {
    return {[this] { return capture_now_; },
            [this](std::chrono::nanoseconds d) {
              capture_now_ += android_platform::Scaled(d);
              if (!written_while_capture_sleeps_.empty()) {
                service_.Feed(written_while_capture_sleeps_.front());
                written_while_capture_sleeps_.pop_front();
              }
            }};
  }

  factory_testing::FactoryRoot root_{false};
  FakeAudioService service_;
  KeyInput keys_{nullptr, nullptr};
  std::chrono::steady_clock::time_point capture_now_{};
  std::deque<std::vector<uint8_t>> written_while_capture_sleeps_;
  AudioTests audio_{keys_, CaptureTime()};
  uint8_t rsp_[2048] = {};
  std::string printed_;
};

TEST_F(AudioTest, LoopCommandsAndRoutes) {
  EXPECT_EQ(In({0x77, 0x01}), 0);  // any two bytes stop the loop test
  EXPECT_EQ(service_.Commands(), "skd_test=0");
  EXPECT_EQ(In({0x10, 0x01, 0x02, 0x00}), 0);
  EXPECT_EQ(service_.Commands(), "test_stream_route=8;test_in_stream_route=-2147483632;skd_test=3");
  EXPECT_TRUE(Logged("testAudioLoop mic:0x01 spk:0x02"));
  EXPECT_EQ(In({0x05, 0x01, 0x00}), 0);  // input index out of range
  EXPECT_EQ(service_.Commands(),
            "endpoint_test=1;endpoint_teststep=1;test_in_stream_route=0x0;pcm_rate=16000;pcm_channels=1");
  EXPECT_EQ(In({0x00, 0x09, 0x00}), -1);
  EXPECT_EQ(In({0x00}), -1);
  EXPECT_EQ(In({}), -1);
  EXPECT_EQ(OutputRoute(3), 0);
  EXPECT_EQ(InputRoute(2), static_cast<int>(0x80000080u));
}

TEST_F(AudioTest, CaptureAnswersFourChunksOfOneCapture) {
  std::vector<uint8_t> samples(kCaptureBytes);
  for (int i = 0; i < kCaptureBytes; ++i) samples[i] = static_cast<uint8_t>(i * 7 + i / 400);
  EXPECT_EQ(In({0x00, 0x02, 0x00}), 0);  // opens the capture pipe
  service_.Feed(samples);
  EXPECT_EQ(In({0x00, 0x03, 0x00}), 400);
  EXPECT_EQ(service_.Commands(), "endpoint_test=1;endpoint_teststep=2;pcm_datasize=1600");
  EXPECT_EQ(std::vector<uint8_t>(rsp_, rsp_ + 400), std::vector<uint8_t>(samples.begin(), samples.begin() + 400));
  EXPECT_EQ(In({0x00, 0x03, 0x02}), 400);
  EXPECT_EQ(std::vector<uint8_t>(rsp_, rsp_ + 400),
            std::vector<uint8_t>(samples.begin() + 800, samples.begin() + 1200));
  EXPECT_EQ(In({0x00, 0x03, 0x04}), 0);
  EXPECT_EQ(service_.Commands(), "");  // chunks after the first take no new capture
  EXPECT_EQ(In({0x00, 0x03}), 0);  // two bytes always stop the loop test
  EXPECT_EQ(service_.Commands(), "skd_test=0");
  EXPECT_EQ(In({0x00, 0x04, 0x00}), 0);
  EXPECT_EQ(service_.Commands(), "endpoint_test=1;endpoint_teststep=0;");
}

TEST_F(AudioTest, CaptureSplitOverSeveralReadsAndASilentServiceIsBounded) {
  std::vector<uint8_t> half(kCaptureBytes / 2, 0x5A);
  service_.Feed(half);
  service_.Feed(half);
  EXPECT_EQ(In({0x01, 0x03, 0x00}), 400);  // opens the pipe itself
  EXPECT_TRUE(Logged("testAudioIN begin open"));
  EXPECT_EQ(rsp_[399], 0x5A);
  // The service writes 700 bytes while the capture waits before its first read and the
  // other 900 while it waits after that short read.
  written_while_capture_sleeps_ = {std::vector<uint8_t>(700, 0x33), std::vector<uint8_t>(900, 0x44)};
  EXPECT_EQ(In({0x01, 0x03, 0x00}), 400);
  EXPECT_TRUE(Logged("testAudioIN to_read:900"));
  EXPECT_FALSE(Logged("testAudioIN capture incomplete"));
  EXPECT_EQ(rsp_[399], 0x33);
  EXPECT_EQ(In({0x01, 0x03, 0x01}), 400);
  EXPECT_EQ(rsp_[299], 0x33);
  EXPECT_EQ(rsp_[300], 0x44);
  EXPECT_EQ(In({0x01, 0x03, 0x03}), 400);
  EXPECT_EQ(rsp_[399], 0x44);
  platform_testing::ClearLogRecords();
  // Only part of the next capture arrives: the read gives up after 1 s (scaled), no stale bytes.
  service_.Feed(std::vector<uint8_t>(700, 0x11));
  auto start = capture_now_;
  EXPECT_EQ(In({0x01, 0x03, 0x00}), -1);
  EXPECT_TRUE(Logged("testAudioIN to_read:900"));
  EXPECT_TRUE(Logged("testAudioIN capture incomplete: 700 of 1600 bytes"));
  // The 10 ms before the reads, then the reads' waits until the second has passed.
  const auto bound = android_platform::Scaled(std::chrono::milliseconds(1010));
  EXPECT_EQ(capture_now_ - start, bound);
  platform_testing::ClearLogRecords();
  start = capture_now_;
  EXPECT_EQ(In({0x01, 0x03, 0x00}), -1);  // nothing at all
  EXPECT_TRUE(Logged("testAudioIN read:0xffffffff err:"));
  EXPECT_FALSE(Logged("testAudioIN to_read:"));
  EXPECT_TRUE(Logged("testAudioIN capture incomplete: 0 of 1600 bytes"));
  EXPECT_EQ(capture_now_ - start, bound);
}

TEST_F(AudioTest, WithoutPipesCommandsFailQuietlyAndCaptureAnswersError) {
  std::filesystem::remove(root_.Host(kAudioCtrlPipe));
  std::filesystem::remove(root_.Host(kCapturePipe));
  EXPECT_EQ(SendAudioTestCmd("skd_test=0", 10), -1);
  EXPECT_EQ(SendAudioTestCmd(nullptr, 3), -1);
  EXPECT_EQ(In({0x00, 0x01, 0x00}), 0);  // the command channel's failures are not the PC's answer
  EXPECT_EQ(In({0x00, 0x02, 0x00}), -1);
  EXPECT_TRUE(Logged("testAudioIN open failed"));
  EXPECT_EQ(In({0x00, 0x03, 0x01}), -1);
}

TEST_F(AudioTest, FallbackControlPipeCarriesTheCommand) {
  std::filesystem::remove(root_.Host(kAudioCtrlPipe));
  const std::string fallback = root_.Host(kAudioCtrlFallback);
  ASSERT_EQ(mkfifo(fallback.c_str(), 0600), 0);
  int reader = open(fallback.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(SendAudioTestCmd("handleFm=1", 10), 10);
  char buf[32] = {};
  EXPECT_EQ(read(reader, buf, sizeof(buf)), 10);
  EXPECT_STREQ(buf, "handleFm=1");
  close(reader);
}

TEST_F(AudioTest, PcmPlaybackEncodesTheSamplesAsHexText) {
  EXPECT_EQ(Out({0x00, 0x02, 0x01, 0x12, 0xAB, 0xFF}), 0);
  EXPECT_EQ(service_.Commands(),
            "endpoint_test=2;endpoint_teststep=1;test_stream_route=2;pcm_rate=44100;pcm_channels=2;pcm_datasize=2;"
            "pcm_data=12ab");
  EXPECT_EQ(TakePrinted(), "testAudioOUT :2 start\n");
  EXPECT_EQ(Out({0x02, 0x02, 0x00, 0x0F, 0x00}), 0);  // n = 5: one sample
  EXPECT_EQ(service_.Commands(),
            "endpoint_test=2;endpoint_teststep=1;test_stream_route=8;pcm_rate=44100;pcm_channels=1;pcm_datasize=1;"
            "pcm_data=0f");
  EXPECT_EQ(Out({0x00, 0x02, 0x01, 0x12}), -1);  // too short to hold a sample
  // A long request is cut at the 1023-character command buffer.
  std::vector<uint8_t> big = {0x07, 0x02, 0x00};
  big.resize(2000, 0xEE);
  EXPECT_EQ(Out(big), 0);
  std::string cmd = service_.Commands();
  EXPECT_EQ(cmd.size(), 1023u);
  EXPECT_NE(cmd.find("test_stream_route=0;"), std::string::npos);
  EXPECT_NE(cmd.find("pcm_datasize=1996;pcm_data=eeee"), std::string::npos);
}

TEST_F(AudioTest, ToneStopAndUnknownSpeakerSteps) {
  EXPECT_EQ(Out({0x01, 0x01, 0x00}), 0);
  EXPECT_EQ(service_.Commands(),
            "endpoint_test=2;endpoint_teststep=1;test_stream_route=1;pcm_rate=44100;pcm_channels=1;");
  EXPECT_EQ(TakePrinted(), "testAudioOUT use interpcm :1 start\n");
  EXPECT_EQ(Out({0x01, 0x03}), 0);
  EXPECT_EQ(service_.Commands(), "endpoint_test=2;endpoint_teststep=0;");
  EXPECT_EQ(TakePrinted(), "testAudioOUT :1 stop\n");
  EXPECT_EQ(Out({0x01, 0x07}), -1);
  EXPECT_EQ(Out({0x01, 0x01}), -1);  // the tone needs its channel byte
  EXPECT_EQ(Out({0x01}), -1);
}

TEST_F(AudioTest, InteractiveTestsTakeTheOperatorsKey) {
  struct Case {
    int key;
    uint8_t verdict;
  };
  for (const Case& c : {Case{kKeyVolumeDown, 0}, Case{kKeyPower, 1}, Case{kKeyVolumeUp, 2}}) {
    EXPECT_EQ(Answered(c.key, [&] { return Out({0x20, 0x01}); }), 1);
    EXPECT_EQ(rsp_[0], c.verdict) << c.key;
    EXPECT_EQ(service_.Commands(), "out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2"
                                   "out_devices_test=0");
    EXPECT_EQ(Answered(c.key, [&] { return In({0x20, 0x00, 0x02, 0x00}); }), 1);
    EXPECT_EQ(rsp_[0], c.verdict) << c.key;
    EXPECT_EQ(audio_.loop_verdict(), c.verdict);
    EXPECT_EQ(service_.Commands(),
              "audio_loop_test=1;test_in_stream_route=0x80000004;test_stream_route=8;samplerate=48000;channels=2"
              "audio_loop_test=0");
  }
}

TEST_F(AudioTest, InteractiveTestsWithoutAKeyAnswerAgain) {
  rsp_[0] = 0x55;
  EXPECT_EQ(Out({0x20, 0x00}), 1);
  EXPECT_EQ(rsp_[0], 2);  // no stale byte
  EXPECT_TRUE(Logged("testAudioOUT test, key = -1"));
  // The loop test keeps its last verdict when no key or another key comes.
  EXPECT_EQ(Answered(kKeyPower, [&] { return In({0x20, 0x01, 0x00, 0x00}); }), 1);
  EXPECT_EQ(In({0x20, 0x01, 0x00, 0x00}), 1);
  EXPECT_EQ(rsp_[0], 1);
  EXPECT_EQ(Answered(kKeyUp, [&] { return In({0x20, 0x01, 0x00, 0x00}); }), 1);
  EXPECT_EQ(rsp_[0], 1);
}

}  // namespace
}  // namespace remotebench

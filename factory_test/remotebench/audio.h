// Audio tests of remotebench: text commands to the platform's audio service through its
// control pipe, the microphone handler (sub-command 10) with its capture from the data pipe,
// and the speaker handler (sub-command 11) with PCM playback. The FM test routes its audio
// through the same command channel.
//
// Main thread only (the audio service runs on its own at the other end of the pipes).
#ifndef FACTORY_TEST_REMOTEBENCH_AUDIO_H_
#define FACTORY_TEST_REMOTEBENCH_AUDIO_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "android_platform/clock.h"
#include "factory_test/remotebench/key_input.h"

namespace remotebench {

inline constexpr char kAudioCtrlPipe[] = "/dev/pipe/mmi.audio.ctrl";
inline constexpr char kAudioCtrlFallback[] = "/data/local/media/mmi.audio.ctrl";
inline constexpr char kCapturePipe[] = "/data/local/media/aploopback.pcm";
inline constexpr int kCaptureBytes = 1600;
inline constexpr int kCaptureChunk = 400;

// `SendAudioTestCmd`: one command through the control pipe (or its fallback). The number of
// bytes written, the last write's result when nothing was written, or -1 when `data` is null
// or neither pipe opens.
int SendAudioTestCmd(const char* data, int length);
// Sends the text `command` with its length; logs "write:<command>".
int SendAudioText(const char* command);

// The route values of the output and input tables; an index above 2 gives 0.
int OutputRoute(int index);
int InputRoute(int index);

// `testAudioLoop`: routes microphone `mic` to speaker `spk` ("skd_test=3"); 0.
int testAudioLoop(int mic, int spk);
// `testAudioLoopStop`: "skd_test=0"; 0.
int testAudioLoopStop();

// The time of a capture: the monotonic clock that bounds the wait for the samples and the
// sleeps between reads. The program runs on the platform's clock and its scaled sleeps; a
// test passes a clock that moves only when the capture sleeps, so that the time-out ends
// after the same reads however slowly the machine runs.
struct CaptureClock {
  std::function<std::chrono::steady_clock::time_point()> now = android_platform::MonotonicNow;
  std::function<void(std::chrono::nanoseconds)> sleep = android_platform::Sleep;
};

class AudioTests {
 public:
  explicit AudioTests(KeyInput& keys, CaptureClock clock = {}) : keys_(keys), clock_(std::move(clock)) {}
  ~AudioTests();
  AudioTests(const AudioTests&) = delete;
  AudioTests& operator=(const AudioTests&) = delete;

  // `testAudioIN` (sub-command 10): loop test start and stop, the interactive loop test
  // (one verdict byte), and the endpoint capture in four 400-byte chunks.
  int testAudioIN(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);
  // `testAudioOUT` (sub-command 11): the interactive speaker test (one verdict byte), PCM
  // playback from the request, the service's own tone, and stop.
  int testAudioOUT(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

  uint8_t loop_verdict() const { return loop_verdict_; }

 private:
  // Opens the capture pipe when it is closed; false (logged with `failure`) when it cannot be.
  bool EnsureCaptureOpen(const char* before, const char* after);
  // Fills the capture buffer: false when 1600 bytes did not arrive within 1 s (scaled) of
  // `clock_`.
  bool Capture();
  void CloseCapture();
  // Waits 400 ms, empties the key queue and waits up to 10 s for the operator's key.
  int OperatorKey();

  KeyInput& keys_;
  CaptureClock clock_;
  int capture_fd_ = -1;
  uint8_t capture_[kCaptureBytes] = {};
  uint8_t loop_verdict_ = 2;
};

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_AUDIO_H_

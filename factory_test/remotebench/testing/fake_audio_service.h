// The test's end of the audio service's pipes: the control pipe (a FIFO at
// /dev/pipe/mmi.audio.ctrl under $FT_ROOT) whose commands the test reads back, and the
// capture pipe (a FIFO at /data/local/media/aploopback.pcm) that the test feeds with samples.
// Both ends stay open for the test's lifetime, so the program's non-blocking opens succeed
// and nothing waits on a scheduler. One test thread.
#ifndef FACTORY_TEST_REMOTEBENCH_TESTING_FAKE_AUDIO_SERVICE_H_
#define FACTORY_TEST_REMOTEBENCH_TESTING_FAKE_AUDIO_SERVICE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace remotebench_testing {

class FakeAudioService {
 public:
  // `with_control`: create the control pipe (without it, no command can be sent).
  explicit FakeAudioService(bool with_control = true);
  ~FakeAudioService();
  FakeAudioService(const FakeAudioService&) = delete;
  FakeAudioService& operator=(const FakeAudioService&) = delete;

  // Everything written to the control pipe since the last call (commands follow each other
  // without a separator; the FM commands' zero padding is dropped).
  std::string Commands();
  // Queues `bytes` on the capture pipe for the program to read.
  void Feed(const std::vector<uint8_t>& bytes);

 private:
  int control_ = -1;
  int capture_ = -1;
};

}  // namespace remotebench_testing

#endif  // FACTORY_TEST_REMOTEBENCH_TESTING_FAKE_AUDIO_SERVICE_H_

#include "factory_test/remotebench/testing/fake_audio_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "android_platform/paths.h"
#include "factory_test/remotebench/audio.h"

namespace remotebench_testing {
namespace {

int MakeFifo(const char* phone_path) {
  const std::string host = android_platform::MapPath(phone_path);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  mkfifo(host.c_str(), 0600);
  return open(host.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

FakeAudioService::FakeAudioService(bool with_control) {
  if (with_control) control_ = MakeFifo(remotebench::kAudioCtrlPipe);
  capture_ = MakeFifo(remotebench::kCapturePipe);
}

FakeAudioService::~FakeAudioService() {
  if (control_ >= 0) close(control_);
  if (capture_ >= 0) close(capture_);
}

std::string FakeAudioService::Commands() {
  std::string text;
  char buf[4096];
  ssize_t n;
  while (control_ >= 0 && (n = read(control_, buf, sizeof(buf))) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\0') text.push_back(buf[i]);
    }
  }
  return text;
}

void FakeAudioService::Feed(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(capture_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace remotebench_testing

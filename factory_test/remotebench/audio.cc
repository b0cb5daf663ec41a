#include "factory_test/remotebench/audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "factory_test/common/audio_pipe.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

constexpr std::chrono::seconds kCaptureLimit{1};
constexpr std::chrono::milliseconds kCaptureWait{10};

int OpenControlPipe() {
  int fd = open(android_platform::MapPath(kAudioCtrlPipe).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = open(android_platform::MapPath(kAudioCtrlFallback).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  return fd;
}

// The operator's answer: 114 passed (0), 115 again (2), 116 failed (1); -1 for any other key.
int KeyVerdict(int key) {
  switch (key) {
    case kKeyVolumeDown:
      return 0;
    case kKeyVolumeUp:
      return 2;
    case kKeyPower:
      return 1;
    default:
      return -1;
  }
}

}  // namespace

int SendAudioTestCmd(const char* data, int length) {
  if (data == nullptr) return -1;
  int fd = OpenControlPipe();
  if (fd < 0) return -1;
  factory_common::PipeWriteLog log;
  log.retry = [](int last) {
    rb_log(ANDROID_LOG_WARN, kHandlerTag, "pipe_write_warning: %d, ret is %d", errno, last);
  };
  log.error = [](int written) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "pipe write error %d, bytes read is %d", errno, written);
  };
  int result = factory_common::WriteAllToPipe(fd, data, length, log);
  close(fd);
  return result;
}

int SendAudioText(const char* command) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "write:%s", command);
  return SendAudioTestCmd(command, static_cast<int>(std::strlen(command)));
}

int OutputRoute(int index) {
  static const int kRoutes[] = {2, 1, 8};
  return index >= 0 && index <= 2 ? kRoutes[index] : 0;
}

int InputRoute(int index) {
  static const int kRoutes[] = {static_cast<int>(0x80000004u), static_cast<int>(0x80000010u),
                                static_cast<int>(0x80000080u)};
  return index >= 0 && index <= 2 ? kRoutes[index] : 0;
}

int testAudioLoop(int mic, int spk) {
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testAudioLoop mic:0x%02x spk:0x%02x", mic, spk);
  char cmd[1024];
  std::snprintf(cmd, sizeof(cmd), "test_stream_route=%d;test_in_stream_route=%d;skd_test=3", OutputRoute(spk),
                InputRoute(mic));
  SendAudioText(cmd);
  return 0;
}

int testAudioLoopStop() {
  SendAudioText("skd_test=0");
  return 0;
}

AudioTests::~AudioTests() { CloseCapture(); }

void AudioTests::CloseCapture() {
  if (capture_fd_ >= 0) close(capture_fd_);
  capture_fd_ = -1;
}

bool AudioTests::EnsureCaptureOpen(const char* before, const char* after) {
  if (capture_fd_ >= 0) return true;
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "%s", before);
  capture_fd_ = open(android_platform::MapPath(kCapturePipe).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (after != nullptr) rb_log(ANDROID_LOG_DEBUG, kHandlerTag, after, capture_fd_);
  return capture_fd_ >= 0;
}

bool AudioTests::Capture() {
  char cmd[256];
  std::snprintf(cmd, sizeof(cmd), "endpoint_test=1;endpoint_teststep=2;pcm_datasize=%d", kCaptureBytes);
  SendAudioText(cmd);
  clock_.sleep(kCaptureWait);
  if (!EnsureCaptureOpen("testAudioIN start open", "testAudioIN end open:%d")) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "testAudioIN open:%s failed", kCapturePipe);
    return false;
  }
  std::memset(capture_, 0, sizeof(capture_));
  // The service writes the samples on its own time; the wait for them is bounded so that a
  // silent service cannot hold the loop (and the PC) for ever.
  const auto deadline = clock_.now() + android_platform::Scaled(kCaptureLimit);
  int filled = 0;
  while (filled < kCaptureBytes) {
    ssize_t n = read(capture_fd_, capture_ + filled, static_cast<size_t>(kCaptureBytes - filled));
    if (n > 0) {
      filled += static_cast<int>(n);
      if (filled < kCaptureBytes) {
        if (clock_.now() >= deadline) break;
        clock_.sleep(kCaptureWait);
        rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testAudioIN to_read:%d", kCaptureBytes - filled);
      }
      continue;
    }
    rb_log(ANDROID_LOG_WARN, kHandlerTag, "testAudioIN read:0x%x err:%s", static_cast<unsigned>(n),
           std::strerror(errno));
    if (clock_.now() >= deadline) break;
    clock_.sleep(kCaptureWait);
  }
  if (filled < kCaptureBytes) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "testAudioIN capture incomplete: %d of %d bytes", filled, kCaptureBytes);
    return false;
  }
  return true;
}

int AudioTests::OperatorKey() {
  android_platform::SleepMs(400);
  keys_.ui_clear_key_queue();
  return keys_.ui_wait_key_simp();
}

int AudioTests::testAudioIN(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  if (len == 2) return testAudioLoopStop();
  if (len == 4 && payload[0] == 0x10) return testAudioLoop(payload[1], payload[2]);
  if (len == 4 && payload[0] == 0x20) {
    if (rsp_size < 1) return -1;
    char cmd[256];
    std::snprintf(cmd, sizeof(cmd),
                  "audio_loop_test=1;test_in_stream_route=0x%x;test_stream_route=%d;samplerate=%d;channels=%d",
                  static_cast<unsigned>(InputRoute(payload[1])), OutputRoute(payload[2]), 48000, 2);
    SendAudioText(cmd);
    int key = OperatorKey();
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testAudioIN test, key = %d\n\n", key);
    int verdict = KeyVerdict(key);
    if (verdict >= 0) loop_verdict_ = static_cast<uint8_t>(verdict);
    rsp[0] = loop_verdict_;
    SendAudioText("audio_loop_test=0");
    return 1;  // the verdict byte goes to the PC, as in the speaker test
  }
  if (len < 2) return -1;
  const unsigned route = static_cast<unsigned>(InputRoute(payload[0]));
  char cmd[256];
  switch (payload[1]) {
    case 1:
      std::snprintf(cmd, sizeof(cmd),
                    "endpoint_test=1;endpoint_teststep=1;test_in_stream_route=0x%x;pcm_rate=16000;pcm_channels=1",
                    route);
      SendAudioText(cmd);
      return 0;
    case 2:
      if (EnsureCaptureOpen("testAudioIN start open", nullptr)) return 0;
      rb_log(ANDROID_LOG_ERROR, kHandlerTag, "testAudioIN open failed");
      return -1;
    case 3: {
      if (len < 3 || rsp_size < kCaptureChunk) return -1;
      const int k = payload[2];
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "index = %d\n", k);
      if (!EnsureCaptureOpen("testAudioIN begin open", nullptr)) {
        rb_log(ANDROID_LOG_ERROR, kHandlerTag, "testAudioIN open failed");
        return -1;
      }
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testAudioIN begin end");
      if (k == 0 && !Capture()) return -1;
      int ret = 0;
      if (k < kCaptureBytes / kCaptureChunk) {
        std::memcpy(rsp, capture_ + kCaptureChunk * k, kCaptureChunk);
        ret = kCaptureChunk;
      }
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "ret = %d\n", ret);
      return ret;
    }
    case 4:
      SendAudioText("endpoint_test=1;endpoint_teststep=0;");
      CloseCapture();
      return 0;
    default:
      return -1;
  }
}

int AudioTests::testAudioOUT(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  if (len < 2) return -1;
  const int a = payload[0];
  const int b = payload[1];
  char cmd[1024];
  if (a == 0x20) {
    if (rsp_size < 1) return -1;
    std::snprintf(cmd, sizeof(cmd), "out_devices_test=1;test_stream_route=%d;samplerate=%d;channels=%d",
                  OutputRoute(b), 44100, 2);
    SendAudioText(cmd);
    int key = OperatorKey();
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "testAudioOUT test, key = %d\n\n", key);
    int verdict = KeyVerdict(key);
    rsp[0] = static_cast<uint8_t>(verdict >= 0 ? verdict : 2);  // no answer: to be tested again
    SendAudioText("out_devices_test=0");
    return 1;
  }
  const int route = a == 0 ? 2 : a == 1 ? 1 : a == 2 ? 8 : 0;
  switch (b) {
    case 3:
      std::printf("testAudioOUT :%d stop\n", route);
      SendAudioText("endpoint_test=2;endpoint_teststep=0;");
      return 0;
    case 2: {
      // The samples are payload bytes 3 to n - 2; the last payload byte is not one of them.
      // A request without a sample is refused rather than sent on as an empty play order.
      if (len < 5) return -1;
      const int samples = len - 4;
      static const char kHex[] = "0123456789abcdef";
      std::string text;
      text.reserve(static_cast<size_t>(samples) * 2);
      for (int i = 0; i < samples; ++i) {
        text.push_back(kHex[payload[3 + i] >> 4]);
        text.push_back(kHex[payload[3 + i] & 0x0F]);
      }
      std::printf("testAudioOUT :%d start\n", route);
      std::snprintf(cmd, sizeof(cmd),
                    "endpoint_test=2;endpoint_teststep=1;test_stream_route=%d;pcm_rate=44100;pcm_channels=%d;"
                    "pcm_datasize=%d;pcm_data=%s",
                    route, payload[2] + 1, samples, text.c_str());
      SendAudioText(cmd);
      return 0;
    }
    case 1:
      if (len < 3) return -1;  // the channel byte is missing: nothing to say the service
      std::printf("testAudioOUT use interpcm :%d start\n", route);
      std::snprintf(cmd, sizeof(cmd),
                    "endpoint_test=2;endpoint_teststep=1;test_stream_route=%d;pcm_rate=44100;pcm_channels=%d;", route,
                    payload[2] + 1);
      SendAudioText(cmd);
      return 0;
    default:
      return -1;
  }
}

}  // namespace remotebench

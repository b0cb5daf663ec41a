#include "factory_test/mmibench/audio_items.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr uint8_t kLoopbackCase = 9;
constexpr uint8_t kReceiverCase = 12;
constexpr uint8_t kReceiverRoute = 1;
constexpr std::chrono::seconds kFullPipeLimit{1};

// The receiver thread's stop signal, posted by the item after the operator's verdict.
class Semaphore {
 public:
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    count_ = 0;
  }
  void Post() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

Semaphore receiver_done;

int SendText(const char* text) {
  LOGD("%s: write:%s\n", text);
  return SendAudioTestCmd(text, static_cast<int>(strlen(text)));
}

void receiver_thread(uint8_t route) {
  if (route != kReceiverRoute) {
    LOGD("%s: not receiver type t_mode=%d\n", route);
    return;
  }
  char command[1024 + 128];
  snprintf(command, sizeof(command),
           "out_devices_test=1;test_stream_route=%d;samplerate=44100;channels=2;filepath=%s;", route,
           kReceiverSample);
  SendText(command);
  receiver_done.Wait();
  SendText("out_devices_test=0");
}

}  // namespace

int SendAudioTestCmd(const char* data, int length) {
  if (data == nullptr) return -1;
  int fd = open(android_platform::MapPath(kAudioPipe).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = open(android_platform::MapPath(kAudioPipeFallback).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int written = 0;
  int last = 0;
  auto deadline = android_platform::MonotonicNow() + android_platform::Scaled(kFullPipeLimit);
  while (written < length) {
    ssize_t n = write(fd, data + written, static_cast<size_t>(length - written));
    last = static_cast<int>(n);
    if (n > 0) {
      written += static_cast<int>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      LOGD("%s: pipe_write_warning ret is %d\n", last);
      // A full pipe whose reader does not drain it is given up after 1 s.
      if (android_platform::MonotonicNow() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    LOGE("%s: pipe write error ,bytes read is %d[%d][%s][%d]\n", written, errno, strerror(errno), __LINE__);
    break;
  }
  close(fd);
  return written > 0 ? written : last;
}

int test_mainloopback_start() {
  ui_fill_locked();
  ui_show_title("> Test Main Loopback");
  ui_set_color(CL_WHITE);
  ui_clear_rows(2, 2);
  ui_show_text(2, 0, "Please Test the Mic&Speaker Loop...");
  gr_flip();
  at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
  android_platform::SleepMs(5);
  at_cmd_audio_loop(1, 1, 8, 2, 3, 0);
  at_cmd_change_outindevice(2, 1);
  int verdict = ui_handle_button("PASS", nullptr, "FAIL");
  at_cmd_audio_loop(0, 1, 8, 2, 3, 0);
  save_result(kLoopbackCase, static_cast<uint8_t>(verdict));
  return verdict;
}

int test_receiver_start() {
  receiver_done.Reset();
  ui_fill_locked();
  ui_show_title("> Test Receiver");
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "Audio is Playing on the Receiver...");
  gr_flip();
  std::thread player(receiver_thread, kReceiverRoute);
  android_platform::SleepMs(10);
  int verdict = ui_handle_button("PASS", nullptr, "FAIL");
  receiver_done.Post();
  player.join();
  save_result(kReceiverCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}

/*
 * Runs three audio test items and the pipe writer that two of them use. The loopback item works
 * through the at_cmd calls, while the receiver and sound-trigger items send text commands through
 * SendText to SendAudioTestCmd. Receiver playback lives on its own thread until the item posts a
 * semaphore. The sound-trigger item shares one state object between the main thread, a DSP reader
 * and a timer; the two helpers report by pushing a result that ends the main thread's wait, and
 * both are joined before the devices are closed.
 */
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

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <vector>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/paths.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/semaphore.h"
#include "factory_test/mmibench/ui.h"
#include "tinyalsa/asoundlib.h"

namespace {

constexpr uint8_t kLoopbackCase = 9;
constexpr uint8_t kReceiverCase = 12;
constexpr uint8_t kReceiverRoute = 1;
constexpr std::chrono::seconds kFullPipeLimit{1};

// The receiver thread's stop signal, posted by the item after the operator's verdict.
Semaphore receiver_done;

int SendText(const char* text) {
  LOGD("%s: write:%s\n", text);
  return SendAudioTestCmd(text, static_cast<int>(strlen(text)));
}

constexpr uint8_t kSoundTriggerCase = 46;
constexpr const char* kDspDevice = "/dev/rt5512";
constexpr const char* kDspFirmware = "/system/etc/mmibench/SMicTD1.dat";
constexpr const char* kTriggerSound = "/system/etc/mmibench/sleep.pcm";
constexpr const char* kMicBias = "micbias2 power";
constexpr unsigned long kStopRecognition = 2;
constexpr std::chrono::seconds kRecognitionLimit{31};
constexpr std::chrono::milliseconds kDspPollStep{100};

// One sound-trigger run's devices, threads' flag and the timer's wake-up.
struct SoundTrigger {
  // Row for the next line of text; tik_tok carries on from where Recognise left it.
  int row = 2;
  int dsp = -1;
  struct mixer* mixer = nullptr;
  // Obtained from the mixer and valid only while that is open, so both are cleared together. Null
  // turns SetBias into a no-op.
  struct mixer_ctl* bias = nullptr;
  // Atomic because the DSP reader polls it without taking mu.
  std::atomic<bool> running{false};
  std::mutex mu;
  // Signalled once running is false, so that tik_tok returns before its limit.
  std::condition_variable stopped;
};

SoundTrigger st;

// Sends just the first character of the string, without a terminator. A failure is logged and the
// run goes on.
void WriteDsp(const char* byte) {
  if (st.dsp < 0 || write(st.dsp, byte, 1) != 1) {
    LOGE("%s: write dsp  error! %d IN\n[%d][%s][%d]\n", __LINE__, errno, strerror(errno), __LINE__);
  }
}

void SetBias(int value) {
  if (st.bias != nullptr) mixer_ctl_set_value(st.bias, 0, value);
}

// Failures here are only logged. A DSP that did not open makes the load step fail later, while a
// missing mixer or control merely leaves the bias untouched.
void soundtrigger_test_init() {
  st.dsp = android_platform::DeviceOpen(kDspDevice, O_RDWR);
  if (st.dsp < 0) LOGE("%s: can't open dev! %d IN\n[%d][%s][%d]\n", __LINE__, errno, strerror(errno), __LINE__);
  st.mixer = mixer_open(0);
  if (st.mixer == nullptr) {
    LOGE("%s: can't open mixer! %d IN\n[%d][%s][%d]\n", __LINE__, errno, strerror(errno), __LINE__);
  } else {
    st.bias = mixer_get_ctl_by_name(st.mixer, kMicBias);
    if (st.bias == nullptr) {
      LOGE("%s: can't get mixer name! %d IN\n[%d][%s][%d]\n", __LINE__, errno, strerror(errno), __LINE__);
    }
  }
  WriteDsp("0");
}

// Reads the firmware whole and writes it whole to the DSP: true when every byte went.
bool soundtrigger_test_load_module() {
  int file = open(android_platform::MapPath(kDspFirmware).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    LOGE("%s: load dsp firmware fail! %d IN\n[%d][%s][%d]\n", __LINE__, errno, strerror(errno), __LINE__);
    return false;
  }
  struct stat info;
  bool loaded = false;
  // An empty file skips the block and leaves loaded false, so it counts as a failed load.
  if (fstat(file, &info) == 0 && info.st_size > 0) {
    std::vector<char> firmware(static_cast<size_t>(info.st_size));
    ssize_t n = read(file, firmware.data(), firmware.size());
    if (n != static_cast<ssize_t>(firmware.size())) {
      LOGE("%s: read firmware file fail ret %d firmware_size %d\n[%d][%s][%d]\n", static_cast<int>(n),
           static_cast<int>(firmware.size()), errno, strerror(errno), __LINE__);
    } else {
      // The mask undoes sign extension where char is signed: a byte 0x9c would otherwise print as
      // ffffff9c.
      LOGD("%s: firmware size %d: %02x %02x %02x %02x %02x %02x\n", static_cast<int>(firmware.size()),
           firmware.size() > 0 ? firmware[0] & 0xff : 0, firmware.size() > 1 ? firmware[1] & 0xff : 0,
           firmware.size() > 2 ? firmware[2] & 0xff : 0, firmware.size() > 3 ? firmware[3] & 0xff : 0,
           firmware.size() > 4 ? firmware[4] & 0xff : 0, firmware.size() > 5 ? firmware[5] & 0xff : 0);
      // The image has to go in a single write; a short count is treated as failure and the rest is
      // not sent.
      loaded = st.dsp >= 0 && write(st.dsp, firmware.data(), firmware.size()) == n;
    }
  }
  if (loaded) {
    LOGD("%s: load dsp firmware success! %d IN\n\n", __LINE__);
  } else {
    LOGE("%s: load dsp firmware fail! %d IN\n[%d][%s][%d]\n", __LINE__, errno, strerror(errno), __LINE__);
  }
  close(file);
  return loaded;
}

// Reads the DSP's report bytes; PASS for each wake-up. Waits in steps so that a silent DSP
// cannot keep the thread once the run is over.
void callback_thread_loop() {
  while (st.running.load()) {
    struct pollfd pfd = {st.dsp, POLLIN, 0};
    auto step = std::chrono::duration_cast<std::chrono::milliseconds>(android_platform::Scaled(kDspPollStep));
    // The wait is at least 1 ms, since a scaled step that rounds down to 0 would turn the loop
    // into a busy spin. A time-out returns 0 and leads back to the test of running.
    int ready = poll(&pfd, 1, step.count() < 1 ? 1 : static_cast<int>(step.count()));
    if (ready == 0) continue;
    unsigned char byte = 0;
    // A poll error is folded into a failed read, so it ends the thread like an unexpected byte
    // does. The item then still waits for the operator or the timer.
    ssize_t n = ready > 0 ? read(st.dsp, &byte, 1) : -1;
    LOGD("%s: %s mmitest: soundtrigger thread wake up %d \n\n", "callback_thread_loop", static_cast<int>(byte));
    if (n == 1 && byte == 1) {
      LOGD("%s: mmitest: soundtrigger:wake up happened \n\n");
      ui_push_result(RL_PASS);
      continue;
    }
    LOGD("%s: mmitest: soundtrigger abort %d \n\n", static_cast<int>(byte));
    return;
  }
}

void tik_tok() {
  std::unique_lock<std::mutex> lock(st.mu);
  auto deadline = android_platform::MonotonicNow() + android_platform::Scaled(kRecognitionLimit);
  // The predicate is tested before sleeping and after each wake-up, so a stop that came before
  // this thread got here is noticed and a spurious wake-up does not end the wait.
  if (st.stopped.wait_until(lock, deadline, [] { return !st.running.load(); })) return;
  // Released before the one-second message, because Recognise needs mu to clear running and would
  // otherwise be held up.
  lock.unlock();
  LOGE("%s: mmitest tel test failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  ui_set_color(CL_RED);
  st.row = ui_show_text(st.row, 0, "Recognition Timeout!");
  gr_flip();
  android_platform::SleepMs(1000);
  // Ends the main thread's wait in Recognise exactly as a press of FAIL would.
  ui_push_result(RL_FAIL);
}

// Bias and the start byte go out before the reader thread exists, so the thread begins with
// recognition already requested.
int soundtrigger_test_start_recognition(std::thread* callback) {
  SetBias(1);
  WriteDsp("1");
  *callback = std::thread(callback_thread_loop);
  return 1;
}

// Step 6: recognition until a verdict; 1 when the operator or a wake-up passed it.
int Recognise() {
  ui_set_color(CL_GREEN);
  st.row = ui_show_text(st.row, 0, "Recognition Starting...");
  gr_flip();
  char command[256];
  snprintf(command, sizeof(command),
           "out_devices_test=%d;test_stream_route=0x1;samplerate=48000;channels=2;filepath=%s;", 1, kTriggerSound);
  SendText(command);
  ui_clear_key_queue();  // a wake-up may be posted before the wait begins
  // Must be true before either thread starts: the reader would leave its loop at once, and the
  // timer would take the run for stopped and never time it out.
  st.running = true;
  std::thread callback;
  soundtrigger_test_start_recognition(&callback);
  std::thread timer(tik_tok);
  // PASS comes from the operator or the DSP reader, FAIL from the operator or the timer; whichever
  // result is taken first decides.
  int result = ui_handle_button_queued("PASS", nullptr, "FAIL");
  {
    // Changing the flag under mu keeps the change from falling between the timer's test and its
    // sleep, where the notification would be lost and the join would last until the limit.
    std::lock_guard<std::mutex> lock(st.mu);
    st.running = false;
  }
  st.stopped.notify_all();
  if (st.dsp >= 0 && android_platform::DeviceIoctl(st.dsp, kStopRecognition, nullptr) == 0) {
    LOGD("%s: stop recogniton success! %d IN\n\n", __LINE__);
  }
  SendText("out_devices_test=0");
  // Both threads must be joined here, as destroying a joinable std::thread terminates the process.
  // The reader may need one poll step to see the flag.
  callback.join();
  timer.join();
  return result;
}


// Starts playback, blocks until receiver_done is posted, then stops it. Another route returns at
// once without consuming the post.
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
  // A non-blocking open for writing fails on a FIFO that has no reader instead of hanging, and the
  // fallback path is then tried.
  int fd = open(android_platform::MapPath(kAudioPipe).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = open(android_platform::MapPath(kAudioPipeFallback).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int written = 0;
  int last = 0;
  // Set once for the whole call, so progress on part of the data does not extend the limit.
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
  // Partial progress wins over the error: if 40 of 100 bytes went out before the limit, the result
  // is 40. With none written it is the last write's result, and a length of 0 gives 0.
  return written > 0 ? written : last;
}

int test_mainloopback_start() {
  ui_fill_locked();
  ui_show_title("> Test Main Loopback");
  ui_set_color(CL_WHITE);
  ui_clear_rows(2, 2);
  ui_show_text(2, 0, "Please Test the Mic&Speaker Loop...");
  gr_flip();
  // The first argument goes 0, 1 and, after the verdict, 0 again; the closing call repeats the
  // other arguments of the middle one.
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
  // Drops any leftover post, which would let the new receiver thread stop playback at once.
  receiver_done.Reset();
  ui_fill_locked();
  ui_show_title("> Test Receiver");
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "Audio is Playing on the Receiver...");
  gr_flip();
  std::thread player(receiver_thread, kReceiverRoute);
  android_platform::SleepMs(10);
  int verdict = ui_handle_button("PASS", nullptr, "FAIL");
  // Has to precede the join, because the receiver thread sleeps on this semaphore.
  receiver_done.Post();
  player.join();
  save_result(kReceiverCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}

int test_soundtrigger_start() {
  st.row = 2;
  ui_fill_locked();
  ui_show_title("> Test Soundtrigger");
  ui_set_color(CL_WHITE);
  ui_show_text(st.row, 0, "Soundtrigger being Initializing...");
  gr_flip();
  soundtrigger_test_init();
  int verdict = RL_FAIL;
  ui_clear_rows(st.row, 1);
  if (!soundtrigger_test_load_module()) {
    ui_set_color(CL_RED);
    ui_show_text(st.row, 0, "Initialization Failed! Please Try Again!");
    gr_flip();
    android_platform::SleepMs(1000);
  } else {
    ui_set_color(CL_GREEN);
    int next = ui_show_text(st.row, 0, "Initialization Complete, Press \"Start\" to Start Recognition...");
    gr_flip();
    int key;
    do {
      // A PASS result is ignored here because no wake-up can be valid before recognition has
      // started; the prompt simply waits again.
      key = ui_handle_button(nullptr, "Start", nullptr);
    } while (key == RL_PASS);
    // The prompt may take several rows; the row returned after drawing it tells how many to clear.
    ui_clear_rows(st.row, next - st.row);
    if (key == 4 && Recognise() == RL_PASS) verdict = RL_PASS;
  }
  ui_set_color(verdict == RL_PASS ? CL_GREEN : CL_RED);
  ui_show_text(st.row, 0, verdict == RL_PASS ? "Test Pass!" : "Test Fail!");
  gr_flip();
  android_platform::SleepMs(1000);
  // Reached on success and failure alike. Bias and DSP are reset while their handles are still
  // open, and the handles then return to their unset values so that the next run starts afresh.
  SetBias(0);
  WriteDsp("0");
  if (st.mixer != nullptr) mixer_close(st.mixer);
  st.mixer = nullptr;
  st.bias = nullptr;
  if (st.dsp >= 0) android_platform::DeviceClose(st.dsp);
  st.dsp = -1;
  save_result(kSoundTriggerCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}

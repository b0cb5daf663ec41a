/*
 * Tests the NFC controller in two stages: raw exchanges with the driver node, then a full bring-up
 * through the NFC HAL module that ends in polling for a tag. The first stage closes the node
 * before the second begins, and its failure skips the second. In the HAL stage the module's
 * callbacks store events and packets in one locked state, while a worker thread sends commands and
 * polls copies of that state. The worker leaves its outcome in a result code and a text and pushes
 * a verdict to end the item's wait; the item joins it before reading either.
 */
#include "factory_test/mmibench/nfc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"
#include "hardware/nfc.h"

// The module stage's lines carry the thread function's name, wherever they are written.
#define HAL_LOGD(fmt, ...) __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, fmt, "check_nfc_hal", ##__VA_ARGS__)
#define HAL_LOGE(fmt, ...) __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, fmt, "check_nfc_hal", ##__VA_ARGS__)

namespace {

constexpr uint8_t kNfcCase = 27;
constexpr const char* kDriverNode = "/dev/sec-nfc";
constexpr unsigned long kSetMode = _IOW('e', 1, int);
constexpr unsigned long kRequest2 = _IOW('e', 2, int);
constexpr unsigned long kRequest3 = _IOW('e', 3, int);
constexpr int kBootloaderMode = 2;
constexpr int kNciMode = 1;
// The most bytes kept of one packet; longer ones are cut to this in hal_context_data_callback.
constexpr size_t kDataSize = 256;

const uint8_t kBootloaderQuery[] = {0x00, 0x01, 0x00, 0x00};
const uint8_t kCoreReset[] = {0x20, 0x00, 0x01, 0x01};
const uint8_t kCoreInit[] = {0x20, 0x01, 0x00};
const uint8_t kDiscoverMap[] = {0x21, 0x00, 0x07, 0x02, 0x04, 0x03, 0x02, 0x05, 0x03, 0x03};
const uint8_t kDiscover[] = {0x21, 0x03, 0x1b, 0x0d, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01, 0x05, 0x01, 0x80,
                             0x01, 0x81, 0x01, 0x82, 0x01, 0x83, 0x01, 0x85, 0x01, 0x06, 0x01, 0x74, 0x01, 0x70, 0x01};
const uint8_t kDiscoverMapResponse[] = {0x41, 0x00, 0x01, 0x00};
const uint8_t kDiscoverResponse[] = {0x41, 0x03, 0x01, 0x00};

// What the module's callbacks reported. A packet that comes while the last one is still
// held waits behind it, so an answer and a notification sent close together are both seen.
struct CallbackState {
  // Guards all the fields below, which the module's callbacks write while the worker reads them.
  std::mutex mu;
  uint8_t event = HAL_NFC_ERROR_EVT;
  uint8_t status = 1;
  // Zero means that no packet is held; HasData and the data callback both rely on this.
  uint16_t data_len = 0;
  uint8_t data[kDataSize] = {};
  std::deque<std::vector<uint8_t>> later;
};

// Allocated once and never destroyed, so a callback that comes while the process exits still finds
// a valid object.
CallbackState& Callbacks() {
  static CallbackState* state = new CallbackState;
  return *state;
}

// A copy of the held packet and the last event, which can be examined without the lock.
struct Snapshot {
  uint8_t event;
  uint8_t status;
  uint16_t data_len;
  uint8_t data[kDataSize];
};

// Copies everything under one lock, so the event fits its status and the length fits its bytes.
Snapshot Read() {
  CallbackState& s = Callbacks();
  std::lock_guard<std::mutex> lock(s.mu);
  Snapshot copy;
  copy.event = s.event;
  copy.status = s.status;
  copy.data_len = s.data_len;
  memcpy(copy.data, s.data, sizeof(copy.data));
  return copy;
}

// Leaves the packets alone, so an event never discards an answer that has not been read.
void SetEvent(uint8_t event, uint8_t status) {
  CallbackState& s = Callbacks();
  std::lock_guard<std::mutex> lock(s.mu);
  s.event = event;
  s.status = status;
}

// The caller holds the lock and passes at most kDataSize bytes; data may be null when length is 0.
// The buffer is zeroed first, so nothing of a longer earlier packet remains behind a shorter one.
void StoreLocked(CallbackState& s, const uint8_t* data, size_t length) {
  s.data_len = static_cast<uint16_t>(length);
  memset(s.data, 0, sizeof(s.data));
  if (length > 0) memcpy(s.data, data, length);
}

// Ends use of the held packet; the next one waiting, if any, takes its place.
void ClearData() {
  CallbackState& s = Callbacks();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.later.empty()) {
    StoreLocked(s, nullptr, 0);
    return;
  }
  // The copy has to precede the pop, which frees the bytes being copied.
  StoreLocked(s, s.later.front().data(), s.later.front().size());
  s.later.pop_front();
}

// Forgets every packet and sets the event state.
void ResetCallbacks(uint8_t event, uint8_t status) {
  CallbackState& s = Callbacks();
  std::lock_guard<std::mutex> lock(s.mu);
  s.event = event;
  s.status = status;
  s.later.clear();
  StoreLocked(s, nullptr, 0);
}

bool StartsWith(const uint8_t* data, const uint8_t* prefix, size_t length) {
  return memcmp(data, prefix, length) == 0;
}

// Takes exactly 6 bytes: the four of the head, a fifth that is not checked, and a last one that
// must be 0x01. The length test comes first so that no byte beyond the answer is compared.
bool ValidReset(const uint8_t* data, size_t length) {
  static const uint8_t kHead[] = {0x40, 0x00, 0x03, 0x00};
  return length == 6 && StartsWith(data, kHead, 4) && data[5] == 0x01;
}

// The fixed length of 23 also guarantees the bytes 19 to 21 that LogFirmware reads.
bool ValidInit(const uint8_t* data, size_t length) {
  static const uint8_t kHead[] = {0x40, 0x01, 0x14, 0x00};
  return length == 23 && StartsWith(data, kHead, 4);
}

// Needs an answer that ValidInit accepted. Byte 19 holds two numbers of four bits each and bytes
// 20 and 21 one number, high byte first: 0x12, 0x01, 0x04 is logged as 1.2.260.
void LogFirmware(const char* function, const uint8_t* init_response) {
  __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, "%s: F/W version: %d.%d.%d\n", function,
       init_response[19] >> 4, init_response[19] & 0x0f,
       init_response[20] * 256 + init_response[21]);
}

// Checks `done` up to `times` times, `step_ms` apart; whether it came true.
bool WaitUntil(const std::function<bool(const Snapshot&)>& done, int step_ms, int times) {
  // Each failed check is followed by a delay, the last one too, so 501 checks 10 ms apart give up
  // after about 5 s and 151 checks 100 ms apart after about 15 s. The predicate gets a copy and
  // runs without the lock.
  for (int i = 0; i < times; ++i) {
    if (done(Read())) return true;
    OSI_delay(step_ms);
  }
  return false;
}

bool HasData(const Snapshot& s) { return s.data_len > 0; }

// True while the item wants the tag search to go on; only the polling loop in BringUpAndPoll looks
// at it.
std::atomic<bool> nfc_running{false};
// -1 is failure, 0 a packet that matched no known tag, and 1, 2 or 4 the tag type. Everything but
// -1 counts as a pass.
std::atomic<int> result_code{-1};
std::mutex result_mu;
char result_text[64] = {};

void SetResultText(const char* text) {
  std::lock_guard<std::mutex> lock(result_mu);
  snprintf(result_text, sizeof(result_text), "%s", text);
}

int CloseAndFail(int fd) {
  close(fd);
  return -1;
}

// Writes `packet` (the write's result in *written), waits 10 ms and reads `expected` bytes
// into a zeroed buffer; the read's result (0 when nothing came), or -2 when the write fell
// short.
ssize_t Exchange(int fd, const uint8_t* packet, size_t length, uint8_t* answer, size_t expected,
                 ssize_t* written) {
  *written = write(fd, packet, length);
  // A failed write gives -1 in *written and also ends here, so -2 always means the send and stays
  // distinct from the read's own -1.
  if (*written != static_cast<ssize_t>(length)) return -2;
  OSI_delay(10);
  memset(answer, 0, expected);
  // A controller that stays silent must not hang the item: 2 s of real time is far beyond
  // any answer, and is left unscaled because it measures the device, not the test's pace.
  pollfd ready = {fd, POLLIN, 0};
  if (poll(&ready, 1, 2000) <= 0) return 0;
  return read(fd, answer, expected);
}

// The mode travels in the pointer argument itself, not behind a pointer. Returns the ioctl's
// result, 0 being success.
int SetMode(int fd, int mode) {
  int result = android_platform::DeviceIoctl(fd, kSetMode, reinterpret_cast<void*>(static_cast<intptr_t>(mode)));
  if (result != 0) {
    __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, "%s: failed, error=%d\n", "check_nfc", result);
  }
  return result;
}

bool ValidDiscoverMap(const uint8_t* data, size_t length) {
  return length == 4 && StartsWith(data, kDiscoverMapResponse, 4);
}

bool ValidDiscover(const uint8_t* data, size_t length) {
  return length == 4 && StartsWith(data, kDiscoverResponse, 4);
}

// Sends `packet` and waits every 10 ms, at most `waits` times, for an answer (in *answer)
// that `valid` accepts; false, with the time-out or the failure line, otherwise.
bool HalCommand(const nfc_nci_device_t* device, const uint8_t* packet, size_t length, int waits,
                bool (*valid)(const uint8_t*, size_t), const char* timeout_log, const char* failure_log,
                Snapshot* answer) {
  // Nothing is taken from the write itself; success is judged by the answer alone. The caller must
  // have called ClearData first, or the packet still held would be taken for this command's
  // answer. On a time-out *answer is left as it was.
  device->write(device, static_cast<uint16_t>(length), packet);
  if (!WaitUntil(HasData, 10, waits)) {
    __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, timeout_log, "check_nfc_hal");
    return false;
  }
  *answer = Read();
  if (!valid(answer->data, answer->data_len)) {
    __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, failure_log, "check_nfc_hal");
    return false;
  }
  return true;
}

// Steps 4 to 10 with the device open: the result code.
int BringUpAndPoll(const nfc_nci_device_t* device) {
  // A packet held at this point is the reset answer the module produced while opening, already
  // validated by check_nfc_hal, so the reset command is sent only when there is none.
  Snapshot s = Read();
  if (s.data_len == 0) {
    HAL_LOGD("%s: reset nfc device...\n");
    if (!HalCommand(device, kCoreReset, sizeof(kCoreReset), 501, ValidReset, "%s: reset device timeout\n",
                    "%s: failed to reset nfc device.\n", &s)) {
      return -1;
    }
  }
  HAL_LOGD("%s: Initialize nfc device...\n");
  ClearData();
  if (!HalCommand(device, kCoreInit, sizeof(kCoreInit), 501, ValidInit, "%s: initiaze device timeout\n",
                  "%s: failed to initialze nfc device.\n", &s)) {
    return -1;
  }
  LogFirmware("check_nfc_hal", s.data);
  // The event is reset before the call, so a report that comes at once is not overwritten.
  SetEvent(HAL_NFC_ERROR_EVT, 1);
  // Hands over the initialisation answer from the local copy, which later callbacks cannot change.
  device->core_initialized(device, s.data);
  // The module reports the end of its own set-up through hal_context_callback, as an event and not
  // as a packet, so this waits on the event for about 15 s.
  if (!WaitUntil([](const Snapshot& now) { return now.event == HAL_NFC_POST_INIT_CPLT_EVT; }, 100, 151)) {
    HAL_LOGE("%s: notify device timeout\n");
    return -1;
  }
  if (Read().status != HAL_NFC_STATUS_OK) {
    HAL_LOGE("%s: failed\n");
    return -1;
  }
  HAL_LOGD("%s: discover map...\n");
  ClearData();  // the initialisation answer is used up
  if (!HalCommand(device, kDiscoverMap, sizeof(kDiscoverMap), 501, ValidDiscoverMap, "%s: discover map timeout\n",
                  "%s: discover map failed.\n", &s)) {
    return -1;
  }
  HAL_LOGD("%s: rf discover...\n");
  ClearData();
  if (!HalCommand(device, kDiscover, sizeof(kDiscover), 101, ValidDiscover, "%s: discover cmd timeout\n",
                  "%s: failed to set nfc to poll.\n", &s)) {
    return -1;
  }
  HAL_LOGD("%s: nfc is polling, please put a type 1/2/4 tag to the antenna...\n");
  // Uses up the discover answer. If a tag notification came right behind it, that packet was
  // waiting in later and now takes its place, so the loop finds it on the first pass.
  ClearData();
  int result = -1;
  // Data is looked for before the stop flag and the limit, so a tag that has already answered
  // still counts. The limit is reached after 301 delays of 100 ms, about 30 s, the time the screen
  // text promises.
  for (int waits = 0;; ++waits) {
    s = Read();
    if (s.data_len > 0) {
      result = 0;
      break;
    }
    if (!nfc_running.load()) {
      SetResultText("manual exist");
      HAL_LOGD("%s: manual exist\n");
      break;
    }
    if (waits >= 301) {
      SetResultText("timeout");
      HAL_LOGD("%s: waiting tag timeout\n");
      break;
    }
    OSI_delay(100);
  }
  HAL_LOGD("%s: received data_len = %d\n", s.data_len);
  // Stopped or timed out: the text is already set and the code is -1.
  if (result != 0) return result;
  size_t kept = std::min<size_t>(s.data_len, kDataSize);
  struct TagKind {
    uint8_t interface;
    uint8_t protocol;
    int code;
    const char* text;
    const char* log;
  };
  // Matched on bytes 4 and 5 of the notification: 2 and 4 there give code 4 and "Type 4 Tag.".
  static const TagKind kTags[] = {{2, 4, 4, "Type 4 Tag.", "%s: Type 4 Tag detected.\n"},
                                  {1, 1, 1, "Type 1 Tag.", "%s: Type 1 Tag detected.\n"},
                                  {1, 2, 2, "Type 2 Tag.", "%s: Type 2 Tag detected.\n"}};
  // More than 9 bytes are required before any is looked at, which covers the indexes used below.
  if (kept > 9 && s.data[0] == 0x61 && s.data[1] == 0x05) {
    for (const TagKind& tag : kTags) {
      if (s.data[4] != tag.interface || s.data[5] != tag.protocol) continue;
      SetResultText(tag.text);
      __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, tag.log, "check_nfc_hal");
      return tag.code;
    }
  }
  // Other packets, and tags not in the table, end with 0, which check_nfc_hal reports as a pass
  // because only -1 fails.
  SetResultText("Unknow tag");
  HAL_LOGD("%s: detect known tags.\n");
  return 0;
}

// Ignores the length because DriverStep has already checked that the full 18 bytes were read.
bool ValidBootloader(const uint8_t* data, size_t) {
  static const uint8_t kHead[] = {0x81, 0x00, 0x0e, 0x00, 0x81};
  return StartsWith(data, kHead, sizeof(kHead));
}

// One exchange of the driver check and its three error lines (each given the result and,
// for the read and validation errors, errno).
struct DriverExchange {
  const uint8_t* packet;
  size_t length;
  size_t expected;
  bool (*valid)(const uint8_t* data, size_t length);
  const char* send_error;
  const char* read_error;
  const char* validation_error;
};

// The expected sizes of the three steps, 18, 6 and 23, must fit the answer buffer in check_nfc.
const DriverExchange kBootloaderStep = {
    kBootloaderQuery, sizeof(kBootloaderQuery), 18, ValidBootloader,
    "%s: failed to send get bootloader command.\n", "%s: Read bootloader info error ret = %d, errno = %d\n",
    "%s: bootloader info validation error = %d, errno = %d\n"};
const DriverExchange kResetStep = {
    kCoreReset, sizeof(kCoreReset), 6, ValidReset, "%s: failed to send reset command.ret=%d\n",
    "%s: Read reset response error ret = %d, errno = %d\n", "%s: reset command validation error = %d, errno = %d\n"};
const DriverExchange kInitStep = {
    kCoreInit, sizeof(kCoreInit), 23, ValidInit, "%s: failed to send initialize command.ret=%d\n",
    "%s: Read initialize response error ret = %d, errno = %d\n",
    "%s: Initialze command validation error = %d, errno = %d\n"};

// Runs the exchange; false (logged) when the write, the read or the answer is wrong.
bool DriverStep(int fd, const DriverExchange& step, uint8_t* answer) {
  ssize_t written = 0;
  ssize_t n = Exchange(fd, step.packet, step.length, answer, step.expected, &written);
  const char* error = nullptr;
  int value = static_cast<int>(n);
  // For a failed send the value logged is what the write returned, not the -2 marker.
  if (n == -2) {
    error = step.send_error;
    value = static_cast<int>(written);
  } else if (n != static_cast<ssize_t>(step.expected)) {
    error = step.read_error;
  } else if (!step.valid(answer, step.expected)) {
    error = step.validation_error;
  }
  if (error == nullptr) return true;
  // Saved before the log call, which may change errno. The texts use different numbers of
  // arguments; printf formatting ignores those left over.
  int error_number = errno;
  __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, error, "check_nfc", value, error_number);
  return false;
}

// Ends the HAL stage early. The code is stored before the verdict is pushed, so it is in place
// when the item's wait ends; the result text stays empty.
void HalFailed() {
  result_code = -1;
  ui_push_result(RL_FAIL);
}

}  // namespace

void OSI_delay(int ms) { android_platform::SleepMs(ms); }

// Keeps only the latest event, so a second one replaces a first that has not been seen yet.
void hal_context_callback(uint8_t event, uint8_t status) {
  LOGD("%s: nfc context callback event=%u, status=%u\n", event, status);
  SetEvent(event, status);
}

void hal_context_data_callback(uint16_t length, uint8_t* data) {
  LOGD("%s: nfc data callback len=%d\n", length);
  // A null pointer counts as an empty packet, and 300 bytes are cut to 256.
  size_t kept = data != nullptr ? std::min<size_t>(length, kDataSize) : 0;
  CallbackState& s = Callbacks();
  std::lock_guard<std::mutex> lock(s.mu);
  // The bytes are copied in either branch, so the module's buffer is not needed after the return.
  // While a packet is held, an empty one is dropped, and so is any that comes when 16 are already
  // waiting.
  if (s.data_len == 0) {
    StoreLocked(s, data, kept);
  } else if (kept > 0 && s.later.size() < 16) {
    s.later.emplace_back(data, data + kept);
  }
}

int nfc_result_code() { return result_code.load(); }

// The lock ends with the return and does not cover the caller's use of the text. test_nfc_start
// calls this after joining the worker, when nothing writes to it any more.
const char* nfc_result_text() {
  std::lock_guard<std::mutex> lock(result_mu);
  return result_text;
}

// The driver stage: query in bootloader mode, then reset and initialise in NCI mode, with 100 ms
// after each mode change. Returns 0 on success and something else on failure, and closes the node
// on each path once it is open.
int check_nfc() {
  int fd = android_platform::DeviceOpen(kDriverNode, O_RDWR | O_NOCTTY);
  if (fd < 0) {
    LOGE("%s: Failed to open device driver: %s\n", strerror(errno));
    return fd;
  }
  int result = SetMode(fd, kBootloaderMode);
  if (result != 0) {
    close(fd);
    return result;
  }
  OSI_delay(100);
  // Shared by the three exchanges and sized for the longest answer, the 23 bytes of the
  // initialisation.
  uint8_t answer[23];
  if (!DriverStep(fd, kBootloaderStep, answer)) return CloseAndFail(fd);
  result = SetMode(fd, kNciMode);
  if (result != 0) {
    close(fd);
    return result;
  }
  OSI_delay(100);
  // The results of these two requests are not looked at; the stage is decided by the reset
  // exchange that follows.
  android_platform::DeviceIoctl(fd, kRequest2, nullptr);
  OSI_delay(1);
  android_platform::DeviceIoctl(fd, kRequest3, nullptr);
  OSI_delay(1);
  if (!DriverStep(fd, kResetStep, answer)) return CloseAndFail(fd);
  OSI_delay(10);
  if (!DriverStep(fd, kInitStep, answer)) return CloseAndFail(fd);
  LogFirmware("check_nfc", answer);
  LOGD("%s: done! close device.\n");
  close(fd);
  return 0;
}

// The worker thread's body. Its return value is always 0; the outcome goes out through result_code
// and the pushed verdict, which every path delivers exactly once.
int check_nfc_hal() {
  const hw_module_t* module = nullptr;
  nfc_nci_device_t* device = nullptr;
  if (hw_get_module(NFC_NCI_HARDWARE_MODULE_ID, &module) != 0 || nfc_nci_open(module, &device) != 0 ||
      device == nullptr) {
    LOGE("%s: fail.\n");
    HalFailed();
    return 0;
  }
  // The state is set before open, so a report the module makes at once is kept.
  ResetCallbacks(HAL_NFC_ERROR_EVT, 1);
  device->open(device, hal_context_callback, hal_context_data_callback);
  // The open counts as finished either on the completion event or on a 6-byte packet, since a
  // module may reset the controller while opening and deliver that answer.
  bool done = WaitUntil([](const Snapshot& s) { return s.event == HAL_NFC_OPEN_CPLT_EVT || s.data_len == 6; }, 100,
                        151);
  Snapshot s = Read();
  const char* open_error = nullptr;
  if (!done) {
    open_error = "%s: open device timeout!\n";
  } else if (s.data_len == 6 && !ValidReset(s.data, s.data_len)) {
    // When a 6-byte packet is held it alone decides, whatever the event's status; the status
    // counts only without one.
    open_error = "%s: HAL reported error reset response!\n";
  } else if (s.data_len != 6 && s.status != HAL_NFC_STATUS_OK) {
    open_error = "%s: open device failed\n";
  }
  if (open_error != nullptr) {
    LOGE(open_error);
    device->close(device);
    nfc_nci_close(device);
    HalFailed();
    return 0;
  }
  if (s.data_len == 6) {
    LOGD("%s: HAL reset nfc device during open.\n");
  } else {
    LOGD("%s: HAL reported open completed event!\n");
  }
  int result = BringUpAndPoll(device);
  LOGD("%s: Close device\n\n");
  // Closed after a failed bring-up as well, and before nfc_nci_close gives up the device
  // structure.
  device->close(device);
  nfc_nci_close(device);
  result_code = result;
  ui_push_result(result == -1 ? RL_FAIL : RL_PASS);
  return 0;
}

int test_nfc_start() {
  // Clears what an earlier run left, so a worker that fails before it sets a text shows none.
  result_code = -1;
  SetResultText("");
  ui_fill_locked();
  ui_show_title("> Test NFC");
  ui_clear_rows(2, 1);
  gr_flip();
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "Checking NFC driver...");
  int verdict = RL_FAIL;
  if (check_nfc() != 0) {
    ui_set_color(CL_RED);
    ui_show_text(row, 0, "FAIL");
    gr_flip();
    LOGE("%s: nfc driver check error[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  } else {
    ui_set_color(CL_GREEN);
    row = ui_show_text(row, 0, "PASS");
    gr_flip();
    ui_set_color(CL_WHITE);
    row = ui_show_text(row + 1, 0, "Please keep TAG close to the antenna in 30s");
    gr_flip();
    row = ui_show_text(row, 0, "TAG scaning...");
    gr_flip();
    // Must be set before the thread starts, or the polling loop could take the item for stopped at
    // once.
    nfc_running = true;
    ui_clear_key_queue();  // the thread may post its verdict before the wait begins
    std::thread hal(check_nfc_hal);
    // The returned button is not used; the verdict comes from result_code, so ending the wait
    // before a tag is seen leaves -1 and fails.
    ui_handle_button_queued(nullptr, nullptr, "FAIL");
    // Only the tag search reacts to this. During the bring-up the join below waits until the
    // current steps succeed or time out.
    nfc_running = false;
    hal.join();
    bool pass = result_code.load() != -1;
    verdict = pass ? RL_PASS : RL_FAIL;
    row = ui_show_text(row, 0, nfc_result_text());
    ui_set_color(pass ? CL_GREEN : CL_RED);
    ui_show_text(row + 1, 0, pass ? "Test Pass!" : "Test Fail!");
    gr_flip();
  }
  save_result(kNfcCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(1000);
  return verdict;
}

#undef HAL_LOGD
#undef HAL_LOGE

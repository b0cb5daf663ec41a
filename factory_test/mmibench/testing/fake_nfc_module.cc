// An NFC hardware module for tests, loaded by hw_get_module("nfc_nci") from
// $FT_ROOT/hal/nfc_nci.so. Every call appends a line to $FT_ROOT/fake_nfc/calls ("open",
// "write 20 00 01 01", "core_initialized 40 01 ...", "close", "device_close"); answers come
// from the module's own thread, as $FT_ROOT/fake_nfc/script (read at open) says:
//   open event <status> | open reset | open none   what open reports (default: event 0)
//   reply <packet hex> = <answer hex | none>       the answer to a packet (defaults: valid
//                                                  CORE_RESET, CORE_INIT, discover map and
//                                                  discover responses)
//   post_init <status> | post_init none            core_initialized's report (default 0)
//   tag <hex>                                      a notification after the discover answer
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "factory_test/mmibench/testing/reporter.h"
#include "hardware/nfc.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Dir() { return mmibench_testing::FakeDir("fake_nfc"); }

// Gives two lowercase digits per byte with single spaces between, so {0x20, 0x00} becomes "20 00";
// the buffer just fits a space, two digits and the terminator.
std::string Hex(const uint8_t* data, size_t length) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < length; ++i) {
    snprintf(byte, sizeof(byte), i == 0 ? "%02x" : " %02x", data[i]);
    text += byte;
  }
  return text;
}

// Stops at the word "none", so "none" gives an empty packet, which Write takes as "send no
// answer".
Bytes ParseHex(const std::string& text) {
  Bytes bytes;
  std::istringstream words(text);
  std::string word;
  while (words >> word && word != "none") bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

void Record(const std::string& line) { mmibench_testing::RecordCall("fake_nfc", line); }

// Write compares whole packets with this one, for its reply and for the tag notification, so a
// single differing byte gets neither.
const Bytes kDiscover = {0x21, 0x03, 0x1b, 0x0d, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01, 0x05, 0x01, 0x80,
                         0x01, 0x81, 0x01, 0x82, 0x01, 0x83, 0x01, 0x85, 0x01, 0x06, 0x01, 0x74, 0x01, 0x70, 0x01};

// The initial values describe a module that works, so a missing or empty script file still gives a
// successful open and answers to the packets below.
struct Script {
  std::string open_mode = "event";
  int open_status = 0;
  bool post_init = true;
  int post_init_status = 0;
  Bytes tag;
  // Keyed by the complete packet; a scripted reply replaces the default for the same key and
  // leaves the others in place.
  std::map<Bytes, Bytes> replies = {
      {{0x20, 0x00, 0x01, 0x01}, {0x40, 0x00, 0x03, 0x00, 0x10, 0x01}},
      {{0x20, 0x01, 0x00}, {0x40, 0x01, 0x14, 0x00, 0x03, 0x1e, 0x03, 0x00, 0x08, 0x00, 0x01, 0x02,
                            0x03, 0x80, 0x81, 0x82, 0x83, 0x02, 0xd0, 0x21, 0x01, 0x05, 0x00}},
      {{0x21, 0x00, 0x07, 0x02, 0x04, 0x03, 0x02, 0x05, 0x03, 0x03}, {0x41, 0x00, 0x01, 0x00}},
      {kDiscover, {0x41, 0x03, 0x01, 0x00}},
  };
};

Script ReadScript() {
  Script script;
  std::ifstream in(Dir() + "/script");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key;
    if (key == "open") {
      words >> script.open_mode;
      if (script.open_mode == "event") words >> script.open_status;
    } else if (key == "post_init") {
      words >> value;
      script.post_init = value != "none";
      if (script.post_init) script.post_init_status = std::stoi(value);
    } else if (key == "tag") {
      // Skips the three letters of "tag"; a later tag line replaces an earlier one.
      script.tag = ParseHex(line.substr(3));
    } else if (key == "reply" && line.find('=') != std::string::npos) {
      size_t equals = line.find('=');
      // For "reply 20 00 = none" the key is parsed from " 20 00 " and the value from " none",
      // which stores an empty answer and so silences that packet.
      script.replies[ParseHex(line.substr(5, equals - 5))] = ParseHex(line.substr(equals + 1));
    }
  }
  return script;
}

mmibench_testing::Reporter reporter;
Script script;
nfc_stack_callback_t* stack_callback = nullptr;
nfc_stack_data_callback_t* data_callback = nullptr;

// The closure owns its copy of the bytes, so the pointer handed to the callback is valid only
// until that callback returns. It is mutable because the callback takes a non-const pointer.
void SendData(Bytes bytes) {
  reporter.Post([bytes]() mutable { data_callback(static_cast<uint16_t>(bytes.size()), bytes.data()); });
}

void SendEvent(int event, int status) {
  reporter.Post([event, status] { stack_callback(static_cast<nfc_event_t>(event), static_cast<nfc_status_t>(status)); });
}

// Returns 0 whatever the script says: a scripted failure reaches the caller only as the status of
// the open event, and "open none" sends nothing at all.
int Open(const nfc_nci_device_t*, nfc_stack_callback_t* callback, nfc_stack_data_callback_t* data) {
  Record("open");
  script = ReadScript();
  // Both callbacks are stored before the thread starts and anything is posted, because the queued
  // reports read these globals when they run.
  stack_callback = callback;
  data_callback = data;
  reporter.Start();
  if (script.open_mode == "event") SendEvent(HAL_NFC_OPEN_CPLT_EVT, script.open_status);
  // Uses the table's answer to this packet, so a scripted reply to it also changes what an
  // unprompted reset sends.
  if (script.open_mode == "reset") SendData(script.replies[{0x20, 0x00, 0x01, 0x01}]);
  return 0;
}

int Write(const nfc_nci_device_t*, uint16_t length, const uint8_t* data) {
  Record("write " + Hex(data, length));
  Bytes packet(data, data + length);
  auto it = script.replies.find(packet);
  // A packet that is not in the table is still recorded and accepted, but gets no answer.
  if (it != script.replies.end() && !it->second.empty()) SendData(it->second);
  // Posted after the discover answer; the reporter runs its queue in order, so the caller sees the
  // response before the tag.
  if (packet == kDiscover && !script.tag.empty()) SendData(script.tag);
  return length;
}

// Reads 23 bytes from the response without being given a length, so the caller's buffer must hold
// at least that many. The default answer to 20 01 00 is exactly 23 bytes long.
int CoreInitialized(const nfc_nci_device_t*, uint8_t* response) {
  Record("core_initialized " + Hex(response, 23));
  if (script.post_init) SendEvent(HAL_NFC_POST_INIT_CPLT_EVT, script.post_init_status);
  return 0;
}

int Close(const nfc_nci_device_t*) {
  Record("close");
  // Delivers the reports still queued and joins the thread, so no callback runs after Close
  // returns, unless Close is itself called from a callback, where the thread cannot join itself.
  reporter.Stop();
  return 0;
}

int DeviceClose(hw_device_t*) {
  Record("device_close");
  return 0;
}

nfc_nci_device_t device;

int OpenModule(const hw_module_t* module, const char* id, void** result) {
  Record(std::string("module_open ") + id);
  // Clears the whole record, so the entries below must be set after it. Each open hands out the
  // same static device.
  mmibench_testing::InitFakeDevice(&device, module, DeviceClose);
  device.open = Open;
  device.write = Write;
  device.core_initialized = CoreInitialized;
  device.close = Close;
  *result = &device;
  return 0;
}

}  // namespace

FAKE_HW_MODULE(NFC_NCI_HARDWARE_MODULE_ID, "NFC module for tests", OpenModule)

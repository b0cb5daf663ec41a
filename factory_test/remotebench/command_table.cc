#include "factory_test/remotebench/command_table.h"

#include <cstring>
#include <utility>

#include "factory_test/remotebench/rb_log.h"

namespace remotebench {

// `testRegisterFun`: its lines carry that name.
void CommandTable::Register(int sub_cmd, TestHandler handler) {
  static constexpr const char* kName = "testRegisterFun";
  if (sub_cmd < 0 || sub_cmd >= kSlotCount) {
    rb_assert_failed(kLoopTag, kName, __LINE__);
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): Invalid: cmd = %d, max = %d\n", kName, sub_cmd,
           kSlotCount);
    return;
  }
  if (slots_[sub_cmd]) {
    rb_log(ANDROID_LOG_WARN, kLoopTag, "W %s(): cmd(%d) already register!\n", kName, sub_cmd);
  }
  slots_[sub_cmd] = std::move(handler);
}

bool CommandTable::HasHandler(int sub_cmd) const {
  return sub_cmd >= 0 && sub_cmd < kSlotCount && static_cast<bool>(slots_[sub_cmd]);
}

// `test_DoTest`: its lines carry that name.
int CommandTable::DoTest(const uint8_t* req, int count, uint8_t* rsp, int capacity) const {
  static constexpr const char* kName = "test_DoTest";
  if (count < kHeaderSize) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s(): short frame: %d bytes\n", kName, count);
    return -1;
  }
  const int length = req[4] | (req[5] << 8);
  const uint8_t type = req[6];
  const uint8_t sub_cmd = req[7];
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): test_DoTest dh->len=%d,req_len=%d\n\n", kName, length,
         count);
  RB_ASSERT(kLoopTag, length <= count);
  RB_ASSERT(kLoopTag, type == kFrameType);
  if (sub_cmd >= kSlotCount) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s(): invalid sub cmd: 0x%x\n\n", kName, sub_cmd);
    return -1;
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): test_DoTest cmd is %d,su_cmd=%d\n", kName, type, sub_cmd);
  const TestHandler& handler = slots_[sub_cmd];
  if (!handler) return -1;
  // The response area is cleared for every request, so no byte of an earlier answer can go
  // out in this one.
  std::memset(rsp, 0, static_cast<size_t>(capacity));
  const int result = handler(req + kHeaderSize, count - kHeaderSize, rsp, capacity);
  if (result > capacity) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s(): sub cmd %d answered %d bytes, more than %d\n", kName,
           sub_cmd, result, capacity);
    return -1;
  }
  return result;
}

}  // namespace remotebench

// The PC request dispatcher: a table of 32 handler slots indexed by a frame's sub-command.
//
// A frame is an 8-byte header (a header word, the 16-bit little-endian length the sender
// gives, the type byte '8', the sub-command) and the payload. `DoTest` hands the payload to
// the slot's handler and returns the result word the loop sends back: a positive byte count
// of response data, 0, or -1.
//
// Filled once during start-up, then used by the main loop only; not thread-safe.
#ifndef FACTORY_TEST_REMOTEBENCH_COMMAND_TABLE_H_
#define FACTORY_TEST_REMOTEBENCH_COMMAND_TABLE_H_

#include <array>
#include <cstdint>
#include <functional>

namespace remotebench {

// The size of the request area and of the response area.
inline constexpr int kAreaSize = 2048;
inline constexpr int kHeaderSize = 8;
inline constexpr int kSlotCount = 32;
inline constexpr uint8_t kFrameType = '8';

// A handler: payload, payload length, response area, response capacity; returns the result.
using TestHandler = std::function<int(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size)>;

class CommandTable {
 public:
  // `testRegisterFun`: stores `handler` in slot `sub_cmd`. A sub-command above 31 is logged
  // and ignored; a taken slot is logged and replaced.
  void Register(int sub_cmd, TestHandler handler);

  // `test_DoTest`: dispatches the `count` bytes of `req`. A frame under 8 bytes, a
  // sub-command of 32 or more and an empty slot answer -1. The response area is cleared
  // first, so no byte of an earlier answer goes out again; a handler result above
  // `capacity` answers -1, so the loop never sends past the area.
  int DoTest(const uint8_t* req, int count, uint8_t* rsp, int capacity) const;

  bool HasHandler(int sub_cmd) const;

 private:
  std::array<TestHandler, kSlotCount> slots_;
};

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_COMMAND_TABLE_H_

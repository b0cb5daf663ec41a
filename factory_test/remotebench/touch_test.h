// The touch panel tests of remotebench (reached through sub-command 12): the device check,
// the capture of up to two touched points, and the interactive border test in which the
// operator traces the screen's edge cells. Each test runs a reader thread of its own and
// joins it before answering; the verdict is SKD result 11.
//
// Called on the main thread; the reader threads share the state below under its lock.
#ifndef FACTORY_TEST_REMOTEBENCH_TOUCH_TEST_H_
#define FACTORY_TEST_REMOTEBENCH_TOUCH_TEST_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "factory_test/remotebench/key_input.h"
#include "factory_test/remotebench/screen.h"
#include "factory_test/remotebench/skd_results.h"

namespace remotebench {

// `find_input_dev`: a read-only descriptor of the input device named by
// "/sys/touchscreen/input_name" (its trailing newline dropped), the first in number order
// of several with that name, or a negative value.
int find_input_dev();

class TouchTest {
 public:
  static constexpr int kCells = 32;

  TouchTest(Screen* screen, KeyInput* keys, SkdResults* results) : screen_(screen), keys_(keys), results_(results) {}

  // `testTpStart`: the key that ended the interactive test, or -1.
  int testTpStart();
  // `TouchPanel_Id`: the result byte, or -1 without a device.
  int TouchPanel_Id();
  // `TouchPanel_Point`: 1, 4 or 8 response bytes.
  int TouchPanel_Point(uint8_t* rsp);

  int drawn_cells();
  int result();

  // `area_rectangle_init` and `area_rectangle_check`, for the border test.
  void area_rectangle_init();
  void area_rectangle_check(int x, int y);

 private:
  struct Point {
    int x = -1;
    int y = -1;
  };
  struct Cell {
    int x1, y1, x2, y2;
    bool drawn;
  };

  void tp_thread();
  void TouchPanel_thread();
  void Decide(uint8_t result);  // sets the result unless already decided
  void DrawVerdict(int result);
  // Opens the device and reads the ranges for the reader `who` (its name in the log);
  // false (result 1, decided) on failure.
  bool OpenWithRanges(const char* who, int* fd, int* max_x, int* max_y);

  Screen* screen_;
  KeyInput* keys_;
  SkdResults* results_;
  std::mutex mu_;  // result, decided, cells, points
  uint8_t result_ = 1;
  bool decided_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> thread_done_{false};
  std::array<Cell, kCells> cells_{};
  int drawn_ = 0;
  int rw_ = 0, rh_ = 0, w_ = 0, h_ = 0;
  Point previous_, current_;
};

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_TOUCH_TEST_H_

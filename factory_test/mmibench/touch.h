// Touch tracking of the input layer: the virtual keys of a touch panel and the mapping of a
// finished touch to one of them. Used by the input thread only.
#ifndef FACTORY_TEST_MMIBENCH_TOUCH_H_
#define FACTORY_TEST_MMIBENCH_TOUCH_H_

#include <string>
#include <vector>

#include "factory_test/mmibench/ui.h"

struct virtual_key {
  int key;
  int center_x;
  int center_y;
  int width;
  int height;
};

constexpr int kMaxVirtualKeys = 32;
constexpr int kMaxVirtualKeyLines = 32;
constexpr int kMaxTouchDevices = 8;

// The synthesised virtual-key line of a layout: one key per menu row (codes 1 to
// max_items), then the PASS, FAIL and middle buttons, in the board-properties syntax.
std::string build_virtual_key_line(const UiLayout& layout);
// Parses board-properties virtual-key lines: groups of six ':'-separated tokens whose first
// is "0x01"; at most 32 keys and 192 tokens.
std::vector<virtual_key> parse_virtual_keys(const std::vector<std::string>& lines);
// The virtual keys of the touch device `fd` once its first event was seen (tests).
std::vector<virtual_key> touch_virtual_keys(int fd);

#endif  // FACTORY_TEST_MMIBENCH_TOUCH_H_

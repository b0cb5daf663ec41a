// The menu record and menu rows of mmibench: what the screen layer draws and the menu
// loops page through. Used on the main thread only.
#ifndef FACTORY_TEST_MMIBENCH_MENU_H_
#define FACTORY_TEST_MMIBENCH_MENU_H_

#include <cstdint>

// One menu row; a row list ends at the first row whose function is null.
struct menu_info {
  uint32_t case_id;
  const char* title;
  int (*func)();
};

enum MenuId : uint8_t {
  ROOT_MENU = 1,
  PCBA_TEST_MENU = 11,
  PHONE_TEST_MENU = 12,
  SUGGEST_TEST_MENU = 13,
  PHONE_VERSION_MENU = 14,
  PCBA_RESULT_MENU = 15,
  PHONE_RESULT_MENU = 16,
  SUGGEST_RESULT_MENU = 17,
};

// The single menu record.
struct menu {
  const char* title;
  uint8_t item_total;
  uint8_t selected;
  uint8_t first;  // first visible row
  uint8_t end;    // one past the last visible row
  uint8_t page_total;
  uint8_t page;  // 1-based
  const menu_info* rows;
  uint8_t parent_id;
  uint8_t root_selected;
  uint8_t current_id;
};

#endif  // FACTORY_TEST_MMIBENCH_MENU_H_

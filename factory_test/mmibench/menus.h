// The menus and test runs of mmibench: the menu tables, the menu record and its paging,
// keys as menu actions, every menu loop, the automatic runs with their retest, the report
// lists, reboot and factory reset. Main thread only.
#ifndef FACTORY_TEST_MMIBENCH_MENUS_H_
#define FACTORY_TEST_MMIBENCH_MENUS_H_

#include "factory_test/mmibench/menu.h"

// Menu actions of device_handle_key (a row touch is the row's key code, 1 to max_items).
constexpr int NO_ACTION = -1;
constexpr int HIGHLIGHT_DOWN = -3;
constexpr int SELECT_ITEM = -4;
constexpr int GO_BACK = -5;
constexpr int GO_HOME = -6;
constexpr int NEXT_PAGE = -7;

// The menu record main allocates.
menu* current_menu();

void set_menu(menu* m, int menu_id);
int device_handle_key(int key);
// Applies `action`; a row index to run, -2 to leave the menu, -1 for nothing.
int menu_change(menu* m, int action);
void config_supported_item();
void updata_test_result(int menu_id, int write);

int PCBA_auto_all_test();
int auto_all_test();
int show_pcba_test_menu();
int show_phone_test_menu();
int show_suggestion_test_menu();
int show_phone_info_menu();
int show_pcba_test_result();
int show_phone_test_result();
int show_suggestion_test_result();
void show_multi_test_result();
// Reruns every failed row of `run_list` (ended by a null function), the first row included.
void fail_retest(const menu_info* run_list);
int phone_reboot();
int phone_shutdown();

// The root loop (never returns) and one pass of it: draw, wait for a key, act. Returns the
// row run, or a negative action.
void show_root_menu();
int root_menu_step();

// The built lists, for tests: the single-test lists and the report list of `menu_id`.
const menu_info* menu_list(int menu_id);
// The automatic run list of the last run.
const menu_info* auto_run_list();

#endif  // FACTORY_TEST_MMIBENCH_MENUS_H_

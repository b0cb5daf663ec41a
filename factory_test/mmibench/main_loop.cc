#include "factory_test/mmibench/main_loop.h"

#include <errno.h>
#include <string.h>

#include <system_error>
#include <thread>

#include "factory_test/common/factory_log.h"
#include "factory_test/common/phone_root.h"
#include "factory_test/mmibench/menus.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/startup.h"
#include "factory_test/mmibench/ui.h"

namespace {

// Starts `body` detached; false (logged with `failure`) when no thread could be made.
template <typename F>
bool StartDetached(F body, const char* failure) {
  try {
    std::thread(body).detach();
    return true;
  } catch (const std::system_error& e) {
    LOGE(failure, e.code().value(), e.what(), __LINE__);
    return false;
  }
}

}  // namespace

int mmibench_start() {
  LOGD("%s: ==== factory test start ====\n");
  StartDetached(test_printlog_thread,
                "%s: mmitest test_printlog_thread start failed.[%d][%s][%d]\n");
  factrory_parse_cmdline();
  StartDetached(modem_init_func, "%s: mmitest create modem_init_func thread failed.[%d][%s][%d]\n");
  // The input thread that ui_init starts reads the key table: it takes its first event once
  // parse_config has filled the table, whatever the parse found.
  ui_hold_input();
  if (ui_init() != 0) {
    ui_release_input();
    return -1;
  }
  test_tel_init();
  parse_config();
  ui_release_input();
  test_result_mkdir();
  read_bin();
  config_supported_item();
  menu* m = current_menu();
  *m = menu{};
  set_menu(m, ROOT_MENU);
  LOGD("%s: native mmi: show root menu\n");
  return 0;
}

int mmibench_main() {
  if (!factory_common::CheckPhoneRoot("mmibench")) return 2;
  if (mmibench_start() != 0) return 1;
  show_root_menu();
  return 0;
}

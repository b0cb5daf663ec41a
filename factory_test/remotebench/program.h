// The remotebench program: its start-up (wake lock, framework services stopped, signal
// handlers, the handler table, test driver, key input and plug-ins, display backlight) and
// the loop that connects to the PC side's local socket "eng_remotebench_sck", greets it and
// serves one request after another, reconnecting whenever the connection ends.
//
// One object per process, on the main thread; the handlers it registers run there too.
#ifndef FACTORY_TEST_REMOTEBENCH_PROGRAM_H_
#define FACTORY_TEST_REMOTEBENCH_PROGRAM_H_

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "factory_test/remotebench/audio.h"
#include "factory_test/remotebench/board_tests.h"
#include "factory_test/remotebench/bt_wifi.h"
#include "factory_test/remotebench/camera_i2c.h"
#include "factory_test/remotebench/command_table.h"
#include "factory_test/remotebench/fm_radio.h"
#include "factory_test/remotebench/gps_test.h"
#include "factory_test/remotebench/key_input.h"
#include "factory_test/remotebench/lights.h"
#include "factory_test/remotebench/peripheral.h"
#include "factory_test/remotebench/plugin_modules.h"
#include "factory_test/remotebench/screen.h"
#include "factory_test/remotebench/sensor_access.h"
#include "factory_test/remotebench/sensor_tests.h"
#include "factory_test/remotebench/skd_results.h"
#include "factory_test/remotebench/touch_test.h"

namespace remotebench {

inline constexpr char kServerSocket[] = "eng_remotebench_sck";
inline constexpr char kGreeting[] = "ImRemotebench";  // sent without its zero
inline constexpr char kWakeLockName[] = "wl_remotebench";
inline constexpr char kLogcatFile[] = "/data/logcat.log";
inline constexpr int kExchangeBytes = 2 * kAreaSize;
inline constexpr int kRequestPollMs = 30000;
inline constexpr int kLengthWriteMs = 3000;
inline constexpr int kDataWriteMs = 4000;

// `asynWrite`: waits up to `timeout_ms` (scaled) for the socket to take data, then writes the
// buffer with one write call (repeated only on EINTR). Failures are logged, not returned.
void asynWrite(int sck, const uint8_t* data, int length, int timeout_ms);

struct ProgramOptions {
  ModuleLoader modules = hw_get_module;
  AtSender at;                          // default: the platform's sendATCmd
  WifiOps wifi = SupplicantWifiOps();
};

class Program {
 public:
  explicit Program(ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // `dbgLogcat2File`: removes the old capture and starts logcat into `path` (through the shell
  // seam) on a thread of its own.
  void dbgLogcat2File(const char* path);
  // `test_Init`: the start-up steps; 0.
  int test_Init();
  // `test_Deinit`: closes the test driver and releases the wake lock; 0.
  int test_Deinit();
  // Opens the lights and sets the display backlight to 50.
  void StartDisplay();
  // `remotebench_main`'s loop: connects, greets and serves until `stop` is set (looked at
  // between connection attempts and after each poll).
  void RunLoop(const std::atomic<bool>& stop);
  // Serves the connection `sck` until it fails or `stop` is set (the exchange buffer is made
  // on first use).
  void RunOne(int sck, const std::atomic<bool>& stop);

  const CommandTable& table() const { return table_; }
  PowerFiles& power() { return power_; }
  KeyInput& keys() { return keys_; }

 private:
  void RegisterHandlers();
  void InstallSignalHandlers();
  void ServeConnection(int sck, const std::atomic<bool>& stop);

  ProgramOptions options_;
  PowerFiles power_;
  Lights lights_;
  Vibrator vibrator_;
  TestDriver driver_;
  KeyInput keys_;
  SkdResults results_;
  Screen screen_;
  TouchTest touch_;
  PeripheralTests peripheral_;
  CameraTest camera_;
  PluginModules plugins_;
  AudioTests audio_;
  FmRadio fm_;
  Bluetooth bt_;
  WifiTest wifi_;
  Gps gps_;
  SensorAccess sensors_;
  SensorTests sensor_tests_;
  CommandTable table_;
  std::vector<uint8_t> exchange_;
  std::thread logcat_;
};

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_PROGRAM_H_

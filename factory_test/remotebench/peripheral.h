// Sub-command 12 (`testLKBV`): backlights, vibrator, flash, OTG, headset, touch panel, RGB
// LED, battery temperature, and the interactive tests in which the operator judges a light,
// the vibrator or the touch panel with a key. Main thread only.
#ifndef FACTORY_TEST_REMOTEBENCH_PERIPHERAL_H_
#define FACTORY_TEST_REMOTEBENCH_PERIPHERAL_H_

#include <cstdint>

#include "factory_test/remotebench/key_input.h"
#include "factory_test/remotebench/lights.h"
#include "factory_test/remotebench/screen.h"
#include "factory_test/remotebench/skd_results.h"
#include "factory_test/remotebench/touch_test.h"

namespace remotebench {

int otg_is_support();
int otgDisable();
int otgIdStatus();
int otgVbusOpen();
int otgVbusClose();
// The headset state's low byte, or 0xFF when the file cannot be opened.
int headsetPlugState();
// The first 4 bytes of the battery temperature text into `buffer` (5 bytes); 0 or -1.
int batGetTempureValue(char* buffer);
// The 4 response bytes of the battery temperature: they add up to the temperature + 250.
int BatteryTemperatureBytes(uint8_t* rsp);

struct PeripheralDevices {
  Lights* lights;
  Vibrator* vibrator;
  Screen* screen;
  KeyInput* keys;
  SkdResults* results;
  TouchTest* touch;
};

class PeripheralTests {
 public:
  explicit PeripheralTests(PeripheralDevices d) : d_(d) {}

  int testLKBV(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

  // The interactive tests: 2 passed (volume-down), 1 failed (power), 0 again or no key.
  int testKeyBL();
  int testRGB();
  int testVIB();

 private:
  int BacklightSkdTest();
  int SkdTests(int p1, uint8_t* rsp);
  // Shows the closing text (and `extra` on the next row) and the key's verdict.
  int Conclude(const char* log, int row, const char* closing, int closing_color, const char* extra);
  void ShowQuestion(const char* title, const char* text);

  PeripheralDevices d_;
};

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_PERIPHERAL_H_

// The key, LCD and RTC test items, and the vibrator switch the vibrator item uses.
// Main thread.
#ifndef FACTORY_TEST_MMIBENCH_BASIC_ITEMS_H_
#define FACTORY_TEST_MMIBENCH_BASIC_ITEMS_H_

constexpr int kLcdCase = 0;
constexpr int kKeyCase = 3;
constexpr int kRtcCase = 24;
// Elapsed microseconds of three wall-clock ticks that pass the RTC item.
constexpr long kRtcMinUs = 2000001;
constexpr long kRtcMaxUs = 2999998;

// Writes `ms` (0 stops) to the vibrator node; 0, or -1 when it cannot be opened.
int enable_vibrator(int ms);

#endif  // FACTORY_TEST_MMIBENCH_BASIC_ITEMS_H_

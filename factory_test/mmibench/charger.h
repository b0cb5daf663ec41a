// The charger item: a worker thread reads the power-supply attributes, shows the battery,
// charger and current, and decides PASS or FAIL itself; the operator can only fail early.
// The item runs on the main thread; charge_thread beside its button wait. Whichever ends
// the item, charging is switched back on before the item returns.
#ifndef FACTORY_TEST_MMIBENCH_CHARGER_H_
#define FACTORY_TEST_MMIBENCH_CHARGER_H_

#include <cstddef>

constexpr int kChargeCase = 16;

// The worker: ends by posting one verdict, or when the item's run flag drops.
void charge_thread();
// Battery and charger voltage in volts; 0 when unreadable.
float charge_get_batvol();
float charge_get_chrvol();
// The current attribute's text into `buffer` (terminated); the bytes read or -1.
int charge_get_chrcur(char* buffer, size_t size);
// The online values of the USB and AC supplies; 0 when unreadable.
int charge_get_usbin();
int charge_get_acin();
// The fuel gauge's battery current in mA (negative while discharging); 0 when unreadable.
int battery_current();
// Write "0" (charge) or "1" (stop) to the stop_charge attribute.
void enable_charge();
void disable_charge();

#endif  // FACTORY_TEST_MMIBENCH_CHARGER_H_

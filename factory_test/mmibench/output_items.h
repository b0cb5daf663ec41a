// The vibrator-and-backlight, flashlight and eMMC items. Main thread, except flash_thread,
// which runs beside the flashlight item's button wait.
#ifndef FACTORY_TEST_MMIBENCH_OUTPUT_ITEMS_H_
#define FACTORY_TEST_MMIBENCH_OUTPUT_ITEMS_H_

#include <atomic>
#include <cstdint>

constexpr int kVibratorCase = 4;
constexpr int kBacklightCase = 5;
constexpr int kFlashCase = 8;
constexpr int kFlashlightCase = 47;
constexpr int kEmmcCase = 45;

// The flashlight thread runs while this is 1.
extern std::atomic<uint8_t> flashthread_run;

void en_lcd_backlight(int level);
void en_key_backlight(int level);
// Light 0, 1, or both (-1) on or off through the flash control.
void open_flash_light(int light);
void close_flash_light(int light);
// The light pattern selected by case 8's supported flag.
void flash_thread();

#endif  // FACTORY_TEST_MMIBENCH_OUTPUT_ITEMS_H_

// The FM radio item of mmibench: with a headset plugged in as the antenna, its worker powers
// the receiver up, seeks the next station upward from 87.5 MHz, tunes it and judges the
// signal strength. test_fm_start (items.h) runs on the main thread.
#ifndef FACTORY_TEST_MMIBENCH_FM_H_
#define FACTORY_TEST_MMIBENCH_FM_H_

#include <cstddef>
#include <cstdint>

// The receiver's parameter blocks, as its driver reads them.
struct fm_tune_parm {
  uint8_t err;
  uint8_t band;
  uint8_t space;
  uint8_t hilo;
  uint16_t freq;  // tenths of MHz
};
static_assert(sizeof(fm_tune_parm) == 6, "the tune block is 6 bytes");

struct fm_seek_parm {
  uint8_t err;
  uint8_t band;
  uint8_t space;
  uint8_t hilo;
  uint8_t seekdir;
  uint8_t seekth;
  uint16_t freq;  // tenths of MHz; the driver writes the station found
};
static_assert(sizeof(fm_seek_parm) == 8, "the seek block is 8 bytes");
static_assert(offsetof(fm_seek_parm, freq) == 6, "the seek frequency is at byte 6");

constexpr unsigned long FM_IOCTL_POWERUP = 0xc004f500;
constexpr unsigned long FM_IOCTL_POWERDOWN = 0xc004f501;
constexpr unsigned long FM_IOCTL_TUNE = 0xc004f502;
constexpr unsigned long FM_IOCTL_SEEK = 0xc004f503;
constexpr unsigned long FM_IOCTL_GETRSSI = 0xc004f507;

// The switch attribute: `command` 0 closes, 1 opens, 2 reads the state into *state. 0 or -1.
int fm_check_headset(int command, int* state);
void fm_show_headset(int inserted);
// "Searching Freq:101.7MHz" for 1017 tenths, into `text` of `size` bytes.
void fm_frequency_text(int tenths, char* text, size_t size);
// True for a strength the item passes (1 to 105).
bool fm_strength_passes(int rssi);

#endif  // FACTORY_TEST_MMIBENCH_FM_H_

// A simulated fingerprint chip on the SPI bus, for the Trusty stand-in's SPI requests.
// It answers the framing the chip driver uses: a register access starts with the address
// byte (two bytes, high first, for 0x4C2C), registers 0x14 and 0xF4 take one dummy byte
// after the address, and values travel most significant byte first; a one-byte transfer is
// a command; a longer transfer starting with 0x2C is an image read (two leading bytes, then
// the frame). Registers it knows: 0x00 (2-byte hardware id), 0x04 (3-byte revision),
// 0x4C2C (extra id), 0x14, 0x18 and 0x1C (status bytes); any register written keeps its
// value for later reads. Configuration is read from $FPTA_ROOT/fpchip at each transfer:
//   bus <n> id <hex> | bus <n> rev <hex> | bus <n> extra <hex>   a chip on bus n
//   bus <n> fail <code>          every transfer on bus n fails
//   fail-tx <hex> <code>         transfers whose first byte is <hex> fail
//   status <hex> | sleep <hex>   values of registers 0x18/0x1C and 0x14
//   bus <n> finger <id> <pose>   the modelled chip (sim_chip.h) answers bus n, with pose
//                                <pose> of synthetic finger <id> on it (synthetic_finger.h)
//   bus <n> finger none          the modelled chip answers bus n, with no finger on it
// A bus without a chip reads all zeros. The modelled chip of a bus keeps its registers and
// calibration state for the life of the process (and the root); it takes its ids from the
// bus lines and ignores the status and sleep lines; its image reads are logged by size
// ("bus 2 image <len>"). Without a finger its frames are the flat field and its zone word
// is 0, so no finger is detected. While an in-process chip is installed (sim_chip.h)
// every transfer goes to it instead. Single-threaded.
#ifndef PLATFORM_FPCHIP_SIM_FPCHIP_SIM_H_
#define PLATFORM_FPCHIP_SIM_FPCHIP_SIM_H_

#include <cstdint>

// One full-duplex transfer of len bytes on `bus`; 0 or a negative error (rx untouched).
int fpchip_sim_transfer(uint8_t bus, const uint8_t* tx, uint8_t* rx, uint32_t len);

#endif  // PLATFORM_FPCHIP_SIM_FPCHIP_SIM_H_

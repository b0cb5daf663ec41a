// The OTG and SD card items of mmibench: the OTG item detects the port's kind, waits for a
// cable and tells host from device (with a USB disk's capacity); the SD card item opens the
// card, shows its capacity and checks a written and read-back test file; the SD pretest of
// the automatic runs only opens the card. The item functions (items.h) run on the main
// thread, the pretest on a pretest thread.
#ifndef FACTORY_TEST_MMIBENCH_OTG_SD_H_
#define FACTORY_TEST_MMIBENCH_OTG_SD_H_

// 1 type A, 2 type C, 3 USB3, -1 none; also stored as the OTG type.
int is_support_otg();
// 1 host, 2 device, 0 gave up, -1 ended by the operator (USB3: or no gadget state node).
int check_typeA_otg_status();
int check_typeC_otg_status();
int check_usb3_otg_status();
void get_udisk_size();
// Capacity in megabytes of `sectors` 512-byte sectors.
long sectors_to_mb(unsigned long sectors);

#endif  // FACTORY_TEST_MMIBENCH_OTG_SD_H_

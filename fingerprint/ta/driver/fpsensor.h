// The chip driver's one static state. Its fields (capture slots, window, mode, chip words)
// come with the driver's probe and identification; the SPI primitives only pass it along.
// Only the driver and the driver map touch it.
#ifndef FINGERPRINT_TA_DRIVER_FPSENSOR_H_
#define FINGERPRINT_TA_DRIVER_FPSENSOR_H_

struct fpsensor_state;

#endif  // FINGERPRINT_TA_DRIVER_FPSENSOR_H_

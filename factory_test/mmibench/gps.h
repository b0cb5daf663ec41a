// The GPS item of mmibench and the GPS work of the automatic runs: the GPS hardware module
// is loaded on first use and kept; navigation is started by gpsOpen and stopped by
// gpsClose (items.h). The item passes when at least four satellites are in view and one of
// them is heard above 34 dB-Hz within 30 s. The satellite callback runs on the module's
// thread and stores into the locked satellite data; the display thread reads it.
#ifndef FACTORY_TEST_MMIBENCH_GPS_H_
#define FACTORY_TEST_MMIBENCH_GPS_H_

#include "hardware/gps.h"

constexpr int kGpsMaxSatellites = 40;

// The display and decision thread of the item.
void processThread_show();
// Draws the status lines: 0 fail, 1 pass, 2 testing.
void gps_show_result(int result);
// Stores the satellites of a status report (null is ignored).
void gnss_sv_status_callback_test(GnssSvStatus* status);

// The satellites in view at the latest report (tests).
int gps_satellite_count();
// Forgets the loaded interface, so the next gpsOpen loads the module again (tests).
void gps_forget_interface();

#endif  // FACTORY_TEST_MMIBENCH_GPS_H_

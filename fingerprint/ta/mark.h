// The calibration mark data in secure storage: the enhancement context's stored buffer,
// kept in the A/B file pair "fp_mark_cfg_0" with an exclusive-or checksum in the word at
// byte 4. Called by the database commands when the parameter set's mark_enable is on; TA
// thread only.
#ifndef FINGERPRINT_TA_MARK_H_
#define FINGERPRINT_TA_MARK_H_

#include <cstdint>

#include "fingerprint/ta/fpsensordevice_enhance.h"

// Fills the context's mark buffer from storage. 0 (also when nothing is stored), a storage
// error, -507 for a file larger than the buffer, or the non-zero checksum of a damaged
// file (the data then stays zero).
int fp_load_mark_data_from_file(enhance_context* context);
// Writes the context's mark data with a fresh checksum; 0 or -507 (also while the last
// load met a storage failure: the stored mark is then kept until a load reads it).
int fp_save_mark_data_to_file(enhance_context* context);
// The exclusive-or of the first `length` bytes.
uint8_t fp_mark_checksum(const uint8_t* data, uint32_t length);

#endif  // FINGERPRINT_TA_MARK_H_

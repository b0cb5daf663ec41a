// The two TA services the matching library reads, for the fuzz binaries only: the TA's
// log print (empty in the TA too) and its fake-finger threshold before any chip is known.
// The real ones live in the TA's layers, which need the TEE stand-in the fuzzers do not link.
#include "fingerprint/matcher/core/ta_services.h"

void fp_log(const char* format, ...) { (void)format; }

uint32_t fp_anti_tape_crack_threshold() { return 0; }

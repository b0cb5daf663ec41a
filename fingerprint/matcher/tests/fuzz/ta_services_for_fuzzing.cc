// The two TA services the matching library reads, for the fuzz binaries only: the TA's
// log print (empty in the TA too) and its parameter set before any chip is known. The
// real ones live in the TA's layers, which need the TEE stand-in the fuzzers do not link.
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"

void fp_log(const char* format, ...) { (void)format; }

struct fp_config* fp_config = nullptr;

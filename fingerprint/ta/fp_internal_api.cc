#include "fingerprint/ta/fp_internal_api.h"

void fp_log(const char* format, ...) { (void)format; }

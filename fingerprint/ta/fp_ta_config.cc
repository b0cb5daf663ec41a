#include "fingerprint/ta/fp_ta_config.h"

struct fp_config* fp_config = nullptr;

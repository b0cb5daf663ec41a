// The TA program's entry: everything happens in the message loop.
#include "fingerprint/ta/fp_ta_entry.h"

int main() { return fp_ta_main(); }

// Test support for the debugging commands of the debug build (fp_ta_debug_commands.cc).
#ifndef FINGERPRINT_TA_FP_TA_DEBUG_COMMANDS_H_
#define FINGERPRINT_TA_FP_TA_DEBUG_COMMANDS_H_

// Drops a held image block and any split read-out under way.
void fp_ta_debug_reset_for_testing();

#endif  // FINGERPRINT_TA_FP_TA_DEBUG_COMMANDS_H_

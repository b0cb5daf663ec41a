// The SIM card and telephony items of mmibench over the modem's AT channels: the SIM card
// item with its check thread, its silent pretest of the automatic runs, and the telephony
// item that starts the protocol stack, waits for registration and places a test call. The
// item functions are declared in items.h and run on the main thread (the pretest on a
// pretest thread).
#ifndef FACTORY_TEST_MMIBENCH_SIM_TEL_H_
#define FACTORY_TEST_MMIBENCH_SIM_TEL_H_

// 1 when the system property "persist.radio.ssda.testmode" is "3" (LTE-only test mode).
int isLteOnly();
// The state of the SIM in slot `slot` from "AT+EUICC?" on its channel: 0 usable, -1 no
// answer, otherwise the modem's state.
int sim_slot_state(int slot);
// Parses the two integers after the ':' of the "CREG" line in `answer`: false when there
// is no such line.
bool parse_creg(const char* answer, int* mode, int* state);

#endif  // FACTORY_TEST_MMIBENCH_SIM_TEL_H_

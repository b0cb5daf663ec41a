// The NFC item of mmibench: it checks the controller through its driver node (bootloader
// information, then NCI reset and initialisation), then, on a thread of its own, brings the
// controller up through the NFC hardware module, starts polling and waits up to 30 s for a
// tag of type 1, 2 or 4. test_nfc_start (items.h) runs on the main thread; the module's
// callbacks run on the module's threads and only store into the callback state.
#ifndef FACTORY_TEST_MMIBENCH_NFC_H_
#define FACTORY_TEST_MMIBENCH_NFC_H_

#include <cstdint>

// The driver check: 0 on success, -1 (or the failing request's result) on failure, the open
// result when the node cannot be opened.
int check_nfc();

// The module stage; sets the result code and text and posts PASS or FAIL. Returns 0.
int check_nfc_hal();

// The module's callbacks: an event with its status, and received data (at most 256 bytes
// kept).
void hal_context_callback(uint8_t event, uint8_t status);
void hal_context_data_callback(uint16_t length, uint8_t* data);

// Sleeps `ms` milliseconds (scaled, resuming after interruptions).
void OSI_delay(int ms);

// The last run's result: -1 failure, 0 unknown tag, 1, 2 or 4 the tag type; and its text.
int nfc_result_code();
const char* nfc_result_text();

#endif  // FACTORY_TEST_MMIBENCH_NFC_H_

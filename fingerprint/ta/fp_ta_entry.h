// The TA's spine: the application manifest, start-up, the two IPC ports, the event loop
// over ports and channels, per-channel message handling and the framing that turns one
// message into one command dispatch and one reply. Single-threaded: one event is handled
// at a time and one request is served completely before the next message is read.
//
// Non-secure request: u32 tag (2) | u32 data length L | u32 response length | L bytes of
// command data. Reply (3064 bytes): i32 result | u32 response length | 3056 bytes response.
#ifndef FINGERPRINT_TA_FP_TA_ENTRY_H_
#define FINGERPRINT_TA_FP_TA_ENTRY_H_

#include <cstddef>
#include <cstdint>

#include "platform/trusty/include/trusty/ipc.h"

// The manifest, as the TEE loader reads it.
struct fp_ta_manifest {
  const char* uuid;
  uint32_t min_heap;
  uint32_t min_stack;
};
constexpr fp_ta_manifest kFpTaManifest = {"4304bef6-36e5-4d91-94b0-1ea4cd51d40c", 0x00A00000,
                                          0x00200000};

constexpr const char* kSecurePortName = "com.android.trusty.fpsensor.secure";
constexpr const char* kNonSecurePortName = "com.android.trusty.fpsensor";
constexpr size_t kPortBufferBytes = 3064;
constexpr size_t kRequestAreaBytes = 3064;
constexpr size_t kResponseDataBytes = 3056;
constexpr uint32_t kRequestTag = 2;

// Event cookie: the handler and the context passed to it.
struct event_handler_record {
  void (*handler)(const trusty::uevent_t* event, void* ctx);
  void* ctx;
};

struct chan_ctx;
using request_handler_fn = int (*)(chan_ctx* ctx, uint8_t* msg, size_t msg_len_minus_4,
                                   uint8_t** reply, size_t* reply_len);

// One accepted channel. The cookie of its handle is &record; record.ctx is the context.
struct chan_ctx {
  event_handler_record record;
  trusty::uuid_t uuid;
  trusty::handle_t chan;
  request_handler_fn request_handler;
};

// Creates the ports and runs the loop: the code of a failed set-up step, or 0 when waiting
// fails. The program's `main` returns it.
int fp_ta_main();

void ns_port_handler(const trusty::uevent_t* event, void* ctx);
void secure_port_handler(const trusty::uevent_t* event, void* ctx);
void chan_handler(const trusty::uevent_t* event, void* ctx);
int handle_request(chan_ctx* ctx, uint8_t* msg, size_t msg_len_minus_4, uint8_t** reply,
                   size_t* reply_len);
int handle_secure_request(chan_ctx* ctx, uint8_t* msg, size_t msg_len_minus_4, uint8_t** reply,
                          size_t* reply_len);

// Serves one request area: checks that the data length holds at least the 4-byte command
// id and stays within 3064 and within the `received` bytes of the area that arrived,
// copies the command data into the zeroed static request copy and dispatches it, with the
// response written at area + 8 and its length at area + 4. The area must hold at least
// min(received, 3064) bytes and room for the response; bytes past `received` are never read.
// Returns the command's result, or -506 for a bad length.
int32_t fp_ta_entry(uint8_t* area, size_t received);

// The one client UUID allowed on the secure port (a build setting).
const trusty::uuid_t& fp_ta_secure_client_uuid();

#endif  // FINGERPRINT_TA_FP_TA_ENTRY_H_

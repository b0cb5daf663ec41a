#include "fingerprint/ta/fp_ta_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta.h"

#ifndef FPTA_SECURE_CLIENT_UUID
#error "FPTA_SECURE_CLIENT_UUID names the one trusted application allowed on the secure port"
#endif

#define TLOGE(format, ...) std::fprintf(stderr, "fpKelnTa LOGE %d: " format, __LINE__, ##__VA_ARGS__)
#define TLOGI(format, ...) std::fprintf(stderr, "fpKelnTa LOGI %d: " format, __LINE__, ##__VA_ARGS__)

namespace {

constexpr int kErrInvalidMessage = -7;
constexpr int kErrHandling = 2;
constexpr size_t kHeaderBytes = 12;  // tag, data length, response length
constexpr uint32_t kCommandIdBytes = 4;  // the command data starts with the command id

// The request copy the handlers read their parameters from; zeroed for every request.
uint32_t request_copy[kRequestAreaBytes / 4];

const event_handler_record kSecurePortRecord = {secure_port_handler, nullptr};
const event_handler_record kNonSecurePortRecord = {ns_port_handler, nullptr};

uint32_t ReadWord(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void WriteWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

void CloseChannel(chan_ctx* ctx) {
  trusty::close(ctx->chan);
  fp_free(ctx);
}

void port_handler(const trusty::uevent_t* event, bool secure) {
  if (event->event & ~trusty::IPC_HANDLE_POLL_READY) {
    TLOGE("error event (0x%x) for port (%d)", event->event, event->handle);
    std::abort();
  }
  if (!(event->event & trusty::IPC_HANDLE_POLL_READY)) return;
  trusty::uuid_t peer{};
  long rc = trusty::accept(event->handle, &peer);
  if (rc < 0) {
    TLOGE("failed (%d) to accept on port %d", static_cast<int>(rc), event->handle);
    return;
  }
  trusty::handle_t chan = static_cast<trusty::handle_t>(rc);
  if (secure && std::memcmp(&peer, &fp_ta_secure_client_uuid(), sizeof peer) != 0) {
    TLOGI("access denied for client uuid \n");
    TLOGE("failed to allocate context on chan %d", chan);
    trusty::close(chan);
    return;
  }
  auto* ctx = static_cast<chan_ctx*>(fp_malloc(sizeof(chan_ctx)));
  if (ctx == nullptr) {
    TLOGE("failed to allocate context on chan %d", chan);
    trusty::close(chan);
    return;
  }
  ctx->record = {chan_handler, ctx};
  ctx->uuid = peer;
  ctx->chan = chan;
  ctx->request_handler = secure ? handle_secure_request : handle_request;
  rc = trusty::set_cookie(chan, &ctx->record);
  if (rc < 0) {
    TLOGE("failed (%d) to set_cookie on chan %d", static_cast<int>(rc), chan);
    CloseChannel(ctx);
  }
}

// Handles the one message an MSG event announces. Returns false when the channel was
// closed (and its context freed).
bool HandleMessage(chan_ctx* ctx) {
  trusty::ipc_msg_info_t info{};
  long rc = trusty::get_msg(ctx->chan, &info);
  if (rc == trusty::ERR_NO_MSG) return true;
  if (rc != 0) {
    TLOGE("failed (%d) to get_msg for chan (%d), closing connection", static_cast<int>(rc),
          ctx->chan);
    CloseChannel(ctx);
    return false;
  }
  long error = 0;
  // The buffer always spans the tag and a whole request area, zero past the message, so a
  // short message leaves zeros (never older bytes) where the area was not filled.
  size_t capacity = 4 + kRequestAreaBytes;
  if (info.len + 1 > capacity) capacity = info.len + 1;
  auto* msg = static_cast<uint8_t*>(fp_malloc(capacity));
  uint8_t* reply = nullptr;
  size_t reply_len = 0;
  if (msg == nullptr) {
    error = trusty::ERR_NO_MEMORY;  // answer nothing; retire the message and close
  } else {
    std::memset(msg, 0, capacity);
    struct iovec iov = {msg, info.len};
    trusty::ipc_msg_t ipc = {1, &iov, 0, nullptr};
    rc = trusty::read_msg(ctx->chan, info.id, 0, &ipc);
    if (rc < 0) {
      TLOGE("failed to read msg (%d)", static_cast<int>(rc));
      error = rc;
    } else if (rc < 4) {
      TLOGE("invalid message of size (%d)", static_cast<int>(rc));
      error = kErrInvalidMessage;
    } else {
      size_t received = static_cast<size_t>(rc);
      rc = ctx->request_handler(ctx, msg, received - 4, &reply, &reply_len);
      if (rc < 0) {
        TLOGE("error handling message (%d)", static_cast<int>(rc));
        error = kErrHandling;
      } else {
        uint8_t tag[4];
        std::memcpy(tag, msg, 4);
        struct iovec out[2];
        trusty::ipc_msg_t reply_msg = {0, out, 0, nullptr};
        if (ReadWord(tag) != kRequestTag) out[reply_msg.num_iov++] = {tag, 4};
        out[reply_msg.num_iov++] = {reply, reply_len};
        long sent = trusty::send_msg(ctx->chan, &reply_msg);
        if (sent < 0) {
          TLOGE("failed (%ld) to send_msg for chan (%d)\n", sent, ctx->chan);
          error = kErrHandling;
        }
      }
    }
  }
  if (reply != nullptr) fp_free(reply);
  if (msg != nullptr) fp_free(msg);
  trusty::put_msg(ctx->chan, info.id);
  if (error != 0) {
    TLOGE("failed (%ld) to handle event on channel %d", error, ctx->chan);
    CloseChannel(ctx);
    return false;
  }
  return true;
}

}  // namespace

const trusty::uuid_t& fp_ta_secure_client_uuid() {
  static const trusty::uuid_t uuid = [] {
    trusty::uuid_t parsed{};
    if (!trusty::parse_uuid(FPTA_SECURE_CLIENT_UUID, &parsed)) std::abort();
    return parsed;
  }();
  return uuid;
}

void ns_port_handler(const trusty::uevent_t* event, void*) { port_handler(event, false); }
void secure_port_handler(const trusty::uevent_t* event, void*) { port_handler(event, true); }

void chan_handler(const trusty::uevent_t* event, void* context) {
  auto* ctx = static_cast<chan_ctx*>(context);
  if (ctx == nullptr) {
    TLOGE("error: no context on channel %d", event->handle);
    trusty::close(event->handle);
    return;
  }
  if (event->event & (trusty::IPC_HANDLE_POLL_READY | trusty::IPC_HANDLE_POLL_ERROR)) {
    TLOGE("error event (0x%x) for chan (%d)", event->event, event->handle);
    CloseChannel(ctx);
    return;
  }
  if ((event->event & trusty::IPC_HANDLE_POLL_MSG) && !HandleMessage(ctx)) return;
  if (event->event & trusty::IPC_HANDLE_POLL_HUP) CloseChannel(ctx);
}

int handle_request(chan_ctx*, uint8_t* msg, size_t msg_len_minus_4, uint8_t** reply,
                   size_t* reply_len) {
  if (ReadWord(msg) != kRequestTag) {
    fp_err("[fpKelnTA][ERR]fpsensor unknow cmd\n\n");
    return 2;
  }
  uint8_t* area = msg + 4;
  int32_t result = fp_ta_entry(area, msg_len_minus_4);
  WriteWord(area, static_cast<uint32_t>(result));
  if (*reply != nullptr) fp_free(*reply);
  *reply = static_cast<uint8_t*>(fp_malloc(kRequestAreaBytes));
  if (*reply == nullptr) return trusty::ERR_NO_MEMORY;
  std::memcpy(*reply, area, kRequestAreaBytes);
  *reply_len = kRequestAreaBytes;
  return 0;
}

int handle_secure_request(chan_ctx*, uint8_t* msg, size_t, uint8_t**, size_t*) {
  TLOGE("handle_secure_request default cmd:%d\n", static_cast<int>(ReadWord(msg)));
  return 2;
}

int32_t fp_ta_entry(uint8_t* area, size_t received) {
  uint32_t length = ReadWord(area);
  // The command data must hold at least the command id (a shorter one would read as
  // command 0, init, from the zeroed copy) and lie inside both the request area and what
  // actually arrived.
  if (length < kCommandIdBytes || length > kRequestAreaBytes || received < kHeaderBytes - 4 ||
      length > received - (kHeaderBytes - 4)) {
    fp_err("[fpKelnTA][ERR]fp_ta_entry Error, invalid data length (> %d).\n\n",
           static_cast<int>(kRequestAreaBytes));
    return FP_ERR_DATA_LENGTH;
  }
  std::memset(request_copy, 0, sizeof request_copy);
  std::memcpy(request_copy, area + 8, length);
  return fp_cmd_dispatch(request_copy, reinterpret_cast<uint32_t*>(area + 8),
                         reinterpret_cast<uint32_t*>(area + 4));
}

int fp_ta_main() {
  long rc = trusty::port_create(kSecurePortName, 1, kPortBufferBytes,
                                trusty::IPC_PORT_ALLOW_TA_CONNECT);
  if (rc < 0) {
    TLOGE("Failed (%d) to create port %s\n", static_cast<int>(rc), kSecurePortName);
    TLOGE("failed (%ld) to initialize tademo", rc);
    return static_cast<int>(rc);
  }
  trusty::handle_t secure_port = static_cast<trusty::handle_t>(rc);
  rc = trusty::set_cookie(secure_port, const_cast<event_handler_record*>(&kSecurePortRecord));
  if (rc < 0) {
    TLOGE("failed (%d) to set_cookie on port %d", static_cast<int>(rc), secure_port);
    trusty::close(secure_port);
    TLOGE("failed (%ld) to initialize tademo", rc);
    return static_cast<int>(rc);
  }
  rc = trusty::port_create(kNonSecurePortName, 1, kPortBufferBytes,
                           trusty::IPC_PORT_ALLOW_NS_CONNECT);
  if (rc < 0) {
    TLOGE("Failed (%d) to create port %s", static_cast<int>(rc), kNonSecurePortName);
    TLOGE("failed (%ld) to initialize tademo", rc);
    return static_cast<int>(rc);
  }
  trusty::handle_t ns_port = static_cast<trusty::handle_t>(rc);
  rc = trusty::set_cookie(ns_port, const_cast<event_handler_record*>(&kNonSecurePortRecord));
  if (rc < 0) {
    TLOGE("failed (%d) to set_cookie on port %d", static_cast<int>(rc), ns_port);
    trusty::close(ns_port);
    TLOGE("failed (%ld) to initialize tademo", rc);
    return static_cast<int>(rc);
  }
  for (;;) {
    trusty::uevent_t event = {trusty::INVALID_IPC_HANDLE, 0, nullptr};
    rc = trusty::wait_any(&event, trusty::INFINITE_TIME);
    if (rc < 0) {
      TLOGE("wait_any failed (%ld)\n", rc);
      return 0;
    }
    if (rc > 0) continue;
    if (event.event == 0) {
      TLOGE("got an empty event");
      continue;
    }
    auto* record = static_cast<const event_handler_record*>(event.cookie);
    if (record != nullptr && record->handler != nullptr) {
      record->handler(&event, record->ctx);
    } else {
      TLOGE("no handler for event (0x%x) with handle %d", event.event, event.handle);
      trusty::close(event.handle);
    }
  }
}

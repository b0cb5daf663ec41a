// The debugging commands that move images and chip diagnostics in and out of the TA (ids
// 31, 36, 40, 41, 43, 44). They exist only in the debug build of the program: the
// deliverable links fp_ta_debug_refused.cc instead, so no image from the normal world can
// earn a signed token and no raw print leaves the TEE. Handlers follow the contract of
// fp_ta.h; TA thread only.

#include <cstring>

#include "fingerprint/ta/fp_algomodule.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_debug_commands.h"
#include "fingerprint/ta/fp_ta_enroll_auth.h"
#include "fingerprint/ta/fp_ta_entry.h"

namespace {

constexpr uint32_t kResponseAreaBytes = 3056;
// No image is larger than the capture buffer; a larger total is refused before any
// allocation (a failing allocation would busy-wait through its retries).
constexpr uint32_t kMaxBlockBytes = 51200;
constexpr uint32_t kBlockChunkBytes = 2048;
constexpr uint32_t kSplitChunkBytes = 1500;

// The image block being sent in: its size is fixed by the first send, so that a later send
// claiming a larger total cannot write past the block.
struct InjectState {
  uint8_t* block = nullptr;
  uint32_t size = 0;
  uint32_t received = 0;
  bool receiving = false;
};
InjectState g_inject;
uint32_t g_split_offset = 0;

uint32_t PixelCount(const fp_image& image) {
  return static_cast<uint32_t>(image.width > 0 ? image.width : 0) *
         static_cast<uint32_t>(image.height > 0 ? image.height : 0);
}

int32_t Diagnostic(uint32_t command, const uint8_t* input, uint32_t input_length, uint32_t* response,
                   uint32_t* length) {
  uint32_t output_length = kResponseAreaBytes - 8;
  const int rc = fp_sensor_debug(command, input, input_length, reinterpret_cast<uint8_t*>(response) + 8,
                                 &output_length);
  if (output_length > kResponseAreaBytes - 8) output_length = kResponseAreaBytes - 8;
  response[1] = output_length;
  *length = output_length + 8;
  return rc;
}

}  // namespace

int32_t process_send_block_to_ta(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 44;
  response[1] = 0;
  *length = 8;
  if (g_inject.block == nullptr) {
    const uint32_t total = request[1];
    if (total < 1 || total > kMaxBlockBytes) return FP_ERR_STORAGE;
    g_inject.block = static_cast<uint8_t*>(fp_malloc(total));
    if (g_inject.block == nullptr) return FP_ERR_NO_MEMORY;
    g_inject.size = total;
    g_inject.received = 0;
    g_inject.receiving = true;
  }
  if (!g_inject.receiving || g_inject.size <= g_inject.received) {
    g_inject.receiving = false;
    return 0;
  }
  uint32_t chunk = g_inject.size - g_inject.received;
  if (chunk > kBlockChunkBytes) chunk = kBlockChunkBytes;
  std::memcpy(g_inject.block + g_inject.received, reinterpret_cast<const uint8_t*>(request) + 12, chunk);
  g_inject.received += chunk;
  const uint32_t remaining = g_inject.size - g_inject.received;
  if (remaining == 0) {
    g_inject.receiving = false;
  } else {
    response[1] = remaining;
  }
  return 0;
}

int32_t process_inject(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 31;
  *length = 4;
  if (g_fp_module == nullptr) return FP_ERR_STORAGE;
  fp_image& image = g_fp_module->image;
  fp_image& last = g_fp_module->last_image;
  const uint32_t pixels = PixelCount(image);
  // Only a complete block that covers the whole image replaces it.
  if (g_inject.block == nullptr || g_inject.receiving || g_inject.size < pixels || image.pixels == nullptr ||
      last.pixels == nullptr || PixelCount(last) < pixels) {
    return FP_ERR_STORAGE;
  }
  std::memcpy(image.pixels, g_inject.block, pixels);
  std::memcpy(last.pixels, g_inject.block, pixels);
  fp_free(g_inject.block);
  g_inject = InjectState{};
  return fp_get_image_quality(&image, fp_algo_quality());
}

int32_t process_store_split_bmp(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 36;
  *length = 4;
  if (g_fp_module == nullptr || g_fp_module->last_image.pixels == nullptr) return FP_ERR_STORAGE;
  fp_image& last = g_fp_module->last_image;
  if (g_split_offset == 0 && request[1] != 0) fp_preprocess_image(last.pixels);
  const uint32_t total = PixelCount(last);
  if (g_split_offset > total) g_split_offset = 0;
  const uint32_t remaining = total - g_split_offset;
  const uint32_t chunk = remaining < kSplitChunkBytes ? remaining : kSplitChunkBytes;
  response[1] = remaining - chunk;
  response[2] = chunk;
  std::memcpy(response + 3, last.pixels + g_split_offset, chunk);
  *length = chunk + 12;
  g_split_offset += chunk;
  if (g_split_offset >= total) g_split_offset = 0;
  return 0;
}

int32_t process_retrieve_image(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 40;
  *length = 8;
  if (g_fp_module == nullptr || g_fp_module->image.pixels == nullptr) return FP_ERR_STORAGE;
  fp_image& image = g_fp_module->image;
  const uint32_t size = PixelCount(image) * 2;
  response[1] = size;
  // The whole image must fit the response area; store-split-bitmap is the chunked way.
  if (size > kResponseAreaBytes - 8 || size > image.size) return FP_ERR_DATA_LENGTH;
  if (request[1] != 0) fp_preprocess_image(image.pixels);
  std::memcpy(reinterpret_cast<uint8_t*>(response) + 8, image.pixels, size);
  const fp_image& last = g_fp_module->last_image;
  if (last.pixels != nullptr) std::memcpy(image.pixels, last.pixels, size < last.size ? size : last.size);
  fp_ta_update_mark(&image);
  *length = size + 8;
  return 0;
}

int32_t process_debug_finger_detect(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 41;
  uint32_t input_length = request[1];
  if (input_length > kRequestAreaBytes - 8) {
    response[1] = 0;
    *length = 8;
    return FP_ERR_STORAGE;
  }
  return Diagnostic(41, reinterpret_cast<const uint8_t*>(request) + 8, input_length, response, length);
}

int32_t process_dbg_finger_status(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 43;
  return Diagnostic(43, nullptr, 0, response, length);
}

// Test support: drops a held block and any read-out under way.
void fp_ta_debug_reset_for_testing() {
  fp_free(g_inject.block);
  g_inject = InjectState{};
  g_split_offset = 0;
}

#include "fingerprint/matcher/extract/minutiae_extractor.h"

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/extraction_driver.h"

namespace {

constexpr kq_status kUnsupported = 1;
constexpr uint32_t kDefaultDpi = 500;
constexpr uint32_t kDefaultMaxMinutiae = 64;
constexpr uint8_t kDefaultOrder = 21;  // descending by key 5
// Flags every extraction adds: cores and the card's quality element.
constexpr uint32_t kAlwaysFlags = 0x42;

struct TypeRequest {
  uint32_t requested;
  uint8_t output_type;
  uint16_t flags;
  uint32_t result_type;
};

constexpr TypeRequest kRequests[] = {
    {1, KQ_EXTRACT_OUTPUT_ISO, 0x400, 1},   {2, KQ_EXTRACT_OUTPUT_CARD, 0x400, 2},
    {3, KQ_EXTRACT_OUTPUT_ANSI, 0x400, 3},  {4, KQ_EXTRACT_OUTPUT_ISO, 0, 1},
    {5, KQ_EXTRACT_OUTPUT_CARD, 0, 2},      {6, KQ_EXTRACT_OUTPUT_ANSI, 0, 3},
    {67, KQ_EXTRACT_OUTPUT_CARD, 0x430, 67}, {72, KQ_EXTRACT_OUTPUT_CARD, 0x630, 72},
    {73, KQ_EXTRACT_OUTPUT_COMPOSITE, 0, 67}, {74, KQ_EXTRACT_OUTPUT_CARD, 0x4B0, 67},
    {75, KQ_EXTRACT_OUTPUT_CARD, 0x6B0, 72},
};

uint32_t Distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

kq_status WorkingSizeSlot(uint32_t mode, kq_properties* properties, int32_t resolution_1,
                          int32_t resolution_2, int32_t size_1, int32_t size_2,
                          int32_t* out_resolution_1, int32_t* out_resolution_2,
                          int32_t* out_size_1, int32_t* out_size_2) {
  const auto fits = [](int32_t v) { return v >= 0 && v <= 0xFFFF; };
  *out_resolution_1 = resolution_1;
  *out_resolution_2 = resolution_2;
  *out_size_1 = size_1;
  *out_size_2 = size_2;
  if (!fits(resolution_1) || !fits(resolution_2) || !fits(size_1) || !fits(size_2)) {
    return kUnsupported;
  }
  uint16_t r1 = 0, r2 = 0, rows = 0, columns = 0;
  const kq_status status = kq_minutiae_working_size(
      mode, properties, static_cast<uint16_t>(resolution_1), static_cast<uint16_t>(resolution_2),
      static_cast<uint16_t>(size_1), static_cast<uint16_t>(size_2), &r1, &r2, &rows, &columns);
  if (status != KQ_STATUS_OK) return status;
  *out_resolution_1 = r1;
  *out_resolution_2 = r2;
  *out_size_1 = rows;
  *out_size_2 = columns;
  return KQ_STATUS_OK;
}

// Drops the pixels of a wrapped input image (nothing when gone or not consumable).
void DropWrappedPixels(kq_image* image) {
  if (image->wrapped != 0) kq_image_release_pixels(image, nullptr);
}

}  // namespace

uint8_t kq_minutiae_order_code(uint32_t setting) {
  if (setting == 0) return kDefaultOrder;
  const uint32_t key = (setting >> 2) & 0x7;
  const bool descending = (setting & 0x3) == 2;
  if (key < 1 || key > 4) return kDefaultOrder;
  return static_cast<uint8_t>(key + (descending ? 0x10 : 0));
}

kq_status kq_minutiae_working_size(uint32_t mode, kq_properties* properties, uint16_t resolution_1,
                                   uint16_t resolution_2, uint16_t rows, uint16_t columns,
                                   uint16_t* out_resolution_1, uint16_t* out_resolution_2,
                                   uint16_t* out_rows, uint16_t* out_columns) {
  *out_resolution_1 = resolution_1;
  *out_resolution_2 = resolution_2;
  *out_rows = rows;
  *out_columns = columns;
  if (mode == 0 || resolution_1 == 0 || resolution_2 == 0 || rows == 0 || columns == 0) {
    return kUnsupported;
  }
  const uint32_t target = kq_setting_get(properties, "kq.extractor.dpi", kDefaultDpi) / mode;
  const uint32_t r1 = resolution_1, r2 = resolution_2;
  uint64_t a = (uint64_t{rows} * target + r1 / 2) / r1;
  uint64_t b = (uint64_t{columns} * target + r2 / 2) / r2;
  const uint64_t step = 12 / mode;
  const auto round_up = [step](uint64_t v) { return step == 0 ? v : (v + step - 1) / step * step; };
  if (a < b) {
    a = round_up(a);
    b = (a * columns + rows / 2) / rows;
  } else if (a > b) {
    b = round_up(b);
    a = (b * rows + columns / 2) / columns;
  } else {
    a = b = round_up(a);
  }
  // Sizes past 16 bits would wrap into a small, wrong working size: refused instead.
  if (a > 0xFFFF || b > 0xFFFF) return kUnsupported;
  const uint64_t effective_1 = (a * r1 + rows / 2) / rows;
  const uint64_t effective_2 = (b * r2 + columns / 2) / columns;
  if (effective_1 > 0xFFFF || effective_2 > 0xFFFF) return kUnsupported;
  const uint32_t tolerance = 8 / mode;
  const bool near_target = Distance(r1, target) <= tolerance && Distance(r2, target) <= tolerance;
  const bool near_effective = Distance(r1, static_cast<uint32_t>(effective_1)) <= tolerance &&
                              Distance(r2, static_cast<uint32_t>(effective_2)) <= tolerance;
  if (near_target || near_effective) return KQ_STATUS_OK;
  *out_resolution_1 = static_cast<uint16_t>(effective_1);
  *out_resolution_2 = static_cast<uint16_t>(effective_2);
  *out_rows = static_cast<uint16_t>(a);
  *out_columns = static_cast<uint16_t>(b);
  return KQ_STATUS_OK;
}

kq_status kq_minutiae_extract(kq_properties* properties, kq_image* image, kq_context* context,
                              uint32_t requested_type, kq_template** out_template,
                              uint32_t extractor_flag) {
  if (out_template == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  *out_template = nullptr;
  // 3. The request, checked before anything else happens to the image.
  const TypeRequest* request = nullptr;
  for (const TypeRequest& r : kRequests) {
    if (r.requested == requested_type) request = &r;
  }
  if (request == nullptr) return kUnsupported;
  if (image == nullptr || image->pixels == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  // 1. and 2.
  const bool half = (extractor_flag & KQ_MINUTIAE_EXTRACT_HALF) != 0;
  const uint8_t order = kq_minutiae_order_code(kq_setting_get(properties, "kq.minutiae_order", 0));
  const uint8_t maximum =
      static_cast<uint8_t>(kq_setting_get(properties, "kq.max_minutiae", kDefaultMaxMinutiae));
  // 4. The flag word.
  uint32_t flags = extractor_flag | request->flags;
  const uint32_t sensor_size = kq_setting_get_sensor_size(properties);
  if (sensor_size >= 4 && sensor_size <= 9 &&
      kq_setting_get(properties, "kq.qox.no_ridge_curvature", 0) == 0 &&
      kq_setting_get_360(properties) != 0) {
    flags |= KQ_EXTRACT_TRACE_SUMMARY;
  }
  if (kq_setting_get(properties, "kq.qox.av", 0) != 0) flags |= KQ_EXTRACT_TRACE_FEATURES;
  // 5. The working size.
  const uint16_t resolution = image->row_resolution;
  uint16_t working_resolution = 0, unused_resolution = 0, rows = 0, columns = 0;
  kq_minutiae_working_size(half ? 2 : 1, properties, resolution, resolution, image->rows,
                           image->columns, &working_resolution, &unused_resolution, &rows,
                           &columns);
  const uint8_t position = static_cast<uint8_t>(context != nullptr ? kq_context_get_value(context) : 0);
  const uint8_t impression = static_cast<uint8_t>(image->user_word);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t status = 0;
  if (resolution == working_resolution) {
    // 6. The image's own pixels, handed over when its owner lets the library free them.
    uint8_t* pixels = image->pixels;
    if (image->wrapped != 0 && kq_image_release_pixels(image, kq_free) != 0) {
      flags |= KQ_EXTRACT_OWN_PIXELS;
    }
    status = kq_extract_minutiae(pixels, image->rows, image->columns, position, impression, 0, 0,
                                 maximum, order, static_cast<uint16_t>(flags | kAlwaysFlags),
                                 request->output_type, &data, &size);
  } else {
    // 7. A resampled copy at the working size.
    kq_image* copy = kq_image_resample_with_resolution(image, rows, columns, working_resolution,
                                                       working_resolution);
    if (copy == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    kq_image_mark_consumable(copy);
    DropWrappedPixels(image);
    uint8_t* pixels = copy->pixels;
    if (kq_image_release_pixels(copy, kq_free) != 0) flags |= KQ_EXTRACT_OWN_PIXELS;
    status = kq_extract_minutiae(pixels, rows, columns, position, impression, 0, 0, maximum, order,
                                 static_cast<uint16_t>(flags | kAlwaysFlags), request->output_type,
                                 &data, &size);
    kq_image_delete(copy);
  }
  // 8.
  DropWrappedPixels(image);
  // 9.
  if (status != 0) return kq_status_from_internal(status);
  if (data == nullptr) return kq_status_from_internal(0);
  *out_template = kq_template_create(request->result_type, data, size);
  kq_extract_free(data);
  return *out_template == nullptr ? KQ_STATUS_OUT_OF_MEMORY : KQ_STATUS_OK;
}

kq_status kq_minutiae_extract_std(kq_properties* properties, kq_image* image, kq_context* context,
                                  uint32_t requested_type, kq_template** out_template) {
  return kq_minutiae_extract(properties, image, context, requested_type, out_template,
                             KQ_MINUTIAE_EXTRACT_STD);
}

kq_status kq_minutiae_extract_fast(kq_properties* properties, kq_image* image, kq_context* context,
                                   uint32_t requested_type, kq_template** out_template) {
  return kq_minutiae_extract(properties, image, context, requested_type, out_template,
                             KQ_MINUTIAE_EXTRACT_FAST);
}

kq_status kq_minutiae_extract_half(kq_properties* properties, kq_image* image, kq_context* context,
                                   uint32_t requested_type, kq_template** out_template) {
  return kq_minutiae_extract(properties, image, context, requested_type, out_template,
                             KQ_MINUTIAE_EXTRACT_HALF);
}

kq_status kq_minutiae_working_size_std(kq_properties* properties, int32_t resolution_1,
                                       int32_t resolution_2, int32_t size_1, int32_t size_2,
                                       int32_t* out_resolution_1, int32_t* out_resolution_2,
                                       int32_t* out_size_1, int32_t* out_size_2) {
  return WorkingSizeSlot(1, properties, resolution_1, resolution_2, size_1, size_2,
                         out_resolution_1, out_resolution_2, out_size_1, out_size_2);
}

kq_status kq_minutiae_working_size_fast(kq_properties* properties, int32_t resolution_1,
                                        int32_t resolution_2, int32_t size_1, int32_t size_2,
                                        int32_t* out_resolution_1, int32_t* out_resolution_2,
                                        int32_t* out_size_1, int32_t* out_size_2) {
  return WorkingSizeSlot(1, properties, resolution_1, resolution_2, size_1, size_2,
                         out_resolution_1, out_resolution_2, out_size_1, out_size_2);
}

kq_status kq_minutiae_working_size_half(kq_properties* properties, int32_t resolution_1,
                                        int32_t resolution_2, int32_t size_1, int32_t size_2,
                                        int32_t* out_resolution_1, int32_t* out_resolution_2,
                                        int32_t* out_size_1, int32_t* out_size_2) {
  return WorkingSizeSlot(2, properties, resolution_1, resolution_2, size_1, size_2,
                         out_resolution_1, out_resolution_2, out_size_1, out_size_2);
}

const kq_extractor_ops kq_minutiae_extractor_std = {kq_minutiae_extract_std,
                                                    kq_minutiae_working_size_std};
const kq_extractor_ops kq_minutiae_extractor_fast = {kq_minutiae_extract_fast,
                                                     kq_minutiae_working_size_fast};
const kq_extractor_ops kq_minutiae_extractor_half = {kq_minutiae_extract_half,
                                                     kq_minutiae_working_size_half};

#include "fingerprint/matcher/extract/extraction_driver.h"

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/card_record.h"
#include "fingerprint/matcher/extract/composite.h"
#include "fingerprint/matcher/extract/fmr_record.h"
#include "fingerprint/matcher/extract/minutiae_formats.h"
#include "fingerprint/matcher/extract/minutiae_set.h"
#include "fingerprint/matcher/extract/pipeline.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/toolbox/binary_image.h"
#include "fingerprint/matcher/toolbox/tlv.h"

static_assert(KQ_EXTRACT_CAPTURE_PRODUCT >> 16 == KQ_FMR_QUALITY_VENDOR,
              "the capture product carries the library maker's vendor identifier");

namespace {

constexpr uint32_t kTestPattern = 5;
constexpr uint32_t kInvalidArgument = 14;
constexpr uint32_t kTooFewMinutiae = 24;
constexpr uint32_t kMaxFingerPosition = 10;
constexpr uint8_t kImpressionTypes[] = {0, 1, 2, 3, 8, 29};
constexpr uint32_t kQualityGridBits = 2;
constexpr uint32_t kTraceSummaryTag = 0xC8;
constexpr uint32_t kTraceFeaturesTag = 0xC9;
constexpr uint32_t kTraceRootTag = 0xF0;
constexpr uint32_t kTraceEntryTag = 0xF1;
constexpr uint32_t kTraceIndexTag = 0xC0;
constexpr uint32_t kTraceBytesTag = 0xC1;
constexpr uint16_t kDefaultImageSide = 192;
constexpr uint32_t kCompositeFormat = 67;
constexpr uint32_t kContainerFormat = 84;

bool ArgumentsValid(uint8_t finger_position, uint8_t impression_type, uint8_t order_code) {
  if (finger_position > kMaxFingerPosition) return false;
  bool impression_known = false;
  for (uint8_t t : kImpressionTypes) impression_known = impression_known || t == impression_type;
  const uint32_t key = order_code & 0x0F;
  return impression_known && (order_code & 0xF0) <= 0x10 && key >= 1 && key <= 5;
}

// The set's record in the ISO layout (2011 with the second writer, else 2005), with the
// point and quality blocks that the flags ask for.
uint32_t WriteIsoRecord(kq_extract_context* set, uint32_t flags, uint8_t** out) {
  uint32_t status = (flags & KQ_EXTRACT_SECOND_WRITER) ? kq_fmr_write_iso2011_guarded(&set->record, out)
                                                       : kq_fmr_write_iso2005(&set->record, out);
  if (status == 0 && (flags & (KQ_EXTRACT_CORES | KQ_EXTRACT_DELTAS))) {
    status = kq_fmr_add_core_delta(out, (flags & KQ_EXTRACT_CORES) ? &set->cores : nullptr,
                                   (flags & KQ_EXTRACT_DELTAS) ? &set->deltas : nullptr);
  }
  if (status == 0 && (flags & KQ_EXTRACT_QUALITY_GRID)) {
    status = kq_fmr_add_zonal_quality(out, &set->zonal_quality, kQualityGridBits);
  }
  return status;
}

uint32_t RecordLength(const uint8_t* record) { return kq_fmr_record_length(record, 12); }

// Replaces *output (a card) by the composite of it, the maps and the image.
uint32_t RebuildAsComposite(kq_extract_context* set, const uint8_t* pixels, uint16_t rows,
                            uint16_t columns, uint8_t** output, uint32_t* size) {
  uint8_t* composite = nullptr;
  uint32_t composite_size = 0;
  const uint32_t status =
      kq_composite_build(*output, *size, &set->orientation_map, &set->frequency_map, pixels, rows,
                         columns, set->record.impression_type, 0, &composite, &composite_size);
  if (status != 0) return status;
  kq_free(*output);
  *output = composite;
  *size = composite_size;
  return 0;
}

// Appends a primitive element under the output's A2.
uint32_t AppendElement(uint32_t tag, uint32_t length, const uint8_t* value, uint8_t** output,
                       uint32_t* size) {
  uint8_t* grown = nullptr;
  uint32_t grown_size = 0;
  const uint32_t status = kq_card_add_element(*output, *size, tag, length, value, &grown, &grown_size);
  if (status != 0) return status;
  kq_free(*output);
  *output = grown;
  *size = grown_size;
  return 0;
}

// Block 201: F0 { F1 { C0 index, C1 bytes } for every non-empty traced-ridge entry }. The
// entries are released afterwards on every path.
uint32_t AppendTraceFeatures(kq_extract_context* set, uint8_t** output, uint32_t* size) {
  uint8_t indices[KQ_TRACE_FEATURE_SLOTS];
  kq_tlv_node* root = kq_tlv_node_create(kTraceRootTag, 0, nullptr);
  uint32_t status = root == nullptr ? uint32_t{KQ_STAGE_OUT_OF_MEMORY} : 0u;
  for (uint32_t i = 0; i < KQ_TRACE_FEATURE_SLOTS && status == 0; ++i) {
    const kq_trace_feature& feature = set->trace_features[i];
    if (feature.length == 0) continue;
    indices[i] = static_cast<uint8_t>(i);
    kq_tlv_node* entry = kq_tlv_node_create(kTraceEntryTag, 0, nullptr);
    status = kq_tlv_node_append_child(root, entry);
    if (status == 0) {
      status = kq_tlv_node_append_child(entry, kq_tlv_node_create(kTraceIndexTag, 1, &indices[i]));
    }
    if (status == 0) {
      status = kq_tlv_node_append_child(
          entry, kq_tlv_node_create(kTraceBytesTag, feature.length, feature.bytes));
    }
  }
  uint8_t* encoded = nullptr;
  uint32_t encoded_size = 0;
  if (status == 0) status = kq_tlv_tree_serialise(root, &encoded, &encoded_size);
  kq_tlv_node_free(root);
  if (status == 0) status = AppendElement(kTraceFeaturesTag, encoded_size, encoded, output, size);
  kq_free(encoded);
  for (kq_trace_feature& feature : set->trace_features) {
    kq_free(feature.bytes);
    feature.bytes = nullptr;
    feature.length = 0;
  }
  return status;
}

// Output types 2 and 4: the card of the set's minutiae, and the composite built on it.
uint32_t WriteCard(kq_extract_context* set, const uint8_t* pixels, uint16_t height,
                   uint16_t width, uint32_t flags, uint8_t output_type, uint8_t** output,
                   uint32_t* size) {
  kq_extract_fit_card_range(set);
  // The record keeps exactly the minutiae the card takes, so that the quality element
  // lines up with them.
  kq_card_select_minutiae(&set->record, set->record.maximum_count & 0xFF, nullptr, nullptr);
  uint8_t* record = nullptr;
  uint32_t status = WriteIsoRecord(set, flags, &record);
  if (status == 0) {
    status = kq_card_from_fmr(record, RecordLength(record), set->record.maximum_count & 0xFF,
                              output, size);
  }
  kq_free(record);
  if (status == 0 && (flags & KQ_EXTRACT_CARD_QUALITY)) {
    status = kq_card_add_quality(output, *size, &set->record, size);
  }
  if (status != 0) return status;
  const bool half = (flags & KQ_EXTRACT_HALF) != 0;
  if (output_type == KQ_EXTRACT_OUTPUT_COMPOSITE) {
    return RebuildAsComposite(set, nullptr, half ? uint16_t(height * 2) : height,
                              half ? uint16_t(width * 2) : width, output, size);
  }
  const uint32_t both_maps = KQ_EXTRACT_ORIENTATION_MAP | KQ_EXTRACT_FREQUENCY_MAP;
  if ((flags & both_maps) != both_maps) return 0;
  if (flags & KQ_EXTRACT_IMAGE_RECORD) {
    // The pixels go to the image record only while they are still the caller's (pixels is
    // null under KQ_EXTRACT_OWN_PIXELS: the pipeline has released them).
    status = RebuildAsComposite(set, pixels, height, width, output, size);
  } else {
    status = RebuildAsComposite(set, nullptr, half ? uint16_t(height * 2) : height,
                                half ? uint16_t(width * 2) : width, output, size);
  }
  if (status == 0 && (flags & KQ_EXTRACT_TRACE_SUMMARY)) {
    status = AppendElement(kTraceSummaryTag, sizeof(set->tracing_summary), set->tracing_summary,
                           output, size);
  }
  if (status == 0 && (flags & KQ_EXTRACT_TRACE_FEATURES)) {
    status = AppendTraceFeatures(set, output, size);
  }
  return status;
}

uint32_t WriteOutput(kq_extract_context* set, const uint8_t* pixels, uint16_t height,
                     uint16_t width, uint32_t flags, uint8_t output_type, uint8_t** output,
                     uint32_t* size) {
  switch (output_type) {
    case KQ_EXTRACT_OUTPUT_ISO: {
      uint32_t status = WriteIsoRecord(set, flags, output);
      if (status == 0 && (flags & KQ_EXTRACT_ORIENTATION_MAP)) {
        status = kq_fmr_add_map_a(output, &set->orientation_map);
      }
      if (status == 0 && (flags & KQ_EXTRACT_FREQUENCY_MAP)) {
        status = kq_fmr_add_map_b(output, &set->frequency_map);
      }
      if (status == 0) *size = RecordLength(*output);
      return status;
    }
    case KQ_EXTRACT_OUTPUT_CARD:
    case KQ_EXTRACT_OUTPUT_COMPOSITE:
      return WriteCard(set, pixels, height, width, flags, output_type, output, size);
    case KQ_EXTRACT_OUTPUT_ANSI:
      return (flags & KQ_EXTRACT_SECOND_WRITER) ? kq_fmr_write_ansi030(&set->record, output, size)
                                                : kq_fmr_write_ansi2004(&set->record, output, size);
    default:
      return 0;
  }
}

void EnableOutputs(kq_extract_context* set, uint32_t flags, uint8_t output_type) {
  const uint32_t enable = (flags & KQ_EXTRACT_FINE_MAPS) ? 3 : 1;
  const bool maps = output_type == KQ_EXTRACT_OUTPUT_COMPOSITE;
  if (flags & KQ_EXTRACT_CORES) set->cores.enable = enable;
  if (flags & KQ_EXTRACT_DELTAS) set->deltas.enable = enable;
  if (flags & KQ_EXTRACT_QUALITY_GRID) set->zonal_quality.enable = enable;
  if (maps || (flags & KQ_EXTRACT_ORIENTATION_MAP)) set->orientation_map.enable = enable;
  if (maps || (flags & KQ_EXTRACT_FREQUENCY_MAP)) set->frequency_map.enable = enable;
  if (flags & KQ_EXTRACT_RIDGE_IMAGE) set->ridge_image.enable = enable;
}

}  // namespace

uint32_t kq_extract_minutiae(uint8_t* pixels, uint16_t height, uint16_t width,
                             uint8_t finger_position, uint8_t impression_type, uint32_t reserved,
                             uint8_t minimum, uint8_t maximum, uint8_t order_code, uint16_t flags,
                             uint8_t output_type, uint8_t** out, uint32_t* out_size) {
  (void)reserved;
  const bool own_pixels = (flags & KQ_EXTRACT_OWN_PIXELS) != 0;
  if (out != nullptr) *out = nullptr;
  if (out_size != nullptr) *out_size = 0;
  // 2. and 3. The test pattern and the argument checks end the call before the pipeline.
  // The test pattern's template is not handed out: every non-zero status leaves no output,
  // since the extractors return on a non-zero status without releasing an output.
  uint32_t status = kq_pipeline_is_test_pattern(pixels, height, width) != 0 ? kTestPattern : 0;
  if (out == nullptr || pixels == nullptr ||
      !ArgumentsValid(finger_position, impression_type, order_code)) {
    status = kInvalidArgument;
  }
  if (status != 0) {
    if (own_pixels) kq_free(pixels);
    return status;
  }
  // 4. and 5. The room of the padded block grid, held in the set's ridge image slot that
  // the pipeline releases when it starts.
  uint8_t* room = nullptr;
  if (own_pixels) {
    const bool half = (flags & KQ_EXTRACT_HALF) != 0;
    const uint32_t bytes = kq_padding_room(height, width, half ? 6 : 12, half ? 2 : 1);
    if (bytes > 0) {
      room = static_cast<uint8_t*>(kq_malloc(bytes));
      if (room == nullptr) {
        kq_free(pixels);
        return KQ_STAGE_OUT_OF_MEMORY;
      }
    }
  }
  kq_extract_context* set = kq_extract_context_create();
  if (set == nullptr) {
    kq_free(room);
    if (own_pixels) kq_free(pixels);
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  // 6. The set's fields.
  set->options = flags;
  set->record.maximum_count = maximum;
  set->record.order_code = order_code;
  set->record.finger_position = finger_position;
  set->record.impression_type = impression_type;
  set->record.product_id = KQ_EXTRACT_CAPTURE_PRODUCT;
  set->ridge_image.pixels = room;
  EnableOutputs(set, flags, output_type);
  // 7. and 8.
  status = kq_pipeline_run(pixels, height, width, set);
  if (status == 0 && set->record.count < minimum) status = kTooFewMinutiae;
  if (status != 0) {
    kq_extract_context_release(set);
    return status;
  }
  // 9. and 10.
  if (output_type == KQ_EXTRACT_OUTPUT_SET) {
    *out = reinterpret_cast<uint8_t*>(set);
    if (out_size != nullptr) *out_size = KQ_EXTRACT_SET_SIZE;
    return 0;
  }
  uint8_t* output = nullptr;
  uint32_t size = 0;
  status = WriteOutput(set, own_pixels ? nullptr : pixels, height, width, flags, output_type,
                       &output, &size);
  kq_extract_context_release(set);
  if (status != 0) {
    kq_free(output);
    return status;
  }
  *out = output;
  if (out_size != nullptr) *out_size = size;
  return 0;
}

uint32_t kq_extract_free(uint8_t* output) {
  kq_free(output);
  return 0;
}

kq_status kq_template_get_image_size(const kq_template* t, uint16_t* out_first,
                                     uint16_t* out_second, uint8_t* out_extra) {
  uint16_t first = kDefaultImageSide, second = kDefaultImageSide;
  uint8_t extra = 0;
  const auto report = [&](kq_status status) {
    if (out_first != nullptr) *out_first = first;
    if (out_second != nullptr) *out_second = second;
    if (out_extra != nullptr) *out_extra = extra;
    return status;
  };
  if (t == nullptr) return report(KQ_STATUS_INVALID_ARGUMENT);
  const uint8_t* data = kq_template_get_data(t);
  uint32_t length = kq_template_get_size(t);
  if (kq_template_get_format_id(t) == kContainerFormat) {
    const kq_status found = kq_container_find(t, kCompositeFormat, &data, &length);
    if (found != KQ_STATUS_OK) return report(found);
  }
  kq_tlv_element size_record{};
  const kq_status split = kq_composite_split(data, length, nullptr, nullptr, nullptr, &size_record);
  if (split != KQ_STATUS_OK) return report(split);
  if (kq_image_size_read(size_record.value, size_record.length, &first, &second, &extra) != 0) {
    first = second = 0;
    extra = 0;
    return report(KQ_STATUS_STAGE_ENCODING);
  }
  return report(KQ_STATUS_OK);
}

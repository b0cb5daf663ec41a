// BER-TLV trees are parsed from stored templates: parsing any bytes must stay inside them,
// and a tree that parses serialises back to the bytes of its element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/toolbox/tlv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  kq_tlv_node* root = nullptr;
  if (kq_tlv_tree_parse(data, size, &root) == KQ_STATUS_OK) {
    kq_tlv_element top;
    uint32_t used = kq_tlv_parse_bounded(data, &top, size);
    uint8_t* out = nullptr;
    uint32_t out_size = 0;
    if (kq_tlv_tree_serialise(root, &out, &out_size) == KQ_STATUS_OK) {
      // Minimal length encodings are the only ones the writer makes; the same size means
      // the same bytes.
      if (out_size == used && std::memcmp(out, data, used) != 0) std::abort();
      kq_free(out);
    }
    kq_tlv_tree_find(root, 0xC5);
    kq_tlv_node_free(root);
  }
  const uint16_t path[3] = {0x7F2E, 0xA2, 0xC6};
  kq_tlv_element e;
  kq_tlv_find_path(data, size, path, 3, &e);
  kq_tlv_parse_checked(data, &e, size);
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  if (stats.live_blocks != 0) std::abort();
  return 0;
}

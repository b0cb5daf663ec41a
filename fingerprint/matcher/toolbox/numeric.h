// The matcher's integer numeric toolbox, used by nearly every stage: angle arithmetic in
// byte, 16-bit, 24-bit and Q16-radian units with table sines and arctangents, integer
// square roots and log2, a shell sort, a FIFO/LIFO list of pairs, CRC-32 and the scoring
// model that turns a feature vector into a 16-bit score. Integer-only; single-threaded.
#ifndef FINGERPRINT_MATCHER_TOOLBOX_NUMERIC_H_
#define FINGERPRINT_MATCHER_TOOLBOX_NUMERIC_H_

#include <cstddef>
#include <cstdint>

// Angles and trigonometry. Byte angles: 256 per turn, 0 along +x, 64 along +y.
uint8_t kq_atan_ratio_byte(int32_t q);
uint8_t kq_atan2_trunc_byte(int32_t y, int32_t x);
int32_t kq_sin_byte_q14(uint32_t a);
int32_t kq_cos_byte_q14(uint32_t a);
int32_t kq_sin16_q14(uint32_t a);
int32_t kq_cos16_q14(uint32_t a);
int32_t kq_sin_rad_q14(int32_t r);
int32_t kq_cos_rad_q14(int32_t r);
int32_t kq_sin24_q31(uint32_t a);
int32_t kq_cos24_q31(uint32_t a);
uint32_t kq_atan2_24(int32_t y, int32_t x);
uint32_t kq_angle_distance_byte(uint32_t a, uint32_t b);
uint32_t kq_angle_mean_byte(uint32_t a, uint32_t b);

// Square roots and logarithm.
uint32_t kq_isqrt_q14(uint32_t x);
uint32_t kq_isqrt_round(uint32_t x);  // x < 2^30
uint32_t kq_isqrt16(uint32_t x);      // x < 65536
uint32_t kq_isqrt32_floor(uint32_t x);
uint32_t kq_log2_floor(uint32_t x);

// Sorts count elements of element_size bytes in ascending compare order (compare > 0 when
// a must come after b). Not stable.
typedef int (*kq_compare_fn)(const void* a, const void* b);
void kq_shell_sort(void* base, uint32_t count, uint32_t element_size, kq_compare_fn compare);

struct kq_pair_node {
  kq_pair_node* next;
  kq_pair_node* previous;
  void* value;
  uintptr_t extra;
};

struct kq_pair_list {
  kq_pair_node* first;
  kq_pair_node* last;
  uint32_t count;
};

// Appends a node; when it cannot be allocated nothing is appended.
void kq_pair_list_push_back(kq_pair_list* list, void* value, uintptr_t extra);
void* kq_pair_list_pop_front(kq_pair_list* list, uintptr_t* out_extra);
void* kq_pair_list_pop_back(kq_pair_list* list, uintptr_t* out_extra);
void* kq_pair_list_peek_back(const kq_pair_list* list, uintptr_t* out_extra);

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial value and final XOR all ones); 0 for
// null data or length 0.
uint32_t kq_crc32(const void* data, size_t length);

// Hooks that do nothing; the pruning code calls them around its work.
void kq_no_op_hook(uintptr_t word);
void kq_no_op_hook_2(uintptr_t word);

// One entry per feature of a scoring model.
struct kq_model_entry {
  uint16_t low;       // clamp
  uint16_t high;      // clamp
  uint32_t centre;    // in clamped value x 65536
  uint32_t divisor;
  int16_t weight;
  int16_t weight2;    // quadratic models only
};

uint16_t kq_model_score(const uint16_t* features, const kq_model_entry* linear_model,
                        const kq_model_entry* quadratic_model, uint32_t count, uint32_t options,
                        int64_t offset);
uint16_t kq_model_score_default(const uint16_t* features, const kq_model_entry* linear_model,
                                const kq_model_entry* quadratic_model, uint32_t count,
                                uint32_t options);

#endif  // FINGERPRINT_MATCHER_TOOLBOX_NUMERIC_H_

/*
 * Fills the engines' parameter blocks field by field from plain argument structs. Each packer
 * starts from a zeroed block, narrows scalars where the slot is smaller and copies fixed tables
 * through CopySlots. The blur packers check lengths first and can refuse; their variable-length
 * arrays go through Narrow16 into vectors that the block points to. PackTwoFrame cannot refuse and
 * returns its block by value.
 */
#include "camera_effects/refocus/two_frame_params.h"

#include <algorithm>

namespace refocus {
namespace {

// Keeps the low 16 bits of each value: 70000 becomes 4464. A null array or a length of 0 or less
// gives an empty vector.
std::vector<int16_t> Narrow16(const int32_t* values, int32_t length) {
  std::vector<int16_t> out(values != nullptr && length > 0 ? size_t(length) : 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(values[i]);
  return out;
}

// Copies as much of `from` as fits in the `capacity` slots at `to`; the rest stays as is.
void CopySlots(IntSpan from, int32_t* to, int32_t capacity) {
  if (from.data == nullptr) return;
  // Nine values for 7 slots copy 7; a negative length copies none.
  std::copy_n(from.data, std::clamp(from.length, 0, capacity), to);
}

}  // namespace

bool PackBlurInit(const BlurInitArgs& a, const int32_t* curve_x, int32_t curve_x_length,
                  const int32_t* curve_y, int32_t curve_y_length, BlurInitBlock* block) {
  const int64_t frame = int64_t{a.width} * a.height * 3 / 2;
  if (a.width <= 0 || a.height <= 0 || frame > INT32_MAX) return false;
  if (a.curve_length < 0 || a.curve_length > INT16_MAX) return false;
  // A null curve counts as empty, so it passes only with a curve_length of 0.
  if (curve_x == nullptr) curve_x_length = 0;
  if (curve_y == nullptr) curve_y_length = 0;
  if (a.curve_length > curve_x_length || a.curve_length > curve_y_length) return false;

  nimbrel_init_params_t& p = block->params;
  p = {};
  p.width = a.width;
  p.height = a.height;
  std::copy_n(a.tuning_f, 3, p.tuning_f);
  std::copy_n(a.tuning_i, 3, p.tuning_i);
  for (int i = 0; i < 2; ++i) p.tuning_s[i] = static_cast<int16_t>(a.tuning_s[i]);
  p.reserved = 0;
  for (int i = 0; i < 8; ++i) p.tuning_b[i] = static_cast<uint8_t>(a.tuning_b[i]);
  p.tuning_s2 = static_cast<int16_t>(a.tuning_s2);
  for (int i = 0; i < 2; ++i) p.tuning_b2[i] = static_cast<uint8_t>(a.tuning_b2[i]);
  // The vectors are filled before data() is taken, since assigning them replaces their storage.
  block->curve_x = Narrow16(curve_x, curve_x_length);
  block->curve_y = Narrow16(curve_y, curve_y_length);
  p.curve_x = block->curve_x.data();
  p.curve_y = block->curve_y.data();
  p.curve_length = static_cast<int16_t>(a.curve_length);
  return true;
}

bool PackBlurImage(const BlurImageArgs& a, IntSpan levels, const IntSpan (&tables)[5],
                   BlurImageBlock* block) {
  const int32_t available = levels.data != nullptr ? levels.length : 0;
  if (a.level_count < 0 || a.level_count > available) return false;
  nimbrel_blur_params_t& p = block->params;
  p = {};
  p.version_major = a.version_major;
  p.version_minor = a.version_minor;
  p.weight_gain = a.weight_gain;
  p.focus_x = static_cast<int16_t>(a.focus_x);
  p.focus_y = static_cast<int16_t>(a.focus_y);
  block->levels = Narrow16(levels.data, available);
  p.levels = block->levels.data();
  p.level_count = a.level_count;
  p.tuning_b = a.tuning_b;  // K11 comes first in the block
  p.tuning_a = a.tuning_a;
  for (int t = 0; t < 5; ++t) CopySlots(tables[t], p.tables[t], NIMBREL_TABLE_SLOTS);
  p.tuning_c = a.tuning_c;
  p.option = a.option != 0 ? 1 : 0;
  return true;
}

twinblur_params_t PackTwoFrame(const TwoFrameArgs& a, IntSpan t18, IntSpan t19, IntSpan t20,
                               IntSpan t21) {
  twinblur_params_t p{};
  // Scalars are stored in falling order, T17 down to T3, with the arrays in rising order between
  // them: 3 + 7 + 7 + 10 + 3 + 1 + 8 + 1 = 40 words.
  p.head[0] = a.t17;
  p.head[1] = a.t16;
  p.head[2] = a.t15;
  CopySlots(t18, p.curve_a, 7);
  CopySlots(t19, p.curve_b, 7);
  const int32_t tuning[10] = {a.t14, a.t13, a.t12, a.t11, a.t10, a.t9, a.t8, a.t7, a.t6, a.t5};
  std::copy_n(tuning, 10, p.tuning);
  CopySlots(t20, p.curve_c, 3);
  p.gain = a.t4;
  CopySlots(t21, p.curve_d, 8);
  p.tail = a.t3;
  return p;
}

}  // namespace refocus

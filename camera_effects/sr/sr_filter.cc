#include "camera_effects/sr/sr_filter.h"

#include <algorithm>

namespace kwelsr {
namespace {

template <bool kSquare, typename In>
inline uint32_t Sample(In v) {
  const uint32_t u = v;
  return kSquare ? u * u : u;
}

// columns[x] += row[x] (or its square) for `width` cells.
template <bool kSquare, typename In>
void AddRow(const In* row, int width, uint32_t* columns) {
  for (int x = 0; x < width; ++x) columns[x] += Sample<kSquare>(row[x]);
}

// columns[x] += entering[x] - leaving[x] (or their squares).
template <bool kSquare, typename In>
void SlideRow(const In* entering, const In* leaving, int width, uint32_t* columns) {
  for (int x = 0; x < width; ++x) {
    columns[x] += Sample<kSquare>(entering[x]) - Sample<kSquare>(leaving[x]);
  }
}

// out[x] = sum of columns[x .. x + window - 1] for `out_cols` positions.
void RunningRowSum(const uint32_t* columns, int window, int out_cols, uint32_t* out) {
  uint32_t s = 0;
  for (int dx = 0; dx < window; ++dx) s += columns[dx];
  out[0] = s;
  for (int x = 1; x < out_cols; ++x) {
    s += columns[x + window - 1] - columns[x - 1];
    out[x] = s;
  }
}

}  // namespace

void guided_coeffs(const uint32_t* s1, const uint32_t* s2, uint16_t* a, uint32_t* b, int cols,
                   int log2_window, int eps, int coef_bits) {
  const int count_bits = 2 * log2_window;  // the window holds 2^count_bits samples
  const int64_t var_round = int64_t{1} << (2 * count_bits - 1);
  const uint32_t mean_round = 1u << (count_bits - 1);
  const uint32_t one = 1u << coef_bits;
  for (int x = 0; x < cols; ++x) {
    // n * sum(I^2) - sum(I)^2 is never negative, so the shift is exact flooring.
    const uint32_t var = static_cast<uint32_t>(
        ((int64_t{s2[x]} << count_bits) - int64_t{s1[x]} * s1[x] + var_round) >> (2 * count_bits));
    const uint32_t den = var + static_cast<uint32_t>(eps);
    // a lies in 0 .. 2^coef_bits; the 16-bit ring holds its top value too.
    const uint32_t coef = ((var << coef_bits) + den / 2) / den;
    a[x] = static_cast<uint16_t>(coef);
    b[x] = (one - coef) * ((s1[x] + mean_round) >> count_bits);
  }
}

void guided_apply(const uint32_t* sa, const uint32_t* sb, const uint8_t* in, uint8_t* out, int cols,
                  int log2_window, int coef_bits) {
  const int shift = 2 * log2_window + coef_bits;
  const uint32_t round = 1u << (shift - 1);
  for (int x = 0; x < cols; ++x) {
    // A mean of convex mixes of the sample and a window mean: never above 255.
    out[x] = static_cast<uint8_t>((sa[x] * uint32_t{in[x]} + sb[x] + round) >> shift);
  }
}

void sr_filter_slice(const sr_slice_t& slice) {
  const int window = 1 << slice.log2_window;
  const int frame = window - 1;
  const bool last = slice.index == slice.slice_num - 1;
  const int band_rows = last ? slice.last_rows : slice.rows;
  // Inner bands read 2 * frame rows of the band below; the last band ends at the image.
  const int out_rows = last ? band_rows - 2 * frame : band_rows;
  const int width = slice.width;
  const int out_cols = width - 2 * frame;
  if (out_rows <= 0 || out_cols <= 0) return;
  const ptrdiff_t stride = slice.stride;
  const ptrdiff_t first = ptrdiff_t{slice.index} * slice.rows * stride;
  const uint8_t* in = slice.src + first;
  uint8_t* out = slice.dst + first;
  const int coef_rows = out_rows + frame;  // window rows whose coefficients are needed
  const int coef_cols = width - frame;

  // Scratch rows in tmp_rows; the coefficient rings in the two planes.
  uint32_t* in_columns = slice.tmp_rows;
  uint32_t* sq_columns = in_columns + width;
  uint32_t* s1 = sq_columns + width;
  uint32_t* s2 = s1 + width;
  uint32_t* a_columns = s2 + width;
  uint32_t* b_columns = a_columns + width;
  uint32_t* sa = b_columns + width;
  uint32_t* sb = sa + width;
  uint16_t* a_ring = slice.plane16;
  uint32_t* b_ring = slice.plane32;

  std::fill_n(in_columns, 2 * width, 0u);
  std::fill_n(a_columns, 2 * width, 0u);
  for (int dy = 0; dy < frame; ++dy) {
    AddRow<false>(in + dy * stride, width, in_columns);
    AddRow<true>(in + dy * stride, width, sq_columns);
  }
  for (int y = 0; y < coef_rows; ++y) {
    // Window sums of window row y: input rows y .. y + frame.
    const uint8_t* entering = in + (y + frame) * stride;
    if (y == 0) {
      AddRow<false>(entering, width, in_columns);
      AddRow<true>(entering, width, sq_columns);
    } else {
      const uint8_t* leaving = in + (y - 1) * stride;
      SlideRow<false>(entering, leaving, width, in_columns);
      SlideRow<true>(entering, leaving, width, sq_columns);
    }
    RunningRowSum(in_columns, window, coef_cols, s1);
    RunningRowSum(sq_columns, window, coef_cols, s2);

    uint16_t* a_row = a_ring + (y % window) * ptrdiff_t{coef_cols};
    uint32_t* b_row = b_ring + (y % window) * ptrdiff_t{coef_cols};
    guided_coeffs(s1, s2, a_row, b_row, coef_cols, slice.log2_window, slice.eps, slice.coef_bits);
    AddRow<false>(a_row, coef_cols, a_columns);
    AddRow<false>(b_row, coef_cols, b_columns);
    if (y < frame) continue;

    // Output row i takes the coefficients of window rows i .. i + frame.
    const int i = y - frame;
    RunningRowSum(a_columns, window, out_cols, sa);
    RunningRowSum(b_columns, window, out_cols, sb);
    const ptrdiff_t pixel = (i + frame) * stride + frame;
    guided_apply(sa, sb, in + pixel, out + pixel, out_cols, slice.log2_window, slice.coef_bits);
    const ptrdiff_t leaving = (i % window) * ptrdiff_t{coef_cols};
    for (int x = 0; x < coef_cols; ++x) {
      a_columns[x] -= a_ring[leaving + x];
      b_columns[x] -= b_ring[leaving + x];
    }
  }
}

void sr_slice_job(void* arg) {
  sr_slice_t* slice = static_cast<sr_slice_t*>(arg);
  sr_filter_slice(*slice);
  thread_pool_job_done(slice->pool);
}

int sr_combine_layers(uint8_t* image, const uint8_t* layer1, const uint8_t* layer2,
                      const uint8_t* layer3, int height, int width,
                      const sr_detail_gain_t (&table)[3], int32_t limit) {
  // Each gain rises from gain * 128 at `low` to gain * 128 + slope * (high - low) at `high`
  // and stays there: the table's weights (0.625 and 1.0 from level 160 on) hold on bright
  // areas too, rather than falling back to the low weights above `high`. Written as clamps
  // so the loop runs in vector lanes.
  int32_t base[3], slope[3], low[3], high[3];
  for (int i = 0; i < 3; ++i) {
    base[i] = table[i].gain * 128;
    slope[i] = table[i].slope;
    low[i] = table[i].low;
    high[i] = std::max(table[i].low, table[i].high);
  }
  const size_t n = size_t(width) * size_t(height);
  for (size_t p = 0; p < n; ++p) {
    const int32_t s = image[p];
    const int32_t l1 = layer1[p];
    const int32_t l2 = layer2[p];
    const int32_t l3 = layer3[p];
    const int32_t g1 = base[0] + slope[0] * (std::min(std::max(l3, low[0]), high[0]) - low[0]);
    const int32_t g2 = base[1] + slope[1] * (std::min(std::max(l3, low[1]), high[1]) - low[1]);
    const int32_t g3 = base[2] + slope[2] * (std::min(std::max(l3, low[2]), high[2]) - low[2]);
    int32_t d = ((s - l1) * g1 + (l1 - l2) * g2 + (l2 - l3) * g3 + 1024) >> 11;
    d = std::min(std::max(d, -limit), limit);
    image[p] = static_cast<uint8_t>(std::min(std::max(s + d, 0), 255));
  }
  return 0;
}

void sr_combine_job(void* arg) {
  sr_combine_band_t* band = static_cast<sr_combine_band_t*>(arg);
  const size_t first = size_t(band->first_row) * size_t(band->width);
  sr_combine_layers(band->image + first, band->layer1 + first, band->layer2 + first,
                    band->layer3 + first, band->rows, band->width, sr_detail_gains,
                    sr_detail_limit);
  thread_pool_job_done(band->pool);
}

}  // namespace kwelsr

// The arithmetic of super-resolution: the self-guided box filter run on one band, and the
// combination of the input with its three base layers.
//
// Everything here is integer fixed point, so results are bit-exact whatever the band cut
// and the worker count. The functions touch only the memory they are given; one band may
// run on each worker at once.
#ifndef CAMERA_EFFECTS_SR_SR_FILTER_H_
#define CAMERA_EFFECTS_SR_SR_FILTER_H_

#include <stddef.h>
#include <stdint.h>

#include "camera_effects/sr/sr_handle.h"

namespace kwelsr {

// One row of the detail gain table: the gain of a layer difference at a coarse-layer
// level of at most `low`, rising by `slope` per level up to `high`.
struct sr_detail_gain_t {
  int32_t gain;
  int32_t slope;
  int32_t low;
  int32_t high;
};

inline constexpr sr_detail_gain_t sr_detail_gains[3] = {
    {0, 0, 32, 160},   // input - layer1
    {8, 2, 32, 160},   // layer1 - layer2
    {12, 4, 32, 160},  // layer2 - layer3
};
inline constexpr int32_t sr_detail_limit = 100;

// The filter of one band streams down its rows. Window sums are running sums: down each
// column (one row of column sums, updated by the entering and the leaving row), then across
// that row. The coefficients of a window row are made as soon as its sums exist and kept in
// a ring of `window` rows, whose running column sums give the sums of a and b for one output
// row at a time. Every value is an exact integer, so the order of the sums does not matter.

// From the window sums s1 (input) and s2 (squared input) of `cols` windows of one row, the
// coefficient a (2^coef_bits stands for 1.0) and the offset b.
void guided_coeffs(const uint32_t* s1, const uint32_t* s2, uint16_t* a, uint32_t* b, int cols,
                   int log2_window, int eps, int coef_bits);

// out[x] = (sa[x] * in[x] + sb[x] + round) >> shift for `cols` pixels of one row.
void guided_apply(const uint32_t* sa, const uint32_t* sb, const uint8_t* in, uint8_t* out, int cols,
                  int log2_window, int coef_bits);

// One band of one pass (a pool job): filters the band's rows of slice->src into slice->dst
// and marks the job done.
void sr_slice_job(void* slice);

// The same work without the done mark, for callers that run a band themselves.
void sr_filter_slice(const sr_slice_t& slice);

// One band of the combination (a pool job): sr_combine_layers on the band's rows, then the
// done mark.
void sr_combine_job(void* band);

// Rewrites the width x height samples of `image` from the image and its three layers.
int sr_combine_layers(uint8_t* image, const uint8_t* layer1, const uint8_t* layer2,
                      const uint8_t* layer3, int height, int width,
                      const sr_detail_gain_t (&table)[3], int32_t limit);

}  // namespace kwelsr

#endif  // CAMERA_EFFECTS_SR_SR_FILTER_H_

/*
 * Follows points coarse to fine from one grey frame to the next. TrackPoints settles how many
 * levels both images allow, brings the two pyramids up to date and runs TrackLevel from the
 * smallest level down to level 0. For a point that passes the tests, ExtractPatch fills patch_,
 * PatchGradients derives the gradients from it, and IterateLevel moves the position by steps
 * computed from PatchMismatch. These member buffers hold one point at a time, so that order is
 * fixed. At the end the two pyramid pointers are swapped, so that the newer frame's pyramid can
 * serve as the next call's older one.
 */
#include "motion/klt_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/logging.h"

namespace video {
namespace stabilization {
namespace {

constexpr int kPatchSize = 15;
// One pixel less than the patch on each side, because a 3 × 3 gradient needs a neighbour all
// round: 15 - 2 = 13.
constexpr int kWindowSize = 13;

// Levels that can be built for an image: each reduction needs a source of at least 3 × 3.
int BuildableLevels(const KltTracker::KltTrackerImage& image, int wanted) {
  // The full image counts as a level even when it is too small to reduce. A 9 × 9 image shrinks to
  // 5, 3 and 2, so it gives at most 4 levels.
  int levels = 1;
  int w = image.width;
  int h = image.height;
  while (levels < wanted && w >= 3 && h >= 3) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++levels;
  }
  return levels;
}

// Bilinear weights in units of 1/16384 for the fractional position (fx, fy), and the
// integer corner, as the fixed-point patch sampling uses them.
struct BilinearTap {
  BilinearTap(float x, float y) {
    const float fx = x - std::floor(x);
    const float fy = y - std::floor(y);
    // The cast truncates toward zero and agrees with the floor above only for positions of 0 and
    // more, which the margin tests in TrackLevel and IterateLevel ensure.
    x0 = static_cast<int>(x);
    y0 = static_cast<int>(y);
    w11 = static_cast<int>(fx * fy * 16384);
    w01 = static_cast<int>(fy * (1 - fx) * 16384);
    w10 = static_cast<int>(fx * (1 - fy) * 16384);
    // The last weight takes what truncation left over, so the four sum to exactly 16384 and a flat
    // area keeps its value.
    w00 = (16384 - w11 - w01 - w10) & 0xFFFF;
  }
  int Sample(const KltTracker::KltTrackerImage& image, int r, int c) const {
    const uint8_t* row0 = image.ptr_ + static_cast<ptrdiff_t>(y0 + r) * image.stride + x0 + c;
    const uint8_t* row1 = row0 + image.stride;
    // Dropping 8 of the 14 weight bits keeps 6 fraction bits: grey 100 becomes 6400 and 255
    // becomes 16320, which fits int16_t. The right and lower neighbours are read even when their
    // weight is 0, so they must exist.
    return (w00 * row0[0] + w10 * row0[1] + w01 * row1[0] + w11 * row1[1]) >> 8;
  }
  int x0, y0, w00, w01, w10, w11;
};

}  // namespace

KltTracker::KltTracker(const Config& config)
    : config_(config),
      patch_(kPatchStride * kPatchStride),
      gradient_x_(kPatchStride * kPatchStride),
      gradient_y_(kPatchStride * kPatchStride) {
  CHECK(config_.num_pyramid_levels > 0);
}

// Sums five source rows with weights 1, 4, 6, 4, 1 into t, then filters t the same way at every
// second column. Output pixel x is centred on source pixel 2x; indices past an edge are mirrored
// about the edge pixel.
void KltTracker::ReduceLevel(const KltTrackerImage& source, uint16_t* t, uint8_t* output,
                             int output_stride) {
  const int w = source.width;
  const int h = source.height;
  const int out_w = (w + 1) / 2;
  const int out_h = (h + 1) / 2;
  for (int y = 0; y < out_h; ++y) {
    int rows[5];
    if (y == 0) {
      const int first[5] = {2, 1, 0, 1, 2};
      std::copy(first, first + 5, rows);
    } else if (y == out_h - 1 && h % 2 == 1) {
      // An odd height centres the last output row on the last source row: h = 5 gives rows 2, 3,
      // 4, 3, 2.
      const int last[5] = {h - 3, h - 2, h - 1, h - 2, h - 3};
      std::copy(last, last + 5, rows);
    } else if (y == out_h - 1) {
      // An even height centres it on row h - 2, so only one row is missing: h = 6 gives 2, 3, 4,
      // 5, 4.
      const int last[5] = {h - 4, h - 3, h - 2, h - 1, h - 2};
      std::copy(last, last + 5, rows);
    } else {
      for (int k = 0; k < 5; ++k) rows[k] = 2 * y - 2 + k;
    }
    const uint8_t* r[5];
    for (int k = 0; k < 5; ++k) r[k] = source.ptr_ + static_cast<ptrdiff_t>(rows[k]) * source.stride;
    for (int x = 0; x < w; ++x) {
      // At most 16 × 255 = 4080; the second pass reaches 65280, which the rounded shift by 8
      // brings back to 255.
      t[x] = static_cast<uint16_t>(r[0][x] + 4 * r[1][x] + 6 * r[2][x] + 4 * r[3][x] + r[4][x]);
    }
    uint8_t* out = output + static_cast<ptrdiff_t>(y) * output_stride;
    for (int x = 1; x <= out_w - 2; ++x) {
      out[x] = static_cast<uint8_t>(
          (t[2 * x - 2] + 4 * t[2 * x - 1] + 6 * t[2 * x] + 4 * t[2 * x + 1] + t[2 * x + 2] + 128) >>
          8);
    }
    out[0] = static_cast<uint8_t>((6 * t[0] + 8 * t[1] + 2 * t[2] + 128) >> 8);
    if (w % 2 == 1) {
      out[out_w - 1] = static_cast<uint8_t>((6 * t[w - 1] + 8 * t[w - 2] + 2 * t[w - 3] + 128) >> 8);
    } else {
      // Column w mirrors to w - 2, which raises that weight from 6 to 7.
      out[out_w - 1] = static_cast<uint8_t>(
          (7 * t[w - 2] + 4 * t[w - 1] + 4 * t[w - 3] + t[w - 4] + 128) >> 8);
    }
  }
}

void KltTracker::PreparePyramid(const KltTrackerImage& image, Pyramid* pyramid) {
  const int levels = levels_in_use_;
  // A different level count is a new layout too; it can change through mutable_config or with a
  // smaller partner image.
  const bool same_layout = static_cast<int>(pyramid->size()) == levels &&
                           (*pyramid)[0].image.width == image.width &&
                           (*pyramid)[0].image.height == image.height &&
                           (*pyramid)[0].image.stride == image.stride;
  if (!same_layout) {
    pyramid->clear();
    pyramid->resize(levels);
    (*pyramid)[0].image = KltTrackerImage(image.width, image.height, image.stride, nullptr, -1);
    for (int i = 1; i < levels; ++i) {
      const KltTrackerImage& below = (*pyramid)[i - 1].image;
      const int w = (below.width + 1) / 2;
      const int h = (below.height + 1) / 2;
      Level& level = (*pyramid)[i];
      level.buffer.assign(static_cast<size_t>(w) * h, 0);
      level.image = KltTrackerImage(w, h, w, level.buffer.data(), -1);
    }
  }
  if (scratch_.size() < static_cast<size_t>(image.width)) scratch_.resize(image.width);
  KltTrackerImage& base = (*pyramid)[0].image;
  // A new layout clears level 0's id above, so its fresh levels are always computed.
  if (image.id >= 1 && base.id == image.id && base.ptr_ == image.ptr_) return;
  // Reached for new content, and on every call for an id below 1. A caller that writes new pixels
  // into the same memory must therefore change the id, or the old levels are reused.
  base.ptr_ = image.ptr_;
  base.id = image.id;
  for (int i = 1; i < levels; ++i) {
    Level& level = (*pyramid)[i];
    ReduceLevel((*pyramid)[i - 1].image, scratch_.data(), level.buffer.data(), level.image.stride);
    ++levels_reduced_;
  }
}

void KltTracker::TrackPoints(const KltTrackerImage& prev_image, const KltTrackerImage& next_image,
                             const std::vector<float>& prev_points_x,
                             const std::vector<float>& prev_points_y,
                             std::vector<float>* next_points_x, std::vector<float>* next_points_y,
                             std::vector<uint8_t>* status, std::vector<float>* min_eig) {
  CHECK(status);
  CHECK(min_eig);
  CHECK(status->size() == prev_points_x.size());
  // min_eig is written per point and never resized: a shorter list would be written past
  // its end.
  CHECK(min_eig->size() == prev_points_x.size());
  CHECK(config_.num_pyramid_levels > 0);
  std::fill(status->begin(), status->end(), 0);
  // Both pyramids need every level that TrackLevel visits, so the smaller count wins.
  // PreparePyramid reads this value and must run after it.
  levels_in_use_ = std::min(BuildableLevels(prev_image, config_.num_pyramid_levels),
                            BuildableLevels(next_image, config_.num_pyramid_levels));
  PreparePyramid(prev_image, previous_);
  PreparePyramid(next_image, next_);
  for (int level = levels_in_use_ - 1; level >= 0; --level) {
    TrackLevel(level, level == levels_in_use_ - 1, prev_points_x, prev_points_y, next_points_x,
               next_points_y, status, min_eig);
  }
  std::swap(previous_, next_);
}

// Runs one level for all points. Status is cleared on each level, so the caller sees only the
// outcome of level 0, and a point that failed on a coarse level is tried again from the position
// it had reached.
void KltTracker::TrackLevel(int level, bool coarsest, const std::vector<float>& prev_points_x,
                            const std::vector<float>& prev_points_y,
                            std::vector<float>* next_points_x, std::vector<float>* next_points_y,
                            std::vector<uint8_t>* status, std::vector<float>* min_eig) {
  const KltTrackerImage& prev_image = (*previous_)[level].image;
  const KltTrackerImage& next_image = (*next_)[level].image;
  CHECK(prev_image.ptr_ != nullptr);
  CHECK(next_image.ptr_ != nullptr);
  CHECK(prev_points_x.size() == prev_points_y.size());
  CHECK(prev_points_x.size() == (*next_points_x).size());
  CHECK(prev_points_y.size() == (*next_points_y).size());
  std::fill(patch_.begin(), patch_.end(), 0);
  std::fill(gradient_x_.begin(), gradient_x_.end(), 0);
  std::fill(gradient_y_.begin(), gradient_y_.end(), 0);
  const float s = 1.0f / static_cast<float>(1 << level);
  const float k = 1.0f / static_cast<float>(1 << 22);
  for (size_t i = 0; i < prev_points_x.size(); ++i) {
    const float px = s * prev_points_x[i];
    const float py = s * prev_points_y[i];
    float gx, gy;
    if (coarsest) {
      gx = config_.use_initial_flow ? s * (*next_points_x)[i] : px;
      gy = config_.use_initial_flow ? s * (*next_points_y)[i] : py;
    } else {
      // The coarser level left its result in its own pixels: 25.5 there starts at 51 here.
      gx = 2 * (*next_points_x)[i];
      gy = 2 * (*next_points_y)[i];
    }
    (*next_points_x)[i] = gx;
    (*next_points_y)[i] = gy;
    (*status)[i] = 0;
    // The margin tests are written so that NaN fails them; infinities fail them anyway.
    const bool inside = px >= 8 && py >= 8 && px < prev_image.width - 8 &&
                        py < prev_image.height - 8 && gx >= 7.5f && gy >= 7.5f &&
                        gx < next_image.width - 7.5f && gy < next_image.height - 7.5f;
    // The margins keep every sample inside the image. With width 20 and px = 11.9 the patch starts
    // at column 4 and interpolation reads up to column 19, the last one.
    if (!inside) {
      (*min_eig)[i] = 0;
      continue;
    }
    ExtractPatch(prev_image, px, py);
    float gxx, gyy, gxy;
    PatchGradients(&gxx, &gyy, &gxy);
    // The smaller eigenvalue of the 2 × 2 gradient matrix is half of the trace minus the root; 338
    // = 2 × 13 × 13 also averages it over the window.
    const float diff = (gxx - gyy) * k;
    const float cross = gxy * k;
    (*min_eig)[i] = ((gxx + gyy) * k - std::sqrt(diff * diff + 4 * cross * cross)) / 338;
    const float det = gxx * gyy - gxy * gxy;
    // A flat patch or a straight edge has a determinant near 0, and dividing by it would give
    // useless steps. The point keeps its start position for the next level.
    if (det < 1.0f / (1 << 23) || (*min_eig)[i] < config_.min_eig_threshold) continue;
    const float inverse[4] = {gyy / det, -gxy / det, -gxy / det, gxx / det};
    float x = gx;
    float y = gy;
    const int count = IterateLevel(next_image, inverse, &x, &y);
    (*status)[i] = count >= 0 && count < config_.max_iterations ? 1 : 0;
    (*next_points_x)[i] = x;
    (*next_points_y)[i] = y;
  }
}

void KltTracker::ExtractPatch(const KltTrackerImage& image, float x, float y) {
  const BilinearTap tap(x - 7, y - 7);
  for (int r = 0; r < kPatchSize; ++r) {
    for (int c = 0; c < kPatchSize; ++c) {
      const int v = tap.Sample(image, r, c);
      CHECK(abs(v) < (1 << 14));
      patch_[r * kPatchStride + c] = static_cast<int16_t>(v);
    }
  }
}

void KltTracker::PatchGradients(float* gxx, float* gyy, float* gxy) {
  // One squared gradient can reach 16320², and 169 of them exceed 32 bits.
  int64_t sxx = 0, syy = 0, sxy = 0;
  const int16_t* p = patch_.data();
  for (int r = 0; r < kWindowSize; ++r) {
    for (int c = 0; c < kWindowSize; ++c) {
      const int16_t* top = p + r * kPatchStride + c;
      const int16_t* mid = top + kPatchStride;
      const int16_t* bottom = mid + kPatchStride;
      // The weights on each side sum to 16, so the shift by 4 yields the mean difference across
      // two pixels, at most 16320.
      const int dx = (3 * (top[2] - top[0] + bottom[2] - bottom[0]) + 10 * (mid[2] - mid[0])) >> 4;
      CHECK(abs(dx) < (1 << 14));
      const int dy = (3 * (bottom[0] - top[0] + bottom[2] - top[2]) + 10 * (bottom[1] - top[1])) >> 4;
      CHECK(abs(dy) < (1 << 14));
      gradient_x_[r * kPatchStride + c] = static_cast<int16_t>(dx);
      gradient_y_[r * kPatchStride + c] = static_cast<int16_t>(dy);
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
    }
  }
  *gxx = static_cast<float>(sxx) * 0.25f;
  *gyy = static_cast<float>(syy) * 0.25f;
  *gxy = static_cast<float>(sxy) * 0.25f;
}

void KltTracker::PatchMismatch(const KltTrackerImage& image, float x, float y, float* bx,
                               float* by) const {
  const BilinearTap tap(x - 6, y - 6);
  float sum_x = 0, sum_y = 0;
  for (int r = 0; r < kWindowSize; ++r) {
    for (int c = 0; c < kWindowSize; ++c) {
      // Gradient (r, c) belongs to patch pixel (r + 1, c + 1), hence the offset.
      const int e = tap.Sample(image, r, c) - patch_[(r + 1) * kPatchStride + c + 1];
      // Halving turns the two-pixel difference into a slope per pixel and matches the factor 0.25
      // in PatchGradients, so the step comes out in pixels. With slope 64, gxy = 0 and e = 64
      // throughout, bx / gxx = 1.
      sum_x += static_cast<float>((e * gradient_x_[r * kPatchStride + c]) >> 1);
      sum_y += static_cast<float>((e * gradient_y_[r * kPatchStride + c]) >> 1);
    }
  }
  *bx = sum_x;
  *by = sum_y;
}

// Returns the index of the step that was short enough, max_iterations if none was, or -1 for a
// lost point. The position is written back in all three cases.
int KltTracker::IterateLevel(const KltTrackerImage& image, const float inverse[4], float* x_io,
                             float* y_io) const {
  float x = *x_io;
  float y = *y_io;
  const float epsilon_squared = config_.stop_epsilon * config_.stop_epsilon;
  int count = config_.max_iterations;
  for (int n = 0; n < config_.max_iterations; ++n) {
    float bx, by;
    PatchMismatch(image, x, y, &bx, &by);
    const float dx = inverse[0] * bx + inverse[1] * by;
    const float dy = inverse[2] * bx + inverse[3] * by;
    x -= dx;
    y -= dy;
    if (dx * dx + dy * dy < epsilon_squared) {
      count = n;
      break;
    }
    // Written so that a NaN position counts as lost.
    if (!(y < image.height - 7.5f && x < image.width - 7.5f && x >= 6.5f && y >= 6.5f)) {
      count = -1;
      break;
    }
  }
  // A converged step leaves the loop before the margin test, so its position is checked here
  // against the image itself.
  if (count >= 0 && !(x >= 0 && y >= 0 && x <= image.width - 1 && y <= image.height - 1)) {
    count = -1;
  }
  *x_io = x;
  *y_io = y;
  return count;
}

}  // namespace stabilization
}  // namespace video

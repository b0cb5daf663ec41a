// The enhancement's two kernels. Their values are tuning data; what the enhancement and the
// stored mark data depend on is kept exact: the size, the symmetry in both directions and the
// sums. Both are built with arithmetic only (no library functions) so every build gives the
// same bits; a test freezes each table's CRC-32.
//
//   band-pass 31 x 31 (the capture's smoothing): centre 0.0172; each value made once per
//                      octant entry and mirrored: (1 + d^2/9)^-2 - 0.05 (1 + d^2/64)^-2, times
//                      (1 + 0.1 u), scaled so that all entries sum to 0.043; d is the distance
//                      from the centre and u a value in [-1, 1) from the xorshift32 stream of
//                      seed 0x22125, drawn per octant entry in row order;
//   mark update 21 x 21: the mean over the window, every entry 0.977 / 441.
//
// The mark update divides the mean signal by each pixel's smoothed signal. Under a finger that
// signal is the finger's ridges (7 to 12 pixels apart) as much as the sensor's gain, so a
// window much narrower than the ridges (a sharpening table, centre 0.95) made the factors the
// inverse of the touches they were learnt from: every later capture came out as its ridges
// times those inverted ridges, and the chip rejected a quarter of its enrolled finger's new
// touches. A window two ridge periods wide leaves the ridges out of the factors and keeps the
// shading across the sensor in them.
#include "fingerprint/ta/fpsensordevice_enhance.h"

#include <initializer_list>

namespace {

uint32_t Next(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

// u in [-1, 1) from the top 24 bits.
float Ripple(uint32_t* state) {
  return static_cast<float>(Next(state) >> 8) / static_cast<float>(1u << 23) - 1.0f;
}

float Falloff(float d2, float scale) {
  float t = 1.0f + d2 / scale;
  return 1.0f / (t * t);
}

struct KernelRecipe {
  int size;
  uint32_t seed;
  float centre;
  float total;
};

void Build(const KernelRecipe& recipe, float (*shape)(float), float* out) {
  int r = recipe.size / 2;
  uint32_t state = recipe.seed;
  // One raw value per octant entry (0 <= j <= i <= r), mirrored to the eight positions.
  double free_sum = 0;
  for (int i = 0; i <= r; ++i) {
    for (int j = 0; j <= i; ++j) {
      float u = Ripple(&state);
      bool fixed = i == 0 && j == 0;
      float v = fixed ? 0.0f : shape(static_cast<float>(i * i + j * j)) * (1.0f + 0.1f * u);
      for (int sy : {-1, 1}) {
        for (int sx : {-1, 1}) {
          for (int swap = 0; swap < 2; ++swap) {
            int y = r + sy * (swap ? j : i), x = r + sx * (swap ? i : j);
            out[y * recipe.size + x] = v;
          }
        }
      }
    }
  }
  for (int k = 0; k < recipe.size * recipe.size; ++k) free_sum += out[k];
  double fixed_sum = recipe.centre;
  float scale = static_cast<float>((recipe.total - fixed_sum) / free_sum);
  for (int k = 0; k < recipe.size * recipe.size; ++k) out[k] *= scale;
  out[r * recipe.size + r] = recipe.centre;
}

float BandPassShape(float d2) { return Falloff(d2, 9.0f) - 0.05f * Falloff(d2, 64.0f); }

}  // namespace

const float* enhance_bandpass_kernel() {
  static float table[kBandPassSize * kBandPassSize];
  static bool built = false;
  if (!built) {
    Build({kBandPassSize, 0x22125, 0.0172f, 0.043f}, BandPassShape, table);
    built = true;
  }
  return table;
}

const float* enhance_update_kernel() {
  static float table[kUpdateFilterSize * kUpdateFilterSize];
  static bool built = false;
  if (!built) {
    const float entry = 0.977f / static_cast<float>(kUpdateFilterSize * kUpdateFilterSize);
    for (float& v : table) v = entry;
    built = true;
  }
  return table;
}

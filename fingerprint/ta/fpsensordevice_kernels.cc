// The enhancement's two kernels. Their values are tuning data; what the enhancement and the
// stored mark data depend on is kept exact: the size, the symmetry in both directions (each
// value is made once per octant and mirrored), the centre, the direct neighbours of the
// sharpening kernel and the sums. The shape is a smooth rational fall-off with a seeded
// ripple, built with arithmetic only (no library functions) so every build gives the same
// bits; a test freezes each table's CRC-32.
//
//   band-pass 31 x 31: centre 0.0172; the others (1 + d^2/9)^-2 - 0.05 (1 + d^2/64)^-2, each
//                      times (1 + 0.1 u), scaled so that all entries sum to 0.043;
//   sharpening 21 x 21: centre 0.9546, direct neighbours -0.0384; the others
//                      (1 + d^2/16)^-2 (1 + 0.1 u), scaled so that all entries sum to 0.977;
// d is the distance from the centre and u a value in [-1, 1) from the xorshift32 stream of
// seed 0x22125 (band-pass) or 0x22126 (sharpening), drawn per octant entry in row order.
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
  float neighbour;         // the direct neighbours' value when they are fixed
  bool fixed_neighbours;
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
      bool fixed = (i == 0 && j == 0) || (recipe.fixed_neighbours && i == 1 && j == 0);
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
  double fixed_sum = recipe.centre + (recipe.fixed_neighbours ? 4.0 * recipe.neighbour : 0.0);
  float scale = static_cast<float>((recipe.total - fixed_sum) / free_sum);
  for (int k = 0; k < recipe.size * recipe.size; ++k) out[k] *= scale;
  out[r * recipe.size + r] = recipe.centre;
  if (recipe.fixed_neighbours) {
    out[(r - 1) * recipe.size + r] = out[(r + 1) * recipe.size + r] = recipe.neighbour;
    out[r * recipe.size + r - 1] = out[r * recipe.size + r + 1] = recipe.neighbour;
  }
}

float BandPassShape(float d2) { return Falloff(d2, 9.0f) - 0.05f * Falloff(d2, 64.0f); }
float SharpenShape(float d2) { return Falloff(d2, 16.0f); }

}  // namespace

const float* enhance_bandpass_kernel() {
  static float table[kBandPassSize * kBandPassSize];
  static bool built = false;
  if (!built) {
    Build({kBandPassSize, 0x22125, 0.0172f, 0, false, 0.043f}, BandPassShape, table);
    built = true;
  }
  return table;
}

const float* enhance_sharpen_kernel() {
  static float table[kSharpenSize * kSharpenSize];
  static bool built = false;
  if (!built) {
    Build({kSharpenSize, 0x22126, 0.9546f, -0.0384f, true, 0.977f}, SharpenShape, table);
    built = true;
  }
  return table;
}

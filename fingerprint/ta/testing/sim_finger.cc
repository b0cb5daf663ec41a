/*
 * Renders one seed's master print as a centred impression, then maps each gray level onto an input
 * signal for the chip simulator. Correlation() stands apart and scores how alike two sequences
 * are.
 */
#include "fingerprint/ta/testing/sim_finger.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace fpta {

SimFinger MakeSimFinger(int rows, int columns, uint64_t seed, float background, float strength) {
  const std::shared_ptr<const fpsynth::MasterPrint> master = fpsynth::FingerMaster(seed);
  if (master == nullptr) std::abort();
  std::string error;
  fpsynth::ImpressionOptions options;
  options.width = columns;
  options.height = rows;
  options.placement.centre_x = 0.5 * master->width();
  options.placement.centre_y = 0.5 * master->height();
  fpsynth::Impression impression;
  if (!fpsynth::MakeImpression(*master, options, seed, &impression, &error)) std::abort();
  SimFinger finger;
  finger.impression = impression.pixels;
  finger.signal.resize(impression.pixels.size());
  for (size_t k = 0; k < impression.pixels.size(); ++k) {
    uint8_t gray = impression.pixels[k];
    // Gray 255 counts as off the finger. Darker pixels rise linearly: background 100 and strength
    // 255 turn gray 55 into 300.
    finger.signal[k] = gray == 255 ? background : background + strength * (255.0f - gray) / 255.0f;
  }
  return finger;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  // Elements past the shorter length are ignored.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n == 0) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  // A flat input has zero variance and would divide by zero. {1,2,3} against {2,4,6} gives 4 /
  // sqrt(2 x 8) = 1.
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

}  // namespace fpta

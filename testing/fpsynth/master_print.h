// A synthetic master fingerprint, made from a seed, in one of two styles over the same smooth
// ridge-period map (7 to 12 px at 500 dpi, scaled to the print's resolution) and the same
// finger-shaped (elliptic) mask:
//  - phase: a continuous carrier phase around an optional core (concentric ridges) or an
//    arch, and spiral phase points of polarity +1 or -1. Each spiral point adds one ridge
//    ending or bifurcation exactly at its centre, so the minutiae list is exact ground truth.
//    The ridge value is cos(phase).
//  - grown: ridges grown from seeded noise by iterated oriented filtering along a zero-pole
//    orientation model of a print class (see ridge_growth.h); the minutiae are what the
//    reference extractor finds in the grown field, so they are nobody's choice.
// The print is rendered on demand as 128 + A * ridge value inside the mask and 255 outside.
// Immutable once made; any thread may read it.
#ifndef TESTING_FPSYNTH_MASTER_PRINT_H_
#define TESTING_FPSYNTH_MASTER_PRINT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/fpsynth/orientation_model.h"

namespace fpsynth {

enum class MinutiaType { kUnknown, kEnding, kBifurcation };

struct Minutia {
  double x = 0;
  double y = 0;
  double angle = 0;  // ridge direction in radians, in [0, pi)
  int polarity = 1;  // +1 or -1: the sign of the spiral phase point; 0 on grown prints
  // Known on grown prints, where the reference extractor classifies what it finds.
  MinutiaType type = MinutiaType::kUnknown;
};

enum class RidgeStyle { kPhase, kGrown };

// SharedMaster (below) and CachedMasterName (master_cache.h) tell two options apart field by
// field: a new field goes there too.
struct MasterOptions {
  int width = 320;
  int height = 400;
  int dpi = 508;
  bool has_core = true;        // concentric ridges around a core, else an arch
  int min_minutiae = 20;
  int max_minutiae = 40;
  double amplitude = 100.0;    // ridge contrast A
  RidgeStyle style = RidgeStyle::kPhase;
  // Grown style: the class whose cores and deltas shape the orientation field. (has_core
  // and the minutiae range belong to the phase style.)
  PrintClass print_class = PrintClass::kRightLoop;
};

// The options of finger `seed` of a population of distinct fingers, as sensors meet them: a
// grown print (ridge endings and bifurcations wherever the grown field has them) whose class
// is drawn from the seed with about the shares of real fingers (loops two thirds, whorls a
// quarter, arches the rest). Phase-style masters all carry concentric ridges around a core
// near the middle of the print, so small windows of two of them look nearly alike: a
// population of those makes strangers score like the same finger.
MasterOptions FingerOptions(uint64_t seed);

class MasterPrint {
 public:
  // Makes the print for `seed`; returns false with `error` set on unusable options.
  static bool Make(const MasterOptions& options, uint64_t seed, MasterPrint* out,
                   std::string* error);

  int width() const { return width_; }
  int height() const { return height_; }
  int dpi() const { return dpi_; }
  const std::vector<Minutia>& minutiae() const { return minutiae_; }
  RidgeStyle style() const { return style_; }
  // The orientation model of a grown print (its cores and deltas); null for the phase style.
  const OrientationModel* orientation_model() const {
    return style_ == RidgeStyle::kGrown ? &orientation_ : nullptr;
  }

  // Fields at a continuous point of the master plane.
  bool InMask(double x, double y) const;
  double Period(double x, double y) const;
  // Phase style only (0 on grown prints).
  double Phase(double x, double y) const;
  // In [-1, 1], negative on ridges: cos(phase), or the grown field sampled bilinearly.
  double RidgeValue(double x, double y) const;
  // Ridge direction of the carrier or of the orientation model, in [0, pi).
  double RidgeAngle(double x, double y) const;
  // Rendered grey value (not rounded): 128 + A * ridge value in the mask, 255 outside.
  double Intensity(double x, double y) const;

 private:
  friend class MasterCodec;  // the file form of master_cache.h

  double CarrierPhase(double x, double y) const;

  int width_ = 0;
  int height_ = 0;
  int dpi_ = 0;
  bool has_core_ = true;
  double amplitude_ = 0;
  double core_x_ = 0, core_y_ = 0, core_aspect_ = 1;
  double arch_bend_ = 0;
  double period_mid_ = 0, period_swing_ = 0, period_kx_ = 0, period_ky_ = 0, period_phase_ = 0;
  double mask_cx_ = 0, mask_cy_ = 0, mask_rx_ = 0, mask_ry_ = 0;
  std::vector<Minutia> minutiae_;
  RidgeStyle style_ = RidgeStyle::kPhase;
  OrientationModel orientation_;
  std::vector<float> grown_;  // width * height, grown style only
};

// The print MasterPrint::Make(options, seed) gives, made once and kept for the next calls
// with the same options and seed (the few dozen prints asked for last are kept). Growing a
// print takes far longer than rendering an impression of it, and the tests and tools that
// render many impressions of a few fingers (enrolments, simulated sensors, score and quality
// runs over a population, once per variant or per geometry) would otherwise grow each finger
// again for every touch. When FPSYNTH_MASTER_CACHE_DIR names a directory, a print that is
// not kept is read from there, and one grown is written there, for the other processes of a
// test run (master_cache.h). The print is the same as a fresh Make's; null when Make fails.
// Any thread may call it.
std::shared_ptr<const MasterPrint> SharedMaster(const MasterOptions& options, uint64_t seed);

// Finger `seed` of the population: SharedMaster(FingerOptions(seed), seed).
std::shared_ptr<const MasterPrint> FingerMaster(uint64_t seed);

}  // namespace fpsynth

#endif  // TESTING_FPSYNTH_MASTER_PRINT_H_

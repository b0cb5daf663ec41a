/*
 * Builds synthetic fingerprint masters from a seed and answers point queries on them: ridge value,
 * ridge angle, period, mask and grey level. Make fills one print in either of two styles: the
 * phase style stores only parameters and spiral points and computes ridges on demand, while the
 * grown style stores a ridge map and finds its minutiae in it. SharedMaster sits in front of Make
 * with a small in-memory list and, behind that, the optional directory cache. The list is the one
 * piece of shared mutable state here, guarded by a mutex; a finished print is handed out as const.
 */
#include "testing/fpsynth/master_print.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#include "testing/fpsynth/master_cache.h"
#include "testing/fpsynth/reference_extractor.h"
#include "testing/fpsynth/ridge_growth.h"
#include "testing/fpsynth/rng.h"

namespace fpsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMinMinutiaSpacing = 12.0;  // pixels between spiral points
// Grown prints draw their orientation model and their noise from streams of their own, so the
// phase style's draws stay as they were.
constexpr uint64_t kOrientationStream = 0x6F7269656E74ULL;
constexpr uint64_t kNoiseStream = 0x67726F776E21ULL;

}  // namespace

// Splits one uniform draw into classes by cumulative bounds: 34% right loop, 32% left loop, 26%
// whorl, 4% tented arch and the remaining 4% arch. A draw of 0.70 passes 0.34 and 0.66 and stops
// at 0.92, giving a whorl.
MasterOptions FingerOptions(uint64_t seed) {
  // Its own stream: the class draw stays apart from the draws of the print itself.
  Rng rng(seed ^ 0xC1A55EEDull);
  const double share = rng.Uniform(0, 1);
  MasterOptions options;
  options.style = RidgeStyle::kGrown;
  if (share < 0.34) {
    options.print_class = PrintClass::kRightLoop;
  } else if (share < 0.66) {
    options.print_class = PrintClass::kLeftLoop;
  } else if (share < 0.92) {
    options.print_class = PrintClass::kWhorl;
  } else if (share < 0.96) {
    options.print_class = PrintClass::kTentedArch;
  } else {
    options.print_class = PrintClass::kArch;
  }
  return options;
}

// Equal options and seed give an equal print because the draws come in a fixed order; inserting or
// reordering one changes the prints of existing seeds. The print is built in a local and moved out
// at the end, so a failure sets the error and leaves the output untouched.
bool MasterPrint::Make(const MasterOptions& options, uint64_t seed, MasterPrint* out,
                       std::string* error) {
  if (options.width < 32 || options.height < 32 || options.width > 4096 ||
      options.height > 4096) {
    *error = "master size must be 32 to 4096 pixels per side";
    return false;
  }
  if (options.dpi < 250 || options.dpi > 1000) {
    *error = "master resolution must be 250 to 1000 dpi";
    return false;
  }
  if (options.min_minutiae < 0 || options.max_minutiae < options.min_minutiae) {
    *error = "minutiae range is empty";
    return false;
  }
  Rng rng(seed);
  MasterPrint p;
  p.width_ = options.width;
  p.height_ = options.height;
  p.dpi_ = options.dpi;
  p.has_core_ = options.has_core;
  p.amplitude_ = options.amplitude;
  const double w = options.width, h = options.height;
  // Even the extreme draws keep the ellipse within the frame: across, 0.52 + 0.47 = 0.99 of the
  // width; down, 0.52 + 0.48 = 1.00 of the height.
  p.mask_cx_ = w * rng.Uniform(0.48, 0.52);
  p.mask_cy_ = h * rng.Uniform(0.48, 0.52);
  p.mask_rx_ = w * rng.Uniform(0.42, 0.47);
  p.mask_ry_ = h * rng.Uniform(0.44, 0.48);
  p.core_x_ = w * rng.Uniform(0.4, 0.6);
  p.core_y_ = h * rng.Uniform(0.35, 0.55);
  p.core_aspect_ = rng.Uniform(0.6, 1.0);
  p.arch_bend_ = h * rng.Uniform(0.08, 0.2);
  // Period 7..12 px at 500 dpi, varying smoothly across the finger.
  const double scale = options.dpi / 500.0;
  p.period_mid_ = 9.5 * scale;
  p.period_swing_ = 2.5 * scale * rng.Uniform(0.3, 1.0);
  const double dir = rng.Uniform(0, 2 * kPi);
  const double wavelength = std::max(w, h) * rng.Uniform(1.0, 2.0);
  p.period_kx_ = 2 * kPi * std::cos(dir) / wavelength;
  p.period_ky_ = 2 * kPi * std::sin(dir) / wavelength;
  p.period_phase_ = rng.Uniform(0, 2 * kPi);

  if (options.style == RidgeStyle::kGrown) {
    p.style_ = RidgeStyle::kGrown;
    if (!OrientationModel::ForClass(options.print_class, options.width, options.height,
                                    seed ^ kOrientationStream, &p.orientation_, error)) {
      return false;
    }
    GrowthFields fields;
    fields.width = options.width;
    fields.height = options.height;
    // These callbacks refer to the local print, so they may run only before it is moved to the
    // output; growth and minutia extraction both finish by then.
    fields.angle = [&p](double x, double y) { return p.orientation_.RidgeAngle(x, y); };
    fields.period = [&p](double x, double y) { return p.Period(x, y); };
    fields.inside = [&p](double x, double y) { return p.InMask(x, y); };
    GrowthOptions growth;
    // The limits leave half a pixel, at 500 dpi, on each side of the 7 to 12 pixels that Period
    // can return.
    growth.min_period = 6.5 * scale;
    growth.max_period = 12.5 * scale;
    p.grown_ = GrowRidges(fields, growth, seed ^ kNoiseStream);
    // Minutiae of a grown print are measured from the finished ridges, so the requested minimum
    // and maximum do not steer their number.
    ReferenceOptions reference;
    reference.period = p.period_mid_;
    p.minutiae_ =
        ReferenceMinutiae(p.grown_, options.width, options.height, fields.inside, reference);
    *out = std::move(p);
    return true;
  }

  const int wanted = rng.UniformInt(options.min_minutiae, options.max_minutiae);
  // Rejected candidates use up attempts too, so a crowded mask yields fewer points than wanted and
  // still succeeds: 40 wanted points allow 2000 attempts.
  for (int attempt = 0; attempt < wanted * 50 && static_cast<int>(p.minutiae_.size()) < wanted;
       ++attempt) {
    Minutia m;
    m.x = rng.Uniform(0, w);
    m.y = rng.Uniform(0, h);
    m.polarity = (rng.Next() & 1) ? 1 : -1;
    // Keep spiral points inside the mask, clear of its edge and of each other.
    const double ex = (m.x - p.mask_cx_) / (p.mask_rx_ * 0.85);
    const double ey = (m.y - p.mask_cy_) / (p.mask_ry_ * 0.85);
    if (ex * ex + ey * ey > 1.0) continue;
    if (p.has_core_ && std::hypot(m.x - p.core_x_, m.y - p.core_y_) < 2 * kMinMinutiaSpacing)
      continue;
    bool crowded = false;
    for (const Minutia& other : p.minutiae_)
      crowded = crowded || std::hypot(m.x - other.x, m.y - other.y) < kMinMinutiaSpacing;
    if (crowded) continue;
    // The angle comes from the carrier alone, so points added later do not change it.
    m.angle = p.RidgeAngle(m.x, m.y);
    p.minutiae_.push_back(m);
  }
  *out = std::move(p);
  return true;
}

namespace {

// A field added to the options must be compared here and spelled out in CachedMasterName, or
// different prints would be taken for the same one.
bool SameOptions(const MasterOptions& a, const MasterOptions& b) {
  return a.width == b.width && a.height == b.height && a.dpi == b.dpi && a.has_core == b.has_core &&
         a.min_minutiae == b.min_minutiae && a.max_minutiae == b.max_minutiae &&
         a.amplitude == b.amplitude && a.style == b.style && a.print_class == b.print_class;
}

// Make's print, through the directory that FPSYNTH_MASTER_CACHE_DIR names, if any.
bool MakeThroughCache(const MasterOptions& options, uint64_t seed, MasterPrint* out) {
  std::string error;
  const char* directory = std::getenv(kMasterCacheDirVariable);
  if (directory == nullptr || *directory == '\0') {
    return MasterPrint::Make(options, seed, out, &error);
  }
  // This first read takes no lock, so a print already on disk costs no waiting.
  if (ReadCachedMaster(directory, options, seed, out)) return true;
  // Whoever holds the lock is growing the print: wait, then read what it wrote.
  const CachedMasterLock lock(directory, options, seed);
  if (ReadCachedMaster(directory, options, seed, out)) return true;
  if (!MasterPrint::Make(options, seed, out, &error)) return false;
  // A directory that cannot be written only costs the other processes the growing.
  WriteCachedMaster(directory, options, seed, *out);
  return true;
}

}  // namespace

// Returns null when the print cannot be made. The mutex is released while a print is made, so slow
// growth does not block other lookups; two threads missing the same key may both add an entry, and
// later lookups find the newer. A print dropped from the list lives on while a caller holds it.
std::shared_ptr<const MasterPrint> SharedMaster(const MasterOptions& options, uint64_t seed) {
  // The prints made last, newest first: enough for the populations the tests and the trainer
  // walk again and again (a few dozen fingers, about half a megabyte each), not a whole
  // training run's.
  constexpr size_t kKept = 32;
  struct Kept {
    MasterOptions options;
    uint64_t seed;
    std::shared_ptr<const MasterPrint> print;
  };
  static std::mutex mutex;
  static std::deque<Kept> kept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->seed != seed || !SameOptions(it->options, options)) continue;
      // Copied first, because erasing invalidates the iterator.
      Kept entry = *it;
      kept.erase(it);
      kept.push_front(entry);
      return entry.print;
    }
  }
  auto master = std::make_shared<MasterPrint>();
  if (!MakeThroughCache(options, seed, master.get())) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  kept.push_front({options, seed, master});
  if (kept.size() > kKept) kept.pop_back();
  return master;
}

std::shared_ptr<const MasterPrint> FingerMaster(uint64_t seed) {
  return SharedMaster(FingerOptions(seed), seed);
}

bool MasterPrint::InMask(double x, double y) const {
  const double ex = (x - mask_cx_) / mask_rx_;
  const double ey = (y - mask_cy_) / mask_ry_;
  return ex * ex + ey * ey <= 1.0;
}

double MasterPrint::Period(double x, double y) const {
  return period_mid_ + period_swing_ * std::sin(period_kx_ * x + period_ky_ * y + period_phase_);
}

// Phase grows by one turn per ridge period of distance. With a core, distance is measured with x
// shrunk by the aspect, giving oval rings: at 0.6, 30 pixels sideways count as 18. Without one, it
// is the height plus a sine bend, giving arched lines.
double MasterPrint::CarrierPhase(double x, double y) const {
  double distance;
  if (has_core_) {
    const double dx = (x - core_x_) * core_aspect_;
    const double dy = y - core_y_;
    distance = std::sqrt(dx * dx + dy * dy);
  } else {
    distance = y + arch_bend_ * std::sin(kPi * x / width_);
  }
  return 2 * kPi * distance / Period(x, y);
}

// Each spiral point adds one full turn, signed by its polarity, on a path around it, so one ridge
// begins or ends there. The jump in atan2 is a whole turn, which the cosine in RidgeValue hides.
double MasterPrint::Phase(double x, double y) const {
  if (style_ == RidgeStyle::kGrown) return 0;
  double phase = CarrierPhase(x, y);
  for (const Minutia& m : minutiae_) phase += m.polarity * std::atan2(y - m.y, x - m.x);
  return phase;
}

double MasterPrint::RidgeValue(double x, double y) const {
  if (style_ == RidgeStyle::kPhase) return std::cos(Phase(x, y));
  const double fx = std::min(std::max(x, 0.0), width_ - 1.0);
  const double fy = std::min(std::max(y, 0.0), height_ - 1.0);
  // Stopping one short of the last column keeps the right neighbour in range: at width 160, x =
  // 159 gives column 158 with weight 1 on column 159.
  const int x0 = std::min(static_cast<int>(fx), width_ - 2);  // width and height >= 32
  const int y0 = std::min(static_cast<int>(fy), height_ - 2);
  const double ax = fx - x0, ay = fy - y0;
  auto at = [this](int xx, int yy) {
    return static_cast<double>(grown_[static_cast<size_t>(yy) * width_ + xx]);
  };
  const double top = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
  const double bottom = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
  return top * (1 - ay) + bottom * ay;
}

double MasterPrint::RidgeAngle(double x, double y) const {
  if (style_ == RidgeStyle::kGrown) return orientation_.RidgeAngle(x, y);
  const double d = 0.5;
  const double gx = CarrierPhase(x + d, y) - CarrierPhase(x - d, y);
  const double gy = CarrierPhase(x, y + d) - CarrierPhase(x, y - d);
  // Ridges run across the phase gradient.
  double angle = std::atan2(gy, gx) + kPi / 2;
  angle = std::fmod(angle, kPi);
  // fmod keeps the sign, so -45 degrees becomes 135 and the result stays within half a turn, as
  // ridges have no direction.
  if (angle < 0) angle += kPi;
  return angle;
}

// Outside the mask the background is white. In the phase style an amplitude of 100 spans 28 to
// 228; nothing is clamped here.
double MasterPrint::Intensity(double x, double y) const {
  if (!InMask(x, y)) return 255.0;
  return 128.0 + amplitude_ * RidgeValue(x, y);
}

}  // namespace fpsynth

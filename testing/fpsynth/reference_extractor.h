// A slow, plain floating-point minutiae extractor for the tests: it finds the endings and
// bifurcations of a ridge field whose ridges are its negative values (a grown print's field,
// or the cosine of a phase print). It thins the ridge pixels with the classic two-subiteration
// parallel thinning, takes skeleton pixels of crossing number 1 (endings) and 3
// (bifurcations), drops those near the edge of the finger or the image, removes short spurs
// (an ending whose line meets a junction within 0.8 periods), broken ridges (endings closer
// than a period) and small holes or bridges (bifurcations closer than 0.6 periods), and
// gives each point the ridge direction of the field's structure tensor around it. It shares nothing with the matcher's extraction, so the two can check each other.
// Stateless; any thread.
#ifndef TESTING_FPSYNTH_REFERENCE_EXTRACTOR_H_
#define TESTING_FPSYNTH_REFERENCE_EXTRACTOR_H_

#include <functional>
#include <vector>

#include "testing/fpsynth/master_print.h"

namespace fpsynth {

struct ReferenceOptions {
  double period = 9.5;  // typical ridge period in pixels: sets every distance below
  // Points closer than this many periods to the edge of the finger are dropped.
  double edge_periods = 1.5;
};

// `field` is width * height row-major; `inside` tells the finger's pixels. Points come in
// scan order (row by row) with polarity 0 and their type set.
std::vector<Minutia> ReferenceMinutiae(const std::vector<float>& field, int width, int height,
                                       const std::function<bool(double, double)>& inside,
                                       const ReferenceOptions& options);

// The ridge pixels (field < 0 on the finger) thinned to one-pixel-wide lines, 1 on the
// skeleton: the stage the minutiae are read from, for tests of the thinning itself.
std::vector<uint8_t> ReferenceSkeleton(const std::vector<float>& field, int width, int height,
                                       const std::function<bool(double, double)>& inside);

}  // namespace fpsynth

#endif  // TESTING_FPSYNTH_REFERENCE_EXTRACTOR_H_

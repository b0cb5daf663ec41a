// Our extraction pipeline beside the peer extractor (Debian's libfprint-2) on the same
// generated frames, 160 x 160 and 256 x 360, of both generator styles: position-only
// precision and recall within 8 pixels against the ground truth (the peer's public API gives
// positions only), printed as a report (their speeds are compared in the extraction
// benchmark). It asserts only that both extractors ran and found minutiae, so the figures
// are real.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fingerprint/matcher/extract/pipeline.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/testing/fppeer/peer_extractor.h"
#include "testing/record_line.h"

namespace matcher_testing {
namespace {

struct Point {
  double x, y;
};

struct Tally {
  uint32_t found = 0, truth = 0, hits = 0;
  void Add(const std::vector<Point>& points, const std::vector<fpsynth::Minutia>& truth_list) {
    found += static_cast<uint32_t>(points.size());
    truth += static_cast<uint32_t>(truth_list.size());
    std::vector<bool> used(truth_list.size());
    for (const Point& p : points) {
      for (size_t k = 0; k < truth_list.size(); ++k) {
        if (used[k] || std::hypot(p.x - truth_list[k].x, p.y - truth_list[k].y) > 8) continue;
        used[k] = true;
        ++hits;
        break;
      }
    }
  }
  std::string Describe() const {
    char line[128];
    std::snprintf(line, sizeof line, "%u found, %u true: precision %.2f recall %.2f", found,
                  truth, found ? double(hits) / found : 0.0, truth ? double(hits) / truth : 0.0);
    return line;
  }
};

std::vector<Point> Ours(const fpsynth::Impression& imp) {
  ExtractContextPtr set(kq_extract_context_create());
  set->record.maximum_count = 255;
  std::vector<uint8_t> pixels = imp.pixels;  // the run may work in place
  EXPECT_EQ(kq_pipeline_run(pixels.data(), imp.height, imp.width, set.get()), 0u);
  std::vector<Point> out;
  for (uint32_t i = 0; i < set->record.count; ++i) {
    out.push_back({double(set->record.minutiae[i].x), double(set->record.minutiae[i].y)});
  }
  return out;
}

std::vector<Point> Peer(const fpsynth::Impression& imp) {
  std::vector<fppeer::PeerMinutia> found;
  std::string error;
  EXPECT_TRUE(fppeer::PeerMinutiae(imp.pixels, imp.width, imp.height, &found, &error)) << error;
  std::vector<Point> out;
  for (const fppeer::PeerMinutia& m : found) out.push_back({double(m.x), double(m.y)});
  return out;
}

TEST(PeerQualityTest, OursBesideThePeerOnTheSameFrames) {
  struct Size {
    int width, height;
  };
  for (fpsynth::RidgeStyle style : {fpsynth::RidgeStyle::kPhase, fpsynth::RidgeStyle::kGrown}) {
    for (const Size size : {Size{160, 160}, Size{256, 360}}) {
      Tally ours, peer;
      for (uint64_t seed = 61; seed <= 63; ++seed) {
        const fpsynth::Impression imp = MakePrint(seed, size.width, size.height, style,
                                                  fpsynth::PrintClass::kRightLoop);
        const std::vector<Point> a = Ours(imp);
        const std::vector<Point> b = Peer(imp);
        EXPECT_FALSE(a.empty()) << seed;
        EXPECT_FALSE(b.empty()) << seed;
        ours.Add(a, imp.minutiae);
        peer.Add(b, imp.minutiae);
      }
      base_testing::RecordLine(std::string(style == fpsynth::RidgeStyle::kPhase ? "phase_" : "grown_") +
                                   std::to_string(size.width) + "x" + std::to_string(size.height),
                               "%s prints %dx%d: ours %s; peer %s\n",
                  style == fpsynth::RidgeStyle::kPhase ? "phase" : "grown", size.width,
                  size.height, ours.Describe().c_str(), peer.Describe().c_str());
    }
  }
}

}  // namespace
}  // namespace matcher_testing

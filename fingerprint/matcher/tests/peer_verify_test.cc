// Our minutiae-map score beside the peer verifier (libfprint-2's virtual-image device with
// its bozorth3 scores) on the same generator impression pairs: the peer enrols the first
// impression for its stage count and verifies the second. Genuine pairs are two impressions
// of one master, impostor pairs impressions of two masters. Prints EER and d' of both per
// sensor geometry and asserts only what any working verifier shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/extract/minutiae_extractor.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/verify/minutiae_map.h"
#include "fingerprint/testing/fppeer/peer_verifier.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"
#include "fingerprint/testing/fptrain/quality_report.h"
#include "testing/record_line.h"

namespace matcher_testing {
namespace {

constexpr int kMasters = 6;
constexpr uint64_t kFirstMaster = 0x5EED7000;

fppeer::PeerFrame Impression(fpsynth::RidgeStyle style, uint64_t master_seed, int impression, int width,
                             int height) {
  fpsynth::MasterOptions mo;
  mo.style = style;
  // Each master is rendered for several impressions and sizes: it is grown once.
  const std::shared_ptr<const fpsynth::MasterPrint> kept = fpsynth::SharedMaster(mo, master_seed);
  EXPECT_NE(kept, nullptr);
  if (kept == nullptr) return {};
  const fpsynth::MasterPrint& master = *kept;
  std::string error;
  fpsynth::ImpressionOptions io;
  io.width = width;
  io.height = height;
  io.placement = fpsynth::RandomPlacement(master, 0.2, 8, master_seed * 31 + impression);
  io.noise_sigma = 4;
  fpsynth::Impression imp;
  EXPECT_TRUE(fpsynth::MakeImpression(master, io, master_seed * 37 + impression, &imp, &error)) << error;
  return {imp.pixels, width, height};
}

struct TemplateDeleter {
  void operator()(kq_template* t) const { kq_template_delete(t); }
};
using Template = std::unique_ptr<kq_template, TemplateDeleter>;

Template Extract(kq_properties* props, const fppeer::PeerFrame& frame) {
  kq_image* image = kq_image_create(static_cast<uint16_t>(frame.height), static_cast<uint16_t>(frame.width), 500,
                                    500, frame.pixels.data(), 0);
  kq_template* out = nullptr;
  EXPECT_EQ(kq_minutiae_extract_std(props, image, nullptr, 74, &out), 0u);
  kq_image_delete(image);
  return Template(out);
}

double OurScore(const kq_template* first, const kq_template* second) {
  const uint8_t *a = nullptr, *b = nullptr;
  uint32_t la = 0, lb = 0;
  if (kq_template_get_format_data(first, 2, &a, &la) != 0 || kq_template_get_format_data(second, 2, &b, &lb) != 0) {
    return 0;
  }
  uint16_t result[KQ_MINUTIAE_MAP_RESULT_VALUES] = {0, 10, 0};
  kq_minutiae_alignment alignment{};
  return kq_minutiae_map_match(a, la, b, lb, result, 0, nullptr, &alignment, 3) == 0 ? result[0] : 0;
}

TEST(PeerVerifyTest, MinutiaeMapScoreBesideThePeersBozorth3) {
  std::string error;
  const std::unique_ptr<fppeer::PeerVerifier> peer = fppeer::PeerVerifier::Open(&error);
  ASSERT_NE(peer, nullptr) << error;
  ASSERT_GT(peer->stages(), 0);
  struct Size {
    int width, height;
  };
  kq_properties* props = kq_properties_create();
  kq_setting_set_sensor_size(props, 6);
  const Size sizes[] = {{160, 160}, {88, 112}, {64, 150}, {64, 80}};
  // Both generator styles at every geometry.
  for (int run = 0; run < 8; ++run) {
    const fpsynth::RidgeStyle style = run < 4 ? fpsynth::RidgeStyle::kPhase : fpsynth::RidgeStyle::kGrown;
    const Size size = sizes[run % 4];
    std::vector<fppeer::PeerFrame> enrol, probe;
    std::vector<Template> enrol_t, probe_t;
    for (int m = 0; m < kMasters; ++m) {
      enrol.push_back(Impression(style, kFirstMaster + m, 1, size.width, size.height));
      probe.push_back(Impression(style, kFirstMaster + m, 2, size.width, size.height));
      enrol_t.push_back(Extract(props, enrol.back()));
      probe_t.push_back(Extract(props, probe.back()));
    }
    fptrain::VerifierScores ours, theirs;
    ours.name = "minutiae-map";
    theirs.name = "peer bozorth3";
    int threshold = 0;
    uint32_t peer_refused = 0, peer_matches_genuine = 0, peer_matches_impostor = 0;
    for (int i = 0; i < kMasters; ++i) {
      if (!peer->Enrol(enrol[i], &error)) {
        // The peer refuses frames it finds too few minutiae in: every pair of it goes unscored.
        peer_refused += kMasters;
        theirs.failed += kMasters;
        for (int j = 0; j < kMasters; ++j) {
          (i == j ? theirs.genuine : theirs.impostor).push_back(0);
          (i == j ? ours.genuine : ours.impostor).push_back(OurScore(enrol_t[i].get(), probe_t[j].get()));
        }
        continue;
      }
      for (int j = 0; j < kMasters; ++j) {
        fppeer::PeerVerdict verdict;
        const bool ok = peer->Verify(probe[j], &verdict, &error);
        const double score = ok && verdict.score > 0 ? verdict.score : 0;
        if (!ok || verdict.score < 0) ++theirs.failed;
        if (ok && verdict.match) ++(i == j ? peer_matches_genuine : peer_matches_impostor);
        if (ok) threshold = verdict.threshold;
        (i == j ? theirs.genuine : theirs.impostor).push_back(score);
        (i == j ? ours.genuine : ours.impostor).push_back(OurScore(enrol_t[i].get(), probe_t[j].get()));
      }
    }
    // Both impressions cover the whole master's centre: every genuine pair is in the top bin.
    ours.genuine_overlap.assign(ours.genuine.size(), 1.0);
    theirs.genuine_overlap.assign(theirs.genuine.size(), 1.0);
    const fptrain::QualityFigures our_figures = fptrain::Measure(ours, nullptr);
    const fptrain::QualityFigures peer_figures = fptrain::Measure(theirs, nullptr);
    base_testing::RecordLine(std::string(style == fpsynth::RidgeStyle::kGrown ? "grown_" : "phase_") +
                                 std::to_string(size.width) + "x" + std::to_string(size.height),
                             "%s %dx%d, %zu genuine / %zu impostor pairs: ours EER %.3f d' %.2f | peer EER %.3f d' %.2f "
                "(unscored %u, enrolments refused %u, matches %u genuine / %u impostor)\n",
                style == fpsynth::RidgeStyle::kGrown ? "grown" : "phase", size.width, size.height, ours.genuine.size(), ours.impostor.size(), our_figures.eer,
                our_figures.d_prime, peer_figures.eer, peer_figures.d_prime, theirs.failed, peer_refused / kMasters,
                peer_matches_genuine, peer_matches_impostor);
    double peer_genuine_mean = 0;
    for (const double v : theirs.genuine) peer_genuine_mean += v / static_cast<double>(theirs.genuine.size());
    base_testing::RecordLine(std::string(style == fpsynth::RidgeStyle::kGrown ? "grown_" : "phase_") +
                                 std::to_string(size.width) + "x" + std::to_string(size.height) + "_peer_mean",
                             "peer mean genuine score %.1f (threshold %d)\n", peer_genuine_mean, threshold);
    // What any working verifier shows: ours separates at the full frame, and the peer accepts
    // no stranger.
    if (size.width == 160) {
      EXPECT_LT(our_figures.eer, 0.35);
    }
    EXPECT_EQ(peer_matches_impostor, 0u);
  }
  kq_properties_delete(props);
}

}  // namespace
}  // namespace matcher_testing

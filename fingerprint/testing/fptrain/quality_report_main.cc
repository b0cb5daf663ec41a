// The large quality report: every catalogue variant that owns a model list, at each of its
// sensor geometries, on the frozen evaluation masters, one worker process per variant and
// geometry. Prints one line per verifier. Usage: fptrain_quality_report [--masters N]
// [--impressions N] [--jobs N]. Meeting the 30/FAR rule at level 15 takes about 3 million
// impostor pairs (for example --masters 250 --impressions 10 per geometry).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fingerprint/testing/fptrain/quality_report.h"
#include "fingerprint/testing/fptrain/worker_pool.h"

int main(int argc, char** argv) {
  fptrain::QualityPlan plan;
  plan.first_seed = 0x5EED9000;  // evaluation range, disjoint from the training ranges
  plan.masters = 40;
  plan.impressions = 4;
  int parallel = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--masters") plan.masters = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    else if (a == "--impressions") plan.impressions = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    else if (a == "--jobs") parallel = std::atoi(argv[i + 1]);
  }
  std::vector<fptrain::WorkerTask> tasks;
  for (const kq_variant_entry* v = kq_variant_catalogue; v->name != nullptr; ++v) {
    if (kq_variant_model_list(v->name) == nullptr) continue;
    for (const fptrain::Geometry g : fptrain::PresetGeometries(v->size_code)) {
      tasks.push_back([v, g, &plan](std::vector<uint8_t>* bytes) {
        std::string text;
        kq_score_model_list list = kq_variant_model_list(v->name);
        for (const fptrain::VerifierScores& s : fptrain::CollectScores(*v, g, plan)) {
          const uint16_t* thresholds =
              s.verifier == fptrain::Verifier::kTrainedModel ? list[s.model_index]->thresholds : nullptr;
          text += fptrain::DescribeQuality(*v, g, s, fptrain::Measure(s, thresholds));
          char digest[64];
          std::snprintf(digest, sizeof(digest), "# scores CRC-32 0x%08X\n", fptrain::ScoresDigest(s));
          text += digest;
        }
        bytes->assign(text.begin(), text.end());
        return true;
      });
    }
  }
  std::vector<std::vector<uint8_t>> results;
  const bool ok = fptrain::RunInWorkers(tasks, parallel, &results);
  std::printf("# %u masters from 0x%llX, %u impressions each\n", plan.masters,
              static_cast<unsigned long long>(plan.first_seed), plan.impressions);
  for (const std::vector<uint8_t>& r : results) std::fwrite(r.data(), 1, r.size(), stdout);
  return ok ? 0 : 1;
}

// The large quality report: catalogue variants that own a model list, at each of their
// sensor geometries (or the geometries given), on the frozen evaluation masters. Per
// geometry, worker processes render and extract the frames by master (each frame once for
// every variant), then score the pairs by rows of the first frame (each pair's features once
// for every verifier), one library context each. Prints one line per verifier with a CRC-32
// of its scores and its highest impostor pairs, and per variant and geometry the trial
// counts and times.
//
// Usage: fptrain_quality_report [--masters N] [--impressions N] [--jobs N]
//   [--variants NAME,NAME...] [--geometries WxH,WxH...] [--verifiers all|untrained|trained]
//   [--far-check 0|1]
// Each variant runs at the geometries of the sensors its algorithm is built for. Every level
// of a trained model is checked against its nominal FAR, those with fewer than 30/FAR
// impostor pairs too (the count, its 95% Clopper-Pearson interval, and "ABOVE NOMINAL" when
// the nominal rate gives that many with probability below 1/1000 and the spread over masters
// does not explain them); the last lines sum the checks, and with
// --far-check 1 a level above its nominal FAR makes the exit status 3.
// Meeting the 30/FAR rule at level 15 takes about 3 million impostor pairs per geometry (for
// example --masters 250 --impressions 10).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fingerprint/testing/fptrain/byte_codec.h"
#include "fingerprint/testing/fptrain/quality_report.h"
#include "fingerprint/testing/fptrain/worker_pool.h"

namespace {

struct Options {
  fptrain::QualityPlan plan;
  int jobs = 4;
  std::vector<std::string> variants;          // empty: every variant with its own list
  std::vector<fptrain::Geometry> geometries;  // empty: each variant's presets
  fptrain::VerifierChoice choice;
  bool far_check = false;  // exit 3 when a trained model's level lets too many impostors through
};

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool ParseGeometry(const std::string& text, fptrain::Geometry* out) {
  int w = 0, h = 0;
  char x = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w < 16 || h < 16 || w > 1024 ||
      h > 1024) {
    return false;
  }
  *out = {w, h};
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  o->plan.first_seed = 0x5EED9000;  // evaluation range, disjoint from the training ranges
  o->plan.masters = 40;
  o->plan.impressions = 4;
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", a.c_str());
      return false;
    }
    const std::string value = argv[i + 1];
    if (a == "--masters") {
      o->plan.masters = static_cast<uint32_t>(std::atoi(value.c_str()));
    } else if (a == "--impressions") {
      o->plan.impressions = static_cast<uint32_t>(std::atoi(value.c_str()));
    } else if (a == "--jobs") {
      o->jobs = std::atoi(value.c_str());
    } else if (a == "--variants") {
      o->variants = SplitList(value);
    } else if (a == "--geometries") {
      for (const std::string& g : SplitList(value)) {
        fptrain::Geometry geometry{};
        if (!ParseGeometry(g, &geometry)) {
          std::fprintf(stderr, "bad geometry %s (WxH, 16 to 1024)\n", g.c_str());
          return false;
        }
        o->geometries.push_back(geometry);
      }
    } else if (a == "--far-check") {
      o->far_check = value == "1";
    } else if (a == "--verifiers") {
      o->choice.untrained = value == "all" || value == "untrained";
      o->choice.trained = value == "all" || value == "trained";
      if (!o->choice.untrained && !o->choice.trained) {
        std::fprintf(stderr, "--verifiers takes all, untrained or trained\n");
        return false;
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    }
  }
  if (o->plan.masters == 0 || o->plan.impressions == 0 || o->plan.impressions > 64 || o->jobs < 1) {
    std::fprintf(stderr, "need masters >= 1, impressions 1 to 64, jobs >= 1\n");
    return false;
  }
  return true;
}

const kq_variant_entry* FindVariant(const std::string& name) {
  for (const kq_variant_entry* v = kq_variant_catalogue; v->name != nullptr; ++v) {
    if (name == v->name) return v;
  }
  return nullptr;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A task's result with the CPU seconds its worker spent on it.
std::vector<uint8_t> WithCpu(std::clock_t start, const std::vector<uint8_t>& payload) {
  fptrain::ByteWriter w;
  w.Value(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  w.Array(payload);
  return w.bytes;
}

bool WithoutCpu(const std::vector<uint8_t>& bytes, double* cpu, std::vector<uint8_t>* payload) {
  fptrain::ByteReader r{bytes};
  r.Value(cpu);
  r.Array(payload);
  return r.AtEnd();
}

// Impostor pairs kept per verifier, to see whether the top of the tail comes from a few
// alike masters.
constexpr size_t kTail = 100;

// Every chosen variant at one geometry: blocks[v] gets variant v's report lines, `timing`
// the times.
bool RunGeometry(const Options& o, fptrain::Geometry g, const std::vector<const kq_variant_entry*>& variants,
                 std::vector<std::string>* blocks, std::string* timing, std::vector<std::string>* above_nominal,
                 size_t* levels_checked) {
  blocks->assign(variants.size(), std::string());
  const auto start = std::chrono::steady_clock::now();
  const double cpu_before = ChildrenCpuSeconds();
  // Frames by master, about two batches per worker.
  std::vector<fptrain::WorkerTask> tasks;
  const uint32_t batches = std::min<uint32_t>(o.plan.masters, static_cast<uint32_t>(2 * o.jobs));
  for (uint32_t b = 0; b < batches; ++b) {
    const uint32_t begin = o.plan.masters * b / batches, end = o.plan.masters * (b + 1) / batches;
    tasks.push_back([&o, &variants, g, begin, end](std::vector<uint8_t>* bytes) {
      const std::clock_t cpu = std::clock();
      *bytes = WithCpu(cpu, fptrain::SerializeFrames(fptrain::RenderAndExtract(variants, g, o.plan, begin, end)));
      return true;
    });
  }
  std::vector<std::vector<uint8_t>> results;
  if (!fptrain::RunInWorkers(tasks, o.jobs, &results)) return false;
  fptrain::FrameBatch frames;
  double extraction_cpu = 0;
  for (const std::vector<uint8_t>& r : results) {
    double cpu = 0;
    std::vector<uint8_t> payload;
    fptrain::FrameBatch batch;
    if (!WithoutCpu(r, &cpu, &payload) || !fptrain::DeserializeFrames(payload, &batch)) return false;
    extraction_cpu += cpu;
    fptrain::AppendFrames(std::move(batch), &frames);
  }
  const double extraction_wall = SecondsSince(start);
  // Pairs by rows, about three runs per worker and variant.
  const std::vector<size_t> rows = fptrain::PairRowSplit(frames.master.size(), static_cast<size_t>(3 * o.jobs));
  tasks.clear();
  for (size_t v = 0; v < variants.size(); ++v) {
    for (size_t r = 0; r + 1 < rows.size(); ++r) {
      const size_t begin = rows[r], end = rows[r + 1];
      tasks.push_back([&o, &variants, &frames, v, begin, end](std::vector<uint8_t>* bytes) {
        const std::clock_t cpu = std::clock();
        *bytes = WithCpu(cpu, fptrain::SerializePairValues(
                                  fptrain::ScorePairs(*variants[v], o.choice, frames.templates[v], begin, end)));
        return true;
      });
    }
  }
  const auto pairs_start = std::chrono::steady_clock::now();
  if (!fptrain::RunInWorkers(tasks, o.jobs, &results)) return false;
  const double pairs_wall = SecondsSince(pairs_start);
  const size_t runs = rows.size() - 1;
  for (size_t v = 0; v < variants.size(); ++v) {
    std::vector<fptrain::VerifierScores> scores = fptrain::ChosenVerifiers(*variants[v], o.choice);
    size_t genuine_at = 0;
    double pairs_cpu = 0;
    std::vector<std::vector<fptrain::TailPair>> tails;
    for (size_t r = 0; r < runs; ++r) {
      double cpu = 0;
      std::vector<uint8_t> payload;
      fptrain::PairValues values;
      if (!WithoutCpu(results[v * runs + r], &cpu, &payload) || !fptrain::DeserializePairValues(payload, &values) ||
          !fptrain::AddPairValues(frames, rows[r], values, &genuine_at, &scores)) {
        return false;
      }
      fptrain::AddImpostorTail(frames, rows[r], values, kTail, &tails);
      pairs_cpu += cpu;
    }
    std::string* text = &(*blocks)[v];
    kq_score_model_list list = kq_variant_model_list(variants[v]->name);
    for (size_t k = 0; k < scores.size(); ++k) {
      const fptrain::VerifierScores& s = scores[k];
      const uint16_t* thresholds =
          s.verifier == fptrain::Verifier::kTrainedModel && list != nullptr ? list[s.model_index]->thresholds : nullptr;
      const fptrain::QualityFigures figures = fptrain::Measure(s, thresholds);
      *text += fptrain::DescribeQuality(*variants[v], g, s, figures);
      for (const fptrain::LevelCheck& c : fptrain::AllLevelChecks(figures)) {
        ++*levels_checked;
        if (!fptrain::ExceedsNominal(c)) continue;
        above_nominal->push_back(std::string(variants[v]->name) + " " + std::to_string(g.width) + "x" +
                                 std::to_string(g.height) + " " + s.name + " level " + std::to_string(c.level) + ": " +
                                 std::to_string(c.above) + " of " + std::to_string(c.trials));
      }
      char digest[64];
      std::snprintf(digest, sizeof(digest), "# scores CRC-32 0x%08X\n", fptrain::ScoresDigest(s));
      *text += digest;
      *text += std::string("# tail ") + variants[v]->name + " " + std::to_string(g.width) + "x" +
               std::to_string(g.height) + " " + s.name + ": " + fptrain::DescribeTail(frames, tails[k], 10) + "\n";
      *text += std::string("# far ") + variants[v]->name + " " + std::to_string(g.width) + "x" +
               std::to_string(g.height) + " " + s.name + ": " + fptrain::DescribeFarCounts(s, figures) + "\n";
      char line[256];
      std::snprintf(line, sizeof(line), "# time %s %dx%d %s: %.1f CPU-s\n", variants[v]->name, g.width, g.height,
                    s.name.c_str(), s.cpu_seconds);
      *timing += line;
    }
    size_t missing = 0;
    for (const fptrain::TemplateBytes& t : frames.templates[v]) missing += !t.extracted;
    char line[512];
    std::snprintf(line, sizeof(line),
                  "# time %s %dx%d: %zu frames (%zu without a template), %zu genuine and %zu impostor pairs; "
                  "pair scoring %.1f CPU-s (%.3f ms a pair)\n",
                  variants[v]->name, g.width, g.height, frames.master.size(), missing,
                  scores.empty() ? size_t{0} : scores[0].genuine.size(),
                  scores.empty() ? size_t{0} : scores[0].impostor.size(), pairs_cpu,
                  scores.empty() ? 0.0
                                 : 1e3 * pairs_cpu / static_cast<double>(scores[0].genuine.size() + scores[0].impostor.size()));
    *timing += line;
  }
  char line[256];
  std::snprintf(line, sizeof(line),
                "# time %dx%d: %zu variants; frames %.1f s wall, %.1f CPU-s; pairs %.1f s wall; all %.1f s wall, "
                "%.1f CPU-s\n",
                g.width, g.height, variants.size(), extraction_wall, extraction_cpu, pairs_wall, SecondsSince(start),
                ChildrenCpuSeconds() - cpu_before);
  *timing += line;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return 2;
  std::vector<const kq_variant_entry*> chosen;
  if (o.variants.empty()) {
    for (const kq_variant_entry* v = kq_variant_catalogue; v->name != nullptr; ++v) {
      if (kq_variant_model_list(v->name) != nullptr) chosen.push_back(v);
    }
  } else {
    for (const std::string& name : o.variants) {
      const kq_variant_entry* v = FindVariant(name);
      if (v == nullptr) {
        std::fprintf(stderr, "no variant %s\n", name.c_str());
        return 2;
      }
      chosen.push_back(v);
    }
  }
  // Geometries in first-use order, each with its variants in catalogue (or given) order.
  std::vector<fptrain::Geometry> geometries;
  std::vector<std::vector<const kq_variant_entry*>> at;
  for (const kq_variant_entry* v : chosen) {
    for (const fptrain::Geometry g : o.geometries.empty() ? fptrain::SensorGeometries(*v) : o.geometries) {
      size_t k = 0;
      while (k < geometries.size() && !(geometries[k] == g)) ++k;
      if (k == geometries.size()) {
        geometries.push_back(g);
        at.emplace_back();
      }
      at[k].push_back(v);
    }
  }
  // Lines per variant and geometry, printed in variant order.
  std::map<std::pair<const kq_variant_entry*, size_t>, std::string> lines;
  std::string timing;
  std::vector<std::string> above_nominal;
  size_t levels_checked = 0;
  bool ok = true;
  for (size_t k = 0; k < geometries.size() && ok; ++k) {
    std::vector<std::string> blocks;
    ok = RunGeometry(o, geometries[k], at[k], &blocks, &timing, &above_nominal, &levels_checked);
    for (size_t v = 0; v < blocks.size(); ++v) lines[{at[k][v], k}] = blocks[v];
  }
  std::printf("# %u masters from 0x%llX, %u impressions each\n", o.plan.masters,
              static_cast<unsigned long long>(o.plan.first_seed), o.plan.impressions);
  for (const kq_variant_entry* v : chosen) {
    for (size_t k = 0; k < geometries.size(); ++k) {
      auto found = lines.find({v, k});
      if (found != lines.end()) std::fputs(found->second.c_str(), stdout);
    }
  }
  std::fputs(timing.c_str(), stdout);
  std::printf("# far check: %zu levels of trained models checked, %zu above their nominal FAR\n", levels_checked,
              above_nominal.size());
  for (const std::string& a : above_nominal) std::printf("# above nominal: %s\n", a.c_str());
  if (!ok) {
    std::fprintf(stderr, "a worker failed\n");
    return 1;
  }
  return o.far_check && !above_nominal.empty() ? 3 : 0;
}

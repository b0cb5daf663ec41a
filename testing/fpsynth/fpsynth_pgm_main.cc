// fpsynth_pgm: writes one synthetic impression as a PGM file and prints its ground truth.
//   fpsynth_pgm --seed N [--impression-seed N] [--size WxH] [--rotation DEG] [--shift PX]
//               [--elastic PX] [--noise SIGMA] [--arch | --grown CLASS] --out FILE.pgm
// CLASS is arch, tented, left, right or whorl: ridges grown along that class's orientation
// field; each minutia line then ends with its type (E ending, B bifurcation).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"
#include "testing/fpsynth/pgm.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fpsynth_pgm --seed N [--impression-seed N] [--size WxH] "
               "[--rotation DEG] [--shift PX] [--elastic PX] [--noise SIGMA] "
               "[--arch | --grown arch|tented|left|right|whorl] --out FILE.pgm\n");
  return 2;
}

bool ParseSeed(const char* text, unsigned long long* seed) {
  if (*text < '0' || *text > '9') return false;  // strtoull would accept "-1"
  char* end = nullptr;
  errno = 0;
  *seed = std::strtoull(text, &end, 0);
  return *end == '\0' && errno == 0;
}

bool ParseClass(const std::string& text, fpsynth::PrintClass* out) {
  static const struct {
    const char* name;
    fpsynth::PrintClass value;
  } kClasses[] = {{"arch", fpsynth::PrintClass::kArch},
                  {"tented", fpsynth::PrintClass::kTentedArch},
                  {"left", fpsynth::PrintClass::kLeftLoop},
                  {"right", fpsynth::PrintClass::kRightLoop},
                  {"whorl", fpsynth::PrintClass::kWhorl}};
  for (const auto& c : kClasses) {
    if (text == c.name) {
      *out = c.value;
      return true;
    }
  }
  return false;
}

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(*value);
}

}  // namespace

int main(int argc, char** argv) {
  fpsynth::MasterOptions master_options;
  fpsynth::ImpressionOptions options;
  unsigned long long seed = 0, impression_seed = 1;
  bool have_seed = false;
  double rotation_deg = 0, shift = 0;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    double number = 0;
    if (arg == "--arch") {
      master_options.has_core = false;
    } else if (!has_value) {
      return Usage();
    } else if (arg == "--out") {
      out = argv[++i];
    } else if (arg == "--grown") {
      if (!ParseClass(argv[++i], &master_options.print_class)) return Usage();
      master_options.style = fpsynth::RidgeStyle::kGrown;
    } else if (arg == "--seed" || arg == "--impression-seed") {
      if (!ParseSeed(argv[++i], arg == "--seed" ? &seed : &impression_seed)) return Usage();
      have_seed = have_seed || arg == "--seed";
    } else if (arg == "--size") {
      int w = 0, h = 0;
      char tail = 0;
      if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2) return Usage();
      options.width = w;
      options.height = h;
    } else if (!ParseNumber(argv[i + 1], &number)) {
      return Usage();
    } else {
      ++i;
      if (arg == "--rotation") {
        rotation_deg = number;
      } else if (arg == "--shift") {
        shift = number;
      } else if (arg == "--elastic") {
        options.elastic = number;
      } else if (arg == "--noise") {
        options.noise_sigma = number;
      } else {
        return Usage();
      }
    }
  }
  if (!have_seed || out.empty()) return Usage();
  std::string error;
  fpsynth::MasterPrint master;
  if (!fpsynth::MasterPrint::Make(master_options, seed, &master, &error)) {
    std::fprintf(stderr, "fpsynth_pgm: %s\n", error.c_str());
    return 1;
  }
  options.placement.rotation = rotation_deg * 3.14159265358979323846 / 180.0;
  options.placement.centre_x = 0.5 * master.width() + shift;
  options.placement.centre_y = 0.5 * master.height() + shift;
  fpsynth::Impression impression;
  if (!fpsynth::MakeImpression(master, options, impression_seed, &impression, &error) ||
      !fpsynth::WritePgm(out, impression.width, impression.height, impression.pixels, &error)) {
    std::fprintf(stderr, "fpsynth_pgm: %s\n", error.c_str());
    return 1;
  }
  std::printf("coverage %.4f\nminutiae %zu\n", impression.coverage, impression.minutiae.size());
  for (const fpsynth::Minutia& m : impression.minutiae) {
    if (m.type == fpsynth::MinutiaType::kUnknown) {
      std::printf("%.2f %.2f %.4f %+d\n", m.x, m.y, m.angle, m.polarity);
    } else {
      std::printf("%.2f %.2f %.4f %c\n", m.x, m.y, m.angle,
                  m.type == fpsynth::MinutiaType::kEnding ? 'E' : 'B');
    }
  }
  return 0;
}

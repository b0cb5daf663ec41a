/*
 * Enhances a photographed page by a named mode: stretched colour, black and white, or a mix for
 * colour drawings. enhancePage is the entry point; it resolves the name, runs one filter and
 * reports the mode applied. In AUTO, classifyPage judges a small copy of the page and then runs
 * the chosen filter on the full image. The colour drawing filter builds on the black-and-white
 * one, using its result both as the grey output and as the brightness target. A result lands in
 * either the RGB or the grey image, and a failure leaves both empty.
 */
#include "app_helpers/pagewarp/enhancement.h"

#include <algorithm>
#include <cstring>

#include "app_helpers/pagewarp/filters.h"

namespace pagewarp {
namespace {

struct NamedMode {
  const char* name;
  EnhancementMode mode;
};
constexpr NamedMode kModes[] = {
    {"NONE", EnhancementMode::kNone},
    {"AUTO", EnhancementMode::kAuto},
    {"OPTIMIZE_FOR_COLOR", EnhancementMode::kOptimizeForColor},
    {"OPTIMIZE_FOR_BW", EnhancementMode::kOptimizeForBw},
    {"OPTIMIZE_FOR_COLOR_DRAWING", EnhancementMode::kOptimizeForColorDrawing},
};

// The levels-stretch table of one channel with the given histogram over n pixels.
void StretchTable(const int64_t histogram[256], int64_t n, uint8_t table[256]) {
  int64_t cumulative[256];
  int64_t running = 0;
  for (int i = 0; i < 256; ++i) cumulative[i] = running += histogram[i];
  // About 0.4% of the pixels may be clipped at each end. Below 256 pixels g is 0, neither search
  // finds anything, and lo = 0 with hi = 255 gives an identity table.
  const int64_t g = n / 256;
  int lo = 0;
  // Finds the highest level with fewer than g pixels at or below it. The search limits keep lo at
  // 239 or less and hi at 16 or more, so an entirely black channel stays black.
  for (int i = 239; i >= 1; --i) {
    if (cumulative[i] < g) {
      lo = i;
      break;
    }
  }
  int hi = 255;
  for (int i = 16; i <= 255; ++i) {
    if (cumulative[i] > n - g) {
      hi = i;
      break;
    }
  }
  if (hi <= lo) hi = lo + 1;
  // 16.16 fixed point. With lo = 50 and hi = 200, k is 111848 and level 125 maps to 75 * 111848 >>
  // 16 = 127. The product stays below 2^24, so it neither overflows nor exceeds 255.
  const uint32_t k = 16777215u / static_cast<uint32_t>(hi - lo);
  for (int i = 0; i < 256; ++i) {
    if (i <= lo) {
      table[i] = 0;
    } else if (i < hi) {
      table[i] = static_cast<uint8_t>((k * static_cast<uint32_t>(i - lo)) >> 16);
    } else {
      table[i] = 255;
    }
  }
}

// Ranges from 0 to 255, with black counted as colourless to avoid dividing by zero: (200, 150,
// 100) gives 100 * 255 / 200 = 127.
int Saturation(int mx, int mn) { return mx == 0 ? 0 : (mx - mn) * 255 / mx; }

struct InnerRegion {
  int x0, x1, y0, y1;  // columns x0 <= x < x1, rows y0 <= y < y1
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Drops a tenth on each side, where background around the page is likeliest. Margins round down,
// so a side under 10 pixels loses nothing.
InnerRegion InnerOf(int w, int h) {
  const int mx = static_cast<int>(static_cast<float>(w) * 0.1f);
  const int my = static_cast<int>(static_cast<float>(h) * 0.1f);
  return {mx, w - mx, my, h - my};
}

unsigned Luma709(const Rgb& p) {
  return static_cast<unsigned>(0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b);
}

}  // namespace

const char* ModeName(EnhancementMode mode) {
  for (const auto& m : kModes) {
    if (m.mode == mode) return m.name;
  }
  return "NONE";
}

// The match is exact and case-sensitive.
std::optional<EnhancementMode> ModeFromName(const std::string& name) {
  for (const auto& m : kModes) {
    if (name == m.name) return m.mode;
  }
  return std::nullopt;
}

bool optimizeForColor(const RgbImage& src, RgbImage* out) {
  const int64_t n = src.size();
  int64_t histograms[3][256] = {};
  for (int64_t i = 0; i < n; ++i) {
    const Rgb& p = src.data()[i];
    ++histograms[0][p.r];
    ++histograms[1][p.g];
    ++histograms[2][p.b];
  }
  uint8_t tables[3][256];
  // Each channel gets its own black and white points, which also evens out a colour cast: paper
  // that is yellowish in the photo moves towards white.
  for (int c = 0; c < 3; ++c) StretchTable(histograms[c], n, tables[c]);
  if (!out->resize(src.width(), src.height())) return false;
  for (int64_t i = 0; i < n; ++i) {
    const Rgb& p = src.data()[i];
    out->data()[i] = {tables[0][p.r], tables[1][p.g], tables[2][p.b]};
  }
  return true;
}

bool optimizeForBw(const RgbImage& src, GrayImage* out) {
  const int w = src.width(), h = src.height();
  const int64_t n = src.size();
  GrayImage dark, local, blurred;
  if (!out->resize(w, h) || !dark.resize(w, h)) return false;
  for (int64_t i = 0; i < n; ++i) {
    const Rgb& p = src.data()[i];
    const uint8_t y = static_cast<uint8_t>(
        static_cast<unsigned>(0.299f * p.r + 0.587f * p.g + 0.114f * p.b));
    out->data()[i] = y;
    // Remembers the really dark pixels; 255 marks the others and can't clash with a stored value,
    // which is at most 64.
    dark.data()[i] = y <= 64 ? y : 255;
  }
  if (!local.copyFrom(*out) || !boxMean(&local, 48)) return false;
  for (int64_t i = 0; i < n; ++i) {
    // Compares each pixel with the mean of its surroundings, which removes shadows and uneven
    // light. With a mean of 200, a pixel of 180 becomes 255 - 40 = 215, and one brighter than 200
    // becomes white.
    const int d = local.data()[i] - out->data()[i];
    out->data()[i] = static_cast<uint8_t>(d < 0 ? 255 : std::max(0, 255 - 2 * d));
  }
  if (!gaussianBlur5(*out, &blurred)) return false;
  for (int64_t i = 0; i < n; ++i) {
    const int o = out->data()[i], b = blurred.data()[i];
    // Sharpens towards white only: 200 over a blurred 180 becomes 220. Differences up to 5 are
    // left alone so that faint noise isn't amplified.
    if (b < o && o - b > 5) out->data()[i] = static_cast<uint8_t>(std::min(255, 2 * o - b));
    // Must come last. Inside a large black area the mean equals the pixel, so the step above
    // turned it white; this puts the original dark value back.
    if (dark.data()[i] != 255) out->data()[i] = dark.data()[i];
  }
  return true;
}

bool optimizeForColorDrawing(const RgbImage& src, RgbImage* out) {
  GrayImage mono;
  if (!optimizeForBw(src, &mono) || !out->resize(src.width(), src.height())) return false;
  const int64_t n = src.size();
  uint64_t sum_mono = 0, sum_luma = 0;
  for (int64_t i = 0; i < n; ++i) {
    sum_mono += mono.data()[i];
    sum_luma += Luma709(src.data()[i]);
  }
  // An all-black page has no luminance to scale by: keep its colours as they are.
  const double gain = sum_luma == 0 ? 1.0 : static_cast<double>(sum_mono) / sum_luma;
  const double mean = n == 0 ? 0.0 : static_cast<double>(sum_mono) / n;
  // Nine tenths of the way from the mean to white: a mean of 200 gives 249. Pixels at or above it
  // count as paper.
  const unsigned threshold = static_cast<unsigned>(mean + (255 - mean) * 90 / 100);
  for (int64_t i = 0; i < n; ++i) {
    const Rgb& p = src.data()[i];
    const uint8_t m = mono.data()[i];
    const int mx = std::max({p.r, p.g, p.b}), mn = std::min({p.r, p.g, p.b});
    // Compares the channel spread with 13% of the luma in integers; the largest product, 25500,
    // fits in int16_t. (120, 112, 108) gives 1200 against 113 * 13 = 1469 and is treated as grey.
    const int16_t spread = static_cast<int16_t>((mx - mn) * 100);
    const int16_t luma = static_cast<int16_t>(Luma709(p) * 13);
    if (m >= threshold || spread < luma) {
      out->data()[i] = {m, m, m};
      continue;
    }
    auto scale = [gain](uint8_t v) {
      const double scaled = gain * v;
      // Clamped before the cast, since the gain can exceed 1 and push a bright channel past 255.
      return static_cast<uint8_t>(scaled >= 255 ? 255 : static_cast<int>(scaled));
    };
    out->data()[i] = {scale(p.r), scale(p.g), scale(p.b)};
  }
  return true;
}

// Returns 2 for colour (rgb_out), 3 for black and white (gray_out), 4 for a colour drawing
// (rgb_out) and 0 on failure.
int classifyPage(const RgbImage& src, RgbImage* rgb_out, GrayImage* gray_out) {
  // Fits the page into 320 x 320 without ever enlarging it: 4000 x 3000 is scaled by 0.08 to 320 x
  // 240.
  const double s = std::min({320.0 / src.width(), 320.0 / src.height(), 1.0});
  RgbImage thumb, stretched;
  if (!resizeNearest(src, static_cast<float>(s), static_cast<float>(s), &thumb) ||
      !optimizeForColor(thumb, &stretched)) {
    return 0;
  }
  const InnerRegion inner = InnerOf(stretched.width(), stretched.height());
  int64_t saturation_sum = 0, pixels = 0, bright = 0, vivid = 0;
  for (int y = inner.y0; y < inner.y1; ++y) {
    for (int x = inner.x0; x < inner.x1; ++x) {
      const Rgb& p = stretched.at(x, y);
      const int mx = std::max({p.r, p.g, p.b}), mn = std::min({p.r, p.g, p.b});
      const int sat = Saturation(mx, mn);
      saturation_sum += sat;
      ++pixels;
      // Only bright pixels vote on vividness, because saturation is unstable near black: (4, 1, 1)
      // already scores 191.
      if (mx > 128) {
        ++bright;
        if (sat > 128) ++vivid;
      }
    }
  }
  const bool colourless =
      !inner.empty() && static_cast<double>(saturation_sum) / pixels < 51 &&
      (bright == 0 || static_cast<float>(vivid) / static_cast<float>(bright) < 0.06f);
  if (!colourless) return optimizeForColor(src, rgb_out) ? 2 : 0;

  GrayImage thumb_bw;
  if (!optimizeForBw(thumb, &thumb_bw)) return 0;
  int64_t strokes = 0, stroke_saturation = 0;
  for (int y = inner.y0; y < inner.y1; ++y) {
    for (int x = inner.x0; x < inner.x1; ++x) {
      const uint8_t g = thumb_bw.at(x, y);
      const Rgb& p = thumb.at(x, y);
      const int mx = std::max({p.r, p.g, p.b}), mn = std::min({p.r, p.g, p.b});
      // Looks for pen strokes: darker than paper in the black-and-white copy, yet clearly coloured
      // in the unstretched thumbnail. The inner region fits both, as they have the same size.
      if (g >= 3 && g <= 199 && mx - mn >= 48) {
        ++strokes;
        stroke_saturation += Saturation(mx, mn);
      }
    }
  }
  // (150, 70, 70) has saturation 136 and would pass as coloured ink. Without any strokes the page
  // is plain black and white.
  if (strokes != 0 && static_cast<double>(stroke_saturation) / strokes > 120) {
    return optimizeForColorDrawing(src, rgb_out) ? 4 : 0;
  }
  return optimizeForBw(src, gray_out) ? 3 : 0;
}

std::optional<EnhancementMode> enhancePage(const RgbImage& src, const std::string& name,
                                           RgbImage* rgb_out, GrayImage* gray_out) {
  // Emptied first, so an unknown name leaves no stale result. src must not be the same image as
  // rgb_out, which is cleared before src is read.
  rgb_out->resize(0, 0);
  gray_out->resize(0, 0);
  const auto mode = ModeFromName(name);
  if (!mode) return std::nullopt;
  bool done = false;
  EnhancementMode applied = *mode;
  switch (*mode) {
    case EnhancementMode::kNone:
      done = rgb_out->copyFrom(src);
      break;
    case EnhancementMode::kAuto:
      switch (classifyPage(src, rgb_out, gray_out)) {
        case 2: applied = EnhancementMode::kOptimizeForColor; done = true; break;
        case 3: applied = EnhancementMode::kOptimizeForBw; done = true; break;
        case 4: applied = EnhancementMode::kOptimizeForColorDrawing; done = true; break;
        default: break;
      }
      break;
    case EnhancementMode::kOptimizeForColor:
      done = optimizeForColor(src, rgb_out);
      break;
    case EnhancementMode::kOptimizeForBw:
      done = optimizeForBw(src, gray_out);
      break;
    case EnhancementMode::kOptimizeForColorDrawing:
      done = optimizeForColorDrawing(src, rgb_out);
      break;
  }
  // A filter may fail after sizing or partly filling its output, so both images are emptied again.
  if (!done) {
    rgb_out->resize(0, 0);
    gray_out->resize(0, 0);
    return std::nullopt;
  }
  return applied;
}

}  // namespace pagewarp

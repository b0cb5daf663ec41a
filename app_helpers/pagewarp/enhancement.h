// Page enhancement modes applied after rectification: a per-channel levels stretch for colour
// pages, adaptive black and white for text, whitened background with coloured strokes kept
// for drawings, and a classifier that picks one of those three. Pure functions.
#ifndef APP_HELPERS_PAGEWARP_ENHANCEMENT_H_
#define APP_HELPERS_PAGEWARP_ENHANCEMENT_H_

#include <optional>
#include <string>

#include "app_helpers/pagewarp/image.h"

namespace pagewarp {

// The modes, named as the Java enum ImageEnhancement.Method names them.
enum class EnhancementMode { kNone, kAuto, kOptimizeForColor, kOptimizeForBw, kOptimizeForColorDrawing };

const char* ModeName(EnhancementMode mode);
std::optional<EnhancementMode> ModeFromName(const std::string& name);

// Runs the mode called `name` on `src`; the result goes to `rgb_out` or `gray_out` and the
// other is left empty. Returns the mode applied (for "AUTO" the one chosen), or nothing for an
// unknown name or when memory runs out (neither output filled).
std::optional<EnhancementMode> enhancePage(const RgbImage& src, const std::string& name,
                                           RgbImage* rgb_out, GrayImage* gray_out);

bool optimizeForColor(const RgbImage& src, RgbImage* out);
bool optimizeForBw(const RgbImage& src, GrayImage* out);
bool optimizeForColorDrawing(const RgbImage& src, RgbImage* out);

// 2 (colour), 3 (black and white) or 4 (colour drawing), having run that mode on `src`;
// 0 when memory runs out.
int classifyPage(const RgbImage& src, RgbImage* rgb_out, GrayImage* gray_out);

}  // namespace pagewarp

#endif  // APP_HELPERS_PAGEWARP_ENHANCEMENT_H_

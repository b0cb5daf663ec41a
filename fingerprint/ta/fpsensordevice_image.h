// Image helpers shared by calibration and the capture enhancement: a histogram under a mask,
// the finger mask that separates the (dark-ridged) finger from the brighter background, and
// the narrowest gray-level range holding a share of the pixels. Stateless; any thread, on
// buffers the caller owns.
#ifndef FINGERPRINT_TA_FPSENSORDEVICE_IMAGE_H_
#define FINGERPRINT_TA_FPSENSORDEVICE_IMAGE_H_

#include <cstdint>

constexpr int kHistogramBins = 256;
// The finger mask keeps pixel coordinates as byte pairs.
constexpr uint32_t kFingerMaskMaxSide = 256;
constexpr uint8_t kMaskFinger = 255;
constexpr uint8_t kMaskBackground = 0;

// Adds every pixel whose mask byte is nonzero (every pixel without a mask) to `histogram`;
// the others are counted into `excluded` (set to 0 first) when it is given. -1 when pixels
// or histogram is missing, else 0.
int image_histogram(const uint8_t* pixels, const uint8_t* mask, uint32_t* excluded,
                    uint32_t width, uint32_t height, uint32_t* histogram);

// The finger mask of an 8-bit image: 255 finger, 0 background. Pixels whose whole
// (2r + 1)-square neighbourhood is brighter than the running mean gray level of the pixels
// still in the finger are peeled off, starting from a row-major scan and growing from the
// peeled pixels' neighbours pass by pass; when a pass changes nothing, the squares around the
// remaining boundary pixels are cleared too. The running mean is the integer quotient of the
// remaining gray-level sum by the remaining count. `histogram` is 256 bins of scratch.
// -1 for a missing argument or a side above 256; 0 otherwise, also when the work list cannot
// be allocated (the mask is then left as it was).
int finger_mask(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t radius,
                uint8_t* mask, uint32_t* histogram);

// The mask's first pass: the minimum of the (2r + 1)-square around every pixel, clipped to
// the image, into `out` (`scratch` holds width x height bytes). The pixels never change
// during the mask, so these minima are computed once.
void finger_mask_minima(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t radius,
                        uint8_t* scratch, uint8_t* out);

// The narrowest range [lo, hi] holding at least the truncated `percent` share of the
// histogram's pixels (the first one found on ties; an empty histogram gives 255, 255), with
// its mean (truncated, lo when empty), mid and median; each output is optional. Returns
// hi - lo.
int histogram_range(const uint32_t* histogram, int* lo, int* hi, int* mean, int* mid,
                    int* median, int percent);

#endif  // FINGERPRINT_TA_FPSENSORDEVICE_IMAGE_H_

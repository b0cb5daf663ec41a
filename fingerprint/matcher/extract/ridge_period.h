// Block ridge period and frequency: for every block of the pipeline's block grid, the local
// ridge period from the power spectrum of a window around the block (the strongest clean
// spectral peak gives the frequency, the period and the doubled angle of the wave vector),
// then a cleaned, filled and smoothed period map. The full path transforms 32 x 32 windows
// at the working resolution; the reduced path 16 x 16 windows of an image reduced by two or
// taken at half resolution. Periods and frequencies are in nominal (500 dpi) pixels:
// period maps in whole pixels (5..18 after finishing), internal periods in Q8, frequencies
// in cycles per 1024 pixels. Integer-only; stateless; call from the library's command
// thread. Operations return 0 or 9 (working buffers not reserved).
#ifndef FINGERPRINT_MATCHER_EXTRACT_RIDGE_PERIOD_H_
#define FINGERPRINT_MATCHER_EXTRACT_RIDGE_PERIOD_H_

#include <cstdint>

// Any of the three output maps (nbr x nbc bytes) may be null.
uint32_t kq_block_spectrum(const uint8_t* image, uint32_t rows, uint32_t columns, uint32_t b,
                           uint32_t max_period, uint32_t min_period, uint32_t nbr,
                           uint32_t nbc, uint8_t* out_period, uint8_t* out_frequency,
                           uint8_t* out_angle);
uint32_t kq_block_spectrum_reduced(const uint8_t* image, uint32_t rows, uint32_t columns,
                                   uint32_t b, uint32_t max_period, uint32_t min_period,
                                   uint32_t nbr, uint32_t nbc, uint8_t* out_period,
                                   uint8_t* out_frequency, uint8_t* out_angle);

// One window's result in a spectrum pass: the Q8 period (0 for none), the frequency and the
// angle, or flat (outside the image or of too little contrast: period and frequency 0, the
// angle map left as it was).
struct kq_spectrum_window {
  uint16_t period;
  uint8_t frequency;
  uint8_t angle;
  uint8_t flat;
};

// The windows of an earlier pass over the same image, kept for a pass over another grid:
// the pass (full or reduced), its block size and grid, and one record per block.
struct kq_spectrum_windows {
  bool reduced;
  uint32_t b;
  uint32_t nbr;
  uint32_t nbc;
  const kq_spectrum_window* windows;
};

// kq_block_spectrum, or with `reduced` kq_block_spectrum_reduced, that records each block's
// window in `keep` (nbr x nbc records; may be null) and takes a window's result from
// `earlier` (may be null) where it is one of that pass's windows: same pass kind and window
// origin, so the same pixels of the same image, which the caller guarantees. The fine maps'
// centre sub-cells sit on the block windows.
uint32_t kq_block_spectrum_pass(bool reduced, const uint8_t* image, uint32_t rows, uint32_t columns,
                                uint32_t b, uint32_t max_period, uint32_t min_period, uint32_t nbr,
                                uint32_t nbc, uint8_t* out_period, uint8_t* out_frequency,
                                uint8_t* out_angle, const kq_spectrum_windows* earlier,
                                kq_spectrum_window* keep);

// Windowed (w16) power spectrum of the 16 x 16 window at (top, left) around mean: 16 rows
// of row frequency by 9 columns (0..8), (Re^2 + Im^2) >> 10 of the transform / 256.
void kq_block_power16(const uint8_t* image, uint32_t rows, uint32_t columns, uint32_t b,
                      int32_t top, int32_t left, uint8_t mean, int64_t* out_power);

// One pass of isolated-value removal and trimmed neighbour means over a Q8 period map.
uint32_t kq_period_map_clean(uint16_t* periods, uint32_t nbr, uint32_t nbc);
// Cleans, and with an output also cleans again, seeds an empty map with 10 pixels, fills the
// holes, smooths and writes whole pixels.
uint32_t kq_period_map_finish(uint16_t* periods, uint32_t nbr, uint32_t nbc,
                              uint8_t* out_period);

namespace kq_internal {

// The analysis that the spectrum passes run on one measured window's transform, for tests:
// from the half spectrum (re, im) of a 32 x 32 window, rows of kLowColumns values of which
// rows 0..8 and 24..31 are read (see toolbox/fft.h), or with `reduced` of a 16 x 16 window,
// 16 rows of 9 values, the window's period, frequency and angle (flat 0). The parts read
// must be of magnitude below 2^18 + 2^15, as those of the pass's windows are (their powers
// are held in 32 bits).
kq_spectrum_window AnalyseWindowTransform(bool reduced, const int32_t* re, const int32_t* im,
                                          uint32_t max_period, uint32_t min_period);

// The plane that this analysis reads, from the same transform (whose parts the pass's windows
// keep below 2^18 + 2^15, so that the powers stay below 2^28): the powers (Re^2 + Im^2) >> 10
// of row frequencies u = -8..8 and column frequencies v = -3..8 in cells[(u + 8) * 12 + v + 3]
// (204 values), those of v < 0 taken from the conjugate cells (-u, -v); returns the band
// energy (v = 1..8, or 1..7 with `reduced`, all u; and v = 0, u = 1..8). For tests.
constexpr int kAnalysisPlaneCells = 17 * 12;
int64_t AnalysisPlane(bool reduced, const int32_t* re, const int32_t* im, int64_t* cells);

}  // namespace kq_internal

#endif  // FINGERPRINT_MATCHER_EXTRACT_RIDGE_PERIOD_H_

// Fixed-point Fourier transforms of the spectral stages: complex 32- and 64-point kernels and
// two-dimensional transforms of real 16 x 16, 32 x 32 and 64 x 64 blocks into half spectra
// (N rows x N/2 + 1 columns, real and imaginary arrays) and back. Samples are signed 32-bit
// (callers feed Q12 pixels); every stage divides by its radix with an arithmetic shift, so a
// forward transform is the DFT / N (per dimension) and the inverse again / N per dimension.
// Twiddles are Q10. Stateless and allocation-free; safe on distinct buffers in parallel.
#ifndef FINGERPRINT_MATCHER_TOOLBOX_FFT_H_
#define FINGERPRINT_MATCHER_TOOLBOX_FFT_H_

#include <cstdint>

void kq_fft32(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);
void kq_fft64(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im);

// Forward half spectrum of a real N x N block; the block and spectrum arrays are distinct.
void kq_fft2d_16(const int32_t* block, int32_t* out_re, int32_t* out_im);
void kq_fft2d_32(const int32_t* block, int32_t* out_re, int32_t* out_im);
void kq_fft2d_64(const int32_t* block, int32_t* out_re, int32_t* out_im);
// Inverse of the forward transforms; the spectrum is left unchanged. scratch (one spectrum
// array, N x (N/2 + 1)) is no longer written: the transforms keep their work on the stack.
void kq_ifft2d_16(const int32_t* re, const int32_t* im, int32_t* out_block, int32_t* scratch);
void kq_ifft2d_32(const int32_t* re, const int32_t* im, int32_t* out_block, int32_t* scratch);
void kq_ifft2d_64(const int32_t* re, const int32_t* im, int32_t* out_block, int32_t* scratch);

namespace kq_internal {
// In-place complex forward DFT / n of n = 2, 4, 8, 16, 32 or 64 points in natural order, the
// same bits as kq_fft32 and kq_fft64 (decimation in time) and as kq_fft16 of the pipeline
// kernels (n = 16; the smaller sizes in the same decimation in frequency).
void FixedPointDft(int32_t* re, int32_t* im, int n);

// Columns 0..kLowColumns - 1 of kq_fft2d_32's half spectrum, the same bits, as 32 rows of
// kLowColumns (row-major); the other columns are not computed. For analyses that read only
// the low column frequencies. With row_reach <= kLowRows only the rows of frequencies
// -kLowRows..kLowRows (rows 0..kLowRows and 32 - kLowRows..31) are computed and written.
// Both low-column forms take the range of the block's samples: kNarrow promises every sample
// within [-2^20, 2^20) (as Q12 pixels are), which is then not tested; kAny takes any.
// kNarrowZeroEdges promises kNarrow and, besides, that the block's columns 0 and 31 are zero
// (as a taper that vanishes at the window's left and right edges makes them); the low-row
// form (row_reach <= kLowRows) then does not read them. Same bits as kNarrow when the
// promise holds; wrong results when it does not.
enum class SampleRange { kAny, kNarrow, kNarrowZeroEdges };
constexpr int kLowColumns = 9;
constexpr int kLowRows = 8;
void Fft2d32LowColumns(const int32_t* block, int32_t* out_re, int32_t* out_im,
                       SampleRange range = SampleRange::kAny, int row_reach = 16);
// Columns 0..kLowColumns - 1 of kq_fft2d_32's half spectrum, all 32 rows, the same bits, in
// its layout (rows of 17); the other columns are not written. For filters that pass nothing
// above those column frequencies.
void Fft2d32LowColumnsOfHalfSpectrum(const int32_t* block, int32_t* out_re, int32_t* out_im,
                                     SampleRange range = SampleRange::kAny);

// Rows n/4 .. 3n/4 - 1, columns n/4 .. 3n/4 - 1, of kq_ifft2d_16 (n = 16) or kq_ifft2d_32
// (n = 32), the same bits; the other cells of out_block are left untouched. For tile filters
// that keep only the centre of each window. Columns `columns` .. n/2 of the spectrum must be
// zero (pass n/2 + 1 when they may not be): zero columns are not transformed. `quarters`
// names the quarters of that centre the caller reads (bit 0 top left, 1 top right, 2 bottom
// left, 3 bottom right); the others may be left unwritten, and with n = 32 the work for them
// is skipped where it can be. Likewise the spectrum's rows of frequencies beyond +-`rows`
// (rows `rows` + 1 .. n - `rows` - 1) must be zero (pass n/2 or more when they may not
// be).
// `range` says what the caller knows of the spectrum. kAny: nothing, and the transform tests
// the parts it reads to pick its products. kFiltered: each part is of no greater magnitude
// than the same part of a forward transform here (of any form) of samples within
// [-2^20, 2^20), as are that spectrum's products with gains of at most 1, floored, or its
// cells cleared; then nothing is tested, for the values stay where the transform's direct
// products are exact:
//  - the column pass reads magnitudes below 1.04 * 2^20 (the forward transform's, under
//    2^20 exactly plus under 2^15 of fixed-point error) and keeps them below 1.05 * 2^20;
//  - each column result averages the n cells of its column with unit factors, so (Cauchy-
//    Schwarz) it is at most sqrt(sum of their squared magnitudes / n), and that sum is at
//    most the whole spectrum's, 2^40 for a transform / n^2 of samples below 2^20 (Parseval),
//    plus the fixed-point error: the results stay below 2^20 / sqrt(n) + 2^16, 0.32 * 2^20;
//  - a row pair adds two of them (A + i B), below 0.64 * 2^20, and the row pass keeps that
//    below 0.65 * 2^20, where the direct products are exact up to 1.99 * 2^20.
enum class SpectrumRange { kAny, kFiltered };
constexpr unsigned kAllQuarters = 15;
void Ifft2dCentralRows(int n, const int32_t* re, const int32_t* im, int32_t* out_block,
                       int32_t* scratch, int columns, unsigned quarters = kAllQuarters,
                       int rows = 32, SpectrumRange range = SpectrumRange::kAny);
}  // namespace kq_internal

#endif  // FINGERPRINT_MATCHER_TOOLBOX_FFT_H_

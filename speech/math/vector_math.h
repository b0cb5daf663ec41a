// Numeric routines of the front end with fixed rounding rules, so that results are the same
// bit for bit on every build: integer dot products (portable and NEON), integer square
// roots, a fixed-point natural logarithm and the three conversions of network scores
// (float softmax, fixed-point softmax, fixed-point logistic). Pure functions on caller-owned
// arrays; callable from any thread.
#ifndef SPEECH_MATH_VECTOR_MATH_H_
#define SPEECH_MATH_VECTOR_MATH_H_

#include <cstddef>
#include <cstdint>

namespace voxlet {

// Sum of a[i] * b[i]. n is rounded up to a multiple of 8: the arrays are zero-padded.
// DotInt8 takes the NEON kernel when HasNeon() is true.
int32_t DotInt8(const int8_t* a, const int8_t* b, size_t n);
int32_t DotInt8Portable(const int8_t* a, const int8_t* b, size_t n);
int32_t DotInt8Neon(const int8_t* a, const int8_t* b, size_t n);

// NEON only (callers test HasNeon()); n is rounded up to a multiple of 4.
int32_t DotInt16Int8(const int16_t* a, const int8_t* b, size_t n);

// Square roots rounded to nearest (65535 and 4294967295 are not rounded up); 0 gives 0.
uint32_t Isqrt32(uint32_t x);
uint32_t Isqrt64(uint64_t x);

// scale times the natural logarithm of x, from a Q16 log2 (table with interpolation); 0 for
// x = 0, whose logarithm is undefined.
uint32_t FixedLog(uint32_t x, uint32_t scale);

// Q25 approximations of exp(-d) and of the logistic function, d in Q16.
int32_t ExpNegQ25(uint64_t d);
int32_t LogisticQ25(uint64_t d, bool negative);

// Scores to fractions of `full` (never above full - 1) and float probabilities.
void SoftmaxFloat(const int32_t* scores, size_t n, int32_t scale, uint32_t full,
                  uint16_t* fractions, float* probabilities);
void SoftmaxFixed(const int32_t* scores, size_t n, int32_t scale, uint32_t full,
                  uint16_t* fractions, float* probabilities);
void SigmoidFixed(const int32_t* scores, size_t n, int32_t scale, uint32_t full,
                  uint16_t* fractions, float* probabilities);

}  // namespace voxlet

#endif  // SPEECH_MATH_VECTOR_MATH_H_

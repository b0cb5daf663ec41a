// PatternedBytes: test bodies whose every byte depends on its position and a seed, with no
// short period, so that a byte lost, doubled, moved or taken from another body shows in a
// comparison; PatternedLetters, the same as lower-case letters, for text fields. The one
// maker of such bodies for every layer's tests, benchmarks and fuzzers. Any thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_TESTING_PATTERNED_BYTES_H_
#define FILESYNC_BASE_CLIENT_BASE_TESTING_PATTERNED_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vasko {

// The byte at `position` of the body made with `seed`.
inline char PatternedByte(uint64_t position, uint64_t seed = 0) {
  // One mixed word per eight bytes (splitmix64's finaliser).
  uint64_t word = (position / 8) + seed * 0x9E3779B97F4A7C15ull;
  word = (word ^ (word >> 30)) * 0xBF58476D1CE4E5B9ull;
  word = (word ^ (word >> 27)) * 0x94D049BB133111EBull;
  word ^= word >> 31;
  return static_cast<char>((word >> (8 * (position % 8))) & 0xff);
}

// `length` bytes of the body made with `seed`, from `first` on.
inline std::string PatternedBytes(size_t length, uint64_t seed = 0, uint64_t first = 0) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = PatternedByte(first + i, seed);
  return bytes;
}

// `length` letters 'a' to 'z', each drawn from the byte at its position of the body made
// with `seed`.
inline std::string PatternedLetters(size_t length, uint64_t seed = 0) {
  std::string letters(length, 'a');
  for (size_t i = 0; i < length; ++i) {
    letters[i] = static_cast<char>('a' + static_cast<unsigned char>(PatternedByte(i, seed)) % 26);
  }
  return letters;
}

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TESTING_PATTERNED_BYTES_H_

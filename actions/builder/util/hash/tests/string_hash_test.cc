/*
 * Compares the string hashes with fixed expected values, so a change to the mixing steps, the
 * default seed or the Abseil functions behind the CityHash wrappers shows up as a mismatch.
 */
#include "actions/builder/util/hash/string_hash.h"

#include <string>

#include "gtest/gtest.h"

namespace util {
namespace {

TEST(StringHashTest, RegistryKeyHashMatchesAnIndependentTranscription) {
  // Values from a separate transcription of the algorithm (not this code), covering the
  // empty key, odd and even tails, exactly 12 bytes, 13 bytes and several blocks.
  struct Case {
    std::string key;
    uint32_t hash;
  };
  // Twelve bytes still take the tail path, since the block loop needs more than 12; 13 bytes run
  // one full block and a one-byte tail. The explicit length 3 keeps the embedded NUL.
  const Case cases[] = {
      {"", 314159265u},
      {"a", 2382915233u},
      {"ab", 1574298099u},
      {"call_action", 3231259476u},
      {"twelve_bytes", 3983284639u},
      {"thirteen_byte", 1826609524u},
      {"interp_id_call_action", 4226732713u},
      {"action_type_ADD_REMINDER", 3993920856u},
      {std::string("\xff\x00\x80", 3), 2394360180u},
  };
  for (const Case& c : cases) EXPECT_EQ(RegistryKeyHash(c.key), c.hash) << c.key;
  // An empty key skips all mixing, so the seed returns unchanged.
  EXPECT_EQ(RegistryKeyHash("", 7), 7u);
}

TEST(StringHashTest, CityHashGoldenValues) {
  struct Case {
    std::string text;
    uint32_t hash32;
    uint64_t hash64;
  };
  // CityHash branches on length, hence inputs of 0, 1, 19, 26 and 36 bytes.
  const Case cases[] = {
      {"", 3696677242u, 0x9ae16a3b2f90404full},
      {"a", 1016544589u, 0xb3454265b6df75e3ull},
      {"SetUpMyDeviceAction", 3348072932u, 0x9bd7d8f7f48f2e42ull},
      {"CommunicationActionFactory", 2943940316u, 0x8e21e3340313bbb9ull},
      {"0123456789abcdefghijklmnopqrstuvwxyz", 4108193197u, 0xd54305f96e1d0516ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CityHash32(c.text.data(), c.text.size()), c.hash32) << c.text;
    EXPECT_EQ(CityHash64(c.text.data(), c.text.size()), c.hash64) << c.text;
  }
}

}  // namespace
}  // namespace util

// With an embedded zoneinfo provider linked in, it is asked before every other source.
#include <memory>
#include <string>

#include "base/time/zone_info_source.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {
// sizeof counts the closing null character as well, so the table entries subtract 1: 14 - 1 = 13
// bytes of data.
const char kFakeZone[] = "TZif-embedded";
const base_time::CriticalZoneInfo kEmbedded[] = {
    {"Asia/Test", kFakeZone, sizeof(kFakeZone) - 1, {}},
    {"Europe/Test", kFakeZone, sizeof(kFakeZone) - 1, {}},
};
}  // namespace

// Has external C linkage and stands outside the unnamed namespace, so code in other translation
// units can link to it by its plain name.
extern "C" const base_time::CriticalZoneInfo* BaseEmbeddedZoneInfoTable() { return kEmbedded; }
// Must match the number of entries in kEmbedded; a larger count would let the lookup read past the
// array.
extern "C" size_t BaseEmbeddedZoneInfoCount() { return 2; }

namespace {

TEST(EmbeddedZoneInfoTest, EmbeddedDataComesFirstAndIsAnnouncedOnce) {
  bool default_asked = false;
  // Stands in for the default factory and records whether it was asked.
  auto fallback = [&](const std::string&) -> std::unique_ptr<base_time::ZoneInfoSource> {
    default_asked = true;
    return nullptr;
  };
  ::testing::internal::CaptureStderr();
  // The table holds "Europe/Test", so the "mem:" prefix must not take part in the comparison.
  auto first = base_time::ZoneInfoSourceFactory("mem:Europe/Test", fallback);
  auto second = base_time::ZoneInfoSourceFactory("Asia/Test", fallback);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(default_asked);
  // Equal first and last positions mean a single occurrence, but also hold when the text is
  // absent; the next check rules that out.
  EXPECT_EQ(err.find("Using embedded zoneinfo data"), err.rfind("Using embedded zoneinfo data"));
  EXPECT_THAT(err, ::testing::HasSubstr("Using embedded zoneinfo data"));
  char buffer[32];
  EXPECT_EQ(first->Read(buffer, sizeof(buffer)), sizeof(kFakeZone) - 1);
  // A name the table lacks goes on to the default factory.
  EXPECT_EQ(base_time::ZoneInfoSourceFactory("Nowhere/Test", fallback), nullptr);
  EXPECT_TRUE(default_asked);
}

}  // namespace

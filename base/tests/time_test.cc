/*
 * Drives zone lookup with its fallback data, the real-time clock and the cycle timer. The zone
 * tests put FakeFiles behind ZoneInfoSourceFactory, so each test decides whether the default
 * lookup succeeds and can see which name reached it, then judges the result by the bytes read or
 * by what went to stderr. The clock tests bracket readings between absl::Now() calls, and the
 * timer tests check how the factors relate to each other, since the tick rate depends on the
 * machine.
 */
#include <cstring>
#include <memory>
#include <string>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/time/zone_info_source.h"
#include "base/timer.h"
#include "base/util/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using base_time::DefaultZoneInfoFactory;
using base_time::ZoneInfoSource;
using base_time::ZoneInfoSourceFactory;

// A default factory that knows one name and remembers what it was asked.
struct FakeFiles {
  std::string known;
  std::string asked;
  // The lambda captures this, so the FakeFiles must outlive each use of the factory. It records
  // the name before comparing, so a failed lookup leaves its name in `asked` too.
  DefaultZoneInfoFactory factory() {
    return [this](const std::string& name) -> std::unique_ptr<ZoneInfoSource> {
      asked = name;
      if (name != known) return nullptr;
      // Static storage keeps the bytes valid after the lambda returns. sizeof counts the
      // terminating NUL, so the source gets 10 - 1 = 9 bytes, the count a later test reads back.
      static const char kData[] = "TZif-fake";
      return std::make_unique<base_time::MemZoneInfoSource>(kData, sizeof(kData) - 1);
    };
  }
};

TEST(ZoneInfoSourceTest, UnknownZoneResolvesAsGmt) {
  // Only "Etc/GMT" is known here, so a non-null source proves that the name was replaced before
  // the factory was asked.
  FakeFiles files{"Etc/GMT", ""};
  auto source = ZoneInfoSourceFactory("Etc/Unknown", files.factory());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(files.asked, "Etc/GMT");
}

TEST(ZoneInfoSourceTest, DefaultFactoryIsAskedFirst) {
  FakeFiles files{"America/Los_Angeles", ""};
  ::testing::internal::CaptureStderr();
  auto source = ZoneInfoSourceFactory("America/Los_Angeles", files.factory());
  // The fallback announces itself on stderr; silence shows that the default factory's data was
  // used.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(source, nullptr);
  char buffer[16];
  EXPECT_EQ(source->Read(buffer, sizeof(buffer)), 9u);
}

TEST(ZoneInfoSourceTest, CriticalDataIsTheLastResort) {
  for (const char* name : {"America/Los_Angeles", "crit:America/Los_Angeles"}) {
    FakeFiles files{"nothing", ""};
    ::testing::internal::CaptureStderr();
    auto source = ZoneInfoSourceFactory(name, files.factory());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("Falling back to critical America/Los_Angeles zoneinfo data"));
    ASSERT_NE(source, nullptr) << name;
    char magic[4];
    EXPECT_EQ(source->Read(magic, 4), 4u);
    EXPECT_EQ(std::string(magic, 4), "TZif");
  }
  FakeFiles files{"nothing", ""};
  EXPECT_EQ(ZoneInfoSourceFactory("crit:Europe/Paris", files.factory()), nullptr);
  EXPECT_EQ(ZoneInfoSourceFactory("Europe/Paris", files.factory()), nullptr);
}

TEST(ZoneInfoSourceTest, ReadsInChunksAndSkipsStopAtTheEnd) {
  const base_time::CriticalZoneInfo& entry = base_time::kCriticalZoneInfo[0];
  base_time::MemZoneInfoSource source(entry.data, entry.size);
  std::string all;
  char chunk[1000];
  size_t got;
  std::vector<size_t> sizes;
  while ((got = source.Read(chunk, sizeof(chunk))) > 0) {
    sizes.push_back(got);
    all.append(chunk, got);
  }
  EXPECT_EQ(all.size(), entry.size);
  // The last chunk is the remainder: 2,300 bytes would arrive as 1000, 1000 and 300. This holds
  // only while the entry's size is not a multiple of 1000, where the last read would be 1000 and
  // the remainder 0.
  EXPECT_EQ(sizes.back(), entry.size % 1000);
  EXPECT_EQ(memcmp(all.data(), entry.data, entry.size), 0);
  base_time::MemZoneInfoSource skipping(entry.data, entry.size);
  // Skipping past the end still reports success (0) and stops at the end, so the next Read has
  // nothing left.
  EXPECT_EQ(skipping.Skip(entry.size + 100), 0);
  EXPECT_EQ(skipping.Read(chunk, sizeof(chunk)), 0u);
}

TEST(ZoneInfoSourceTest, BinarySearchNeedsExactName) {
  EXPECT_NE(base_time::FindZoneInfo(base_time::kCriticalZoneInfo,
                                    base_time::kCriticalZoneInfoCount, "America/Los_Angeles"),
            nullptr);
  // A proper prefix sorts just before the full name and "Z" sorts after it, so the search misses
  // on either side of a real entry.
  EXPECT_EQ(base_time::FindZoneInfo(base_time::kCriticalZoneInfo,
                                    base_time::kCriticalZoneInfoCount, "America/Los"),
            nullptr);
  EXPECT_EQ(base_time::FindZoneInfo(base_time::kCriticalZoneInfo,
                                    base_time::kCriticalZoneInfoCount, "Z"),
            nullptr);
}

TEST(ZoneInfoSourceTest, InstalledIntoTheLoader) {
  // The loader finds Los Angeles one way or another, and its rules are the real ones.
  absl::TimeZone zone;
  ASSERT_TRUE(absl::LoadTimeZone("America/Los_Angeles", &zone));
  const absl::Time summer = absl::FromCivil(absl::CivilSecond(2020, 7, 1, 12, 0, 0), absl::UTCTimeZone());
  EXPECT_EQ(zone.At(summer).offset, -7 * 3600);
}

TEST(RealTimeClockTest, NowSleepAndSleepUntil) {
  util::Clock* clock = util::Clock::RealClock();
  EXPECT_EQ(clock, util::Clock::RealClock());
  // The clock reads the same time absl::Now does: between two readings of it.
  const absl::Time before = absl::Now();
  const absl::Time now = clock->Now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, absl::Now());
  // A time in the past returns at once; sleeping for the hour would time the test out.
  const absl::Time start = absl::Now();
  clock->SleepUntil(start - absl::Hours(1));
  clock->Sleep(absl::Milliseconds(1));
  EXPECT_GE(absl::Now() - start, absl::Milliseconds(1));
}

TEST(RealTimeClockTest, AwaitWithDeadline) {
  util::Clock* clock = util::Clock::RealClock();
  absl::Mutex mutex;
  bool ready = false;
  absl::MutexLock lock(&mutex);
  // Nobody else sets `ready`, so only the deadline can end this wait, and the result is the
  // condition's value, false.
  EXPECT_FALSE(clock->AwaitWithDeadline(&mutex, absl::Condition(&ready),
                                        absl::Now() + absl::Milliseconds(1)));
  ready = true;
  // The deadline has already been reached, yet a condition that holds still gives true.
  EXPECT_TRUE(clock->AwaitWithDeadline(&mutex, absl::Condition(&ready), absl::Now()));
}

TEST(RealTimeClockDeathTest, DestructionIsFatal) {
  EXPECT_DEATH({ util::RealTimeClock clock; }, "RealTimeClock should never be destroyed");
}

TEST(CycleTimerTest, FactorsAreConsistent) {
  const base_internal::CycleTimerFactors& f = base_internal::CycleTimer::Factors();
  EXPECT_GT(f.ticks_per_second, 0);
  EXPECT_DOUBLE_EQ(f.seconds_per_tick, 1.0 / f.ticks_per_second);
  EXPECT_EQ(f.ticks_per_millisecond, static_cast<int32_t>(f.ticks_per_second / 1000));
  // The cast truncates, so a product of 0.9999999999999999 would become 0; the reciprocal has to
  // err upward.
  EXPECT_GE(static_cast<int64_t>(f.milliseconds_per_tick * f.ticks_per_millisecond), 1);
  const int64_t a = base_internal::CycleTimer::Now();
  const int64_t b = base_internal::CycleTimer::Now();
  EXPECT_LE(a, b);
}

TEST(CycleTimerTest, CorrectedReciprocal) {
  // 49 is a known hard case: in doubles, 1.0 / 49 * 49 comes out just below 1.
  for (double x : {1.0, 3.0, 7.0, 49.0, 1e6 + 3, 2999999999.0}) {
    const double d = base_internal::CorrectedReciprocal(x);
    EXPECT_GE(static_cast<int64_t>(d * x), 1) << x;
    // The upward correction may not exceed one part in 10^12.
    EXPECT_LE(d, 1.0 / x * (1 + 1e-12)) << x;
  }
}

TEST(CycleTimerDeathTest, ReciprocalOfLessThanOne) {
  EXPECT_DEATH(base_internal::CorrectedReciprocal(0.5), "Check failed: x >= 1");
}

}  // namespace

/*
 * Tests the wildcard matcher, the table of per-module levels and the word each call site caches. A
 * test sets levels through SetVLOGLevel or ParseVModule, then asks through a VLogSite of its own
 * that starts as kVLogSiteInitial and is resolved on the first question. Asking the same site
 * again shows what the cache keeps and when it is renewed. The last two tests go through the VLOG
 * macro itself.
 */
#include "base/vlog_is_on.h"

#include <android/log_testing.h>

#include <string>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace base_logging {
namespace {

// Each test uses its own module names: the module table is process-wide and only grows.
bool IsOn(VLogSite* site, int level, const char* file) {
  return VLogSiteIsOn(site, level, file);
}

// Lengths are passed explicitly. "a*c" against "abcbc" needs backtracking: the star first stops at
// the inner c, then has to stretch to the last one.
TEST(SafeFNMatchTest, Table) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"abc", "abc", true},   {"abc", "abd", false}, {"a?c", "abc", true},
      {"a*", "a", true},      {"a*", "abc", true},   {"*c", "abc", true},
      {"a*c", "ac", true},    {"a*c", "abcbc", true}, {"a*c", "abcb", false},
      {"*", "", true},        {"**", "", true},      {"?", "", false},
      {"", "", true},         {"", "a", false},      {"abc", "ab", false},
      {"pc*", "pcqueue", true}, {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeFNMatch(c.pattern, strlen(c.pattern), c.text, strlen(c.text)), c.match)
        << c.pattern << " vs " << c.text;
  }
}

TEST(VLogTest, UnknownModuleUsesGlobalVerbosityZero) {
  VLogSite site(kVLogSiteInitial);
  EXPECT_TRUE(IsOn(&site, 0, "nowhere/unmatched_module.cc"));
  EXPECT_FALSE(IsOn(&site, 1, "nowhere/unmatched_module.cc"));
  // The site is resolved now: no entry, current generation.
  const uint32_t word = site.load();
  // The upper half of the word is the signed entry index, the lower half the low 16 bits of the
  // generation: 0x00020005 would mean entry 2, generation 5. The counter is masked because only
  // those bits are cached.
  EXPECT_EQ(static_cast<int16_t>(word >> 16), kVLogNoEntry);
  EXPECT_EQ(word & 0xFFFF, vlog_internal::generation.load() & 0xFFFF);
}

TEST(VLogTest, VModuleValueSetsModulesByName) {
  ParseVModule("vmodule", "vthread=2,vpcqueue=1");
  VLogSite thread_site(kVLogSiteInitial);
  VLogSite queue_site(kVLogSiteInitial);
  EXPECT_TRUE(IsOn(&thread_site, 2, "thread/vthread.x"));
  EXPECT_FALSE(IsOn(&thread_site, 3, "thread/vthread.x"));
  EXPECT_TRUE(IsOn(&queue_site, 1, "thread/vpcqueue.x"));
  EXPECT_FALSE(IsOn(&queue_site, 2, "thread/vpcqueue.x"));
}

TEST(VLogTest, InlSuffixIsDropped) {
  SetVLOGLevel("vfoo", 4);
  VLogSite site(kVLogSiteInitial);
  // The directory, the extension and then "-inl" are stripped, which leaves "vfoo".
  EXPECT_TRUE(IsOn(&site, 4, "some/dir/vfoo-inl.y"));
  VLogSite short_site(kVLogSiteInitial);
  // "-inl" alone is a 4-character module name and is dropped to the empty name.
  EXPECT_FALSE(IsOn(&short_site, 4, "dir/-inl.h"));
}

TEST(VLogTest, PatternWithSlashMatchesPath) {
  SetVLOGLevel("vdir/vthr", 3);
  VLogSite in_dir(kVLogSiteInitial);
  VLogSite other_dir(kVLogSiteInitial);
  EXPECT_TRUE(IsOn(&in_dir, 3, "vdir/vthr.x"));
  // Without the slash the pattern would be compared with the module name alone; here the directory
  // differs, so even level 1 stays off.
  EXPECT_FALSE(IsOn(&other_dir, 1, "x/vthr.x"));
}

TEST(VLogTest, SetLevelMakesCachedSitesResolveAgain) {
  SetVLOGLevel("vrecache", 2);
  VLogSite site(kVLogSiteInitial);
  EXPECT_TRUE(IsOn(&site, 2, "vrecache.cc"));
  EXPECT_FALSE(IsOn(&site, 3, "vrecache.cc"));
  EXPECT_EQ(SetVLOGLevel("vrecache", 3), 2);
  // The same site as above, already resolved at level 2: it can answer true only if the change
  // made its cached word stale.
  EXPECT_TRUE(IsOn(&site, 3, "vrecache.cc"));
}

TEST(VLogTest, WiderPatternCoversNewName) {
  SetVLOGLevel("vpc*", 5);
  // The wider pattern's level comes back, no entry is added and nothing changes.
  EXPECT_EQ(SetVLOGLevel("vpcqueue2", 1), 5);
  VLogSite site(kVLogSiteInitial);
  EXPECT_TRUE(IsOn(&site, 5, "vpcqueue2.cc"));
}

TEST(VLogTest, NewPatternReturnsGlobalVerbosity) {
  EXPECT_EQ(SetVLOGLevel("vbrand_new", 7), 0);
  EXPECT_EQ(SetVLOGLevel("vbrand_new", 1), 7);
}

TEST(VLogTest, ParseVModuleSkipsBadPairsAndStopsWithoutEquals) {
  // "vbad=x" has no number and is skipped, "vgood=3" still counts, and "vlast" ends the parse. The
  // result is true regardless.
  EXPECT_TRUE(ParseVModule("vmodule", "vbad=x,vgood=3,vlast"));
  VLogSite bad(kVLogSiteInitial);
  VLogSite good(kVLogSiteInitial);
  EXPECT_FALSE(IsOn(&bad, 1, "vbad.cc"));
  EXPECT_TRUE(IsOn(&good, 3, "vgood.cc"));
  EXPECT_TRUE(ParseVModule("vmodule", ""));
  EXPECT_TRUE(ParseVModule("vmodule", "no pairs at all"));
}

TEST(VLogTest, StaleWordTakesSlowPathOnce) {
  VLogSite site(kVLogSiteInitial);
  IsOn(&site, 1, "vstale.cc");
  const uint32_t resolved = site.load();
  IsOn(&site, 1, "vstale.cc");
  // No level changed in between, so the second question must leave the cached word as it was.
  EXPECT_EQ(site.load(), resolved);
}

TEST(VLogTest, VlogMacroWritesAtVerbosePriorities) {
  platform_testing::ClearLogRecords();
  // VLOG looks up the module by this file's own name, so the entry has to match it.
  SetVLOGLevel("vlog_is_on_test", 2);
  ::testing::internal::CaptureStderr();
  VLOG(1) << "one";
  VLOG(2) << "two";
  VLOG(3) << "three";
  VLOG(0) << "zero";
  ::testing::internal::GetCapturedStderr();
  const auto records = platform_testing::LogRecordsWithTag("native");
  ASSERT_EQ(records.size(), 3u);
  // Android priorities fall as verbosity rises: level 1 is logged as debug (3), level 2 as verbose
  // (2) and level 0 as info (4).
  EXPECT_EQ(records[0].priority, 3);
  EXPECT_NE(records[0].text.find("one"), std::string::npos);
  EXPECT_EQ(records[1].priority, 2);
  EXPECT_EQ(records[2].priority, 4);
  // The entry outlives the test, so its level goes back to 0.
  SetVLOGLevel("vlog_is_on_test", 0);
}

TEST(VLogTest, DisabledVlogDoesNotEvaluateStream) {
  int evaluated = 0;
  VLOG(20) << ++evaluated;
  EXPECT_EQ(evaluated, 0);
}

}  // namespace
}  // namespace base_logging

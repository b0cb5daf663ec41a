// The directory of grown masters that the test processes of a build tree share: a print read
// back is the one Make gives, bit for bit; SharedMaster reads and writes it only when the
// variable names a directory; damaged files and unwritable directories cost only the growing.
#include "testing/fpsynth/master_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/fpsynth/master_print.h"
#include "testing/temp_dir.h"

namespace fpsynth {
namespace {

uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Everything a print shows its users, as bits: its geometry, minutiae and orientation model,
// and every field at each pixel and, on every third row and column, between pixels.
std::vector<uint64_t> Shown(const MasterPrint& m) {
  std::vector<uint64_t> out = {uint64_t(m.width()), uint64_t(m.height()), uint64_t(m.dpi()),
                               uint64_t(m.style())};
  for (const Minutia& q : m.minutiae()) {
    out.insert(out.end(), {Bits(q.x), Bits(q.y), Bits(q.angle), uint64_t(q.polarity),
                           uint64_t(q.type)});
  }
  const OrientationModel* model = m.orientation_model();
  out.push_back(model != nullptr);
  if (model != nullptr) {
    for (const auto* points : {&model->cores(), &model->deltas()}) {
      out.push_back(points->size());
      for (const SingularPoint& p : *points) out.insert(out.end(), {Bits(p.x), Bits(p.y)});
    }
    out.push_back(Bits(model->base_angle()));
  }
  for (int y = 0; y < m.height(); ++y) {
    for (int x = 0; x < m.width(); ++x) {
      for (const double dx : {0.0, 0.37}) {
        if (dx != 0 && (x % 3 != 0 || y % 3 != 0)) continue;
        const double px = x + dx, py = y + 2 * dx;
        out.insert(out.end(), {uint64_t(m.InMask(px, py)), Bits(m.Intensity(px, py)),
                               Bits(m.RidgeValue(px, py)), Bits(m.RidgeAngle(px, py)),
                               Bits(m.Period(px, py)), Bits(m.Phase(px, py))});
      }
    }
  }
  return out;
}

MasterPrint Fresh(const MasterOptions& options, uint64_t seed) {
  MasterPrint print;
  std::string error;
  EXPECT_TRUE(MasterPrint::Make(options, seed, &print, &error)) << error;
  return print;
}

MasterOptions SmallGrown(PrintClass print_class) {
  MasterOptions options;
  options.width = 96;
  options.height = 112;
  options.style = RidgeStyle::kGrown;
  options.print_class = print_class;
  return options;
}

// Points SharedMaster at `directory` (none when null) for the scope, then restores what the
// test run gave.
class ScopedCacheDirectory {
 public:
  explicit ScopedCacheDirectory(const char* directory) {
    const char* old = std::getenv(kMasterCacheDirVariable);
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    if (directory != nullptr) {
      setenv(kMasterCacheDirVariable, directory, 1);
    } else {
      unsetenv(kMasterCacheDirVariable);
    }
  }
  explicit ScopedCacheDirectory(const std::string& directory)
      : ScopedCacheDirectory(directory.c_str()) {}
  ~ScopedCacheDirectory() {
    if (had_old_) {
      setenv(kMasterCacheDirVariable, old_.c_str(), 1);
    } else {
      unsetenv(kMasterCacheDirVariable);
    }
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

std::vector<std::string> Files(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name[0] != '.') names.push_back(std::move(name));  // the lock files aside
  }
  std::sort(names.begin(), names.end());  // in no order of the file system's
  return names;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each test asks SharedMaster for seeds of its own, so no print is kept in memory from
// another test of the same process.
TEST(MasterCacheTest, APrintReadBackIsTheOneMakeGives) {
  const base_testing::TempDir dir;
  MasterOptions phase_small;
  phase_small.width = 96;
  phase_small.height = 112;
  phase_small.has_core = false;
  phase_small.min_minutiae = 4;
  phase_small.max_minutiae = 8;
  phase_small.amplitude = 77.25;
  phase_small.dpi = 500;
  struct Case {
    const char* name;
    MasterOptions options;
    uint64_t seed;
  };
  const Case cases[] = {
      {"phase", MasterOptions(), 11},
      {"phase, small, arch", phase_small, 12},
      {"grown whorl", SmallGrown(PrintClass::kWhorl), 13},
      {"grown tented arch", SmallGrown(PrintClass::kTentedArch), 14},
      {"finger of the population", FingerOptions(15), 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MasterPrint fresh = Fresh(c.options, c.seed);
    ASSERT_TRUE(WriteCachedMaster(dir.path(), c.options, c.seed, fresh));
    MasterPrint read;
    ASSERT_TRUE(ReadCachedMaster(dir.path(), c.options, c.seed, &read));
    EXPECT_TRUE(Shown(read) == Shown(fresh));
  }
}

TEST(MasterCacheTest, SharedMasterWritesWhatItGrowsAndReadsWhatIsThere) {
  const base_testing::TempDir dir;
  const ScopedCacheDirectory scoped(dir.File("masters"));
  const MasterOptions options = SmallGrown(PrintClass::kLeftLoop);
  // Grown on a miss, and written under its name, with no temporary file left behind.
  const std::shared_ptr<const MasterPrint> grown = SharedMaster(options, 0xCAC1);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(Files(dir.File("masters")),
            std::vector<std::string>{CachedMasterName(options, 0xCAC1)});
  MasterPrint read;
  ASSERT_TRUE(ReadCachedMaster(dir.File("masters"), options, 0xCAC1, &read));
  EXPECT_TRUE(Shown(read) == Shown(*grown));
  // A file that is there is read instead of growing: planted under the name of another
  // seed, its print is handed out for that seed.
  const MasterPrint planted = Fresh(options, 0xCAC1);
  ASSERT_TRUE(WriteCachedMaster(dir.File("masters"), options, 0xCAC2, planted));
  const std::shared_ptr<const MasterPrint> other = SharedMaster(options, 0xCAC2);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(Shown(*other) == Shown(planted));
}

TEST(MasterCacheTest, UnsetOrEmptyTheVariableLeavesTheDiskAlone) {
  const base_testing::TempDir dir;
  const ScopedCacheDirectory named(dir.path());
  const MasterOptions options = SmallGrown(PrintClass::kRightLoop);
  ASSERT_NE(SharedMaster(options, 0xCAC400), nullptr);  // the directory is in use
  uint64_t seed = 0xCAC400;
  for (const char* variable : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(variable == nullptr ? "unset" : "empty");
    ++seed;
    // A print planted under the seed's name would be handed out if SharedMaster looked.
    ASSERT_TRUE(WriteCachedMaster(dir.path(), options, seed, Fresh(options, 0xCAC400)));
    const std::vector<std::string> before = Files(dir.path());
    const ScopedCacheDirectory scoped(variable);
    const std::shared_ptr<const MasterPrint> master = SharedMaster(options, seed);
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(Shown(*master) == Shown(Fresh(options, seed)));
    EXPECT_EQ(Files(dir.path()), before);
  }
}

// A damaged file is not read: SharedMaster grows the print and writes it again.
TEST(MasterCacheTest, ADamagedFileIsGrownAfreshAndRewritten) {
  const base_testing::TempDir dir;
  const ScopedCacheDirectory scoped(dir.path());
  const MasterOptions options = SmallGrown(PrintClass::kWhorl);
  // The header: 8 bytes of magic, the version (4), the payload's size (8), its checksum (8).
  struct Case {
    const char* damage;
    std::function<void(std::string*)> apply;
  };
  const Case cases[] = {
      {"empty", [](std::string* f) { f->clear(); }},
      {"cut in the header", [](std::string* f) { f->resize(17); }},
      {"cut after the header", [](std::string* f) { f->resize(28); }},
      {"cut by one byte", [](std::string* f) { f->pop_back(); }},
      {"a byte more", [](std::string* f) { f->push_back('\0'); }},
      {"magic", [](std::string* f) { (*f)[3] ^= 0x20; }},
      {"version", [](std::string* f) { (*f)[8] ^= 0x02; }},
      {"size", [](std::string* f) { (*f)[12] ^= 0x01; }},
      {"checksum", [](std::string* f) { (*f)[20] ^= 0x80; }},
      {"the print's size", [](std::string* f) { (*f)[28] ^= 0x01; }},
      {"a grown ridge value", [](std::string* f) { (*f)[f->size() / 2] ^= 0x01; }},
      {"the last byte", [](std::string* f) { f->back() ^= 0x40; }},
  };
  uint64_t seed = 0xCAC100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    ++seed;
    const MasterPrint fresh = Fresh(options, seed);
    ASSERT_TRUE(WriteCachedMaster(dir.path(), options, seed, fresh));
    const std::string path = dir.File(CachedMasterName(options, seed));
    std::string bytes = Slurp(path);
    c.apply(&bytes);
    Spill(path, bytes);
    MasterPrint read;
    EXPECT_FALSE(ReadCachedMaster(dir.path(), options, seed, &read));
    const std::shared_ptr<const MasterPrint> master = SharedMaster(options, seed);
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(Shown(*master) == Shown(fresh));
    ASSERT_TRUE(ReadCachedMaster(dir.path(), options, seed, &read)) << "rewritten";
    EXPECT_TRUE(Shown(read) == Shown(fresh));
  }
}

TEST(MasterCacheTest, ADirectoryThatCannotBeWrittenOnlyCostsTheGrowing) {
  const base_testing::TempDir dir;
  Spill(dir.File("plain"), "not a directory");
  const MasterOptions options = SmallGrown(PrintClass::kArch);
  // Paths that no one can write, root included.
  const std::string directories[] = {dir.File("plain"), dir.File("plain/masters"),
                                     dir.File("missing/masters")};
  uint64_t seed = 0xCAC200;
  for (const std::string& directory : directories) {
    SCOPED_TRACE(directory);
    ++seed;
    const MasterPrint fresh = Fresh(options, seed);
    EXPECT_FALSE(WriteCachedMaster(directory, options, seed, fresh));
    const ScopedCacheDirectory scoped(directory);
    const std::shared_ptr<const MasterPrint> master = SharedMaster(options, seed);
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(Shown(*master) == Shown(fresh));
  }
  EXPECT_EQ(Files(dir.path()), std::vector<std::string>{"plain"});
  EXPECT_EQ(Slurp(dir.File("plain")), "not a directory");
}

// Options that differ in any one field, or seeds that differ in any bit, never share a file.
TEST(MasterCacheTest, NamesTellEveryFieldAndTheSeedApart) {
  const MasterOptions base = SmallGrown(PrintClass::kRightLoop);
  const std::function<void(MasterOptions*)> changes[] = {
      [](MasterOptions* o) { o->width = 97; },
      [](MasterOptions* o) { o->height = 113; },
      [](MasterOptions* o) { o->dpi = 500; },
      [](MasterOptions* o) { o->has_core = false; },
      [](MasterOptions* o) { o->min_minutiae = 21; },
      [](MasterOptions* o) { o->max_minutiae = 41; },
      [](MasterOptions* o) { o->amplitude = std::nextafter(o->amplitude, 200.0); },
      [](MasterOptions* o) { o->amplitude = -o->amplitude; },
      [](MasterOptions* o) { o->style = RidgeStyle::kPhase; },
      [](MasterOptions* o) { o->print_class = PrintClass::kLeftLoop; },
  };
  constexpr uint64_t kSeed = 0x8000000000000001ull;
  std::set<std::string> names = {CachedMasterName(base, kSeed)};
  EXPECT_EQ(CachedMasterName(base, kSeed), *names.begin()) << "the same options, the same name";
  for (const auto& change : changes) {
    MasterOptions changed = base;
    change(&changed);
    names.insert(CachedMasterName(changed, kSeed));
  }
  for (const uint64_t seed : {kSeed ^ 1, kSeed ^ (uint64_t{1} << 63), kSeed ^ (uint64_t{1} << 32)})
    names.insert(CachedMasterName(base, seed));
  EXPECT_EQ(names.size(), 1 + std::size(changes) + 3);
}

// Processes and threads that grew the same print write it at once: a reader finds no file or
// a whole one, never a part, and one file is left.
TEST(MasterCacheTest, WritersAtOnceLeaveOneWholeFile) {
  const base_testing::TempDir dir;
  const MasterOptions options = SmallGrown(PrintClass::kLeftLoop);
  const MasterPrint fresh = Fresh(options, 0xCAC3);
  const std::vector<uint64_t> shown = Shown(fresh);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        failures[t] += !WriteCachedMaster(dir.path(), options, 0xCAC3, fresh);
        MasterPrint read;
        if (ReadCachedMaster(dir.path(), options, 0xCAC3, &read))
          failures[t] += Shown(read) != shown;
        else
          ++failures[t];  // this thread's own write is there at least
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(Files(dir.path()), std::vector<std::string>{CachedMasterName(options, 0xCAC3)});
}

// The cases of a suite started side by side miss the same print at once: one grows it while
// the others wait for its lock.
TEST(MasterCacheTest, APrintsLockHasOneHolderAtATime) {
  const base_testing::TempDir dir;
  const MasterOptions options = SmallGrown(PrintClass::kWhorl);
  std::atomic<bool> taken{false};
  std::thread waiter;
  {
    const CachedMasterLock lock(dir.path(), options, 0xCAC5);
    waiter = std::thread([&] {
      const CachedMasterLock second(dir.path(), options, 0xCAC5);
      taken = true;
    });
    // A lock that did not wait would be taken well within this; a sound one never is, however
    // slow the machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken);
    // Another print's lock is free meanwhile.
    const CachedMasterLock other_print(dir.path(), options, 0xCAC6);
  }
  waiter.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace fpsynth

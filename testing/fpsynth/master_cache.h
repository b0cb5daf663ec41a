// A directory of master prints shared by every process of one build tree's tests. CTest runs a
// process per test case, and the cases of a suite render the same few fingers: without this,
// each process grows them again, which took most of the fingerprint tests' time. SharedMaster
// reads a print from here before growing it and writes each print it grows, when the
// environment variable FPSYNTH_MASTER_CACHE_DIR names a directory; unset, it uses no disk.
//
// A file holds one print. Its name spells out every field of the options (doubles by their
// bits) and the seed, and the file format's version, so prints of options that differ in any
// field never share a file. A file is written under a name unique to the process and the call
// and renamed into place, so a reader sees a whole file or none; one that is short or has a
// wrong magic, version, size or checksum is ignored. Any process and any thread may read and
// write the directory at once; SharedMaster grows a missing print under CachedMasterLock.
//
// The bytes depend on the generator's code, which nothing in a file could vouch for: the build
// removes the directory whenever it rebuilds the generator's library, so every file there was
// written by the code that reads it.
#ifndef TESTING_FPSYNTH_MASTER_CACHE_H_
#define TESTING_FPSYNTH_MASTER_CACHE_H_

#include <cstdint>
#include <string>

#include "testing/fpsynth/master_print.h"

namespace fpsynth {

// The environment variable that names the directory.
inline constexpr char kMasterCacheDirVariable[] = "FPSYNTH_MASTER_CACHE_DIR";

// The name, within the directory, of the file of the print of `options` and `seed`.
std::string CachedMasterName(const MasterOptions& options, uint64_t seed);

// Reads the print of `options` and `seed` from `directory` into `out`; false, with `out`
// untouched, when there is no such file or it is damaged.
bool ReadCachedMaster(const std::string& directory, const MasterOptions& options, uint64_t seed,
                      MasterPrint* out);

// Writes `print`, made from `options` and `seed`, to `directory`, which it creates when its
// parent exists; false when the directory cannot be written (nothing is left behind).
bool WriteCachedMaster(const std::string& directory, const MasterOptions& options,
                       uint64_t seed, const MasterPrint& print);

// Holds the directory's lock on the print of `options` and `seed` while it lives, waiting
// for it first: the processes and threads that miss the same print at once, as the cases of
// a suite started side by side do, grow it one after the other, and all but the first find
// it written. Holds nothing when the directory cannot be written. The lock files stay (their
// names start with a dot); removing one could give two holders.
class CachedMasterLock {
 public:
  CachedMasterLock(const std::string& directory, const MasterOptions& options, uint64_t seed);
  ~CachedMasterLock();
  CachedMasterLock(const CachedMasterLock&) = delete;
  CachedMasterLock& operator=(const CachedMasterLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace fpsynth

#endif  // TESTING_FPSYNTH_MASTER_CACHE_H_

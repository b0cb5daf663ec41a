#include "fingerprint/ta/testing/standin_root.h"

#include <ftw.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fingerprint/ta/fp_ta_entry.h"
#include "platform/trusty/include/trusty/testing.h"

namespace fpta {
namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::getrandom(&bytes[done], count - done, 0);
    // A short read continues where it stopped; a failed call leaves done unchanged and is tried
    // again.
    if (n > 0) done += static_cast<size_t>(n);
  }
  return bytes;
}

StandinRoot::StandinRoot() {
  char pattern[] = "/tmp/fpta.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  path_ = pattern;
  ::setenv("FPTA_ROOT", path_.c_str(), 1);
  ::setenv("FPTA_APP_UUID", kFpTaManifest.uuid, 1);
  ::mkdir((path_ + "/keymaster").c_str(), 0700);
  WriteKey(RandomBytes(32));
  trusty_testing::Reset();
}

// FTW_DEPTH visits a directory after its contents, since remove() fails on a non-empty one;
// FTW_PHYS keeps symbolic links from being followed.
StandinRoot::~StandinRoot() { ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// The key file of this root, whichever root $FPTA_ROOT names now (a process may hold several).
bool StandinRoot::WriteKey(const std::string& bytes) {
  const std::string path = path_ + "/keymaster/auth_token_key";
  // The temporary stream closes at the end of this statement, so its buffer is flushed before the
  // rename.
  std::ofstream(path + ".tmp", std::ios::binary) << bytes;
  return std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

void StandinRoot::RemoveKey() { ::unlink((path_ + "/keymaster/auth_token_key").c_str()); }

std::string StandinRoot::Key() const {
  // A missing file reads as an empty string.
  std::ifstream in(path_ + "/keymaster/auth_token_key", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace fpta

// A private root for the Trusty stand-in: a fresh temporary directory, named in this
// process's FPTA_ROOT (and FPTA_APP_UUID set to the TA's manifest UUID), holding a fresh
// random 32-byte auth-token key; the stand-in's counters and faults are reset. Removed with
// everything in it at destruction. One per test, one thread.
#ifndef FINGERPRINT_TA_TESTING_STANDIN_ROOT_H_
#define FINGERPRINT_TA_TESTING_STANDIN_ROOT_H_

#include <string>

namespace fpta {

class StandinRoot {
 public:
  StandinRoot();
  ~StandinRoot();
  StandinRoot(const StandinRoot&) = delete;
  StandinRoot& operator=(const StandinRoot&) = delete;

  const std::string& path() const { return path_; }

  // The keymaster key file: written, removed, read back.
  bool WriteKey(const std::string& bytes);
  void RemoveKey();
  std::string Key() const;

 private:
  std::string path_;
};

std::string RandomBytes(size_t count);

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTING_STANDIN_ROOT_H_

// The parameter set of the 3420 chip installed as the TA's fp_config for one test, with the
// algorithm adapter's state reset before and after: what the tests of the algorithm module,
// the adapter, the enrolment and the database commands start from. The test tweaks fields
// of config() before it initialises anything. Test thread only; header-only, over the TA's
// layers that the test links.
#ifndef FINGERPRINT_TA_TESTING_SCOPED_CONFIG_H_
#define FINGERPRINT_TA_TESTING_SCOPED_CONFIG_H_

#include <cstring>

#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/libfpalgorithm.h"

namespace fpta {

class ScopedConfig3420 {
 public:
  ScopedConfig3420() {
    fp_algo_reset_for_testing();
    std::memset(&config_, 0, sizeof config_);
    set_config_for_3420(&config_);
    config_.dual_mode = 0;
    saved_ = fp_config;
    fp_config = &config_;
  }
  ~ScopedConfig3420() {
    fp_algo_reset_for_testing();
    fp_config = saved_;
  }
  ScopedConfig3420(const ScopedConfig3420&) = delete;
  ScopedConfig3420& operator=(const ScopedConfig3420&) = delete;

  struct fp_config& config() { return config_; }

 private:
  struct fp_config config_;
  struct fp_config* saved_ = nullptr;
};

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTING_SCOPED_CONFIG_H_

// Test access to the CPU-features stand-in: how often each query was made.
// Callable from any thread.
#ifndef PLATFORM_CPU_FEATURES_CPU_FEATURES_TESTING_H_
#define PLATFORM_CPU_FEATURES_CPU_FEATURES_TESTING_H_

namespace platform_testing {

struct CpuFeaturesCalls {
  int family = 0;
  int features = 0;
};

CpuFeaturesCalls CpuFeaturesCallCounts();
void ResetCpuFeaturesCallCounts();

}  // namespace platform_testing

#endif  // PLATFORM_CPU_FEATURES_CPU_FEATURES_TESTING_H_

// Test-only holder of one clip for MotionEstimation: the feature lists, the pointer vector
// the estimator takes, and the camera motions it hands back. One thread at a time.
#ifndef MOTION_TESTING_TEST_CLIP_H_
#define MOTION_TESTING_TEST_CLIP_H_

#include <vector>

#include "motion/motion_estimation.h"

namespace motion_testing {

struct TestClip {
  std::vector<video::stabilization::RegionFlowFeatureList> lists;
  std::vector<video::stabilization::RegionFlowFeatureList*> pointers;
  std::vector<video::stabilization::CameraMotion> motions;

  void Add(const video::stabilization::RegionFlowFeatureList& list) { lists.push_back(list); }
  // Pointers to the current lists (valid until lists change).
  std::vector<video::stabilization::RegionFlowFeatureList*>* Pointers() {
    pointers.clear();
    for (auto& list : lists) pointers.push_back(&list);
    return &pointers;
  }
  void Estimate(video::stabilization::MotionEstimation* estimation, bool filter = false) {
    estimation->EstimateClipMotions(filter, Pointers(), &motions);
  }
};

}  // namespace motion_testing

#endif  // MOTION_TESTING_TEST_CLIP_H_

// The randomness of the help action's spoken answer: the order of the features and the
// example read out of each.
//
// The shuffle draws from one process-wide Mersenne Twister (default seed 5489) behind a
// mutex, so concurrent requests each take whole draws. A pick uses a private 48-bit state
// seeded from the request's clock in whole seconds, so it never touches the C library's
// shared generator. Both are thread-safe; ResetForTesting returns the shuffle to its seed.
#ifndef ACTIONS_VERTICALS_HELP_HELP_RANDOMNESS_H_
#define ACTIONS_VERTICALS_HELP_HELP_RANDOMNESS_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace quality {
namespace actions {

class HelpShuffle {
 public:
  static HelpShuffle& Default();

  // For each position but the last, a uniform index among the remaining positions; a
  // non-zero one swaps the two elements.
  template <typename T>
  void Shuffle(std::vector<T>* items) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t size = items->size();
    for (size_t i = 0; i + 1 < size; ++i) {
      std::uniform_int_distribution<size_t> offset(0, size - i - 1);
      const size_t j = offset(generator_);
      if (j != 0) std::swap((*items)[i], (*items)[i + j]);
    }
  }

  // Back to the default seed. Tests only.
  void ResetForTesting();

 private:
  HelpShuffle() = default;

  std::mutex mutex_;
  std::mt19937 generator_;
};

// One draw of a 48-bit generator seeded with `seconds` as srand48 seeds its state
// (0 to 2^31 - 1).
int64_t HelpPickDraw(int64_t seconds);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_HELP_HELP_RANDOMNESS_H_

// The orders in which a factory test creates a directory's numbered entries, to show that
// code walking the directory takes the same entries whatever order the file system lists
// them in (creation order, its reverse, and a fixed swap permutation of neither kind). Any
// thread.
#ifndef FACTORY_TEST_COMMON_TESTING_CREATION_ORDERS_H_
#define FACTORY_TEST_COMMON_TESTING_CREATION_ORDERS_H_

#include <cstddef>
#include <utility>
#include <vector>

namespace factory_testing {

struct CreationOrder {
  const char* name;  // for the test's trace
  std::vector<int> created;
};

// `ascending` itself, reversed, and in a fixed order of neither kind.
inline std::vector<CreationOrder> CreationOrders(const std::vector<int>& ascending) {
  std::vector<int> shuffled = ascending;
  for (size_t i = 0; i < shuffled.size(); ++i) {
    std::swap(shuffled[i], shuffled[(i * 37 + 11) % shuffled.size()]);
  }
  return {{"created in number order", ascending},
          {"created in reverse number order", std::vector<int>(ascending.rbegin(), ascending.rend())},
          {"created out of order", shuffled}};
}

}  // namespace factory_testing

#endif  // FACTORY_TEST_COMMON_TESTING_CREATION_ORDERS_H_

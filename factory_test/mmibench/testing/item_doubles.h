// Doubles of the test items whose code lands later (items.h): each records its call, saves
// its scripted verdict under its case id and returns it. Tests only.
#ifndef FACTORY_TEST_MMIBENCH_TESTING_ITEM_DOUBLES_H_
#define FACTORY_TEST_MMIBENCH_TESTING_ITEM_DOUBLES_H_

#include <string>
#include <vector>

namespace mmibench_testing {

// The doubles called so far, by function name, in order.
std::vector<std::string> ItemCalls();
// `function` (for example "test_key_start") returns and saves `verdict` from now on
// (default 1).
void SetItemVerdict(const std::string& function, int verdict);
void ResetItemDoubles();

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTING_ITEM_DOUBLES_H_

// CompareWithCollator on the ICU path against calling the host ICU's ucol_strcollUTF8
// directly (a collator for the same locale with numeric collation), over the same title
// pairs. The process sets LC_ALL and LANG to en_US.UTF-8 before the first comparison, so
// ICU is chosen.
#include <unicode/ucol.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/common/collator.h"
#include "testing/run_benchmarks.h"

namespace vasko {
namespace {

std::vector<std::string> Titles() {
  std::vector<std::string> titles;
  for (int i = 0; i < 64; ++i) {
    titles.push_back("Holiday photo " + std::to_string(i * 37 % 101) + ".jpg");
    titles.push_back("Quarterly report v" + std::to_string(i % 9) + " (final).docx");
    titles.push_back("Øvelse " + std::to_string(i) + " – notes");
  }
  return titles;
}

template <typename Compare>
void CompareAllPairs(benchmark::State& state, Compare compare) {
  const std::vector<std::string> titles = Titles();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = titles[i % titles.size()];
    const std::string& b = titles[(i * 7 + 3) % titles.size()];
    benchmark::DoNotOptimize(compare(a, b));
    ++i;
  }
}

void BM_CompareWithCollatorIcuPath(benchmark::State& state) {
  CompareAllPairs(state, [](const std::string& a, const std::string& b) {
    return CompareWithCollator(a, b);
  });
}
BENCHMARK(BM_CompareWithCollatorIcuPath);

void BM_DirectUcolStrcollUtf8(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("en_US", &status);
  ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  CompareAllPairs(state, [collator](const std::string& a, const std::string& b) {
    UErrorCode compare_status = U_ZERO_ERROR;
    return ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                            static_cast<int32_t>(b.size()), &compare_status);
  });
  ucol_close(collator);
}
BENCHMARK(BM_DirectUcolStrcollUtf8);

}  // namespace
}  // namespace vasko

int main(int argc, char** argv) {
  setenv("LANG", "en_US.UTF-8", 1);
  setenv("LC_ALL", "en_US.UTF-8", 1);  // ICU reads LC_ALL first
  vasko::CompareWithCollator(std::string("a"), "b");  // the selection, outside the timing
  return native_testing::RunBenchmarks(&argc, argv);
}

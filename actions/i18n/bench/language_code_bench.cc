// FromOther against ICU's forLanguageTag plus uloc_canonicalize on the same tags: a tag
// already interned, and a tag seen for the first time.
#include <string>
#include <vector>

#include "actions/i18n/identifiers/language_code_converter.h"
#include "benchmark/benchmark.h"
#include "unicode/locid.h"
#include "unicode/uloc.h"

namespace {

using i18n_identifiers::LanguageCodeConverter;

const std::vector<std::string>& CachedTags() {
  static const std::vector<std::string>* const tags = new std::vector<std::string>{
      "en-US", "sr-Latn-RS", "zh-Hant-TW", "de-CH-1901", "es-419", "ca-ES-valencia"};
  return *tags;
}

// A tag not seen before in this process: a private-use part counting up.
std::string FreshTag(const char* prefix, uint64_t n) {
  std::string tag = prefix;
  tag += "-x-";
  do {
    tag += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n != 0);
  return tag;
}

void IcuConvert(const std::string& tag) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  char canonical[ULOC_FULLNAME_CAPACITY];
  status = U_ZERO_ERROR;
  const int32_t length =
      uloc_canonicalize(locale.getName(), canonical, sizeof(canonical), &status);
  benchmark::DoNotOptimize(length);
  benchmark::DoNotOptimize(canonical);
}

void BM_OursCachedTag(benchmark::State& state) {
  const LanguageCodeConverter& converter = LanguageCodeConverter::GetInstance();
  for (const std::string& tag : CachedTags()) converter.FromOther(tag);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&converter.FromOther(CachedTags()[i++ % CachedTags().size()]));
  }
}
BENCHMARK(BM_OursCachedTag);

void BM_IcuCachedTag(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) IcuConvert(CachedTags()[i++ % CachedTags().size()]);
}
BENCHMARK(BM_IcuCachedTag);

// Each iteration converts a new tag (and its new parent), adding about three cache keys:
// the iteration count stays fixed and far below the cache threshold.
constexpr int kFirstConversions = 3000;

void BM_OursFirstConversion(benchmark::State& state) {
  const LanguageCodeConverter& converter = LanguageCodeConverter::GetInstance();
  uint64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(&converter.FromOther(FreshTag("de-AT", n++)));
}
BENCHMARK(BM_OursFirstConversion)->Iterations(kFirstConversions);

void BM_IcuFirstConversion(benchmark::State& state) {
  uint64_t n = 0;
  for (auto _ : state) IcuConvert(FreshTag("de-AT", n++));
}
BENCHMARK(BM_IcuFirstConversion)->Iterations(kFirstConversions);

}  // namespace

BENCHMARK_MAIN();

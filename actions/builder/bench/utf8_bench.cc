// UTF-8 validation and lowercase against ICU baselines in the same binary: a U8_NEXT
// loop for validation and CaseMap::utf8ToLower for lowercasing, on mostly-ASCII and
// on mixed-script text.
#include <string>

#include "actions/builder/i18n/utf8/strutil.h"
#include "actions/builder/util/utf8/internal/unilib.h"
#include "benchmark/benchmark.h"
#include "unicode/bytestream.h"
#include "unicode/casemap.h"
#include "unicode/normalizer2.h"
#include "unicode/utf8.h"

namespace {

// Each text is built on the first call that reaches its initialiser and returned by reference, so
// the benchmarks share one copy and build it before their timed loops. Kind 0 gives the
// mostly-ASCII text and other values the mixed one. Only whole phrases are appended: the 47-byte
// ASCII sentence passes 4096 bytes at the 88th copy (4136 bytes), and the 50-byte mixed phrase at
// the 82nd (4100 bytes).
const std::string& Text(int kind) {
  static const std::string ascii = [] {
    std::string s;
    while (s.size() < 4096) s.append("Set an alarm for 7 AM tomorrow, then Call Mom. ");
    // These five bytes put one two-byte character at the very end, so a scan must cross the whole
    // ASCII stretch before it meets a non-ASCII byte.
    s.append("caf\xC3\xA9");
    return s;
  }();
  static const std::string mixed = [] {
    std::string s;
    while (s.size() < 4096) {
      // The literal is split after \x9C because a hex escape takes in all hex digits that follow,
      // and the B of the next word is one.
      s.append("Wecker \xC3\x9C" "BERMORGEN \xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 "
                "\xCE\x91\xCE\x98\xCE\x97\xCE\x9D\xCE\x91 \xE6\x97\xA5\xE6\x9C\xAC ");
    }
    return s;
  }();
  return kind == 0 ? ascii : mixed;
}

// U8_NEXT moves i past one sequence and sets c negative when it is ill-formed, so the walk ends at
// the first bad sequence. The benchmark texts are valid, which makes this a full pass.
bool IcuIsValid(const std::string& text) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

void BM_IsStructurallyValidUtf8(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  // DoNotOptimize keeps the result alive; without it the compiler could drop a call whose value is
  // unused.
  for (auto _ : state) benchmark::DoNotOptimize(utf8::IsStructurallyValidUtf8(text));
  // Total bytes rather than iterations give a throughput that can be compared between the two
  // texts, whose sizes differ.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IsStructurallyValidUtf8)->Arg(0)->Arg(1);

void BM_Utf8ValidPrefixLength(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        utf8::Utf8ValidPrefixLength(text.data(), static_cast<int>(text.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ValidPrefixLength)->Arg(0)->Arg(1);

void BM_IcuU8NextLoop(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(IcuIsValid(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IcuU8NextLoop)->Arg(0)->Arg(1);

void BM_LowercaseUtf8(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(utf8::LowercaseUtf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LowercaseUtf8)->Arg(0)->Arg(1);

void BM_IcuCaseMapUtf8ToLower(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The output string is created inside the loop, so its allocation is part of the measured
    // time.
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    // ICU calls return at once when the status passed in already holds a failure, so each
    // iteration starts with a fresh one.
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IcuCaseMapUtf8ToLower)->Arg(0)->Arg(1);

void BM_NormalizeForMatching(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  // The first call in the process also opens the normaliser, inside the timed loop; the ICU
  // counterpart below fetches its instance before the loop.
  for (auto _ : state) benchmark::DoNotOptimize(i18n::utf8::NormalizeForMatching(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeForMatching)->Arg(0)->Arg(1);

void BM_IcuNfkcCasefoldNormalizeUtf8(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* nfkc_cf = icu::Normalizer2::getNFKCCasefoldInstance(status);
  for (auto _ : state) {
    std::string out;
    // NormalizeForMatching reserves the input length in the same way, which keeps the allocation
    // pattern of the two comparable.
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode error = U_ZERO_ERROR;
    nfkc_cf->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                           sink, nullptr, error);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IcuNfkcCasefoldNormalizeUtf8)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

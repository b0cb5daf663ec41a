// The contact delta utilities against their baselines in the same binary:
// - FormatPhoneNumberForRegion on national, international and paused numbers, against the
//   same libphonenumber calls made directly (parse keeping the raw input, the possibility
//   check, the original-format formatting; for a paused number the pause part appended);
// - SelectContactByName over 200 candidates, against normalizing the spoken name and each
//   display name once and comparing them. Both loops start each round from a fresh copy of
//   the candidates, since the selection replaces them.
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/utils/punctuation_unicode_property.h"
#include "actions/verticals/communication/communication_delta_util.h"
#include "benchmark/benchmark.h"

namespace {

using ::i18n::phonenumbers::PhoneNumber;
using ::i18n::phonenumbers::PhoneNumberUtil;
namespace communication = ::quality::actions::communication;

struct Number {
  const char* text;
  const char* region;
};

// 0 national, 1 international, 2 with pauses.
const Number kNumbers[] = {
    {"650 555 0101", "US"},
    {"+44 20 7946 0018", "US"},
    {"650 555 0107,,5678", "US"},
};

void BM_FormatPhoneNumberForRegion(benchmark::State& state) {
  const Number& number = kNumbers[state.range(0)];
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(communication::FormatPhoneNumberForRegion(number.text, number.region, &out));
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DirectLibphonenumber(benchmark::State& state) {
  const Number& number = kNumbers[state.range(0)];
  const std::string text = number.text;
  const std::string region = number.region;
  const size_t pause = text.find_first_of(",;");
  const std::string digits = text.substr(0, pause);
  const std::string rest = pause == std::string::npos ? "" : text.substr(pause);
  const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
  std::string out;
  for (auto _ : state) {
    out.clear();
    PhoneNumber parsed;
    const bool ok = util->ParseAndKeepRawInput(digits, region, &parsed) ==
                        PhoneNumberUtil::NO_PARSING_ERROR &&
                    util->IsPossibleNumber(parsed);
    if (ok) {
      util->FormatInOriginalFormat(parsed, region, &out);
      out.append(rest);
    }
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_FormatPhoneNumberForRegion)->DenseRange(0, 2);
BENCHMARK(BM_DirectLibphonenumber)->DenseRange(0, 2);

const orvun::ContactReference& Candidates() {
  static const orvun::ContactReference* const reference = [] {
    const char* const kFirst[] = {"John", "Jane", "Zoë", "Ann-Marie", "Oskar", "Émile", "Li", "Sam"};
    const char* const kLast[] = {"Smith", "Doe", "Müller", "O'Brien", "García", "Kim", "Lee"};
    auto* r = new orvun::ContactReference;
    r->set_name("john");
    for (int i = 0; i < 200; ++i) {
      r->add_contact_information()->set_display_name(std::string(kFirst[i % 8]) + " " +
                                                     kLast[i % 7] + " " + std::to_string(i));
    }
    return r;
  }();
  return *reference;
}

constexpr char kSpoken[] = "ZOË MÜLLER 114";

void BM_SelectContactByName(benchmark::State& state) {
  for (auto _ : state) {
    orvun::ContactReference reference = Candidates();
    benchmark::DoNotOptimize(
        communication::SelectContactByName(kSpoken, i18n::languages::ENGLISH, &reference));
    benchmark::DoNotOptimize(reference.contact_information_size());
  }
}

void BM_NormalizeEachNameOnceAndCompare(benchmark::State& state) {
  for (auto _ : state) {
    orvun::ContactReference reference = Candidates();
    const std::string spoken = quality::actions::utils::NormalizeQueryText(kSpoken, "ENGLISH");
    std::vector<int> matches;
    for (int i = 0; i < reference.contact_information_size(); ++i) {
      if (quality::actions::utils::NormalizeQueryText(
              reference.contact_information(i).display_name(), "ENGLISH") == spoken) {
        matches.push_back(i);
      }
    }
    benchmark::DoNotOptimize(matches.data());
    benchmark::DoNotOptimize(reference.contact_information_size());
  }
}

BENCHMARK(BM_SelectContactByName);
BENCHMARK(BM_NormalizeEachNameOnceAndCompare);

}  // namespace

BENCHMARK_MAIN();

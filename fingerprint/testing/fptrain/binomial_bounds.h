// Binomial tails and Clopper-Pearson bounds for false-accept counts: whether k accepts in n
// trials are consistent with a nominal rate, and the interval a count gives its rate. For the
// quality report's FAR checks and the TA's unlock test. Header-only; pure functions, any
// thread.
#ifndef FINGERPRINT_TESTING_FPTRAIN_BINOMIAL_BOUNDS_H_
#define FINGERPRINT_TESTING_FPTRAIN_BINOMIAL_BOUNDS_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fptrain {

// P(X >= k) for X ~ Binomial(n, p), summed exactly over the shorter side of k (the terms in
// logarithms, so that n may run to millions).
inline double BinomialTail(uint64_t n, uint64_t k, double p) {
  if (k == 0) return 1.0;
  if (k > n || p <= 0) return 0.0;
  if (p >= 1) return 1.0;
  const double log_p = std::log(p), log_q = std::log1p(-p), log_n = std::lgamma(n + 1.0);
  auto term = [&](uint64_t i) {
    return std::exp(log_n - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) + i * log_p + (n - i) * log_q);
  };
  const double mean = static_cast<double>(n) * p;
  double sum = 0;
  if (static_cast<double>(k) > mean) {
    // Upper side: the terms fall quickly above the mean.
    for (uint64_t i = k; i <= n; ++i) {
      const double t = term(i);
      sum += t;
      if (t <= sum * 1e-17) break;
    }
    return std::min(1.0, sum);
  }
  for (uint64_t i = k; i-- > 0;) {
    const double t = term(i);
    sum += t;
    if (t <= sum * 1e-17) break;
  }
  return std::max(0.0, 1.0 - sum);
}

// The two-sided 95% Clopper-Pearson interval of a rate seen k times in n trials (each side
// at 2.5%); {0, 1} for no trials.
struct RateInterval {
  double low = 0, high = 1;
};

inline RateInterval ClopperPearson95(uint64_t n, uint64_t k) {
  RateInterval r;
  if (n == 0) return r;
  auto bisect = [](auto too_low) {
    double lo = 0, hi = 1;
    for (int i = 0; i < 64; ++i) {
      const double mid = 0.5 * (lo + hi);
      (too_low(mid) ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
  };
  // Low end: the rate at which k or more accepts become as likely as 2.5%.
  if (k > 0) r.low = bisect([&](double p) { return BinomialTail(n, k, p) < 0.025; });
  // High end: the rate at which k or fewer accepts fall to 2.5%.
  if (k < n) r.high = bisect([&](double p) { return 1.0 - BinomialTail(n, k + 1, p) > 0.025; });
  return r;
}

// The one-sided 95% upper bound of a rate seen k times in n trials.
inline double UpperBound95(uint64_t n, uint64_t k) {
  if (k >= n) return 1.0;
  double lo = 0, hi = 1;
  for (int i = 0; i < 64; ++i) {
    const double mid = 0.5 * (lo + hi);
    (1.0 - BinomialTail(n, k + 1, mid) > 0.05 ? lo : hi) = mid;
  }
  return hi;
}

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_BINOMIAL_BOUNDS_H_

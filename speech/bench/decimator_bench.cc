// The decimator against speexdsp's integer resampler (qualities 3, 5 and 10) and libsoxr,
// one second of audio per iteration, fed in chunks of 1024 input samples. Before the
// benchmarks run, it prints the passband SNR and the stopband rejection of each.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech/decimation/decimator.h"
#include "testing/run_benchmarks.h"

namespace {

using Samples = std::vector<int16_t>;
using Resampler = std::function<Samples(const Samples&)>;

constexpr size_t kChunk = 1024;

// The fixed seed gives the same samples on each run, so the methods are timed on identical input.
// The state wraps modulo 2^32, as unsigned arithmetic does.
Samples Noise(size_t n) {
  Samples x(n);
  uint32_t state = 12345;
  for (auto& v : x) {
    state = state * 1664525u + 1013904223u;
    // The top 16 bits, shifted to -32768..32767 and then halved, give -16384..16383, which leaves
    // room for a filter's overshoot.
    v = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768) / 2;
  }
  return x;
}

// The cast doesn't clamp, so the amplitude has to stay below 32768; the callers here pass 10000.
Samples Tone(size_t n, double hz, double rate, double amplitude) {
  Samples x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / rate));
  return x;
}

// The params feed the data and the data feeds the state, so these steps must keep their order.
// Data and state are allocated from one arena, which is released after the last run.
Samples RunOurs(int in_rate, int out_rate, const Samples& x) {
  voxlet::Arena arena;
  voxlet::ArenaInitHeap(&arena);
  voxlet::DecimatorParams params;
  voxlet::ComputeDecimatorParams(in_rate, out_rate, 4, &params);
  voxlet::DecimatorData data;
  voxlet::DecimatorState state;
  voxlet::DecimatorDataAlloc(&params, &data, &arena);
  voxlet::DecimatorStateAlloc(&data, 4096, &state, &arena);
  // As long as the input is enough because each pair in kPairs lowers the rate; a pair that raised
  // it would run out of room.
  Samples out(x.size());
  Samples held;
  size_t produced_total = 0;
  for (size_t i = 0; i < x.size(); i += kChunk) {
    // held carries what the previous run didn't consume: if a run takes 1000 of 1024 samples, the
    // next one sees the remaining 24 followed by the new chunk.
    held.insert(held.end(), x.begin() + i, x.begin() + std::min(x.size(), i + kChunk));
    size_t consumed = 0, produced = 0;
    voxlet::DecimatorRun(held.data(), held.size(), &data, &state, &consumed,
                         out.data() + produced_total, out.size() - produced_total, &produced);
    held.erase(held.begin(), held.begin() + consumed);
    produced_total += produced;
  }
  out.resize(produced_total);
  voxlet::ArenaRelease(&arena);
  return out;
}

Samples RunSpeex(int in_rate, int out_rate, int quality, const Samples& x) {
  int error = 0;
  SpeexResamplerState* st = speex_resampler_init(1, in_rate, out_rate, quality, &error);
  Samples out(x.size());
  size_t produced_total = 0;
  for (size_t i = 0; i < x.size(); i += kChunk) {
    spx_uint32_t in_len = static_cast<spx_uint32_t>(std::min(kChunk, x.size() - i));
    spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size() - produced_total);
    // out_len is the room left before the call and the number of samples written after it.
    speex_resampler_process_int(st, 0, x.data() + i, &in_len, out.data() + produced_total, &out_len);
    produced_total += out_len;
  }
  speex_resampler_destroy(st);
  out.resize(produced_total);
  return out;
}

// No end of input is signalled to soxr, so the tail still inside its filter is left out of the
// result.
Samples RunSoxr(int in_rate, int out_rate, const Samples& x) {
  soxr_error_t error;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t s = soxr_create(in_rate, out_rate, 1, &error, &io, &quality, nullptr);
  Samples out(x.size());
  size_t produced_total = 0;
  for (size_t i = 0; i < x.size(); i += kChunk) {
    size_t done_in = 0, done_out = 0;
    soxr_process(s, x.data() + i, std::min(kChunk, x.size() - i), &done_in,
                 out.data() + produced_total, out.size() - produced_total, &done_out);
    produced_total += done_out;
  }
  soxr_delete(s);
  out.resize(produced_total);
  return out;
}

struct Pair {
  int in;
  int out;
};
const Pair kPairs[] = {{16000, 8000}, {24000, 16000}, {44100, 16000}, {48000, 16000},
                       {32000, 16000}, {22050, 16000}, {96000, 16000}};

// The BENCHMARK_CAPTURE lines below pick a method by its position, 0 to 4, so an entry added in
// the middle would be timed under another's name.
std::vector<std::pair<const char*, std::function<Samples(int, int, const Samples&)>>> Methods() {
  return {
      {"ours", RunOurs},
      {"speex_q3", [](int i, int o, const Samples& x) { return RunSpeex(i, o, 3, x); }},
      {"speex_q5", [](int i, int o, const Samples& x) { return RunSpeex(i, o, 5, x); }},
      {"speex_q10", [](int i, int o, const Samples& x) { return RunSpeex(i, o, 10, x); }},
      {"soxr_hq", RunSoxr},
  };
}

// SNR of a passband tone: the output is fitted with a sine of the tone's frequency.
double PassbandSnr(const Samples& y, double hz, double rate) {
  const size_t skip = 200;
  // Too little output gives 0 dB. The check also keeps the unsigned y.size() - 50 below from
  // wrapping around.
  if (y.size() < skip + 1000) return 0;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = skip; i < y.size() - 50; ++i) {
    const double s = std::sin(2 * M_PI * hz * i / rate), c = std::cos(2 * M_PI * hz * i / rate);
    ss += s * s; cc += c * c; sc += s * c; ys += y[i] * s; yc += y[i] * c;
  }
  // Solves the 2 x 2 normal equations for a * sin + b * cos by Cramer's rule. With both terms
  // free, the fit absorbs a method's gain and delay, so neither lowers its SNR.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (size_t i = skip; i < y.size() - 50; ++i) {
    const double fit = a * std::sin(2 * M_PI * hz * i / rate) + b * std::cos(2 * M_PI * hz * i / rate);
    signal += fit * fit;
    noise += (y[i] - fit) * (y[i] - fit);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

double Rms(const Samples& y, size_t skip) {
  double sum = 0;
  size_t n = 0;
  // Adding 50 on the left, rather than subtracting it from the size, keeps the unsigned comparison
  // right for very short outputs.
  for (size_t i = skip; i + 50 < y.size(); ++i, ++n) sum += double(y[i]) * y[i];
  return n ? std::sqrt(sum / n) : 0;
}

void PrintQuality() {
  std::printf("%-13s %-10s %14s %18s\n", "pair", "method", "passband SNR", "stopband (dB)");
  for (const Pair& p : kPairs) {
    const Samples pass = Tone(p.in * 2, 1000, p.in, 10000);
    // A tone above the output's Nyquist rate that must not alias back.
    const double stop_hz = std::min(p.out * 0.5 * 1.3, p.in * 0.45);
    // For 48000->16000 the tone is min(10400, 21600) = 10400 Hz, which would alias to 5600 Hz. For
    // 22050->16000 the input rate sets the limit, at 9922.5 Hz.
    const Samples stop = Tone(p.in * 2, stop_hz, p.in, 10000);
    for (const auto& [name, run] : Methods()) {
      const double snr = PassbandSnr(run(p.in, p.out, pass), 1000, p.out);
      // Relative to the RMS of a sine of amplitude 10000, about 7071, so more negative is better.
      // The floor of 1e-3 makes a silent output read about -137 dB instead of minus infinity.
      const double rejection = 20 * std::log10(std::max(Rms(run(p.in, p.out, stop), 200), 1e-3) / (10000 / std::sqrt(2)));
      std::printf("%5d->%-6d %-10s %11.1f dB %15.1f\n", p.in, p.out, name, snr, rejection);
    }
  }
  std::fflush(stdout);
}

void BM_Decimate(benchmark::State& state, int method) {
  const Pair p = kPairs[state.range(0)];
  const Samples x = Noise(static_cast<size_t>(p.in));
  // Copied out of the temporary vector so that it outlives this line. Each timed call includes
  // setting up and freeing the resampler.
  const auto run = Methods()[static_cast<size_t>(method)].second;
  for (auto _ : state) benchmark::DoNotOptimize(run(p.in, p.out, x));
  // Items are input samples, so items per second divided by the input rate is the speed relative
  // to real time.
  state.SetItemsProcessed(state.iterations() * p.in);
  state.SetLabel(std::to_string(p.in) + "->" + std::to_string(p.out));
}

void PairArgs(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kPairs)); ++i) b->Arg(i);
}

BENCHMARK_CAPTURE(BM_Decimate, ours, 0)->Apply(PairArgs);
BENCHMARK_CAPTURE(BM_Decimate, speex_q3, 1)->Apply(PairArgs);
BENCHMARK_CAPTURE(BM_Decimate, speex_q5, 2)->Apply(PairArgs);
BENCHMARK_CAPTURE(BM_Decimate, speex_q10, 3)->Apply(PairArgs);
BENCHMARK_CAPTURE(BM_Decimate, soxr_hq, 4)->Apply(PairArgs);

}  // namespace

int main(int argc, char** argv) {
  // The smoke run of CTest skips the quality table.
  bool smoke = false;
  for (int i = 1; i < argc; ++i) smoke |= std::string(argv[i]).find("min_time=0.001") != std::string::npos;
  if (!smoke) PrintQuality();
  return native_testing::RunBenchmarks(&argc, argv);
}

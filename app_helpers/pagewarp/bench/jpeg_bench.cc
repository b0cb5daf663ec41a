// JPEG decode at each scale and encode at quality 80: our file reader and writer against
// TurboJPEG's own API doing the same file work (read the file, decompress; compress, write),
// each timed on its own and, steadier on a busy machine, both in turns (the Paired ones).

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include <benchmark/benchmark.h>

#include "app_helpers/pagewarp/jpeg_file.h"
#include "app_helpers/pagewarp/tests/test_images.h"
#include "base/replace_file.h"

namespace {

struct Photo {
  std::string dir, path;
  pagewarp::RgbImage image;
  explicit Photo(int w, int h) {
    dir = pagewarp_testing::MakeTempDir();
    path = dir + "/photo.jpg";
    image = pagewarp_testing::MakeColourfulImage(w, h);
    pagewarp::writeRgbJpeg(image, path.c_str(), 90);
  }
  ~Photo() { pagewarp_testing::RemoveTree(dir); }
};

Photo& SmallPhoto() {
  static Photo photo(400, 300);
  return photo;
}
Photo& LargePhoto() {
  static Photo photo(4000, 3000);
  return photo;
}
Photo& PhotoFor(bool large) { return large ? LargePhoto() : SmallPhoto(); }

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  fseek(file, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(ftell(file)));
  fseek(file, 0, SEEK_SET);
  if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
  fclose(file);
  return bytes;
}

// One decode of the file by our reader; false on failure.
bool DecodeOnceOurs(const Photo& photo, int16_t denominator) {
  pagewarp::RgbImage out;
  const bool ok = pagewarp::readJpeg(photo.path.c_str(), denominator, &out, nullptr) == 1;
  benchmark::DoNotOptimize(out.data());
  return ok;
}

// One decode by TurboJPEG: read the file, decompress into a new image (as the rectifier
// makes one per call), default options (accurate DCT, fancy upsampling) like ours.
bool DecodeOnceTurbo(tjhandle handle, const Photo& photo, int denominator) {
  const std::vector<unsigned char> bytes = ReadFile(photo.path);
  int w, h, subsampling, colourspace;
  tjDecompressHeader3(handle, bytes.data(), bytes.size(), &w, &h, &subsampling, &colourspace);
  const int sw = TJSCALED(w, (tjscalingfactor{1, denominator}));
  const int sh = TJSCALED(h, (tjscalingfactor{1, denominator}));
  std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<size_t>(sw) * sh * 3]);
  const bool ok =
      tjDecompress2(handle, bytes.data(), bytes.size(), out.get(), sw, 0, sh, TJPF_RGB, 0) == 0;
  benchmark::DoNotOptimize(out.get());
  return ok;
}

void DecodeOurs(benchmark::State& state, bool large) {
  Photo& photo = PhotoFor(large);
  const int16_t denominator = static_cast<int16_t>(state.range(0));
  for (auto _ : state) {
    if (!DecodeOnceOurs(photo, denominator)) state.SkipWithError("read");
  }
}

void DecodeTurbo(benchmark::State& state, bool large) {
  Photo& photo = PhotoFor(large);
  const int denominator = static_cast<int>(state.range(0));
  tjhandle handle = tjInitDecompress();
  for (auto _ : state) {
    if (!DecodeOnceTurbo(handle, photo, denominator)) state.SkipWithError("tjDecompress2");
  }
  tjDestroy(handle);
}

bool EncodeOnceOurs(const Photo& photo, const std::string& out) {
  return pagewarp::writeRgbJpeg(photo.image, out.c_str(), 80) == 1;
}

// TurboJPEG compresses to memory at the same quality and subsampling, then the file replaces
// the target as durably as ours does (a synced temporary, rename, directory sync), so the
// two differ only in the encoding and the way the bytes reach the file.
bool EncodeOnceTurbo(tjhandle handle, const Photo& photo, const std::string& out) {
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, reinterpret_cast<const unsigned char*>(photo.image.data()),
                  photo.image.width(), 0, photo.image.height(), TJPF_RGB, &jpeg, &size,
                  TJSAMP_420, 80, 0) != 0) {
    return false;
  }
  const bool ok = replace_file_contents(out.c_str(), jpeg, size, 0666) == 0;
  tjFree(jpeg);
  return ok;
}

void EncodeOurs(benchmark::State& state, bool large) {
  Photo& photo = PhotoFor(large);
  const std::string out = photo.dir + "/ours.jpg";
  for (auto _ : state) {
    if (!EncodeOnceOurs(photo, out)) state.SkipWithError("write");
  }
}

void EncodeTurbo(benchmark::State& state, bool large) {
  Photo& photo = PhotoFor(large);
  const std::string out = photo.dir + "/turbo.jpg";
  tjhandle handle = tjInitCompress();
  for (auto _ : state) {
    if (!EncodeOnceTurbo(handle, photo, out)) state.SkipWithError("tjCompress2");
  }
  tjDestroy(handle);
}

// Ours and TurboJPEG in turns within every iteration (each going first every other time),
// so both see the same machine from one moment to the next: on a machine busy with other
// work the ratio of their sums is far steadier than two separately timed runs.
// Counters: our_ms and turbo_ms per call, ratio = ours / TurboJPEG's.
template <typename Ours, typename Turbo>
void RunPaired(benchmark::State& state, Ours ours_once, Turbo turbo_once) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, turbo{};
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      const Clock::time_point start = Clock::now();
      const bool ok = run_ours ? ours_once() : turbo_once();
      (run_ours ? ours : turbo) += Clock::now() - start;
      if (!ok) state.SkipWithError(run_ours ? "ours" : "turbo");
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  const auto ms = [n](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / n;
  };
  state.counters["our_ms"] = ms(ours);
  state.counters["turbo_ms"] = ms(turbo);
  state.counters["ratio"] = ms(ours) / ms(turbo);
}

void DecodePaired(benchmark::State& state, bool large) {
  const Photo& photo = PhotoFor(large);
  const int denominator = static_cast<int>(state.range(0));
  tjhandle handle = tjInitDecompress();
  RunPaired(
      state, [&] { return DecodeOnceOurs(photo, static_cast<int16_t>(denominator)); },
      [&] { return DecodeOnceTurbo(handle, photo, denominator); });
  tjDestroy(handle);
}

void EncodePaired(benchmark::State& state, bool large) {
  const Photo& photo = PhotoFor(large);
  tjhandle handle = tjInitCompress();
  RunPaired(
      state, [&] { return EncodeOnceOurs(photo, photo.dir + "/ours.jpg"); },
      [&] { return EncodeOnceTurbo(handle, photo, photo.dir + "/turbo.jpg"); });
  tjDestroy(handle);
}

// Ours and the baseline alternate, so a busy machine slows both alike.
BENCHMARK_CAPTURE(DecodeOurs, Small, false)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeTurbo, Small, false)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeOurs, Small, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeTurbo, Small, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, 12Mpx_1, true)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeTurbo, 12Mpx_1, true)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, 12Mpx_2, true)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeTurbo, 12Mpx_2, true)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, 12Mpx_4, true)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeTurbo, 12Mpx_4, true)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, 12Mpx_8, true)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeTurbo, 12Mpx_8, true)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeOurs, 12Mpx, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeTurbo, 12Mpx, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodePaired, Small, false)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodePaired, 12Mpx, true)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodePaired, Small, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodePaired, 12Mpx, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

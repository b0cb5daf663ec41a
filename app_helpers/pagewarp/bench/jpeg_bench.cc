// JPEG decode at each scale and encode at quality 80: our file reader and writer against
// TurboJPEG's own API doing the same file work (read the file, decompress; compress, write).

#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include <benchmark/benchmark.h>

#include "app_helpers/pagewarp/jpeg_file.h"
#include "app_helpers/pagewarp/tests/test_images.h"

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

void DecodeOurs(benchmark::State& state, bool large) {
  Photo& photo = PhotoFor(large);
  const int16_t denominator = static_cast<int16_t>(state.range(0));
  for (auto _ : state) {
    pagewarp::RgbImage out;
    if (!pagewarp::readJpeg(photo.path.c_str(), denominator, &out, nullptr)) state.SkipWithError("read");
    benchmark::DoNotOptimize(out.data());
  }
}

void DecodeTurbo(benchmark::State& state, bool large) {
  Photo& photo = PhotoFor(large);
  const int denominator = static_cast<int>(state.range(0));
  tjhandle handle = tjInitDecompress();
  for (auto _ : state) {
    const std::vector<unsigned char> bytes = ReadFile(photo.path);
    int w, h, subsampling, colourspace;
    tjDecompressHeader3(handle, bytes.data(), bytes.size(), &w, &h, &subsampling, &colourspace);
    const int sw = TJSCALED(w, (tjscalingfactor{1, denominator}));
    const int sh = TJSCALED(h, (tjscalingfactor{1, denominator}));
    // A new image for every file, as the rectifier makes one per call.
    std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<size_t>(sw) * sh * 3]);
    if (tjDecompress2(handle, bytes.data(), bytes.size(), out.get(), sw, 0, sh, TJPF_RGB, 0) != 0)
      state.SkipWithError("tjDecompress2");
    benchmark::DoNotOptimize(out.get());
  }
  tjDestroy(handle);
}

void EncodeOurs(benchmark::State& state, bool large) {
  Photo& photo = PhotoFor(large);
  const std::string out = photo.dir + "/ours.jpg";
  for (auto _ : state) {
    if (!pagewarp::writeRgbJpeg(photo.image, out.c_str(), 80)) state.SkipWithError("write");
  }
}

void EncodeTurbo(benchmark::State& state, bool large) {
  Photo& photo = PhotoFor(large);
  const std::string out = photo.dir + "/turbo.jpg";
  tjhandle handle = tjInitCompress();
  for (auto _ : state) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, reinterpret_cast<const unsigned char*>(photo.image.data()),
                photo.image.width(), 0, photo.image.height(), TJPF_RGB, &jpeg, &size, TJSAMP_420,
                80, 0);
    FILE* file = fopen(out.c_str(), "wb");
    fwrite(jpeg, 1, size, file);
    fclose(file);
    tjFree(jpeg);
  }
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

}  // namespace

BENCHMARK_MAIN();

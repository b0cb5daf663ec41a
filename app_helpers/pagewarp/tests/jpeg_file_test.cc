// JPEG reading and writing, including files that must fail without ending the process.

#include "app_helpers/pagewarp/jpeg_file.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "app_helpers/pagewarp/tests/test_images.h"
#include "base/testing/replace_file_sweep.h"

namespace pagewarp {
namespace {

using pagewarp_testing::MakeColourfulImage;
using pagewarp_testing::MakeTempDir;
using pagewarp_testing::RemoveTree;

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A small CMYK JPEG, written with the library directly.
void WriteCmykJpeg(const std::string& path) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  FILE* file = fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&info, file);
  info.image_width = 16;
  info.image_height = 16;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(16 * 4, 100);
  while (info.next_scanline < 16) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  fclose(file);
}

class JpegFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  size_t FilesInDir() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                             std::filesystem::directory_iterator()));
  }
  std::string dir_;
};

TEST_F(JpegFileTest, RoundTripsAndScalesOnReading) {
  const RgbImage image = MakeColourfulImage(400, 300);
  const std::string path = Path("photo.jpg");
  ASSERT_EQ(writeRgbJpeg(image, path.c_str(), 95), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);  // an ordinary file mode, not mkstemp's 0600
  EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left behind

  RgbImage back;
  ASSERT_EQ(readJpeg(path.c_str(), 1, &back, nullptr), 1);
  ASSERT_EQ(back.width(), 400);
  ASSERT_EQ(back.height(), 300);
  double error = 0;
  for (int64_t i = 0; i < back.size(); ++i) error += abs(back.data()[i].g - image.data()[i].g);
  EXPECT_LT(error / back.size(), 3.0);

  const std::pair<int16_t, int> scales[] = {{2, 200}, {4, 100}, {8, 50}, {3, 150}};  // 1/3 becomes the decoder's 3/8
  for (auto [denominator, width] : scales) {
    GrayImage gray;
    ASSERT_EQ(readJpeg(path.c_str(), denominator, nullptr, &gray), 1) << denominator;
    EXPECT_EQ(gray.width(), width) << denominator;
  }
  GrayImage gray;
  RgbImage preferred;
  ASSERT_EQ(readJpeg(path.c_str(), 2, &preferred, &gray), 1);
  EXPECT_EQ(preferred.width(), 200);
  EXPECT_TRUE(gray.empty());
  EXPECT_EQ(writeGrayJpeg(gray, Path("x.jpg").c_str(), 80), 0);  // an empty image
}

// What the library itself decodes from the whole file in memory, with its default options:
// `components` bytes a pixel, rows packed.
std::vector<uint8_t> ReferenceDecode(const std::vector<char>& bytes, unsigned denominator,
                                     J_COLOR_SPACE space, int* width, int* height) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  errors.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = denominator;
  info.out_color_space = space;
  jpeg_start_decompress(&info);
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  const size_t stride = static_cast<size_t>(info.output_width) * info.output_components;
  std::vector<uint8_t> pixels(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return pixels;
}

// The reader's own buffering of the file and its reading of many rows at once change no
// pixel: the result is the library's, at every scale, in both colour spaces, and for a
// truncated file. The file is several times the reader's buffer, so refills fall inside
// the compressed data.
TEST_F(JpegFileTest, DecodesExactlyWhatTheLibraryDecodes) {
  // Fine grain on the colours keeps the file large for its size.
  RgbImage image = MakeColourfulImage(1600, 1200);
  uint32_t noise = 12345;
  for (int64_t i = 0; i < image.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    Rgb& pixel = image.data()[i];
    pixel.r = static_cast<uint8_t>(pixel.r ^ (noise >> 26));
    pixel.g = static_cast<uint8_t>(pixel.g ^ (noise >> 20 & 63));
    pixel.b = static_cast<uint8_t>(pixel.b ^ (noise >> 14 & 63));
  }
  const std::string path = Path("large.jpg");
  ASSERT_EQ(writeRgbJpeg(image, path.c_str(), 95), 1);
  const std::vector<char> whole = ReadAll(path);
  ASSERT_GT(whole.size(), 3u * 256 * 1024);
  const std::string truncated_path = Path("truncated.jpg");
  const std::vector<char> truncated(whole.begin(), whole.begin() + whole.size() * 2 / 3);
  WriteAll(truncated_path, truncated);

  for (const auto* file : {&path, &truncated_path}) {
    const std::vector<char>& bytes = file == &path ? whole : truncated;
    for (int16_t denominator : {1, 2, 4, 8}) {
      SCOPED_TRACE(*file + " at 1/" + std::to_string(denominator));
      int width = 0, height = 0;
      const std::vector<uint8_t> rgb_reference =
          ReferenceDecode(bytes, static_cast<unsigned>(denominator), JCS_RGB, &width, &height);
      RgbImage rgb;
      ASSERT_EQ(readJpeg(file->c_str(), denominator, &rgb, nullptr), 1);
      ASSERT_EQ(rgb.width(), width);
      ASSERT_EQ(rgb.height(), height);
      EXPECT_EQ(memcmp(rgb.data(), rgb_reference.data(), rgb_reference.size()), 0);

      const std::vector<uint8_t> gray_reference = ReferenceDecode(
          bytes, static_cast<unsigned>(denominator), JCS_GRAYSCALE, &width, &height);
      GrayImage gray;
      ASSERT_EQ(readJpeg(file->c_str(), denominator, nullptr, &gray), 1);
      ASSERT_EQ(gray.width(), width);
      ASSERT_EQ(gray.height(), height);
      EXPECT_EQ(memcmp(gray.data(), gray_reference.data(), gray_reference.size()), 0);
    }
  }
}

TEST_F(JpegFileTest, BadFilesFailCleanly) {
  const RgbImage image = MakeColourfulImage(64, 48);
  const std::string good = Path("good.jpg");
  ASSERT_EQ(writeRgbJpeg(image, good.c_str(), 80), 1);
  const std::vector<char> bytes = ReadAll(good);

  WriteAll(Path("random.jpg"), std::vector<char>(3000, 'x'));
  WriteAll(Path("header.jpg"), std::vector<char>(bytes.begin(), bytes.begin() + 100));
  WriteAll(Path("empty.jpg"), {});
  std::vector<char> bomb = bytes;
  // The frame header (FFC0): length, precision, height, width. Claim 60000 x 60000.
  for (size_t i = 0; i + 8 < bomb.size(); ++i) {
    if (static_cast<uint8_t>(bomb[i]) == 0xFF && static_cast<uint8_t>(bomb[i + 1]) == 0xC0) {
      bomb[i + 5] = static_cast<char>(0xEA);
      bomb[i + 6] = 0x60;
      bomb[i + 7] = static_cast<char>(0xEA);
      bomb[i + 8] = 0x60;
      break;
    }
  }
  WriteAll(Path("bomb.jpg"), bomb);
  WriteCmykJpeg(Path("cmyk.jpg"));

  for (const char* name : {"missing.jpg", "random.jpg", "header.jpg", "empty.jpg", "bomb.jpg",
                           "cmyk.jpg"}) {
    RgbImage rgb;
    EXPECT_EQ(readJpeg(Path(name).c_str(), 1, &rgb, nullptr), 0) << name;
    EXPECT_TRUE(rgb.empty()) << name;
  }
  GrayImage gray;
  EXPECT_EQ(readJpeg(Path("cmyk.jpg").c_str(), 1, nullptr, &gray), 0);
  EXPECT_EQ(readJpeg(good.c_str(), 0, nullptr, &gray), 0);
  EXPECT_EQ(readJpeg(good.c_str(), -2, nullptr, &gray), 0);
  EXPECT_EQ(readJpeg(good.c_str(), 1, nullptr, nullptr), 0);

  // Half a file decodes with the missing part filled in by the decoder, never a crash.
  WriteAll(Path("half.jpg"), std::vector<char>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  RgbImage half;
  readJpeg(Path("half.jpg").c_str(), 1, &half, nullptr);
}

TEST_F(JpegFileTest, FailedWritesLeaveTheTargetAlone) {
  const RgbImage image = MakeColourfulImage(32, 32);
  EXPECT_EQ(writeRgbJpeg(image, Path("no/such/dir.jpg").c_str(), 80), 0);
  const std::string target = Path("keep.jpg");
  WriteAll(target, {'o', 'l', 'd'});
  EXPECT_EQ(writeRgbJpeg(RgbImage(), target.c_str(), 80), 0);
  EXPECT_EQ(ReadAll(target), (std::vector<char>{'o', 'l', 'd'}));
  EXPECT_EQ(FilesInDir(), 1u);
  // A successful write replaces it whole; reading and writing one path works in place.
  ASSERT_EQ(writeRgbJpeg(image, target.c_str(), 80), 1);
  RgbImage back;
  ASSERT_EQ(readJpeg(target.c_str(), 1, &back, nullptr), 1);
  ASSERT_EQ(writeRgbJpeg(back, target.c_str(), 80), 1);
  EXPECT_EQ(FilesInDir(), 1u);
}

// Every call of a write fails in turn (once, for good, and as a short write): the user's
// earlier page is then still whole, or the new one is, and the new one when the write
// answered 1. No temporary is left beside it.
TEST_F(JpegFileTest, EveryFailedCallKeepsTheEarlierPageWhole) {
  const RgbImage earlier = MakeColourfulImage(40, 30);
  const RgbImage page = MakeColourfulImage(64, 48);
  const std::string target = Path("page.jpg");
  ASSERT_EQ(writeRgbJpeg(earlier, target.c_str(), 80), 1);
  const std::vector<char> old_bytes = ReadAll(target);
  ASSERT_EQ(writeRgbJpeg(page, target.c_str(), 80), 1);
  const std::vector<char> new_bytes = ReadAll(target);
  ASSERT_NE(old_bytes, new_bytes);
  replace_file_testing::Sweep(
      {[&] { WriteAll(target, old_bytes); }, [&] { return writeRgbJpeg(page, target.c_str(), 80) == 1; },
       [&](const std::string& where, bool ok) {
         const std::vector<char> stored = ReadAll(target);
         EXPECT_TRUE(stored == old_bytes || stored == new_bytes) << where << ": " << stored.size() << " bytes";
         if (ok) {
           EXPECT_TRUE(stored == new_bytes) << where << ": answered 1 with the earlier page";
         }
         EXPECT_EQ(FilesInDir(), 1u) << where;
       }},
      dir_);
}

}  // namespace
}  // namespace pagewarp

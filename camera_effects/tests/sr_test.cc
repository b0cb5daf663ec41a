// Super-resolution: the library against a brute-force reference written from the
// whole-image definition of the filter, plus its handle life, dumps and worker pool.
#include <android/log.h>
#include <android/log_testing.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/system_properties.h>
#include <sys/system_properties_testing.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "camera_effects/sr/kwel_sr.h"
#include "camera_effects/sr/sr_filter.h"
#include "camera_effects/sr/sr_handle.h"
#include "camera_effects/sr/thread_pool.h"

namespace {

using Frame = std::vector<uint8_t>;

// What the pool prints to standard output for `times` workers whose start failed with EAGAIN.
std::string RefusedStarts(int times) {
  // The text comes from strerror at run time, so the expectation follows the wording of the C
  // library in use.
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += std::string("can't create thread: ") + strerror(EAGAIN) + "\n";
  }
  return all;
}

// One pass, straight from the definition: every pixel at least 7 from each border becomes
// the mean over the 64 windows of 8 x 8 that hold it of a_w * I + b_w (fixed point).
Frame ReferencePass(const Frame& image, int w, int h, int eps) {
  // An 8-wide window has w - 7 positions in a row: 8 of them for w = 15, the smallest width with a
  // pixel that is 7 away from both sides.
  const int ww = w - 7, wh = h - 7;  // window top-left corners
  std::vector<int64_t> a(size_t(ww) * wh), b(size_t(ww) * wh);
  for (int wy = 0; wy < wh; ++wy) {
    for (int wx = 0; wx < ww; ++wx) {
      int64_t s1 = 0, s2 = 0;
      for (int dy = 0; dy < 8; ++dy) {
        for (int dx = 0; dx < 8; ++dx) {
          const int64_t v = image[size_t(wy + dy) * w + wx + dx];
          s1 += v;
          s2 += v * v;
        }
      }
      // 64 * s2 - s1 * s1 is 4096 times the variance, and adding 2048 rounds to nearest. In a
      // 0/255 checkerboard window s1 = 8160 and s2 = 2080800, which gives 16256.
      const int64_t var = (64 * s2 - s1 * s1 + 2048) / 4096;
      // A flat window has var = 0; the positive eps keeps the divisor above zero.
      const int64_t den = var + eps;
      // The coefficient is in steps of 1/256, from 0 for a flat window to 256 where var dwarfs
      // eps. The checkerboard's 16256 with eps 26 rounds to 256, with eps 650 only to 246.
      const int64_t coef = (256 * var + den / 2) / den;
      a[size_t(wy) * ww + wx] = coef;
      // The window mean is rounded to a whole level before it is weighted. Doing the rounding
      // later would change low bits and break the bit-for-bit comparison.
      b[size_t(wy) * ww + wx] = (256 - coef) * ((s1 + 32) / 64);
    }
  }
  // Starting from the input luma leaves the 7-pixel border as it was, since the loops below write
  // only the inside. Chroma is not part of the result.
  Frame out(image.begin(), image.begin() + size_t(w) * h);
  // The bounds keep all 64 windows around a pixel inside a and b: the last row, h - 8, is also the
  // last window row, wh - 1.
  for (int y = 7; y <= h - 8; ++y) {
    for (int x = 7; x <= w - 8; ++x) {
      int64_t sa = 0, sb = 0;
      for (int wy = y - 7; wy <= y; ++wy) {
        for (int wx = x - 7; wx <= x; ++wx) {
          sa += a[size_t(wy) * ww + wx];
          sb += b[size_t(wy) * ww + wx];
        }
      }
      // The divisor is 64 windows times the 1/256 scale, and 8192 is half of it. In a flat area of
      // level v, sa is 0 and sb is 64 * 256 * v, so the result is exactly v.
      out[size_t(y) * w + x] =
          static_cast<uint8_t>((sa * image[size_t(y) * w + x] + sb + 8192) / 16384);
    }
  }
  return out;
}

// Gains are in units of 1/2048 and grow with l3 between 32 and 160. Gain 8 with slope 2 runs from
// 1024 to 1280, gain 12 with slope 4 from 1536 to 2048.
int ReferenceGain(int gain, int slope, int l3) {
  return gain * 128 + slope * (std::min(std::max(l3, 32), 160) - 32);
}

// The whole frame after kwel_sr_process, from the definition.
Frame ReferenceSr(const Frame& frame, int w, int h) {
  // All three layers are filtered from the original frame, not from one another; a larger eps
  // smooths more.
  const Frame l1 = ReferencePass(frame, w, h, 26);
  const Frame l2 = ReferencePass(frame, w, h, 650);
  const Frame l3 = ReferencePass(frame, w, h, 1301);
  Frame out = frame;
  // Only luma is visited, so chroma stays as copied from the input.
  for (size_t p = 0; p < size_t(w) * h; ++p) {
    const int s = frame[p];
    // The differences can be negative, and C++ division truncates toward zero. A total of -1 must
    // give -1, as a shift does, while plain division would give 0; hence the separate negative
    // branch below.
    const int total = (s - l1[p]) * ReferenceGain(0, 0, l3[p]) +
                      (l1[p] - l2[p]) * ReferenceGain(8, 2, l3[p]) +
                      (l2[p] - l3[p]) * ReferenceGain(12, 4, l3[p]) + 1024;
    // Floor division, as an arithmetic shift right by 11 rounds.
    int d = total >= 0 ? total / 2048 : -((-total + 2047) / 2048);
    d = std::clamp(d, -100, 100);
    out[p] = static_cast<uint8_t>(std::clamp(s + d, 0, 255));
  }
  return out;
}

enum class Content { kNoise, kBlocks, kChecker };

// An NV21 frame: luma of the given kind, chroma of a fixed pattern.
Frame MakeFrame(int w, int h, Content content, unsigned seed) {
  Frame f(size_t(w) * h * 3 / 2);
  // The standard fixes the mt19937 sequence for a given seed, so equal arguments give the same
  // frame on every platform.
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t v = 0;
      switch (content) {
        case Content::kNoise:
          v = static_cast<uint8_t>(rng());
          break;
        case Content::kBlocks:  // flat areas, sharp edges and a little noise
          // The largest value is 200 + 11 = 211, so the cast never wraps. Blocks are 7 rows high,
          // so every 8-row window crosses at least one step between levels.
          v = static_cast<uint8_t>(((x / 9 + y / 7) % 3) * 100 + rng() % 12);
          break;
        case Content::kChecker:  // two-valued windows: the coefficient reaches 1.0
          v = ((x + y) % 2) ? 255 : 0;
          break;
      }
      f[size_t(y) * w + x] = v;
    }
  }
  // The varying chroma bytes make a stray write past the luma plane visible.
  for (size_t p = size_t(w) * h; p < f.size(); ++p) f[p] = static_cast<uint8_t>(p * 7);
  return f;
}

class SrTest : public ::testing::Test {
 protected:
  // A dump property set by one test must not switch on dumps in the next, and tests that read log
  // records by index need the list to start empty.
  void SetUp() override {
    platform_testing::ClearSystemProperties();
    platform_testing::ClearLogRecords();
  }

  // Takes one frame through init, process and deinit on a copy, since processing is in place. It
  // uses EXPECT because gtest's ASSERT macros need a void function; a failed init returns an empty
  // frame, which then fails the caller's comparison.
  static Frame Run(const Frame& in, int w, int h, const kwelsr::SrOptions& options = {}) {
    sr_handle_t* handle = kwelsr::sr_init_with_options(w, h, options);
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr) return {};
    Frame out = in;
    EXPECT_EQ(kwel_sr_process(handle, out.data()), 0);
    EXPECT_EQ(kwel_sr_deinit(handle), 0);
    return out;
  }
};

struct SizeCase {
  int width;
  int height;
};

class SrExactTest : public SrTest, public ::testing::WithParamInterface<SizeCase> {};

// Heights of every remainder mod 4, the smallest width and the smallest last band.
INSTANTIATE_TEST_SUITE_P(Sizes, SrExactTest,
                         ::testing::Values(SizeCase{15, 64}, SizeCase{16, 55}, SizeCase{33, 64},
                                           SizeCase{40, 65}, SizeCase{41, 66}, SizeCase{48, 67},
                                           SizeCase{100, 72}, SizeCase{23, 97}),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // a size is written as 15x64.
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST_P(SrExactTest, MatchesWholeImageReferenceBitForBit) {
  const auto [w, h] = GetParam();
  for (Content content : {Content::kNoise, Content::kBlocks, Content::kChecker}) {
    // The seed depends only on the size, for example 15064 for 15 x 64, so a failing case can be
    // reproduced.
    const Frame in = MakeFrame(w, h, content, static_cast<unsigned>(w * 1000 + h));
    const Frame want = ReferenceSr(in, w, h);
    const Frame got = Run(in, w, h);
    ASSERT_EQ(got.size(), want.size());
    // The sizes were asserted equal first, so indexing want is in range. Chroma is compared too: a
    // reported row of h or more lies in the chroma plane.
    for (size_t p = 0; p < got.size(); ++p) {
      ASSERT_EQ(int(got[p]), int(want[p]))
          << "content " << int(content) << " at row " << p / w << " column " << p % w;
    }
  }
}

TEST_P(SrExactTest, SameResultOnOneWorkerAndWhenThreadsFailToStart) {
  const auto [w, h] = GetParam();
  const Frame in = MakeFrame(w, h, Content::kBlocks, 7);
  // Default options ask for four workers; this result is the baseline for both other runs.
  const Frame four = Run(in, w, h);
  kwelsr::SrOptions one;
  one.worker_count = 1;
  EXPECT_EQ(Run(in, w, h, one), four);
  // Only the first of four workers starts: the pool still runs all four bands.
  kwelsr::SrOptions crippled;
  crippled.start_thread = [](pthread_t* t, const pthread_attr_t* attr, void* (*body)(void*),
                             void* arg) {
    // The error code is returned, as pthread_create does, rather than set in errno. The worker's
    // own argument tells which start this is.
    if (static_cast<kwelsr::pool_worker_arg_t*>(arg)->index != 0) return EAGAIN;
    return pthread_create(t, attr, body, arg);
  };
  ::testing::internal::CaptureStdout();
  // The whole life of the handle falls inside the capture, so init, process and deinit may print
  // nothing beyond the refusals.
  const Frame crippled_out = Run(in, w, h, crippled);
  // Each refused start is printed once, with the error's text.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), RefusedStarts(3));
  EXPECT_EQ(crippled_out, four);
}

TEST_F(SrTest, UniformImageIsUnchanged) {
  // With zero variance the three layers all equal the input, every difference is 0, and the total
  // of 1024 divides down to 0. The extremes 0 and 255 also show that rounding does not push a
  // level out of range.
  for (int level : {0, 1, 128, 254, 255}) {
    Frame in(64 * 64 * 3 / 2, static_cast<uint8_t>(level));
    EXPECT_EQ(Run(in, 64, 64), in) << level;
  }
}

TEST_F(SrTest, BorderFrameAndChromaAreNeverChanged) {
  const int w = 50, h = 70;
  const Frame in = MakeFrame(w, h, Content::kNoise, 3);
  const Frame out = Run(in, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Skips the pixels the filter may change: columns 7 to 42 and rows 7 to 62 at this size.
      if (x >= 7 && x <= w - 8 && y >= 7 && y <= h - 8) continue;
      ASSERT_EQ(out[size_t(y) * w + x], in[size_t(y) * w + x]) << y << "," << x;
    }
  }
  EXPECT_TRUE(std::equal(in.begin() + w * h, in.end(), out.begin() + w * h));
  // Without this check, a process call that did nothing would pass the test.
  EXPECT_NE(out, in);  // the inside does change
}

TEST_F(SrTest, RefusesSizesTheBandsCannotCover) {
  // {width, height}: a width under 15, a last band under 16 rows, nothing, too large.
  const SizeCase refused[] = {{14, 64}, {15, 54}, {15, 56},  {0, 64},
                              {64, 0},  {-5, 64}, {64, -64}, {60000, 60000}};
  // Three bands take height / 4 rows and the last takes the rest. So 55 rows give 13, 13, 13 and
  // 16, which is accepted below, while the taller 56 gives a last band of only 14. 60000 x 60000
  // is 3.6 billion pixels, more than a 32-bit int holds.
  for (const SizeCase& c : refused) {
    EXPECT_EQ(kwel_sr_init(c.width, c.height), nullptr) << c.width << "x" << c.height;
  }
  sr_handle_t* ok = kwel_sr_init(15, 55);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(kwel_sr_deinit(ok), 0);
}

TEST_F(SrTest, NullArgumentsFailCleanlyAndLeaveTheHandleUsable) {
  EXPECT_EQ(kwel_sr_process(nullptr, nullptr), -1);
  EXPECT_EQ(kwel_sr_deinit(nullptr), -1);
  sr_handle_t* handle = kwel_sr_init(32, 64);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(kwel_sr_process(handle, nullptr), -1);
  Frame f = MakeFrame(32, 64, Content::kBlocks, 1);
  // The reference must be computed first, because the next call overwrites f.
  const Frame want = ReferenceSr(f, 32, 64);
  EXPECT_EQ(kwel_sr_process(handle, f.data()), 0);
  EXPECT_EQ(f, want);
  EXPECT_EQ(kwel_sr_deinit(handle), 0);

  // Other messages are logged as well, so the two errors are searched for instead of being
  // expected at fixed positions.
  bool saw_param_error = false, saw_null_handle = false;
  for (const auto& r : platform_testing::LogRecords()) {
    EXPECT_EQ(r.tag, "");  // the library logs with a null tag
    if (r.priority == ANDROID_LOG_ERROR &&
        r.text.find(", kwel_sr_process: input param error handle:") != std::string::npos) {
      saw_param_error = true;
    }
    if (r.priority == ANDROID_LOG_ERROR &&
        r.text.find(", kwel_sr_deinit: input handle is NULL") != std::string::npos) {
      saw_null_handle = true;
    }
  }
  EXPECT_TRUE(saw_param_error);
  EXPECT_TRUE(saw_null_handle);
}

TEST_F(SrTest, InitLogsVersionAndTemporaryBlock) {
  sr_handle_t* handle = kwel_sr_init(40, 66);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(kwel_sr_deinit(handle), 0);
  const auto records = platform_testing::LogRecords();
  // The checks below index the first two records, so a shorter list has to stop the test here.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_INFO);
  EXPECT_NE(records[0].text.find(", kwel_sr_init: sr lib version is v1.3 , build time:"),
            std::string::npos);
  // Bands of 16, 16, 16 and 18 rows: cells (rows + 16) x 56.
  size_t size = 0;
  // 56 is the width plus 16. The four bands add up to 130 padded rows, so the size is 10 * 130 *
  // 56 = 72800.
  for (int rows : {16, 16, 16, 18}) size += 8 * size_t(rows + 16) * 56 + 2 * size_t(rows + 16) * 56;
  EXPECT_EQ(kwelsr::sr_temp_block_size(40, 66), size);
  char want[200];
  // %zx prints the size in hexadecimal without a prefix, so 72800 appears as 11c60.
  snprintf(want, sizeof(want),
           ", kwel_sr_init: init malloc tempbuffer size:%zx , slice_num:4 , width:40 , "
           "height:66 , wanted slicerow:16 ,last slicerow:18",
           size);
  EXPECT_NE(records[1].text.find(want), std::string::npos) << records[1].text;
}

// A file that cannot be opened reads as an empty string, so a missing dump fails the comparison
// with a non-empty frame.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SrTest, DumpsInputAndOutputWithOneIndexPerCall) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/sr_dump_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  ASSERT_EQ(__system_property_set("save.sr.img", "yes"), 0);
  kwelsr::SrOptions options;
  options.dump_dir = dir.c_str();
  const int w = 20, h = 64;
  const Frame in = MakeFrame(w, h, Content::kBlocks, 5);

  // The second round reuses the same file names, which shows that a new handle restarts the
  // numbering.
  for (int round = 0; round < 2; ++round) {
    sr_handle_t* handle = kwelsr::sr_init_with_options(w, h, options);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(kwelsr::sr_current_dump_index(), 0);  // every init starts again at 0
    Frame first = in;
    ASSERT_EQ(kwel_sr_process(handle, first.data()), 0);
    // The second call gets the first call's output, so input_index1 must hold the same bytes as
    // output_index0.
    Frame second = first;
    ASSERT_EQ(kwel_sr_process(handle, second.data()), 0);
    EXPECT_EQ(kwel_sr_deinit(handle), 0);
    const std::string stem = dir + "/20x64_sr";
    EXPECT_EQ(ReadFile(stem + "input_index0.yuv"), std::string(in.begin(), in.end()));
    EXPECT_EQ(ReadFile(stem + "output_index0.yuv"), std::string(first.begin(), first.end()));
    EXPECT_EQ(ReadFile(stem + "input_index1.yuv"), std::string(first.begin(), first.end()));
    EXPECT_EQ(ReadFile(stem + "output_index1.yuv"), std::string(second.begin(), second.end()));
    for (const char* name : {"input_index0", "output_index0", "input_index1", "output_index1"}) {
      // Removing the files keeps round two from passing on leftovers of round one, and lets rmdir
      // succeed at the end.
      unlink((stem + name + ".yuv").c_str());
    }
  }
  rmdir(dir.c_str());

  // A directory that cannot be written: no files, no failure.
  options.dump_dir = "/nonexistent/sr";
  Frame f = in;
  sr_handle_t* handle = kwelsr::sr_init_with_options(w, h, options);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(kwel_sr_process(handle, f.data()), 0);
  EXPECT_EQ(f, ReferenceSr(in, w, h));
  EXPECT_EQ(kwel_sr_deinit(handle), 0);
}

TEST_F(SrTest, NoDumpsUnlessThePropertySaysYes) {
  char dir_template[] = "/tmp/sr_dump_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  // The comparison is case-sensitive: a capital Y does not turn dumps on.
  ASSERT_EQ(__system_property_set("save.sr.img", "Yes"), 0);
  kwelsr::SrOptions options;
  options.dump_dir = dir_template;
  Frame f = MakeFrame(20, 64, Content::kNoise, 9);
  sr_handle_t* handle = kwelsr::sr_init_with_options(20, 64, options);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(kwel_sr_process(handle, f.data()), 0);
  EXPECT_EQ(kwel_sr_deinit(handle), 0);
  // rmdir fails on a directory that has entries, so success proves that nothing was written.
  EXPECT_EQ(rmdir(dir_template), 0);  // still empty
}

// One pixel's input sample s, its three smoothed layers and the sample expected after combining.
struct CombineCase {
  const char* what;
  uint8_t s, l1, l2, l3;
  uint8_t want;
};

TEST(SrCombineTest, LimitsTheDetailAndClampsTheSample) {
  const CombineCase cases[] = {
      // (200 * 1024 + 50 * 1536 + 1024) >> 11 = 138, limited to +100, clamped to 255.
      {"boost limited then clamped", 250, 250, 50, 0, 255},
      {"boost limited", 100, 250, 0, 0, 200},
      {"cut limited", 150, 0, 250, 255, 50},
      {"cut clamped at 0", 20, 20, 250, 255, 0},
      // The input-minus-layer1 difference has gain 0.
      {"fine difference ignored", 200, 10, 10, 10, 200},
      // l3 = 96: gains 1024 + 2 * 64 = 1152 and 1536 + 4 * 64 = 1792.
      {"gains between low and high", 100, 100, 90, 96, 100 + ((10 * 1152 - 6 * 1792 + 1024) >> 11)},
      // At and above high the gains stay at their top: 1280 and 2048.
      {"gains at high", 100, 100, 80, 160, 100 + ((20 * 1280 - 80 * 2048 + 1024) >> 11)},
      {"gains above high", 200, 200, 190, 200, 200 + ((10 * 1280 - 10 * 2048 + 1024) >> 11)},
  };
  // The last case shows the rounding: 12800 - 20480 + 1024 = -6656, which shifted right by 11 is
  // -4, not -3, so 200 becomes 196.
  for (const CombineCase& c : cases) {
    // The sample is rewritten in place, so each 1 x 1 call works on a copy of the constant case.
    uint8_t s = c.s;
    ASSERT_EQ(kwelsr::sr_combine_layers(&s, &c.l1, &c.l2, &c.l3, 1, 1, kwelsr::sr_detail_gains,
                                        kwelsr::sr_detail_limit),
              0);
    EXPECT_EQ(int(s), int(c.want)) << c.what;
  }
}

TEST(SrPoolTest, RunsEveryJobAndCountsThemDone) {
  kwelsr::thread_pool_t* pool = nullptr;
  ASSERT_EQ(kwelsr::thread_pool_create(&pool, 4), 0);
  struct Job {
    kwelsr::thread_pool_t* pool;
    std::atomic<int>* runs;
  };
  // Several workers add to this at once, so a plain int would be a data race.
  std::atomic<int> runs{0};
  Job job{pool, &runs};
  for (int round = 0; round < 3; ++round) {
    // The reset comes before any job is queued. A job that finished ahead of it would be lost from
    // the count, and the wait for exactly 50 would never end.
    kwelsr::thread_pool_reset_done(pool);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(kwelsr::thread_pool_add_job(
                    pool,
                    [](void* arg) {
                      Job* j = static_cast<Job*>(arg);
                      // The run is counted before the job reports done, so runs is complete once
                      // the wait returns.
                      j->runs->fetch_add(1);
                      kwelsr::thread_pool_job_done(j->pool);
                    },
                    &job),
                0);
    }
    kwelsr::thread_pool_wait_done(pool, 50);
    // runs is never reset, unlike the done count, so it reads 50, 100 and 150 after the rounds.
    EXPECT_EQ(runs.load(), 50 * (round + 1));
  }
  EXPECT_EQ(kwelsr::thread_pool_destroy(pool), 0);
}

TEST(SrPoolTest, FailsWhenNoWorkerStarts) {
  const std::string all_refused = RefusedStarts(4) + "all LTM thread create failed.";
  // A non-null start value makes the later null check prove that the failed create wrote to the
  // pointer.
  kwelsr::thread_pool_t* pool = reinterpret_cast<kwelsr::thread_pool_t*>(1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(kwelsr::thread_pool_create_with(
                &pool, 4,
                [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }),
            -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), all_refused);
  EXPECT_EQ(pool, nullptr);
  kwelsr::SrOptions options;
  // The same refusal seen through the handle: init passes the failure on as null and prints
  // nothing of its own.
  options.start_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
  };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(kwelsr::sr_init_with_options(64, 64, options), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), all_refused);
}

}  // namespace

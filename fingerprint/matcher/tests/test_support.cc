/*
 * Builds test inputs, tracks heap use and runs allocation-failure sweeps for the matcher tests.
 * The fixture and the sweep both compare the library's live block count before and after the
 * tested work, so a leak shows up as a difference between the two. Both also use the library's one
 * failure setting, where 0 means no failure is armed. The sweep's run count and the sweep itself
 * step through the same function, so their numbers agree.
 */
#include "fingerprint/matcher/tests/test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "testing/emulator.h"

namespace matcher_testing {

TemplatePtr MakeTemplate(uint32_t type, const Bytes& bytes) {
  return TemplatePtr(kq_template_create(type, bytes.data(), static_cast<uint32_t>(bytes.size())));
}

Bytes BytesOf(const kq_template* t) {
  const uint8_t* data = kq_template_get_data(t);
  return Bytes(data, data + kq_template_get_size(t));
}

uint64_t LiveBlocks() {
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  return stats.live_blocks;
}

kq_minutiae_record MinutiaeRecord(std::initializer_list<kq_minutia> minutiae) {
  kq_minutiae_record r{};
  for (const kq_minutia& m : minutiae) r.minutiae[r.count++] = m;
  r.image_height = 400;
  r.image_width = 300;
  r.resolution = 197;
  r.product_id = 0x11223344;
  r.finger_position = 2;
  r.impression_type = 1;
  r.finger_quality = 77;
  return r;
}

Bytes El(uint32_t tag, const Bytes& value) {
  Bytes out;
  // A tag above 0xFF goes out high byte first, so 0x7F49 becomes 7F 49.
  if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
  out.push_back(static_cast<uint8_t>(tag));
  const size_t n = value.size();
  // 127 bytes give length 7F, 200 give 81 C8 and 300 give 82 01 2C. Two length bytes reach 65535
  // at most.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes ValueOf(const kq_tlv_element& e) {
  return e.value == nullptr ? Bytes() : Bytes(e.value, e.value + e.length);
}

void MatcherTest::SetUp() {
  kq_alloc_fail_nth(0);
  live_at_start_ = LiveBlocks();
}

void MatcherTest::TearDown() {
  kq_alloc_fail_nth(0);
  // Runs before the count, so blocks this reset frees are not reported as left behind.
  kq_settings_reset_process_list_for_testing();
  EXPECT_EQ(LiveBlocks(), live_at_start_) << "the test left matcher heap blocks behind";
}

uint64_t NextSweptAllocation(uint64_t n, Sweep sweep, bool under_emulator) {
  // A sampled sweep under the emulator goes 63, 64, 72, 80, so 100 allocations take 64 + 4 = 68
  // runs.
  if (sweep == Sweep::kEvery || !under_emulator || n < kDenseSweepAllocations) return n + 1;
  return n + kSparseSweepStride;
}

uint64_t SweptFailures(uint64_t allocations, Sweep sweep) {
  const bool under_emulator = native_testing::RunsUnderEmulator();
  uint64_t runs = 0;
  for (uint64_t n = 1; n <= allocations; n = NextSweptAllocation(n, sweep, under_emulator)) ++runs;
  return runs;
}

void ForEachAllocationFailure(const std::function<void()>& op, Sweep sweep) {
  const bool under_emulator = native_testing::RunsUnderEmulator();
  for (uint64_t n = 1; n < 100000; n = NextSweptAllocation(n, sweep, under_emulator)) {
    const uint64_t before = LiveBlocks();
    kq_alloc_fail_nth(n);
    op();
    // Read before the failure is disarmed, while the answer still belongs to this run.
    const bool hit = kq_alloc_failure_hit() != 0;
    kq_alloc_fail_nth(0);
    // A failed assertion returns from here and ends the sweep, so op must release all it took
    // before returning.
    ASSERT_EQ(LiveBlocks(), before) << "allocation " << n << " failing leaked";
    if (!hit) return;
  }
  FAIL() << "operation never completed";
}

bool HaveDumpAsn1() { return std::system("command -v dumpasn1 > /dev/null 2>&1") == 0; }

std::string DumpAsn1(const Bytes& bytes, int* exit_code) {
  *exit_code = -1;
  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/fp_asn1_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    // A failed fdopen leaves the descriptor with the caller; after success, fclose closes it.
    close(fd);
    std::remove(path);
    return "fdopen failed";
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  // Flushes the buffered bytes to disk before dumpasn1 opens the path.
  fclose(f);
  const std::string command = std::string("dumpasn1 -z ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  if (pipe != nullptr) {
    char chunk[512];
    while (fgets(chunk, sizeof(chunk), pipe) != nullptr) text += chunk;
    *exit_code = pclose(pipe);
  }
  std::remove(path);
  return text;
}

std::vector<uint8_t> RingedFingerImage(uint32_t w, uint32_t h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h, 255);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Dividing by 2.0 makes the subtraction floating point, so pixels left of or above the
      // centre don't wrap around as unsigned.
      const double d = std::hypot(x - w / 2.0, y - h / 2.0);
      // Values stay within 38 to 218, so the cast fits.
      if (d < 0.45 * std::min(w, h)) p[y * w + x] = static_cast<uint8_t>(128 + 90 * std::sin(d * 2 * M_PI / 8.0));
    }
  }
  return p;
}

}  // namespace matcher_testing

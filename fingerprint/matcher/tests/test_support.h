// Shared fixtures of the matcher tests: owning handles for the library's objects, a base
// fixture that checks every test returns the heap to where it started, and a runner that
// makes each allocation of an operation fail in turn.
#ifndef FINGERPRINT_MATCHER_TESTS_TEST_SUPPORT_H_
#define FINGERPRINT_MATCHER_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/extract/minutiae_record.h"
#include "fingerprint/matcher/extract/minutiae_set.h"
#include "fingerprint/matcher/templates/multitemplate.h"
#include "fingerprint/matcher/toolbox/tlv.h"

namespace matcher_testing {

struct TemplateDeleter {
  void operator()(kq_template* t) const { kq_template_delete(t); }
};
struct PropertiesDeleter {
  void operator()(kq_properties* p) const { kq_properties_delete(p); }
};
struct ImageDeleter {
  void operator()(kq_image* i) const { kq_image_delete(i); }
};
struct TransformDeleter {
  void operator()(kq_transform* t) const { kq_transform_release(t); }
};
struct MultitemplateDeleter {
  void operator()(kq_multitemplate* m) const { kq_multitemplate_destroy(m); }
};
using TemplatePtr = std::unique_ptr<kq_template, TemplateDeleter>;
using PropertiesPtr = std::unique_ptr<kq_properties, PropertiesDeleter>;
using ImagePtr = std::unique_ptr<kq_image, ImageDeleter>;
using TransformPtr = std::unique_ptr<kq_transform, TransformDeleter>;
using MultitemplatePtr = std::unique_ptr<kq_multitemplate, MultitemplateDeleter>;
struct ExtractContextDeleter {
  void operator()(kq_extract_context* s) const { kq_extract_context_release(s); }
};
using ExtractContextPtr = std::unique_ptr<kq_extract_context, ExtractContextDeleter>;

using Bytes = std::vector<uint8_t>;

TemplatePtr MakeTemplate(uint32_t type, const Bytes& bytes);
Bytes BytesOf(const kq_template* t);
uint64_t LiveBlocks();

// Checks that each test gives back every block it took, and resets the failure injection
// and the process-wide settings list around it.
class MatcherTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  uint64_t live_at_start_ = 0;
};

// Which allocations a sweep makes fail.
enum class Sweep {
  kEvery,  // each one in turn
  // Each one in turn on the host. Under the ARM emulator, where a long operation's sweep
  // costs minutes (every run repeats the operation up to the failing allocation), each of
  // the first kDenseSweepAllocations, then every kSparseSweepStride-th: every stage of the
  // operation still has its allocations failed, checked the same way.
  kSampledUnderEmulator,
};
constexpr uint64_t kDenseSweepAllocations = 64;
constexpr uint64_t kSparseSweepStride = 8;

// Runs op with the 1st, 2nd, ... allocation failing (those `sweep` picks) until a run
// completes without hitting the failure; after each run the heap must be back where it
// was. op learns whether the run had a failure injected from kq_alloc_failure_hit() (known
// only afterwards, so it must handle both).
void ForEachAllocationFailure(const std::function<void()>& op, Sweep sweep = Sweep::kEvery);

// The allocation a sweep makes fail after the n-th (1, 2, ...).
uint64_t NextSweptAllocation(uint64_t n, Sweep sweep, bool under_emulator);

// How many runs with a failure a sweep makes, in this build, over an operation of
// `allocations` allocations: what a test's "more than N allocations failed" checks compare with.
uint64_t SweptFailures(uint64_t allocations, Sweep sweep);

// A minutiae record of the given minutiae at 197 pixels per centimetre, 300 x 400 pixels,
// with product identifier 0x11223344, finger position 2, impression type 1 and finger
// quality 77.
kq_minutiae_record MinutiaeRecord(std::initializer_list<kq_minutia> minutiae);

// A w x h image of concentric ridges (period 8) inside a disc of 0.45 the shorter side, on
// a white (255) background.
std::vector<uint8_t> RingedFingerImage(uint32_t w, uint32_t h);

// One BER-TLV element (one- or two-byte tag) with its length in the shortest form.
Bytes El(uint32_t tag, const Bytes& value);
// The parts one after the other.
Bytes Cat(std::initializer_list<Bytes> parts);
// The value bytes of an element found by the lookups (empty when absent).
Bytes ValueOf(const kq_tlv_element& e);

// True when the dumpasn1 tool is installed.
bool HaveDumpAsn1();
// Runs dumpasn1 -z over bytes (through a per-call temporary file) and returns its output;
// *exit_code gets its exit status.
std::string DumpAsn1(const Bytes& bytes, int* exit_code);

}  // namespace matcher_testing

#endif  // FINGERPRINT_MATCHER_TESTS_TEST_SUPPORT_H_

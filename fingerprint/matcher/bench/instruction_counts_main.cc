// Runs one verification operation a given number of times for instruction counting under
// callgrind: inputs are prepared first, and only RunMeasured (which the counting script names
// with --toggle-collect) runs the calls, so setup is not counted. Usage:
//   fp_matcher_instruction_counts OPERATION CALLS
//   fp_matcher_instruction_counts --list
// Prints "OPERATION CALLS" on success; 2 for an unknown operation or a bad count.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/bench/verify_inputs.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/verify/minutiae_map.h"
#include "fingerprint/matcher/verify/qox_block.h"
#include "fingerprint/matcher/verify/ridgemap.h"
#include "fingerprint/matcher/verify/ridgemap_compare.h"

namespace {

using Step = std::function<void()>;

// Counted region: the callgrind toggle names this function.
__attribute__((noinline)) void RunMeasured(const Step& step, long calls) {
  // The count covers the whole step: the std::function call, the result buffers it sets up and the
  // release of its outputs. Work placed in a step is therefore counted on each of the calls.
  for (long i = 0; i < calls; ++i) step();
}

// Holds both blocks so that a single shared pointer in the step keeps them alive together.
struct SpectralPair {
  std::vector<uint8_t> a = verify_inputs::Block(0, 0), b = verify_inputs::Block(2, 1);
};

Step QoxSearch(uint32_t flags) {
  auto pair = std::make_shared<SpectralPair>();
  // Sized from the same blocks and flags that the search receives, so a change to one must be made
  // to the other. It is allocated here, outside the count, and reused by each call.
  auto work = std::make_shared<std::vector<uint8_t>>(
      kq_qox_work_size(pair->a.data(), pair->a.size(), pair->b.data(), pair->b.size(), flags) * 9 + 64);
  // The shared pointers are captured by value because std::function needs a copyable callable and
  // the inputs must outlive this function.
  return [pair, work, flags] {
    // Set up afresh on each call, so nothing one search writes can become input to the next.
    uint16_t result[KQ_QOX_RESULT_VALUES] = {0, 18, 0};
    kq_qox_alignment alignment{};
    kq_qox_search(work->data(), work->size(), pair->a.data(), pair->a.size(), pair->b.data(), pair->b.size(), 0,
                  result, nullptr, &alignment, flags);
  };
}

// Owns the buffer that kq_ridgemap_extract hands back through data. A copy would free the same
// buffer twice, so it is only held through a shared_ptr or as a local.
struct Coded {
  uint8_t* data = nullptr;
  uint16_t length = 0;
  ~Coded() { kq_free(data); }
};

Step RidgemapCompare() {
  kq_ridgemap_params params;
  kq_ridgemap_default_params(&params);
  auto a = std::make_shared<Coded>(), b = std::make_shared<Coded>();
  // The temporary vector lives until the end of this full expression, so its pixels are valid for
  // the duration of the call and no longer.
  kq_ridgemap_extract(verify_inputs::Impression(160, 160, 4).data(), 160, 160, &a->data, &a->length, nullptr,
                      nullptr, &params);
  kq_ridgemap_extract(verify_inputs::Impression(160, 160, 5).data(), 160, 160, &b->data, &b->length, nullptr,
                      nullptr, &params);
  return [a, b] {
    int16_t features[KQ_RIDGEMAP_FEATURES];
    // Passed by address with the array's capacity as its starting value, so it has to be set again
    // before each compare.
    uint8_t count = KQ_RIDGEMAP_FEATURES;
    kq_ridgemap_alignment alignment{};
    kq_ridgemap_compare(a->data, a->length, b->data, b->length, features, &count, &alignment, nullptr);
  };
}

Step RidgemapExtract(int width, int height) {
  auto pixels = std::make_shared<std::vector<uint8_t>>(verify_inputs::Impression(width, height, 3));
  return [pixels, width, height] {
    kq_ridgemap_params params;
    kq_ridgemap_default_params(&params);
    // Declared inside the step so that each call releases its own output; that release is part of
    // the count.
    Coded out;
    // Height goes before width here, the reverse of Impression. Only the 88 x 112 operation would
    // reveal a swap, since the other one is square.
    kq_ridgemap_extract(pixels->data(), static_cast<int16_t>(height), static_cast<int16_t>(width), &out.data,
                        &out.length, nullptr, nullptr, &params);
  };
}

// Owns both templates for as long as a copy of the step exists.
struct Templates {
  kq_template* first = nullptr;
  kq_template* second = nullptr;
  ~Templates() {
    kq_template_delete(first);
    kq_template_delete(second);
  }
};

Step MinutiaeMapMatch() {
  auto t = std::make_shared<Templates>();
  kq_properties* props = kq_properties_create();
  kq_setting_set_sensor_size(props, 6);
  t->first = verify_inputs::Extract74(props, verify_inputs::Impression(160, 160, 1), 160, 160);
  t->second = verify_inputs::Extract74(props, verify_inputs::Impression(160, 160, 2), 160, 160);
  // The properties serve the two extractions only and are gone before the step runs, so the step
  // must not use them.
  kq_properties_delete(props);
  return [t] {
    // These pointers are borrowed from the templates and are not freed here. Looking them up
    // belongs to the counted work.
    const uint8_t *a = nullptr, *b = nullptr;
    uint32_t la = 0, lb = 0;
    kq_template_get_format_data(t->first, 2, &a, &la);
    kq_template_get_format_data(t->second, 2, &b, &lb);
    uint16_t result[KQ_MINUTIAE_MAP_RESULT_VALUES] = {0, 10, 0};
    kq_minutiae_alignment alignment{};
    kq_minutiae_map_match(a, la, b, lb, result, 0, nullptr, &alignment, 3);
  };
}

// Unlike in MinutiaeMapMatch, the properties live as long as the step, because each call extracts
// again.
struct Frame {
  std::vector<uint8_t> pixels;
  kq_properties* props = kq_properties_create();
  ~Frame() { kq_properties_delete(props); }
};

Step Extract(uint32_t type, int width, int height) {
  auto frame = std::make_shared<Frame>();
  frame->pixels = verify_inputs::Impression(width, height, 0);
  kq_setting_set_sensor_size(frame->props, 6);
  return [frame, width, height, type] {
    // Deleting the result at once keeps memory from growing with the number of calls, and puts the
    // release in the count.
    kq_template_delete(verify_inputs::Extract(frame->props, frame->pixels, width, height, type));
  };
}

// Preparation is deferred behind make, so listing the names or giving an unknown one prepares no
// inputs.
struct Operation {
  const char* name;
  std::function<Step()> make;
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"qox_search_3_sampled", [] { return QoxSearch(0x18); }},
      {"qox_search_3", [] { return QoxSearch(0x18 | KQ_QOX_NO_SAMPLING); }},
      {"qox_search_24_sampled", [] { return QoxSearch(0x18 | KQ_QOX_ALL_ANGLES); }},
      {"qox_search_24", [] { return QoxSearch(0x18 | KQ_QOX_ALL_ANGLES | KQ_QOX_NO_SAMPLING); }},
      {"ridgemap_compare", RidgemapCompare},
      {"ridgemap_extract_160", [] { return RidgemapExtract(160, 160); }},
      {"ridgemap_extract_88x112", [] { return RidgemapExtract(88, 112); }},
      {"minutiae_map_match", MinutiaeMapMatch},
      {"extract_74_160", [] { return Extract(74, 160, 160); }},
      {"extract_74_88x112", [] { return Extract(74, 88, 112); }},
      {"extract_67_160", [] { return Extract(67, 160, 160); }},
  };
  return operations;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Operation& op : Operations()) std::printf("%s\n", op.name);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OPERATION CALLS | --list\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long calls = std::strtol(argv[2], &end, 10);
  // Requires the whole argument to be a positive decimal number: "12x" stops at the x, an empty
  // argument leaves end at its start, and "0" or "-3" fails the last test.
  if (end == argv[2] || *end != '\0' || calls <= 0) {
    std::fprintf(stderr, "bad call count: %s\n", argv[2]);
    return 2;
  }
  for (const Operation& op : Operations()) {
    if (std::strcmp(op.name, argv[1]) != 0) continue;
    // All preparation happens in this call, before the counted function is entered.
    const Step step = op.make();
    RunMeasured(step, calls);
    std::printf("%s %ld\n", op.name, calls);
    return 0;
  }
  std::fprintf(stderr, "unknown operation: %s\n", argv[1]);
  return 2;
}

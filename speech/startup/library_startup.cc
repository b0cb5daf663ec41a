// The library's start-up unit: what must exist before the first native call, set up by a
// static initializer when the loader maps the library (there is no JNI_OnLoad). It runs on
// the loading thread, starts no thread, and runs before the error-code registrations of
// speech/common (init priority 1001) and before every initializer of default priority, the
// base library's and abseil's among them:
//   1. keeps the build-information record in the library;
//   2. registers the portable layer factories, 3. then the NEON ones;
//   4. limits the NEON build's quantized matrix product (gemmlowp) to one worker thread,
//   5. then the portable build's (the same library call: both builds share gemmlowp).
// This object must be linked whole (it is an object library): nothing calls into it.
#include <string>

#include "eight_bit_int_gemm/eight_bit_int_gemm.h"
#include "speech/common/error_code.h"
#include "speech/engines/net/layer_factory_table.h"
#include "speech/startup/build_info.h"

namespace voxlet_startup {

#ifndef VOXLET_BUILD_TARGET
#define VOXLET_BUILD_TARGET "zarnex_voxlet_jni"
#endif

__attribute__((used)) const BuildInfo kBuildInfo = {"unknown", "voxlet", 0, 0,
                                                     VOXLET_BUILD_TARGET};

namespace {

// Referencing the registry keeps its object, and with it the error-code registrations that
// follow this unit's initializer, in a statically linked library.
__attribute__((used)) void (*const kErrorRegistry)(const std::string&, const std::string&,
                                                   int32_t, const std::string&) =
    &trovi::RegisterErrorCode;

struct LibraryStartup {
  LibraryStartup() {
    // 1. Only the reference matters.
    const BuildInfo* volatile info = &kBuildInfo;
    (void)info;
    qel::RegisterPortableLayerFactories();
    qel::RegisterNeonLayerFactories();
    gemmlowp::eight_bit_int_gemm::SetMaxNumThreads(1);  // the NEON build's products
    gemmlowp::eight_bit_int_gemm::SetMaxNumThreads(1);  // the portable build's
  }
};

__attribute__((init_priority(1000))) const LibraryStartup kLibraryStartup;

}  // namespace
}  // namespace voxlet_startup

#undef VOXLET_BUILD_TARGET

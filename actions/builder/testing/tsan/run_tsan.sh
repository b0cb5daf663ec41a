#!/usr/bin/env bash
# Runs the builder's test binaries that hold threaded cases under ThreadSanitizer: a
# throw-away build in build/tsan (not a preset, and not part of CI), then every case of the
# four sets below, each binary stopping at its first report. The threaded cases are the
# builds against a re-initializing process state, the lock-free map's readers against its
# writer, localization across a locale switch, and the language and region interning.
# Exits 0 only when every binary passes without a report. Usage: actions/builder/testing/tsan/run_tsan.sh [-j N]
#
# Two things make the run trustworthy with this system's uninstrumented protobuf and abseil:
# - GCC defines __SANITIZE_THREAD__ under -fsanitize=thread, and protobuf's map_field.h then
#   adds two counters to MapFieldBase. Instrumented code would lay the class out 8 bytes
#   longer than libprotobuf.so does, and the first map parse inside the library (the feature
#   set map's) crashes on a misread pointer. The macro is undefined so both sides agree;
#   _GLIBCXX_TSAN keeps libstdc++'s shared_ptr on the path ThreadSanitizer understands.
# - absl::Mutex locks inside the uninstrumented libabsl_synchronization, unseen, so every
#   access it guards would be reported. absl_mutex_annotations.cc, preloaded, tells
#   ThreadSanitizer about each lock and unlock.
set -euo pipefail
cd "$(dirname "$0")/../../../.."

jobs=4
if [ "${1:-}" = "-j" ] && [ -n "${2:-}" ]; then jobs=$2; fi

build=build/tsan
flags="-fsanitize=thread -U__SANITIZE_THREAD__ -D_GLIBCXX_TSAN=1"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATIVE_WERROR=ON \
  -DNATIVE_SANITIZE=OFF "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  > "$build.configure.log" 2>&1 || { tail -n 30 "$build.configure.log"; exit 1; }

binaries=(
  actions/builder/offact_jni_build_test
  actions/builder/actions_builder_tests
  actions/i18n/message_map/tests/actions_message_map_test
  actions/i18n/identifiers/actions_i18n_identifiers_test
)
# The builder's test program holds more than the registries: only their suites (the
# string hashes, the lock-free map and the registerer) run here.
declare -A filters=(
  [actions_builder_tests]='StringHashTest.*:LockFreeHashMapTest.*:LockFreeHashMapDeathTest.*:RegistererTest.*:RegistererDeathTest.*'
)
targets=()
for binary in "${binaries[@]}"; do targets+=("$(basename "$binary")"); done
cmake --build "$build" --target "${targets[@]}" -j "$jobs" > "$build.build.log" 2>&1 ||
  { grep -E -A5 'error|FAILED' "$build.build.log" | head -n 60; exit 1; }

preload=$build/absl_mutex_annotations.so
g++ -std=c++17 -O1 -g -fPIC -shared $flags -Wall -Wextra -Werror \
  actions/builder/testing/tsan/absl_mutex_annotations.cc -o "$preload"

status=0
for binary in "${binaries[@]}"; do
  name=$(basename "$binary")
  log=$build/$name.tsan.log
  if LD_PRELOAD=$PWD/$preload TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
       "$build/$binary" "--gtest_filter=${filters[$name]:-*}" > "$log" 2>&1; then
    echo "clean: $name, $(grep -E '^\[  PASSED  \]' "$log")"
  else
    echo "FAILED: $name, see $log"
    grep -E -A30 'WARNING: ThreadSanitizer|ERROR: ThreadSanitizer' "$log" | head -n 60 || tail -n 30 "$log"
    status=1
  fi
done
exit $status

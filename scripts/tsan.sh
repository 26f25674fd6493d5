#!/usr/bin/env bash
# Builds the threaded parts under ThreadSanitizer in a separate build folder and runs the
# tests labelled "tsan" (tests/CMakeLists.txt names them): the bus layer, the kit's thread
# primitives, GUIDs, converters and bus request-reply helper on the bus layer's real
# dispatcher threads (in-process and over NATS), and the registry, values and trees used
# from several threads.
set -euo pipefail
cd "$(dirname "$0")/.."

# Its own variable: the test command's BUILD_DIR names the sanitizer build, which cannot
# be reconfigured for ThreadSanitizer.
build=${TSAN_BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEPHRIN_TSAN=ON -DZEPHRIN_WERROR=ON \
  -DZEPHRIN_BENCH=OFF
cmake --build "$build" -j "$jobs" --target tsan_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" -L tsan --output-on-failure -j "$jobs" --timeout 300

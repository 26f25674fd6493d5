#!/usr/bin/env bash
# Builds the bus layer and its tests under ThreadSanitizer in a separate build folder
# and runs the bus layer's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEPHRIN_TSAN=ON -DZEPHRIN_WERROR=ON \
  -DZEPHRIN_BENCH=OFF
cmake --build "$build" -j "$jobs" --target kovqv test_kovqv
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" -L platform/kovqv -E KovqvFuzz --output-on-failure -j "$jobs" --timeout 300

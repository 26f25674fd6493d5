#!/usr/bin/env bash
# Builds the threaded parts under ThreadSanitizer in a separate build folder and runs
# their tests: the bus layer, and the kit's thread primitives, GUIDs and bus
# request-reply helper on the bus layer's real dispatcher threads (in-process and over
# NATS).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEPHRIN_TSAN=ON -DZEPHRIN_WERROR=ON \
  -DZEPHRIN_BENCH=OFF
cmake --build "$build" -j "$jobs" --target test_kovqv test_KovUtil
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" -L platform/kovqv -E KovqvFuzz --output-on-failure -j "$jobs" --timeout 300
ctest --test-dir "$build" -L KovUtil -R 'RequestReply|NvkQvSession|NvkBasic|NvkTimedWait|NvkIoChannel|MGUIDGenerator|MUConverter' \
  --output-on-failure -j "$jobs" --timeout 300

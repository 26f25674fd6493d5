#!/usr/bin/env bash
# Builds the threaded parts under ThreadSanitizer in a separate build folder and runs
# their tests: the bus layer, the kit's thread primitives, GUIDs, converters and bus
# request-reply helper on the bus layer's real dispatcher threads (in-process and over
# NATS), and the registry, values and trees used from several threads.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEPHRIN_TSAN=ON -DZEPHRIN_WERROR=ON \
  -DZEPHRIN_BENCH=OFF
cmake --build "$build" -j "$jobs" --target test_kovqv test_KovUtil test_metadata test_data test_message \
  test_kovdlx test_jms
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" -L platform/kovqv -E KovqvFuzz --output-on-failure -j "$jobs" --timeout 300
ctest --test-dir "$build" -L KovUtil -R 'RequestReply|NvkQvSession|NvkBasic|NvkTimedWait|NvkIoChannel|MGUIDGenerator|MUConverter|MMessageBundle' \
  --output-on-failure -j "$jobs" --timeout 300
# Values, trees and the class registry used from several threads at once.
ctest --test-dir "$build" -L 'metadata|data|message' -R 'Thread|Concurrent|Several|AcrossThreads|MXsdRegistry' \
  --output-on-failure -j "$jobs" --timeout 300
# The JMS client library's broker with receivers on several threads, a receive woken by
# a closing connection, and shared connections made and released on several threads.
ctest --test-dir "$build" -L 'platform/kovdlx|jms' \
  -R 'ConcurrentReceivers|ClosingTheConnectionWakes|WhileItWaits|ThreadsShareAndRelease' \
  --output-on-failure -j "$jobs" --timeout 300

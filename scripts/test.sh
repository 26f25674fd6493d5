#!/usr/bin/env bash
# Installs what is missing, builds the test configuration under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with CTest, then the threaded tests under
# ThreadSanitizer. JOBS (default: the number of processors) sets the parallel build steps
# and tests. Each run fails when a nats-server, broker or Java process that a test
# started is still running at its end (tests/leftovers/LeftoverCheck.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${BUILD_DIR:-build-test}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEPHRIN_SANITIZE=ON -DZEPHRIN_WERROR=ON
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
check=$build/tests/zephrin_leftover_check
tsan_build=${TSAN_BUILD_DIR:-build-tsan}

# No password, "#!" password form, statement or built-in secret in any log the run wrote:
# the servers' logs the test fixtures kept (support/ServerProcess.h) and CTest's own, of
# both runs. Checked however the run ends, a failed test or build included.
check_logs() {
  local status=$? found=0 secrets
  local logs=("$build/test-logs" "$build/Testing/Temporary" "$tsan_build/test-logs" "$tsan_build/Testing/Temporary")
  secrets=$(mktemp)
  if ! grep -hoP 'kBuiltIn\w+\[\] = "\K[^"]+' kovsec/kovSecSetting.h > "$secrets"; then
    rm -f "$secrets"
    echo "test.sh: no built-in secret found in kovsec/kovSecSetting.h to search the logs for" >&2
    exit 1
  fi
  printf '%s\n' "s3cret" "wonderland" >> "$secrets"  # the fixtures' passwords
  grep -rlaF -f "$secrets" "${logs[@]}" 2>/dev/null && found=1
  grep -rlaE '#![A-Za-z0-9+/]{8,}|VFMxLjAA|TS1\.0' "${logs[@]}" 2>/dev/null && found=1
  rm -f "$secrets"
  if [ "$found" -ne 0 ]; then
    echo "test.sh: the logs above show a password, a statement or a secret" >&2
    exit 1
  fi
  # A failed run keeps its servers' logs for a look at what went wrong.
  if [ "$status" -eq 0 ]; then rm -rf "$build/test-logs" "$tsan_build/test-logs"; fi
  exit "$status"
}
# Logs of an earlier run are not this run's.
rm -rf "$build/test-logs" "$tsan_build/test-logs" "$build/Testing/Temporary" "$tsan_build/Testing/Temporary"
trap check_logs EXIT
"$check" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# The threading tests once more, under ThreadSanitizer.
JOBS=$jobs "$check" bash scripts/tsan.sh

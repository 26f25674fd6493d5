#!/usr/bin/env bash
# Installs what is missing, builds the kit (release configuration, no tests or
# benchmarks) and installs it into the prefix given as the first argument (default
# /usr/local): the libraries, the public headers, the CMake package, zephrin.pc and the
# tools yxlisten and yxsend. Then the installed tools show the kit at work: two programs
# reach each other over the bus daemon, which the bus layer starts when none runs.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${1:-/usr/local}
bash scripts/install-deps.sh

build=${RELEASE_BUILD_DIR:-build-release}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRIN_TESTS=OFF -DZEPHRIN_BENCH=OFF
cmake --build "$build" -j "$jobs"
cmake --install "$build" --prefix "$prefix"
# A system library folder needs the loader's cache refreshed to see new libraries.
if [ "$(id -u)" -eq 0 ] && command -v ldconfig >/dev/null; then ldconfig; fi

# The installed programs find the kit's libraries relative to themselves.
bash scripts/exchange.sh "$prefix/bin"

#!/usr/bin/env bash
# Installs what is missing, builds the kit (release configuration, no tests or
# benchmarks) and installs it into the prefix given as the first argument (default
# /usr/local): the libraries of the 5.4 kit and of the 5.0 line, the public headers, the
# CMake package, zephrin.pc and zephrin50.pc, the tools yxlisten and yxsend, the servers and
# their man pages. Then the installed tools show the kit at work: two programs reach each
# other over the bus daemon on port 7500, which the bus layer starts when none runs; a
# daemon started for this exchange is stopped again by its pid. JOBS sets the parallel
# build steps (default: the number of processors).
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
daemon_was_running=no
if (exec 3<>/dev/tcp/127.0.0.1/7500) 2>/dev/null; then daemon_was_running=yes; fi
status=0
bash scripts/exchange.sh "$prefix/bin" || status=$?
if [ "$daemon_was_running" = no ]; then
  # The bus layer keeps the pid of the daemon it started in the user's private folder.
  runtime=${XDG_RUNTIME_DIR:-}
  case "$runtime" in /*) ;; *) runtime=/tmp ;; esac
  pid_file=$runtime/kovqv-$(id -u)/daemon-7500.pid
  if [ -f "$pid_file" ] && [ ! -L "$pid_file" ]; then
    pid=$(cat "$pid_file")
    if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = nats-server ]; then
      kill "$pid" && echo "stopped the bus daemon started for the exchange (pid $pid)"
    fi
  fi
fi
exit "$status"

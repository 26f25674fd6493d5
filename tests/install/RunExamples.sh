#!/usr/bin/env bash
# Builds examples/ against the kit installed under PREFIX (a CMake project that finds the
# kit with find_package) and runs its three programs as the examples' README says: the
# thin body on the in-process bus; the calculator's server and client, and the order
# publisher and subscriber (over a copy of orders.dat naming this run's daemon), through a
# nats-server of this run on a free loopback port. Everything it starts is stopped by its
# pid. No LD_LIBRARY_PATH: the programs find the kit through their run paths.
#
#   RunExamples.sh PREFIX EXAMPLES_SOURCE WORK CMAKE GENERATOR CXX
set -euo pipefail
prefix=$1 source=$2 work=$3 cmake=$4 generator=$5 cxx=$6

unset LD_LIBRARY_PATH KOVQV_TRANSPORT
export KOVQV_NO_AUTOSTART=1

rm -rf "$work"
mkdir -p "$work"
"$cmake" -S "$source" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
bin=$work/build

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/*.out; do
    echo "--- $log" >&2
    cat "$log" >&2
  done
  exit 1
}

# 1. The thin body: no repository, no daemon.
timeout 60 "$bin/thin_body" >"$work/thin.out" 2>&1 || fail "thin_body"
grep -q 'received {/shop/Order {id, i4, 7I4} {item, string, "kettle"}}' "$work/thin.out" || fail "thin_body printed"

# A daemon of this run's own, on a port the system picks.
nats-server -a 127.0.0.1 -p -1 -l "$work/nats.log" &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(grep -o 'client connections on 127.0.0.1:[0-9]*' "$work/nats.log" 2>/dev/null | grep -o '[0-9]*$' || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "nats-server did not start"
daemon=tcp:$port

# 2. The calculator: a server in one process, its client in another.
"$bin/calc_server" "$daemon" >"$work/server.out" 2>&1 &
server=$!
pids+=($server)
timeout 60 "$bin/calc_client" "$daemon" 20 22 >"$work/client.out" 2>&1 || fail "calc_client"
grep -qx '20 + 22 = 42' "$work/client.out" || fail "calc_client printed"
kill "$server"
wait "$server" || fail "calc_server ended with status $?"
grep -q 'add(20, 22) = 42' "$work/server.out" || fail "calc_server printed"

# 3. Orders over the repository file, with this run's daemon in place of tcp:7500.
sed "s/\"tcp:7500\"/\"$daemon\"/" "$source/orders/orders.dat" >"$work/orders.dat"
grep -q "\"$daemon\"" "$work/orders.dat" || fail "orders.dat names no daemon tcp:7500"
timeout 60 "$bin/order_subscriber" "$work/orders.dat" >"$work/subscriber.out" 2>&1 &
subscriber=$!
pids+=($subscriber)
for _ in $(seq 100); do
  grep -q '^listening on shop.orders' "$work/subscriber.out" && break
  kill -0 "$subscriber" 2>/dev/null || break
  sleep 0.1
done
# A message sent before the subscription reaches the daemon is gone: send a few.
timeout 60 "$bin/order_publisher" "$work/orders.dat" 20 >"$work/publisher.out" 2>&1 || fail "order_publisher"
wait "$subscriber" || fail "order_subscriber ended with status $?"
grep -q 'received {/shop/class/Order {id, /kovra/public/scalar/yx/i4, 42I4} {item, /kovra/public/scalar/yx/string, "teapot"}}' \
  "$work/subscriber.out" || fail "order_subscriber printed"
echo "the examples built against $prefix and ran"

#!/usr/bin/env bash
# Two programs reach each other over the bus: yxlisten listens on a subject of its own,
# yxsend sends it a text, again and again until the listener shows it or the time limit
# (EXCHANGE_TIME_LIMIT seconds, 60 by default) has passed. Prints what the listener
# received, stops it by its pid and exits 0; when nothing arrived it prints the
# listener's output and the last sender's, and exits 1.
#
# Usage: exchange.sh <folder of yxlisten and yxsend> [daemon]
# Without a daemon both use the one on this host at port 7500, which the bus layer
# starts when nothing listens there (it keeps running afterwards for the next programs).
set -euo pipefail

bin=${1:?usage: exchange.sh <folder of yxlisten and yxsend> [daemon]}
daemon=${2:-}
limit=${EXCHANGE_TIME_LIMIT:-60}

daemon_args=()
if [ -n "$daemon" ]; then daemon_args=(-daemon "$daemon"); fi
subject="zephrin.exchange.$$"
text="hello-from-yxsend-$$"

work=$(mktemp -d)
listener_out=$work/yxlisten.out
sender_out=$work/yxsend.out
: >"$sender_out"
listener=
finish() {
  if [ -n "$listener" ]; then
    kill "$listener" 2>/dev/null || true
    wait "$listener" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

"$bin/yxlisten" "$subject" "${daemon_args[@]}" >"$listener_out" 2>&1 &
listener=$!

received=no
deadline=$((SECONDS + limit))
while [ "$SECONDS" -lt "$deadline" ]; do
  # The listener ends only on an error; its output then says which.
  if ! kill -0 "$listener" 2>/dev/null; then break; fi
  "$bin/yxsend" "$subject" "$text" "${daemon_args[@]}" >"$sender_out" 2>&1 || true
  # A message sent before the listener subscribed is gone: wait a little, then resend.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if grep -q "\"$text\"" "$listener_out"; then received=yes; break 2; fi
    sleep 0.1
  done
done

if [ "$received" = yes ]; then
  echo "yxlisten received on $subject:"
  # The listener's banner ends with an empty line; what follows is the message.
  sed '1,/^$/d' "$listener_out"
  exit 0
fi
if kill -0 "$listener" 2>/dev/null; then
  echo "nothing arrived within ${limit} s; yxlisten printed:" >&2
else
  echo "yxlisten ended before anything arrived; it printed:" >&2
fi
cat "$listener_out" >&2
echo "the last yxsend printed:" >&2
cat "$sender_out" >&2
exit 1

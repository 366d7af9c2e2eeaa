#!/usr/bin/env bash
# Runs a command on a private Xvfb display. Xvfb picks a free display number
# itself (-displayfd), so any number of these can run side by side.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: with-xvfb.sh [--abstract-only] command [args...]" >&2
  exit 2
fi

fifo_dir=$(mktemp -d)
cleanup() {
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$fifo_dir"
}
trap cleanup EXIT

mkfifo "$fifo_dir/display"
exec {display_fd}<>"$fifo_dir/display"

# --abstract-only: for a server inside a network namespace of its own (a test
# host). It sees none of the other displays' abstract sockets, so while it
# looks for a free number it would replace their socket files in
# /tmp/.X11-unix and cut off their clients; it listens on its abstract socket
# only, which its clients in the same namespace reach.
listen=(-nolisten tcp)
if [ "${1:-}" = "--abstract-only" ]; then
  listen+=(-nolisten unix)
  shift
fi

# Xvfb servers that start at the same moment can contend for a display
# number, and now and then one of them never reports one or gives up: such a
# server is stopped and another one started.
display=""
for attempt in 1 2 3; do
  Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 "${listen[@]}" -noreset >"$fifo_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    if read -r -t 0.1 display <&"$display_fd" && [ -n "$display" ]; then break 2; fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  done
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
if [ -z "$display" ]; then
  echo "with-xvfb.sh: Xvfb gave no display number:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 2
fi
export DISPLAY=":$display"
"$@"

#!/usr/bin/env bash
# Runs a command on a private Xvfb display. Xvfb picks a free display number
# itself (-displayfd), so any number of these can run side by side.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: with-xvfb.sh [--abstract-only] command [args...]" >&2
  exit 2
fi

work_dir=$(mktemp -d)
xvfb_pid=""

# Stops the server and waits until it has ended. Xvfb notes a SIGTERM in a
# flag that it looks at just before it goes to sleep; a signal that lands in
# between is seen only when the server next wakes, which with no client left
# is its screen-saver timer, ten minutes on. So the signal is sent again until
# the server has ended, and one that is still there after ten seconds is
# killed.
stop_server() {
  local pid=$1
  for tick in $(seq 1 100); do
    if (( tick % 5 == 1 )); then kill -TERM "$pid" 2>/dev/null || break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  if [ -n "$xvfb_pid" ]; then stop_server "$xvfb_pid"; fi
  rm -rf "$work_dir"
}
trap cleanup EXIT

# --abstract-only: for a server inside a network namespace of its own (a test
# host). It sees none of the other displays' abstract sockets, so while it
# looks for a free number it would replace their socket files in
# /tmp/.X11-unix and cut off their clients; it listens on its abstract socket
# only, which its clients in the same namespace reach, and takes its number
# as namespace-xvfb.sh says.
server=(Xvfb -displayfd 1 -nolisten tcp)
if [ "${1:-}" = "--abstract-only" ]; then
  server=("$(dirname "$0")/namespace-xvfb.sh")
  shift
fi

# Xvfb servers that start at the same moment can contend for a display
# number, and now and then one of them never reports one or gives up: such a
# server is stopped and another one started. Each server writes its number
# into a file of its own, so that a number that a stopped server writes at
# its end is never taken for the next one's; the number counts once its line
# is whole (a read from a pipe with a time-out could return its first digits
# only, and the next read the rest: display 17 taken for 7, another test's).
display=""
for attempt in 1 2 3; do
  report="$work_dir/display$attempt"
  "${server[@]}" -screen 0 1280x1024x24 -noreset >"$report" 2>"$work_dir/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    if read -r display <"$report" && [ -n "$display" ]; then break 2; fi
    display=""
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  stop_server "$xvfb_pid"
  xvfb_pid=""
done
if [ -z "$display" ]; then
  echo "with-xvfb.sh: Xvfb gave no display number:" >&2
  cat "$work_dir/xvfb.log" >&2
  exit 2
fi
export DISPLAY=":$display"
status=0
"$@" || status=$?
if [ "$status" -gt 128 ]; then
  echo "with-xvfb.sh: the command was ended by signal $((status - 128))" >&2
fi
if [ "$status" -ne 0 ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
  echo "with-xvfb.sh: the X server of display $DISPLAY ended while the command ran:" >&2
  cat "$work_dir/xvfb.log" >&2
fi
exit "$status"

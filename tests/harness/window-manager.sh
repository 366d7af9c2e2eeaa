#!/usr/bin/env bash
# Runs a window manager (openbox, which follows the desktop window manager
# conventions, EWMH) on the display DISPLAY names, for the tests that show
# what users meet on a desktop: where a new window opens, which window has
# the focus, what a task list names. Prints "ready" once the manager has
# taken the screen, then runs until it is ended (SIGTERM) or the display
# goes away.
#
# It reads the system's default settings only: a user's own configuration
# would make the tests depend on the machine they run on.
set -euo pipefail

if [ -z "${DISPLAY:-}" ]; then
  echo "window-manager.sh: DISPLAY is not set" >&2
  exit 2
fi

own_dir=$(mktemp -d)
wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then
    kill -TERM "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  fi
  rm -rf "$own_dir"
}
trap cleanup EXIT
trap 'exit 0' TERM INT

export XDG_CONFIG_HOME="$own_dir/config" XDG_CACHE_HOME="$own_dir/cache" XDG_DATA_HOME="$own_dir/data"
openbox --sm-disable >"$own_dir/log" 2>&1 &
wm_pid=$!

# A manager announces itself on the root window (_NET_SUPPORTING_WM_CHECK)
# once it manages the screen.
for _ in $(seq 1 200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    echo ready
    wait "$wm_pid" || true
    wm_pid=""
    exit 0
  fi
  if ! kill -0 "$wm_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
echo "window-manager.sh: openbox did not take the display $DISPLAY:" >&2
cat "$own_dir/log" >&2
exit 1

#!/usr/bin/env bash
# Makes the README's pictures in docs/ from the real programs: the main job
# on a private Xvfb display, in a network (and host name) of its own so that
# it meets no site already running here, driven with xdotool and captured
# with ImageMagick's import.
#   scripts/screenshots.sh            (root, or unprivileged user namespaces)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

case "${1:-}" in
  "")
    bash scripts/build.sh normal programs
    if [ "$(id -u)" -eq 0 ]; then
      exec unshare --net --uts -- bash "$0" --in-namespace
    fi
    exec unshare --map-root-user --net --uts -- bash "$0" --in-namespace ;;
  --in-namespace)
    ip link set lo up
    hostname workstation
    exec tests/harness/with-xvfb.sh --abstract-only bash "$0" --on-display ;;
  --on-display) ;;
  *) echo "usage: scripts/screenshots.sh" >&2; exit 2 ;;
esac

home="$root/build/home"
docs="$root/docs"
work=$(mktemp -d)
rundir="$work/run"
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  bash "$root/scripts/run.sh" stop --run-dir "$rundir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT
mkdir -p "$docs" "$work/cwd"
cd "$work/cwd"

say() { echo "screenshots: $*"; }

# The first shown window whose name matches, waiting up to 30 s.
window() {
  local id
  for _ in $(seq 1 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then echo "$id"; return; fi
    sleep 0.1
  done
  echo "screenshots: no window '$1' came" >&2
  exit 1
}

click() { xdotool windowraise "$1" mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }
# Replaces the text of an input field.
type_into() { click "$1" "$2" "$3"; keys ctrl+a BackSpace; xdotool type --delay 20 "$4" 2>/dev/null; sleep 0.2; }
# Keys to the window under the pointer. (Without a window manager the X
# server names no focus window, which xdotool reports; it does no harm.)
keys() { xdotool key "$@" 2>/dev/null; }
# A message box that the program raised: confirmed with its default button.
confirm_message() {
  local before=$1 id
  for _ in $(seq 1 100); do
    id=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '.*' | sort) | head -n 1)
    if [ -n "$id" ]; then
      xdotool mousemove --window "$id" 10 10
      keys Return
      sleep 0.5
      return
    fi
    sleep 0.1
  done
}
visible_windows() { xdotool search --onlyvisible --name '.*' | sort; }
shoot() {
  xdotool windowraise "$1"
  sleep 1
  import -window "$1" "$2"
  say "wrote ${2#"$root"/}"
}

say "starting the site"
bash "$root/scripts/run.sh" --home "$home" --run-dir "$rundir" >"$work/run.out" 2>&1 &
pids+=($!)
launcher=$(window '^Norv$')
# No window manager places the windows: the launcher goes to the right edge.
xdotool windowmove "$launcher" 1140 0
community=$(cat "$rundir/snmp/community")
agent_host=$(sed -n 's/.*SNMP window: Host Name \([^,]*\),.*/\1/p' "$work/run.out")

say "the launcher"
shoot "$launcher" "$docs/launcher.png"

say "a bandwidth test with its plot"
"$home/benchpanel" >"$work/benchpanel.out" 2>&1 &
pids+=($!)
panel=$(window '^Bandwidth Test')
type_into "$panel" 220 42 "Loopback"
type_into "$panel" 220 282 "loopback.log"
click "$panel" 170 377
plot=$(window '^Norv results: ')
xdotool windowmove "$panel" 0 0 windowmove "$plot" 440 0
for _ in $(seq 1 120); do
  [ "$(wc -l <loopback.log 2>/dev/null || echo 0)" -ge 4 ] && break
  sleep 1
done
xdotool windowraise "$panel" windowraise "$plot"
sleep 1
import -window root -crop 1045x525+0+0 +repage "$docs/bandwidth-test.png"
say "wrote docs/bandwidth-test.png"

say "an SNMP query with its answer"
click "$launcher" 67 242
query=$(window '^Norv SNMP Query$')
xdotool windowmove "$query" 0 0
type_into "$query" 190 50 "$agent_host"
type_into "$query" 190 80 "$community"
click "$query" 150 141
sleep 2
shoot "$query" "$docs/snmp-query-window.png"

say "a graph program of ifInOctets.1 while the test runs"
# ifInOctets.1, the loopback's received bytes: its entry in the list.
entry=$(grep -n '^ifInOctets.1$' "$home/CONFIG/.mibobjects" | cut -d: -f1)
click "$query" 150 141
for _ in $(seq 2 "$entry"); do keys Down; done
keys Return
sleep 2
click "$query" 72 475
graph=$(window '^Norv Graph View$')
xdotool windowmove "$graph" 600 0
sleep 20
shoot "$graph" "$docs/graph-window.png"

say "the connection window in a session"
click "$launcher" 67 320
connection=$(window '^Norv Collaborate - Connection UI$')
xdotool windowmove "$connection" 0 0
type_into "$connection" 240 54 "127.0.0.1"
before=$(visible_windows)
click "$connection" 250 124
confirm_message "$before"
type_into "$connection" 180 424 "The loopback test is running; the graph of ifInOctets.1 follows its bytes as they arrive."
keys Return
sleep 1
shoot "$connection" "$docs/connection-window.png"

#!/usr/bin/env bash
# Makes the README's pictures in docs/ from the real programs: the main job
# on a private Xvfb display, in a network (and host name) of its own so that
# it meets no site already running here, driven with xdotool and captured
# with ImageMagick's import.
#   scripts/screenshots.sh            (root, or unprivileged user namespaces)
set -euo pipefail
# shellcheck disable=SC2086  # the widget places are "x y" pairs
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

# shellcheck source=../tests/harness/xdrive.sh
source "$root/tests/harness/xdrive.sh"

say() { echo "screenshots: $*"; }

shoot() {
  xdotool windowraise "$1"
  sleep 1
  import -window "$1" "$2"
  say "wrote ${2#"$root"/}"
}

say "starting the site"
bash "$root/scripts/run.sh" --home "$home" --run-dir "$rundir" >"$work/run.out" 2>&1 &
pids+=($!)
launcher=$(xd_window '^Norv$')
# Out of the way of the windows, which all open at the top left.
xdotool windowmove "$launcher" 1140 0
community=$(cat "$rundir/snmp/community")
agent_host=$(sed -n 's/.*SNMP window: Host Name \([^,]*\),.*/\1/p' "$work/run.out")

say "the launcher"
shoot "$launcher" "$docs/launcher.png"

say "a bandwidth test with its plot"
"$home/benchpanel" >"$work/benchpanel.out" 2>&1 &
pids+=($!)
panel=$(xd_window '^Bandwidth Test')
xd_type_into "$panel" $XD_PANEL_TITLE "Loopback"
xd_type_into "$panel" $XD_PANEL_LOG_FILE "loopback.log"
xd_click "$panel" $XD_PANEL_START
plot=$(xd_window '^Norv results: ')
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
xd_launcher_button "$launcher" 3
query=$(xd_window '^Norv SNMP Query$')
xdotool windowmove "$query" 0 0
xd_type_into "$query" $XD_QUERY_HOST "$agent_host"
xd_type_into "$query" $XD_QUERY_COMMUNITY "$community"
xd_click "$query" $XD_QUERY_FIRST_ENTRY
sleep 2
shoot "$query" "$docs/snmp-query-window.png"

say "a graph program of ifInOctets.1 while the test runs"
# The loopback's received bytes: picked with the keys from the first entry.
entry=$(grep -n '^ifInOctets.1$' "$home/CONFIG/.mibobjects" | cut -d: -f1)
xd_click "$query" $XD_QUERY_FIRST_ENTRY
for _ in $(seq 2 "$entry"); do xd_keys Down; done
xd_keys Return
sleep 2
xd_click "$query" $XD_QUERY_MONITOR
graph=$(xd_window '^Norv Graph View$')
xdotool windowmove "$graph" 600 0
sleep 20
shoot "$graph" "$docs/graph-window.png"

say "the connection window in a session"
connection=$(xd_connect "$launcher" 127.0.0.1)
xd_type_into "$connection" $XD_CONNECT_MESSAGE \
  "The loopback test is running; the graph of ifInOctets.1 follows its bytes as they arrive."
xd_keys Return
sleep 1
shoot "$connection" "$docs/connection-window.png"

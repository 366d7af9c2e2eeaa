#!/usr/bin/env bash
# Time from a fresh clone to the launcher: clones this checkout's committed
# branch into a temporary directory, runs the main job there as a new user
# would (the Debian packages already installed) and stops the clock when the
# launcher's window is shown. Runs in a network (and X display) of its own,
# so that the services meet no site already running here.
#   bench/first_start/run.sh     (root, or unprivileged user namespaces)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

case "${1:-}" in
  "")
    if [ "$(id -u)" -eq 0 ]; then exec unshare --net -- bash "$0" --in-namespace; fi
    exec unshare --map-root-user --net -- bash "$0" --in-namespace ;;
  --in-namespace)
    ip link set lo up
    exec tests/harness/with-xvfb.sh --abstract-only bash "$0" --on-display ;;
  --on-display) ;;
  *) echo "usage: bench/first_start/run.sh" >&2; exit 2 ;;
esac

source "$root/tests/harness/xdrive.sh"
work=$(mktemp -d)
job=""
finish() {
  if [ -n "$job" ]; then
    xdotool search --name '^Norv$' getwindowpid %@ 2>/dev/null | xargs -r kill 2>/dev/null || true
    wait "$job" 2>/dev/null || true
  fi
  [ ! -d "$work/clone" ] || bash "$work/clone/scripts/run.sh" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT

echo "first_start: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
git clone --quiet --branch "$(git branch --show-current)" "file://$root" "$work/clone"
cloned=$(date +%s.%N)
bash "$work/clone/scripts/run.sh" >"$work/job.out" 2>&1 &
job=$!
xd_window '^Norv$' 600 >/dev/null
shown=$(date +%s.%N)
echo "first_start: clone $(echo "$cloned - $start" | bc) s, main job to the launcher $(echo "$shown - $cloned" | bc) s," \
  "total $(echo "$shown - $start" | bc) s"
grep -E "^(install-deps|Building|\[[0-9]+/[0-9]+\])" "$work/job.out" | sed -n "1,2p;\$p"

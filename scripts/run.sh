#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the local servers
# (a per-host key/value server on 13727 and a session server on 8778, both
# on loopback) and opens the launcher when it is built.
#   scripts/run.sh           start (servers stay up until 'stop')
#   scripts/run.sh stop      stop the servers this script started
#   scripts/run.sh status    show what runs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rundir="$root/run"
home="$root/build/home"

PER_HOST_PORT=13727
SESSION_PORT=8778

pid_alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

start_keyhub() {  # name port
  local name=$1 port=$2 pidfile="$rundir/$1.pid" log="$rundir/$1.log"
  if pid_alive "$pidfile"; then
    echo "  $name already running (pid $(cat "$pidfile")) on 127.0.0.1:$port"
    return
  fi
  "$home/keyhub" --port "$port" >"$log" 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 1 50); do
    if grep -q "listening" "$log" 2>/dev/null; then
      echo "  $name (pid $(cat "$pidfile")): $(grep listening "$log" | tail -1)"
      return
    fi
    if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      echo "run.sh: $name did not start:" >&2; cat "$log" >&2; rm -f "$pidfile"; exit 1
    fi
    sleep 0.1
  done
  echo "run.sh: $name gave no sign of life, see $log" >&2
  exit 1
}

stop_all() {
  for name in per-host-keyhub session-keyhub; do
    local pidfile="$rundir/$name.pid"
    if pid_alive "$pidfile"; then
      kill "$(cat "$pidfile")" && echo "stopped $name (pid $(cat "$pidfile"))"
    fi
    rm -f "$pidfile"
  done
}

status() {
  for name in per-host-keyhub session-keyhub; do
    if pid_alive "$rundir/$name.pid"; then
      echo "$name: running (pid $(cat "$rundir/$name.pid"))"
    else
      echo "$name: not running"
    fi
  done
}

case "${1:-start}" in
  stop) stop_all; exit 0 ;;
  status) status; exit 0 ;;
  start) ;;
  *) echo "usage: scripts/run.sh [start|stop|status]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
bash scripts/build.sh normal
mkdir -p "$rundir"

echo "Starting the local servers:"
start_keyhub per-host-keyhub "$PER_HOST_PORT"
start_keyhub session-keyhub "$SESSION_PORT"
echo "Installation directory: $home"
echo "Logs and pid files: $rundir"

if [ -x "$home/norvdeck" ]; then
  echo "Opening the launcher (norvdeck); close it to return."
  "$home/norvdeck" || true
fi
echo "The servers keep running. Stop them with: bash scripts/run.sh stop"

#!/usr/bin/env bash
# The main job: installs what is missing, builds the programs, starts every
# service a workstation needs and opens the launcher.
#
#   scripts/run.sh [start] [options]   start (the services stay up until 'stop')
#   scripts/run.sh status [--run-dir DIR]   exit status 0 when every service
#                       runs, 3 when none does, 1 when only some do, 4 when
#                       the run directory stays busy (see below)
#   scripts/run.sh stop [--run-dir DIR]
#
# Options of start:
#   --run-dir DIR       pid files, logs, the SNMP agent's files and the
#                       windows' directory work/ (default: run/)
#   --home DIR          run this installation directory as it is: nothing is
#                       installed or built (default: build/home, built first);
#                       you must be able to write its CONFIG/
#   --session ADDR      make this host the session host of colleagues: the
#                       session server listens on ADDR (an address of this host)
#   --allow ADDR|CIDR   with --session or --join: a colleague's address or
#                       network (repeatable; --session needs at least one).
#                       The session server, the test daemon and the SNMP
#                       query daemon serve them beside this host, so that
#                       viewer copies of this host's windows reach its daemons
#   --join HOST[:PORT]  join the session of another host: no session server
#                       here; the connection window connects to HOST (a host
#                       name or IPv4 address, PORT 1 to 65535, default 8778)
#   --allow-scripts     let the test daemon run Script tests (shell command
#                       lines from the test configuration window); off by default
#
# The services, each in a process group of its own that only 'stop' ends:
#   per-host key/value server  keyhub     tcp 127.0.0.1:13727
#   session server             keyhub     tcp 127.0.0.1:8778 (or ADDR:8778)
#   test daemon                benchdaemon tcp 11907, this host (and --allow)
#   tpserver                   tpserver   tcp 127.0.0.1:12865
#   SNMP agent                 snmpd      udp 127.0.0.1:161, or the first of
#                                         1161, 11161, 16161 it can have
#   SNMP query daemon          mibdaemon  tcp 13751, this host (and --allow)
#
# The launcher's windows work in DIR/work (their log files and norv.config
# land there) and write their output to DIR/windows.log.
#
# One run.sh at a time works on a run directory: start (until its services
# are up), status and stop wait for each other, at most 20 s; past that they
# say who holds the directory and end (status with 4, the others with 1).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

PER_HOST_PORT=13727
SESSION_PORT=8778
TEST_DAEMON_PORT=11907
TPSERVER_PORT=12865
MIBDAEMON_PORT=13751
AGENT_PORTS=(161 1161 11161 16161)
# Start order; 'stop' goes the other way.
SERVICES=(per-host session test-daemon tpserver snmp-agent snmp-daemon)

# The comment above, as the usage text; on standard output for --help.
usage() {
  local text
  text=$(sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//')
  if [ "${1:-2}" -eq 0 ]; then echo "$text"; else echo "$text" >&2; fi
  exit "${1:-2}"
}

# ---- options ------------------------------------------------------------

action=start
case "${1:-}" in
  start|stop|status) action=$1; shift ;;
esac
rundir="$root/run"
home=""
session_addr=""
join_host=""
allow=()
daemon_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --run-dir) [ $# -ge 2 ] || usage; rundir=$2; shift 2 ;;
    --home)    [ $# -ge 2 ] || usage; home=$2; shift 2 ;;
    --session) [ $# -ge 2 ] || usage; session_addr=$2; shift 2 ;;
    --allow)   [ $# -ge 2 ] || usage; allow+=("$2"); shift 2 ;;
    --join)    [ $# -ge 2 ] || usage; join_host=$2; join_given=1; shift 2 ;;
    --allow-scripts) daemon_options+=(--allow-scripts); shift ;;
    -h|--help) usage 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; usage ;;
  esac
done
if [ "$action" != start ] && { [ -n "$home$session_addr$join_host" ] || [ ${#allow[@]} -gt 0 ] || [ ${#daemon_options[@]} -gt 0 ]; }; then
  echo "run.sh: '$action' takes only --run-dir" >&2; exit 2
fi
if [ -n "$session_addr" ] && [ -n "$join_host" ]; then
  echo "run.sh: --session and --join exclude each other" >&2; exit 2
fi
if [ -n "$session_addr" ] && [ ${#allow[@]} -eq 0 ]; then
  echo "run.sh: --session needs the colleagues: --allow ADDR or --allow NETWORK/BITS (repeatable)" >&2; exit 2
fi
if [ -z "$session_addr$join_host" ] && [ ${#allow[@]} -gt 0 ]; then
  echo "run.sh: --allow goes with --session or --join" >&2; exit 2
fi
# HOST[:PORT] of --join, read once: a host name or IPv4 address, and a
# port. It only ever reaches other programs as an argument.
join_name=${join_host%%:*}
join_port=$SESSION_PORT
[[ $join_host != *:* ]] || join_port=${join_host#*:}
if [ -n "${join_given:-}" ] &&
  ! { [[ $join_name =~ ^[A-Za-z0-9]([A-Za-z0-9.-]{0,252}[A-Za-z0-9])?$ ]] &&
    [[ $join_port =~ ^[0-9]{1,5}$ ]] && ((10#$join_port >= 1 && 10#$join_port <= 65535)); }; then
  echo "run.sh: --join takes HOST or HOST:PORT (a host name or IPv4 address, a port from 1 to 65535), not '$join_host'" >&2
  exit 2
fi
# The colleagues as the servers take them: the session server serves them,
# and so do the test daemon and the query daemon, which the viewer copies of
# this host's windows use.
allow_args=()
for peer in ${allow[@]+"${allow[@]}"}; do allow_args+=(--allow "$peer"); done
mkdir -p "$rundir"
rundir=$(cd "$rundir" && pwd)

# ---- processes this script started ---------------------------------------

# Fields 3 and on of a process's stat line (state first), without the
# command name, which may hold blanks; fails when there is no such process.
stat_fields() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  echo "${stat##*) }"
}

# The start time of a process in clock ticks since boot (field 22), which
# tells it apart from a later process with the same pid.
start_time() {
  local fields
  fields=$(stat_fields "$1") || return 1
  # shellcheck disable=SC2086
  set -- $fields
  echo "${20}"
}

# True while a process runs (an ended one waiting to be reaped does not).
alive() {
  local fields
  fields=$(stat_fields "$1") || return 1
  [ "${fields%% *}" != Z ]
}

group_alive() {
  local p
  for p in $(pgrep -g "$1"); do alive "$p" && return 0; done
  return 1
}

# The pid of a service when the process recorded for it still runs.
service_pid() {
  local file="$rundir/$1.pid" pid started now
  [ -f "$file" ] || return 1
  read -r pid started <"$file" || return 1
  now=$(start_time "$pid") || return 1
  [ "$now" = "$started" ] && alive "$pid" && echo "$pid"
}

service_address() { cat "$rundir/$1.addr" 2>/dev/null || true; }

service_title() {
  case "$1" in
    per-host)    echo "per-host key/value server (keyhub)" ;;
    session)     echo "session server (keyhub)" ;;
    test-daemon) echo "test daemon (benchdaemon)" ;;
    tpserver)    echo "tpserver" ;;
    snmp-agent)  echo "SNMP agent (snmpd)" ;;
    snmp-daemon) echo "SNMP query daemon (mibdaemon)" ;;
  esac
}

# Runs a command as service $1 in a session and process group of its own,
# so that the terminal's Ctrl-C does not reach it and 'stop' can end it
# together with the processes it starts. $2: its log. It works in the
# windows' directory (a script test's files land there). It gets no
# descriptor of the run directory's lock: a service that held it would keep
# every later status and stop waiting once this run.sh is cut short.
launch() {
  local name=$1 log=$2 pid cut=""
  shift 2
  # A Ctrl-C, TERM or hangup takes effect once the pid is on file: 'stop'
  # ends only what is on file.
  trap 'cut=INT' INT
  trap 'cut=TERM' TERM
  trap 'cut=HUP' HUP
  (cd "$workdir" && exec setsid "$@") </dev/null >"$log" 2>&1 9>&- &
  pid=$!
  echo "$pid $(start_time "$pid")" >"$rundir/$name.pid"
  trap - INT TERM HUP
  if [ -n "$cut" ]; then kill -s "$cut" $$; fi
  started_now+=("$name")
}

# Waits until the log of service $1 holds $2 (true) or the service ended or
# 10 s passed (false).
await_line() {
  local name=$1 pattern=$2
  for _ in $(seq 1 100); do
    if grep -q -- "$pattern" "$rundir/$name.log" 2>/dev/null; then return 0; fi
    service_pid "$name" >/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Ends service $1 and every process of its group, and forgets it.
stop_service() {
  local name=$1 pid
  if pid=$(service_pid "$name"); then
    local group=$pid
    [ "$(ps -o pgid= -p "$pid" | tr -d ' ')" = "$pid" ] || group=""
    if [ -n "$group" ]; then kill -TERM -- "-$group" 2>/dev/null || true; else kill -TERM "$pid" 2>/dev/null || true; fi
    for _ in $(seq 1 50); do
      if [ -n "$group" ]; then group_alive "$group" || break; else alive "$pid" || break; fi
      sleep 0.1
    done
    if [ -n "$group" ]; then kill -KILL -- "-$group" 2>/dev/null || true; fi
    echo "  stopped $(service_title "$name") (pid $pid)"
    stopped_count=$((stopped_count + 1))
  fi
  rm -f "$rundir/$name.pid" "$rundir/$name.addr"
  [ "$name" != session ] || rm -f "$rundir/joins"
}

stopped_count=0
stop_all() {
  local i
  for ((i = ${#SERVICES[@]} - 1; i >= 0; i--)); do stop_service "${SERVICES[$i]}"; done
}

any_service_running() {
  local name
  for name in "${SERVICES[@]}"; do service_pid "$name" >/dev/null && return 0; done
  return 1
}

# After a failed start: ends what this run started, says so, exits 1.
give_up() {
  echo "run.sh: $*" >&2
  local name
  if [ ${#started_now[@]} -gt 0 ]; then
    echo "run.sh: stopping the services this run started:" >&2
    for name in "${started_now[@]}"; do stop_service "$name" >&2; done
  fi
  exit 1
}

# Returns 0 when every service runs, 3 when none does, 1 when only some
# do (as service managers answer).
show_status() {
  local name pid="" up=0 down=0
  echo "Norv services (run directory $rundir):"
  for name in "${SERVICES[@]}"; do
    if pid=$(service_pid "$name"); then
      printf '  %-36s running  pid %-7s %s\n' "$(service_title "$name")" "$pid" "$(service_address "$name")"
      up=$((up + 1))
    elif [ "$name" = session ] && [ -s "$rundir/joins" ]; then
      printf '  %-36s none here, joins %s\n' "$(service_title "$name")" "$(cat "$rundir/joins")"
    else
      printf '  %-36s not running\n' "$(service_title "$name")"
      down=$((down + 1))
    fi
  done
  if [ "$down" -eq 0 ]; then return 0; fi
  if [ "$up" -eq 0 ]; then return 3; fi
  return 1
}

# ---- the services ---------------------------------------------------------

# Starts service $1 unless it runs already with the same address ($2);
# the rest is the command. Its log must show $ready once it serves.
start_service() {
  local name=$1 address=$2 ready=$3 pid=""
  shift 3
  if pid=$(service_pid "$name"); then
    if [ "$(service_address "$name")" != "$address" ]; then
      give_up "$(service_title "$name") already runs on $(service_address "$name"), not $address;" \
        "stop the services first: bash scripts/run.sh stop --run-dir $rundir"
    fi
    echo "  $(service_title "$name"): already running (pid $pid), $address"
    return
  fi
  launch "$name" "$rundir/$name.log" "$@"
  if ! await_line "$name" "$ready"; then
    give_up "$(service_title "$name") did not start (is $address taken?); its log $rundir/$name.log says:" \
      "$(tail -n 5 "$rundir/$name.log")"
  fi
  echo "$address" >"$rundir/$name.addr"
  echo "  $(service_title "$name"): $address"
}

start_session_server() {
  rm -f "$rundir/joins"
  if [ -n "$join_host" ]; then
    echo "$join_name:$join_port" >"$rundir/joins"
    echo "  session server: none here; this host joins the session on $join_name:$join_port"
    return
  fi
  local bind=${session_addr:-127.0.0.1}
  # The server always serves this host itself (loopback, its own address).
  start_service session "tcp $bind:$SESSION_PORT${session_addr:+, colleagues ${allow[*]}}" "listening on" \
    "$home/keyhub" --port "$SESSION_PORT" --bind "$bind" ${allow_args[@]+"${allow_args[@]}"}
}

# A community made for this run directory, readable by its owner only.
agent_community() {
  local file="$rundir/snmp/community" text
  if [ ! -s "$file" ]; then
    text=$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')
    (umask 077 && printf '%s' "${text:0:16}" >"$file")
  fi
  cat "$file"
}

# Writes the agent's configuration for UDP port $1: loopback only, a
# read-only community, the system and interfaces groups.
write_agent_config() {
  local port=$1 community
  community=$(agent_community)
  (umask 077 && cat >"$rundir/snmp/snmpd.conf" <<EOF
agentAddress udp:127.0.0.1:$port
view norvsite included .1.3.6.1.2.1.1
view norvsite included .1.3.6.1.2.1.2
rocommunity $community 127.0.0.1 -V norvsite
sysLocation Norv workstation $(hostname)
sysContact $(id -un)@$(hostname)
sysServices 72
[snmp] persistentDir $rundir/snmp/persist
EOF
  )
}

start_agent() {
  local pid="" port
  mkdir -p "$rundir/snmp/persist"
  chmod 700 "$rundir/snmp"
  if pid=$(service_pid snmp-agent); then
    echo "  $(service_title snmp-agent): already running (pid $pid), $(service_address snmp-agent)"
    return
  fi
  for port in "${AGENT_PORTS[@]}"; do
    write_agent_config "$port"
    launch snmp-agent "$rundir/snmp-agent.log" /usr/sbin/snmpd -f -Lo -C -c "$rundir/snmp/snmpd.conf" -I -smux -m ""
    if await_line snmp-agent "NET-SNMP version"; then
      echo "udp 127.0.0.1:$port" >"$rundir/snmp-agent.addr"
      echo "  $(service_title snmp-agent): udp 127.0.0.1:$port"
      return
    fi
    stop_service snmp-agent >/dev/null
    unset 'started_now[-1]'
  done
  give_up "the SNMP agent (snmpd) could not listen on any of the UDP ports ${AGENT_PORTS[*]};" \
    "its log $rundir/snmp-agent.log says: $(tail -n 3 "$rundir/snmp-agent.log")"
}

start_query_daemon() {
  # The SNMP library of the query daemon: no MIB modules (the variables are
  # numeric), its files in the run directory.
  mkdir -p "$rundir/snmp/client/persist"
  echo "mibs :" >"$rundir/snmp/client/snmp.conf"
  start_service snmp-daemon "tcp *:$MIBDAEMON_PORT, $(daemon_callers)" "serving SNMP_GET" \
    env SNMPCONFPATH="$rundir/snmp/client" SNMP_PERSISTENT_DIR="$rundir/snmp/client/persist" \
    "$home/mibdaemon" --port "$MIBDAEMON_PORT" ${allow_args[@]+"${allow_args[@]}"}
}

# Who the daemons serve, as status shows it.
daemon_callers() {
  if [ ${#allow[@]} -gt 0 ]; then echo "this host and ${allow[*]}"; else echo "this host"; fi
}

# A dotted IPv4 address as a number; fails on anything else.
ipv4_number() {
  [[ $1 =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] || return 1
  local number=0 part
  for part in "${BASH_REMATCH[@]:1}"; do
    ((10#$part <= 255)) || return 1
    number=$((number * 256 + 10#$part))
  done
  echo "$number"
}

# True when an --allow entry (ADDR or ADDR/BITS) takes the IPv4 address $1.
allow_list_takes() {
  local want entry base bits
  want=$(ipv4_number "$1") || return 1
  for entry in "${allow[@]}"; do
    bits=32
    [[ $entry != */* ]] || bits=${entry#*/}
    if ! [[ $bits =~ ^[0-9]{1,2}$ ]] || ((10#$bits > 32)); then continue; fi
    base=$(ipv4_number "${entry%/*}") || continue
    if (((base ^ want) >> (32 - 10#$bits) == 0)); then return 0; fi
  done
  return 1
}

# The --allow options of a colleague who joins: the colleagues named here,
# and this host, from which the viewer copies of the colleague's windows
# reach the colleague's daemons (unless the list takes it already).
join_allow_args() {
  local here=$session_addr
  ipv4_number "$here" >/dev/null || here=$(getent ahostsv4 "$here" | awk 'NR == 1 { print $1 }')
  local args=("${allow_args[@]}")
  if [ -n "$here" ] && ! allow_list_takes "$here"; then args+=(--allow "$here"); fi
  echo "${args[*]}"
}

# The host name to type in the SNMP window's Host Name field.
agent_host_field() {
  local address
  address=$(service_address snmp-agent)
  case "$address" in
    *:161) echo "localhost" ;;
    *) echo "localhost:${address##*:}" ;;
  esac
}

tell_how_to_use() {
  echo "In the windows:"
  if [ -n "$join_host" ]; then
    echo "  Connection window: Server Name $join_name, Port $join_port, then Connect."
  else
    echo "  Connection window: Server Name ${session_addr:-127.0.0.1}, Port $SESSION_PORT, then Connect."
  fi
  if [ -n "$session_addr" ]; then
    echo "  Colleagues join with: bash scripts/run.sh --join $session_addr $(join_allow_args)"
  fi
  echo "  SNMP window: Host Name $(agent_host_field), Community: the text in $rundir/snmp/community"
  echo "  Bandwidth test: the test machines 'localhost' reach the test daemon and tpserver here; its window opens with"
  echo "    (cd $(printf %q "$workdir") && exec $(printf %q "$home/benchpanel") >>$(printf %q "$windows_log") 2>&1 &)"
  echo "The windows work in $workdir: the log files named in them and norv.config are written there."
  echo "Their output goes to $windows_log."
}

warn_if_session_unreachable() {
  [ -n "$join_host" ] || return 0
  if ! timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/$2"' run.sh "$join_name" "$join_port" 2>/dev/null; then
    echo "run.sh: warning: the session server $join_name:$join_port does not answer (yet); Connect will fail until it does." >&2
  fi
}

# The windows keep their shared files in CONFIG/ of the installation: the
# port counter that every test logger and graph program takes its port from
# (.currentLoggers), the test list (.testMenu) and the tests' files. An
# installation its user cannot write fails there, in the middle of a
# session; so it is refused here, before anything starts.
check_installation_writable() {
  local config="$home/CONFIG" file refused=()
  [ -w "$config" ] || refused+=("$config/")
  for file in .currentLoggers .testMenu; do
    [ ! -e "$config/$file" ] || [ -w "$config/$file" ] || refused+=("$config/$file")
  done
  [ ${#refused[@]} -gt 0 ] || return 0
  cat >&2 <<EOF
run.sh: you ($(id -un)) cannot write ${refused[*]}.
  The windows keep there the port counter of the test loggers and graph
  programs (.currentLoggers), the list of tests (.testMenu) and one
  <test>.config per test. Either let the users of the installation write
  there, for example as root for the users of a group norv:
    chgrp -R norv $home/CONFIG && chmod -R g+rwX $home/CONFIG && chmod g+s $home/CONFIG
  or build an installation of your own and run that one:
    cmake -S . -B build-own -G Ninja -DNORV_HOME=\$HOME/norv
    cmake --build build-own && cmake --install build-own
    bash scripts/run.sh --home \$HOME/norv
  Nothing was started.
EOF
  exit 1
}

# ---- no display -----------------------------------------------------------

no_display() {
  local why
  if [ -z "${DISPLAY:-}" ]; then why="DISPLAY is not set"; else why="the display '$DISPLAY' cannot be opened"; fi
  cat >&2 <<EOF
run.sh: the launcher needs an X display, and $why.
  The services above are running and stay up; stop them with:
    bash scripts/run.sh stop${rundir_option}
  To see the windows, run run.sh in a terminal of your desktop, or over ssh
  with X forwarding (ssh -X host). Without a screen, a virtual display
  serves scripted use (nothing is seen): xvfb-run -a bash scripts/run.sh
EOF
  exit 3
}

# ---- the run directory's lock ----------------------------------------------

LOCK_WAIT=20

# The processes other than this one that have the run directory's lock
# open, as "pid (command)", comma-separated.
lock_holders() {
  local fd pid last="" list=""
  for fd in /proc/[0-9]*/fd/*; do
    [ "$fd" -ef "$rundir/.lock" ] || continue
    pid=${fd#/proc/}
    pid=${pid%%/*}
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] && [ "$pid" != "$last" ] || continue
    last=$pid
    list+="${list:+, }$pid ($(cat "/proc/$pid/comm" 2>/dev/null))"
  done
  echo "$list"
}

# Takes the lock on fd 9, for this run.sh alone: every program it starts
# gets the descriptor closed. Another run.sh holds it while it starts or
# stops services; the wait is bounded all the same, for a run.sh that was
# suspended and for services of an older run.sh that kept it.
take_run_lock() {
  exec 9>"$rundir/.lock"
  flock -w "$LOCK_WAIT" 9 && return 0
  local holders
  holders=$(lock_holders)
  cat >&2 <<EOF
run.sh: the run directory $rundir is busy: its lock ($rundir/.lock) is still
  held after $LOCK_WAIT s, by another run.sh that starts or stops the services
  or by processes that an older run.sh started.
  Processes that have it open: ${holders:-none that you may see}.
  Try again once they have ended.
EOF
  if [ "$action" = status ]; then exit 4; fi
  exit 1
}

# ---- main -----------------------------------------------------------------

rundir_option=""
[ "$rundir" = "$root/run" ] || rundir_option=" --run-dir $rundir"

take_run_lock

case "$action" in
  stop)
    echo "Stopping the Norv services (run directory $rundir):"
    stop_all
    [ "$stopped_count" -gt 0 ] || echo "  nothing was running"
    exit 0 ;;
  status)
    rc=0
    show_status || rc=$?
    exit $rc ;;
esac

if [ -z "$home" ]; then
  # Neither these nor what they leave running keep the run directory's lock.
  bash scripts/install-deps.sh 9>&-
  echo "Building the programs in build/ (not the tests and benchmarks; scripts/test.sh builds those)..."
  bash scripts/build.sh normal programs 9>&-
  home="$root/build/home"
fi
[ -d "$home" ] || { echo "run.sh: there is no installation directory $home" >&2; exit 1; }
home=$(cd "$home" && pwd)
for program in keyhub benchdaemon tpserver mibdaemon norvdeck; do
  [ -x "$home/$program" ] || { echo "run.sh: $home/$program is missing" >&2; exit 1; }
done
[ -x /usr/sbin/snmpd ] || { echo "run.sh: /usr/sbin/snmpd is missing (bash scripts/install-deps.sh installs it)" >&2; exit 1; }
check_installation_writable
workdir="$rundir/work"
windows_log="$rundir/windows.log"
mkdir -p "$workdir"

started_now=()
echo "Starting the Norv services (run directory $rundir):"
start_service per-host "tcp 127.0.0.1:$PER_HOST_PORT" "listening on" \
  "$home/keyhub" --port "$PER_HOST_PORT" --bind 127.0.0.1
start_session_server
start_service test-daemon "tcp *:$TEST_DAEMON_PORT, $(daemon_callers)" "listening on port" \
  "$home/benchdaemon" --port "$TEST_DAEMON_PORT" ${daemon_options[@]+"${daemon_options[@]}"} \
  ${allow_args[@]+"${allow_args[@]}"}
start_service tpserver "tcp 127.0.0.1:$TPSERVER_PORT" "^$TPSERVER_PORT\$" \
  "$home/tpserver" --port "$TPSERVER_PORT" --bind 127.0.0.1
start_agent
start_query_daemon
echo "Installation directory: $home"
tell_how_to_use
warn_if_session_unreachable
exec 9>&-

if command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then no_display; fi
echo "Opening the launcher (norvdeck); the services keep running after it closes."
cd "$workdir"
echo "==== norvdeck, $(date '+%F %T')" >>"$windows_log"
status=0
"$home/norvdeck" >>"$windows_log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "run.sh: the launcher ended with status $status; the last lines of $windows_log:" >&2
  tail -n 15 "$windows_log" | sed 's/^/  /' >&2
fi
if any_service_running; then
  echo "The services keep running. Stop them with: bash scripts/run.sh stop${rundir_option}"
else
  echo "The services are no longer running (they were stopped meanwhile)."
fi
exit $status

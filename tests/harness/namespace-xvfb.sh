#!/usr/bin/env bash
# Becomes the X server (Xvfb) of a test host, a network namespace of its own:
#   namespace-xvfb.sh [Xvfb options...]
# The server listens on its abstract socket only, which clients in the same
# namespace reach, and writes its display number on standard output once it
# takes clients.
#
# Such a server cannot see the sockets of the servers outside its namespace,
# so it cannot pick a free number itself (-displayfd alone picks 0, 1, ...).
# Yet the number must be unique on the machine: every X server compiles its
# keymap into a file named after its display in one shared directory, and two
# servers with one number spoil each other's keymap ("XKB: Failed to compile
# keymap", and the server exits). So it takes the first number from 1000 up,
# far above those the servers outside namespaces pick, whose lock file it can
# lock; the server holds the lock for as long as it runs.
set -euo pipefail

lock_dir=/tmp/norv-x-displays
mkdir -p "$lock_dir"
chmod 1777 "$lock_dir" 2>/dev/null || true

for display in $(seq 1000 1999); do
  lock="$lock_dir/$display"
  # Another user's lock file: that user's number.
  if [ -e "$lock" ] && [ ! -w "$lock" ]; then continue; fi
  exec {lock_fd}>>"$lock"
  if flock -n "$lock_fd"; then
    exec Xvfb ":$display" -displayfd 1 -nolisten tcp -nolisten unix "$@"
  fi
  exec {lock_fd}>&-
done
echo "namespace-xvfb.sh: every display number from 1000 to 1999 is taken" >&2
exit 1

# shellcheck shell=bash
# Shell functions that drive the Norv windows on an X display as a user
# does, with xdotool; sourced by scripts/screenshots.sh and by the tests that
# run the programs on a display of their own. No window manager runs there:
# windows open at the top left, and nothing raises or focuses them but these
# functions.

# Widget places in the windows, as their layouts put them (x y); the
# scripts that source this file use them.
# shellcheck disable=SC2034
XD_LAUNCHER_BUTTON_Y=(0 88 165 242 319)   # buttons 1..4: monitor, test, SNMP, connection
XD_CONNECT_SERVER="240 54"
XD_CONNECT_BUTTON="250 124"
XD_CONNECT_MESSAGE="180 424"
XD_QUERY_HOST="190 50"
XD_QUERY_COMMUNITY="190 80"
XD_QUERY_FIRST_ENTRY="150 141"
XD_QUERY_MONITOR="72 475"
XD_QUERY_SHARE="450 475"
XD_QUERY_CONTROL="315 525"
XD_QUERY_RESULT="440 315"
XD_QUERY_RESULT_BOX="210 230 335 200"        # width height x y
XD_QUERY_DESCRIPTION_BOX="210 100 335 40"
XD_PANEL_TITLE="220 42"
XD_PANEL_LOG_FILE="220 282"
XD_PANEL_START="170 377"

# The first shown window whose name matches the xdotool pattern $1, waiting
# up to $2 seconds (30); fails, saying so, when none came.
xd_window() {
  local id tries=$(( ${2:-30} * 10 ))
  for _ in $(seq 1 "$tries"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  echo "xdrive: no window '$1' came" >&2
  return 1
}

xd_visible_windows() { xdotool search --onlyvisible --name '.*' 2>/dev/null | sort; }

xd_click() { xdotool windowraise "$1" mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }

# Keys to the window under the pointer. (Without a window manager the X
# server names no focus window, which xdotool reports; it does no harm.)
xd_keys() { xdotool key "$@" 2>/dev/null; }

# Replaces the text of the input field at ($2, $3) of window $1 by $4.
xd_type_into() {
  xd_click "$1" "$2" "$3"
  xd_keys ctrl+a BackSpace
  xdotool type --delay 20 "$4" 2>/dev/null
  sleep 0.2
}

# Confirms the message box that came up since the windows $1 were shown.
xd_confirm_message() {
  local id
  for _ in $(seq 1 100); do
    id=$(comm -13 <(echo "$1") <(xd_visible_windows) | head -n 1)
    if [ -n "$id" ]; then
      xdotool mousemove --window "$id" 10 10
      xd_keys Return
      sleep 0.5
      return 0
    fi
    sleep 0.1
  done
  echo "xdrive: no message box came" >&2
  return 1
}

# Presses button $2 (1..4) of the launcher $1.
xd_launcher_button() { xd_click "$1" 67 "${XD_LAUNCHER_BUTTON_Y[$2]}"; }

# Opens the connection window from launcher $1 and connects to the session
# server $2 (port 8778); prints the window.
xd_connect() {
  local window before
  xd_launcher_button "$1" 4
  window=$(xd_window '^Norv Collaborate - Connection UI$') || return 1
  xdotool windowmove "$window" 0 0
  # shellcheck disable=SC2086
  xd_type_into "$window" $XD_CONNECT_SERVER "$2"
  before=$(xd_visible_windows)
  # shellcheck disable=SC2086
  xd_click "$window" $XD_CONNECT_BUTTON
  xd_confirm_message "$before" || return 1
  echo "$window"
}

# Prints the text of the field or box at ($2, $3) of window $1 as a user
# copies it (Ctrl+A, Ctrl+C), through $XD_XSELECTION, the program that
# prints the clipboard (tests/harness/xselection.cpp).
xd_read_text() {
  xd_click "$1" "$2" "$3"
  xd_keys ctrl+a ctrl+c
  sleep 0.2
  "$XD_XSELECTION"
}

# A checksum of what window $1 shows in the rectangle of width $2, height
# $3 at ($4, $5): two equal checksums mean nothing there was drawn anew.
xd_pixels() { import -window "$1" -crop "$2x$3+$4+$5" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }

# Picks entry $2 of the MIB Objects list of SNMP query window $1 by
# keyboard, as a user reaches an entry below the visible ones: a click on
# the list (which picks the entry under it), Up to the first entry, Down to
# entry $2, Return.
xd_pick_entry() {
  # shellcheck disable=SC2086
  xd_click "$1" $XD_QUERY_FIRST_ENTRY
  # shellcheck disable=SC2046
  xd_keys $(printf 'Up %.0s' $(seq 1 40)) $(for _ in $(seq 2 "$2"); do printf 'Down '; done) Return
  sleep 0.5
}

#!/usr/bin/env bash
# Runs a command on the X display of $DISPLAY with openbox managing its windows, as on a user's
# desktop: each window gets a frame (title bar and borders) after it is shown. openbox runs with
# its packaged settings, not a user's, and ends with the command; the command's exit code is kept.
# Usage: xvfb-run -a -s "-screen 0 WxHx24" with_window_manager.sh COMMAND [ARG...]
set -uo pipefail
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under xvfb-run"; exit 1; }
command -v openbox >/dev/null || { echo "openbox is not installed (scripts/install-deps)"; exit 77; }

work=$(mktemp -d)
XDG_CONFIG_HOME="$work" openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml >"$work/openbox.log" 2>&1 &
wm=$!
cleanup() {
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The window manager is there once the root window names it.
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm" 2>/dev/null || { echo "openbox exited:"; cat "$work/openbox.log"; exit 1; }
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "openbox did not take the display"; cat "$work/openbox.log"; exit 1; }

# Tells the tests which window manager frames the windows (for their screenshots' names).
OMBRELIX_TEST_WINDOW_MANAGER=openbox "$@"
status=$?
exit "$status"

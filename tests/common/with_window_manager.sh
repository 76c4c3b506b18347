#!/usr/bin/env bash
# Runs a command on the X display of $DISPLAY with a window manager managing its windows, as on a
# user's desktop: each window gets a frame (title bar and borders) after it is shown. The window
# manager runs with its packaged settings, not a user's, and ends with the command; the command's
# exit code is kept. The command learns which window manager runs from OMBRELIX_TEST_WINDOW_MANAGER
# and, for openbox and fluxbox, where its settings are (OMBRELIX_TEST_WM_CONFIG: a copy it may
# change, then "openbox --reconfigure"; fluxbox's init, whose style "fluxbox-remote SetStyle"
# changes).
# Usage: xvfb-run -a -s "-screen 0 WxHx24" with_window_manager.sh MANAGER COMMAND [ARG...]
#        MANAGER: openbox, fluxbox, icewm, xfwm4 or metacity
set -uo pipefail
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under xvfb-run"; exit 1; }
[ $# -ge 2 ] || { echo "usage: with_window_manager.sh MANAGER COMMAND [ARG...]"; exit 1; }
manager=$1
shift
command -v "$manager" >/dev/null || { echo "$manager is not installed (scripts/install-deps)"; exit 77; }

work=$(mktemp -d)
config=""
bus_pid=""
wm_bus=""
# A session bus of the window manager's own (xfwm4 and metacity ask one for their settings, and
# would start one that outlives them): ended with it.
private_bus() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) ||
    { echo "no session bus for $manager"; exit 1; }
  bus_pid=$(echo "$out" | sed -n 2p)
  wm_bus=$(echo "$out" | sed -n 1p)
}
case "$manager" in
  openbox)
    config="$work/rc.xml"
    cp /etc/xdg/openbox/rc.xml "$config"
    XDG_CONFIG_HOME="$work" openbox --sm-disable --config-file "$config" >"$work/wm.log" 2>&1 &
    ;;
  fluxbox)
    # Its packaged settings (a title bar and, at the foot of the screen, its toolbar), and
    # fluxbox-remote allowed, which changes its style.
    mkdir -p "$work/.fluxbox"
    config="$work/.fluxbox/init"
    cp /etc/X11/fluxbox/init "$config"
    printf '\nsession.screen0.allowRemoteActions: true\n' >>"$config"
    HOME="$work" fluxbox -no-slit >"$work/wm.log" 2>&1 &
    ;;
  icewm)
    HOME="$work" icewm >"$work/wm.log" 2>&1 &
    ;;
  xfwm4)
    private_bus
    DBUS_SESSION_BUS_ADDRESS=$wm_bus HOME="$work" XDG_CONFIG_HOME="$work" NO_AT_BRIDGE=1 \
      xfwm4 --compositor=off --sm-client-disable >"$work/wm.log" 2>&1 &
    ;;
  metacity)
    # Its built-in settings (no stored ones: settings kept in memory), no session manager, no
    # accessibility bridge of its own (the test's bus is the desktop's).
    private_bus
    DBUS_SESSION_BUS_ADDRESS=$wm_bus HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
      XDG_CACHE_HOME="$work/cache" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
      metacity --replace --sm-disable --no-composite >"$work/wm.log" 2>&1 &
    ;;
  *)
    echo "unknown window manager: $manager"
    rm -rf "$work"
    exit 1
    ;;
esac
wm=$!
cleanup() {
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The window manager is there once the root window names it.
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm" 2>/dev/null || { echo "$manager exited:"; cat "$work/wm.log"; exit 1; }
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "$manager did not take the display"; cat "$work/wm.log"; exit 1; }

OMBRELIX_TEST_WINDOW_MANAGER=$manager OMBRELIX_TEST_WM_CONFIG=$config "$@"
status=$?
exit "$status"

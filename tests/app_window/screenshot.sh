#!/usr/bin/env bash
# Runs the real program on the X server that xvfb-run gives it, grabs its main window into a PNG
# and checks that the picture has the window's size and is not blank, and that the window lies
# wholly on the screen.
# Usage: xvfb-run -a screenshot.sh OMBRELIX_BINARY OUTPUT_PNG [SETTINGS_LINE...]
# Each SETTINGS_LINE (key=value) goes into the program's settings store before it starts.
set -euo pipefail
bin=$1
out=$2
shift 2

work=$(mktemp -d)
export XDG_CONFIG_HOME="$work/config" # a settings store of its own
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$work/input"
if [ $# -gt 0 ]; then
  mkdir -p "$work/config/Korvel LLC"
  { echo "[General]"; printf '%s\n' "$@"; } >"$work/config/Korvel LLC/Ombrelix.conf"
fi

# A folder on the command line: the program starts without its splash.
"$bin" "$work/input" >"$work/log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wid=""
for _ in $(seq 1 300); do
  wid=$(xdotool search --onlyvisible --name '^Ombrelix$' 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "ombrelix exited early:"; cat "$work/log"; exit 1; }
  sleep 0.1
done
[ -n "$wid" ] || { echo "no main window appeared"; cat "$work/log"; exit 1; }
sleep 1 # let it paint

read -r left top width height < <(xwininfo -id "$wid" |
  awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
read -r sw sh < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
import -window "$wid" "$out"
read -r pw ph colours < <(identify -format '%w %h %k\n' "$out")
echo "window ${width}x${height} at ${left},${top} on ${sw}x${sh}, screenshot ${pw}x${ph}, ${colours} colours: $out"

[ "$pw" = "$width" ] && [ "$ph" = "$height" ] || { echo "screenshot is not the window's size"; exit 1; }
[ "$width" -ge 400 ] && [ "$height" -ge 300 ] || { echo "window too small"; exit 1; }
[ "$colours" -ge 16 ] || { echo "screenshot looks blank"; exit 1; }
[ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ $((left + width)) -le "$sw" ] && [ $((top + height)) -le "$sh" ] ||
  { echo "window not wholly on the screen"; exit 1; }

#!/usr/bin/env bash
# Takes the documentation's picture of the QML kiosk example showing a swipe from the virtual
# reader, as a person would: starts velorin-sim as COM1, the kiosk on it under a virtual X
# server, clicks Open, has the reader send a swipe and grabs the screen.
#
#   scripts/kiosk-screenshot.sh docs/kiosk.png
#
# Needs xvfb-run, xdotool and ImageMagick's import (Debian: xvfb xauth xdotool imagemagick), and
# example_kiosk and velorin-sim built in build/bin (or VELORIN_BIN_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: scripts/kiosk-screenshot.sh OUT.png" >&2; exit 2; }
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "kiosk-screenshot: $tool is missing" >&2; exit 1; }
done

if [ -z "${VELORIN_SCREENSHOT_DISPLAY:-}" ]; then
  # Again, inside a virtual screen of the kiosk's size.
  exec env VELORIN_SCREENSHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 800x480x24" "$0" "$(realpath -m "$1")"
fi

bin=${VELORIN_BIN_DIR:-build/bin}
work=$(mktemp -d)
sim_pid=""
kiosk_pid=""
cleanup() {
  [ -n "$kiosk_pid" ] && kill "$kiosk_pid" 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    printf 'quit\n' >&3 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/sim-input"
exec 3<>"$work/sim-input"
"$bin/velorin-sim" --ports-dir "$work/ports" --com 1 <"$work/sim-input" >"$work/sim-output" &
sim_pid=$!
for _ in $(seq 50); do [ -L "$work/ports/COM1" ] && break; sleep 0.1; done
[ -L "$work/ports/COM1" ] || { echo "kiosk-screenshot: velorin-sim did not start" >&2; exit 1; }

VELORIN_PORTS_DIR="$work/ports" VELORIN_DETECT_PORTS=0 "$bin/example_kiosk" 1 &
kiosk_pid=$!
window=$(timeout 20 xdotool search --sync --name "Velorin kiosk" | head -1)
[ -n "$window" ] || { echo "kiosk-screenshot: the kiosk window did not appear" >&2; exit 1; }
sleep 1
# The Open button, at the right end of the tool bar.
xdotool mousemove --window "$window" 740 13 click 1
sleep 1
printf 'swipe\n' >&3
grep -q '^ok$' <(timeout 10 tail -f "$work/sim-output") || { echo "kiosk-screenshot: no swipe sent" >&2; exit 1; }
sleep 1
import -window root "$1"
echo "kiosk-screenshot: wrote $1"

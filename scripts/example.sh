#!/usr/bin/env bash
# Runs an example of velorin::Reader on the virtual reader, no reader and no set-up needed:
# builds what is missing, starts velorin-sim as COM1 in a private ports folder, and runs the
# example on it. Lines typed here go to the simulator: type  swipe  and press Enter.
#
#   scripts/example.sh reader_signals   # the console example: prints each swipe
#   scripts/example.sh kiosk            # the QML kiosk screen: press Open, then swipe
#
# VELORIN_BIN_DIR=<folder>: use the programs already built there; install and build nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  reader_signals) program=example_reader_signals ;;
  kiosk) program=example_kiosk
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "The kiosk is a window and there is no display (\$DISPLAY and \$WAYLAND_DISPLAY are empty)." >&2
      echo "Try it under a virtual one: xvfb-run -a scripts/example.sh kiosk" >&2
      exit 1
    fi ;;
  *) echo "usage: scripts/example.sh reader_signals|kiosk" >&2; exit 2 ;;
esac

if [ -n "${VELORIN_BIN_DIR:-}" ]; then
  bin=$VELORIN_BIN_DIR
else
  scripts/install-deps.sh
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target "$program" velorin-sim
  bin=build/bin
fi

work=$(mktemp -d)
sim_pid=""
forward_pid=""
example_pid=""
cleanup() {
  [ -n "$example_pid" ] && kill "$example_pid" 2>/dev/null || true
  [ -n "$forward_pid" ] && kill "$forward_pid" 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    printf 'quit\n' >&3 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The simulator reads its control lines from a fifo that this script keeps open for writing.
mkfifo "$work/sim-input"
exec 3<>"$work/sim-input"
"$bin/velorin-sim" --ports-dir "$work/ports" --com 1 <"$work/sim-input" >"$work/sim-output" &
sim_pid=$!
for _ in $(seq 50); do
  [ -L "$work/ports/COM1" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "velorin-sim did not start" >&2; exit 1; }
  sleep 0.1
done
[ -L "$work/ports/COM1" ] || { echo "velorin-sim did not place COM1 in $work/ports" >&2; exit 1; }

echo "The virtual reader is COM1. Type  swipe  and press Enter (or swipe amex, swipe mastercard);"
echo "Ctrl-C ends."

# What is typed here goes to the simulator, line by line, while the example runs.
exec 4<&0
cat <&4 >&3 &
forward_pid=$!

# Only the ports folder's entries: the machine's own serial devices stay out of the list.
VELORIN_PORTS_DIR="$work/ports" VELORIN_DETECT_PORTS=0 "$bin/$program" 1 &
example_pid=$!
status=0
wait "$example_pid" || status=$?
example_pid=""
exit "$status"

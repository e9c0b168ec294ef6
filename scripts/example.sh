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

echo "The virtual reader is COM1. Type  swipe  and press Enter (or swipe amex, swipe mastercard,"
echo "hangup); Ctrl-C ends."
# Only the ports folder's entries: the machine's own serial devices stay out of the list.
VELORIN_DETECT_PORTS=0 exec scripts/with-sim.sh "$bin" "$bin/$program" 1

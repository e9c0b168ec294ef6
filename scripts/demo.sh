#!/usr/bin/env bash
# The main job: builds what is missing, starts the virtual reader velorin-sim as COM1 in a
# private ports folder, and opens Tessaly on it. Press "Open", then type "swipe" here and press
# Enter: the window shows the card at once. No reader and no set-up are needed.
#
# Without a display ($DISPLAY and $WAYLAND_DISPLAY empty) it runs one swipe through
# velorin-shell instead and prints the message and its fields.
#
# VELORIN_BIN_DIR=<folder>: use the programs already built there; install and build nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${VELORIN_BIN_DIR:-}" ]; then
  bin=$VELORIN_BIN_DIR
else
  scripts/install-deps.sh
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target Tessaly velorin-shell velorin-sim
  bin=build/bin
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (\$DISPLAY and \$WAYLAND_DISPLAY are empty), so no window: one swipe through velorin-shell instead."
  exec python3 scripts/swipe_once.py "$bin"
fi

cat <<'HINT'

Tessaly opens on the virtual reader, which is COM1 (already selected).
  1. Press "Open" in the window.
  2. Type  swipe  here and press Enter: the card shows in the window at once.
Other lines for the reader: swipe amex | swipe mastercard | swipe sixchar, send TEXT
(\r for a carriage return), silent, answer. Close the window to end.

HINT

exec scripts/with-sim.sh "$bin" "$bin/Tessaly"

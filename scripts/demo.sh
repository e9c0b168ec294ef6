#!/usr/bin/env bash
# The main job: builds what is missing, starts the virtual reader velorin-sim as COM1 in a
# private ports folder, and opens Tessaly on it. Press "Open", then type "swipe" here and press
# Enter: the window shows the card at once. No reader and no set-up are needed.
#
# Without a display ($DISPLAY and $WAYLAND_DISPLAY empty) it shows one swipe from the virtual
# reader with the velorin command-line tool instead: `velorin sim`, then `velorin monitor`.
#
# VELORIN_BIN_DIR=<folder>: use the programs already built there; install and build nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${VELORIN_BIN_DIR:-}" ]; then
  bin=$VELORIN_BIN_DIR
else
  scripts/install-deps.sh
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target Tessaly velorin velorin-sim
  bin=build/bin
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (\$DISPLAY and \$WAYLAND_DISPLAY are empty), so no window: one swipe with the velorin command-line tool instead."
  echo
  work=$(mktemp -d)
  sim_pid=""
  cleanup() {
    # The end of its input ends velorin sim, and its entry goes with it.
    exec 3>&- 2>/dev/null || true
    if [ -n "$sim_pid" ] && ! timeout 2 tail --pid="$sim_pid" -f /dev/null; then
      kill "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  export VELORIN_PORTS_DIR="$work/ports"

  # velorin sim takes the next free port of the folder and says which; it reads its control
  # lines from a fifo that this script keeps open for writing.
  mkfifo "$work/sim-input"
  exec 3<>"$work/sim-input"
  "$bin/velorin" sim <"$work/sim-input" >"$work/sim-output" &
  sim_pid=$!
  for _ in $(seq 50); do
    grep -q '^velorin-sim is ' "$work/sim-output" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "velorin sim did not start" >&2; exit 1; }
    sleep 0.1
  done
  port=$(sed -n 's/^velorin-sim is \(COM[0-9]*\) .*/\1/p' "$work/sim-output")
  [ -n "$port" ] || { echo "velorin sim did not say its port" >&2; exit 1; }
  echo "\$ velorin sim"
  head -n 1 "$work/sim-output"
  echo "\$ velorin monitor $port      (and swipe typed into the simulator)"

  # The swipe goes to the simulator once the monitor has the port open (its first line).
  mkfifo "$work/monitor-output"
  "$bin/velorin" monitor "$port" --count 1 --timeout 10 >"$work/monitor-output" 2>&1 &
  monitor_pid=$!
  exec 5<"$work/monitor-output"
  IFS= read -r opened <&5 || true
  printf '%s\n' "$opened"
  printf 'swipe\n' >&3
  cat <&5
  status=0
  wait "$monitor_pid" || status=$?
  exit "$status"
fi

cat <<'HINT'

Tessaly opens on the virtual reader, which is COM1 (already selected).
  1. Press "Open" in the window.
  2. Type  swipe  here and press Enter: the card shows in the window at once.
Other lines for the reader: swipe amex | swipe mastercard | swipe sixchar, send TEXT
(\r for a carriage return), silent, answer. Close the window to end.

HINT

exec scripts/with-sim.sh "$bin" "$bin/Tessaly"

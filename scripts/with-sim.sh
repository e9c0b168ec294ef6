#!/usr/bin/env bash
# Runs a program on the virtual reader: starts velorin-sim as COM1 in a private ports folder,
# runs PROGRAM with $VELORIN_PORTS_DIR naming that folder, and passes the lines typed here to the
# simulator (swipe, swipe amex, send TEXT, hangup, ...) until the program ends.
#
#   scripts/with-sim.sh BIN_DIR PROGRAM [ARGUMENTS...]     (BIN_DIR holds velorin-sim)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/with-sim.sh BIN_DIR PROGRAM [ARGUMENTS...]" >&2; exit 2; }
bin=$1
shift

work=$(mktemp -d)
sim_pid=""
forward_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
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
"$bin/velorin-sim" --ports-dir "$work/ports" --com 1 <"$work/sim-input" &
sim_pid=$!
for _ in $(seq 50); do
  [ -L "$work/ports/COM1" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "velorin-sim did not start" >&2; exit 1; }
  sleep 0.1
done
[ -L "$work/ports/COM1" ] || { echo "velorin-sim did not place COM1 in $work/ports" >&2; exit 1; }

# What is typed here goes to the simulator, line by line, while the program runs.
exec 4<&0
cat <&4 >&3 &
forward_pid=$!

VELORIN_PORTS_DIR="$work/ports" "$@" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=""
exit "$status"

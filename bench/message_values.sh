#!/usr/bin/env bash
# How many times one card swipe is parsed, made a value and masked in each process that shows
# it: a Qt host on velorin::Reader (example_reader_signals), velorin monitor on the port,
# velorin serve, velorin monitor through velorin serve, and the Qt host through velorin serve.
# With a display and xdotool (xvfb-run -a bench/message_values.sh), the QML kiosk too, on the
# port and through the service: its Open is clicked. Each program runs under gdb with a
# counting breakpoint on parseReaderMessage, swipeFrom, swipeFromJson and maskCardNumbers
# while velorin-sim sends one swipe; needs a RelWithDebInfo or Debug build and gdb.
#   bench/message_values.sh [BIN_DIR]     (default build/bin)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-build/bin}" && pwd)
dir=$(mktemp -d)
mkdir -p "$dir/ports" "$dir/run"
chmod 700 "$dir/run"
export VELORIN_PORTS_DIR=$dir/ports XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/config
export QT_QPA_PLATFORM=offscreen
mkfifo "$dir/sim-input"
"$bin/velorin-sim" --ports-dir "$dir/ports" --com 7 <"$dir/sim-input" >"$dir/sim.out" 2>&1 &
sim=$!
exec 7>"$dir/sim-input"
serve=
finish() {
  [ -z "$serve" ] || kill "$serve" 2>/dev/null || true
  kill "$sim" 2>/dev/null || true
  rm -rf "$dir"
}
trap finish EXIT
sleep 0.5

kiosk=
if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null && [ -x "$bin/example_kiosk" ]; then
  kiosk=yes
fi

# what, then the program and its arguments: one swipe while it runs, then SIGTERM.
count() {
  local what=$1
  shift
  gdb -q -batch -ex "set breakpoint pending on" -ex "handle SIGTERM stop nopass" \
    -ex "source $here/message_values.py" -ex run -ex kill --args "$@" >"$dir/gdb.$what" 2>&1 &
  local debugger=$!
  sleep 3 # gdb, the program, its port or its service connection
  if [ "$1" = "$bin/example_kiosk" ]; then
    # The kiosk's Open, at the right end of its tool bar.
    local window
    window=$(timeout 20 xdotool search --sync --name "Velorin kiosk" | head -1)
    xdotool mousemove --window "$window" 740 13 click 1
    sleep 1
  fi
  echo "swipe visa" >&7
  sleep 1.5
  pkill -TERM -P "$debugger" || true
  wait "$debugger" || true
  printf '%-22s %s\n' "$what" "$(grep -h '^COUNTS' "$dir/gdb.$what" | head -1 | cut -d' ' -f2-)"
}

count "Reader host" "$bin/example_reader_signals" 7
[ -z "$kiosk" ] || QT_QPA_PLATFORM=xcb count "kiosk" "$bin/example_kiosk" 7
count "monitor" "$bin/velorin" monitor --direct COM7 --count 1 --timeout 10s
count "serve" "$bin/velorin" serve --port COM7 --listen 0
"$bin/velorin" serve --port COM7 --listen 0 >"$dir/serve.out" 2>&1 &
serve=$!
sleep 1
count "monitor via serve" "$bin/velorin" monitor COM7 --count 1 --timeout 10s
count "Reader host via serve" "$bin/example_reader_signals" 7
[ -z "$kiosk" ] || QT_QPA_PLATFORM=xcb count "kiosk via serve" "$bin/example_kiosk" 7

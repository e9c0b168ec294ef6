#!/usr/bin/env bash
# The service benchmark in one command: builds `velorin serve` and its load generator, installs
# the Node.js bridge's pinned npm packages once (bench/node-bridge/package-lock.json, into
# build/node-bridge; nothing is fetched while it measures), then runs both servers in one run
# and prints the side-by-side table (docs/benchmarks.md, "The service").
#   scripts/bench-serve.sh [serve_load options, e.g. --runs 1 --steady 200 --cases ws1,ws100]
#   BENCH_SERVE_TIMEOUT=SECONDS bounds the run (default 1800); Ctrl-C, a time-out or any other
#   end stops every server and client process it started.
# Needs Debian's nodejs and npm for the bridge (apt-get install nodejs npm); without them it
# measures the service alone. Exit status: serve_load's (0 every goal met, 1 one missed, 2 it
# could not run).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}

if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target velorin serve_load

node_args=()
if command -v node >/dev/null && command -v npm >/dev/null; then
  bridge="$BUILD/node-bridge"
  mkdir -p "$bridge"
  cp bench/node-bridge/bridge.mjs "$bridge/"
  # npm ci again only when the pinned set changed.
  if ! cmp -s bench/node-bridge/package-lock.json "$bridge/package-lock.json" \
      || [ ! -f "$bridge/node_modules/ws/package.json" ]; then
    cp bench/node-bridge/package.json bench/node-bridge/package-lock.json "$bridge/"
    echo "installing the bridge's npm packages (bench/node-bridge/package-lock.json)"
    (cd "$bridge" && npm ci --no-audit --no-fund >/dev/null)
  fi
  node_args=(--node "node $bridge/bridge.mjs")
  echo "node $(node --version); bridge packages: $(cd "$bridge" && node -e '
    const v = (p) => require(p + "/package.json").version;
    console.log(["serialport", "@serialport/parser-readline", "ws"].map((p) => p + " " + v(p)).join(", "))')"
else
  echo "node or npm missing: the service is measured without the Node.js bridge beside it"
fi
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
# serve_load and every server it starts run in a process group of their own, which is ended
# whatever ends this script (Ctrl-C, a time-out, an error): no server is left holding a pty.
status=0
setsid timeout "${BENCH_SERVE_TIMEOUT:-1800}" \
  "$BUILD/bin/serve_load" --velorin "$BUILD/bin/velorin" "${node_args[@]}" "$@" &
load=$!
stop_load() { kill -TERM -- "-$load" 2>/dev/null || true; }
trap 'stop_load; exit 130' INT
trap 'stop_load; exit 143' TERM HUP
trap stop_load EXIT
wait "$load" || status=$?
[ "$status" = 124 ] && echo "bench-serve: stopped after ${BENCH_SERVE_TIMEOUT:-1800} s" >&2
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status

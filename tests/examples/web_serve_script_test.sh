#!/bin/sh
# examples/web/serve.sh told to end by a signal of its own (kill PID, as a service manager or a
# script sends it, not Ctrl-C's to the whole group) ends its page server too: it used to wait
# for the server, which went on serving on the port. (SIGTERM: a script started in the
# background, as here, has SIGINT ignored for good.)
#   web_serve_script_test.sh SOURCE_DIR
set -eu
source_dir=$1
export VELORIN_JS="$source_dir/clients/js/velorin.js"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

serving() {
  python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=1)' \
    "http://127.0.0.1:$port/velorin.js" 2>/dev/null
}

# Its own session and process group, so that a failure below can end the server as well.
setsid "$source_dir/examples/web/serve.sh" "$port" >/dev/null 2>&1 &
script=$!
fail() {
  echo "FAIL: $1"
  kill -TERM "-$script" 2>/dev/null || true
  exit 1
}

tries=0
until serving; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || fail "the page was never served on port $port"
  sleep 0.1
done
kill -TERM "$script"
tries=0
while serving; do
  tries=$((tries + 1))
  [ "$tries" -lt 50 ] || fail "SIGTERM to serve.sh left the page served on port $port"
  sleep 0.1
done
status=0
wait "$script" || status=$?
[ "$status" -eq 143 ] || fail "serve.sh ended with status $status on SIGTERM, not 143"
echo "serve.sh ends its server on SIGTERM"

#!/bin/sh
# Serves the till page on http://localhost:8000 (or the port given) with Python's static file
# server, beside a copy of velorin.js. Start the service for that origin first:
#   velorin serve --port COM1 --allow-origin http://localhost:8000 --allow-send http://localhost:8000
# The page talks to ws://127.0.0.1:8750/; another address: ?service=ws://127.0.0.1:PORT/ in its URL.
#
#   serve.sh [PORT]        velorin.js: $VELORIN_JS, else the source tree's or the installed one
set -eu
port=${1:-8000}
here=$(cd "$(dirname "$0")" && pwd)

js=${VELORIN_JS:-}
if [ -z "$js" ]; then
  # The source tree's, the one of the prefix the examples were installed into
  # (share/doc/libvelorin-dev/examples/web → share/velorin/js), the system's.
  for candidate in "$here/../../clients/js/velorin.js" "$here/../../../../velorin/js/velorin.js" \
                   /usr/share/velorin/js/velorin.js; do
    if [ -f "$candidate" ]; then js=$candidate; break; fi
  done
fi
[ -n "$js" ] && [ -f "$js" ] || { echo "serve.sh: velorin.js not found; set VELORIN_JS" >&2; exit 1; }

site=$(mktemp -d)
server=
trap 'rm -rf "$site"' EXIT
# A signal to this script alone (kill PID, not Ctrl-C's to the whole group) ends the server too:
# a shell runs its traps only once the command it waits on has ended, so the server runs in the
# background and the trap ends it.
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; exit 130' INT
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; exit 143' TERM
cp "$here/index.html" "$here/till.js" "$here/till.css" "$js" "$site/"
echo "the till page: http://localhost:$port/"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" &
server=$!
wait "$server"

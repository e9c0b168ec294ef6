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
trap 'rm -rf "$site"' EXIT
trap 'exit 130' INT TERM
cp "$here/index.html" "$here/till.js" "$here/till.css" "$js" "$site/"
echo "the till page: http://localhost:$port/"
# Not exec: the trap removes the copy when the server ends.
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site"

#!/usr/bin/env bash
# Runs one client test against `velorin serve` (ctest's entries, tests/clients/CMakeLists.txt):
#   run.sh python|js|browser|package|local-network BIN_DIR SOURCE_DIR JS_DIR
# What a test needs and this machine lacks (Debian's chromium, python3-jsonschema, Node.js, the
# npm packages of package-lock.json) skips it (exit 77) with what to run, except in CI (CI set),
# whose set-up installs all of it: there it fails.
set -euo pipefail
kind=$1 bin=$2 source=$3 js=$4
here=$source/tests/clients

lacking() {
  if [ -n "${CI:-}" ]; then
    echo "client test $kind FAILED: $1 is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  echo "client test $kind SKIPPED: $1 is missing; scripts/install-deps.sh installs it"
  exit 77
}

python=/usr/bin/python3
[ -x "$python" ] || lacking /usr/bin/python3
"$python" -c 'import jsonschema' 2>/dev/null || lacking python3-jsonschema
if [ "$kind" != python ]; then
  command -v node >/dev/null || lacking Node.js
  node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' || lacking "Node.js 20"
  [ -f "$here/node_modules/ws/package.json" ] || lacking "the npm package ws"
fi
if [ "$kind" = local-network ]; then
  # A network namespace for the page's host and a mount namespace for chromium's policy folder:
  # root's alone, so a plain user skips it (in CI too) with the reason.
  if [ "$(id -u)" != 0 ]; then
    echo "client test $kind SKIPPED: it needs root (it makes a network namespace and mounts chromium's policy folder in a mount namespace of its own)"
    exit 77
  fi
  for tool in ip unshare openssl; do
    command -v $tool >/dev/null || lacking $tool
  done
fi
if [ "$kind" = browser ] || [ "$kind" = package ] || [ "$kind" = local-network ]; then
  [ -f "$here/node_modules/playwright-core/package.json" ] || lacking "the npm package playwright-core"
  [ -x "${VELORIN_CHROMIUM:-/usr/bin/chromium}" ] || lacking chromium
fi

# No bytecode left in the source tree, which packaging would pick up.
export PYTHONDONTWRITEBYTECODE=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $kind in
  python)
    PYTHONPATH="$source/clients/python:$here" "$python" "$here/python_client_test.py" "$bin" "$source"
    # pip install into a virtual environment, offline, as docs/clients.md says; from a copy, since
    # setuptools builds in the folder it is given.
    cp -r "$source/clients/python" "$work/source"
    "$python" -m venv --system-site-packages "$work/venv"
    "$work/venv/bin/pip" install --quiet --no-index --no-build-isolation "$work/source"
    (cd "$work" && "$work/venv/bin/python" - "$work/venv" <<'PY'
import pathlib, sys, velorin, velorin.aio
installed = pathlib.Path(velorin.__file__).parent
assert installed.is_relative_to(sys.argv[1]), f"velorin came from {installed}, not the venv"
assert (installed / "py.typed").is_file(), "py.typed was not installed"
print("pip install: velorin", velorin.__version__, "in", installed)
PY
    )
    ;;
  js)
    node "$here/js_client_test.mjs" "$js/velorin.js" "$bin" "$source" "$work/records.jsonl"
    # The messages the client saw, against the protocol's schemas.
    PYTHONPATH="$here" "$python" "$here/protocol_check.py" "$source" "$work/records.jsonl"
    ;;
  browser)
    node "$here/browser_test.mjs" "$js/velorin.js" "$bin" "$source"
    ;;
  local-network)
    node "$here/local_network_test.mjs" "$bin" "$source"
    ;;
  package)
    command -v npm >/dev/null || lacking npm
    [ -f "$here/node_modules/vite/package.json" ] || lacking "the npm package vite"
    [ -f "$here/node_modules/typescript/package.json" ] || lacking "the npm package typescript"
    node "$here/package_test.mjs" "$js" "$bin" "$source"
    ;;
  *)
    echo "run.sh: no client test $kind" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those that are missing.
# Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  ccache           # scripts/test.sh: the libraries-alone build takes the main build's objects
  qt6-base-dev qt6-serialport-dev libqt6serialport6 qt6-qpa-plugins libgl-dev
  # The QML module Velorin and its kiosk example: building, and what QML loads at run time.
  qt6-declarative-dev qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window
  qt6-websockets-dev libqt6websockets6 # velorin serve
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  clang-format clang-tidy git # scripts/format-check.sh and scripts/tidy-check.sh (version 14)
  abigail-tools    # abidiff: scripts/abi-check.sh holds the libraries to the ABI of 50.1.0
  xvfb xauth xdotool python3
  fonts-liberation # Liberation Sans Narrow: Tessaly's captions fit their places in it
  dpkg-dev file    # the Debian packages: dpkg-shlibdeps and the file types it needs
  lintian          # the consumer test checks the packages with it
  systemd          # systemd-analyze: the consumer test verifies the user unit
  bash-completion  # loads velorin's completion, as the consumer test checks
  desktop-file-utils appstream # desktop-file-validate, appstreamcli: Tessaly's menu and AppStream entries
  # The client tests (tests/clients/): the till page in a real browser, the Python module's
  # messages checked against the protocol's schemas.
  chromium python3-jsonschema
  prometheus # promtool and a real Prometheus scrape velorin serve's /metrics in its tests
  iproute2 openssl # the Local Network Access test: the page's host in a network namespace, its certificate
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm run velorin.js's tests; a machine that has them (of any packaging) keeps them.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The npm packages of the client tests, exactly as tests/clients/package-lock.json pins them
# (ws, playwright-core: no browser download, it drives Debian's chromium; vite, typescript).
# Installed again only when the lock changed, so a set-up that has them needs no network.
clients=$(cd "$(dirname "$0")/../tests/clients" && pwd)
if ! cmp -s "$clients/package-lock.json" "$clients/node_modules/.velorin-installed-lock.json"; then
  (cd "$clients" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$clients/package-lock.json" "$clients/node_modules/.velorin-installed-lock.json"
fi

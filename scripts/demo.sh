#!/usr/bin/env bash
# Builds what is missing and starts Tessaly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target Tessaly velorin-shell velorin-sim
exec build/bin/Tessaly "$@"

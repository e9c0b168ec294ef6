#!/usr/bin/env bash
# Configures the libraries alone (-DVELORIN_LIBRARY_ONLY=ON) in their own folder, with Qt Gui,
# Qt Widgets, Qt Test and GoogleTest hidden from CMake: libvelorin and libvelorin-reader need Qt
# Core and Qt SerialPort only, and the Reader Qt Network (velorin serve's socket). It builds
# libvelorin, most of the cost of a second build; the Reader's few sources (Qt Core, Qt Network
# and libvelorin only) are left to the main build, to save time.
# See docs/development.md.
#   LIBRARY_BUILD_DIR build folder (default build-lib)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LIBRARY_BUILD_DIR:-build-lib}"

hidden=()
for package in Qt6Gui Qt6Widgets Qt6Test GTest; do
  hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_LIBRARY_ONLY=ON \
      "${hidden[@]}"
cmake --build "$build" --target Velorin

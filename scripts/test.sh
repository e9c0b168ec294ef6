#!/usr/bin/env bash
# Installs what is missing; checks the formatting of what changed (scripts/format-check.sh);
# configures and builds; runs clang-tidy over what changed in the library and the programs
# (scripts/tidy-check.sh); configures the libraries alone, without the programs, Qt Widgets,
# Qt Test or GoogleTest, and builds libvelorin so (scripts/library-only.sh); runs every test;
# uses the built tree as a developer outside it would (install, find_package, pkg-config, Debian
# packages); builds and runs the whole suite once more under AddressSanitizer (leaks included)
# and UndefinedBehaviorSanitizer (scripts/sanitize-test.sh); and runs every fuzz target for a
# short time under the sanitizers (scripts/fuzz-smoke.sh, docs/fuzzing.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/format-check.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
scripts/tidy-check.sh build
scripts/library-only.sh
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j "$(nproc)")
scripts/consumer-test.sh build
scripts/sanitize-test.sh
scripts/fuzz-smoke.sh

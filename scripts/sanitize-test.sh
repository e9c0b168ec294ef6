#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer in its own folder and runs it; any report fails the run.
# Unoptimised, which builds in about half the time and still finds everything these find;
# without the benchmarks. See docs/development.md.
#   SANITIZE_BUILD_DIR build folder (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${SANITIZE_BUILD_DIR:-build-asan}"

# Set before the build too: test discovery runs each test program while building.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELORIN_SANITIZE=ON \
      -DVELORIN_BUILD_BENCH=OFF
cmake --build "$build"
cd "$build"
ctest --output-on-failure --timeout 900 -j "$(nproc)"

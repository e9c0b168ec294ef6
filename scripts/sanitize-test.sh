#!/usr/bin/env bash
# Builds the whole test suite with clang, AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer in its own folder and runs it; any report fails the run, also one
# from a program a test started (the shell, the simulator, the CLI). Built with clang so that the
# suite keeps building with both compilers (the main build uses g++), warning-free. Unoptimised,
# which builds in about half the time and still finds everything these find; no benchmarks.
# See docs/development.md.
#   SANITIZE_BUILD_DIR build folder (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${SANITIZE_BUILD_DIR:-build-asan}"

# Every report goes to a file of its own in this folder (name.PID): a child process's report
# would otherwise go to a standard error that its test may never show.
reports="$PWD/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"

# Set before the build too: test discovery runs each test program while building.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export QT_QPA_PLATFORM=offscreen

# Line tables are all the reports need (file and line of each frame); full debug information
# only slows the compiles and the links. Warnings are errors here: clang warns of more than g++
# (-Wsign-conversion is part of its -Wconversion), and this build holds the tree to both.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELORIN_SANITIZE=ON \
      -DVELORIN_BUILD_BENCH=OFF -DVELORIN_WERROR=ON \
      -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
cmake --build "$build"
status=0
(cd "$build" && ctest --output-on-failure --timeout 900 -j "$(nproc)") || status=$?

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  for report in "${found[@]}"; do
    echo "== sanitizer report $(basename "$report")"
    cat "$report"
  done
  echo "sanitizer run FAILED: ${#found[@]} report(s) in $reports" >&2
  exit 1
fi
exit "$status"

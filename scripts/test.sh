#!/usr/bin/env bash
# Installs what is missing; checks the formatting of the whole tree (scripts/format-check.sh);
# configures and builds; runs clang-tidy over what changed in the library and the programs
# (scripts/tidy-check.sh); configures the libraries alone, without the programs, Qt Widgets,
# Qt Test or GoogleTest, and builds libvelorin so (scripts/library-only.sh); runs every test;
# uses the built tree as a developer outside it would (install, find_package, pkg-config, Debian
# packages); builds and runs the whole suite once more under AddressSanitizer (leaks included)
# and UndefinedBehaviorSanitizer (scripts/sanitize-test.sh); and runs every fuzz target for a
# short time under the sanitizers (scripts/fuzz-smoke.sh, docs/fuzzing.md).
set -euo pipefail
cd "$(dirname "$0")/.."

# Each leg is timed, so that where the time goes is plain: wall and processor seconds (user
# and system, the leg's children included), summed up at the end, also when a leg fails.
legs=()
exec 3>&2
leg() {
  local name=$1 times
  shift
  times=$(mktemp)
  local status=0
  { TIMEFORMAT='%R %U %S'; time "$@" 2>&3; } 2>"$times" || status=$?
  read -r real user sys <"$times" || true
  rm -f "$times"
  legs+=("$(awk -v n="$name" -v r="${real:-0}" -v u="${user:-0}" -v s="${sys:-0}" \
              'BEGIN { printf "%-16s %6.0f s %6.0f s", n, r, u + s }')")
  return "$status"
}
summary() {
  printf '\n%-16s %8s %8s   (%s processors)\n' "test.sh leg" wall cpu "$(nproc)"
  printf '%s\n' "${legs[@]}"
}
trap summary EXIT

# Every build compiles through ccache, its cache in the tree (build-ccache): the libraries-alone
# build compiles the same sources with the same flags as build, so it takes them from there
# instead of compiling them again, and a second run of the test command in the same tree
# compiles only what changed. Paths are taken relative to the tree (CCACHE_BASEDIR) and the
# build folder is left out of the hash (CCACHE_NOHASHDIR), so that build and build-lib match.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_DIR="$PWD/build-ccache" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

leg install-deps scripts/install-deps.sh
leg format scripts/format-check.sh
leg build bash -c 'cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build'
leg tidy scripts/tidy-check.sh build
leg library-only scripts/library-only.sh
leg suite bash -c 'cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j "$(nproc)"'
leg consumer scripts/consumer-test.sh build
leg sanitize scripts/sanitize-test.sh
leg fuzz scripts/fuzz-smoke.sh
# The next run on this machine checks format and tidy against this commit (change-base.sh), if
# nothing here was uncommitted.
[ -n "$(git status --porcelain)" ] || scripts/change-base.sh --passed

#!/usr/bin/env bash
# Checks the 50.x promise: the built libvelorin.so.50 and libvelorin-reader.so.50 against the
# ABI of 50.1.0 kept in abi/ (abidw of the release, with its public headers). Additions pass;
# anything else fails: a removed or changed function or variable, a changed type layout or
# vtable. Needs a build with debug information, as the test command's (RelWithDebInfo, g++).
#   scripts/abi-check.sh [BUILD_DIR]          (default build)
#
# The breaks main made after 50.1.0, before this check, are listed exactly in
# abi/<library>.breaks: the check fails when the report differs from that list either way,
# so a new break fails, and one mended asks for its line to go. See abi/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v abidiff >/dev/null || {
  echo "abi-check: abidiff is missing; install it with scripts/install-deps.sh (abigail-tools)" >&2
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
}

status=0
for library in libvelorin.so.50 libvelorin-reader.so.50; do
  built=$build/bin/$library
  [ -f "$built" ] || { echo "abi-check: no $built; build first" >&2; exit 2; }
  rc=0
  abidiff --no-added-syms --no-show-locs --headers-dir2 reader_control/include/velorin \
          "abi/$library.abi" "$built" >"$build/abidiff-$library.txt" 2>&1 || rc=$?
  # Bits 1 and 2: abidiff itself failed; 4 and 8 say what changed.
  if [ $((rc & 3)) -ne 0 ]; then
    cat "$build/abidiff-$library.txt" >&2
    echo "abi-check: abidiff failed on $library (exit $rc)" >&2
    exit 2
  fi
  # The report without its counts, which additions and filtering move.
  report=$(grep -v 'changes summary:' "$build/abidiff-$library.txt" |
           sed -e 's/ *([0-9]* filtered\( out\)\?)//g' | sed -e '/./,$!d')
  known=""
  [ -f "abi/$library.breaks" ] && known=$(grep -v '^#' "abi/$library.breaks" | sed -e '/./,$!d')
  if [ "$report" != "$known" ]; then
    echo "abi-check: $library breaks the ABI of 50.1.0 beyond additions:" >&2
    diff -u <(printf '%s\n' "$known") <(printf '%s\n' "$report") \
      | sed -e '1,2d' -e 's/^/  /' >&2 || true
    echo "  (- a break abi/$library.breaks lists that is gone, + one that is new;" \
         "whole report: $build/abidiff-$library.txt)" >&2
    status=1
  elif [ -n "$known" ]; then
    echo "abi-check: $library: additions only, besides the $(grep -c '^  \[[DC]\]' <<<"$known") breaks abi/$library.breaks lists"
  else
    echo "abi-check: $library: additions only"
  fi
done
exit $status

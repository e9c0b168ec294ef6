#!/usr/bin/env bash
# Runs clang-tidy 14 with .clang-tidy's checks over the library (reader_control/) and the
# programs (tools/); any finding fails the run (.clang-tidy makes every warning an error).
# Needs a built tree: its compile_commands.json, and the sources the build generates (moc).
#   scripts/tidy-check.sh [BUILD_DIR]     (default build)
#
# The whole run costs minutes on 2 cores, so it checks what a change can have touched: the
# sources changed since the commit scripts/change-base.sh picks (as the format check does),
# working-tree edits and new files included, and every source that includes a changed header,
# as the build's dependency log (Ninja's) records it. It checks everything when TIDY_ALL=1, when
# a .clang-tidy changed, when there is no commit to compare with, or when the build is not Ninja's.
# See docs/development.md.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[ -f "$build/compile_commands.json" ] || {
  echo "tidy-check: no $build/compile_commands.json; configure and build $build first" >&2
  exit 2
}

# The patterns pick our own files, not the tests of the same names nor generated sources.
patterns=("^$PWD/reader_control/" "^$PWD/tools/")
scope="reader_control/ and tools/"
if [ "${TIDY_ALL:-0}" = 1 ]; then
  scope="$scope (TIDY_ALL=1)"
elif ! picked=$(scripts/change-base.sh); then
  scope="$scope (no commit to compare with)"
elif [ ! -f "$build/build.ninja" ]; then
  scope="$scope (no Ninja dependency log in $build)"
else
  base=${picked%% *}
  changed=$( (git diff --name-only "$base" --; git ls-files --others --exclude-standard) | sort -u)
  if grep -q '\(^\|/\)\.clang-tidy$' <<<"$changed"; then
    scope="$scope (a .clang-tidy changed)"
  else
    # Each source of the compilation database under the patterns that is a changed file or
    # depends on one, as an exact pattern.
    units=$(ninja -C "$build" -t deps | python3 -c '
import json, os, re, sys
source, build, changed = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3].split("\n")
changed = {os.path.join(source, name) for name in changed if name}
ours = re.compile("^(%s)/(reader_control|tools)/" % re.escape(source))
units = {entry["file"] for entry in json.load(open(os.path.join(build, "compile_commands.json")))}
units = {unit for unit in units if ours.match(unit)}
picked = units & changed
first = None
for line in sys.stdin:
    if not line.startswith(" "):
        first = None
        continue
    path = os.path.normpath(os.path.join(build, line.strip()))
    if first is None:
        first = path
    elif path in changed and first in units:
        picked.add(first)
for unit in sorted(picked):
    print("^%s$" % re.escape(unit))
' "$PWD" "$build" "$changed")
    patterns=()
    [ -z "$units" ] || mapfile -t patterns <<<"$units"
    scope="${#patterns[@]} files of reader_control/ and tools/ that changed since ${picked#* }"
    if [ ${#patterns[@]} -eq 0 ]; then
      echo "tidy-check: nothing in reader_control/ or tools/ changed since ${picked#* }"
      exit 0
    fi
  fi
fi

echo "tidy-check: $scope"
if ! run-clang-tidy-14 -p "$build" -j "$(nproc)" -quiet "${patterns[@]}" \
       >"$build/clang-tidy.log" 2>&1; then
  # Without the colours run-clang-tidy always asks for, and without the counts of what
  # system headers raised and the header filter hid.
  sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" \
    | grep -v -e '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' \
              -e '^Suppressed [0-9]* warnings' -e '^Use -header-filter=' >&2
  echo "tidy-check: findings above (whole output: $build/clang-tidy.log)" >&2
  exit 1
fi
echo "tidy-check: clean ($(grep -c '^clang-tidy-14 ' "$build/clang-tidy.log") files checked)"

#!/usr/bin/env bash
# Fails when the lines a change touched are not formatted as .clang-format says (clang-format 14).
# Only changed lines are checked, never whole files: the tree is formatted as it is changed.
# The change is everything since the commit scripts/change-base.sh picks (CHANGE_BASE to
# choose it), edits to tracked files not yet committed included. With no commit to compare
# with (a single commit, a shallow clone of depth 1) it says so and passes.
# To format what it reports: git clang-format --binary clang-format-14 <the base it names>.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! picked=$(scripts/change-base.sh); then
  # Until the whole tree is formatted, the last commit stands in for "everything".
  if ! git rev-parse -q --verify HEAD~1 >/dev/null; then
    echo "format-check: no commit to compare with (a single commit, a shallow clone); skipped"
    exit 0
  fi
  picked="$(git rev-parse HEAD~1) HEAD~1 (no base for the change: scripts/change-base.sh)"
fi
base=${picked%% *}
echo "format-check: changes since ${picked#* }, $(git rev-parse --short "$base")"
# Only C++ sources: the style file holds no other language.
out=$(git clang-format --binary clang-format-14 --extensions h,cpp --diff "$base")
case "$out" in
  "no modified files to format" | "clang-format did not modify any files")
    echo "format-check: $out" ;;
  *)
    echo "$out"
    echo "format-check: the lines above are not formatted; run" \
         "git clang-format --binary clang-format-14 $(git rev-parse --short "$base")" >&2
    exit 1 ;;
esac

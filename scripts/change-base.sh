#!/usr/bin/env bash
# Prints the commit a change is measured from, and how it was chosen ("<commit> <how>"), for
# the checks that look only at what changed (scripts/format-check.sh, scripts/tidy-check.sh):
#   1. CHANGE_BASE, when set (any commit: CHANGE_BASE=main~3);
#   2. else where HEAD left origin/main, then main: the whole work of a branch;
#   3. else, on main itself (CI checks a clone of main), HEAD~1: the last commit, all of a merge.
# Exits 1, printing nothing, when there is none: a single commit, or a shallow clone of depth 1.
set -euo pipefail
cd "$(dirname "$0")/.."

base_of() {
  local ref=$1 base
  git rev-parse -q --verify "$ref^{commit}" >/dev/null || return 1
  base=$(git merge-base HEAD "$ref" 2>/dev/null) || return 1
  [ "$base" != "$(git rev-parse HEAD)" ] || return 1
  echo "$base"
}

if [ -n "${CHANGE_BASE:-}" ]; then
  echo "$(git rev-parse --verify "$CHANGE_BASE^{commit}") CHANGE_BASE ($CHANGE_BASE)"
elif base=$(base_of origin/main); then
  echo "$base the merge base with origin/main"
elif base=$(base_of main); then
  echo "$base the merge base with main"
elif base=$(git rev-parse -q --verify "HEAD~1^{commit}"); then
  echo "$base HEAD~1"
else
  exit 1
fi

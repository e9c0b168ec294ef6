#!/usr/bin/env bash
# Prints the commit a change is measured from, and how it was chosen ("<commit> <how>"), for
# the check that looks only at what changed (scripts/tidy-check.sh):
#   1. CHANGE_BASE, when set (any commit: CHANGE_BASE=main~3; a CI runner that records the last
#      commit it passed passes that one);
#   2. else, on a branch, where HEAD left origin/main, then main: the whole work of the branch
#      (HEAD itself for a branch that has only edits not yet committed);
#   3. else, on main itself (as CI's fresh clone is), the last commit the test command passed on
#      this machine (scripts/test.sh records it), when HEAD descends from it: all landed since;
#   4. else none, and it exits 1, printing nothing: the checks then look at everything. A clone
#      of main on a fresh machine knows of no run that passed, and the last commit alone is not
#      the change: a landing of several commits would go unchecked but for its last.
#   scripts/change-base.sh --passed   records HEAD as passed (the test command, at its end,
#                                     when nothing is uncommitted)
set -euo pipefail
cd "$(dirname "$0")/.."
passed_file="${XDG_STATE_HOME:-$HOME/.local/state}/velorin/test-passed"

if [ "${1:-}" = --passed ]; then
  # Best effort: a user without a writable home records nothing (and a home that does not exist
  # is not made). The newest last, 200 at most.
  [ -n "${XDG_STATE_HOME:-}" ] || [ -d "${HOME:-/nonexistent}" ] || exit 0
  mkdir -p "$(dirname "$passed_file")" 2>/dev/null \
    && { { [ -f "$passed_file" ] && tail -n 199 "$passed_file"; git rev-parse HEAD; } >"$passed_file.new" \
         && mv "$passed_file.new" "$passed_file"; } 2>/dev/null || true
  exit 0
fi

# Where HEAD left ref. On a branch of its own that is the branch's start, HEAD itself when only
# edits not yet committed are new; on main (or its commit, detached) it says nothing.
base_of() {
  local ref=$1 base
  git rev-parse -q --verify "$ref^{commit}" >/dev/null || return 1
  base=$(git merge-base HEAD "$ref" 2>/dev/null) || return 1
  if [ "$base" = "$(git rev-parse HEAD)" ]; then
    case "$(git symbolic-ref -q --short HEAD || echo detached)" in
      main | detached) return 1 ;;
    esac
  fi
  echo "$base"
}

last_passed() {
  local commit
  [ -f "$passed_file" ] || return 1
  while read -r commit; do
    git merge-base --is-ancestor "$commit" HEAD 2>/dev/null && { echo "$commit"; return 0; }
  done < <(tac "$passed_file")
  return 1
}

if [ -n "${CHANGE_BASE:-}" ]; then
  echo "$(git rev-parse --verify "$CHANGE_BASE^{commit}") CHANGE_BASE ($CHANGE_BASE)"
elif base=$(base_of origin/main); then
  echo "$base the merge base with origin/main"
elif base=$(base_of main); then
  echo "$base the merge base with main"
elif base=$(last_passed); then
  echo "$base the last commit the test command passed here ($passed_file)"
else
  exit 1
fi

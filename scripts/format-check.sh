#!/usr/bin/env bash
# Fails when a C++ file of the tree is not formatted as .clang-format says (clang-format 14).
# The whole tree is formatted, so every tracked .h and .cpp is checked, edits not yet committed
# included (a new file once it is added: git add); it takes about a second.
# To format what it reports: git clang-format --binary clang-format-14 main (the lines you
# changed), or clang-format-14 -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
if ! out=$(clang-format-14 --dry-run --Werror "${files[@]}" 2>&1); then
  echo "$out" | grep -E '^[^ ].*: (warning|error):' | sed 's/: \(warning\|error\): code should be clang-formatted.*//' | sort -u \
    | sed 's/^/format-check: not formatted: /' >&2
  echo "format-check: the places above are not formatted; run" \
       "git clang-format --binary clang-format-14 main, or clang-format-14 -i on the file" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted"

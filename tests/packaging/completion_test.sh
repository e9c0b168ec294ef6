#!/usr/bin/env bash
# The bash completion of velorin, sourced in a plain bash, against a ports folder of its own:
#   completion_test.sh COMPLETION_FILE
# Each row: the line typed before Tab (a trailing blank starts a new word), and the words
# offered, sorted.
set -uo pipefail
source "$1" || { echo "completion_test: $1 does not load" >&2; exit 1; }

VELORIN_PORTS_DIR=$(mktemp -d)
export VELORIN_PORTS_DIR
trap 'rm -rf "$VELORIN_PORTS_DIR"' EXIT
# Ports: links named COM<n>. Not ports: a second spelling of a number, a file that is no link.
ln -s /dev/null "$VELORIN_PORTS_DIR/COM5"
ln -s /dev/does-not-exist "$VELORIN_PORTS_DIR/COM12"
ln -s /dev/null "$VELORIN_PORTS_DIR/COM05"
touch "$VELORIN_PORTS_DIR/COM7" "$VELORIN_PORTS_DIR/notes.txt"

rows=(
  "velorin |help monitor ports scan send serve settings sim"
  "velorin se|send serve settings"
  "velorin --|--help --version"
  "velorin monitor |COM12 COM5"
  "velorin send COM|COM12 COM5"
  "velorin send COM5 |"
  "velorin monitor COM5 --re|--reconnect"
  "velorin monitor --timeout |"
  "velorin monitor --timeout 5 |COM12 COM5"
  "velorin serve --port |COM12 COM5"
  "velorin serve --port COM5 --allow-|--allow-origin --allow-send"
  "velorin ports --remove |COM12 COM5"
  "velorin settings |get list set unset"
  "velorin settings get |"
  "velorin help m|monitor"
  "velorin scan --|--help --json --timeout"
)

failed=0
for row in "${rows[@]}"; do
  line=${row%%|*} want=${row#*|}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _velorin
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd ' ')
  if [[ $got != "$want" ]]; then
    echo "FAILED: '$line<Tab>' offers '$got', not '$want'" >&2
    failed=1
  fi
done
# A file goes where a file is asked for.
COMP_WORDS=(velorin serve --config "$VELORIN_PORTS_DIR/not")
COMP_CWORD=3
_velorin
[[ ${COMPREPLY[*]} == "$VELORIN_PORTS_DIR/notes.txt" ]] || { echo "FAILED: --config offers '${COMPREPLY[*]}'" >&2; failed=1; }
[[ $(complete -p velorin) == "complete -F _velorin velorin" ]] || { echo "FAILED: velorin is not completed by _velorin" >&2; failed=1; }
[ $failed = 0 ] && echo "completion: ${#rows[@]} lines completed as expected"
exit $failed

#!/usr/bin/env bash
# The bash completion of velorin, sourced in a plain bash, against a ports folder of its own:
#   completion_test.sh COMPLETION_FILE [VELORIN]
# With the program too, every command its --help lists and every option of each command's usage
# must be offered, so a new command or option is not left out of the completion.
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
  "velorin |help monitor ports scan send serve settings sim status"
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
  "velorin scan --|--direct --help --json --port --timeout"
  "velorin scan --port |COM12 COM5"
  "velorin status --|--help --json --socket"
  "velorin serve --metrics-listen |"
)
if [ -n "${2:-}" ]; then
  commands=$("$2" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p')
  [ -n "$commands" ] || { echo "completion_test: $2 --help lists no commands" >&2; exit 1; }
  rows+=("velorin |$(printf '%s\n' $commands help | sort | paste -sd ' ')")
  for command in $commands; do
    # The usage: the help's first paragraph.
    options=$("$2" "$command" --help | sed '/^$/q' | grep -oE -- '--[a-z][a-z-]*')
    rows+=("velorin $command --|$(printf '%s\n' $options --help | sort -u | paste -sd ' ')")
  done
fi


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

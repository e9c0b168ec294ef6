#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a short time on a copy of its seed corpus, as many side by side as there are
# processors; any finding fails the run and leaves the input that caused it in the findings
# folder. See docs/fuzzing.md.
#   FUZZ_SECONDS   seconds per target (default 30)
#   FUZZ_JOBS      targets run at once (default: the processors, nproc)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-30}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"

# Line tables are all a finding's stack needs; full debug information only slows the build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVELORIN_BUILD_FUZZ=ON -DVELORIN_BUILD_TESTS=OFF -DVELORIN_BUILD_BENCH=OFF
targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" --target "${targets[@]}"

build=$(cd "$build" && pwd)
bin="$build/bin"
findings="$build/fuzz-findings"
mkdir -p "$findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen

# One target: its seeds copied (what the run adds stays out of the checked-in seeds), its own
# log; prints its figures, or the end of its log when it found something.
run_target() {
  local target=$1 corpus=$work/${1%_fuzz} options=()
  mkdir -p "$corpus"
  cp fuzz/corpus/"${target%_fuzz}"/* "$corpus"/ 2>/dev/null || true
  local dictionary="fuzz/${target%_fuzz}.dict"
  [ -f "$dictionary" ] && options+=("-dict=$PWD/$dictionary")
  if (cd "$work" && "$bin/$target" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2560 -max_len=4096 -print_final_stats=1 "${options[@]}" \
        -artifact_prefix="$findings/$target-" "$corpus" 2>"$work/$target.log"); then
    echo "== $target: ${seconds}s from $(ls fuzz/corpus/"${target%_fuzz}" 2>/dev/null | wc -l) seeds"
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+ *DONE' "$work/$target.log" || true
  else
    echo "== $target: FAILED"
    tail -n 60 "$work/$target.log"
    touch "$work/$target.failed"
  fi
}

# The targets run side by side, as many at a time as there are processors (each fuzzes on one
# thread), so the whole run takes seconds times targets over processors.
jobs="${FUZZ_JOBS:-$(nproc)}"
echo "fuzz smoke run: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" >"$work/$target.out" &
  running=$((running + 1))
done
wait
failed=()
for target in "${targets[@]}"; do
  cat "$work/$target.out"
  [ -f "$work/$target.failed" ] && failed+=("$target")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz smoke run FAILED: ${failed[*]}; inputs in $findings" >&2
  exit 1
fi
echo "fuzz smoke run: ${#targets[@]} targets clean"

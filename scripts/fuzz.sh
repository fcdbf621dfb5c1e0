#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer build (build-asan, configured with LIRVANE_FUZZ=ON, as
# scripts/test.sh does) for LIRVANE_FUZZ_SECONDS seconds each (30 by default), `nproc` targets at a
# time, each on a scratch copy of its seeds and past findings, so the tree is never changed.
# A finding (crash, sanitizer report, leak, time-out, broken property) fails the run; its input
# and the command that replays it are printed, and the input is kept under <build>/fuzz-findings.
#   scripts/fuzz.sh                 the CI pass
#   scripts/fuzz.sh --runs 1000000  a fixed number of inputs per target instead of a time
#   scripts/fuzz.sh --build DIR     another build folder
#   scripts/fuzz.sh csv envelope    only the named targets
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build-asan
RUNS=""
TARGETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --build) BUILD="$2"; shift 2 ;;
    -*) echo "uso: $0 [--runs N] [--build DIR] [target...]" >&2; exit 2 ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done
TIME="${LIRVANE_FUZZ_SECONDS:-30}"
JOBS=$(nproc)
if [ "${#TARGETS[@]}" -eq 0 ]; then
  for dir in fuzz/corpus/*/; do TARGETS+=("$(basename "$dir")"); done
fi

if [ ! -f "$BUILD/CMakeCache.txt" ] || ! grep -q '^LIRVANE_FUZZ:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  echo "$BUILD is not configured with -DLIRVANE_FUZZ=ON (clang); scripts/test.sh configures it." >&2
  exit 2
fi
cmake --build "$BUILD" -j "$JOBS" --target fuzz_targets

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
FINDINGS="$PWD/$BUILD/fuzz-findings"

run_target() {
  local name="$1" dir="$SCRATCH/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  find "fuzz/corpus/$name" "fuzz/regressions/$name" -maxdepth 1 -type f ! -name '.*' \
    -exec cp {} "$dir/corpus/" \; 2>/dev/null || true
  local limit=(-max_total_time="$TIME")
  [ -n "$RUNS" ] && limit=(-runs="$RUNS")
  local rc=0
  "$BUILD/fuzz/fuzz_$name" "${limit[@]}" -max_len=65536 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

START=$SECONDS
running=0
for name in "${TARGETS[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-18s %12s %10s %10s  %s\n' target inputs exec/s edges result
for name in "${TARGETS[@]}"; do
  dir="$SCRATCH/$name"
  rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  edges=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2)
  artifacts=("$dir"/artifacts/*)
  if [ "$rc" = 0 ] && [ ! -e "${artifacts[0]}" ]; then
    printf '%-18s %12s %10s %10s  %s\n' "$name" "${runs:-?}" "${speed:-?}" "${edges:-?}" ok
    continue
  fi
  failed=1
  printf '%-18s %12s %10s %10s  %s\n' "$name" "${runs:-?}" "${speed:-?}" "${edges:-?}" FINDING
  echo "---- $name: end of the log ----"
  tail -n 60 "$dir/log"
  mkdir -p "$FINDINGS/$name"
  for artifact in "${artifacts[@]}"; do
    [ -e "$artifact" ] || continue
    cp "$artifact" "$FINDINGS/$name/"
    kept="$FINDINGS/$name/$(basename "$artifact")"
    echo "---- $name: input $(basename "$artifact") ($(stat -c %s "$artifact") bytes) ----"
    od -A x -t x1z -v "$artifact" | head -n 40
    echo "Replay:  $BUILD/fuzz/fuzz_$name $kept"
    echo "Keep it: cp $kept fuzz/regressions/$name/  (FuzzCorpus then replays it in every test round)"
  done
done
echo "Fuzzing: $((SECONDS - START)) s"
exit "$failed"

#!/usr/bin/env bash
# Builds the fuzz targets (a clang tree of their own, build-fuzz/) and runs
# each one for SECONDS on a fresh copy of its seed corpus.
#   scripts/fuzz.sh [-j N] [SECONDS] [TARGET ...]
#     SECONDS   per target (default 60)
#     TARGET    the targets to run (default: every one under tests/fuzz/)
#     -j N      run up to N targets at once (default 1)
# Each run's log, grown corpus and any finding (crash-*, leak-*, timeout-*,
# oom-*) are kept in build-fuzz/fuzz-runs/<target>/. Exits non-zero when a
# target finds anything, or does not build or start.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=1
if [ "${1:-}" = "-j" ]; then
  jobs=${2:?"-j needs a number"}
  shift 2
fi
seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in tests/fuzz/*/; do
    name=$(basename "$dir")
    [ -f "$dir/$name.cpp" ] && targets+=("$name")
  done
fi

flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
       -DNORV_FUZZ=ON -DNORV_BUILD_TESTS=OFF -DNORV_BUILD_BENCH=OFF)
if [ "${CI:-}" = "true" ]; then flags+=(-DNORV_WERROR=ON); fi
cmake -S . -B build-fuzz -G Ninja "${flags[@]}" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/harness/lsan.supp:print_suppressions=0"
runs=$root/build-fuzz/fuzz-runs

# Runs one target; its outcome goes to <dir>/result as "status seconds executions".
run_target() {
  local name=$1 dir=$runs/$1
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp tests/fuzz/"$name"/corpus/* "$dir/corpus/"
  local start=$SECONDS status=0
  # close_fd_mask: the code under test reports every refused message on its
  # standard streams; the fuzzer's own report still comes through.
  nice -n 10 "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  echo "$status $((SECONDS - start)) ${executions:-0}" >"$dir/result"
}

running=0
for name in "${targets[@]}"; do
  if [ ! -x "build-fuzz/fuzz/$name" ]; then
    echo "fuzz.sh: no fuzz target '$name'" >&2
    exit 2
  fi
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-18s %8s %12s  %s\n' target seconds executions result
for name in "${targets[@]}"; do
  status=1 took=0 executions=0
  if [ -f "$runs/$name/result" ]; then read -r status took executions <"$runs/$name/result"; fi
  finding=$(ls "$runs/$name" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -1 || true)
  result=ok
  if [ "$status" -ne 0 ] || [ -n "$finding" ] || [ "$executions" -eq 0 ]; then
    result="FAILED (exit $status${finding:+, $finding}); see build-fuzz/fuzz-runs/$name/log"
    failed=1
  fi
  printf '%-18s %8s %12s  %s\n' "$name" "$took" "$executions" "$result"
done
exit $failed

#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once in a normal
# build and once under AddressSanitizer + UndefinedBehaviorSanitizer; then a
# smoke run of every fuzz target (a few seconds each, scripts/fuzz.sh).
#   scripts/test.sh [normal|sanitize|fuzz ...]   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

kinds=("$@")
if [ ${#kinds[@]} -eq 0 ]; then kinds=(normal sanitize fuzz); fi
fuzz_smoke_seconds=5

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/harness/lsan.supp:print_suppressions=0"

jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
status=0
for kind in "${kinds[@]}"; do
  if [ "$kind" = fuzz ]; then
    echo "=== fuzz smoke run ==="
    if ! bash scripts/fuzz.sh -j "$jobs" "$fuzz_smoke_seconds"; then status=1; fi
    continue
  fi
  echo "=== $kind build ==="
  bash scripts/build.sh "$kind"
  dir=build; [ "$kind" = sanitize ] && dir=build-sanitize
  echo "=== $kind tests ==="
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs"; then status=1; fi
done
exit $status

#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh [normal|sanitize] [programs]   (default: normal, everything)
# Trees: build/ and build-sanitize/. "programs" builds only the installation
# directory in <tree>/home (programs, libraries, plug-ins, CONFIG/), not the
# tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-normal}
what=${2:-all}
case "$kind" in
  normal)   dir=build;          flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DNORV_SANITIZE=ON) ;;
  *) echo "build.sh: unknown build kind '$kind' (normal or sanitize)" >&2; exit 2 ;;
esac
case "$what" in
  all)      targets=() ;;
  programs) targets=(--target programs) ;;
  *) echo "build.sh: unknown part '$what' (programs, or nothing for everything)" >&2; exit 2 ;;
esac
if [ "${CI:-}" = "true" ]; then flags+=(-DNORV_WERROR=ON); fi

cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"

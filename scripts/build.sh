#!/usr/bin/env bash
# Builds qz-speech and its tests. Usage: scripts/build.sh [plain|asan|tsan] [cmake --build options]
# Each flavour has its own build directory: build, build-asan, build-tsan.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-plain}
shift || true
case "$flavour" in
  plain) dir=build; options=() ;;
  asan) dir=build-asan; options=(-DQZ_ASAN=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  tsan) dir=build-tsan; options=(-DQZ_TSAN=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "$@"

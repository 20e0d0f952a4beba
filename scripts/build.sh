#!/usr/bin/env bash
# Builds qz-speech and its tests. Usage: scripts/build.sh [plain|asan|tsan|fuzz] [cmake --build options]
# Each flavour has its own build directory: build, build-asan, build-tsan, build-fuzz (the
# libFuzzer harnesses, built with clang).
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-plain}
shift || true
case "$flavour" in
  plain) dir=build; options=() ;;
  asan) dir=build-asan; options=(-DQZ_ASAN=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  tsan) dir=build-tsan; options=(-DQZ_TSAN=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  fuzz) dir=build-fuzz
        options=(-DQZ_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 [plain|asan|tsan|fuzz]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "$@"

#!/usr/bin/env bash
# Checks the C++ sources: their layout against .clang-format, and the sources of the program
# against .clang-tidy's checks (warnings are errors). Exits non-zero on the first finding.
# Usage: scripts/lint.sh (needs the packages of scripts/setup.sh --tests)
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(find src tests -name '*.h' -o -name '*.cpp' | sort)
clang-format --dry-run --Werror "${sources[@]}"

# The compile commands of the program's sources, without building anything.
cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# clang-tidy counts on standard error the warnings it filtered out of library headers; only
# its findings (standard output) are worth showing.
find src -name '*.cpp' | sort |
  xargs -P "$(nproc)" -n 4 clang-tidy -p build-lint --quiet 2> >(grep -v 'warnings generated\.$' >&2)
echo "lint: clean"

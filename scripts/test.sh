#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs the whole test suite: the unit tests
# and the end-to-end tests of the built program, then the unit and platform tests again under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh plain
(cd build && ctest --output-on-failure)

for flavour in asan tsan; do
  scripts/build.sh "$flavour" --target qz_unit_tests qz_platform_tests
  (cd "build-$flavour" && ctest --output-on-failure -R '^(unit|platform)$')
done

#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs the whole test suite: the lint
# (scripts/lint.sh), the unit tests, the platform tests and the end-to-end tests of the built
# program; then all of them but the example hosts and the manual page again with
# AddressSanitizer and UndefinedBehaviorSanitizer, and
# the unit and platform tests with ThreadSanitizer; the Debian package; last, each fuzzing
# harness for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests
# The Whisper model of the tests, downloaded once into a cache that every build's tests share.
scripts/fetch-test-model.sh .test-models/openai--whisper-tiny
scripts/lint.sh
scripts/build.sh plain
# Side by side, a test a core; the live suites and the example hosts alone (tests/CMakeLists.txt).
(cd build && ctest --output-on-failure -j "$(nproc)")

# The Debian package: built, inspected, and its program run.
deb=$(scripts/package.sh)
QZ_DEB=$deb PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 tests/e2e/test_package.py

scripts/build.sh asan
# The example hosts and the manual page exercise no code that the other suites leave out.
(cd build-asan && ctest --output-on-failure -j "$(nproc)" -E '^(e2e_examples|manual_page)$')

scripts/build.sh tsan --target qz_unit_tests qz_platform_tests
(cd build-tsan && ctest --output-on-failure -j "$(nproc)" -R '^(unit|platform_[0-9]+)$')

scripts/fuzz.sh 15

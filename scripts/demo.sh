#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and transcribes the sample with the built-in
# en-US model, printing the events as the program writes them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh >/dev/null
scripts/make-sample.sh
echo "Reference: $(tr '\n' ' ' < samples/sample.txt)" >&2
build/qz-speech --file samples/sample.m4a

#!/usr/bin/env bash
# Builds the Debian package qz-speech_<version>_amd64.deb in build-package/ (a release build
# without the tests), and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-package
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$PWD/$dir"/qz-speech_*_amd64.deb

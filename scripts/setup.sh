#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking qz-speech needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential dpkg-dev cmake pkg-config googletest libgtest-dev libgmock-dev
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx pocketsphinx-en-us pocketsphinx-testdata
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  libpulse-dev pulseaudio pulseaudio-utils
  nlohmann-json3-dev libcurl4-openssl-dev libarchive-dev libssl-dev
  clang libclang-rt-14-dev
  python3 python3-jsonschema flite scdoc groff-base
  chromium chromium-driver python3-selenium
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update
  # Through sudo as an argument: sudo does not pass the caller's environment on.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

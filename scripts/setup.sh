#!/usr/bin/env bash
# Installs the Debian packages that building and running qz-speech need; with --tests also
# those that testing and benchmarking need. Safe to run again: apt-get skips what is already
# installed. Usage: scripts/setup.sh [--tests]
set -euo pipefail

packages=(
  build-essential dpkg-dev cmake pkg-config googletest libgtest-dev libgmock-dev
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx pocketsphinx-en-us pocketsphinx-testdata
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  libpulse-dev nlohmann-json3-dev libcurl4-openssl-dev libarchive-dev libssl-dev
  scdoc groff-base wamerican sphinxtrain libdnnl-dev zlib1g-dev
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(
    clang libclang-rt-14-dev clang-format clang-tidy
    python3 python3-jsonschema python3-venv flite pulseaudio-utils dbus-daemon
    asterisk-core-sounds-en asterisk-core-sounds-en-g722 libwebrtc-audio-processing-dev
    # Real speech in other languages with its transcripts: a Russian prompt for the tests,
    # all four languages' prompts for bench/whisper_languages_bench.py.
    asterisk-core-sounds-es asterisk-core-sounds-es-g722 asterisk-core-sounds-fr
    asterisk-core-sounds-fr-g722 asterisk-core-sounds-it asterisk-core-sounds-it-g722
    asterisk-core-sounds-ru asterisk-core-sounds-ru-g722
    chromium chromium-driver python3-selenium lintian xvfb xterm xdotool
  )
  # The live tests run private sound servers of both kinds. A desktop that already runs one
  # kind keeps it alone: installing the other kind's daemon would make the two fight over the
  # user's session, so the tests of that kind are skipped there instead.
  if ! pgrep -x pipewire-pulse >/dev/null; then packages+=(pulseaudio); fi
  if ! pgrep -x pulseaudio >/dev/null; then
    packages+=(pipewire pipewire-bin pipewire-pulse wireplumber)
  fi
fi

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

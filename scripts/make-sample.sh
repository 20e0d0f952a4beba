#!/usr/bin/env bash
# Makes DIR/sample.m4a (DIR is samples/ unless given): the five LibriVox recordings of
# pocketsphinx-testdata joined into one AAC file, with the reference transcript beside it.
# Usage: scripts/make-sample.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

librivox=/usr/share/pocketsphinx/test/data/librivox
out=${1:-samples}
mkdir -p "$out"
[ -s "$out/sample.m4a" ] && exit 0

inputs=() chain="" labels=""
n=0
while read -r id; do
  [ -n "$id" ] || continue
  inputs+=(-i "$librivox/$id.wav")
  chain+="[$n:a]apad=pad_dur=0.6[a$n];"
  labels+="[a$n]"
  n=$((n + 1))
done < "$librivox/fileids"
ffmpeg -nostdin -loglevel error -y "${inputs[@]}" \
  -filter_complex "${chain}${labels}concat=n=$n:v=0:a=1[out]" -map "[out]" \
  -c:a aac -b:a 64k "$out/sample.m4a"
sed -E 's/^<s> (.*) <\/s> \(.*\)$/\1/' "$librivox/transcription" > "$out/sample.txt"

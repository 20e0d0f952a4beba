#!/usr/bin/env python3
"""File transcription: qz-speech --file against pocketsphinx_continuous -infile at its default
settings, same engine, same model, same audio. Runs alternate; prints medians side by side:

- the 24.7 s LibriVox file (the five LibriVox recordings of pocketsphinx-testdata joined), a
  5-minute file (the same, twelve times) and 8.3 minutes of one speaker's real prompts (the
  first file of bench/sets.py's allison set), decoded once and, with QZ_SPEECH_ADAPT=yes,
  twice (adapted to its speaker): wall time, CPU time, peak memory;
- the LibriVox file with one decoder (QZ_SPEECH_THREADS=1), the peer given qz-speech's
  decoder settings: what the pipeline around the decoder costs;
- a 0.1 s file: start-up.

Word error rates on every set are bench/wer_bench.py's.

Usage: bench/file_bench.py [RUNS]   (default 5 runs of each)"""
import os
import sys
import tempfile

from common import (PEER_MODEL_ARGS, QZ_FILE_SETTINGS, QZ_SPEECH, ffmpeg, header, joined_librivox,
                    measure, median, row)
import sets

# The built-in engine's benchmark: qz-speech runs Whisper unless told otherwise.
os.environ.setdefault("QZ_SPEECH_ENGINE", "pocketsphinx")


def seconds(wav):
    import wave
    with wave.open(wav) as f:
        return f.getnframes() / f.getframerate()


def compare(audio, runs, env=None, peer_args=()):
    ours = {"wall": [], "cpu": [], "rss": []}
    peer = {"wall": [], "cpu": [], "rss": []}
    for _ in range(runs):
        _, *figures = measure([QZ_SPEECH, "--file", audio], env=env)
        for key, value in zip(ours, figures):
            ours[key].append(value)
        _, *figures = measure(["pocketsphinx_continuous", "-infile", audio, *PEER_MODEL_ARGS,
                               *peer_args])
        for key, value in zip(peer, figures):
            peer[key].append(value)
    return ours, peer


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    one = dict(os.environ, QZ_SPEECH_THREADS="1")
    adapted = dict(os.environ, QZ_SPEECH_ADAPT="yes")
    with tempfile.TemporaryDirectory() as directory:
        librivox = os.path.join(directory, "librivox.wav")
        joined_librivox(librivox)
        long = os.path.join(directory, "five-minutes.wav")
        ffmpeg("-stream_loop", "11", "-i", librivox, "-flags", "+bitexact", "-fflags",
               "+bitexact", long)
        short = os.path.join(directory, "short.wav")
        ffmpeg("-i", librivox, "-t", "0.1", "-flags", "+bitexact", "-fflags", "+bitexact", short)
        prompts = sets.allison(directory)[0][0]
        results = [
            (f"LibriVox file, {seconds(librivox):.1f} s", compare(librivox, runs)),
            (f"long file, {seconds(long) / 60:.1f} min", compare(long, max(1, runs // 2))),
            (f"real prompts, {seconds(prompts) / 60:.1f} min",
             compare(prompts, max(1, runs // 2))),
            ("  adapted to the speaker", compare(prompts, max(1, runs // 2), adapted)),
            # qz-speech's decoder leaves out the flat-lexicon pass: so does the peer here.
            ("one decoder, same settings", compare(librivox, runs, one, QZ_FILE_SETTINGS)),
            ("0.1 s file (start-up)", compare(short, runs)),
        ]
    print(f"{runs} alternating runs each (the two long files: {max(1, runs // 2)}); medians")
    header("continuous")
    for name, (ours, peer) in results:
        print(name)
        row("  wall time", median(ours["wall"]), median(peer["wall"]), "s")
        row("  CPU time", median(ours["cpu"]), median(peer["cpu"]), "s")
        row("  peak memory", median(ours["rss"]), median(peer["rss"]), "MiB", 1)


if __name__ == "__main__":
    main()

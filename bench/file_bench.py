#!/usr/bin/env python3
"""File transcription: qz-speech --file against pocketsphinx_continuous -infile, same engine,
same model, same audio (the five LibriVox recordings of pocketsphinx-testdata joined into one
16 kHz wav). Runs alternate; prints the medians side by side.

Usage: bench/file_bench.py [RUNS]   (default 5 runs of each)"""
import json
import os
import sys
import tempfile

from common import (PEER_MODEL_ARGS, QZ_SPEECH, header, joined_librivox, measure, median, row,
                    word_error_rate)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with tempfile.TemporaryDirectory() as directory:
        audio = os.path.join(directory, "librivox.wav")
        reference = joined_librivox(audio)
        ours = {"wall": [], "cpu": [], "rss": []}
        peer = {"wall": [], "cpu": [], "rss": []}
        for _ in range(runs):
            out, wall, cpu, rss = measure([QZ_SPEECH, "--file", audio])
            ours_text = " ".join(e["text"] for e in map(json.loads, out.decode().splitlines())
                                 if e["type"] == "final")
            for key, value in zip(("wall", "cpu", "rss"), (wall, cpu, rss)):
                ours[key].append(value)
            out, wall, cpu, rss = measure(["pocketsphinx_continuous", "-infile", audio,
                                           *PEER_MODEL_ARGS])
            peer_text = " ".join(out.decode().split())
            for key, value in zip(("wall", "cpu", "rss"), (wall, cpu, rss)):
                peer[key].append(value)

    print(f"audio: 5 LibriVox recordings joined; {runs} alternating runs each; medians")
    header("continuous")
    row("wall time", median(ours["wall"]), median(peer["wall"]), "s")
    row("CPU time", median(ours["cpu"]), median(peer["cpu"]), "s")
    row("peak memory", median(ours["rss"]), median(peer["rss"]), "MiB", 1)
    row("word error rate", word_error_rate(reference, ours_text),
        word_error_rate(reference, peer_text), "")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Word error rate of qz-speech --file against pocketsphinx_continuous -infile at its default
settings (same engine, same model) on every set of bench/sets.py, and on all of them together.
Also takes other builds of qz-speech to compare with (for a change that may cost words: the
build before it and the build after it).

Usage: bench/wer_bench.py [OTHER_QZ_SPEECH ...]"""
import json
import os
import subprocess
import sys
import tempfile

from common import PEER_MODEL_ARGS, QZ_SPEECH, word_edits
import sets


def qz(program):
    def transcribe(wav):
        out = subprocess.run([program, "--file", wav], capture_output=True, check=True).stdout
        return " ".join(e["text"] for e in map(json.loads, out.decode().splitlines())
                        if e["type"] == "final")
    return transcribe


def peer(wav):
    out = subprocess.run(["pocketsphinx_continuous", "-infile", wav, *PEER_MODEL_ARGS],
                         capture_output=True, check=True).stdout
    return " ".join(out.decode().split())


def main():
    systems = {"qz-speech": qz(QZ_SPEECH)}
    for n, other in enumerate(sys.argv[1:], 1):
        systems[f"other {n}"] = qz(other)
    systems["continuous"] = peer
    with tempfile.TemporaryDirectory() as directory:
        made = sets.make(directory)
        totals = {name: [0, 0] for name in systems}
        print(f"{'word error rate':<22}{'words':>7}" + "".join(f"{n:>13}" for n in systems))
        for set_name, files in made.items():
            counts = {name: [0, 0] for name in systems}
            for wav, reference in files:
                for name, transcribe in systems.items():
                    e, n = word_edits(reference, transcribe(wav))
                    counts[name][0] += e
                    counts[name][1] += n
            for name in systems:
                totals[name][0] += counts[name][0]
                totals[name][1] += counts[name][1]
            n = counts["continuous"][1]
            print(f"{set_name:<22}{n:>7}" + "".join(f"{e / max(w, 1):>13.3f}"
                                                   for e, w in counts.values()))
        n = totals["continuous"][1]
        print(f"{'all':<22}{n:>7}" + "".join(f"{e / max(w, 1):>13.3f}" for e, w in totals.values()))
    for n, other in enumerate(sys.argv[1:], 1):
        print(f"other {n}: {other}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The engine's own settings against word errors and time: pocketsphinx_continuous -infile
(the engine that qz-speech runs, same model) with each candidate setting on every set of
bench/sets.py, printing word error rate and one-core CPU time per set. qz-speech with one
decoder finds the words of the engine with the same settings; several decoders find the
words of one.

Usage: bench/frontier_bench.py"""
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from common import PEER_MODEL_ARGS, measure, word_edits
import sets

BEAMS = ["-beam", "1e-60", "-wbeam", "1e-48", "-pbeam", "1e-60"]
SETTINGS = {
    "defaults": [],
    "-fwdflat no": ["-fwdflat", "no"],
    "wide beams": BEAMS,
    "-fwdflat no, wide beams": ["-fwdflat", "no", *BEAMS],
    "-fwdflat no, wide beams, -lw 8": ["-fwdflat", "no", *BEAMS, "-lw", "8"],
    "-fwdflat no, wide beams, -topn 8": ["-fwdflat", "no", *BEAMS, "-topn", "8"],
    "wide beams, -lw 8": [*BEAMS, "-lw", "8"],
    "-fwdflat no, wide beams, -lw 7": ["-fwdflat", "no", *BEAMS, "-lw", "7"],
    "-fwdflat no, wide beams, -lw 8, -topn 6": ["-fwdflat", "no", *BEAMS, "-lw", "8", "-topn", "6"],
}


def decode(wav, settings):
    """(words, CPU seconds) of the engine on `wav`."""
    out, _, cpu, _ = measure(["pocketsphinx_continuous", "-infile", wav, *PEER_MODEL_ARGS,
                              *settings])
    return " ".join(out.decode().split()), cpu


def main():
    with tempfile.TemporaryDirectory() as directory:
        made = sets.make(directory)
        jobs = [(name, set_name, wav, reference) for name in SETTINGS
                for set_name, files in made.items() for wav, reference in files]
        with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
            results = list(pool.map(lambda job: decode(job[2], SETTINGS[job[0]]), jobs))
    table = {}
    for (name, set_name, _, reference), (words, cpu) in zip(jobs, results):
        edits, count = word_edits(reference, words)
        cell = table.setdefault((name, set_name), [0, 0, 0.0])
        cell[0] += edits
        cell[1] += count
        cell[2] += cpu
    set_names = list(made)
    print(f"{'setting':<36}" + "".join(f"{s + ' WER':>16}{'CPU s':>8}" for s in set_names))
    for name in SETTINGS:
        print(f"{name:<36}" + "".join(
            f"{table[(name, s)][0] / max(table[(name, s)][1], 1):>16.3f}{table[(name, s)][2]:>8.1f}"
            for s in set_names))
    print("(CPU seconds: user and system time of the engine, summed over the set's files)")


if __name__ == "__main__":
    sys.exit(main())

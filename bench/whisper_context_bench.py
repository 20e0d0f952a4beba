#!/usr/bin/env python3
"""How many words Whisper loses when its encoder hears only the audio there is rather than a
window of 30 s: the word error rate of `qz-whisper-probe` on the real utterances of
bench/whisper_utterances.py (whisper-normalizer's EnglishTextNormalizer on both sides), greedy
and with beam 5, over the full window and over the audio there is but at least FRAMES frames
of 10 ms, for each FRAMES given; pinned to two cores ($QZ_BENCH_CORES, default 0,1), with the
decoding time of each. Live interim results use the shortest context that keeps the words.

Usage: bench/whisper_context_bench.py [--model NAME_OR_DIR] [FRAMES ...]
(default whisper-tiny; 1000 1500 2000 2500)"""
import argparse
import json
import os
import subprocess

import whisper_venv

if __name__ == "__main__":
    whisper_venv.enter("normalizer")

from whisper_normalizer.english import EnglishTextNormalizer  # noqa: E402

import whisper_utterances  # noqa: E402
from common import edit_distance, pinned  # noqa: E402
from whisper_common import model_dir  # noqa: E402

BENCH = os.path.dirname(os.path.abspath(__file__))
PROBE = os.environ.get("QZ_WHISPER_PROBE",
                       os.path.join(BENCH, "..", "build", "bench", "qz-whisper-probe"))


def score(model, utterances, options, normalise):
    """(errors, words, decoding seconds) of the probe with `options` over `utterances`."""
    command = pinned([PROBE, "--model", model, "--threads", "2", *options,
                      *[u["wav"] for u in utterances]])
    lines = subprocess.run(command, capture_output=True, text=True, check=True).stdout.split("\n")
    results = [json.loads(line) for line in lines if line.startswith("{")]
    if len(results) != len(utterances):
        raise RuntimeError(f"the probe answered {len(results)} of {len(utterances)} utterances")
    errors = words = 0
    seconds = 0.0
    for utterance, result in zip(utterances, results):
        reference = normalise(utterance["reference"]).split()
        errors += edit_distance(reference, normalise(result["text"]).split())
        words += len(reference)
        seconds += result["seconds"]
    return errors, words, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", default="openai/whisper-tiny")
    parser.add_argument("frames", nargs="*", type=int, default=[1000, 1500, 2000, 2500])
    args = parser.parse_args()
    model = model_dir(args.model)
    utterances = whisper_utterances.make()
    normalise = EnglishTextNormalizer()
    print(f"{args.model}: {len(utterances)} real utterances")
    print(f"{'encoder context':<28}{'search':>8}{'errors':>8}{'words':>7}{'WER':>8}{'time s':>9}")
    for frames in [None, *args.frames]:
        context = ["--least-context", str(frames)] if frames else []
        name = f"at least {frames} frames" if frames else "30 s window"
        for search, beam in (("greedy", "1"), ("beam 5", "5")):
            errors, words, seconds = score(model, utterances, [*context, "--beam", beam],
                                           normalise)
            print(f"{name:<28}{search:>8}{errors:>8}{words:>7}{errors / words:>8.1%}"
                  f"{seconds:>9.1f}", flush=True)


if __name__ == "__main__":
    main()

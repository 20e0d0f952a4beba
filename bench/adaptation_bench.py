#!/usr/bin/env python3
"""Speaker adaptation of files: word error rate, wall time and CPU seconds of qz-speech --file
with QZ_SPEECH_ADAPT=yes (two passes where a file holds enough speech), as it is (one pass),
and of pocketsphinx_continuous -infile at its defaults (same engine, same model), on every
set of bench/sets.py, real recordings first. Run it on a quiet machine: the times are of
one run each, and the passes use every core.

With --decoders, instead: whether the finals of the adapted runs are the same with
QZ_SPEECH_THREADS 1, 2 and 3 on every file.

With --speech SECONDS..., instead: the errors on pieces of the allison set of about that many
seconds each (disjoint prompts), one pass against adapted: how much speech a transform needs
(a piece with less speech than the program's least for adapting is decoded once either way).

Usage: bench/adaptation_bench.py [--decoders | --speech SECONDS...]"""
import json
import os
import subprocess
import sys
import tempfile

from common import PEER_MODEL_ARGS, QZ_SPEECH, measure, word_edits
import sets

# The built-in engine's benchmark: qz-speech runs Whisper unless told otherwise.
os.environ.setdefault("QZ_SPEECH_ENGINE", "pocketsphinx")


def qz(env_extra):
    env = dict(os.environ, QZ_SPEECH_TEXT="words", **env_extra)

    def transcribe(wav):
        out, wall, cpu, _ = measure([QZ_SPEECH, "--file", wav], env=env)
        text = " ".join(e["text"] for e in map(json.loads, out.decode().splitlines())
                        if e["type"] == "final")
        return text, wall, cpu
    return transcribe


def engine(wav):
    out, wall, cpu, _ = measure(["pocketsphinx_continuous", "-infile", wav, *PEER_MODEL_ARGS])
    return " ".join(out.decode().split()), wall, cpu


ADAPTED = {"QZ_SPEECH_ADAPT": "yes"}
SYSTEMS = {"adapted": qz(ADAPTED), "one pass": qz({}), "engine": engine}


def compare(made):
    print(f"{'set':<14}{'words':>7}" + "".join(f"{name + ': errors, wall, CPU s':>34}"
                                               for name in SYSTEMS))
    for set_name, files in made.items():
        totals = {name: [0, 0.0, 0.0] for name in SYSTEMS}
        words = 0
        for wav, reference in files:
            words += word_edits(reference, "")[1]
            for name, transcribe in SYSTEMS.items():
                text, wall, cpu = transcribe(wav)
                totals[name][0] += word_edits(reference, text)[0]
                totals[name][1] += wall
                totals[name][2] += cpu
        print(f"{set_name:<14}{words:>7}" + "".join(
            f"{f'{e} ({e / words:.3f}), {w:.1f}, {c:.1f}':>34}" for e, w, c in totals.values()),
            flush=True)


def decoders(made):
    for set_name, files in made.items():
        same = True
        for wav, _ in files:
            finals = [qz({**ADAPTED, "QZ_SPEECH_THREADS": n})(wav)[0] for n in ("1", "2", "3")]
            same = same and finals[0] == finals[1] == finals[2]
        print(f"{set_name:<14} finals with 1, 2 and 3 decoders identical: {'yes' if same else 'NO'}",
              flush=True)


def speech(directory, lengths):
    prompts = sets._prompts()
    for seconds in lengths:
        pieces, piece, length = [], [], 0.0
        for path, words in prompts:
            piece.append((path, words))
            length += float(subprocess.run(
                ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                 path], capture_output=True, text=True, check=True).stdout) + 1.0
            if length >= seconds:
                pieces.append(piece)
                piece, length = [], 0.0
        errors = {"one pass": 0, "adapted": 0}
        words = 0
        for n, part in enumerate(pieces):
            wav = os.path.join(directory, f"piece-{seconds}-{n}.wav")
            sets._wav16k([p for p, _ in part], 1.0, wav)
            reference = " ".join(w for _, w in part)
            words += word_edits(reference, "")[1]
            errors["one pass"] += word_edits(reference, qz({})(wav)[0])[0]
            errors["adapted"] += word_edits(reference, qz(ADAPTED)(wav)[0])[0]
        print(f"pieces of {seconds} s: {len(pieces)}, {words} words; errors one pass "
              f"{errors['one pass']}, adapted {errors['adapted']}", flush=True)


def main():
    with tempfile.TemporaryDirectory() as directory:
        if sys.argv[1:2] == ["--speech"]:
            speech(directory, [int(s) for s in sys.argv[2:]])
            return
        made = sets.make(directory)
        if sys.argv[1:] == ["--decoders"]:
            decoders(made)
        else:
            compare(made)


if __name__ == "__main__":
    main()

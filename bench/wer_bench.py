#!/usr/bin/env python3
"""Word error rate of qz-speech --file against pocketsphinx_continuous -infile at its default
settings (same engine, same model) on every set of bench/sets.py, and on all of them together.
Also takes other builds of qz-speech to compare with (for a change that may cost words: the
build before it and the build after it).

With --decoders, instead: the finals of qz-speech with QZ_SPEECH_THREADS 1, 2, 3 and 4 on
every file of every set, whether they are identical to those of one decoder, and the word
error rate of each (the program never runs more decoders than the machine has cores: the
count it ran is read from its log).

Usage: bench/wer_bench.py [OTHER_QZ_SPEECH ...]
       bench/wer_bench.py --decoders"""
import json
import os
import subprocess
import sys
import tempfile

from common import PEER_MODEL_ARGS, QZ_SPEECH, word_edits
import sets

# The built-in engine's benchmark: qz-speech runs Whisper unless told otherwise.
os.environ.setdefault("QZ_SPEECH_ENGINE", "pocketsphinx")


def qz(program, env=None):
    # The recogniser's own words: written text would count its digits and capitals as errors.
    env = dict(env if env is not None else os.environ, QZ_SPEECH_TEXT="words")

    def transcribe(wav):
        out = subprocess.run([program, "--file", wav], capture_output=True, check=True,
                             env=env).stdout
        return " ".join(e["text"] for e in map(json.loads, out.decode().splitlines())
                        if e["type"] == "final")
    return transcribe


def decoders(made):
    """Finals with 1 to 4 decoders, against those of one."""
    import re
    counts = ("1", "2", "3", "4")
    print(f"{'word error rate':<22}{'words':>7}" + "".join(f"{n + ' dec.':>10}" for n in counts)
          + "   identical to one decoder")
    with tempfile.TemporaryDirectory() as logs:
        ran = {n: set() for n in counts}
        for set_name, files in made.items():
            edits = {n: 0 for n in counts}
            words = 0
            same = {n: True for n in counts}
            for wav, reference in files:
                finals = {}
                for n in counts:
                    log = os.path.join(logs, "log")
                    env = dict(os.environ, QZ_SPEECH_THREADS=n, QZ_SPEECH_LOG=log)
                    finals[n] = qz(QZ_SPEECH, env)(wav)
                    with open(log) as f:
                        ran[n].update(re.findall(r"decoders sharing the file: (\d+)", f.read()))
                    os.remove(log)
                    edits[n] += word_edits(reference, finals[n])[0]
                    same[n] = same[n] and finals[n] == finals["1"]
                words += word_edits(reference, "")[1]
            print(f"{set_name:<22}{words:>7}" + "".join(f"{edits[n] / words:>10.3f}" for n in counts)
                  + "   " + " ".join(f"{n}:{'yes' if same[n] else 'NO'}" for n in counts))
        print("decoders that ran, by setting: " +
              ", ".join(f"{n}: {'/'.join(sorted(ran[n]))}" for n in counts))


def peer(wav):
    out = subprocess.run(["pocketsphinx_continuous", "-infile", wav, *PEER_MODEL_ARGS],
                         capture_output=True, check=True).stdout
    return " ".join(out.decode().split())


def main():
    if sys.argv[1:] == ["--decoders"]:
        with tempfile.TemporaryDirectory() as directory:
            decoders(sets.make(directory))
        return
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

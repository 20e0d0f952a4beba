#!/usr/bin/env python3
"""Speech after quiet noise, against pocketsphinx_continuous -infile at its defaults (same
engine, same model, same audio).

First, a quiet lead-in: each of the five LibriVox recordings of pocketsphinx-testdata with
noise put in front of it (exact zeros, one sample either way, Gaussian noise of sigma 30; 2 s,
and 21,937 samples, which puts the speech at no whole number of 10 ms frames from the start of
a decoder's block): how many of the five first finals are the same as the recording's first
final without the lead-in, and the word errors of all five.

Then, with --floor, a quiet noise floor through a whole recording: the two files of one
speaker's real prompts (bench/sets.py, 1,850 words, joined by a second of digital silence),
as they are and with the same noise added to every sample, so that each pause between prompts
is quiet noise: word errors as shipped (one pass, two decoders) and of the peer.

Other builds of qz-speech given are run beside it (the build before a change and after it).
Usage: bench/lead_in_bench.py [--floor] [OTHER_QZ_SPEECH ...]"""
import array
import concurrent.futures
import json
import os
import random
import subprocess
import sys
import tempfile
import wave

from common import PEER_MODEL_ARGS, QZ_SPEECH, word_edits
from support import librivox
import sets

# The built-in engine's benchmark: qz-speech runs Whisper unless told otherwise.
os.environ.setdefault("QZ_SPEECH_ENGINE", "pocketsphinx")

RATE = 16000


def read(path):
    with wave.open(path) as f:
        assert f.getframerate() == RATE and f.getnchannels() == 1 and f.getsampwidth() == 2
        return array.array("h", f.readframes(f.getnframes()))


def write(path, samples):
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(samples.tobytes())


def noise(kind, count, seed):
    r = random.Random(seed)
    if kind == "zeros":
        return array.array("h", bytes(2 * count))
    if kind == "one step":
        return array.array("h", (r.randint(-1, 1) for _ in range(count)))
    sigma = int(kind.split()[-1])  # "gaussian 30"
    return array.array("h", (max(-32768, min(32767, round(r.gauss(0, sigma))))
                             for _ in range(count)))


def with_floor(samples, kind):
    added = noise(kind, len(samples), 3)
    return array.array("h", (max(-32768, min(32767, a + b)) for a, b in zip(samples, added)))


def qz(program):
    def finals(wav, threads="1"):
        env = dict(os.environ, QZ_SPEECH_TEXT="words", QZ_SPEECH_THREADS=threads)
        out = subprocess.run([program, "--file", wav], capture_output=True, check=True,
                             env=env, stdin=subprocess.DEVNULL).stdout
        return [e["text"] for e in map(json.loads, out.decode().splitlines())
                if e["type"] == "final" and e["text"]]
    return finals


def peer(wav, threads=None):
    out = subprocess.run(["pocketsphinx_continuous", "-infile", wav, *PEER_MODEL_ARGS],
                         capture_output=True, check=True, stdin=subprocess.DEVNULL).stdout
    return [line.strip() for line in out.decode().splitlines() if line.strip()]


def lead_ins(systems, directory, pool):
    recordings = [(read(path), reference) for path, reference in librivox()]
    cases = [("none", 0)] + [(kind, samples) for samples in (2 * RATE, 21937)
                             for kind in ("zeros", "one step", "gaussian 30")]
    files = {}
    for kind, length in cases:
        for n, (samples, _) in enumerate(recordings):
            path = os.path.join(directory, f"lead-{kind.replace(' ', '_')}-{length}-{n}.wav")
            write(path, noise(kind, length, n) + samples)
            files[kind, length, n] = path
    runs = {(name, key): pool.submit(system, path)
            for name, system in systems.items() for key, path in files.items()}
    words = sum(word_edits(reference, "")[1] for _, reference in recordings)
    print(f"{'lead-in':<24}" + "".join(f"{name + ': same first':>26}{'errors':>8}"
                                       for name in systems))
    for kind, length in cases:
        line = f"{kind + (f', {length / RATE:.4f} s' if length else ''):<24}"
        for name in systems:
            same = errors = 0
            for n, (_, reference) in enumerate(recordings):
                finals = runs[name, (kind, length, n)].result()
                alone = runs[name, ("none", 0, n)].result()
                same += finals[:1] == alone[:1]
                errors += word_edits(reference, " ".join(finals))[0]
            line += f"{f'{same} of {len(recordings)}':>26}{errors:>8}"
        print(line)
    print(f"({words} words in all)")


def floors(systems, directory, pool):
    files = []
    for wav, reference in sets.allison(directory):
        samples = read(wav)
        for kind in ("none", "one step", "gaussian 30"):
            path = wav if kind == "none" else wav.replace(".wav", f"-{kind.replace(' ', '_')}.wav")
            if kind != "none":
                write(path, with_floor(samples, kind))
            files.append((kind, path, reference))
    runs = {(name, path): pool.submit(system, path, "2")
            for name, system in systems.items() for _, path, _ in files}
    print(f"\n{'noise floor (real prompts)':<28}{'words':>7}" + "".join(f"{name:>14}" for name in systems))
    for kind in ("none", "one step", "gaussian 30"):
        words = 0
        errors = {name: 0 for name in systems}
        for k, path, reference in files:
            if k != kind:
                continue
            words += word_edits(reference, "")[1]
            for name in systems:
                errors[name] += word_edits(reference, " ".join(runs[name, path].result()))[0]
        print(f"{kind:<28}{words:>7}" + "".join(f"{errors[name]:>8} {errors[name] / words:.3f}"
                                               for name in systems))


def main():
    arguments = sys.argv[1:]
    floor = "--floor" in arguments
    others = [a for a in arguments if a != "--floor"]
    systems = {"qz-speech": qz(QZ_SPEECH)}
    for n, other in enumerate(others, 1):
        systems[f"other {n}"] = qz(other)
    systems["continuous"] = peer
    # Accuracy only, no times: the runs go side by side.
    with tempfile.TemporaryDirectory() as directory, \
            concurrent.futures.ThreadPoolExecutor(max(1, (os.cpu_count() or 2) // 2)) as pool:
        lead_ins(systems, directory, pool)
        if floor:
            floors(systems, directory, pool)


if __name__ == "__main__":
    main()

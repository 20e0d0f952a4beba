#!/usr/bin/env python3
"""How far one speaker transform (one-class MLLR) can take these recordings, whatever
qz-speech does around it: the Asterisk prompts of bench/sets.py's allison set (one speaker's
real recordings), each prompt decoded as an utterance of its own by the engine's batch tool
(pocketsphinx_batch: the whole utterance known, its mean taken over it, as bw takes it) at
qz-speech's file settings; then a transform estimated by sphinxtrain's bw and mllr_solve, as
qz-speech estimates it, from the first decode's own words and, as a control, from the true
text; then each prompt decoded again with it. Word errors per allison file, and per half of it as
bench/live_adaptation_bench.py halves it.

Usage: bench/adaptation_ceiling_bench.py   (both allison files, about 1,850 words)"""
import array
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from common import MODEL, QZ_FILE_SETTINGS, word_edits
import sets

HMM = f"{MODEL}/en-us"
DICTIONARY = f"{MODEL}/cmudict-en-us.dict"
TOOLS = "/usr/lib/sphinxtrain"
PARTS = os.cpu_count() or 2
SETTINGS = [*QZ_FILE_SETTINGS, "-mmap", "no", "-logfn", "/dev/null"]


def mixture_weights(path):
    """The model's quantised sendump as sphinxtrain's float mixture weights, renormalised per
    senone and stream (as src/platform/sphinxtrain/speaker_transform.cpp writes them)."""
    data = open(f"{HMM}/sendump", "rb").read()
    at = 0

    def int32():
        nonlocal at
        at += 4
        return struct.unpack_from("<i", data, at - 4)[0]
    # Length-prefixed strings (a title, a format, then header lines) up to a length of 0.
    while (length := int32()) != 0:
        at += length
    densities, senones = int32(), int32()
    body = memoryview(data)[at:]
    streams = len(body) // (densities * senones)
    weight = [1.0001 ** (-v * 1024.0) for v in range(256)]
    mixture = array.array("f", bytes(4 * senones * streams * densities))
    for f in range(streams):
        for d in range(densities):
            row = body[(f * densities + d) * senones:(f * densities + d + 1) * senones]
            for s, v in enumerate(row):
                mixture[(s * streams + f) * densities + d] = weight[v]
    for o in range(0, len(mixture), densities):
        total = sum(mixture[o:o + densities])
        for d in range(o, o + densities):
            mixture[d] /= total
    with open(path, "wb") as out:
        out.write(b"s3\nversion 1.0\nendhdr\n")
        out.write(struct.pack("<iiiii", 0x11223344, senones, streams, densities, len(mixture)))
        out.write(mixture.tobytes())


class Prompts:
    def __init__(self, directory, prompts):
        self.directory = directory
        self.raw = os.path.join(directory, "raw")
        os.makedirs(self.raw)
        self.ids = [f"p{n:04}" for n in range(len(prompts))]
        self.reference = {i: words for i, (_, words) in zip(self.ids, prompts)}

        def convert(n):
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", prompts[n][0],
                            "-ar", "16000", "-ac", "1", "-f", "s16le",
                            os.path.join(self.raw, self.ids[n] + ".raw")], check=True)
        with ThreadPoolExecutor(PARTS) as pool:
            list(pool.map(convert, range(len(prompts))))
        self.control = os.path.join(directory, "prompts.ctl")
        with open(self.control, "w") as f:
            f.writelines(i + "\n" for i in self.ids)
        self.features = os.path.join(directory, "features")

    def decode(self, tag, extra=(), features=False):
        """{prompt: words} of pocketsphinx_batch over every prompt, in parts side by side; with
        `features`, each prompt's features are kept for bw."""
        out = os.path.join(self.directory, tag)
        os.makedirs(out)
        per = math.ceil(len(self.ids) / PARTS)

        def part(k):
            hyp = os.path.join(out, f"{k}.hyp")
            args = ["pocketsphinx_batch", "-hmm", HMM, "-lm", f"{MODEL}/en-us.lm.bin",
                    "-dict", DICTIONARY, *SETTINGS, "-adcin", "yes", "-cepdir", self.raw,
                    "-cepext", ".raw", "-ctl", self.control, "-ctloffset", str(k * per),
                    "-ctlcount", str(per), "-hyp", hyp, *extra]
            logged = os.path.join(out, f"features-{k}")
            if features:
                os.makedirs(logged)
                args += ["-mfclogdir", logged]
            subprocess.run(args, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            if features:
                # The tool names them by their place in its part.
                os.makedirs(self.features, exist_ok=True)
                for n, name in enumerate(sorted(os.listdir(logged))):
                    os.rename(os.path.join(logged, name),
                              os.path.join(self.features, self.ids[k * per + n] + ".mfc"))
            return hyp
        with ThreadPoolExecutor(PARTS) as pool:
            hyps = list(pool.map(part, range(PARTS)))
        words = {}
        for hyp in hyps:
            with open(hyp) as f:
                for line in f:
                    match = re.match(r"^(.*?)\s*\((\S+)(?: -?\d+)?\)\s*$", line.rstrip("\n"))
                    if match:
                        words[match.group(2)] = re.sub(r"\(\d+\)", "", match.group(1)).strip()
        return words

    def transform(self, tag, transcripts, weights, definition):
        """The transform that bw's statistics of `transcripts` and mllr_solve give."""
        work = os.path.join(self.directory, "transform-" + tag)
        os.makedirs(work)
        used = [i for i in self.ids if transcripts.get(i)]
        per = math.ceil(len(used) / PARTS)

        def part(k):
            chunk = used[k * per:(k + 1) * per]
            if not chunk:
                return None
            control, lines = os.path.join(work, f"{k}.ctl"), os.path.join(work, f"{k}.lsn")
            with open(control, "w") as f:
                f.writelines(i + "\n" for i in chunk)
            with open(lines, "w") as f:
                f.writelines(f"{transcripts[i]} ({i})\n" for i in chunk)
            statistics = os.path.join(work, f"statistics-{k}")
            os.makedirs(statistics)
            subprocess.run([f"{TOOLS}/bw", "-moddeffn", definition, "-ts2cbfn", ".ptm.",
                            "-mixwfn", weights, "-meanfn", f"{HMM}/means",
                            "-varfn", f"{HMM}/variances",
                            "-tmatfn", f"{HMM}/transition_matrices", "-dictfn", DICTIONARY,
                            "-fdictfn", f"{HMM}/noisedict", "-cepdir", self.features,
                            "-cepext", "mfc", "-mixwreest", "no", "-tmatreest", "no",
                            "-timing", "no", "-feat", "1s_c_d_dd",
                            "-svspec", "0-12/13-25/26-38", "-agc", "none", "-cmn", "batch",
                            "-varnorm", "no", "-ctlfn", control, "-lsnfn", lines,
                            "-accumdir", statistics], check=True, capture_output=True)
            return statistics
        with ThreadPoolExecutor(PARTS) as pool:
            statistics = [s for s in pool.map(part, range(PARTS)) if s]
        matrix = os.path.join(work, "mllr_matrix")
        subprocess.run([f"{TOOLS}/mllr_solve", "-meanfn", f"{HMM}/means",
                        "-varfn", f"{HMM}/variances", "-outmllrfn", matrix,
                        "-accumdir", ",".join(statistics)], check=True, capture_output=True)
        return matrix

    def errors(self, words):
        """(errors, reference words) of each half of the prompts and of all."""
        half = len(self.ids) // 2
        counts = []
        for part in (self.ids[:half], self.ids[half:], self.ids):
            edits = [word_edits(self.reference[i], words.get(i, "")) for i in part]
            counts.append((sum(e for e, _ in edits), sum(n for _, n in edits)))
        return counts


def main():
    prompts = sets._prompts()
    files = {"allison 0": prompts[:len(prompts) // 2], "allison 1": prompts[len(prompts) // 2:]}
    with tempfile.TemporaryDirectory() as directory:
        weights = os.path.join(directory, "mixture_weights")
        mixture_weights(weights)
        definition = os.path.join(directory, "mdef.txt")
        subprocess.run(["pocketsphinx_mdef_convert", "-text", f"{HMM}/mdef", definition],
                       check=True, capture_output=True)
        totals = {}
        print(f"{'':<12}{'':<14}{'one pass':>12}{'own words':>12}{'true text':>12}"
              f"{'own / one':>11}{'true / one':>11}")
        for name, chosen in files.items():
            speech = Prompts(os.path.join(directory, name.replace(" ", "-")), chosen)
            first = speech.decode("first", features=True)
            rows = [speech.errors(first)]
            for tag, transcripts in (("own", first), ("true", speech.reference)):
                matrix = speech.transform(tag, transcripts, weights, definition)
                rows.append(speech.errors(speech.decode("adapted-" + tag, ["-mllr", matrix])))
            for n, label in enumerate(("first half", "second half", "all")):
                (a, words), (b, _), (c, _) = (row[n] for row in rows)
                print(f"{name:<12}{label:<14}{a:>12}{b:>12}{c:>12}{b / a:>11.3f}{c / a:>11.3f}"
                      f"   ({words} words)")
                if label == "all":
                    totals[name] = (a, b, c, words)
        a, b, c, words = (sum(t[n] for t in totals.values()) for n in range(4))
        print(f"{'both':<12}{'all':<14}{a:>12}{b:>12}{c:>12}{b / a:>11.3f}{c / a:>11.3f}"
              f"   ({words} words)")


if __name__ == "__main__":
    sys.exit(main())

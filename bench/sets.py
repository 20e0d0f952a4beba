"""The speech sets that the benchmarks score word error rates on, each a list of joined 16 kHz
mono WAV files with their reference transcripts:

- librivox: the five LibriVox recordings of pocketsphinx-testdata (real speech, 71 words);
- cards: the five `cards` recordings of pocketsphinx-testdata (real speech, 21 words);
- synthetic: bench/text/public_domain.txt (public-domain sentences) spoken by flite's voices
  slt, rms, awb and kal16, one file per voice (about 2,400 words).

Synthetic speech is a second check: PocketSphinx recognises these voices at roughly 10 to 25 %
word error rate, and what helps them need not help real recordings."""
import os
import re
import subprocess

from common import ffmpeg, joined_librivox

TESTDATA = "/usr/share/pocketsphinx/test/data"
TEXT = os.path.join(os.path.dirname(__file__), "text", "public_domain.txt")
VOICES = ("slt", "rms", "awb", "kal16")


def _wav16k(inputs, gap, path):
    """Joins `inputs` with `gap` seconds of silence between them into one bit-exact 16 kHz
    mono wav (a plain 44-byte header, which PocketSphinx's own tools expect)."""
    args, chain = [], ""
    for n, name in enumerate(inputs):
        args += ["-i", name]
        chain += f"[{n}:a]aresample=16000,aformat=channel_layouts=mono,apad=pad_dur={gap}[a{n}];"
    chain += "".join(f"[a{n}]" for n in range(len(inputs)))
    chain += f"concat=n={len(inputs)}:v=0:a=1[out]"
    ffmpeg(*args, "-filter_complex", chain, "-map", "[out]", "-ar", "16000", "-ac", "1",
           "-flags", "+bitexact", "-fflags", "+bitexact", path)


def librivox(directory):
    path = os.path.join(directory, "librivox.wav")
    return [(path, joined_librivox(path))]


def cards(directory):
    references = {}
    with open(os.path.join(TESTDATA, "cards", "cards.transcription")) as f:
        for line in f:
            match = re.match(r"<s>(.*)</s> \((.*)\)", line.strip())
            if match:
                references[match.group(2)] = " ".join(match.group(1).split())
    ids = sorted(references)
    path = os.path.join(directory, "cards.wav")
    _wav16k([os.path.join(TESTDATA, "cards", i + ".wav") for i in ids], 0.6, path)
    return [(path, " ".join(references[i] for i in ids))]


def synthetic(directory):
    with open(TEXT) as f:
        sentences = [line.strip() for line in f if line.strip()]
    files = []
    for voice in VOICES:
        parts = []
        for n, sentence in enumerate(sentences):
            part = os.path.join(directory, f"{voice}-{n:03}.wav")
            subprocess.run(["flite", "-voice", voice, "-t", sentence, "-o", part], check=True)
            parts.append(part)
        path = os.path.join(directory, f"synthetic-{voice}.wav")
        _wav16k(parts, 0.5, path)
        for part in parts:
            os.remove(part)
        files.append((path, " ".join(sentences)))
    return files


SETS = {"librivox": librivox, "cards": cards, "synthetic": synthetic}


def make(directory):
    """Every set, made in `directory`: {name: [(wav, reference), ...]}."""
    return {name: build(directory) for name, build in SETS.items()}

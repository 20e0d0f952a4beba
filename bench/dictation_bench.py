#!/usr/bin/env python3
"""Dictation: qz-speech with QZ_SPEECH_TEXT=dictation on bench/text/dictation.txt (60 dictated
sentences with spoken punctuation: letters, dates, prices, phone numbers, times, names,
questions), each sentence a file, spoken by flite's voices slt, rms, awb and kal16.

Per voice and in all: the marks said ("comma", "period", "question mark", "new line" ...)
against the marks written, in order within each sentence: recall and precision per kind and
in all; how often a mark's words were written as words (the writer kept them, or the
recogniser heard them but not as a mark); and the sentences whose marks all came out right.
The recogniser's own words are not scored here (bench/wer_bench.py and bench/text_bench.py do).

Usage: bench/dictation_bench.py"""
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from common import QZ_SPEECH
import sets

# The built-in engine's benchmark: qz-speech runs Whisper unless told otherwise.
os.environ.setdefault("QZ_SPEECH_ENGINE", "pocketsphinx")

HERE = os.path.dirname(os.path.abspath(__file__))
# Spoken forms and their marks, longest first; a paragraph break is one mark of its own.
SPOKEN = [("question mark", "?"), ("exclamation mark", "!"), ("exclamation point", "!"),
          ("full stop", "."), ("semi colon", ";"), ("new line", "\n"), ("new paragraph", "¶"),
          ("open quote", '"'), ("close quote", '"'), ("end quote", '"'), ("comma", ","),
          ("period", "."), ("colon", ":"), ("semicolon", ";"), ("unquote", '"')]
KINDS = [",", ".", "?", "!", ":", ";", '"', "\n", "¶"]
NAMES = {",": "comma", ".": "period", "?": "question", "!": "exclamation", ":": "colon",
         ";": "semicolon", '"': "quote", "\n": "new line", "¶": "paragraph"}
MARK_WORDS = re.compile(r"\b(comma|period|colon|semicolon|semi colon|question mark|"
                        r"exclamation (?:mark|point)|full stop|new line|new paragraph|"
                        r"open quote|close quote|end quote|unquote)\b")


def said_marks(spoken):
    words, marks, at = spoken.split(), [], 0
    while at < len(words):
        for form, mark in SPOKEN:
            n = len(form.split())
            if words[at:at + n] == form.split():
                marks.append(mark)
                at += n
                break
        else:
            at += 1
    return marks


def written_marks(text):
    """The marks of a written text, in order: not the full stops of abbreviations ("a.m.",
    "Mr.") or the points and colons inside numbers ("2.5", "10:30")."""
    text = text.replace("\n\n", "¶")
    marks = []
    for i, c in enumerate(text):
        before = text[i - 1] if i else " "
        after = text[i + 1] if i + 1 < len(text) else " "
        if c in ".:" and before.isalnum() and after.isalnum():
            continue
        if c == "." and re.search(r"(\b[A-Za-z]\.[A-Za-z]|\b(Mr|Mrs|Ms|Dr|St))$", text[:i]):
            continue
        if c in KINDS:
            marks.append(c)
    return marks


def common(a, b):
    """The marks that a and b share in order (the longest common subsequence)."""
    cost = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(len(a)):
        for j in range(len(b)):
            cost[i + 1][j + 1] = (cost[i][j] + 1 if a[i] == b[j]
                                  else max(cost[i][j + 1], cost[i + 1][j]))
    pairs, i, j = [], len(a), len(b)
    while i and j:
        if a[i - 1] == b[j - 1]:
            pairs.append(a[i - 1])
            i, j = i - 1, j - 1
        elif cost[i - 1][j] >= cost[i][j - 1]:
            i -= 1
        else:
            j -= 1
    return pairs[::-1]


def dictate(wav):
    env = dict(os.environ, QZ_SPEECH_TEXT="dictation")
    out = subprocess.run([QZ_SPEECH, "--file", wav], capture_output=True, check=True,
                         env=env).stdout
    finals = [e["text"] for e in map(json.loads, out.decode().splitlines())
              if e["type"] == "final"]
    return "".join(f if f[:1] in ",.;:!?\n" or not i else " " + f
                   for i, f in enumerate(f for f in finals if f))


class Tally:
    def __init__(self):
        self.said = {k: 0 for k in KINDS}
        self.written = {k: 0 for k in KINDS}
        self.right = {k: 0 for k in KINDS}
        self.as_words = 0
        self.sentences = 0
        self.all_right = 0

    def add(self, said, written, text):
        for mark in said:
            self.said[mark] += 1
        for mark in written:
            self.written[mark] += 1
        for mark in common(said, written):
            self.right[mark] += 1
        self.as_words += len(MARK_WORDS.findall(text.lower()))
        self.sentences += 1
        self.all_right += said == written

    def row(self, name):
        said, written, right = (sum(d.values()) for d in (self.said, self.written, self.right))
        ratio = lambda a, b: f"{a / b:.2f}" if b else "  - "  # noqa: E731
        kinds = " ".join(f"{NAMES[k]} {ratio(self.right[k], self.said[k])}" for k in KINDS
                         if self.said[k])
        return (f"{name:<8} marks said {said:>4}, recall {ratio(right, said)}, precision "
                f"{ratio(right, written)}; as words {self.as_words:>3}; sentences all right "
                f"{self.all_right}/{self.sentences}\n         recall by kind: {kinds}")


def main():
    with open(os.path.join(HERE, "text", "dictation.txt")) as f:
        sentences = [line.strip() for line in f if line.strip()]
    with tempfile.TemporaryDirectory() as directory:
        jobs = []
        for voice in sets.VOICES:
            for n, sentence in enumerate(sentences):
                wav = os.path.join(directory, f"{voice}-{n:02}.wav")
                subprocess.run(["flite", "-voice", voice, "-t", sentence, "-o", wav], check=True)
                jobs.append((voice, sentence, wav))
        with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
            texts = list(pool.map(lambda job: dictate(job[2]), jobs))
    tallies = {voice: Tally() for voice in (*sets.VOICES, "all")}
    for (voice, sentence, _), text in zip(jobs, texts):
        said, written = said_marks(sentence), written_marks(text)
        for name in (voice, "all"):
            tallies[name].add(said, written, text)
    for name, tally in tallies.items():
        print(tally.row(name))
    print("(precision counts the full stops that end a sentence by itself, without a spoken "
          "mark, as written marks too)")


if __name__ == "__main__":
    sys.exit(main())

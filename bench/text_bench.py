#!/usr/bin/env python3
"""Written text: qz-speech's written finals, its plain words (QZ_SPEECH_TEXT=words) and
pocketsphinx_continuous -infile at its defaults, on sets with references written as a person
writes them:

- allison: the Asterisk prompts of bench/sets.py (one speaker's real recordings), joined with
  2 s of silence, their text as Asterisk writes it, each prompt begun with a capital as the
  sentence that it is here;
- librivox: the LibriVox recordings, their text as the book prints it (public domain);
- allison-short: the same prompts joined with 0.6 s of silence, a pause too short to end a
  sentence by its length alone;
- synthetic: bench/text/public_domain.txt spoken by flite's voices, the text as written;
- clauses: the same text spoken clause by clause (cut after each , ; :), every clause joined
  to the next with 0.6 s of silence: a speaker who pauses at a comma as long as between two
  sentences;
- numbers: bench/text/numbers.tsv (spoken words, then the written sentence), rich in numbers,
  dates, money, names and questions, spoken by flite's voices;
- dictated: bench/text/dictated.tsv, 64 dictated sentences of the same form (letters, dates,
  prices, addresses, phone numbers, times, names, titles, questions and their look-alikes,
  spoken punctuation and its look-alikes), each a file of its own by each of flite's voices,
  written with QZ_SPEECH_TEXT=dictation.

Per system and set: word error rate (lower case, punctuation dropped, numbers read back as
the words that were heard), written word error rate (case kept; . , ? ! are tokens of their
own), capitals recall and precision (words capitalised inside a sentence, among the words
recognised), numbers in digits (reference numbers written alike, of those whose words were
recognised) and sentence ends recall and precision (among the words recognised). Also
whether every written final reads back as exactly the plain words of the same run (not on the
dictated set, whose marks are words in the plain run).

On the dictated set, also the writer's faults by kind, counted in the sentences whose words
the recogniser heard right (so that they are the writer's): a number written with a value
that the reference does not have, a number word beside digits that the reference does not
have ("nine 99"), a question mark where the reference has none or none where it has one, a
name that the reference capitalises left in lower case, and a title ("Mr.", "Dr."...) not
written as the reference writes it.

Set QZ_SPEECH to compare another build (one from before dictation existed writes the dictated
set's marks as words).

Usage: bench/text_bench.py [SET...]   (all sets by default)"""
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from common import PEER_MODEL_ARGS, QZ_SPEECH, joined_librivox
import sets

# The built-in engine's benchmark: qz-speech runs Whisper unless told otherwise.
os.environ.setdefault("QZ_SPEECH_ENGINE", "pocketsphinx")

HERE = os.path.dirname(os.path.abspath(__file__))
BOOK = ("And Mr. John Dashwood had then leisure to consider how much there might be prudently "
        "in his power to do for them. He was not an ill disposed young man, unless to be rather "
        "cold hearted and rather selfish is to be ill disposed. Had he married a more a amiable "
        "woman, he might have been made still more respectable than he was; he might even have "
        "been made amiable himself.")
ENDS = {".", "?", "!"}
ABBREVIATIONS = {"mr.", "mrs.", "dr.", "a.m.", "p.m."}

UNITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
TEENS = ["ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
         "eighteen", "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
ORDINAL = {"one": "first", "two": "second", "three": "third", "five": "fifth", "eight": "eighth",
           "nine": "ninth", "twelve": "twelfth"}


def below_hundred(n):
    if n < 10:
        return [UNITS[n]]
    if n < 20:
        return [TEENS[n - 10]]
    return [TENS[n // 10]] + ([UNITS[n % 10]] if n % 10 else [])


def cardinals(n):
    """Every way the style's writer reads as `n`: with and without "and"."""
    if n < 100:
        return [below_hundred(n)]
    for scale, name in ((10 ** 9, "billion"), (10 ** 6, "million"), (1000, "thousand"),
                        (100, "hundred")):
        if n >= scale:
            head, rest = divmod(n, scale)
            out = []
            for h in cardinals(head):
                if rest == 0:
                    out.append(h + [name])
                    continue
                for r in cardinals(rest):
                    out.append(h + [name] + r)
                    if rest < 100:
                        out.append(h + [name, "and"] + r)
            # "a hundred", "a thousand": one of a scale said with "a".
            out += [["a"] + r[1:] for r in out if r[0] == "one" and r[1] == name]
            return out
    return []


DECADES = {"20": "twenties", "30": "thirties", "40": "forties", "50": "fifties", "60": "sixties",
           "70": "seventies", "80": "eighties", "90": "nineties"}


def readings(token):
    """The word sequences that a written token can stand for (itself when it is a word)."""
    bare = token if token.lower() in ABBREVIATIONS else token.rstrip(".?!,")
    if bare.lower() in ABBREVIATIONS:  # the recogniser has both "mr." and "mr", "a.m." and "am"
        return [[bare.lower()], [bare.lower().replace(".", "")]]
    if not re.search(r"\d", bare):
        return [[bare.lower()]]
    m = re.fullmatch(r"(1-)?(\d00-)?(\d{3}-)?(\d{3})-(\d{4})", bare)
    if m:  # a telephone number: its digits, "eight hundred" for a toll-free prefix
        head = (["one"] if m.group(1) else []) + (
            [UNITS[int(m.group(2)[0])], "hundred"] if m.group(2) else [])
        rest = "".join(g.rstrip("-") for g in m.groups()[2:] if g)
        return [head + [UNITS[int(c)] for c in rest],
                head + ["oh" if c == "0" else UNITS[int(c)] for c in rest]]
    m = re.fullmatch(r"(1[3-9]|20)(\d0)s", bare)
    if m and m.group(2) in DECADES:
        return [below_hundred(int(m.group(1))) + [DECADES[m.group(2)]]]
    m = re.fullmatch(r"\$([\d,]+)(?:\.(\d\d))?", bare)
    if m:
        out = []
        if m.group(2) and int(m.group(2)) >= 10 and int(m.group(1)) < 100:
            out.append(below_hundred(int(m.group(1))) + below_hundred(int(m.group(2))))
        for d in readings(m.group(1))[:]:
            dollars = d + (["dollar"] if m.group(1) == "1" else ["dollars"])
            if m.group(2):
                for c in cardinals(int(m.group(2))):
                    out.append(dollars + ["and"] + c + ["cents"])
            else:
                out.append(dollars)
        return out
    if bare.endswith("%"):
        return [r + ["percent"] for r in readings(bare[:-1])]
    m = re.fullmatch(r"(\d+):(\d\d)", bare)
    if m:
        minutes = int(m.group(2))
        tail = ["oh", UNITS[minutes]] if minutes < 10 else below_hundred(minutes)
        return [h + tail for h in readings(m.group(1))]
    m = re.fullmatch(r"(\d+)(st|nd|rd|th)", bare)
    if m:
        out = []
        for r in cardinals(int(m.group(1))):
            last = r[-1]
            r = r[:-1] + [ORDINAL.get(last, (last[:-1] + "ieth") if last.endswith("y")
                                      else last + "th")]
            out.append(r)
        return out
    m = re.fullmatch(r"(\d+)\.(\d+)", bare)
    if m:
        return [r + ["point"] + [UNITS[int(c)] for c in m.group(2)] for r in
                readings(m.group(1))] + [r + ["point"] + ["oh" if c == "0" else UNITS[int(c)]
                                                           for c in m.group(2)]
                                         for r in readings(m.group(1))]
    digits = bare.replace(",", "")
    if not digits.isdigit():
        return [[bare.lower()]]
    out = cardinals(int(digits))
    if 1 <= int(digits) <= 31 and digits == bare:  # a day of a date ("march 15, 2025")
        out += readings(digits + "th")
    if len(digits) == 4 and 1300 <= int(digits) <= 2099:
        century, rest = divmod(int(digits), 100)
        tail = below_hundred(rest) if rest >= 10 else (["oh", UNITS[rest]] if rest else ["hundred"])
        out.append(below_hundred(century) + tail)
    out.append([UNITS[int(c)] for c in digits])
    out.append(["oh" if c == "0" else UNITS[int(c)] for c in digits])
    return out


def read_back(written, words):
    """`written` (tokens) read back as words, choosing each number's reading that `words`
    (the plain words of the same run) have at that point; None when no reading fits."""
    out = []
    at = 0
    scaled = False  # the token before was an amount of dollars with its scale ("$2.5 million")
    for n, token in enumerate(written):
        if token in ".,?!" or scaled:
            scaled = False
            continue
        choices = readings(token)
        if token.startswith("$") and n + 1 < len(written) and written[n + 1] in ("million",
                                                                                 "billion"):
            choices = [r + [written[n + 1], "dollars"] for r in readings(token[1:])]
            scaled = True
        for reading in choices:
            if words[at:at + len(reading)] == reading:
                out += reading
                at += len(reading)
                break
        else:
            return None
    return out if at == len(words) else None


def tokens(text):
    """Written tokens: words with their case, and . , ? ! on their own."""
    out = []
    for word in text.split():
        if word.lower().rstrip(",") in ABBREVIATIONS:
            out.append(word.rstrip(","))
            out += [","] if word.endswith(",") else []
            continue
        match = re.fullmatch(r"(.*?)([.,?!;:]*)", word)
        if match.group(1):
            out.append(match.group(1))
        out += [c for c in match.group(2) if c in ".,?!"]
    return out


def plain(text):
    return [w.lower() for w in tokens(text) if w not in ".,?!"]


def edits(a, b):
    previous = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        current = [i]
        for j, y in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x != y)))
        previous = current
    return previous[-1]


def align(a, b):
    """Pairs (i, j) of equal items on one best alignment of a and b."""
    n, m = len(a), len(b)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        for j in range(m + 1):
            if i == 0 or j == 0:
                cost[i][j] = i + j
            else:
                cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                                 cost[i - 1][j - 1] + (0 if a[i - 1] == b[j - 1] else 1))
    pairs, i, j = [], n, m
    while i > 0 and j > 0:
        if a[i - 1] == b[j - 1] and cost[i][j] == cost[i - 1][j - 1]:
            pairs.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif cost[i][j] == cost[i - 1][j - 1] + 1:
            i, j = i - 1, j - 1
        elif cost[i][j] == cost[i - 1][j] + 1:
            i -= 1
        else:
            j -= 1
    return pairs[::-1]


def marks(text):
    """Words (as written) with: capitalised inside a sentence, a sentence ends after it."""
    words, capital, end = [], [], []
    start = True
    for token in tokens(text):
        if token in ENDS:
            if end:
                end[-1] = True
            start = True
        elif token != ",":
            words.append(token)
            capital.append(not start and token[:1].isupper())
            end.append(False)
            start = False
    return words, capital, end


class Score:
    def __init__(self):
        self.n = {k: 0 for k in ("words", "word_edits", "written", "written_edits", "cap_ref",
                                 "cap_hit", "cap_hyp", "cap_right", "num_ref", "num_hit",
                                 "end_ref", "end_hyp", "end_both", "finals", "read_back")}

    def add(self, reference, spoken, hypothesis, plain_words, finals):
        n = self.n
        ref_words = spoken.split()
        back = read_back(tokens(hypothesis), plain_words) if plain_words is not None else None
        hyp_words = back if back is not None else (
            plain_words if plain_words is not None else plain(hypothesis))
        n["words"] += len(ref_words)
        n["word_edits"] += edits(ref_words, hyp_words)
        ref_tokens, hyp_tokens = tokens(reference), tokens(hypothesis)
        n["written"] += len(ref_tokens)
        n["written_edits"] += edits(ref_tokens, hyp_tokens)
        rw, rc, re_ = marks(reference)
        hw, hc, he = marks(hypothesis)
        for i, j in align([w.lower() for w in rw], [w.lower() for w in hw]):
            n["cap_ref"] += rc[i]
            n["cap_hit"] += rc[i] and hc[j] and rw[i] == hw[j]
            n["cap_hyp"] += hc[j]
            n["cap_right"] += hc[j] and rc[i]
            n["end_ref"] += re_[i]
            n["end_hyp"] += he[j]
            n["end_both"] += re_[i] and he[j]
            if re.search(r"\d", rw[i]):
                n["num_hit"] += 1
        heard = " " + " ".join(plain_words if plain_words is not None else plain(hypothesis)) + " "
        for k, token in enumerate(rw):
            if re.search(r"\d", token):
                choices = readings(token)
                if token.startswith("$") and k + 1 < len(rw) and rw[k + 1] in ("million",
                                                                               "billion"):
                    choices = [r + [rw[k + 1], "dollars"] for r in readings(token[1:])]
                if any(" " + " ".join(r) + " " in heard for r in choices):
                    n["num_ref"] += 1
        n["finals"] += finals[0]
        n["read_back"] += finals[1]

    def row(self, name):
        n = self.n
        ratio = lambda a, b: a / b if b else float("nan")  # noqa: E731
        return (f"{name:<24}{ratio(n['word_edits'], n['words']):>7.3f}"
                f"{ratio(n['written_edits'], n['written']):>9.3f}"
                f"{ratio(n['cap_hit'], n['cap_ref']):>8.2f}{ratio(n['cap_right'], n['cap_hyp']):>7.2f}"
                f"{ratio(n['num_hit'], n['num_ref']):>8.2f}"
                f"{ratio(n['end_both'], n['end_ref']):>8.2f}{ratio(n['end_both'], n['end_hyp']):>7.2f}"
                + (f"   {n['read_back']}/{n['finals']}" if n["finals"] else ""))


def qz_finals(wav, text):
    env = dict(os.environ, QZ_SPEECH_TEXT=text)
    out = subprocess.run([QZ_SPEECH, "--file", wav], capture_output=True, check=True,
                         env=env).stdout
    return [e["text"] for e in map(json.loads, out.decode().splitlines()) if e["type"] == "final"]


def peer(wav):
    out = subprocess.run(["pocketsphinx_continuous", "-infile", wav, *PEER_MODEL_ARGS],
                         capture_output=True, check=True).stdout
    return " ".join(out.decode().split())


def numbers_set(directory):
    with open(os.path.join(HERE, "text", "numbers.tsv")) as f:
        pairs = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    files = []
    for voice in sets.VOICES:
        parts = []
        for n, (spoken, _) in enumerate(pairs):
            part = os.path.join(directory, f"numbers-{voice}-{n:03}.wav")
            subprocess.run(["flite", "-voice", voice, "-t", spoken, "-o", part], check=True)
            parts.append(part)
        path = os.path.join(directory, f"numbers-{voice}.wav")
        sets._wav16k(parts, 0.7, path)
        files.append((path, " ".join(w for w, _ in pairs).lower(), " ".join(t for _, t in pairs)))
    return files


TITLES = {"Mr.", "Mrs.", "Ms.", "Dr.", "St."}
NUMBER_WORDS = set(UNITS + TEENS + TENS[2:] + ["hundred", "thousand"])


def numbers_in(written):
    """The values of the numbers among written tokens: their digits and decimal point, so that
    a number grouped otherwise ("5551212", "15th") keeps its value."""
    return [re.sub(r"[^\d.]", "", t).strip(".") for t in written if re.search(r"\d", t)]


def half_converted(written):
    """Number words beside digits: "nine 99", "19 eighties"."""
    words = [t.lower() for t in written]
    return sum(1 for a, b in zip(words, words[1:])
               if (a in NUMBER_WORDS and re.search(r"\d", b))
               or (b in NUMBER_WORDS and re.search(r"\d", a)))


class Faults:
    KINDS = ("value changed", "half converted", "question mark", "name lower case", "title")

    def __init__(self):
        self.sentences = 0
        self.heard = 0
        self.count = {k: 0 for k in self.KINDS}
        self.examples = []

    def add(self, reference, spoken, hypothesis, plain_words):
        self.sentences += 1
        if plain_words != spoken.split():
            return
        self.heard += 1
        ref, hyp = tokens(reference), tokens(hypothesis)
        found = {}
        ref_numbers, hyp_numbers = numbers_in(ref), numbers_in(hyp)
        found["value changed"] = sum(1 for n in hyp_numbers if n not in ref_numbers)
        found["half converted"] = max(0, half_converted(hyp) - half_converted(ref))
        ends = lambda ts: [t for t in ts if t in ENDS]  # noqa: E731
        found["question mark"] = int(ends(ref) != ends(hyp) and
                                     ("?" in ref or "?" in hyp))
        rw, rc, _ = marks(reference)
        hw, _, _ = marks(hypothesis)
        pairs = align([w.lower() for w in rw], [w.lower() for w in hw])
        found["name lower case"] = sum(1 for i, j in pairs
                                       if rc[i] and rw[i] not in TITLES and hw[j].islower())
        found["title"] = sum(1 for t in ref if t in TITLES) - sum(
            1 for i, j in pairs if rw[i] in TITLES and hw[j] == rw[i])
        for kind, n in found.items():
            self.count[kind] += n
            if n:
                self.examples.append((kind, hypothesis, reference))

    def row(self, name):
        return (f"{name:<24}heard right {self.heard}/{self.sentences}: "
                + ", ".join(f"{k} {self.count[k]}" for k in self.KINDS))


def clauses_set(directory):
    with open(os.path.join(HERE, "text", "public_domain.txt")) as f:
        lines = [line.strip() for line in f if line.strip()]
    clauses = [c for line in lines for c in re.split(r"(?<=[,;:])\s+", line)]
    written = " ".join(lines)
    return [(path, " ".join(plain(written)), written)
            for path in sets.spoken_by_voices(clauses, 0.6, directory, "clauses")]


def dictated_set(directory):
    with open(os.path.join(HERE, "text", "dictated.tsv")) as f:
        pairs = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    files = []
    for voice in sets.VOICES:
        for n, (spoken, written) in enumerate(pairs):
            path = os.path.join(directory, f"dictated-{voice}-{n:03}.wav")
            subprocess.run(["flite", "-voice", voice, "-t", spoken, "-o", path], check=True)
            files.append((path, spoken, written.replace("\\n", "\n")))
    return files


def main():
    with tempfile.TemporaryDirectory() as directory:
        librivox = os.path.join(directory, "librivox.wav")
        spoken = joined_librivox(librivox)
        os.mkdir(os.path.join(directory, "short"))
        with open(os.path.join(HERE, "text", "public_domain.txt")) as f:
            written = " ".join(line.strip() for line in f if line.strip())
        makers = {
            "allison": lambda: sets.allison(directory, gap=2.0, written=True),
            "allison-short": lambda: sets.allison(os.path.join(directory, "short"), gap=0.6,
                                                  written=True),
            "librivox": lambda: [(librivox, spoken, BOOK)],
            "synthetic": lambda: [(wav, " ".join(plain(written)), written)
                                  for wav, _ in sets.synthetic(directory)],
            "clauses": lambda: clauses_set(directory),
            "numbers": lambda: numbers_set(directory),
            "dictated": lambda: dictated_set(directory),
        }
        chosen = sys.argv[1:] or list(makers)
        made = {name: makers[name]() for name in chosen}
        print(f"{'set / system':<24}{'WER':>7}{'written':>9}{'cap R':>8}{'cap P':>7}"
              f"{'digits':>8}{'end R':>8}{'end P':>7}   finals read back as the words")
        faults = {}
        for set_name, files in made.items():
            scores = {"qz-speech": Score(), "qz-speech words": Score(), "continuous": Score()}
            dictated = set_name == "dictated"
            mode = "dictation" if dictated else ""

            def run(wav):
                return qz_finals(wav, mode), qz_finals(wav, "words"), peer(wav)

            # Files of one set at once (a short file takes one decoder), scored in order.
            with ThreadPoolExecutor(max_workers=max(1, (os.cpu_count() or 2) // 2)) as pool:
                runs = list(pool.map(run, [wav for wav, _, _ in files]))
            if dictated:
                faults[set_name] = Faults()
            for (wav, words, reference), (ours, theirs, engine) in zip(files, runs):
                plain_words = " ".join(theirs).split()
                same = 0 if dictated else sum(read_back(tokens(a), b.split()) is not None
                                              for a, b in zip(ours, theirs))
                scores["qz-speech"].add(reference, words, " ".join(ours), plain_words,
                                        (0, 0) if dictated else (len(ours), same))
                scores["qz-speech words"].add(reference, words, " ".join(theirs), None, (0, 0))
                scores["continuous"].add(reference, words, engine, None, (0, 0))
                if dictated:
                    faults[set_name].add(reference, words, " ".join(ours), plain_words)
            for name, score in scores.items():
                print(score.row(f"{set_name}: {name}"))
        for set_name, tally in faults.items():
            print(f"\nThe writer's faults by kind ({set_name}, qz-speech):")
            print(tally.row(set_name))
            for kind, hypothesis, reference in tally.examples:
                print(f"  {kind}: {hypothesis!r} (written {reference!r})")


if __name__ == "__main__":
    sys.exit(main())

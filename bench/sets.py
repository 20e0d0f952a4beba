"""The speech sets that the benchmarks score word error rates on, each a list of joined 16 kHz
mono WAV files with their reference transcripts:

- allison: the prompts of Asterisk's English sounds (asterisk-core-sounds-en-g722, 16 kHz,
  with their transcripts from asterisk-core-sounds-en) that are plain words, one speaker's real
  recordings, shuffled and joined into two files of about 8 minutes (1,850 words);
- librivox: the five LibriVox recordings of pocketsphinx-testdata (real speech, 71 words);
- cards: the five `cards` recordings of pocketsphinx-testdata (real speech, 21 words);
- synthetic: bench/text/public_domain.txt (public-domain sentences) spoken by flite's voices
  slt, rms, awb and kal16, one file per voice (about 2,400 words);
- two speakers: 40 of the Asterisk prompts then the LibriVox recordings, in one file;
- prompts-es, prompts-fr, prompts-it, prompts-ru: the prompts of Asterisk's Spanish (Mexican),
  French (Canadian), Italian and Russian sounds (asterisk-core-sounds-LL-g722, with their
  transcripts from asterisk-core-sounds-LL), one speaker each, as written, shuffled and joined
  into files of at most 60 prompts (1,400 to 2,000 words a language).

Synthetic speech is a second check: PocketSphinx recognises these voices at roughly 10 to 25 %
word error rate, and what helps them need not help real recordings."""
import gzip
import os
import random
import re
import subprocess

from common import ffmpeg, joined_librivox

TESTDATA = "/usr/share/pocketsphinx/test/data"
PROMPTS = "/usr/share/asterisk/sounds/en_US_f_Allison"
PROMPT_TEXT = "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz"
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


def _prompts(written=False):
    """[(g722 file, reference words)] of the prompts that are plain words: no digits, no
    descriptions of tones in brackets, at least three words; with `written`, each with its
    text as written (ending with . ? or !) as a third item."""
    prompts = {}
    with gzip.open(PROMPT_TEXT, "rt", errors="replace") as f:
        for line in f:
            match = re.match(r"^([\w/-]+):\s*(.*)$", line.strip())
            if not match:
                continue
            name, text = match.groups()
            path = os.path.join(PROMPTS, name + ".g722")
            if "[" in text or re.search(r"\d", text) or not os.path.exists(path):
                continue
            words = re.sub(r"[^a-z' ]", " ", text.lower().replace("-", " ")).split()
            if len(words) >= 3:
                text = " ".join(text.replace("...", ".").replace("-", " ").split())
                text += "" if text[-1] in ".?!" else "."
                # Each prompt is a sentence of its own here, so it begins with a capital as
                # written text does; 52 of Asterisk's are fragments that begin in lower case
                # ("is on the phone") or after an ellipsis ("...to mute or unmute yourself"),
                # and three write the pronoun "i".
                text = text.lstrip(". ")
                text = re.sub(r"\bi\b", "I", text[0].upper() + text[1:])
                prompts[name] = (path, " ".join(words)) + ((text,) if written else ())
    names = sorted(prompts)
    random.Random(7).shuffle(names)
    return [prompts[name] for name in names]


def allison(directory, gap=1.0, written=False):
    """The two files of prompts joined with `gap` seconds of silence: (wav, reference words),
    with `written` also the reference as written."""
    prompts = _prompts(written)
    half = len(prompts) // 2
    files = []
    for n, part in enumerate((prompts[:half], prompts[half:])):
        path = os.path.join(directory, f"allison-{n}.wav")
        _wav16k([p[0] for p in part], gap, path)
        files.append((path, " ".join(p[1] for p in part))
                     + ((" ".join(p[2] for p in part),) if written else ()))
    return files


# Each language's prompts: the folder of its speaker's recordings, and the locale they speak.
PROMPT_LANGUAGES = {"es": ("es_MX_f_Allison", "es_MX"), "fr": ("fr_CA_f_June", "fr_CA"),
                    "it": ("it_IT_m_Carlo", "it_IT"), "ru": ("ru_RU_f_IvrvoiceRU", "ru_RU")}


def language_prompts(language):
    """[(g722 file, text as written)] of the prompts of `language` (a key of PROMPT_LANGUAGES)
    that are said as written: no digits (said as words, which the transcripts write as
    digits), no descriptions of sounds or notes in brackets, at least three words; shuffled."""
    folder = os.path.join(os.path.dirname(PROMPTS), PROMPT_LANGUAGES[language][0])
    text_file = f"/usr/share/doc/asterisk-core-sounds-{language}/core-sounds-{language}.txt.gz"
    prompts = {}
    # The Italian file begins with a byte order mark.
    with gzip.open(text_file, "rt", encoding="utf-8-sig") as f:
        for line in f:
            match = re.match(r"^([\w/-]+):\s*(.*)$", line.strip())
            if not match:
                continue
            name, text = match.groups()
            path = os.path.join(folder, name + ".g722")
            if re.search(r"[\[(\d]", text) or not os.path.exists(path):
                continue
            if len(re.findall(r"\w+", text)) >= 3:
                prompts[name] = (path, " ".join(text.split()))
    names = sorted(prompts)
    random.Random(7).shuffle(names)
    return [prompts[name] for name in names]


def prompts_in(language, directory, per_file=60):
    """The prompts of `language` joined with 1 s of silence into files of at most `per_file`:
    [(wav, reference as written)]."""
    prompts = language_prompts(language)
    files = []
    for n, start in enumerate(range(0, len(prompts), per_file)):
        part = prompts[start:start + per_file]
        path = os.path.join(directory, f"prompts-{language}-{n}.wav")
        _wav16k([p for p, _ in part], 1.0, path)
        files.append((path, " ".join(text for _, text in part)))
    return files


def two_speakers(directory):
    prompts = _prompts()[:40]
    librivox_wav = os.path.join(directory, "librivox-alone.wav")
    reference = joined_librivox(librivox_wav)
    path = os.path.join(directory, "two-speakers.wav")
    _wav16k([p for p, _ in prompts] + [librivox_wav], 1.0, path)
    return [(path, " ".join(words for _, words in prompts) + " " + reference)]


def librivox(directory):
    path = os.path.join(directory, "librivox.wav")
    return [(path, joined_librivox(path))]


def cards_recordings():
    """[(wav, reference words)] of the `cards` recordings, in order."""
    references = {}
    with open(os.path.join(TESTDATA, "cards", "cards.transcription")) as f:
        for line in f:
            match = re.match(r"<s>(.*)</s> \((.*)\)", line.strip())
            if match:
                references[match.group(2)] = " ".join(match.group(1).split())
    return [(os.path.join(TESTDATA, "cards", i + ".wav"), references[i])
            for i in sorted(references)]


def cards(directory):
    recordings = cards_recordings()
    path = os.path.join(directory, "cards.wav")
    _wav16k([wav for wav, _ in recordings], 0.6, path)
    return [(path, " ".join(words for _, words in recordings))]


def spoken_by_voices(texts, gap, directory, name):
    """`texts` spoken one after the other by each of flite's voices, joined with `gap` seconds
    of silence: a wav per voice, `name`-voice.wav in `directory`."""
    paths = []
    for voice in VOICES:
        parts = []
        for n, text in enumerate(texts):
            part = os.path.join(directory, f"{name}-{voice}-{n:03}.wav")
            subprocess.run(["flite", "-voice", voice, "-t", text, "-o", part], check=True)
            parts.append(part)
        paths.append(os.path.join(directory, f"{name}-{voice}.wav"))
        _wav16k(parts, gap, paths[-1])
        for part in parts:
            os.remove(part)
    return paths


def synthetic(directory):
    with open(TEXT) as f:
        sentences = [line.strip() for line in f if line.strip()]
    return [(path, " ".join(sentences))
            for path in spoken_by_voices(sentences, 0.5, directory, "synthetic")]


SETS = {"allison": allison, "librivox": librivox, "cards": cards, "synthetic": synthetic,
        "two speakers": two_speakers}
LANGUAGE_SETS = {f"prompts-{language}": (lambda directory, language=language:
                                         prompts_in(language, directory))
                 for language in PROMPT_LANGUAGES}


def make(directory):
    """Every set, made in `directory`: {name: [(wav, reference), ...]}."""
    return {name: build(directory) for name, build in SETS.items()}

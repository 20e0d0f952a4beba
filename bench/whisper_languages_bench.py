#!/usr/bin/env python3
"""Word error rate and speed of qz-speech's Whisper finals in languages besides English, for
each multilingual model offered, beside the reference (transformers on PyTorch, same
checkpoint, same beam 5, the long-form settings of bench/whisper_wer_bench.py), on real
speech: the prompts of Asterisk's Spanish, French, Italian and Russian sounds (bench/sets.py,
one speaker a language, 1,400 to 2,000 words each).

qz-speech runs with the language's locale (LC_ALL=es_MX.UTF-8 and so on), which gives the
decoder the language; the reference is given the same language. Both sides of every count go
through one normalisation, Whisper's for languages other than English (whisper-normalizer's
BasicTextNormalizer: lower case, marks and symbols made spaces, bracketed text dropped), with
what each set's transcripts need:
- Spanish: accents removed as well (the transcripts write "numero", "contrasena");
- Russian: "ё" as "е" (the transcripts write "решетку" and "решётку" both).

The words style (QZ_SPEECH_TEXT=words) is checked on the first file of each language with the
first model: each of its finals should be the written final's words in Python's lower case,
its punctuation (Unicode's P categories) made spaces, except an apostrophe inside a word and
a mark between digits; the finals that differ are counted and the first shown.

Speed: the wall time of each side over the whole set, and it divided by the audio's length
(real-time factor), with the process and the reference's PyTorch on the two cores that it is
pinned to ($QZ_BENCH_CORES, default 0,1); the reference's time is its transcription alone,
the model loaded (none is shown for a transcript kept from an older run). Reference
transcripts are kept in bench/.whisper/wer/ by the wav's SHA-256.

Usage: bench/whisper_languages_bench.py [--language es|fr|it|ru ...] [--model NAME_OR_DIR ...]
(default: every language, whisper-tiny, -base and -small; QZ_SPEECH=path for another build)"""
import argparse
import os
import re
import sys
import time
import unicodedata
import wave

import whisper_venv

if __name__ == "__main__":
    whisper_venv.enter("whisper")

import torch  # noqa: E402
from transformers.utils import logging as transformers_logging  # noqa: E402
from whisper_normalizer.basic import BasicTextNormalizer  # noqa: E402

import sets  # noqa: E402
from common import CORES, edit_distance  # noqa: E402
from whisper_common import WORK, engine_env, finals  # noqa: E402
from whisper_wer_bench import LONG_FORM, reference_result  # noqa: E402

MODELS = ("openai/whisper-tiny", "openai/whisper-base", "openai/whisper-small")


def normaliser(language):
    """The normalisation of both sides for `language` (see the module's text)."""
    if language == "es":
        return BasicTextNormalizer(remove_diacritics=True)
    basic = BasicTextNormalizer()
    if language == "ru":
        return lambda text: basic(text).replace("ё", "е")
    return basic


def expected_words(text):
    """The words of written `text` as the words style should give them (see above)."""
    text = text.replace("\u2019", "'").replace("\u02bc", "'")
    kept = []
    for n, c in enumerate(text):
        before, after = text[n - 1:n], text[n + 1:n + 2]
        inside = before.isalnum() and after.isalnum()
        if c == "'" and inside or c in ".,:" and before.isdigit() and after.isdigit():
            kept.append(c)
        else:
            kept.append(" " if unicodedata.category(c).startswith("P") else c)
    return "".join(kept).lower().split()


def check_words(language, wav, model, locale):
    """Prints how many of the words style's finals of `wav` are as expected_words says."""
    written = finals(wav, engine_env("whisper", model, LC_ALL=locale))
    spoken = finals(wav, engine_env("whisper", model, LC_ALL=locale, QZ_SPEECH_TEXT="words"))
    wrong = [(w, s) for w, s in zip(written, spoken) if expected_words(w) != s.split()]
    print(f"words style, {language}: {len(spoken) - len(wrong)} of {len(spoken)} finals as "
          f"expected ({len(written)} written)", flush=True)
    for w, s in wrong[:3]:
        print(f"  written: {w}\n  words:   {s}")


def seconds_of(wav):
    with wave.open(wav) as w:
        return w.getnframes() / w.getframerate()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--language", action="append", choices=sorted(sets.PROMPT_LANGUAGES))
    parser.add_argument("--model", action="append", help="name or folder (repeatable)")
    args = parser.parse_args()
    transformers_logging.set_verbosity_error()
    # The reference and qz-speech on the same two cores.
    os.sched_setaffinity(0, {int(c) for c in CORES.split(",")})
    torch.set_num_threads(len(os.sched_getaffinity(0)))
    directory = os.path.join(WORK, "sets")
    os.makedirs(directory, exist_ok=True)
    loaded = {}
    print(f"reference: transformers {whisper_venv.versions('transformers')['transformers']} "
          f"long-form, {LONG_FORM}; cores {CORES}")
    print(f"{'language':<10}{'model':<22}{'words':>7}{'ours':>7}{'WER':>8}{'ref.':>7}{'WER':>8}"
          f"{'+points':>9}{'audio s':>9}{'ours s':>8}{'RTF':>7}{'ref. s':>8}{'RTF':>7}")
    for language in args.language or sorted(sets.PROMPT_LANGUAGES):
        files = sets.LANGUAGE_SETS[f"prompts-{language}"](directory)
        normalise = normaliser(language)
        locale = sets.PROMPT_LANGUAGES[language][1] + ".UTF-8"
        audio = sum(seconds_of(wav) for wav, _ in files)
        words = sum(len(normalise(reference).split()) for _, reference in files)
        check_words(language, files[0][0], (args.model or MODELS)[0], locale)
        for model in args.model or MODELS:
            ours_errors = ref_errors = 0
            ours_seconds = ref_seconds = 0.0
            for wav, reference in files:
                ref = normalise(reference).split()
                kept = reference_result(model, wav, loaded, language)
                ref_errors += edit_distance(ref, normalise(kept["text"]).split())
                ref_seconds = (None if ref_seconds is None or kept["seconds"] is None
                               else ref_seconds + kept["seconds"])
                env = engine_env("whisper", model, LC_ALL=locale)
                start = time.monotonic()
                hypothesis = " ".join(finals(wav, env))
                ours_seconds += time.monotonic() - start
                ours_errors += edit_distance(ref, normalise(hypothesis).split())
            ref_speed = (f"{ref_seconds:>8.0f}{ref_seconds / audio:>7.3f}" if ref_seconds
                         else f"{'kept':>8}{'':>7}")
            print(f"{language:<10}{os.path.basename(model.rstrip('/')):<22}{words:>7}"
                  f"{ours_errors:>7}{ours_errors / words:>8.1%}{ref_errors:>7}"
                  f"{ref_errors / words:>8.1%}{100 * (ours_errors - ref_errors) / words:>+9.2f}"
                  f"{audio:>9.0f}{ours_seconds:>8.0f}{ours_seconds / audio:>7.3f}{ref_speed}",
                  flush=True)
    print("ours: qz-speech's Whisper finals (QZ_SPEECH_MODEL=the model's folder, LC_ALL=the"
          " language's locale); ref.: transformers, given the language; +points: ours' WER minus"
          " the reference's; s: wall seconds over the set, RTF: those over the audio's seconds")


if __name__ == "__main__":
    sys.exit(main())

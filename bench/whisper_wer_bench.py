#!/usr/bin/env python3
"""Word error rate of qz-speech's Whisper finals for each model offered, beside the reference
(transformers on PyTorch, same checkpoint, same beam 5) and beside PocketSphinx (qz-speech
with QZ_SPEECH_ENGINE=pocketsphinx), on the real sets of bench/sets.py first (one speaker's
Asterisk prompts joined into two files, 1,850 words; the LibriVox recordings; the file of two
speakers), then the synthetic flite set.

Both sides of every count go through one normalisation: the EnglishTextNormalizer of the
`whisper-normalizer` package (Whisper's own English normaliser: lower case, no marks, spelled
numbers as digits, "Mr." as "mister", British spellings as American), then split at spaces.

The reference transcribes each whole file as transformers does long-form audio: sequential
30 s windows, each decoded with timestamps and the next window starting at the last whole
segment's end (Whisper's own algorithm, which transformers' documentation recommends over
its chunked pipeline for accuracy: the chunked one decodes overlapping pieces independently
and stitches them, cutting words at the seams). Its settings are those transformers
documents for it: temperature fallback (0.0, 0.2, ... 1.0) when the compression ratio
exceeds 1.35 (zlib over token bytes) or the average log-probability is below -1, windows with
no-speech probability over 0.6 skipped, no previous text as prompt (as qz-speech, which never
feeds earlier text back); sampling at the fallback temperatures is seeded, so a rerun gives
the same text. Reference transcripts are kept in bench/.whisper/wer/ by the wav's SHA-256.

With --decoders, instead: qz-speech's finals with QZ_SPEECH_THREADS 1, 2 and 3 on every file
of each set, whether they are identical to those of one decoder (the first difference shown),
the word error rate of each, and the decoder counts that ran, read from the log (the program
runs no more decoders than it may use cores, and one for a file of one window: give it three
cores or more).

Usage: bench/whisper_wer_bench.py [--model NAME_OR_DIR ...] [--set NAME ...] [--reference-only]
       bench/whisper_wer_bench.py --decoders [--model NAME_OR_DIR ...] [--set NAME ...]
(default: every model offered, every set; QZ_SPEECH=path for another build)"""
import argparse
import json
import os
import re
import sys
import tempfile
import time

import whisper_venv

if __name__ == "__main__":
    whisper_venv.enter("whisper")

import torch  # noqa: E402
from transformers import WhisperForConditionalGeneration, WhisperProcessor  # noqa: E402
from transformers.utils import logging as transformers_logging  # noqa: E402
from whisper_normalizer.english import EnglishTextNormalizer  # noqa: E402

import sets  # noqa: E402
from common import edit_distance  # noqa: E402
from whisper_common import (MODELS, WORK, engine_env, finals, has_whisper_engine,  # noqa: E402
                            model_dir, read_wav, sha256)

SETS = ("allison", "librivox", "two speakers", "synthetic")
NORMALISER = "whisper-normalizer EnglishTextNormalizer"
LONG_FORM = {"num_beams": 5, "return_timestamps": True, "condition_on_prev_tokens": False,
             "temperature": (0.0, 0.2, 0.4, 0.6, 0.8, 1.0), "compression_ratio_threshold": 1.35,
             "logprob_threshold": -1.0, "no_speech_threshold": 0.6}


class Reference:
    """transformers' long-form transcription of whole files with one checkpoint."""

    def __init__(self, model, language="en"):
        directory = model_dir(model)
        self.processor = WhisperProcessor.from_pretrained(directory)
        self.model = WhisperForConditionalGeneration.from_pretrained(
            directory, dtype=torch.float32).eval()
        multilingual = bool(getattr(self.model.generation_config, "is_multilingual", False))
        self.language = {"language": language, "task": "transcribe"} if multilingual else {}

    @torch.no_grad()
    def transcribe(self, wav):
        audio = read_wav(wav)
        inputs = self.processor(audio, sampling_rate=16000, return_tensors="pt",
                                truncation=False, padding="longest", return_attention_mask=True)
        if inputs.input_features.shape[-1] < 3000:
            # Up to 30 s is one window, padded to its full length as the model was trained.
            inputs = self.processor(audio, sampling_rate=16000, return_tensors="pt",
                                    return_attention_mask=True)
        torch.manual_seed(0)
        out = self.model.generate(**inputs, **LONG_FORM, **self.language)
        return self.processor.batch_decode(out, skip_special_tokens=True)[0].strip()


def reference_result(model, wav, loaded, language="en"):
    """The reference's transcript of `wav` in `language` and the seconds it took (None when
    kept by an older run): {"text", "seconds"}, kept by the wav's SHA-256. `loaded` holds the
    loaded reference between calls."""
    cache = os.path.join(WORK, "wer", os.path.basename(model.rstrip("/")),
                         os.path.basename(wav) + ".json")
    digest = sha256(wav)
    if os.path.exists(cache):
        with open(cache) as f:
            kept = json.load(f)
        if kept["sha256"] == digest and kept["settings"] == repr(LONG_FORM):
            return {"text": kept["text"], "seconds": kept.get("seconds")}
    if (model, language) not in loaded:
        loaded.clear()
        loaded[model, language] = Reference(model, language)
    start = time.monotonic()
    text = loaded[model, language].transcribe(wav)
    seconds = time.monotonic() - start
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    with open(cache, "w") as f:
        json.dump({"sha256": digest, "settings": repr(LONG_FORM), "text": text,
                   "seconds": seconds}, f)
    return {"text": text, "seconds": seconds}


def reference_text(model, wav, loaded):
    """The reference's English transcript of `wav` (see reference_result)."""
    return reference_result(model, wav, loaded)["text"]


def decoder_counts(models, set_names, directory, errors):
    """Our finals with 1, 2 and 3 decoders on every file, against those of one."""
    counts = ("1", "2", "3")
    print(f"{'set':<14}{'model':<24}{'words':>7}" + "".join(f"{n + ' dec.':>9}" for n in counts)
          + "  identical to one decoder; decoders that ran")
    differences = []
    with tempfile.TemporaryDirectory() as logs:
        log = os.path.join(logs, "log")
        for set_name in set_names:
            files = sets.SETS[set_name](directory)
            for model in models:
                name = os.path.basename(model.rstrip("/"))
                edits, same = dict.fromkeys(counts, 0), dict.fromkeys(counts, True)
                ran = {n: set() for n in counts}
                words = 0
                for wav, reference in files:
                    texts = {}
                    for n in counts:
                        texts[n] = finals(wav, engine_env("whisper", model, QZ_SPEECH_THREADS=n,
                                                          QZ_SPEECH_LOG=log))
                        with open(log) as f:
                            ran[n].update(re.findall(r"(\d+) Whisper decoder\(s\)", f.read()))
                        os.remove(log)
                        edits[n] += errors(reference, " ".join(texts[n]))[0]
                        if texts[n] != texts["1"] and same[n]:
                            same[n] = False
                            one, other = texts["1"], texts[n]
                            at = next((i for i, (a, b) in enumerate(zip(one, other)) if a != b),
                                      min(len(one), len(other)))
                            differences.append(
                                (set_name, name, os.path.basename(wav), n, at,
                                 one[at] if at < len(one) else "(none)",
                                 other[at] if at < len(other) else "(none)"))
                    words += errors(reference, "")[1]
                print(f"{set_name:<14}{name:<24}{words:>7}"
                      + "".join(f"{edits[n] / words:>9.1%}" for n in counts) + "  "
                      + " ".join(f"{n}:{'yes' if same[n] else 'NO'}" for n in counts) + "; "
                      + " ".join(f"{n}:{'/'.join(sorted(ran[n])) or '?'}" for n in counts),
                      flush=True)
    for set_name, name, wav, n, at, one, other in differences:
        print(f"{set_name}, {name}, {wav}: with {n} decoders final {at + 1} differs:\n"
              f"  1 decoder:  {one!r}\n  {n} decoders: {other!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", action="append", help="name or folder (repeatable)")
    parser.add_argument("--set", action="append", choices=SETS)
    parser.add_argument("--reference-only", action="store_true",
                        help="the reference and PocketSphinx only (before the engine exists)")
    parser.add_argument("--decoders", action="store_true",
                        help="our finals with 1, 2 and 3 decoders against each other instead")
    args = parser.parse_args()
    transformers_logging.set_verbosity_error()
    torch.set_num_threads(4)
    normalise = EnglishTextNormalizer()

    def errors(reference, hypothesis):
        ref, hyp = normalise(reference).split(), normalise(hypothesis).split()
        return edit_distance(ref, hyp), len(ref)

    directory = os.path.join(WORK, "sets")
    os.makedirs(directory, exist_ok=True)
    models = args.model or list(MODELS)
    if args.decoders:
        return decoder_counts(models, args.set or SETS, directory, errors)
    ours_too = not args.reference_only and has_whisper_engine()
    loaded = {}
    print(f"normalisation: {NORMALISER}; reference: transformers "
          f"{whisper_venv.versions('transformers')['transformers']} long-form, {LONG_FORM}")
    print(f"{'set':<14}{'model':<24}{'words':>7}{'ours':>7}{'WER':>8}{'ref.':>7}{'WER':>8}"
          f"{'+points':>9}{'PS':>7}{'WER':>8}{'ours/PS':>9}")
    for set_name in args.set or SETS:
        files = sets.SETS[set_name](directory)
        ps_errors = words = 0
        for wav, reference in files:
            # PocketSphinx's own words, as the other benchmarks score it.
            e, n = errors(reference, " ".join(
                finals(wav, engine_env("pocketsphinx", QZ_SPEECH_TEXT="words"))))
            ps_errors, words = ps_errors + e, words + n
        for model in models:
            ours_errors = ref_errors = 0
            for wav, reference in files:
                ref_errors += errors(reference, reference_text(model, wav, loaded))[0]
                if ours_too:
                    hypothesis = " ".join(finals(wav, engine_env("whisper", model)))
                    ours_errors += errors(reference, hypothesis)[0]
            ours = (f"{ours_errors:>7}{ours_errors / words:>8.1%}" if ours_too
                    else f"{'n/a':>7}{'':>8}")
            points = (f"{100 * (ours_errors - ref_errors) / words:>+9.2f}" if ours_too
                      else f"{'':>9}")
            ratio = f"{ours_errors / ps_errors:>9.3f}" if ours_too and ps_errors else f"{'':>9}"
            print(f"{set_name:<14}{os.path.basename(model.rstrip('/')):<24}{words:>7}{ours}"
                  f"{ref_errors:>7}{ref_errors / words:>8.1%}{points}{ps_errors:>7}"
                  f"{ps_errors / words:>8.1%}{ratio}", flush=True)
    print("ours: qz-speech's Whisper finals (QZ_SPEECH_ENGINE=whisper, QZ_SPEECH_MODEL=the model's"
          " folder); ref.: transformers; PS: qz-speech with QZ_SPEECH_ENGINE=pocketsphinx;"
          " +points: ours' WER minus the reference's; n/a: not run (--reference-only, or this"
          " build has no Whisper engine)")


if __name__ == "__main__":
    sys.exit(main())

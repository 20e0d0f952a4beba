#!/usr/bin/env python3
"""Live speaker adaptation: one speaker's real recordings (the first file of bench/sets.py's
allison set, 8.3 minutes of Asterisk prompts with 1 s between them) fed in real time through a
private PulseAudio daemon to two qz-speech runs at once, one adapting to the speaker as it goes
(the default) and one with QZ_SPEECH_ADAPT=no, beside the engine's own live tool at its
defaults (pocketsphinx_continuous -inmic yes). Per run: the word error rate of each half of
the audio, CPU seconds per audio second, and how much later (or sooner) each final came than
the other run's final of the same utterance (the same audio reaches both at the same moment).

Usage: bench/live_adaptation_bench.py [FILE]   (0 or 1: which of the two allison files, 0
by default; "two": bench/sets.py's two-speaker file, whose halves are its two speakers)"""
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from common import PEER_MODEL_ARGS, QZ_SPEECH, word_error_rate
import sets
from live_bench import Session

# The built-in engine's benchmark: qz-speech runs Whisper unless told otherwise.
os.environ.setdefault("QZ_SPEECH_ENGINE", "pocketsphinx")

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from support import PulseDaemon, pcm_for_source  # noqa: E402

RATE = PulseDaemon.RATE
FRAME_BYTES = 2 * PulseDaemon.CHANNELS
LEAD_SECONDS = 3.0
# Quiet after the speech: the engine's tool ends an utterance only on quiet that it hears, and
# a source that is fed nothing more gives it none.
TRAIL_SECONDS = 3.0


def finals(session, ours):
    """(time, text) of every final result."""
    out = []
    for t, line in session.lines:
        if ours:
            event = json.loads(line)
            if event["type"] == "final" and event["text"]:
                out.append((t, re.sub(r"[.,?!]", "", event["text"]).lower()))
        elif line and not line.startswith(("INFO", "ERROR", "WARN")):
            out.append((t, line))
    return out


def paired_delays(mine, theirs):
    """How much later each of `mine` came than the final of the same utterance in `theirs`,
    paired in order; None where the two runs do not have as many finals."""
    if len(mine) != len(theirs):
        return None
    return [a[0] - b[0] for a, b in zip(mine, theirs)]


def main():
    chosen = sys.argv[1] if len(sys.argv) > 1 else "0"
    with tempfile.TemporaryDirectory() as directory:
        every = sets._prompts()
        if chosen == "two":
            wav, reference = sets.two_speakers(directory)[0]
            # The first half is the prompts' speaker, the second the LibriVox reader.
            prompts = every[:40]
            second_words = reference.split()[len(" ".join(w for _, w in prompts).split()):]
        else:
            wav, reference = sets.allison(directory)[int(chosen)]
            # Where each prompt's words are in the audio: the references of the prompts in order.
            prompts = every[: len(every) // 2] if chosen == "0" else every[len(every) // 2:]
        pcm = (bytearray(b"\0" * int(RATE * LEAD_SECONDS) * FRAME_BYTES) + pcm_for_source(wav)
               + b"\0" * int(RATE * TRAIL_SECONDS) * FRAME_BYTES)
        seconds = len(pcm) / FRAME_BYTES / RATE
        pulse = PulseDaemon()
        logs = {name: os.path.join(directory, name + ".log") for name in ("adapted", "once")}
        Session.text = "words"
        try:
            runs = {"adapted": Session([QZ_SPEECH], pulse, subprocess.PIPE,
                                       QZ_SPEECH_LOG=logs["adapted"]),
                    "once": Session([QZ_SPEECH], pulse, subprocess.PIPE, QZ_SPEECH_ADAPT="no",
                                    QZ_SPEECH_LOG=logs["once"]),
                    "engine": Session(["pocketsphinx_continuous", "-inmic", "yes",
                                       *PEER_MODEL_ARGS], pulse, subprocess.DEVNULL)}
            for name, session in runs.items():
                if name != "engine":
                    session.ready.wait(30)
            time.sleep(2.0)  # the engine's model loading; it writes nothing until a result
            started = time.monotonic()
            pulse.feed(bytes(pcm))
            figures = {}
            for name, session in runs.items():
                def stop(process):
                    if name == "engine":
                        process.send_signal(signal.SIGINT)
                        return
                    process.stdin.write(b"stop\n")
                    process.stdin.flush()
                cpu = session.finish(stop)
                figures[name] = (session, cpu / seconds)
        finally:
            pulse.stop()
        # The halves: the first half of the prompts and the rest. A final belongs to the half
        # in which it came: the first half's last one comes within a second of its audio's end.
        words = [w for _, w in prompts]
        half = len(words) // 2
        first_ref, second_ref = " ".join(words[:half]), " ".join(words[half:])
        if chosen == "two":
            half = len(prompts)
            first_ref, second_ref = " ".join(words), " ".join(second_words)
        first_seconds = sum(len(pcm_for_source(p)) / FRAME_BYTES / RATE + 1.0
                            for p, _ in prompts[:half])
        cut = started + LEAD_SECONDS + first_seconds
        print(f"audio: {seconds / 60:.1f} min, {len(reference.split())} words; halves at prompt "
              f"{half}")
        print(f"{'':<30}{'adapted':>10}{'one model':>11}{'engine':>10}{'/ one':>8}{'/ engine':>10}")
        results = {name: finals(session, name != "engine")
                   for name, (session, _) in figures.items()}
        rows = {}
        for name, found in results.items():
            first = " ".join(t for at, t in found if at < cut + 1.0)
            second = " ".join(t for at, t in found if at >= cut + 1.0)
            rows[name] = (word_error_rate(first_ref, first), word_error_rate(second_ref, second),
                          word_error_rate(reference, " ".join(t for _, t in found)),
                          figures[name][1])
        for n, label in enumerate(("word error rate, first half", "word error rate, second half",
                                   "word error rate, all", "CPU s per audio second")):
            a, b, e = rows["adapted"][n], rows["once"][n], rows["engine"][n]
            print(f"{label:<30}{a:>10.3f}{b:>11.3f}{e:>10.3f}{a / b if b else float('nan'):>8.3f}"
                  f"{a / e if e else float('nan'):>10.3f}")
        a, b = results["adapted"], results["once"]
        delays = paired_delays(a, b)
        if delays is not None:
            print(f"final time, adapted minus one model: median {statistics.median(delays):+.3f} s, "
                  f"largest {max(delays):+.3f} s ({len(delays)} finals)")
        else:
            print(f"finals: {len(a)} adapted, {len(b)} one model (not paired)")
        with open(logs["adapted"]) as f:
            said = f.read()
        print("adapting run's log: " + "; ".join(
            line for line in said.splitlines()
            if re.search(r"speaker transform|adapts to|dropped|no speaker", line))[:3000])


if __name__ == "__main__":
    sys.exit(main())

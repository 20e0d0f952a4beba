#!/usr/bin/env python3
"""Live transcription: qz-speech against pocketsphinx_continuous -inmic yes, same engine, same
model, same audio, fed in real time (20 ms writes on the monotonic clock) through a private
PulseAudio daemon whose default source is a pipe. Every event is timestamped on the same clock.

Usage: bench/live_bench.py [--minutes M] [--stops N] [--load L] [--words] [--against PATH]
  --minutes  audio for the memory run, default 10 (the final latencies come from every pass
             over the recordings, the word error rate from the first)
  --stops    stop-to-end trials, default 5
  --load     the load of the loaded stop trials: L busy processes beside the program, default
             twice the cores (0: none)
  --words    qz-speech gives its plain words (QZ_SPEECH_TEXT=words) instead of written text
             (the word error rate is of lower-case words either way)
  --against  another build of qz-speech (its program's path) hears the same audio at the same
             moment as ours, both without speaker adaptation (QZ_SPEECH_ADAPT=no), so that the
             time of each of our finals can be set against its final of the same utterance:
             a difference of a few milliseconds is lost in the noise of two runs one after
             the other"""
import argparse
import array
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

from common import PEER_MODEL_ARGS, QZ_SPEECH, median, word_error_rate

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from support import PulseDaemon, librivox, pcm_for_source  # noqa: E402

RATE = PulseDaemon.RATE
FRAME_BYTES = 2 * PulseDaemon.CHANNELS
GAP_SECONDS = 2.0
LEAD_SECONDS = 3.0  # silence before the speech, so that both programs are capturing
VAD_HANGOVER = 0.5  # PocketSphinx's -vad_postspeech default: 50 frames of 10 ms


def last_speech(wav):
    """The end of the last speech in a recording, in seconds, by 10 ms frame energy."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", wav, "-f", "s16le",
                          "-ac", "1", "-ar", "16000", "-"], capture_output=True, check=True).stdout
    samples = array.array("h", raw)
    frames = [samples[i:i + 160] for i in range(0, len(samples), 160)]
    energy = [sum(s * s for s in f) / max(len(f), 1) for f in frames]
    threshold = max(energy) * 10 ** (-30 / 10)  # 30 dB under the loudest frame
    loud = [i for i, e in enumerate(energy) if e > threshold]
    return (loud[-1] + 1) * 0.01


def first_word_end(wav):
    """Where the first word of a recording ends, by PocketSphinx's own alignment (its first
    utterance starts with the recording)."""
    out = subprocess.run(["pocketsphinx_continuous", "-infile", wav, "-time", "yes",
                          *PEER_MODEL_ARGS], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and not parts[0].startswith(("<", "[")):
            return float(parts[2])
    raise RuntimeError("no word found in " + wav)


class Plan:
    """The audio fed to the source: silence, then each recording followed by a gap."""

    def __init__(self):
        self.pcm = bytearray(b"\0" * int(RATE * LEAD_SECONDS) * FRAME_BYTES)
        # (start, first word end, last speech sample) as offsets in seconds
        self.utterances = []
        self.reference = []
        for wav, reference in librivox():
            start = len(self.pcm) / FRAME_BYTES / RATE
            self.utterances.append((start, start + first_word_end(wav), start + last_speech(wav)))
            self.reference.append(reference)
            self.pcm += pcm_for_source(wav)
            self.pcm += b"\0" * int(RATE * GAP_SECONDS) * FRAME_BYTES
        self.seconds = len(self.pcm) / FRAME_BYTES / RATE


class Session:
    """One program capturing from the daemon; its output lines timestamped as they come."""

    text = None  # QZ_SPEECH_TEXT for qz-speech (None: unset)

    def __init__(self, command, pulse, stdin, **env):
        self.process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL,
                                        env=pulse.env(QZ_SPEECH_TEXT=Session.text, **env))
        self.lines = []  # (monotonic time, line)
        self.ready = threading.Event()
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in self.process.stdout:
            now = time.monotonic()
            line = raw.decode(errors="replace").strip()
            self.lines.append((now, line))
            if line.startswith('{"type":"ready"'):
                self.ready.set()
        self.ended.set()

    def rss_mib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def finish(self, stop):
        stop(self.process)
        _, _, usage = os.wait4(self.process.pid, 0)
        self.thread.join(30)
        return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def run_stream(command, plan, pulse, *, minutes, ours, beside=None, **env):
    """Feeds the plan (repeated to fill `minutes`); returns the timestamps and figures, and
    the session of the qz-speech command `beside` that heard the same audio (or None)."""
    session = Session(command, pulse, subprocess.PIPE if ours else subprocess.DEVNULL, **env)
    other = Session(beside, pulse, subprocess.PIPE, **env) if beside else None
    if ours:
        session.ready.wait(30)
        if other:
            other.ready.wait(30)
    else:
        time.sleep(2.0)  # model loading; it writes nothing until its first result
    passes = max(1, round(minutes * 60 / plan.seconds))
    fed_at = []  # monotonic time at which each pass started
    rss = []  # (audio seconds fed, RSS MiB)
    for n in range(passes):
        fed_at.append(time.monotonic())
        pulse.feed(bytes(plan.pcm))
        rss.append(((n + 1) * plan.seconds, session.rss_mib()))
    audio_seconds = passes * plan.seconds

    def stop(process):
        if ours:
            process.stdin.write(b"stop\n")
            process.stdin.flush()
        else:
            process.send_signal(signal.SIGINT)

    cpu, peak = session.finish(stop)
    if other:
        other.finish(stop)
    return session, fed_at, cpu / audio_seconds, peak, rss, other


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


def latencies(session, plan, passes, ours):
    """Final and first-partial latencies of every utterance of every pass, and the word error
    rate of the first pass."""
    results = finals(session, ours)
    partials = [t for t, line in session.lines
                if '"partial"' in line and '"text":""' not in line] if ours else []
    final_latency, first_partial = [], []
    for start in passes:
        for utterance_start, word_end, speech_end in plan.utterances:
            after = [t for t, _ in results if t >= start + speech_end]
            if after:
                final_latency.append(after[0] - (start + speech_end))
            # The utterance's first partial: the first one after its start.
            first = [t for t in partials if t >= start + utterance_start]
            if first:
                first_partial.append(first[0] - (start + word_end))
    text = " ".join(t for time_, t in results if time_ < passes[0] + plan.seconds + 5)
    return final_latency, first_partial, word_error_rate(" ".join(plan.reference), text)


def stop_trials(pulse, plan, trials):
    """Writes "stop" in the middle of an utterance; the time to "ended", and whether that
    utterance's words came in a final before it."""
    wav, _ = librivox()[0]
    speech = pcm_for_source(wav)
    cut = speech[: (len(speech) * 3 // 5) // FRAME_BYTES * FRAME_BYTES]
    pcm = b"\0" * int(RATE * 0.5) * FRAME_BYTES + cut
    times, kept = [], 0
    for _ in range(trials):
        session = Session([QZ_SPEECH], pulse, subprocess.PIPE)
        stopped, took = stop_after(session, pulse, pcm, 30)
        if took is not None:
            times.append(took)
        kept += any('"final"' in line and '"text":""' not in line and t >= stopped
                    for t, line in session.lines)
    return times, kept


def stop_after(session, pulse, pcm, timeout):
    """Feeds `pcm` once `session` is ready, writes "stop" right after it and waits up to
    `timeout` for the end: the time of the stop, and from it to "ended" (None if it never
    came)."""
    session.ready.wait(30)
    pulse.feed(pcm)
    stopped = time.monotonic()
    session.process.stdin.write(b"stop\n")
    session.process.stdin.flush()
    session.ended.wait(timeout)
    session.finish(lambda p: None)
    end = [t for t, line in session.lines if line == '{"type":"ended"}']
    return stopped, (end[0] - stopped if end else None)


def loaded_stop_trials(pulse, plan, trials, load):
    """Under `load` busy processes: feeds the LibriVox recordings back to back (dense speech)
    and writes "stop" right after the last sample. The time to "ended", the word error rate of
    the finals, and the decoder's own account of the audio still queued at the stop (the log
    line "the last audio captured waited ... s")."""
    speech = b"".join(pcm_for_source(wav) for wav, _ in librivox())
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
               for _ in range(load)]
    times, rates, waited = [], [], []
    try:
        for trial in range(trials):
            log = f"/tmp/qz-live-bench-{os.getpid()}-{trial}.log"
            session = Session([QZ_SPEECH], pulse, subprocess.PIPE, QZ_SPEECH_LOG=log)
            _, took = stop_after(session, pulse, speech, 120)
            if took is not None:
                times.append(took)
            finals = [json.loads(line)["text"] for _, line in session.lines
                      if line.startswith('{"type":"final"')]
            rates.append(word_error_rate(" ".join(plan.reference), " ".join(finals)))
            if os.path.exists(log):
                with open(log) as f:
                    found = re.findall(r"the last audio captured waited ([0-9.]+) s", f.read())
                waited += [float(x) for x in found]
                os.unlink(log)
    finally:
        for burner in burners:
            burner.kill()
            burner.wait()
    return times, rates, waited


def pct(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def against(ours, plan):
    """Our finals against those of the other build that heard the same audio."""
    session, fed_at, other = ours[0], ours[1], ours[5]
    our_final = latencies(session, plan, fed_at, True)[0]
    their_final, _, their_wer = latencies(other, plan, fed_at, True)
    print(f"against {other.process.args[0]} (the same audio at the same moment, neither "
          f"adapting):")
    print(f"  final latency p50 / p95: ours {pct(our_final, 0.5):.3f} / "
          f"{pct(our_final, 0.95):.3f} s, theirs {pct(their_final, 0.5):.3f} / "
          f"{pct(their_final, 0.95):.3f} s; their word error rate (first pass) {their_wer:.3f}")
    mine, theirs = finals(session, True), finals(other, True)
    delays = paired_delays(mine, theirs)
    if delays is None:
        print(f"  finals: {len(mine)} ours, {len(theirs)} theirs (not paired)")
        return
    same = sum(a[1] == b[1] for a, b in zip(mine, theirs))
    print(f"  final time, ours minus theirs: median {median(delays) * 1000:+.1f} ms, "
          f"p5 {pct(delays, 0.05) * 1000:+.1f} ms, p95 {pct(delays, 0.95) * 1000:+.1f} ms "
          f"({len(delays)} finals, {same} with the same words)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--stops", type=int, default=5)
    parser.add_argument("--load", type=int, default=2 * os.cpu_count())
    parser.add_argument("--words", action="store_true")
    parser.add_argument("--against")
    args = parser.parse_args()
    Session.text = "words" if args.words else None

    plan = Plan()
    pulse = PulseDaemon()
    try:
        ours = run_stream([QZ_SPEECH], plan, pulse, minutes=args.minutes, ours=True,
                          **({"beside": [args.against], "QZ_SPEECH_ADAPT": "no"}
                             if args.against else {}))
        peer = run_stream(["pocketsphinx_continuous", "-inmic", "yes", *PEER_MODEL_ARGS],
                          plan, pulse, minutes=args.minutes, ours=False)
        stops, kept = stop_trials(pulse, plan, args.stops)
        loaded = (loaded_stop_trials(pulse, plan, args.stops, args.load) if args.load
                  else ([], [], []))
    finally:
        pulse.stop()

    our_final, our_partial, our_wer = latencies(ours[0], plan, ours[1], True)
    peer_final, _, peer_wer = latencies(peer[0], plan, peer[1], False)
    print(f"audio: {len(plan.utterances)} LibriVox utterances with {GAP_SECONDS} s gaps, "
          f"repeated for {args.minutes} min ({len(our_final)} finals timed); voice-activity "
          f"hangover {VAD_HANGOVER} s")
    print(f"{'':<34}{'qz-speech':>12}{'continuous':>12}{'ratio':>10}")

    def line(name, a, b, unit):
        ratio = a / b if b and b == b else float("nan")
        print(f"{name:<34}{a:>12.3f}{b:>12.3f}{ratio:>10.3f}  {unit}")

    line("final latency p50", pct(our_final, 0.5), pct(peer_final, 0.5), "s")
    line("final latency p95", pct(our_final, 0.95), pct(peer_final, 0.95), "s")
    line("first partial p50", pct(our_partial, 0.5), float("nan"), "s")
    line("first partial p95", pct(our_partial, 0.95), float("nan"), "s")
    line("stop to ended p50", pct(stops, 0.5), float("nan"), "s")
    line("stop to ended p95", pct(stops, 0.95), float("nan"), "s")
    line("CPU seconds per audio second", ours[2], peer[2], "")
    line("peak memory", ours[3], peer[3], "MiB")
    growth = ours[4][-1][1] - ours[4][0][1] if len(ours[4]) > 1 else float("nan")
    peer_growth = peer[4][-1][1] - peer[4][0][1] if len(peer[4]) > 1 else float("nan")
    line("RSS growth after the first pass", growth, peer_growth, "MiB")
    line("word error rate (first pass)", our_wer, peer_wer, "")
    print(f"stops whose utterance came in a final before ended: {kept} of {args.stops}")
    if args.against:
        against(ours, plan)
    if args.load:
        times, rates, waited = loaded
        print(f"under a load of {args.load} on {os.cpu_count()} cores, stop right after "
              f"{len(plan.reference)} recordings of dense speech, {args.stops} trials:")
        print(f"  stop to ended: p50 {pct(times, 0.5):.3f} s, longest "
              f"{max(times, default=float('nan')):.3f} s ({len(times)} ended)")
        print(f"  audio queued at the stop (the log): p50 {pct(waited, 0.5):.3f} s, longest "
              f"{max(waited, default=float('nan')):.3f} s")
        print(f"  word error rate: p50 {pct(rates, 0.5):.3f}, worst "
              f"{max(rates, default=float('nan')):.3f}")


if __name__ == "__main__":
    main()

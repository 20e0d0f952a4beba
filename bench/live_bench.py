#!/usr/bin/env python3
"""Live transcription: qz-speech's live mode on Whisper beside its built-in engine's
(QZ_SPEECH_ENGINE=pocketsphinx), both hearing the same real speech at the same moment through a
private PulseAudio daemon whose default source is a pipe fed in real time (20 ms writes on the
monotonic clock). Ours runs on cores 2,3 and the built-in engine on cores 4,5, so that neither
takes the other's time; with --load L, L busy processes share ours' two cores. Every event is
timestamped on the same clock as the writes.

The audio: real recordings with their reference transcripts, each followed by 2 s of silence,
after 3 s of silence: the first 40 of bench/sets.py's Asterisk prompts (one speaker) and the
five LibriVox recordings (another), as in its two-speaker file, then the other prompts, for
--minutes of audio (all of them are 25 minutes; a longer run starts them again). Where each
recording's speech begins and ends is found by its 10 ms frames' energy (30 dB under its
loudest).

Figures, for each engine:
- final latency: the first final that arrives after an utterance's last speech sample was
  written (finals taken in order, one an utterance), minus that write;
- first partial: the utterance's first non-empty partial minus the write of its first speech
  sample (utterances whose final came first are counted apart);
- gap between partials while speaking: from a partial that came during the utterance's speech
  to the utterance's next partial;
- word error rate of the finals of the first pass over the recordings, both sides through
  whisper-normalizer's EnglishTextNormalizer, beside that of `qz-speech --file` on the same
  audio (a wav of the first pass) with the same model and engine;
- CPU seconds per audio second (the run's user and system time), peak RSS (by the stop), and
  RSS when the audio starts and every --rss-every seconds;
- stop to "ended": "stop" written to both at once in the middle of an utterance (0.5 s of
  silence, then the first 60 % of a LibriVox recording; --stops trials), and right after dense
  speech (the five LibriVox recordings back to back, 27.7 s; --dense trials).
Our log (QZ_SPEECH_LOG) is kept in bench/.whisper/live/, its lines on decoding behind and the
audio that waited summed up, and beside it each engine's events of the run with their times
(seconds from the first write).

Usage: bench/live_bench.py [--minutes M] [--model DIR] [--load L] [--stops N] [--dense N]
                           [--rss-every S]
  --model  the Whisper model's folder (QZ_SPEECH_MODEL), e.g. /work/models/whisper-tiny.en;
           default: the program's own choice for the locale
QZ_SPEECH=path for another build."""
import argparse
import array
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import wave

import whisper_venv

if __name__ == "__main__":
    whisper_venv.enter("normalizer")

from whisper_normalizer.english import EnglishTextNormalizer  # noqa: E402

import sets  # noqa: E402
from common import QZ_SPEECH, edit_distance  # noqa: E402
from whisper_common import WORK, finals  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from support import PulseDaemon, environment, librivox, pcm_for_source  # noqa: E402

RATE = PulseDaemon.RATE
FRAME_BYTES = 2 * PulseDaemon.CHANNELS
GAP_SECONDS = 2.0
LEAD_SECONDS = 3.0  # silence before the speech, so that both programs are capturing
OURS_CORES, BESIDE_CORES = "2,3", "4,5"
OURS_CPUS = {2, 3}
# This script, the sound server and ffmpeg: cores that neither side nor other benchmarks use.
HARNESS_CPUS = {12, 13, 14}
FIRST_PROMPTS = 40  # before the LibriVox recordings, as in bench/sets.py's two-speaker file
OURS, BESIDE = "Whisper", "built-in"


def pcm16k(path):
    """A recording as 16 kHz mono s16le."""
    return subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "s16le",
                           "-ac", "1", "-ar", "16000", "-"], capture_output=True,
                          check=True).stdout


def speech_bounds(samples):
    """Where the speech of a recording begins and ends, in seconds, by 10 ms frame energy."""
    energy = [sum(s * s for s in samples[i:i + 160]) for i in range(0, len(samples), 160)]
    threshold = max(energy) * 10 ** (-30 / 10)  # 30 dB under the loudest frame
    loud = [i for i, e in enumerate(energy) if e > threshold]
    return loud[0] * 0.01, (loud[-1] + 1) * 0.01


def write_wav(path, samples):
    """`samples` as a 16 kHz mono wav at `path`; returns the path."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(samples.tobytes())
    return path


class Plan:
    """The audio of a run: silence, then the recordings, each followed by a gap, for
    `minutes`; the first pass over them also as a 16 kHz wav for the file mode."""

    def __init__(self, minutes, directory):
        prompts = sets._prompts()
        recordings = prompts[:FIRST_PROMPTS] + librivox() + prompts[FIRST_PROMPTS:]
        gap = array.array("h", bytes(int(16000 * GAP_SECONDS) * 2))
        audio = array.array("h", bytes(int(16000 * LEAD_SECONDS) * 2))
        self.utterances = []  # (speech begins, speech ends) in seconds from the start
        self.reference = []  # the first pass's reference transcripts
        self.speech_seconds = 0.0
        decoded = {}
        first_pass = None
        n = 0
        while len(audio) < minutes * 60 * 16000:
            path, words = recordings[n % len(recordings)]
            if path not in decoded:
                samples = array.array("h", pcm16k(path))
                decoded[path] = (samples, speech_bounds(samples))
            samples, (begins, ends) = decoded[path]
            at = len(audio) / 16000
            self.utterances.append((at + begins, at + ends))
            if n < len(recordings):
                self.reference.append(words)
            self.speech_seconds += len(samples) / 16000
            audio += samples
            audio += gap
            n += 1
            if n == len(recordings):
                first_pass = len(audio)
        self.first_pass = first_pass or len(audio)
        self.seconds = len(audio) / 16000
        self.prompts = sum(p.endswith(".g722") for p, _ in recordings[:len(self.reference)])
        self.wav = write_wav(os.path.join(directory, "first-pass.wav"), audio[:self.first_pass])
        self.pcm = pcm_for_source(write_wav(os.path.join(directory, "run.wav"), audio))


class Session:
    """One program capturing from the daemon; its output lines timestamped as they come."""

    text = None  # QZ_SPEECH_TEXT for qz-speech (None: unset)

    def __init__(self, command, pulse, stdin, **env):
        self.process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL,
                                        env=pulse.env(**{"QZ_SPEECH_TEXT": Session.text, **env}))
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

    def rss_mib(self, field="VmRSS"):
        """Its resident memory now (VmHWM: at the most so far; the rusage of its end would
        count the pages of this script that it had before its exec)."""
        try:
            with open(f"/proc/{self.process.pid}/status") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        return int(line.split()[1]) / 1024
        except FileNotFoundError:
            pass
        return float("nan")

    def finish(self, stop):
        stop(self.process)
        _, _, usage = os.wait4(self.process.pid, 0)
        self.thread.join(30)
        return usage.ru_utime + usage.ru_stime


class Engine:
    """How one side runs: its cores and environment."""

    def __init__(self, name, cores, **env):
        self.name, self.cores, self.env = name, cores, env

    def start(self, pulse, **more):
        return Session(["taskset", "-c", self.cores, QZ_SPEECH], pulse, subprocess.PIPE,
                       **{**self.env, **more})


def events(session, start, kind):
    """(seconds after `start`, text) of the non-empty events of `kind`."""
    out = []
    for t, line in session.lines:
        if line.startswith('{"type":"' + kind + '"'):
            text = json.loads(line)["text"]
            if text.strip():
                out.append((t - start, text))
    return out


def write_stop(*sessions):
    for session in sessions:
        session.process.stdin.write(b"stop\n")
        session.process.stdin.flush()


def ready(*sessions):
    for session in sessions:
        if not session.ready.wait(60):
            raise RuntimeError(f"no ready from {session.process.args}: {session.lines[-5:]}")


def stream(plan, pulse, engines, rss_every, log):
    """Both engines hear the plan; per engine (session, start, CPU per audio second, peak MiB),
    and the RSS samples [(seconds, {name: MiB})]."""
    sessions = {e.name: e.start(pulse, **({"QZ_SPEECH_LOG": log} if e.name == OURS else {}))
                for e in engines}
    ready(*sessions.values())
    rss, done = [], threading.Event()

    def sample():
        while True:
            rss.append((time.monotonic() - start, {n: s.rss_mib() for n, s in sessions.items()}))
            if done.wait(rss_every):
                break

    sampler = threading.Thread(target=sample, daemon=True)
    start = time.monotonic()
    sampler.start()
    pulse.feed(plan.pcm)
    done.set()
    sampler.join()
    if time.monotonic() - start > rss[-1][0] + 1:
        rss.append((time.monotonic() - start, {n: s.rss_mib() for n, s in sessions.items()}))
    peaks = {n: s.rss_mib("VmHWM") for n, s in sessions.items()}
    write_stop(*sessions.values())
    figures = {}
    for name, session in sessions.items():
        cpu = session.finish(lambda p: None)
        figures[name] = (session, start, cpu / plan.seconds, peaks[name])
    return figures, rss


def per_utterance(session, start, plan):
    """Final latencies, first-partial latencies, partial gaps while speaking, the number of
    utterances whose final came before any partial, and the text of the first pass's finals."""
    finals_, partials = events(session, start, "final"), events(session, start, "partial")
    final_latency, first_partial, gaps, no_partial = [], [], [], 0
    assigned = []  # the time of each utterance's final (None: none came)
    j = 0
    for begins, ends in plan.utterances:
        while j < len(finals_) and finals_[j][0] < ends:
            j += 1
        final_at = finals_[j][0] if j < len(finals_) else None
        assigned.append(final_at)
        if final_at is not None:
            final_latency.append(final_at - ends)
            j += 1
        limit = final_at if final_at is not None else float("inf")
        own = [t for t, _ in partials if begins <= t < limit]
        if own:
            first_partial.append(own[0] - begins)
            gaps += [b - a for a, b in zip(own, own[1:]) if a < ends]
        else:
            no_partial += 1
    # The first pass's finals: up to the final of its last utterance.
    last = len(plan.reference) - 1
    cutoff = assigned[last]
    if cutoff is None:
        cutoff = plan.utterances[last + 1][1] if last + 1 < len(plan.utterances) else float("inf")
    text = " ".join(t for at, t in finals_ if at <= cutoff)
    return final_latency, first_partial, gaps, no_partial, text


def stop_trials(pulse, engines, pcm, trials, timeout):
    """Writes "stop" to both right after `pcm`: per engine the times to "ended" and the
    number of trials with a non-empty final after the stop."""
    took = {e.name: [] for e in engines}
    kept = dict.fromkeys(took, 0)
    for _ in range(trials):
        sessions = {e.name: e.start(pulse) for e in engines}
        ready(*sessions.values())
        pulse.feed(pcm)
        stopped = time.monotonic()
        write_stop(*sessions.values())
        for name, session in sessions.items():
            if not session.ended.wait(timeout):
                session.process.kill()
            session.finish(lambda p: None)
            end = [t for t, line in session.lines if line == '{"type":"ended"}']
            if end:
                took[name].append(end[0] - stopped)
            kept[name] += any(t >= stopped for t, _ in events(session, 0, "final"))
    return took, kept


def file_mode(wav, env):
    """The finals of `qz-speech --file wav` with `env`, run on ours' cores."""
    harness = os.sched_getaffinity(0)
    os.sched_setaffinity(0, OURS_CPUS)
    try:
        return " ".join(finals(wav, environment(**{"QZ_SPEECH_TEXT": None, **env})))
    finally:
        os.sched_setaffinity(0, harness)


def pct(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def measure(args, plan, log):
    """Both engines on the plan, then the stop trials, under the load; then each engine's file
    mode on the first pass, on ours' cores with nothing beside it."""
    model = {"QZ_SPEECH_MODEL": args.model} if args.model else {"QZ_SPEECH_MODEL": None}
    engines = (Engine(OURS, OURS_CORES, QZ_SPEECH_ENGINE=None, **model),
               Engine(BESIDE, BESIDE_CORES, QZ_SPEECH_ENGINE="pocketsphinx",
                      QZ_SPEECH_TEXT="words"))
    silence = b"\0" * int(RATE * 0.5) * FRAME_BYTES
    mid = [silence + cut(pcm_for_source(w), 0.6) for w, _ in librivox()]
    dense = b"".join(pcm_for_source(w) for w, _ in librivox())
    burners = [subprocess.Popen(["taskset", "-c", OURS_CORES, sys.executable, "-c",
                                 "while True: pass"]) for _ in range(args.load)]
    pulse = PulseDaemon()
    try:
        streamed, rss = stream(plan, pulse, engines, args.rss_every, log)
        stops = {e.name: ([], 0) for e in engines}
        for n in range(args.stops):
            took, kept = stop_trials(pulse, engines, mid[n % len(mid)], 1, 30)
            stops = {name: (t + took[name], k + kept[name]) for name, (t, k) in stops.items()}
        dense_stops = stop_trials(pulse, engines, dense, args.dense, 120)
        dense_stops = {name: (dense_stops[0][name], dense_stops[1][name]) for name in stops}
    finally:
        pulse.stop()
        for burner in burners:
            burner.kill()
            burner.wait()
    file_text = {e.name: file_mode(plan.wav, e.env) for e in engines}
    return streamed, rss, stops, dense_stops, file_text


def cut(pcm, fraction):
    """The first `fraction` of `pcm`, whole frames."""
    return pcm[: int(len(pcm) * fraction) // FRAME_BYTES * FRAME_BYTES]


def report(args, plan, normalise, measured, log):
    streamed, rss, stops, dense_stops, file_text = measured
    results = {name: per_utterance(session, start, plan)
               for name, (session, start, _, _) in streamed.items()}
    reference = " ".join(plan.reference)

    def wer(hypothesis):
        ref = normalise(reference).split()
        return 100 * edit_distance(ref, normalise(hypothesis).split()) / max(len(ref), 1)

    def line(name, a, b, unit="", goal=""):
        ratio = a / b if b and b == b else float("nan")
        print(f"{name:<40}{a:>10.3f}{b:>10.3f}{ratio:>8.3f}  {unit:<4}{goal}")

    def counts(name, a, b, end=""):
        print(f"{name:<40}{a:>10}{b:>10}{'':>8}  {end}")

    print(f"model: {args.model or 'the program default'}; ours on cores {OURS_CORES}, the "
          f"built-in engine on {BESIDE_CORES}; load: {args.load} busy process(es) on "
          f"{OURS_CORES}")
    print(f"audio: {plan.seconds / 60:.1f} min, {len(plan.utterances)} recordings with "
          f"{GAP_SECONDS:.0f} s gaps, {plan.speech_seconds / 60:.1f} min of it recordings; first "
          f"pass {plan.first_pass / 16000 / 60:.1f} min: {len(plan.reference)} recordings "
          f"({plan.prompts} Asterisk prompts, the rest LibriVox), "
          f"{len(normalise(reference).split())} words")
    print(f"{'':<40}{OURS:>10}{BESIDE:>10}{'ratio':>8}  goal (ours)")
    (o_final, o_first, o_gaps, o_none, o_text), (b_final, b_first, b_gaps, b_none, b_text) = (
        results[OURS], results[BESIDE])
    line("final latency p50", pct(o_final, 0.5), pct(b_final, 0.5), "s", "<= 0.9")
    line("final latency p95", pct(o_final, 0.95), pct(b_final, 0.95), "s", "<= 1.8")
    line("final latency max", pct(o_final, 1), pct(b_final, 1), "s")
    counts("finals timed", len(o_final), len(b_final), f"of {len(plan.utterances)} utterances")
    line("first partial p50", pct(o_first, 0.5), pct(b_first, 0.5), "s", "<= 1.0")
    line("first partial p95", pct(o_first, 0.95), pct(b_first, 0.95), "s")
    counts("utterances with no partial before final", o_none, b_none)
    line("gap between partials, speaking, p50", pct(o_gaps, 0.5), pct(b_gaps, 0.5), "s")
    line("gap between partials, speaking, p95", pct(o_gaps, 0.95), pct(b_gaps, 0.95), "s",
         "<= 1.0")
    live_o, live_b, file_o = wer(o_text), wer(b_text), wer(file_text[OURS])
    line("word error rate, live", live_o, live_b, "%",
         f"<= {file_o + 1:.2f} (file + 1) and <= {live_b * 0.3:.2f} (0.3x built-in)")
    line("word error rate, file mode, same audio", file_o, wer(file_text[BESIDE]), "%")
    line("CPU seconds per audio second", streamed[OURS][2], streamed[BESIDE][2], "", "<= 0.8")
    line("peak RSS", streamed[OURS][3], streamed[BESIDE][3], "MiB")
    for at, mib in rss:
        line(f"RSS at {int(at // 60)}:{int(at % 60):02}", mib[OURS], mib[BESIDE], "MiB")
    goal = "<= 2.0" if args.load else "<= 1.0"
    for label, trials, (ours, beside) in (
            ("mid-utterance", args.stops, (stops[OURS], stops[BESIDE])),
            ("after dense speech", args.dense, (dense_stops[OURS], dense_stops[BESIDE]))):
        line(f"stop to ended, {label}, p50", pct(ours[0], 0.5), pct(beside[0], 0.5), "s", goal)
        line(f"stop to ended, {label}, max", pct(ours[0], 1), pct(beside[0], 1), "s", goal)
        counts("  ended / a final after the stop", f"{len(ours[0])}/{ours[1]}",
               f"{len(beside[0])}/{beside[1]}", f"of {trials} trials")
    for name, (session, start, _, _) in streamed.items():
        with open(f"{log[:-len('.log')]}-{name}.events", "w") as f:
            f.writelines(f"{t - start:.3f} {line}\n" for t, line in session.lines)
    with open(log) as f:
        logged = f.read()
    behind = re.findall(r"live decoding behind: audio waited ([0-9.]+) s", logged)
    waited = re.findall(r"the last audio waited ([0-9.]+) s", logged)
    print(f"our log ({log}): behind {len(behind)} time(s) (audio waited "
          f"{', '.join(behind[:8]) or '-'} s); at the end the last audio waited "
          f"{waited[0] if waited else '?'} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=7)
    parser.add_argument("--model", help="the Whisper model's folder (QZ_SPEECH_MODEL)")
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--stops", type=int, default=5)
    parser.add_argument("--dense", type=int, default=3)
    parser.add_argument("--rss-every", type=float, default=300)
    args = parser.parse_args()
    if not 0 <= args.load <= 16 or not 0.5 <= args.minutes <= 240 or args.rss_every < 1:
        parser.error("--load 0..16, --minutes 0.5..240, --rss-every 1 or more")
    os.sched_setaffinity(0, HARNESS_CPUS & os.sched_getaffinity(0) or os.sched_getaffinity(0))
    normalise = EnglishTextNormalizer()
    directory = os.path.join(WORK, "live")
    os.makedirs(directory, exist_ok=True)
    log = os.path.join(directory, f"ours-{os.getpid()}.log")
    with tempfile.TemporaryDirectory() as media:
        plan = Plan(args.minutes, media)
        measured = measure(args, plan, log)
    report(args, plan, normalise, measured, log)


if __name__ == "__main__":
    main()

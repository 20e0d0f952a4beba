#!/usr/bin/env python3
"""How soon a file run ends after SIGINT: the signal is sent mid-file, at moments spread over
the decoding, with one and with two decoders; prints the median and the longest time from the
signal to the "ended" line, and the CPU seconds spent in that time. PocketSphinx's own tool
has no such end (a signal kills it), so there is no peer column.

Usage: bench/signal_bench.py [RUNS]   (default 10 runs for each decoder count)"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from common import QZ_SPEECH, joined_librivox, median


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_run(wav, decoders, delay):
    proc = subprocess.Popen([QZ_SPEECH, "--file", wav], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                            env=dict(os.environ, QZ_SPEECH_THREADS=str(decoders)))
    proc.stdout.readline()  # ready
    time.sleep(delay)
    before = cpu_seconds(proc.pid)
    start = time.monotonic()
    proc.send_signal(signal.SIGINT)
    ended = None
    for line in proc.stdout:
        if b'"ended"' in line:
            ended = time.monotonic() - start
            break
    after = cpu_seconds(proc.pid) if ended is not None else before
    proc.wait()
    if ended is None:
        raise RuntimeError(f"no ended line (status {proc.returncode})")
    return ended, after - before


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    with tempfile.TemporaryDirectory() as directory:
        wav = os.path.join(directory, "librivox.wav")
        joined_librivox(wav)
        print(f"{'decoders':<10}{'median s':>10}{'longest s':>11}{'CPU s after':>13}")
        for decoders in (1, 2):
            # From just after the model is loaded to most of the way through the decoding.
            results = [one_run(wav, decoders, 1.0 + 3.0 * n / max(runs - 1, 1))
                       for n in range(runs)]
            ends = [ended for ended, _ in results]
            cpu = [spent for _, spent in results]
            print(f"{decoders:<10}{median(ends):>10.3f}{max(ends):>11.3f}{median(cpu):>13.3f}")


if __name__ == "__main__":
    main()

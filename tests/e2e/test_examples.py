"""The example hosts, driving the built program."""
import os
import signal
import subprocess
import sys
import time
import unittest

from support import QZ_SPEECH, PulseDaemon, librivox, pcm_for_source, word_error_rate

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
TERMINAL_HOST = os.path.join(EXAMPLES, "terminal_host.py")


def host(*args, **popen):
    return subprocess.Popen([sys.executable, TERMINAL_HOST, "--qz-speech", QZ_SPEECH, *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, **popen)


class TerminalHostTest(unittest.TestCase):
    def test_a_file_gives_its_transcript(self):
        wav, reference = librivox()[1]
        proc = host("--file", wav)
        out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, err)
        lines = out.decode().splitlines()
        self.assertTrue(lines[0].startswith("transcribing "), lines)
        self.assertEqual(lines[-1], "[ended]")
        self.assertLessEqual(word_error_rate(reference, " ".join(lines[1:-1])), 0.6, lines)

    def test_ctrl_c_live_writes_stop_and_waits_for_ended(self):
        pulse = PulseDaemon()
        self.addCleanup(pulse.stop)
        wav, reference = librivox()[1]
        proc = host(env=pulse.env())
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        first = proc.stdout.readline().decode()
        self.assertTrue(first.startswith("listening"), first)
        pulse.feed(pcm_for_source(wav))
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        lines = out.decode().splitlines()
        self.assertEqual(lines[-1], "[ended]")
        self.assertLessEqual(word_error_rate(reference, " ".join(lines[:-1])), 0.6, lines)
        time.sleep(0.2)
        self.assertEqual(subprocess.run(["pgrep", "-f", QZ_SPEECH + "$"],
                                        capture_output=True).stdout, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Live transcription on the Whisper engine (the default), with openai/whisper-tiny from
QZ_WHISPER_TEST_MODEL, against private PulseAudio and PipeWire daemons fed with known speech in
real time."""
import os
import random
import tempfile
import unittest

from support import (PipeWireDaemon, PulseDaemon, check_completed, joined_librivox, librivox,
                     main, pcm_for_source, word_error_rate)
from test_live_mode import LiveProcess
# The model's check at the start of the module, as the file suite's.
from test_whisper import MODEL, RUSSIAN_PROMPT, check_russian_finals, finals, setUpModule  # noqa: F401


class WhisperLiveTest(unittest.TestCase):
    SERVER = PulseDaemon

    @classmethod
    def setUpClass(cls):
        if not cls.SERVER.available():
            raise unittest.SkipTest(f"{cls.SERVER.NAME} is not installed")
        cls.pulse = cls.SERVER()
        cls.media = tempfile.mkdtemp(prefix="qz-whisper-live-")
        joined = os.path.join(cls.media, "joined.wav")
        cls.reference = joined_librivox(joined, gap=1.0, count=3)
        cls.speech = pcm_for_source(joined)
        cls.short_reference = librivox()[1][1]
        cls.short_speech = pcm_for_source(librivox()[1][0])

    @classmethod
    def tearDownClass(cls):
        cls.pulse.stop()
        import shutil
        shutil.rmtree(cls.media, True)

    def start(self, **changes):
        env = self.pulse.env(**{"QZ_SPEECH_ENGINE": None, "QZ_SPEECH_TEXT": None,
                                "QZ_SPEECH_MODEL": MODEL, **changes})
        live = LiveProcess(env)
        self.addCleanup(lambda: live.process.poll() is None and live.process.kill())
        live.wait_ready()
        return live

    def test_speech_gives_interim_results_then_finals_with_its_words(self):
        live = self.start()
        self.pulse.feed(self.speech)
        self.pulse.silence(1.5)
        live.write(b"stop\n")
        run = live.finish()
        check_completed(self, run)
        types = run.types()
        self.assertLess(types.index("partial"), types.index("final"))
        # Every interim result is settled by a final.
        self.assertEqual(types[-2], "final")
        self.assertLess(word_error_rate(self.reference, " ".join(finals(run))), 0.25, run.lines)
        # Three recordings a second apart: an utterance, so a final, each.
        self.assertGreaterEqual(len([f for f in finals(run) if f]), 3)

    def test_a_russian_locale_gives_its_words_in_cyrillic(self):
        live = self.start(LC_ALL="ru_RU.UTF-8")
        self.pulse.feed(pcm_for_source(RUSSIAN_PROMPT))
        self.pulse.silence(1.5)
        live.write(b"stop\n")
        check_russian_finals(self, live.finish())

    def test_quiet_noise_before_the_speech_gives_no_final_of_its_own(self):
        live = self.start()
        generator = random.Random(3)
        noise = b"".join(int(generator.gauss(0, 30)).to_bytes(2, "little", signed=True) * 2
                         for _ in range(self.pulse.RATE * 3))
        self.pulse.feed(noise)
        self.pulse.feed(self.short_speech)
        self.pulse.silence(1.5)
        live.write(b"stop\n")
        run = live.finish()
        check_completed(self, run)
        texts = [f for f in finals(run) if f]
        self.assertEqual(len(texts), 1, texts)
        self.assertLess(word_error_rate(self.short_reference, texts[0]), 0.5, texts)

    def test_stop_mid_word_and_closed_input_give_the_words_so_far_and_end(self):
        # "he was not an ill disposed young man", cut in "ill disposed".
        cut = len(self.short_speech) * 5 // 8 // 4 * 4
        for end in ("stop", "closed input"):
            with self.subTest(end):
                live = self.start()
                self.pulse.feed(self.short_speech[:cut])
                if end == "stop":
                    live.write(b"stop\n")
                else:
                    live.close_input()
                run = live.finish()
                check_completed(self, run)
                text = " ".join(finals(run)).lower()
                self.assertIn("he was not", text, run.lines)
                self.assertEqual(run.types()[-2], "final")


class WhisperLiveTestOnPipeWire(WhisperLiveTest):
    SERVER = PipeWireDaemon


if __name__ == "__main__":
    main()

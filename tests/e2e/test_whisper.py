"""File mode on the Whisper engine (the default for files), with openai/whisper-tiny: the test
model that scripts/fetch-test-model.sh put where QZ_WHISPER_TEST_MODEL says."""
import hashlib
import http.server
import json
import os
import gzip
import random
import re
import shutil
import signal
import subprocess
import threading
import time
import unittest
import wave

from support import (QZ_SPEECH, Run, TemporaryDirectoryCase, check_catalogue, check_completed,
                     edit_distance, environment, ffmpeg, librivox, main, run_program,
                     word_error_rate)

MODEL = os.environ.get("QZ_WHISPER_TEST_MODEL", "")
MODEL_FILES = ("config.json", "generation_config.json", "vocab.json", "added_tokens.json",
               "model.safetensors")


def whisper_environment(**changes):
    """The program on Whisper with the test model as the user's folder, written text."""
    return environment(**{"QZ_SPEECH_ENGINE": None, "QZ_SPEECH_TEXT": None,
                          "QZ_SPEECH_MODEL": MODEL, **changes})


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"".join(int(s).to_bytes(2, "little", signed=True) for s in samples))


def finals(run):
    return [e["text"] for e in run.events if e["type"] == "final"]


def setUpModule():
    if not os.path.isfile(os.path.join(MODEL, "model.safetensors")):
        raise AssertionError(f"QZ_WHISPER_TEST_MODEL={MODEL!r} holds no model: run "
                             "scripts/fetch-test-model.sh")


class SpeechTest(TemporaryDirectoryCase):
    """Real recordings whose words are known."""

    @classmethod
    def setUpClass(cls):
        cls.recordings = librivox()

    def test_a_recording_gives_finals_that_hold_its_words_as_written_text(self):
        wav, reference = self.recordings[0]
        run = run_program(["--file", wav], env=whisper_environment())
        check_completed(self, run)
        text = " ".join(finals(run))
        self.assertLess(word_error_rate(reference, text), 0.15, text)
        # Written as Whisper writes: a capital, punctuation.
        self.assertTrue(text[0].isupper() and text.rstrip()[-1] in ".?!", text)
        # Interim results come first, each of whole words, and a final settles them.
        types = run.types()
        self.assertLess(types.index("partial"), types.index("final"))

    def test_the_words_style_gives_lower_case_words_without_marks(self):
        wav, reference = self.recordings[3]
        run = run_program(["--file", wav], env=whisper_environment(QZ_SPEECH_TEXT="words"))
        check_completed(self, run)
        text = " ".join(finals(run))
        self.assertEqual(text, text.lower())
        self.assertRegex(text, r"^[a-z' ]+$")
        self.assertLess(word_error_rate(reference, text), 0.2, text)

    def test_any_number_of_decoders_gives_the_same_finals(self):
        # Three windows at least: the recordings twice, 4 s apart.
        wav = self.path("joined.wav")
        inputs, filters = [], []
        items = self.recordings + self.recordings
        for n, (path, _) in enumerate(items):
            inputs += ["-i", path]
            filters.append(f"[{n}:a]apad=pad_dur=4[a{n}]")
        chain = ";".join(filters) + ";" + "".join(f"[a{n}]" for n in range(len(items)))
        ffmpeg(*inputs, "-filter_complex", chain + f"concat=n={len(items)}:v=0:a=1[out]",
               "-map", "[out]", "-ar", "16000", "-ac", "1", wav)
        results = {}
        for decoders in ("1", "2", "3"):
            run = run_program(["--file", wav], env=whisper_environment(QZ_SPEECH_THREADS=decoders))
            check_completed(self, run)
            results[decoders] = finals(run)
        self.assertGreaterEqual(len(results["1"]), 3)
        self.assertEqual(results["1"], results["2"])
        self.assertEqual(results["1"], results["3"])
        reference = " ".join(r for _, r in items)
        self.assertLess(word_error_rate(reference, " ".join(results["1"])), 0.15)

    def test_a_signal_mid_file_ends_the_run_soon_with_every_interim_result_settled(self):
        wav = self.path("long.wav")
        inputs = sum((["-i", p] for p, _ in self.recordings * 3), [])
        ffmpeg(*inputs, "-filter_complex",
               "".join(f"[{n}:a]" for n in range(15)) + "concat=n=15:v=0:a=1[out]",
               "-map", "[out]", "-ar", "16000", "-ac", "1", wav)
        process = subprocess.Popen([QZ_SPEECH, "--file", wav], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=whisper_environment())
        lines = []
        for line in process.stdout:
            lines.append(line)
            if b'"partial"' in line:
                break
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        rest, stderr = process.communicate(timeout=60)
        elapsed = time.monotonic() - sent
        run = Run(b"".join(lines) + rest, stderr, process.returncode)
        check_completed(self, run)
        # A bound for a hang, not a pace (bench/signal_bench.py measures it).
        self.assertLess(elapsed, 10)
        types = run.types()
        self.assertEqual(types[-2], "final", types)


# A real Russian recording (Asterisk's Russian prompts, asterisk-core-sounds-ru-g722) and its
# transcript (asterisk-core-sounds-ru).
RUSSIAN_PROMPT = "/usr/share/asterisk/sounds/ru_RU_f_IvrvoiceRU/vm-intro.g722"
RUSSIAN_TRANSCRIPTS = "/usr/share/doc/asterisk-core-sounds-ru/core-sounds-ru.txt.gz"


def check_russian_finals(test, run, style=None):
    """Checks that `run`, of RUSSIAN_PROMPT with a Russian locale in `style` (QZ_SPEECH_TEXT),
    ran in ru_RU and wrote the prompt's words in Cyrillic."""
    with gzip.open(RUSSIAN_TRANSCRIPTS, "rt", encoding="utf-8") as f:
        reference = next(line.split(":", 1)[1] for line in f if line.startswith("vm-intro:"))
    check_completed(test, run, locale="ru_RU")
    text = " ".join(t for t in finals(run) if t)
    # Cyrillic only: the model was given the language, not left to guess it.
    test.assertRegex(text, r"^[А-Яа-яЁё ,.!?-]+$")
    heard = re.findall(r"\w+", text.lower())
    test.assertLessEqual(edit_distance(re.findall(r"\w+", reference.lower()), heard), 2, text)
    if style is None:
        test.assertTrue(text[0].isupper() and text[-1] == ".", text)
    else:
        test.assertRegex(text, r"^[а-яё ]+$")


class LanguageTest(TemporaryDirectoryCase):
    def test_a_russian_locale_gives_its_words_in_cyrillic_written_and_as_words(self):
        wav = self.path("vm-intro.wav")
        ffmpeg("-i", RUSSIAN_PROMPT, "-ar", "16000", "-ac", "1", wav)
        for style in (None, "words"):
            with self.subTest(style=style):
                run = run_program(["--file", wav], env=whisper_environment(
                    LC_ALL="ru_RU.UTF-8", QZ_SPEECH_TEXT=style))
                check_russian_finals(self, run, style)


class NoSpeechTest(TemporaryDirectoryCase):
    def test_silence_and_steady_noise_give_no_final_with_text(self):
        generator = random.Random(5)
        cases = {
            "silence": [0] * (16000 * 20),
            "a sample either way": [generator.choice((-1, 0, 1)) for _ in range(16000 * 20)],
            "gaussian noise of 30": [round(generator.gauss(0, 30)) for _ in range(16000 * 20)],
            "gaussian noise of 300": [round(generator.gauss(0, 300)) for _ in range(16000 * 20)],
        }
        for name, samples in cases.items():
            with self.subTest(name):
                wav = self.path(name.replace(" ", "-") + ".wav")
                write_wav(wav, samples)
                run = run_program(["--file", wav], env=whisper_environment())
                check_completed(self, run)
                self.assertEqual([t for t in finals(run) if t.strip()], [], name)


class ModelTest(TemporaryDirectoryCase):
    """The model: a user's folder that cannot serve, and an install from a catalogue."""

    def folder_with(self, damage):
        folder = self.path("model")
        os.makedirs(folder)
        for name in MODEL_FILES:
            os.symlink(os.path.join(MODEL, name), os.path.join(folder, name))
        damage(folder)
        return folder

    def test_a_corrupt_or_truncated_model_fails_with_its_reason_in_the_log(self):
        def truncate(folder):
            target = os.path.join(folder, "model.safetensors")
            with open(os.path.join(MODEL, "model.safetensors"), "rb") as f:
                head = f.read(4 << 20)
            os.remove(target)
            with open(target, "wb") as f:
                f.write(head)

        def garble(folder):
            target = os.path.join(folder, "model.safetensors")
            os.remove(target)
            with open(target, "wb") as f:
                f.write((1 << 40).to_bytes(8, "little") + bytes(range(256)) * 64)

        def drop_vocabulary(folder):
            os.remove(os.path.join(folder, "vocab.json"))

        cases = {"truncated weights": (truncate, "past the end"),
                 "a header of a terabyte": (garble, "model.safetensors"),
                 "no vocabulary": (drop_vocabulary, "vocab.json")}
        wav, _ = librivox()[1]
        for name, (damage, reason) in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.path("model"), ignore_errors=True)
                folder = self.folder_with(damage)
                log = self.path("log")
                run = run_program(["--file", wav],
                                  env=whisper_environment(QZ_SPEECH_MODEL=folder, QZ_SPEECH_LOG=log))
                check_catalogue(self, run)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.events[-1], {"type": "error", "code": "failed"})
                self.assertNotIn("final", run.types())
                with open(log) as f:
                    self.assertIn(reason, f.read())
                os.remove(log)

    def test_a_model_of_the_catalogue_is_installed_on_demand_and_found_the_next_run(self):
        files = {}
        for name in MODEL_FILES:
            with open(os.path.join(MODEL, name), "rb") as f:
                files["/openai/whisper-tiny/" + name] = f.read()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        home = self.path("home")
        os.makedirs(os.path.join(home, "qz-speech"))
        entry = {"engine": "whisper", "name": "openai/whisper-tiny", "languages": ["en"],
                 "files": [{"name": name,
                            "url": f"http://127.0.0.1:{server.server_address[1]}"
                                   f"/openai/whisper-tiny/{name}",
                            "size": len(files["/openai/whisper-tiny/" + name]),
                            "sha256": hashlib.sha256(
                                files["/openai/whisper-tiny/" + name]).hexdigest()}
                           for name in MODEL_FILES]}
        with open(os.path.join(home, "qz-speech", "catalog.json"), "w") as f:
            json.dump({"models": [entry]}, f)
        env = whisper_environment(QZ_SPEECH_MODEL=None, XDG_DATA_HOME=home, XDG_DATA_DIRS=home)
        wav, reference = librivox()[1]
        first = run_program(["--file", wav], env=env)
        check_catalogue(self, first)
        self.assertEqual(first.events[:2], [{"type": "asset", "state": "downloading"},
                                            {"type": "asset", "state": "ready"}])
        self.assertEqual(first.types()[-1], "ended")
        self.assertLess(word_error_rate(reference, " ".join(finals(first))), 0.2)
        second = run_program(["--file", wav], env=env)
        check_completed(self, second)
        self.assertEqual(finals(second), finals(first))


if __name__ == "__main__":
    main()

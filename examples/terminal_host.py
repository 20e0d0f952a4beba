#!/usr/bin/env python3
"""The smallest complete host of qz-speech: starts it, shows the utterance being spoken on one
line that is rewritten as partials arrive and kept once final, a level bar beside it, the
model download, and an error in words. Ctrl-C writes "stop" and waits for "ended"; a second
Ctrl-C kills the child.

Usage: examples/terminal_host.py [--qz-speech PATH] [--file AUDIO]
(qz-speech is found on PATH unless given; Python 3 standard library only.)"""
import argparse
import asyncio
import json
import shutil
import signal
import sys

ERRORS = {
    "unsupported": "this system is too old for qz-speech",
    "no-language": "no speech model for this language",
    "no-mic": "no microphone (or the sound server went away)",
    "download-failed": "the speech model could not be downloaded",
    "failed": "transcription failed",
}


class Screen:
    """The kept lines, and one live line: the current partial with a level bar."""

    def __init__(self, out=sys.stdout):
        self.out = out
        self.interactive = out.isatty()  # into a pipe or a file only kept lines go
        self.partial = ""
        self.level = 0.0

    def _live(self):
        if not self.interactive:
            return
        bar = "#" * round(self.level * 10)
        width = shutil.get_terminal_size((80, 24)).columns
        line = f"[{bar:<10}] {self.partial}"
        self.out.write("\r\x1b[K" + line[: width - 1])
        self.out.flush()

    def keep(self, text):
        self.out.write(("\r\x1b[K" if self.interactive else "") + text + "\n")
        self.partial = ""
        self._live()

    def show_partial(self, text):
        self.partial = text
        self._live()

    def show_level(self, value):
        self.level = value
        self._live()


async def run(program, audio):
    command = [program] + (["--file", audio] if audio else [])
    child = await asyncio.create_subprocess_exec(*command, stdin=asyncio.subprocess.PIPE,
                                                stdout=asyncio.subprocess.PIPE)
    screen = Screen()
    interrupts = 0

    def on_interrupt():
        nonlocal interrupts
        interrupts += 1
        if interrupts == 1 and child.stdin and not child.stdin.is_closing():
            child.stdin.write(b"stop\n")  # then keep reading: the last finals are coming
        elif interrupts > 1:
            child.kill()

    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGINT, on_interrupt)
    status = 1
    async for line in child.stdout:
        event = json.loads(line)
        kind = event["type"]
        if kind == "asset":
            screen.keep("downloading the speech model…" if event["state"] == "downloading"
                        else "speech model installed")
        elif kind == "ready":
            screen.keep(f"listening ({event['locale']}); Ctrl-C to stop" if not audio
                        else f"transcribing {audio} ({event['locale']})")
        elif kind == "partial":
            screen.show_partial(event["text"])
        elif kind == "final":
            if event["text"]:
                screen.keep(event["text"])
            else:
                screen.show_partial("")
        elif kind == "level":
            screen.show_level(event["value"])
        elif kind == "ended":
            screen.keep("[ended]")
            status = 0
        elif kind == "error":
            screen.keep("error: " + ERRORS.get(event["code"], event["code"]))
    await child.wait()
    return status if child.returncode in (0, 1) else child.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qz-speech", default=shutil.which("qz-speech"),
                        help="the qz-speech program (default: from PATH)")
    parser.add_argument("--file", help="transcribe this audio file instead of the microphone")
    args = parser.parse_args()
    if not args.qz_speech:
        parser.error("qz-speech is not on PATH; give --qz-speech")
    sys.exit(asyncio.run(run(args.qz_speech, args.file)))


if __name__ == "__main__":
    main()

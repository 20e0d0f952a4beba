#!/usr/bin/env python3
"""Dictation into any window: types each final of qz-speech, as written text with spoken
punctuation (QZ_SPEECH_TEXT=dictation: "comma", "period", "question mark", "new line", "new
paragraph", ...), into the window that has the keyboard focus, one space between finals (none
before a mark, none after a line break or an opening quote); a line break is typed as Return.
Started and stopped by the same command, so that one desktop shortcut toggles it: a second
start asks the running one to stop, which writes "stop", types the last finals and ends when
qz-speech reports "ended".

Typing uses xdotool on X11, and wtype or ydotool (whichever is installed) on Wayland.
Messages (listening, stopped, errors) go to standard error.

Usage: examples/dictate.py [--qz-speech PATH]
(qz-speech is found on PATH unless given; Python 3 standard library only.)"""
import argparse
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

ERRORS = {
    "unsupported": "this system is too old for qz-speech",
    "no-language": "no speech model for this language",
    "no-mic": "no microphone (or the sound server went away)",
    "download-failed": "the speech model could not be downloaded",
    "failed": "transcription failed",
}


def runtime_dir():
    """The user's private runtime directory: where the running dictation can be found."""
    path = os.environ.get("XDG_RUNTIME_DIR")
    if path and os.path.isdir(path):
        return path
    path = os.path.join(tempfile.gettempdir(), f"qz-dictate-{os.getuid()}")
    os.makedirs(path, mode=0o700, exist_ok=True)
    if os.stat(path).st_uid != os.getuid() or os.stat(path).st_mode & 0o077:
        sys.exit(f"dictate: {path} is not private to this user")
    return path


class Typer:
    """Types text into the focused window: `text` is the command that types its last argument,
    `enter` the one that presses Return."""

    def __init__(self, text, enter):
        self.text = text
        self.enter = enter
        self.glued = True     # the next final follows without a space
        self.quotes = 0       # quotation marks typed: odd while a quotation is open

    def final(self, text):
        """Types a final after the ones before it."""
        closing = text.startswith('"') and self.quotes % 2 == 1
        if not self.glued and not text.startswith((",", ".", ";", ":", "!", "?", "\n")) \
                and not closing:
            text = " " + text
        for n, line in enumerate(text.split("\n")):
            if n:
                subprocess.run(self.enter, check=False)
            if line:
                subprocess.run(self.text + [line], check=False)
        self.quotes += text.count('"')
        self.glued = text.endswith("\n") or (text.endswith('"') and self.quotes % 2 == 1)


def typing_command():
    """A Typer for the focused window, or None."""
    if os.environ.get("WAYLAND_DISPLAY"):
        if shutil.which("wtype"):
            return Typer(["wtype", "--"], ["wtype", "-k", "Return"])
        if shutil.which("ydotool"):
            return Typer(["ydotool", "type", "--"], ["ydotool", "key", "28:1", "28:0"])
    if os.environ.get("DISPLAY") and shutil.which("xdotool"):
        return Typer(["xdotool", "type", "--clearmodifiers", "--delay", "8", "--"],
                     ["xdotool", "key", "--clearmodifiers", "Return"])
    return None


def stop_running(path):
    """Asks the dictation listening at `path` to stop and waits until it has ended."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
        peer.settimeout(60)
        try:
            peer.connect(path)
            peer.sendall(b"stop\n")
            peer.recv(16)  # closed once it has ended
        except OSError:
            pass  # it ended meanwhile


def dictate(program, typer, control):
    try:
        child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=dict(os.environ, QZ_SPEECH_TEXT="dictation"))
    except OSError as error:
        print(f"dictate: cannot start {program}: {error.strerror}", file=sys.stderr)
        return 1
    stopping = threading.Event()
    waiting = []  # the connections of later starts, answered when the run has ended

    def stop():
        if not stopping.is_set():
            stopping.set()
            try:
                child.stdin.write(b"stop\n")
                child.stdin.flush()
            except OSError:
                pass  # it has gone already

    def listen():
        while True:
            try:
                connection, _ = control.accept()
            except OSError:
                return  # closed: the run is over
            waiting.append(connection)
            stop()

    threading.Thread(target=listen, daemon=True).start()
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda *_: stop())

    status = 1
    for line in child.stdout:
        event = json.loads(line)
        kind = event["type"]
        if kind == "ready":
            print("dictate: listening (start again to stop)", file=sys.stderr)
        elif kind == "final" and event["text"]:
            typer.final(event["text"])
        elif kind == "error":
            print("dictate: " + ERRORS.get(event["code"], event["code"]), file=sys.stderr)
        elif kind == "ended":
            status = 0
            break
    child.stdin.close()
    child.wait()
    control.shutdown(socket.SHUT_RDWR)  # wakes the listener
    control.close()
    for connection in waiting:
        connection.close()
    print("dictate: stopped", file=sys.stderr)
    return status if child.returncode == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qz-speech", default=shutil.which("qz-speech") or "qz-speech")
    args = parser.parse_args()

    directory = runtime_dir()
    lock = open(os.path.join(directory, "qz-dictate.lock"), "w")
    path = os.path.join(directory, "qz-dictate.socket")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        stop_running(path)  # the second start of the toggle
        return 0
    typer = typing_command()
    if typer is None:
        print("dictate: no way to type: install xdotool (X11), or wtype or ydotool (Wayland)",
              file=sys.stderr)
        return 1
    if os.path.exists(path):
        os.unlink(path)  # left by a run that was killed; the lock says none runs
    control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    control.bind(path)
    control.listen()
    try:
        return dictate(args.qz_speech, typer, control)
    finally:
        os.unlink(path)


if __name__ == "__main__":
    sys.exit(main())

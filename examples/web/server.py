#!/usr/bin/env python3
"""Live captions in a browser: a small server (Python standard library) on 127.0.0.1 that
starts one qz-speech run for each page that opens it, forwards the run's events to the page
as Server-Sent Events, and writes "stop" when the page's Stop button is pressed or the page
goes away. A run never outlives its page by more than a second: the child is stopped, then
killed if it does not end, and always reaped.

Each page gets its own run (several pages capture the same microphone side by side), up to
--max-runs runs at once (4 by default): each run loads its own speech model (some 100 MiB)
and decodes on the machine's cores, so a few runs are all a machine serves well. A page
opened beyond that is refused at once: its event stream carries one "busy" event with the
limit, which the page shows, and no run is started.

Usage: examples/web/server.py [--port PORT] [--qz-speech PATH] [--max-runs N]"""
import argparse
import http.server
import itertools
import os
import shutil
import subprocess
import threading
import time
from urllib.parse import parse_qs, urlparse

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "index.html")
# A comment line this often tells a page that went away from one that is only quiet.
KEEPALIVE_SECONDS = 0.5
# After "stop", the time a run has to end before it is killed.
STOP_GRACE_SECONDS = 0.5


class Runs:
    """The live runs by session id, at most `limit` at once. Thread-safe."""

    def __init__(self, program, limit):
        self.program = program
        self.limit = limit
        self.lock = threading.Lock()
        self.children = {}
        self.places = 0  # runs started or starting
        self.ids = itertools.count(1)

    def start(self):
        """A new run's (session, child), or None when `limit` runs go already."""
        with self.lock:
            if self.places >= self.limit:
                return None
            self.places += 1
            session = next(self.ids)
        try:
            child = subprocess.Popen([self.program], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        except OSError:
            with self.lock:
                self.places -= 1
            raise
        with self.lock:
            self.children[session] = child
        return session, child

    def stop(self, session):
        with self.lock:
            child = self.children.get(session)
        if child is None:
            return False
        try:
            child.stdin.write(b"stop\n")
            child.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass
        return True

    def end(self, session):
        """Stops the run if it still goes, kills it if it does not end in time, reaps it."""
        with self.lock:
            child = self.children.pop(session, None)
        if child is None:
            return
        self.stop_child(child)
        with self.lock:
            self.places -= 1

    @staticmethod
    def stop_child(child):
        try:
            child.stdin.write(b"stop\n")
            child.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            child.wait(STOP_GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def handler_for(runs):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def trusted(self):
            """Only pages of this server: a Host other than the loopback address and port
            (DNS rebinding) or an Origin of another site is refused, so that no other web page
            can start a run or read a transcript."""
            port = self.server.server_address[1]
            ours = {f"127.0.0.1:{port}", f"localhost:{port}"}
            origin = self.headers.get("Origin")
            if self.headers.get("Host") in ours and (origin is None or
                                                      origin.removeprefix("http://") in ours):
                return True
            self.send_error(403)
            return False

        def do_GET(self):
            if not self.trusted():
                return
            path = urlparse(self.path).path
            if path == "/":
                with open(PAGE, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)
            elif path == "/events":
                self.stream_events()
            else:
                self.send_error(404)

        def do_POST(self):
            if not self.trusted():
                return
            url = urlparse(self.path)
            if url.path != "/stop":
                self.send_error(404)
                return
            try:
                session = int(parse_qs(url.query).get("session", ["0"])[0])
            except ValueError:
                session = 0
            self.send_response(204 if runs.stop(session) else 404)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def stream_events(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            started = runs.start()
            if started is None:
                try:
                    self.wfile.write(f"event: busy\ndata: {runs.limit}\n\n".encode())
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    pass
                return
            session, child = started
            lines = []
            done = threading.Event()
            ready = threading.Condition()

            def read():
                for line in child.stdout:
                    with ready:
                        lines.append(line.rstrip(b"\n"))
                        ready.notify()
                with ready:
                    done.set()
                    ready.notify()

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            try:
                self.wfile.write(f"event: session\ndata: {session}\n\n".encode())
                self.wfile.flush()
                while True:
                    with ready:
                        ready.wait_for(lambda: lines or done.is_set(), KEEPALIVE_SECONDS)
                        batch, lines[:] = list(lines), []
                        finished = done.is_set() and not batch
                    if finished:
                        self.wfile.write(b"event: closed\ndata: {}\n\n")
                        self.wfile.flush()
                        break
                    out = b"".join(b"data: " + line + b"\n\n" for line in batch) or b": alive\n\n"
                    self.wfile.write(out)
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass  # the page went away
            finally:
                runs.end(session)
                # The child is gone: its output ends, and the reader with it. Closed only
                # then, so that the reader never reads from a closed file.
                reader.join(1)
                child.stdout.close()

        def log_message(self, *args):
            pass

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # The kernel queues this many connections that are not accepted yet; beyond it, it drops
    # them and clients try again only after seconds. Pages opened together must all get an
    # answer (a run, or "busy") at once.
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8737)
    parser.add_argument("--qz-speech", default=shutil.which("qz-speech"))
    parser.add_argument("--max-runs", type=int, default=4,
                        help="the most runs at once; pages beyond it are refused (default 4)")
    args = parser.parse_args()
    if not args.qz_speech:
        parser.error("qz-speech is not on PATH; give --qz-speech")
    if not 1 <= args.max_runs <= 64:
        parser.error("--max-runs takes a number from 1 to 64")
    server = Server(("127.0.0.1", args.port), handler_for(Runs(args.qz_speech, args.max_runs)))
    print(f"listening on http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()

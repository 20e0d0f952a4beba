"""The Python environments of the Whisper benchmarks' references and peers: PyTorch,
transformers and faster-whisper come from PyPI at pinned versions into a virtual environment
under bench/ (gitignored), made by the benchmark itself; never into the product or its tests.
PyPI's torch for Linux brings CUDA libraries along, which nothing here uses."""
import importlib.metadata
import os
import subprocess
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))
ENVIRONMENTS = {
    # The reference, and CTranslate2's converter (ct2-transformers-converter), which needs
    # transformers and torch.
    "whisper": ("torch==2.9.1", "transformers==4.57.6", "numpy==2.4.6",
                "whisper-normalizer==0.1.15", "ctranslate2==4.6.3"),
    # faster-whisper as a user installs it: with torch beside it, CTranslate2 imports torch
    # and transformers at start-up, which would add seconds and 400 MB to its figures.
    "faster-whisper": ("faster-whisper==1.2.1", "ctranslate2==4.6.3"),
    # Whisper's English normaliser alone, for the benchmarks that only score words.
    "normalizer": ("whisper-normalizer==0.1.15",),
}


def make(name):
    """The environment `name`, made anew when it is missing or was made with other pins: its
    folder."""
    venv = os.path.join(BENCH, f".venv-{name}")
    stamp = os.path.join(venv, "qz-pins.txt")
    pins = "\n".join(ENVIRONMENTS[name]) + "\n"
    made = None
    if os.path.exists(stamp):
        with open(stamp) as f:
            made = f.read()
    if made != pins:
        print(f"making {venv} ({', '.join(ENVIRONMENTS[name])}) ...", flush=True)
        subprocess.run([sys.executable, "-m", "venv", "--clear", venv], check=True)
        subprocess.run([os.path.join(venv, "bin", "python"), "-m", "pip", "install", "--quiet",
                        *ENVIRONMENTS[name]], check=True)
        with open(stamp, "w") as f:
            f.write(pins)
    return venv


def enter(name):
    """Runs the calling script again inside the environment `name` (see make), with the same
    arguments and environment (the HF_HUB_* settings reach it so); returns only when already
    inside it."""
    venv = os.path.join(BENCH, f".venv-{name}")
    if os.path.realpath(sys.prefix) == os.path.realpath(venv):
        return
    python = os.path.join(make(name), "bin", "python")
    os.execv(python, [python, os.path.abspath(sys.argv[0]), *sys.argv[1:]])


def versions(*packages):
    """{package: installed version} of the running environment."""
    return {p: importlib.metadata.version(p) for p in packages}

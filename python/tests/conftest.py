# Fixtures of the Python tests: the streams (the repository's sample, the shared conformance
# streams when present, small tagged and damaged copies made here) and the library's own PCM for
# them, as the library's C interface delivers it.

import glob
import os
import struct
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.environ.get("MPA_SAMPLE") or os.path.join(SOURCE_DIR, "samples", "sample.mp3")
VECTORS_DIR = os.environ.get("MPA_VECTORS_DIR") or os.path.join(SOURCE_DIR, "..", "shared", "vectors")
LIBRARY_PCM = os.environ.get("LIBRARY_PCM")


def vector_streams():
    return sorted(glob.glob(os.path.join(VECTORS_DIR, "*.bit")))


def stream_params():
    """The sample and every conformance stream, as pytest parameters named after the file."""
    paths = [SAMPLE] + vector_streams()
    return [pytest.param(p, id=os.path.splitext(os.path.basename(p))[0]) for p in paths]


@pytest.fixture(scope="session")
def library_pcm(tmp_path_factory):
    """path -> (interleaved int16 bytes, channels, sample rate) as the library's C interface gives them."""
    if not LIBRARY_PCM or not os.path.exists(LIBRARY_PCM):
        pytest.skip("library_pcm not built (LIBRARY_PCM unset)")
    out_dir = tmp_path_factory.mktemp("library_pcm")
    cache = {}

    def decode(path):
        if path not in cache:
            out = out_dir / f"{len(cache)}.pcm"
            printed = subprocess.run([LIBRARY_PCM, path, str(out)], check=True, capture_output=True, text=True)
            channels, rate = (int(v) for v in printed.stdout.split())
            cache[path] = (out.read_bytes(), channels, rate)
        return cache[path]

    return decode


def id3v2_tag(frames):
    """An ID3v2.3 tag holding text frames {"TIT2": "title", ...} (ISO-8859-1 text)."""
    body = b""
    for name, text in frames.items():
        payload = b"\x00" + text.encode("latin-1")
        body += name.encode("ascii") + struct.pack(">I", len(payload)) + b"\x00\x00" + payload
    size = len(body)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + body


def id3v1_tag(title="", artist="", album="", year="", comment="", track=0, genre=255):
    def field(text, n):
        return text.encode("latin-1")[:n].ljust(n, b"\x00")

    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4)
            + field(comment, 28) + b"\x00" + bytes([track, genre]))


@pytest.fixture(scope="session")
def sample_bytes():
    with open(SAMPLE, "rb") as f:
        return f.read()


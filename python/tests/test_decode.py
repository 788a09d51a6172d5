# decode, info and Decoder against the library's own PCM, over every kind of source.

import io
import os
import sys
import threading

import numpy as np
import pytest

import qv_dec_mpa
from conftest import SAMPLE, id3v1_tag, id3v2_tag, stream_params, vector_streams


def as_array(raw, channels):
    return np.frombuffer(raw, dtype=np.int16).reshape(-1, channels)


@pytest.mark.parametrize("path", stream_params())
@pytest.mark.parametrize("threads", [1, 3])
def test_arrays_equal_library_pcm(path, threads, library_pcm):
    raw, channels, rate = library_pcm(path)
    pcm, sample_rate = qv_dec_mpa.decode(path, threads=threads)
    assert (pcm.dtype, pcm.shape[1], sample_rate) == (np.int16, channels, rate)
    assert pcm.flags.c_contiguous
    assert pcm.tobytes() == raw

    blocks = list(qv_dec_mpa.Decoder(path, blocksize=1000))
    assert all(len(b) == 1000 for b in blocks[:-1])
    assert np.concatenate(blocks).tobytes() == raw


def test_float32_is_int16_scaled(sample_bytes):
    ints, rate = qv_dec_mpa.decode(sample_bytes)
    floats, float_rate = qv_dec_mpa.decode(sample_bytes, dtype="float32")
    assert floats.dtype == np.float32 and float_rate == rate
    # The same values divided by 32768, exactly (a power of two), for the parallel path too.
    assert np.array_equal(floats, ints.astype(np.float32) / np.float32(32768))
    assert np.array_equal(qv_dec_mpa.decode(sample_bytes, dtype=np.float32, threads=4)[0], floats)
    block = next(iter(qv_dec_mpa.Decoder(sample_bytes, dtype="float32", blocksize=500)))
    assert np.array_equal(block, floats[:500])


class ReadOnly(io.RawIOBase):
    """A pipe-like object: read() only, no readinto, not seekable."""

    def __init__(self, data, piece=997):
        self._data, self._pos, self._piece = data, 0, piece

    def readable(self):
        return True

    def read(self, n=-1):
        n = self._piece if n is None or n < 0 else min(n, self._piece)
        chunk = self._data[self._pos:self._pos + n]
        self._pos += len(chunk)
        return chunk

    readinto = None


def prefixed(data):
    f = io.BytesIO(b"not audio, skipped by the caller" + data)
    f.seek(32)
    return f


SOURCES = [
    ("bytes", lambda data: data),
    ("bytearray", bytearray),
    ("memoryview", lambda data: memoryview(bytearray(data))),
    ("numpy", lambda data: np.frombuffer(data, dtype=np.uint8)),
    ("BytesIO", io.BytesIO),
    ("file object at a nonzero position", prefixed),
    ("open file", lambda data: open(SAMPLE, "rb")),
    ("pathlib", lambda data: __import__("pathlib").Path(SAMPLE)),
    ("read-only stream", ReadOnly),
]


@pytest.mark.parametrize("make", [s[1] for s in SOURCES], ids=[s[0] for s in SOURCES])
def test_every_source_kind_gives_the_same_pcm(make, sample_bytes):
    expected, rate = qv_dec_mpa.decode(SAMPLE)
    pcm, sample_rate = qv_dec_mpa.decode(make(sample_bytes))
    assert sample_rate == rate and np.array_equal(pcm, expected)
    with qv_dec_mpa.Decoder(make(sample_bytes), blocksize=4096) as d:
        assert np.array_equal(np.concatenate(list(d)), expected)
    assert qv_dec_mpa.info(make(sample_bytes))["sample_rate"] == rate


def test_info_describes_stream(sample_bytes, tmp_path, library_pcm):
    plain = qv_dec_mpa.info(SAMPLE)
    raw, channels, rate = library_pcm(SAMPLE)
    assert plain["layer"] == 3 and plain["version"] == "MPEG-1"
    assert (plain["sample_rate"], plain["channels"]) == (rate, channels)
    assert plain["samples"] == len(raw) // (2 * channels) and plain["exact"]
    assert plain["duration"] == plain["samples"] / rate
    assert plain["info_frame"] and plain["gapless"] and plain["encoder_delay"] > 0
    assert plain["tags"] == [] and plain["text"] == {}


LEADING = id3v2_tag({"TIT2": "Tone and sweep", "TPE1": "Zo\u00eb", "TRCK": "3/12"})
TRAILING = id3v1_tag(title="ignored: ID3v2 has it", album="Tests", year="2026", genre=8)


@pytest.fixture
def tagged(sample_bytes, tmp_path):
    path = tmp_path / "tagged.mp3"
    path.write_bytes(LEADING + sample_bytes + TRAILING)
    return str(path)


def test_tags_never_reach_the_decoder(tagged, library_pcm):
    raw, _, _ = library_pcm(SAMPLE)
    described = qv_dec_mpa.info(tagged)
    assert described["audio_offset"] == len(LEADING) and described["tag_bytes"] == len(LEADING) + 128
    assert described["samples"] == qv_dec_mpa.info(SAMPLE)["samples"]
    assert qv_dec_mpa.decode(tagged)[0].tobytes() == raw
    assert qv_dec_mpa.decode(tagged, threads=3)[0].tobytes() == raw


def test_info_reads_tag_fields(tagged):
    text = qv_dec_mpa.info(tagged)["text"]
    assert text["title"] == "Tone and sweep"  # ID3v2 first, then ID3v1 for what ID3v2 lacks
    assert text["artist"] == "Zo\u00eb"  # Latin-1 in the tag, UTF-8 here
    assert (text["track"], text["album"], text["year"], text["genre"]) == ("3/12", "Tests", "2026", "Jazz")


def test_info_names_each_tag(tagged):
    described = qv_dec_mpa.info(tagged)
    assert [(t["kind"], t["size"]) for t in described["tags"]] == [("ID3v2", len(LEADING)), ("ID3v1", 128)]


@pytest.mark.parametrize("start, duration", [(0.0, 0.5), (1.0, None), (0.0261, 0.0001), (2.99, 5.0), (3.5, 1.0)])
def test_start_and_duration_slice_exactly(start, duration, sample_bytes):
    full, rate = qv_dec_mpa.decode(sample_bytes)
    first = round(start * rate)
    last = len(full) if duration is None else first + round(duration * rate)
    for threads in (1, 2):
        part, _ = qv_dec_mpa.decode(sample_bytes, start=start, duration=duration, threads=threads)
        assert np.array_equal(part, full[first:last])


def test_decoder_seek_and_tell(sample_bytes):
    full, rate = qv_dec_mpa.decode(sample_bytes)
    with qv_dec_mpa.Decoder(sample_bytes, blocksize=777) as d:
        assert (d.sample_rate, d.channels, d.samples, d.tell()) == (rate, 2, len(full), 0.0)
        for seconds in (2.0, 0.25, 1.0 / rate, 0.0):  # forwards and backwards
            d.seek(seconds)
            n = round(seconds * rate)
            assert d.position == n and d.tell() == n / rate
            assert np.array_equal(next(d), full[n:n + 777])
            assert d.position == n + 777
        d.seek(10.0)  # past the end: nothing left
        assert list(d) == []
        assert d.stats["frames_decoded"] > 0 and d.info()["samples"] == len(full)

    # A stream that cannot seek moves forwards by decoding, and refuses to go back.
    d = qv_dec_mpa.Decoder(ReadOnly(sample_bytes), blocksize=1000)
    assert (d.sample_rate, d.channels, d.samples, d.tell()) == (rate, 2, None, 0.0)
    d.seek(0.01)
    assert d.position == 441 and np.array_equal(next(d), full[441:1441])
    d.seek(1.5)
    assert np.array_equal(next(d), full[round(1.5 * rate):][:1000])
    with pytest.raises(io.UnsupportedOperation):
        d.seek(0.5)


NOT_AUDIO = [
    ("empty", b""),
    ("zeros", bytes(20000)),
    ("text", b"this is not an MPEG audio stream\n" * 200),
    ("tags only", id3v2_tag({"TIT2": "x"}) + id3v1_tag(title="y")),
]


@pytest.mark.parametrize("data", [d for _, d in NOT_AUDIO], ids=[n for n, _ in NOT_AUDIO])
def test_no_frames_is_value_error(data):
    for call in (qv_dec_mpa.decode, qv_dec_mpa.info, qv_dec_mpa.Decoder):
        with pytest.raises(ValueError):
            call(data)
        held = bytearray(data)
        with pytest.raises(ValueError):
            call(held)
        held.extend(b"resizable: the failed open gave its buffer back")


def test_errors_are_python_exceptions(tmp_path, sample_bytes):
    missing = tmp_path / "missing.mp3"
    with pytest.raises(FileNotFoundError) as raised:
        qv_dec_mpa.decode(missing)
    assert raised.value.filename == str(missing)
    with pytest.raises(FileNotFoundError):
        qv_dec_mpa.Decoder(str(missing))
    with pytest.raises(ValueError, match="dtype"):
        qv_dec_mpa.decode(sample_bytes, dtype="int32")
    with pytest.raises(ValueError, match="start"):
        qv_dec_mpa.decode(sample_bytes, start=-1.0)
    with pytest.raises(TypeError):
        qv_dec_mpa.decode(42)

    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            raise ConnectionResetError("the peer went away")

    with pytest.raises(ConnectionResetError, match="peer went away"):
        qv_dec_mpa.info(Failing())
    with pytest.raises(ConnectionResetError):
        qv_dec_mpa.Decoder(Failing())


class Misbehaving:
    """A file-like object whose readinto breaks its contract in one way."""

    def __init__(self, data, answer):
        self.data, self.answer = data, answer

    def read(self, n=-1):
        return self.data if self.answer != "text" else "text"

    def readinto(self, buffer):
        if self.answer == "too many":
            return len(buffer) + 1
        if self.answer == "not a number":
            return "4"
        return None


@pytest.mark.parametrize("answer", ["too many", "not a number", "None", "text"])
def test_misbehaving_file_objects_raise(answer, sample_bytes):
    with pytest.raises((ValueError, TypeError, OSError)):
        with qv_dec_mpa.Decoder(Misbehaving(sample_bytes, answer)) as d:
            list(d)
    if answer == "text":
        with pytest.raises(TypeError):
            qv_dec_mpa.decode(Misbehaving(sample_bytes, answer))


def test_closed_decoder_refuses(sample_bytes):
    d = qv_dec_mpa.Decoder(sample_bytes)
    d.close()
    with pytest.raises(ValueError, match="closed"):
        next(d)


def test_damaged_streams_decode_as_the_library_does(sample_bytes, tmp_path, library_pcm):
    rng = np.random.default_rng(15)
    damaged = bytearray(sample_bytes)
    for offset in rng.integers(0, len(damaged), 40):
        damaged[offset] ^= 0xFF
    cases = {
        "flipped bytes": bytes(damaged),
        "cut midway": sample_bytes[: len(sample_bytes) // 2 + 123],
        "junk inside": sample_bytes[:10000] + rng.bytes(3000) + sample_bytes[10000:],
    }
    for name, data in cases.items():
        path = tmp_path / (name.replace(" ", "_") + ".mp3")
        path.write_bytes(data)
        raw, channels, _ = library_pcm(str(path))
        assert qv_dec_mpa.decode(data)[0].tobytes() == raw, name
        assert qv_dec_mpa.decode(data, threads=4)[0].tobytes() == raw, name


def two_formats():
    """Two conformance streams of different sampling frequency or channel count, joined."""
    streams = {}
    for path in vector_streams():
        described = qv_dec_mpa.info(path)
        streams.setdefault((described["sample_rate"], described["channels"], described["layer"]), path)
    pairs = [(a, b) for a in streams for b in streams if a[2] == b[2] and a[:2] != b[:2]]
    if not pairs:
        pytest.skip("needs two conformance streams of one layer and different formats")
    a, b = pairs[0]
    with open(streams[a], "rb") as fa, open(streams[b], "rb") as fb:
        return fa.read() + fb.read(), a, b


def test_format_change_raises_clearly():
    data, first, second = two_formats()
    with pytest.raises(qv_dec_mpa.FormatChangeError) as raised:
        qv_dec_mpa.decode(data)
    assert (raised.value.sample_rate, raised.value.channels) == second[:2]
    assert isinstance(raised.value, qv_dec_mpa.DecodeError)

    # The Decoder raises once, after the last block of the first format, then reads the second.
    d = qv_dec_mpa.Decoder(data, blocksize=4096)
    before = []
    with pytest.raises(qv_dec_mpa.FormatChangeError) as raised:
        for block in d:
            before.append(block)
    assert all(b.shape[1] == first[1] for b in before)
    changed_at = sum(len(b) for b in before)
    assert raised.value.position == changed_at == d.position
    assert (d.sample_rate, d.channels) == second[:2]
    after = list(d)
    assert after and all(b.shape[1] == second[1] for b in after)


def test_threads_decode_side_by_side(sample_bytes):
    inputs = [sample_bytes, sample_bytes[:20000], sample_bytes[5000:]]
    expected = [qv_dec_mpa.decode(data)[0] for data in inputs]
    results = {}

    def work(k):
        for i in range(4):
            data = inputs[(k + i) % len(inputs)]
            results[(k, i)] = np.array_equal(qv_dec_mpa.decode(data, threads=1 + k % 2)[0],
                                             expected[(k + i) % len(inputs)])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 32 and all(results.values())

    # One Decoder shared by threads: each read is whole, none interleaves with another.
    with qv_dec_mpa.Decoder(sample_bytes, blocksize=1152) as d:
        blocks = []

        def drain():
            for block in d:
                blocks.append((block.copy()))

        readers = [threading.Thread(target=drain) for _ in range(4)]
        for t in readers:
            t.start()
        for t in readers:
            t.join()
    assert sum(len(b) for b in blocks) == len(expected[0])


@pytest.mark.parametrize("what", ["decode", "Decoder"])
def test_gil_is_released_while_decoding(what, sample_bytes):
    # With a switch interval of an hour, the GIL only changes hands when its holder lets it go:
    # the other thread runs while the main one is between two calls only if a call releases it.
    # The calls are repeated until the other thread has had its chance (on a busy machine it may
    # miss a short one).
    ready = threading.Lock()
    ready.acquire()
    state = {"inside": False}
    seen = []

    def other():
        with ready:
            seen.append(state["inside"])

    d = qv_dec_mpa.Decoder(sample_bytes * 10, blocksize=4096)
    call = (lambda: qv_dec_mpa.decode(sample_bytes, threads=1)) if what == "decode" else (lambda: next(d))
    t = threading.Thread(target=other)
    t.start()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(3600)
    try:
        ready.release()
        state["inside"] = True
        for _ in range(250):
            call()
            if seen:
                break
        state["inside"] = False
    finally:
        sys.setswitchinterval(interval)
    t.join()
    assert seen == [True]

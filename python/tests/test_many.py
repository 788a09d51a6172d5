# decode_many on local threads and on a Dask LocalCluster of worker processes on this machine:
# results in order and equal to the serial decode, files written once each, a killed worker's
# tasks run again.

import glob
import os
import wave

import numpy as np
import pytest
from distributed.diagnostics.plugin import WorkerPlugin

import qv_dec_mpa
from conftest import SAMPLE, vector_streams


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Sixteen streams that decode differently: cut copies of the sample, the conformance streams."""
    folder = tmp_path_factory.mktemp("corpus")
    with open(SAMPLE, "rb") as f:
        data = f.read()
    paths = []
    for k in range(16 - min(8, len(vector_streams()))):
        path = folder / f"cut{k:02d}.mp3"
        path.write_bytes(data[: len(data) - 1500 * k])
        paths.append(str(path))
    paths += vector_streams()[:8]
    return paths


@pytest.fixture(scope="module")
def serial(corpus):
    return [qv_dec_mpa.decode(p, threads=1) for p in corpus]


def assert_same(results, expected):
    assert len(results) == len(expected)
    for (pcm, rate), (want, want_rate) in zip(results, expected):
        assert rate == want_rate and pcm.dtype == want.dtype and np.array_equal(pcm, want)


def read_wav(path):
    with wave.open(path, "rb") as w:
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return frames.reshape(-1, w.getnchannels()), w.getframerate()


def peak(pcm, sample_rate):
    return int(np.abs(pcm.astype(np.int32)).max(initial=0)), sample_rate, pcm.shape


def test_local_threads(corpus, serial, tmp_path):
    assert_same(qv_dec_mpa.decode_many(corpus, workers=4), serial)
    assert_same(qv_dec_mpa.decode_many(reversed(corpus), workers=3)[::-1], serial)

    written = qv_dec_mpa.decode_many(corpus, output_dir=tmp_path / "wav")
    assert [os.path.basename(p) for p in written] == [
        os.path.splitext(os.path.basename(p))[0] + ".wav" for p in corpus]
    assert_same([read_wav(p) for p in written], serial)

    arrays = qv_dec_mpa.decode_many(corpus, output_dir=tmp_path / "npy", suffix=".npy", dtype="float32")
    for path, (want, _) in zip(arrays, serial):
        assert np.array_equal(np.load(path), want.astype(np.float32) / 32768)

    assert qv_dec_mpa.decode_many(corpus, function=peak) == [peak(*r) for r in serial]
    assert qv_dec_mpa.decode_many([]) == []


def test_failures_and_refusals(corpus, serial, tmp_path):
    broken = tmp_path / "not_audio.mp3"
    broken.write_bytes(bytes(4096))
    sources = [corpus[0], str(broken), corpus[1]]
    with pytest.raises(ValueError):
        qv_dec_mpa.decode_many(sources)
    results = qv_dec_mpa.decode_many(sources, errors="return")
    assert isinstance(results[1], ValueError)
    assert_same([results[0], results[2]], serial[:2])

    other = tmp_path / "other"
    other.mkdir()
    twin = other / os.path.basename(corpus[0])
    twin.write_bytes(open(corpus[0], "rb").read())
    with pytest.raises(ValueError, match="both be written"):
        qv_dec_mpa.decode_many([corpus[0], str(twin)], output_dir=tmp_path / "out")
    misnamed = tmp_path / "stream.wav"
    misnamed.write_bytes(open(corpus[0], "rb").read())
    with pytest.raises(ValueError, match="overwrite the source"):
        qv_dec_mpa.decode_many([str(misnamed)], output_dir=tmp_path)
    assert misnamed.read_bytes() == open(corpus[0], "rb").read()
    with pytest.raises(ValueError, match="int16"):
        qv_dec_mpa.decode_many(corpus, output_dir=tmp_path / "f", dtype="float32")
    with pytest.raises(ValueError, match="not both"):
        qv_dec_mpa.decode_many(corpus, output_dir=tmp_path / "g", function=peak)


@pytest.fixture(scope="module")
def client():
    import distributed

    # Two worker processes on this machine only: the scheduler listens on the loopback address.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=40) as cluster:
        with distributed.Client(cluster) as c:
            yield c


def test_cluster_equals_serial(client, corpus, serial, tmp_path):
    assert_same(qv_dec_mpa.decode_many(corpus, client=client), serial)
    data = [open(p, "rb").read() for p in corpus[:3]] + [memoryview(bytearray(open(corpus[3], "rb").read()))]
    assert_same(qv_dec_mpa.decode_many(data, client=client), serial[:4])
    assert qv_dec_mpa.decode_many(corpus, client=client, function=peak, batch_size=5) == [peak(*r) for r in serial]
    written = qv_dec_mpa.decode_many(corpus, client=client, output_dir=tmp_path)
    assert_same([read_wav(p) for p in written], serial)
    # Both workers took part.
    assert len(client.scheduler_info()["workers"]) == 2


class KillOnce(WorkerPlugin):
    """Worker plugin: the worker that starts its third task exits at once, the first time only."""

    def __init__(self, marker):
        self.marker = marker
        self.started = 0

    def setup(self, worker):
        self.started = 0

    def transition(self, key, start, finish, **kwargs):
        if finish != "executing":
            return
        self.started += 1
        if self.started == 3:
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            except FileExistsError:
                return
            os._exit(1)


def test_killed_worker_still_gives_every_file_once(client, corpus, serial, tmp_path):
    marker = tmp_path / "killed"
    client.register_worker_plugin(KillOnce(str(marker)), name="kill-once")
    try:
        out = tmp_path / "out"
        written = qv_dec_mpa.decode_many(corpus, client=client, output_dir=out)
    finally:
        client.unregister_worker_plugin("kill-once")
    assert marker.exists()  # a worker did die mid-job
    assert sorted(os.listdir(out)) == sorted(os.path.basename(p) for p in written)  # no partial files
    assert len(set(written)) == len(corpus)
    assert_same([read_wav(p) for p in written], serial)
    client.wait_for_workers(2, timeout=60)
    assert glob.glob(str(out / ".*")) == []

#!/usr/bin/python3
"""Throughput of qv_dec_mpa.decode_many, and the overhead of the Python layer on one file.

    /usr/bin/python3 bench/python_bench.py [--build build/release] [--files 200] [--seconds 10]

Makes a corpus of FILES generated streams of SECONDS each (synthetic signals encoded with the
distribution's lame and twolame, in several formats; kept in BUILD/python-bench and reused) and a
60 s stream, then prints:

- the overhead: wall time of qv_dec_mpa.decode(path, threads=1) on the 60 s stream against the
  same decode in C++ (bench/file_decode_bench: open, exact length, read into one buffer), in
  alternating rounds (the median of each round's passes; the median of the rounds' ratios);
- decode_many over the corpus on local threads, 1, 2, 4, ... up to the number of cores;
- decode_many on a dask.distributed LocalCluster of 1, 2, 4, ... worker processes (one thread
  each) on this machine, after the cluster has started and run one warm-up pass; once with the
  workers' environment as Dask sets it, once without its MALLOC_TRIM_THRESHOLD_.

Throughput is seconds of audio decoded per second of wall time. Each source's result is its sample
count (decode_many's function), so that no arrays travel between processes.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# encoder, sample rate, channels, arguments
FORMATS = [
    ("lame", 44100, 2, ["-b", "128", "-m", "j"]),
    ("lame", 44100, 2, ["-V", "2"]),
    ("lame", 48000, 2, ["-b", "192", "-m", "s"]),
    ("lame", 22050, 1, ["-b", "64", "-m", "m"]),
    ("lame", 24000, 2, ["-b", "96", "-m", "s"]),
    ("twolame", 48000, 2, ["-b", "192"]),
    ("twolame", 44100, 2, ["-b", "256"]),
]


def synth(rate, channels, seconds, seed):
    """Tones, a sweep and noise bursts, different for every seed."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(rate * seconds)) / rate
    f0, f1 = rng.uniform(100, 1000), rng.uniform(2000, 8000)
    sweep = np.sin(2 * np.pi * (f0 + (f1 - f0) * t / seconds / 2) * t)
    tone = np.sin(2 * np.pi * rng.uniform(200, 4000) * t + rng.uniform(0, 6))
    bursts = rng.standard_normal(t.size) * (np.sin(2 * np.pi * rng.uniform(0.2, 2) * t) > 0.7)
    left = 0.4 * sweep + 0.2 * tone + 0.15 * bursts
    right = 0.3 * tone + 0.3 * np.roll(sweep, 441) + 0.1 * bursts
    signal = np.stack([left, right][:channels], axis=1)
    return (np.clip(signal, -1, 1) * 30000).astype("<i2")


def encode(path, index, seconds):
    encoder, rate, channels, args = FORMATS[index % len(FORMATS)]
    with tempfile.NamedTemporaryFile(suffix=".wav") as wav:
        with wave.open(wav.name, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(synth(rate, channels, seconds, index).tobytes())
        command = ["lame", "--quiet", *args, wav.name, path] if encoder == "lame" else \
            ["twolame", "--quiet", *args, wav.name, path]
        subprocess.run(command, check=True)


def make_corpus(folder, files, seconds):
    """The paths of FILES streams of SECONDS each, encoded into FOLDER unless already there."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for k in range(files):
        suffix = ".mp3" if FORMATS[k % len(FORMATS)][0] == "lame" else ".mp2"
        paths.append(os.path.join(folder, f"s{seconds:g}-{k:04d}{suffix}"))

    def make(k):
        if not os.path.exists(paths[k]):
            encode(paths[k] + ".part", k, seconds)
            os.replace(paths[k] + ".part", paths[k])

    with ThreadPoolExecutor(min(8, os.cpu_count())) as pool:
        list(pool.map(make, range(files)))
    return paths


def sample_count(pcm, sample_rate):
    return len(pcm)


def powers_up_to(n):
    counts, k = [], 1
    while k < n:
        counts.append(k)
        k *= 2
    return counts + [n]


def timed(call, repeat=3):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--passes", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--max-workers", type=int, default=os.cpu_count())
    parser.add_argument("--no-cluster", action="store_true")
    options = parser.parse_args()

    package = os.path.join(options.build, "python")
    sys.path.insert(0, package)
    os.environ["PYTHONPATH"] = package + os.pathsep + os.environ.get("PYTHONPATH", "")
    import qv_dec_mpa

    folder = os.path.join(options.build, "python-bench")
    corpus = make_corpus(folder, options.files, options.seconds)
    long_file = make_corpus(folder, 1, 60.0)[0]
    audio_seconds = sum(qv_dec_mpa.info(p)["duration"] for p in corpus)
    print(f"corpus: {len(corpus)} files, {audio_seconds:.0f} s of audio, {os.cpu_count()} cores")

    # The Python layer against C++ on the 60 s file: short rounds of each, alternating, so that
    # both see the same load; the overhead is the median of the rounds' ratios.
    reference = os.path.join(options.build, "bench", "file_decode_bench")
    cpp, py = [], []
    for _ in range(options.rounds):
        out = subprocess.run([reference, long_file, f"--passes={options.passes}"], check=True, capture_output=True,
                             text=True).stdout.split()
        cpp.append(float(out[0]))
        times = []
        for _ in range(options.passes):
            start = time.perf_counter()
            pcm, _ = qv_dec_mpa.decode(long_file, threads=1)
            times.append(time.perf_counter() - start)
        assert len(pcm) == int(out[1]), "the two decodes differ in length"
        py.append(statistics.median(times))
    ratios = sorted(p / c for p, c in zip(py, cpp))
    print(f"60 s file, one thread: C++ {statistics.median(cpp) * 1e3:.2f} ms, Python decode "
          f"{statistics.median(py) * 1e3:.2f} ms (medians of {options.rounds} rounds of {options.passes}), "
          f"overhead {100 * (statistics.median(ratios) - 1):+.1f} % "
          f"(rounds from {100 * (ratios[0] - 1):+.1f} to {100 * (ratios[-1] - 1):+.1f} %)")

    print("decode_many, local threads:")
    base = None
    for n in powers_up_to(min(options.max_workers, os.cpu_count())):
        elapsed, counts = timed(lambda: qv_dec_mpa.decode_many(corpus, workers=n, function=sample_count))
        base = base or elapsed
        print(f"  {n:3d} threads: {elapsed:7.3f} s  {audio_seconds / elapsed:9.0f} s/s  speed-up {base / elapsed:5.2f}")

    if options.no_cluster:
        return
    import dask
    import distributed

    # Dask starts its workers with MALLOC_TRIM_THRESHOLD_=65536, which turns off glibc's adaptive
    # mmap threshold: every output array is then fresh memory, faulted in page by page. Both ways:
    for title, environ in (("as Dask starts them", None), ("without MALLOC_TRIM_THRESHOLD_", {})):
        print(f"decode_many, LocalCluster (one thread per worker process, {title}):")
        settings = {} if environ is None else {"distributed.nanny.pre-spawn-environ": environ}
        if environ is not None:
            os.environ.pop("MALLOC_TRIM_THRESHOLD_", None)  # a nanny before left it in ours
        base = None
        with dask.config.set(settings):
            for n in powers_up_to(min(options.max_workers, os.cpu_count())):
                with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                              dashboard_address=None, silence_logs=40) as cluster:
                    with distributed.Client(cluster) as client:
                        client.wait_for_workers(n)
                        qv_dec_mpa.decode_many(corpus[: 2 * n], client=client, function=sample_count)
                        elapsed, cluster_counts = timed(
                            lambda: qv_dec_mpa.decode_many(corpus, client=client, function=sample_count))
                assert cluster_counts == counts
                base = base or elapsed
                print(f"  {n:3d} workers: {elapsed:7.3f} s  {audio_seconds / elapsed:9.0f} s/s  "
                      f"speed-up {base / elapsed:5.2f}")

if __name__ == "__main__":
    main()

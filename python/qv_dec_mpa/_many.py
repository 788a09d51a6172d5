# decode_many: a whole collection of streams decoded in parallel, one task per stream, on a Dask
# cluster when a client is given and on local threads otherwise. Each stream is decoded where its
# task runs; what travels back is the array, the path of the file written, or the user function's
# result.

import os
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _qv_dec_mpa

_OUTPUT_SUFFIXES = (".wav", ".npy")


def _output_path(source, output_dir, suffix):
    stem = os.path.splitext(os.path.basename(os.fspath(source)))[0]
    return os.path.join(output_dir, stem + suffix)


def _write_atomically(path, write):
    # A temporary file beside the target, renamed over it only when complete: a task that dies
    # midway (a killed worker) leaves no half-written target. The temporary name is fixed, so the
    # task's retry writes over what the dead attempt left and renames it away.
    directory, name = os.path.split(path)
    temporary = os.path.join(directory, "." + name + ".part")
    try:
        with open(temporary, "wb") as f:
            write(f)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _write_wav(f, pcm, sample_rate):
    with wave.open(f, "wb") as w:
        w.setnchannels(pcm.shape[1])
        w.setsampwidth(2)
        w.setframerate(sample_rate)
        w.writeframes(pcm.astype("<i2", copy=False).tobytes())


def _decode_one(source, options):
    # Runs on the worker (or the local thread): the decode itself releases the GIL.
    try:
        pcm, sample_rate = _qv_dec_mpa.decode(
            source, start=options["start"], duration=options["duration"], threads=options["threads"],
            dtype=options["dtype"])
        function = options["function"]
        if function is not None:
            return function(pcm, sample_rate)
        output_dir = options["output_dir"]
        if output_dir is None:
            return pcm, sample_rate
        path = _output_path(source, output_dir, options["suffix"])
        if options["suffix"] == ".wav":
            _write_atomically(path, lambda f: _write_wav(f, pcm, sample_rate))
        else:
            _write_atomically(path, lambda f: np.save(f, pcm, allow_pickle=False))
        return path
    except Exception as error:
        if options["errors"] == "return":
            return error
        raise


def _decode_batch(batch, options):
    # One task of the cluster: a few sources one after the other, so that the scheduler's cost per
    # task is shared by them.
    return [_decode_one(source, options) for source in batch]


def decode_many(sources, *, client=None, workers=None, start=None, duration=None, threads=1,
                dtype="int16", output_dir=None, suffix=".wav", function=None, errors="raise",
                retries=0, batch_size=None):
    """Decode many streams in parallel; the results come back in the order of ``sources``.

    Each source is a path or a bytes-like object (file-like objects cannot travel to other
    processes: read them first). ``client`` is a ``dask.distributed.Client``: the sources are
    decoded by tasks on its workers, so every path must be readable where the workers run. Without a client,
    ``workers`` local threads (default: the number of cores) share the sources.

    The result of each source is, by the option given (at most one of the two):

    - ``function``: ``function(pcm, sample_rate)``, called where the source is decoded (only its
      result travels back, which is what a large corpus wants);
    - ``output_dir``: the path of the file written there, named after the source with ``suffix``
      (``.wav``: 16-bit WAV, needs ``dtype="int16"``; ``.npy``: the array as NumPy writes it);
      each file is written beside its target and renamed over it when complete;
    - otherwise the tuple ``(pcm, sample_rate)`` that ``decode`` returns.

    ``start``, ``duration``, ``threads`` and ``dtype`` are passed to ``decode`` for every source.
    ``errors="raise"`` (the default) raises a source's failure; ``errors="return"``
    puts the exception object in the failed source's place instead. ``retries`` is passed to Dask
    for tasks that raise; a task whose worker dies is run again by Dask in any case, so every
    source gives exactly one result. On a cluster each task decodes ``batch_size`` sources in a
    row (default: enough for about four tasks per worker thread), since a task costs the
    scheduler a few milliseconds, as long as decoding a short file takes. Dask starts its
    workers with ``MALLOC_TRIM_THRESHOLD_=65536``, which makes every decoded array fresh memory
    and decoding there markedly slower (by 40 % in ``bench/python_bench.py``); a cluster started under
    ``dask.config.set({"distributed.nanny.pre-spawn-environ": {}})`` does not have that cost
    (where a nanny has already run in the process, also remove the variable from ``os.environ``).
    """
    sources = list(sources)
    if errors not in ("raise", "return"):
        raise ValueError("errors must be 'raise' or 'return'")
    if output_dir is not None and function is not None:
        raise ValueError("give output_dir or function, not both")
    if output_dir is not None:
        if suffix not in _OUTPUT_SUFFIXES:
            raise ValueError(f"suffix must be one of {', '.join(_OUTPUT_SUFFIXES)}")
        if suffix == ".wav" and np.dtype(dtype) != np.int16:
            raise ValueError("WAV output needs dtype='int16' (use suffix='.npy' for float32)")
        if not all(isinstance(s, (str, os.PathLike)) for s in sources):
            raise ValueError("output_dir needs every source to be a path (the file is named after it)")
        output_dir = os.path.abspath(os.fspath(output_dir))
        os.makedirs(output_dir, exist_ok=True)
        targets = {}
        for source in sources:
            target = _output_path(source, output_dir, suffix)
            origin = os.path.abspath(os.fspath(source))
            if origin == target:
                raise ValueError(f"{source}: the output would overwrite the source")
            if target in targets and targets[target] != origin:
                raise ValueError(f"{targets[target]} and {source} would both be written to {target}")
            targets[target] = origin
    options = {"start": start, "duration": duration, "threads": threads, "dtype": dtype,
               "function": function, "output_dir": output_dir, "suffix": suffix, "errors": errors}
    sources = [os.fspath(s) if isinstance(s, os.PathLike) else s for s in sources]
    for s in sources:
        if not isinstance(s, (str, bytes, bytearray, memoryview)):
            raise TypeError(f"decode_many takes paths or bytes-like sources, not {type(s).__name__}")

    if client is None:
        if not sources:
            return []
        count = workers or os.cpu_count() or 1
        with ThreadPoolExecutor(max_workers=min(count, len(sources))) as pool:
            return list(pool.map(lambda s: _decode_one(s, options), sources))

    # Memory views cannot travel to another process; their bytes can.
    sources = [bytes(s) if isinstance(s, (bytearray, memoryview)) else s for s in sources]
    if batch_size is None:
        slots = sum(client.nthreads().values()) or 1
        batch_size = max(1, -(-len(sources) // (4 * slots)))
    if batch_size < 1:
        raise ValueError("batch_size must be >= 1")
    batches = [sources[k:k + batch_size] for k in range(0, len(sources), batch_size)]
    futures = client.map(_decode_batch, batches, options=options, pure=False, retries=retries)
    return [result for batch in client.gather(futures) for result in batch]

#!/usr/bin/env python3
"""Makes the benchmark streams from synthetic signals with the distribution's encoders.

Six encoded streams (lame for Layer III, twolame for Layer II) plus a Layer I stream made by
concatenating the conformance streams. Nothing here is committed: the streams go into
build/bench-streams/ (or the directory given as the first argument).

    python3 bench/make_streams.py [OUT_DIR] [--seconds 30] [--vectors DIR]

The signal cycles through tones, a sweep, noise bursts and clicks over near-silence, so that the
encoders switch to short blocks and both channels differ enough for joint stereo to vary.
"""

import argparse
import array
import math
import os
import random
import shutil
import subprocess
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name, encoder, sample rate, channels, encoder arguments
STREAMS = [
    ("l3-44k-js-128", "lame", 44100, 2, ["-b", "128", "-m", "j"]),
    ("l3-44k-st-320", "lame", 44100, 2, ["-b", "320", "-m", "s"]),
    ("l3-22k-mono-64", "lame", 22050, 1, ["-b", "64", "-m", "m"]),
    ("l3-24k-st-96", "lame", 24000, 2, ["-b", "96", "-m", "s"]),
    ("l2-48k-st-192", "twolame", 48000, 2, ["-b", "192", "-m", "s"]),
    ("l2-44k-st-384-crc", "twolame", 44100, 2, ["-b", "384", "-m", "s", "-p"]),
]
LAYER1_SOURCES = ["l1-fl2.bit", "l1-fl4.bit", "l1-fl8.bit"]


def synth(rate, channels, seconds, seed):
    """Interleaved 16-bit samples: 5-second sections of tones, sweep, bursts and clicks."""
    rng = random.Random(seed)
    total = int(rate * seconds)
    out = array.array("h", bytes(2 * total * channels))
    two_pi = 2.0 * math.pi
    phase = [0.0, 0.0]
    section = 5 * rate
    next_click = 0
    burst_env = 0.0
    for n in range(total):
        t = n / rate
        kind = (n // section) % 4
        local = (n % section) / rate
        frame = []
        for ch in range(channels):
            if kind == 0:  # chord with slow tremolo; the channels carry different notes
                f0 = 220.0 if ch == 0 else 330.0
                v = 0.3 * math.sin(two_pi * f0 * t) + 0.15 * math.sin(two_pi * 2.5 * f0 * t)
                v *= 0.6 + 0.4 * math.sin(two_pi * 0.5 * t + ch)
            elif kind == 1:  # logarithmic sweep 40 Hz .. 0.45 rate over the section
                f = 40.0 * math.exp(math.log(0.45 * rate / 40.0) * local / 5.0)
                phase[ch] += two_pi * f / rate * (1.0 if ch == 0 else 0.999)
                v = 0.5 * math.sin(phase[ch])
            elif kind == 2:  # noise bursts with sharp onsets
                if ch == 0:
                    if rng.random() < 4.0 / rate:
                        burst_env = 0.8
                    burst_env *= 0.9995
                v = burst_env * (rng.random() * 2.0 - 1.0) + 0.01 * (rng.random() - 0.5)
            else:  # clicks over a quiet tone
                v = 0.02 * math.sin(two_pi * 1000.0 * t + ch)
            frame.append(v)
        if n >= next_click:  # clicks everywhere, a little irregular
            for ch in range(channels):
                frame[ch] += 0.9 if ch == 0 else -0.7
            next_click = n + int(rate * (0.15 + 0.3 * rng.random()))
        for ch in range(channels):
            s = int(frame[ch] * 32767.0)
            out[n * channels + ch] = max(-32768, min(32767, s))
    return out


def write_wav(path, rate, channels, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        if sys.byteorder != "little":
            samples = array.array("h", samples)
            samples.byteswap()
        w.writeframes(samples.tobytes())


def encode(tool, args, wav, out):
    if tool == "lame":
        # -t: no information frame in front of the audio; no tags are written unless asked for.
        cmd = ["lame", "--quiet", "-t", "--cbr"] + args + [wav, out]
    else:
        cmd = ["twolame", "--quiet"] + args + [wav, out]
    subprocess.run(cmd, check=True)


def layer1_frame_seconds(data):
    """Duration of a Layer I stream by walking its headers (384 samples per frame)."""
    rates = {0: 44100, 1: 48000, 2: 32000}
    bitrates = [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448]
    pos, seconds = 0, 0.0
    while pos + 4 <= len(data):
        b1, b2 = data[pos + 1], data[pos + 2]
        if data[pos] != 0xFF or (b1 & 0xF6) != 0xF6 or (b2 >> 4) in (0, 15) or ((b2 >> 2) & 3) == 3:
            pos += 1
            continue
        rate = rates[(b2 >> 2) & 3]
        length = (12 * bitrates[b2 >> 4] * 1000 // rate + ((b2 >> 1) & 1)) * 4
        seconds += 384.0 / rate
        pos += length
    return seconds


def find_vectors(explicit):
    for d in ([explicit] if explicit else []) + [os.path.join(ROOT, "..", "shared", "vectors")]:
        if all(os.path.exists(os.path.join(d, s)) for s in LAYER1_SOURCES):
            return d
    return None


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out", nargs="?", default=os.path.join(ROOT, "build", "bench-streams"))
    p.add_argument("--seconds", type=float, default=30.0)
    p.add_argument("--vectors", default=None, help="directory holding the l1-*.bit streams")
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)

    for tool in ("lame", "twolame"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found (Debian package {tool})")

    for i, (name, tool, rate, channels, args) in enumerate(STREAMS):
        out = os.path.join(a.out, name + (".mp3" if tool == "lame" else ".mp2"))
        if os.path.exists(out):
            print(f"{out}: exists")
            continue
        wav = os.path.join(a.out, name + ".wav")
        write_wav(wav, rate, channels, synth(rate, channels, a.seconds, seed=1000 + i))
        encode(tool, args, wav, out)
        os.remove(wav)
        print(f"{out}: {os.path.getsize(out)} bytes")

    out = os.path.join(a.out, "l1-concat.mp1")
    vectors = find_vectors(a.vectors)
    if vectors is None:
        print("conformance streams not found: no Layer I stream")
    elif not os.path.exists(out):
        parts = [open(os.path.join(vectors, s), "rb").read() for s in LAYER1_SOURCES]
        data, seconds = bytearray(), 0.0
        while seconds < a.seconds:
            for part in parts:
                data += part
                seconds += layer1_frame_seconds(part)
        with open(out, "wb") as f:
            f.write(data)
        print(f"{out}: {len(data)} bytes, {seconds:.1f} s")
    else:
        print(f"{out}: exists")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Synthesises the README's sample signal and encodes it to samples/sample.mp3.

The signal (3 s, 44.1 kHz, stereo) has a steady tone, a logarithmic sweep, a silent stretch with one
click, and a noise burst, so that the encoder uses long and short blocks. Encoding uses the Debian
package `lame` (apt-get install -y lame); only its encoder is used.

Usage: tools/make_sample.py [OUTPUT.mp3]   (default: samples/sample.mp3 beside this script's parent)
The click's position (CLICK_AT) and the length (SAMPLES) are what the test suite checks against.
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100
SAMPLES = 3 * RATE
CLICK_AT = 92610  # 2.1 s, in the silent stretch 2.0 .. 2.2 s


def signal():
    seed = 12345
    left, right = [], []
    for n in range(SAMPLES):
        t = n / RATE
        if t < 1.0:  # steady tones, different per channel
            l = 0.3 * math.sin(2 * math.pi * 440 * t)
            r = 0.3 * math.sin(2 * math.pi * 660 * t)
        elif t < 2.0:  # logarithmic sweep 100 Hz .. 10 kHz
            u = t - 1.0
            k = math.log(100.0)
            phase = 2 * math.pi * 100 * (math.exp(k * u) - 1) / k
            l = r = 0.25 * math.sin(phase)
        elif t < 2.2:  # silence with a single click
            l = r = 0.9 if n == CLICK_AT else 0.0
        elif t < 2.5:  # quiet tone
            l = r = 0.05 * math.sin(2 * math.pi * 1000 * t)
        elif t < 2.6:  # noise burst: sudden attack, short blocks
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            l = (seed / 0x7FFFFFFF - 0.5) * 0.8
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            r = (seed / 0x7FFFFFFF - 0.5) * 0.8
        else:  # fading tone
            l = r = 0.2 * (3.0 - t) / 0.4 * math.sin(2 * math.pi * 330 * t)
        left.append(l)
        right.append(r)
    return left, right


def to_pcm(left, right):
    out = bytearray()
    for l, r in zip(left, right):
        out += struct.pack("<hh", round(max(-1.0, min(1.0, l)) * 32767), round(max(-1.0, min(1.0, r)) * 32767))
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "samples", "sample.mp3")
    pcm = to_pcm(*signal())
    with tempfile.TemporaryDirectory() as tmp:
        wav_path = os.path.join(tmp, "sample.wav")
        with wave.open(wav_path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(pcm)
        # CBR 80 kbit/s joint stereo keeps the file small; lame writes an Info frame with the
        # encoder delay and padding, which the gapless trimming uses.
        subprocess.run(["lame", "--quiet", "-b", "80", "--resample", "44.1", "-m", "j", "-q", "2", wav_path, target], check=True)
    print(f"{target}: {os.path.getsize(target)} bytes, {SAMPLES} samples per channel, click at {CLICK_AT}")


if __name__ == "__main__":
    main()
